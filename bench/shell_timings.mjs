// The kit's shell in the window: logging past the console's 2000-line limit (the
// synchronous part and to the next frame), a filter keystroke that redraws every
// held line, and palette filtering over 200 commands.
// Usage: TAVRIN_BINARY=build/tavrin node bench/shell_timings.mjs
// Prints one JSON line and writes test-artifacts/shell-timings.json.
import { launch, makeSandbox } from '../tests/e2e/harness.mjs';
import { report } from './stats.mjs';

// Replaces the application's page with a bare shell with its console open.
const MOUNT = `async () => {
  await new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', r));
  const kit = await import('./vendor/vokit/index.js');
  document.body.replaceChildren();
  const shell = kit.createShell({ brand: { name: 'Shell bench' }, console: true, statusbar: true });
  window.__kit = kit;
  window.__shell = shell;
  shell.views.register('one', { title: 'First view', icon: 'layers' });
  shell.views.show('one');
  shell.console.open();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return true;
}`;

const sandbox = makeSandbox();
const app = await launch(sandbox);
try {
  const mounted = await app.execAsync(MOUNT);
  if (!mounted.ok) throw new Error(mounted.err);
  const consoleRun = await app.execAsync(`async () => {
    const c = window.__shell.console;
    c.clear();
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const batch = async (from, n) => {
      const t0 = performance.now();
      for (let i = from; i < from + n; i++) c.log(i % 3 ? 'info' : 'warn', 'bench', 'line ' + i + ' of the console benchmark');
      const sync = performance.now() - t0;
      await frame();
      return { lines: n, msTotal: +(performance.now() - t0).toFixed(1), msSync: +sync.toFixed(1), usPerLine: Math.round(sync * 1000 / n) };
    };
    const first = await batch(0, 2000);
    const more = await batch(2000, 1000);
    const dom = document.querySelectorAll('.vui-console-lines .vui-console-line').length;
    const firstShown = document.querySelector('.vui-console-lines .vui-console-line .vui-console-msg').textContent;
    const area = document.querySelector('.vui-console-lines');
    const atEnd = Math.abs(area.scrollTop + area.clientHeight - area.scrollHeight) <= 1;
    // A filter keystroke draws every held line again.
    const field = document.querySelector('.vui-console input');
    const times = [];
    for (const q of ['line', 'bench', '']) {
      const t0 = performance.now();
      field.value = q;
      field.dispatchEvent(new Event('input'));
      document.querySelector('.vui-console-lines').getBoundingClientRect();
      times.push(+(performance.now() - t0).toFixed(1));
    }
    return { first, more, dom, firstShown, atEnd, msFullRedraw2000: times };
  }`);
  if (!consoleRun.ok) throw new Error(consoleRun.err);
  const paletteRun = await app.execAsync(`async () => {
    const { palette } = window.__kit;
    const words = ['open', 'save', 'run', 'toggle', 'show', 'copy', 'export', 'import', 'delete', 'rename'];
    const things = ['shortcut', 'folder', 'console', 'sidebar', 'theme', 'vault', 'step', 'editor', 'gallery', 'variable', 'history', 'layout', 'search', 'palette', 'settings', 'window', 'result', 'output', 'input', 'file'];
    const cmds = [];
    for (let i = 0; i < 200; i++) cmds.push({ id: 'bench.' + i, label: words[i % 10] + ' ' + things[Math.floor(i / 10)] + ' ' + i, run() {} });
    palette.register(cmds);
    palette.open();
    const field = document.querySelector('.vui-palette input');
    const out = {};
    for (const q of ['', 'o', 'sh', 'save', 'tgl', 'folder 1', 'zzz']) {
      const runs = [];
      for (let k = 0; k < 5; k++) {
        const t0 = performance.now();
        field.value = q;
        field.dispatchEvent(new Event('input'));
        document.querySelector('.vui-palette-list').getBoundingClientRect();
        runs.push(performance.now() - t0);
      }
      runs.sort((a, b) => a - b);
      out[q || '(empty)'] = { listed: document.querySelectorAll('.vui-palette-item').length, msMedian: +runs[2].toFixed(2) };
    }
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    for (const c of cmds) palette.unregister(c.id);
    return out;
  }`);
  if (!paletteRun.ok) throw new Error(paletteRun.err);
  const metrics = { console: consoleRun.ok, palette: paletteRun.ok };
  report('shell-timings.json', metrics);
} finally {
  await app.close();
  sandbox.remove();
}
