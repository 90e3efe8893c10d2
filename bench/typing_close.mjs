// Typing into the editor of a large vault, then closing the window: 3,000 other
// shortcuts, one key every 40 ms into a text step's value for some seconds
// (see TYPING_BY), the page's window.close() right after the last.
// Reports how far the file lagged behind the typing (each character from its
// input event to the first reading of the file that holds it) and how many of
// the typed characters the file holds once the app has ended.
// Usage: TAVRIN_BINARY=build/tavrin node bench/typing_close.mjs
//   TYPING_SECONDS (default 10), TYPING_SHORTCUTS (default 3000), TYPING_KEY_MS (default 40),
//   TYPING_BY=keys (real key presses instead of input events on schedule),
//   TYPING_BY=burst (all keys handed to WebKit at once; the close comes once the
//   page has handled the first, while WebKit still holds the rest),
//   TYPING_KEY_WORK_MS (default 0: the page's own work on each key, spent in a keydown listener)
// Prints one JSON line and writes test-artifacts/typing-close.json.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { childPids, launch, makeSandbox, until } from '../tests/e2e/harness.mjs';
import { report } from './stats.mjs';

const seconds = Number(process.env.TYPING_SECONDS || 10);
const others = Number(process.env.TYPING_SHORTCUTS || 3000);
const keyMs = Number(process.env.TYPING_KEY_MS || 40);
const keyCount = Math.max(1, Math.round((seconds * 1000) / keyMs));
// TYPING_BY=keys sends real key presses through WebDriver, which paces them
// slower than asked on a loaded machine; by default the page types on schedule.
const byKeys = process.env.TYPING_BY === 'keys';
const burst = process.env.TYPING_BY === 'burst';
const keyWorkMs = Number(process.env.TYPING_KEY_WORK_MS || 0);

function writeVault(vault) {
  const q = (s) => JSON.stringify(s);
  for (let f = 0; f < 10; f++) {
    const folder = join(vault, `Folder ${f}`);
    mkdirSync(folder, { recursive: true });
    for (let i = f; i < others; i += 10) {
      writeFileSync(join(folder, `shortcut-${i}.tv`), [
        `id: sc-other-${i}`, `name: ${q(`Shortcut ${i}`)}`, 'icon: play', 'color: green', `description: ${q(`Number ${i}`)}`, 'steps:',
        '- type: text', '  title: Text', `  value: ${q(`value ${i}`)}`,
        '- type: change-case', '  title: Upper', '  value: ""', '  parameter: upper',
        '- type: show-result', '  title: Show', '  value: "{input}"', '',
      ].join('\n'));
    }
  }
  mkdirSync(join(vault, 'Typing'), { recursive: true });
  const file = join(vault, 'Typing', 'typed.tv');
  writeFileSync(file, 'id: sc-typed\nname: Typed\nicon: play\ncolor: blue\nsteps:\n- type: text\n  title: Typed\n  value: start-\n');
  return file;
}

// The step's value as the file holds it now, or null mid-replacement.
function fileValue(file) {
  try {
    const m = readFileSync(file, 'utf8').match(/^ {2}value: start-(.*)$/m);
    return m ? m[1] : null;
  } catch {
    return null;
  }
}

const alive = (pid) => {
  try { return !readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z'); } catch { return false; }
};

const sandbox = makeSandbox();
const file = writeVault(sandbox.vault);
const app = await launch(sandbox, {}, { sessionTimeout: 60000 });
const metrics = {
  shortcuts: others + 1, keyIntervalMs: keyMs, keysTyped: keyCount, keyWorkMs,
  typedBy: burst ? 'webdriver burst' : byKeys ? 'webdriver keys' : 'page input events',
};
try {
  await until(() => app.exec(`() => !!document.querySelector('.card-action-edit[data-id="sc-typed"]')`), 60000, 200);
  await app.exec(`() => document.querySelector('.card-action-edit[data-id="sc-typed"]').click()`);
  await until(() => app.exec(`() => document.querySelectorAll('.editor-step-card .step-textarea').length === 1`), 30000);
  const at = await app.exec(`() => {
    const t = document.querySelector('.editor-step-card .step-textarea');
    t.scrollIntoView({ block: 'center' });
    const r = t.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }`);
  await app.post('/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
    { type: 'pointerMove', duration: 0, x: at.x, y: at.y, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
  await app.post('/actions', { actions: [] });
  // Each input event's wall-clock time, read back after the typing.
  await app.exec(`() => {
    const t = document.querySelector('.editor-step-card .step-textarea');
    t.setSelectionRange(t.value.length, t.value.length);
    window.__typedAt = [];
    t.addEventListener('input', () => window.__typedAt.push(Date.now()));
  }`);
  if (keyWorkMs > 0) {
    await app.exec(`(ms) => document.querySelector('.editor-step-card .step-textarea').addEventListener('keydown', () => {
      const end = performance.now() + ms;
      while (performance.now() < end) { /* the page's work on the key */ }
    })`, keyWorkMs);
  }
  const appPid = childPids(app.driverPid).find((p) => readFileSync(`/proc/${p}/comm`, 'utf8').trim() === 'tavrin');

  const alphabet = 'abcdefghijklmnopqrstuvwxyz';
  const typed = Array.from({ length: keyCount }, (_, i) => alphabet[i % alphabet.length]).join('');
  // In runs of 100 keys: one request must end within the client's time limit.
  const runs = [];
  for (let i = 0; i < typed.length; i += 100) {
    const run = [];
    for (const ch of typed.slice(i, i + 100)) run.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch }, { type: 'pause', duration: keyMs });
    runs.push(run);
  }
  runs.at(-1).pop();

  // The file is read every few milliseconds while the keys go in: when each length first shows.
  const seenAt = new Array(keyCount + 1).fill(null);
  let polling = true;
  const poll = (async () => {
    while (polling) {
      const v = fileValue(file);
      if (v != null && typed.startsWith(v)) for (let k = 1; k <= v.length; k++) seenAt[k] ??= Date.now();
      await new Promise((r) => setTimeout(r, 5));
    }
  })();
  const typingStarted = Date.now();
  if (burst) {
    // Answered only once the page has handled every key: not waited for.
    const field = await app.exec(`() => document.querySelector('.editor-step-card .step-textarea')`);
    app.post(`/element/${Object.values(field)[0]}/value`, { text: typed }).catch(() => null);
    await until(() => app.exec(`() => window.__typedAt.length >= 1`), 60000, 10);
  } else if (byKeys) {
    for (const run of runs) await app.post('/actions', { actions: [{ type: 'key', id: 'keyboard', actions: run }] });
  } else {
    // The page edits the value as a keystroke does, on a fixed schedule.
    await app.execAsync(`(typed, keyMs) => new Promise((done) => {
      const t = document.querySelector('.editor-step-card .step-textarea');
      const start = performance.now();
      let i = 0;
      const next = () => {
        t.value += typed[i++];
        t.setSelectionRange(t.value.length, t.value.length);
        t.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: typed[i - 1] }));
        if (i === typed.length) return done(true);
        setTimeout(next, Math.max(0, start + i * keyMs - performance.now()));
      };
      next();
    })`, typed, keyMs);
  }
  metrics.typingMs = Date.now() - typingStarted;
  const typedAt = await app.exec(`() => window.__typedAt`);
  const shown = await app.exec(`() => document.querySelector('.editor-step-card .step-textarea').value`);
  metrics.charactersShown = shown.length - 'start-'.length;
  metrics.fileCharactersAtLastKey = (fileValue(file) ?? '').length;

  // Close at once, as a user who stops typing and closes would.
  const closedAt = Date.now();
  await app.exec(`() => { setTimeout(() => window.close(), 0); return true; }`).catch(() => {});
  while (appPid && alive(appPid) && Date.now() - closedAt < 60000) await new Promise((r) => setTimeout(r, 10));
  metrics.closeToExitMs = Date.now() - closedAt;
  polling = false;
  await poll;
  const finalValue = fileValue(file) ?? '';
  metrics.charactersInFileAfterClose = typed.startsWith(finalValue) ? finalValue.length : `not a prefix: ${finalValue.slice(0, 40)}`;

  // Lag before the close: the characters the file showed while the app ran.
  const lags = [];
  for (let k = 1; k <= Math.min(typedAt.length, keyCount); k++) {
    if (seenAt[k] != null && seenAt[k] <= closedAt) lags.push(seenAt[k] - typedAt[k - 1]);
  }
  lags.sort((a, b) => a - b);
  const pick = (p) => (lags.length ? lags[Math.min(lags.length - 1, Math.floor(p * lags.length))] : null);
  metrics.lagMs = { median: pick(0.5), p95: pick(0.95), max: lags.at(-1) ?? null, charactersSeenBeforeClose: lags.length };
  metrics.loadAverage = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  report('typing-close.json', metrics);
} finally {
  app.stop();
  sandbox.remove();
}
