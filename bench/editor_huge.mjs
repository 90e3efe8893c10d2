// The workflow editor on a shortcut whose name, description, step title and step
// value each hold 1 MiB of mixed text (accents, emoji, markup, quotes, braces; the
// value also line breaks), against a plain <textarea> holding the same text in the
// same window: opening it from its card (to its cards painted, and the longest
// stretch in which the page answered no script), and keystrokes in the step value
// and in the name (to the next painted frame, and the longest frame gap while typing).
// A second shortcut has a name of 4 Mi units.
// Usage: TAVRIN_BINARY=build/tavrin node bench/editor_huge.mjs [REPS]
// Prints one JSON line and writes test-artifacts/editor-huge.json.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { launch, makeSandbox, until } from '../tests/e2e/harness.mjs';
import { keys } from '../tests/e2e/page.mjs';
import { median, report } from './stats.mjs';

const REPS = Number(process.argv[2] || 3);
const MiB = 1 << 20;
const UNIT = 'Café déjà vu, naïve Ærø — 🎉👩‍💻 <b>bold</b> & <i>"quoted"</i> \'single\' {"k": [1, 2]} ';
// Exactly `n` UTF-16 units of the unit repeated, never ending inside a surrogate pair.
function mixed(n, lineEvery = 0) {
  let unit = UNIT;
  if (lineEvery) unit = `${UNIT.repeat(lineEvery - 1)}${UNIT.trimEnd()}\n`;
  let s = unit.repeat(Math.ceil(n / unit.length)).slice(0, n);
  const last = s.charCodeAt(s.length - 1);
  if (last >= 0xd800 && last <= 0xdbff) s = `${s.slice(0, -1)}x`;
  return s;
}
const NAME = mixed(MiB);
const VALUE = mixed(MiB, 3);
const BIG_NAME_UNITS = 4 * MiB;
const BIG_NAME = mixed(BIG_NAME_UNITS);
const q = (s) => JSON.stringify(s);

function writeVault(vault) {
  mkdirSync(join(vault, 'Work'), { recursive: true });
  const tv = (id, name, text, value) => [`id: ${id}`, `name: ${q(name)}`, 'icon: play', 'color: blue', `description: ${q(text)}`,
    'steps:', '- type: text', `  title: ${q(text)}`, `  value: ${q(value)}`,
    '- type: show-result', '  title: Show', '  value: ""', ''].join('\n');
  writeFileSync(join(vault, 'Work', 'huge.tv'), tv('sc-huge', NAME, NAME, VALUE));
  writeFileSync(join(vault, 'Work', 'bigname.tv'), tv('sc-bigname', BIG_NAME, 'Big name', 'hello'));
}

const step = (what) => process.stderr.write(`${what} done\n`);
const round = (x) => Math.round(x);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// In the page: a frame watch that remembers the longest gap between frames.
const WATCH = `() => {
  const w = window.__frames = { last: performance.now(), longest: 0, on: true };
  const tick = (t) => { w.longest = Math.max(w.longest, t - w.last); w.last = t; if (w.on) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
}`;
const UNWATCH = `() => { const w = window.__frames; w.on = false; return w.longest; }`;
const PAINTED = `() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))`;

// Runs `start` (page source that starts the work) and polls with a trivial script
// until `done` (page source) holds: the total time, and the longest wait for a reply.
async function timed(app, start, done) {
  const t0 = performance.now();
  await app.exec(`() => { setTimeout(${start}, 0); }`);
  let longest = 0;
  for (;;) {
    const a = performance.now();
    const ok = await app.exec(done);
    longest = Math.max(longest, performance.now() - a);
    if (ok) break;
    if (a - t0 > 120000) {
      const state = await app.exec(`() => [location.href, document.querySelector('.vui-header-title, h1')?.textContent, [...document.querySelectorAll('.vui-toast')].map((t) => t.textContent),
        document.querySelector('.sc-name-input')?.value.length, document.querySelector('.tavrin-editor-container')?.checkVisibility()]`);
      throw new Error(`not done after 120 s: ${done} ${JSON.stringify(state)}`);
    }
    await sleep(5);
  }
  await app.execAsync(PAINTED);
  return { total: performance.now() - t0, longestReply: longest };
}

// `count` keystrokes into the focused field, each awaited to the next painted frame.
async function typing(app, count) {
  await app.exec(WATCH);
  const each = [];
  for (let i = 0; i < count; i++) {
    const t0 = performance.now();
    await keys(app, 'k');
    await app.execAsync(PAINTED);
    each.push(performance.now() - t0);
    await sleep(120); // a brisk typist
  }
  await sleep(1500); // the saves' echoes (vault reloads) land while the watch runs
  const longestFrameGap = (await app.exec(UNWATCH));
  return { keyToFrameMsMedian: round(median(each)), keyToFrameMsMax: round(Math.max(...each)), longestFrameGapMs: round(longestFrameGap) };
}

async function focusEnd(app, selector) {
  const ok = await app.exec(`(sel) => {
    const el = document.querySelector(sel);
    if (!el) return false;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
    return document.activeElement === el;
  }`, selector);
  if (!ok) {
    const what = await app.exec(`() => [document.activeElement?.outerHTML.slice(0, 80), document.querySelector('.vui-scrim')?.outerHTML.slice(0, 200)]`);
    throw new Error(`could not focus ${selector}: ${JSON.stringify(what)}`);
  }
}

const sandbox = makeSandbox();
writeVault(sandbox.vault);
const app = await launch(sandbox, {}, { sessionTimeout: 120000 });
const metrics = { reps: REPS, textUnits: MiB };
try {
  await until(() => app.exec(`() => !!document.querySelector('.card-action-edit[data-id="sc-huge"]')`), 60000);
  const back = async () => {
    await app.exec(`() => document.querySelector('.vui-header-actions [title="Back"]')?.click()`);
    await until(() => app.exec(`() => !!document.querySelector('.card-action-edit[data-id="sc-huge"]')`), 60000);
    await sleep(500);
  };
  // Open once the editor shows, with this shortcut's name in its field.
  const openEditor = (id, nameLength) => timed(app,
    `() => document.querySelector('.card-action-edit[data-id="${id}"]').click()`,
    `() => { const v = document.querySelector('.tavrin-editor-container'); const n = document.querySelector('.sc-name-input');
      return !!v && v.checkVisibility() && !!n && n.value.length >= ${Math.min(nameLength, 524288)}; }`);

  // A plain textarea over the page holding `text` in a box of `size`, opened `reps`
  // times and then typed in: what WebKit itself costs for that text.
  const plain = async (text, size, reps, keyCount) => {
    await app.exec(`(text) => { window.__plainText = text; }`, text);
    const open = [];
    for (let k = 0; k < reps; k++) {
      await app.exec(`() => document.querySelector('#bench-plain')?.remove()`);
      open.push(await timed(app, `() => {
        const t = document.createElement('textarea');
        t.id = 'bench-plain';
        Object.assign(t.style, { position: 'fixed', left: '40px', top: '120px', width: '${size.width}px', height: '${size.height}px', zIndex: 100000 });
        t.value = window.__plainText;
        document.body.append(t);
      }`, `() => !!document.querySelector('#bench-plain')`));
    }
    await focusEnd(app, '#bench-plain');
    const typed = await typing(app, keyCount);
    await app.exec(`() => { document.querySelector('#bench-plain')?.remove(); delete window.__plainText; }`);
    return { openMsMedian: round(median(open.map((o) => o.total))), ...typed };
  };
  metrics.plainTextarea = await plain(VALUE, { width: 640, height: 200 }, REPS, 10);
  step('plain text area');

  const opens = [];
  for (let k = 0; k < REPS; k++) {
    await back();
    opens.push(await openEditor('sc-huge', NAME.length));
  }
  metrics.editor = {
    openMsMedian: round(median(opens.map((o) => o.total))),
    openLongestReplyMsMedian: round(median(opens.map((o) => o.longestReply))),
  };
  step('editor open');
  await focusEnd(app, '.editor-step-card .step-textarea');
  metrics.editor.value = await typing(app, 10);
  step('typing in the value');
  await focusEnd(app, '.sc-name-input');
  metrics.editor.name = await typing(app, 10);
  step('typing in the name');
  // The name's own text in a plain textarea the size of the name's field.
  const nameBox = await app.exec(`() => { const r = document.querySelector('.sc-name-input').getBoundingClientRect(); return { width: r.width, height: r.height }; }`);

  await back();
  await until(() => app.exec(`() => !!document.querySelector('.card-action-edit[data-id="sc-bigname"]')`), 60000);
  const openBig = await openEditor('sc-bigname', BIG_NAME_UNITS);
  await focusEnd(app, '.sc-name-input');
  metrics.editorBigName = { units: BIG_NAME_UNITS, openMs: round(openBig.total), name: await typing(app, 5) };
  await back();
  metrics.plainName = await plain(NAME, nameBox, REPS, 10);
  metrics.plainBigName = await plain(BIG_NAME, nameBox, 1, 5);
  step('plain text areas holding the names');

  metrics.ratio = {
    open: +(metrics.editor.openMsMedian / metrics.plainTextarea.openMsMedian).toFixed(2),
    valueKey: +(metrics.editor.value.keyToFrameMsMedian / metrics.plainTextarea.keyToFrameMsMedian).toFixed(2),
    nameKey: +(metrics.editor.name.keyToFrameMsMedian / metrics.plainName.keyToFrameMsMedian).toFixed(2),
    bigNameOpen: +(metrics.editorBigName.openMs / metrics.plainBigName.openMsMedian).toFixed(2),
    bigNameKey: +(metrics.editorBigName.name.keyToFrameMsMedian / metrics.plainBigName.keyToFrameMsMedian).toFixed(2),
  };
  report('editor-huge.json', metrics);
} finally {
  await app.close();
  sandbox.remove();
}
