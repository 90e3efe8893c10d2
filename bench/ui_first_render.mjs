// Dashboard first render, search re-render and page memory for large vaults.
// Usage: TAVRIN_BINARY=build/tavrin node bench/ui_first_render.mjs [count ...]
// (default counts 1000 and 10000). Prints one JSON line per vault size and
// writes test-artifacts/ui-first-render.json.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { artifacts, childPids, launch, makeSandbox, processInfo, processStartedAt, until } from '../tests/e2e/harness.mjs';

const counts = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (!counts.length) counts.push(1000, 10000);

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

async function measure(n) {
  const sandbox = makeSandbox();
  writeVault(sandbox.vault, n);
  const app = await launch(sandbox, {}, { sessionTimeout: 120000 });
  try {
    // A page busy rendering answers late; such a poll counts as not yet.
    await until(() => app.exec(`() => performance.getEntriesByName('tavrin-first-list-render').length > 0`).catch(() => false), 180000, 20);
    const appProc = childPids(app.driverPid).map(processInfo).find((p) => p.comm === 'tavrin');
    const started = processStartedAt(appProc.pid);
    const page = await app.exec(`() => {
      const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
      const nav = performance.getEntriesByType('navigation')[0];
      return {
        origin: performance.timeOrigin,
        domInteractive: nav.domInteractive,
        boot: at('tavrin-boot'),
        firstList: at('tavrin-first-list-render'),
        cards: document.querySelectorAll('.tavrin-card, .tavrin-list-item').length,
      };
    }`);
    // Let the second boot load and its renders finish: wait until the page answers at once, twice.
    for (let quick = 0; quick < 2;) {
      const t = Date.now();
      const ok = await app.exec(`() => true`).catch(() => false);
      quick = ok && Date.now() - t < 150 ? quick + 1 : 0;
      await new Promise((r) => setTimeout(r, 300));
    }
    const roundTrip = await app.execAsync(`async () => {
      const t = performance.now();
      const list = await window.__TAVRIN__.invoke('get_shortcuts');
      const ms = performance.now() - t;
      const p = performance.now();
      JSON.stringify(list);
      return { ms, count: list.length, stringifyMs: performance.now() - p };
    }`);
    // One keystroke into the header search: the synchronous re-render, then the next painted frame.
    const search = await app.execAsync(`async () => {
      const input = document.querySelector('.tavrin-header-search');
      input.focus();
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const type = async (text) => {
        const t0 = performance.now();
        input.value = text;
        input.dispatchEvent(new InputEvent('input', { bubbles: true, data: text.slice(-1), inputType: 'insertText' }));
        const t1 = performance.now();
        await frame();
        await frame();
        return { renderMs: t1 - t0, toPaintMs: performance.now() - t0, cards: document.querySelectorAll('.tavrin-card').length };
      };
      const one = await type('1');
      const clear = await type('');
      return { one, clear };
    }`);
    const web = childPids(appProc.pid).map(processInfo).filter((p) => p.comm.startsWith('WebKitWebProces'));
    return {
      shortcuts: n,
      cardsShown: page.cards,
      msProcessStartToDomInteractive: Math.round(page.origin + page.domInteractive - started),
      msProcessStartToBootModule: Math.round(page.origin + page.boot - started),
      msProcessStartToFirstListRender: Math.round(page.origin + page.firstList - started),
      msBootModuleToFirstListRender: Math.round(page.firstList - page.boot),
      msGetShortcutsRoundTrip: Math.round(roundTrip.ok.ms),
      searchKeystroke: {
        renderMs: Math.round(search.ok.one.renderMs),
        toPaintMs: Math.round(search.ok.one.toPaintMs),
        cardsAfter: search.ok.one.cards,
        clearRenderMs: Math.round(search.ok.clear.renderMs),
        clearToPaintMs: Math.round(search.ok.clear.toPaintMs),
      },
      webProcessPssMb: Math.round(web.reduce((s, p) => s + p.pssKb, 0) / 1024),
      uiProcessPssMb: Math.round(appProc.pssKb / 1024),
    };
  } finally {
    await app.close();
    sandbox.remove();
  }
}

const results = [];
for (const n of counts) {
  const r = await measure(n);
  results.push(r);
  console.log(JSON.stringify(r));
}
mkdirSync(artifacts, { recursive: true });
writeFileSync(join(artifacts, 'ui-first-render.json'), JSON.stringify(results, null, 2));
