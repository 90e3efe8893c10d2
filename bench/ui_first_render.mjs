// What a user waits for in the real window: process start to the cards painted
// after the last boot render, a search keystroke (and its clearing) to the next
// painted frame, the get_shortcuts round trip, and the PSS of every process of
// the app (UI, web and network processes) at idle, and the start's phases from
// the page's marks with the longest frame after the first cards. Medians of several runs.
// Usage: TAVRIN_BINARY=build/tavrin node bench/ui_first_render.mjs [--runs N] [count ...]
// (default counts 0, 1000 and 10000; 3 runs). Prints one JSON line per vault size
// and writes test-artifacts/ui-first-render.json. A bench, not a test.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadavg } from 'node:os';

import { artifacts, childPids, launch, makeSandbox, processInfo, processStartedAt, until } from '../tests/e2e/harness.mjs';
import { median } from './stats.mjs';

const args = process.argv.slice(2);
let runs = 3;
const counts = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--runs') runs = Math.max(1, Number(args[++i]) || 1);
  else if (/^\d+$/.test(args[i])) counts.push(Number(args[i]));
}
if (!counts.length) counts.push(0, 1000, 10000);

const COLORS = ['blue', 'green', 'orange', 'yellow', 'red', 'purple', 'indigo', 'pink', 'violet'];
const ICONS = ['play', 'folder', 'code', 'terminal', 'star', 'clock', 'mic', 'image'];

// N shortcuts spread over 20 folders, three steps each.
function writeVault(vault, n) {
  for (let i = 0; i < n; i++) {
    const folder = join(vault, `Folder ${String(i % 20).padStart(2, '0')}`);
    if (i < 20) mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, `shortcut-${i}.tv`), [
      `id: sc-${i}`, `name: Shortcut number ${i}`, `icon: ${ICONS[i % ICONS.length]}`, `color: ${COLORS[i % COLORS.length]}`,
      `description: Generated shortcut ${i} for the benchmark`,
      'steps:',
      '- type: text', '  title: Text', `  value: hello ${i}`,
      '- type: change-case', '  title: Case', '  value: ""', '  parameter: upper',
      '- type: show-result', '  title: Show', '  value: "{input}"',
      '',
    ].join('\n'));
  }
}

// Every process below the app: its web and network processes.
function tree(pid) {
  const out = [pid];
  for (const child of childPids(pid)) out.push(...tree(child));
  return out;
}
const pssMib = (pid) => Math.round(tree(pid).reduce((sum, p) => {
  try { return sum + processInfo(p).pssKb; } catch { return sum; }
}, 0) / 1024);

// The page's view of its last render and the frame painted after it.
const PAGE_STATE = `() => {
  const at = (name) => performance.getEntriesByName(name).at(-1)?.startTime ?? null;
  return {
    origin: performance.timeOrigin,
    now: performance.now(),
    render: at('tavrin-render'),
    painted: at('tavrin-render-painted'),
    cards: document.querySelectorAll('.tavrin-card, .tavrin-list-item').length,
    empty: !!document.querySelector('.tavrin-empty-state'),
    busy: !!document.querySelector('.tavrin-grid[aria-busy]'),
  };
}`;

async function measureOnce(n) {
  const sandbox = makeSandbox();
  writeVault(sandbox.vault, n);
  // As a user's vault is, written before the start: the reading made while the
  // window comes up takes only files that have not changed for 2 s.
  await new Promise((resolve) => setTimeout(resolve, 2100));
  const app = await launch(sandbox, {}, { sessionTimeout: 120000 });
  try {
    const appProc = childPids(app.driverPid).map(processInfo).find((p) => p.comm === 'tavrin');
    const started = processStartedAt(appProc.pid);
    // Settled: the list is shown with every card written, the frame after the
    // last render is painted, and no render followed for a second. A busy page answers late: not yet.
    let state = null;
    let quietSince = 0;
    await until(async () => {
      const s = await app.exec(PAGE_STATE).catch(() => null);
      const shown = s && (n === 0 ? s.empty : s.cards === n) && !s.busy && s.painted !== null && s.painted > s.render;
      if (!shown) { state = null; return false; }
      if (!state || state.render !== s.render) { state = s; quietSince = Date.now(); return false; }
      return Date.now() - quietSince > 1000;
    }, 180000, 50);
    const cardsPaintedMs = Math.round(state.origin + state.painted - started);
    const moduleMs = await app.exec(`() => performance.getEntriesByName('tavrin-boot')[0]?.startTime ?? null`);
    // The start's phases, in ms since the spawn, and the longest of the frames after the first list.
    const marks = await app.exec(`() => {
      const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
      const frames = performance.getEntriesByName('tavrin-frame').map((e) => e.startTime);
      return {
        boot: at('tavrin-boot'), asked: at('tavrin-list-asked'), answered: at('tavrin-list-answered'),
        dom: at('tavrin-first-list-render'), painted: at('tavrin-first-list-painted'),
        longestFrame: frames.length > 1 ? Math.max(...frames.slice(1).map((t, i) => t - frames[i])) : null,
      };
    }`);
    const sinceSpawn = (t) => (t == null ? null : Math.round(state.origin + t - started));
    const phases = {
      navigationMs: Math.round(state.origin - started),
      modulesMs: sinceSpawn(marks.boot),
      listAskedMs: sinceSpawn(marks.asked),
      listAnsweredMs: sinceSpawn(marks.answered),
      cardsInDomMs: sinceSpawn(marks.dom),
      firstCardsPaintedMs: sinceSpawn(marks.painted),
      longestFrameAfterMs: marks.longestFrame == null ? null : Math.round(marks.longestFrame),
    };
    const idlePss = pssMib(appProc.pid);

    const bridge = await app.execAsync(`async () => {
      const t = performance.now();
      const list = await window.__TAVRIN__.invoke('get_shortcuts');
      const roundTrip = performance.now() - t;
      const text = JSON.stringify(list);
      const p = performance.now();
      JSON.parse(text);
      return { roundTrip, parse: performance.now() - p, bytes: text.length };
    }`);
    // A keystroke in the search box, and its clearing, until the frame after their render is painted.
    const search = await app.execAsync(`async () => {
      const input = document.querySelector('.tavrin-header-search');
      input.focus();
      const painted = () => performance.getEntriesByName('tavrin-render-painted').at(-1)?.startTime ?? -1;
      const type = (text) => new Promise((resolve) => {
        const t0 = performance.now();
        input.value = text;
        input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
        const poll = () => (painted() > t0 ? resolve(painted() - t0) : requestAnimationFrame(poll));
        requestAnimationFrame(poll);
      });
      return { key: await type('1'), clear: await type('') };
    }`);
    return {
      ...phases,
      cardsPaintedMs,
      firstModuleMs: moduleMs == null ? null : Math.round(state.origin + moduleMs - started),
      keyMs: n ? Math.round(search.ok.key) : null,
      clearMs: n ? Math.round(search.ok.clear) : null,
      getShortcutsMs: Math.round(bridge.ok.roundTrip),
      parseMs: Math.round(bridge.ok.parse),
      replyKb: Math.round(bridge.ok.bytes / 1024),
      pssMib: idlePss,
    };
  } finally {
    await app.close();
    sandbox.remove();
  }
}


const results = [];
for (const n of counts) {
  const samples = [];
  for (let r = 0; r < runs; r++) samples.push({ ...(await measureOnce(n)), load1: Number(loadavg()[0].toFixed(2)) });
  const result = { shortcuts: n, runs };
  for (const key of Object.keys(samples[0])) result[key] = median(samples.map((s) => s[key]));
  result.samples = samples;
  results.push(result);
  console.log(JSON.stringify({ ...result, samples: undefined }));
}
mkdirSync(artifacts, { recursive: true });
writeFileSync(join(artifacts, 'ui-first-render.json'), JSON.stringify(results, null, 2));
