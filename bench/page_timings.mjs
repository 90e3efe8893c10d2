// Two timings of the page in the real window: the kit's module load (cold, as the
// first module script of a fresh frame; the page's own module scripts at start;
// a repeated import) and a shortcut file written or removed outside the app until
// its card appears or goes (the watcher's quiet period, the reload and the render).
// Usage: TAVRIN_BINARY=build/tavrin node bench/page_timings.mjs [--runs N] [--changes M]
// (default 3 launches, 5 file changes each). Prints the medians as one JSON line and
// writes test-artifacts/page-timings.json. A bench, not a test.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadavg } from 'node:os';

import { artifacts, launch, makeSandbox, until } from '../tests/e2e/harness.mjs';
import { median } from './stats.mjs';

const args = process.argv.slice(2);
let runs = 3;
let changes = 5;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--runs') runs = Math.max(1, Number(args[++i]) || 1);
  else if (args[i] === '--changes') changes = Math.max(1, Number(args[++i]) || 1);
}

const KIT_LOAD = `async () => {
  await new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', () => r()));
  const t0 = performance.now();
  await import('./vendor/vokit/index.js');
  const repeatedMs = performance.now() - t0;
  const frame = document.createElement('iframe');
  frame.style.display = 'none';
  document.body.append(frame);
  const coldMs = await new Promise((resolve) => {
    const s = frame.contentDocument.createElement('script');
    s.type = 'module';
    s.src = new URL('vendor/vokit/index.js', location.href).href;
    const start = performance.now();
    s.onload = () => resolve(performance.now() - start);
    s.onerror = () => resolve(null);
    frame.contentDocument.head.append(s);
  });
  frame.remove();
  const nav = performance.getEntriesByType('navigation')[0];
  return { coldMs, pageScriptsMs: nav ? nav.domContentLoadedEventStart - nav.domInteractive : null, repeatedMs };
}`;

const hasCard = (app, id) => app.exec(`(id) => !!document.querySelector('.tavrin-card[data-id="' + id + '"]')`, id);

async function measureOnce() {
  const sandbox = makeSandbox();
  mkdirSync(join(sandbox.vault, 'Work'), { recursive: true });
  writeFileSync(join(sandbox.vault, 'Work', 'here.tv'), 'id: sc-here\nname: Already Here\nsteps: []\n');
  const app = await launch(sandbox);
  try {
    await until(() => hasCard(app, 'sc-here'), 30000);
    const kit = await app.execAsync(KIT_LOAD);
    if (kit.err) throw new Error(kit.err);
    const appeared = [];
    const gone = [];
    for (let i = 0; i < changes; i++) {
      const id = `sc-outside-${i}`;
      const path = join(sandbox.vault, 'Work', `outside-${i}.tv`);
      let t0 = Date.now();
      writeFileSync(path, `id: ${id}\nname: From Outside ${i}\nsteps: []\n`);
      await until(() => hasCard(app, id), 30000, 10);
      appeared.push(Date.now() - t0);
      t0 = Date.now();
      rmSync(path);
      await until(async () => !(await hasCard(app, id)), 30000, 10);
      gone.push(Date.now() - t0);
    }
    return { ...kit.ok, appeared, gone };
  } finally {
    await app.close();
    sandbox.remove();
  }
}

const round1 = (x) => (x == null ? null : Math.round(x * 10) / 10);

const samples = [];
for (let r = 0; r < runs; r++) samples.push({ ...(await measureOnce()), load1: Number(loadavg()[0].toFixed(2)) });
const result = {
  runs,
  changes,
  kitColdMs: round1(median(samples.map((s) => s.coldMs))),
  pageModuleScriptsMs: round1(median(samples.map((s) => s.pageScriptsMs))),
  kitRepeatedImportMs: round1(median(samples.map((s) => s.repeatedMs))),
  fileWrittenToCardMs: median(samples.flatMap((s) => s.appeared)),
  fileRemovedToCardGoneMs: median(samples.flatMap((s) => s.gone)),
  load1: median(samples.map((s) => s.load1)),
};
console.log(JSON.stringify(result));
mkdirSync(artifacts, { recursive: true });
writeFileSync(join(artifacts, 'page-timings.json'), JSON.stringify({ ...result, samples }, null, 2));
