// Page helpers for the journeys: real pointer clicks and typing through
// WebDriver, waits, screenshots and a watch on policy violations and console
// output. Elements are found in the page by a CSS selector and, optionally,
// their trimmed text.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { artifacts, childPids, launch, makeSandbox, until } from './harness.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Finds the element in the page; the same lookup serves clicks, typing and waits.
const FIND = `(selector, text) => {
  const all = [...document.querySelectorAll(selector)];
  return all.find((e) => text == null || e.textContent.trim() === text) || null;
}`;

export async function exists(app, selector, text) {
  return app.exec(`(s, t) => !!(${FIND})(s, t)`, selector, text ?? null);
}

export async function waitFor(app, selector, text, timeout = 10000) {
  await until(() => exists(app, selector, text), timeout).catch(() => {
    throw new Error(`no ${selector}${text == null ? '' : ` reading "${text}"`} within ${timeout} ms`);
  });
}

export async function waitUntil(app, fn, timeout = 10000, ...args) {
  return until(async () => app.exec(fn, ...args), timeout);
}

// A real pointer click at the element's centre. Views scroll inside their own
// element, where WebDriver misplaces elements: the point is computed in the page
// and checked to hit the element.
export async function click(app, selector, text) {
  await waitFor(app, selector, text);
  // Dialogs pop in and sections fade in: wait until the element stands still.
  const settled = await app.execAsync(`async (s, t) => {
    const el = (${FIND})(s, t);
    el.scrollIntoView({ block: 'center', inline: 'center' });
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    let last = '';
    for (let i = 0; i < 60; i++) {
      await frame();
      const r = el.getBoundingClientRect();
      const now = [r.left, r.top, r.width, r.height].join();
      const moving = document.getAnimations().some((a) => a.playState === 'running');
      // An endless animation elsewhere (a spinner) must not hold the click for ever.
      if (now === last && (!moving || i > 20)) return true;
      last = now;
    }
    return false;
  }`, selector, text ?? null);
  if (!settled.ok) throw new Error(`${selector} ${text ?? ''} did not settle: ${settled.err ?? 'still moving'}`);
  const at = await app.exec(`(s, t) => {
    const el = (${FIND})(s, t);
    const r = el.getBoundingClientRect();
    const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
    const hit = document.elementFromPoint(x, y);
    return { x, y, hits: !!hit && (hit === el || el.contains(hit)), what: hit ? hit.outerHTML.slice(0, 120) : null };
  }`, selector, text ?? null);
  if (!at.hits) throw new Error(`${selector} ${text ?? ''} is covered at (${at.x}, ${at.y}) by ${at.what}`);
  await clickAt(app, at.x, at.y);
}

// The centre of the index-th element matching the selector, scrolled into view
// and checked to be the topmost element there.
export async function pointAt(app, selector, index = 0) {
  const at = await app.exec(`(sel, index) => {
    const el = document.querySelectorAll(sel)[index];
    if (!el) return null;
    el.scrollIntoView({ block: 'center' });
    const r = el.getBoundingClientRect();
    const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
    const hit = document.elementFromPoint(x, y);
    return { x, y, ok: !!hit && (hit === el || el.contains(hit)) };
  }`, selector, index);
  if (!at) throw new Error(`no element ${selector}`);
  if (!at.ok) throw new Error(`${selector} is covered at its centre`);
  return at;
}

// A pointer click on the index-th match, without waiting for it to settle;
// `hover` is a point the pointer passes first (a card's hover-only buttons).
export async function clickNth(app, selector, { index = 0, hover = null } = {}) {
  const at = await pointAt(app, selector, index);
  await clickAt(app, at.x, at.y, hover);
  await app.post('/actions', { actions: [] }).catch(() => {});
}

// Key presses in one action sequence: a string types its characters, an array
// is taken as the actions themselves.
export async function keys(app, text) {
  const actions = [];
  if (Array.isArray(text)) actions.push(...text);
  else for (const ch of text) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
  await app.post('/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await app.post('/actions', { actions: [] }).catch(() => {});
}

export async function clickAt(app, x, y, hover = null) {
  const moves = hover ? [{ type: 'pointerMove', duration: 0, x: hover.x, y: hover.y, origin: 'viewport' }] : [];
  await app.post('/actions', {
    actions: [{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        ...moves,
        { type: 'pointerMove', duration: 0, x, y, origin: 'viewport' },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ],
    }],
  });
}

export async function pressKey(app, key) {
  await app.post('/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
}
export const KEY = { Escape: '\uE00C', Enter: '\uE007', Backspace: '\uE003' };

// Types into the element as the keyboard would.
export async function type(app, selector, text, { clear = false } = {}) {
  await waitFor(app, selector);
  const ref = await app.exec(`(s) => (${FIND})(s, null)`, selector);
  if (!clear) {
    await app.post(`/element/${ref[ELEMENT]}/value`, { text });
    return;
  }
  // Key presses over a selection replace it, with the input events a user's edit
  // sends (element typing would put the caret at the end first).
  await app.exec(`(s) => { const el = (${FIND})(s, null); el.focus(); el.select(); }`, selector);
  const keys = [...text].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]);
  await app.post('/actions', { actions: [{ type: 'key', id: 'keyboard', actions: keys }] });
}

export async function screenshot(app, name) {
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, `${name}.png`), Buffer.from(await app.get('/screenshot'), 'base64'));
}

// The document has loaded (the application may still be booting).
export async function pageLoaded(app) {
  await app.execAsync(`() => new Promise((r) => document.readyState === 'complete' ? r(true) : addEventListener('load', () => r(true)))`);
}

export async function pageReady(app) {
  await pageLoaded(app);
  await waitFor(app, '.tavrin-dashboard', null, 15000);
}

// Records policy violations and everything written to the developer console from now on.
export async function watchPage(app) {
  await app.exec(`() => {
    if (window.__watch) return;
    const w = window.__watch = { violations: [], console: [] };
    document.addEventListener('securitypolicyviolation', (e) => w.violations.push(e.violatedDirective + ' ' + e.blockedURI));
    for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
      const orig = console[level].bind(console);
      console[level] = (...args) => {
        w.console.push(level + ' ' + args.map((a) => { try { return typeof a === 'string' ? a : JSON.stringify(a); } catch { return String(a); } }).join(' '));
        orig(...args);
      };
    }
  }`);
}

// A sandbox whose vault `writeVault` fills, the app started on it, its page
// loaded and watched. A start that fails leaves neither app nor sandbox behind.
export async function launchOnVault(writeVault) {
  const sandbox = makeSandbox();
  let app = null;
  try {
    writeVault(sandbox.vault);
    app = await launch(sandbox);
    await pageLoaded(app);
    await watchPage(app);
    return { sandbox, app };
  } catch (e) {
    await app?.close();
    sandbox.remove();
    throw e;
  }
}
export const watched = (app) => app.exec(`() => window.__watch`);
export const violations = async (app) => (await watched(app)).violations;

export const toastTexts = (app) => app.exec(`() => [...document.querySelectorAll('.vui-toast:not(.leaving)')].map((t) => t.textContent.trim())`);
export async function waitForToast(app, text, timeout = 10000) {
  await until(async () => (await toastTexts(app)).includes(text), timeout).catch(async () => {
    throw new Error(`no toast "${text}"; shown: ${JSON.stringify(await toastTexts(app))}`);
  });
}
// The kit's console drawer, as text.
export const consoleText = (app) => app.exec(`() => [...document.querySelectorAll('.vui-console-line')].map((l) => l.textContent).join('\\n')`);

// Whether the process runs (a zombie has ended).
export const alive = (pid) => {
  try { return !readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z'); } catch { return false; }
};
// The app's own process, below the driver.
export const appPid = (app) => childPids(app.driverPid).find((p) => readFileSync(`/proc/${p}/comm`, 'utf8').trim() === 'tavrin');

// Closes the window from the page, as the user would, and waits for the app and
// WebKit's helpers to end by themselves: killing them at once would lose what
// the page stored but the network process has not written out yet.
export async function closeLikeUser(app, timeout = 15000) {
  const pid = appPid(app);
  const pids = pid ? [pid, ...childPids(pid)] : [];
  // On a busy machine the window may close before the driver has sent this
  // call's reply; whether everything ended is checked below either way.
  await app.exec(`() => { setTimeout(() => window.close(), 0); return true; }`).catch(() => {});
  const end = Date.now() + timeout;
  while (pids.some(alive) && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
  const left = pids.filter(alive);
  app.stop();
  if (left.length) throw new Error(`still running after the window closed: ${left.join(', ')}`);
}

// Real pointer events through XTEST (xdotool) on the app's display: WebDriver's
// pointer actions start no HTML5 drag in this web view.
export const hasXdotool = () => spawnSync('xdotool', ['--version'], { stdio: 'ignore' }).status === 0;

function xdotool(app, ...args) {
  const r = spawnSync('xdotool', args.map(String), { env: { PATH: process.env.PATH, DISPLAY: app.display }, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr || r.error}`);
  return r.stdout;
}

// A real key press through XTEST (xdotool's key names, "shift+Tab"): WebDriver's
// Shift+Tab reaches the page as "Unidentified" and moves no focus. Without a window
// manager the keyboard follows the pointer, so the pointer must be over the window.
export function xkey(app, ...names) {
  xdotool(app, 'key', '--clearmodifiers', ...names);
}

// Where the page's viewport lies on the screen: the pointer is moved to a point
// it is not at, and the page reports where it arrived.
async function viewportOrigin(app) {
  await app.exec(`() => {
    window.__pointer = null;
    if (!window.__pointerWatch) {
      window.__pointerWatch = true;
      addEventListener('mousemove', (e) => { window.__pointer = { x: e.clientX, y: e.clientY }; }, true);
    }
  }`);
  const now = Object.fromEntries(xdotool(app, 'getmouselocation', '--shell').trim().split('\n').map((l) => l.split('=')));
  const to = { x: Number(now.X) === 300 ? 301 : 300, y: 300 };
  xdotool(app, 'mousemove', to.x, to.y);
  const seen = await until(() => app.exec(`() => window.__pointer`));
  return { x: to.x - seen.x, y: to.y - seen.y };
}

// Moves the real pointer to a viewport point.
export async function pointerTo(app, at) {
  const origin = await viewportOrigin(app);
  xdotool(app, 'mousemove', Math.round(at.x + origin.x), Math.round(at.y + origin.y));
}

// Drags with the pointer from one viewport point to another, as a hand would:
// press, move until the page starts a drag, move over to the target, stay there
// until the page reports the drag over it, release, and wait for the drag's end.
export async function pointerDrag(app, from, to) {
  const origin = await viewportOrigin(app);
  const move = (p) => xdotool(app, 'mousemove', Math.round(p.x + origin.x), Math.round(p.y + origin.y));
  await app.exec(`() => {
    const log = window.__drag = { started: false, over: null, ended: false };
    if (window.__dragWatch) return;
    window.__dragWatch = true;
    addEventListener('dragstart', () => { window.__drag.started = true; }, true);
    addEventListener('dragover', (e) => { window.__drag.over = { x: e.clientX, y: e.clientY }; }, true);
    addEventListener('dragend', () => { window.__drag.ended = true; }, true);
  }`);
  move(from);
  xdotool(app, 'mousedown', 1);
  let step = 0;
  await until(async () => {
    step += 1;
    move({ x: from.x + 2 * step, y: from.y });
    return app.exec(`() => window.__drag.started`);
  });
  for (let i = 1; i <= 8; i++) move({ x: from.x + (to.x - from.x) * i / 8, y: from.y + (to.y - from.y) * i / 8 });
  // A move onto a new element is a dragenter; only the next one over it is a dragover.
  let wiggle = 0;
  await until(async () => {
    wiggle += 1;
    move({ x: to.x - (wiggle % 2), y: to.y });
    return app.exec(`(x, y) => { const o = window.__drag.over; return !!o && Math.abs(o.x - x) <= 2 && Math.abs(o.y - y) <= 2; }`, to.x, to.y);
  });
  xdotool(app, 'mouseup', 1);
  await until(() => app.exec(`() => window.__drag.ended`));
}

// A click of the real pointer at a viewport point.
export async function pointerClick(app, at) {
  const origin = await viewportOrigin(app);
  xdotool(app, 'mousemove', Math.round(at.x + origin.x), Math.round(at.y + origin.y));
  xdotool(app, 'click', 1);
}
