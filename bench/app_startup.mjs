// Start-up of the desktop app on an empty vault: from the session request and from
// the process start to the page's first module, and the memory of every process.
// Usage: TAVRIN_BINARY=build/tavrin node bench/app_startup.mjs [runs]
// Prints one JSON line per run and writes test-artifacts/app-startup.json.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { artifacts, childPids, launch, makeSandbox, processInfo, processStartedAt } from '../tests/e2e/harness.mjs';

const runs = Number(process.argv[2]) || 3;

async function measure() {
  const sandbox = makeSandbox();
  const app = await launch(sandbox);
  try {
    await app.execAsync(`() => new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', () => r()))`);
    const nav = await app.exec(`() => {
      const n = performance.getEntriesByType('navigation')[0];
      return { origin: performance.timeOrigin, interactive: n.domInteractive, loaded: n.domContentLoadedEventStart };
    }`);
    const appProc = childPids(app.driverPid).map(processInfo).find((p) => p.comm === 'tavrin');
    const procs = [appProc, ...childPids(appProc.pid).map(processInfo)];
    const started = processStartedAt(appProc.pid);
    return {
      msFromSessionRequestToFirstModule: Math.round(nav.origin + nav.loaded - app.startedAt),
      // Module scripts run between these two marks of the page's first load.
      msFromProcessStartToDomInteractive: Math.round(nav.origin + nav.interactive - started),
      msFromProcessStartToDomContentLoaded: Math.round(nav.origin + nav.loaded - started),
      processes: procs,
      totalRssMb: Math.round(procs.reduce((s, p) => s + p.rssKb, 0) / 1024),
      totalPssMb: Math.round(procs.reduce((s, p) => s + p.pssKb, 0) / 1024),
    };
  } finally {
    await app.close();
    sandbox.remove();
  }
}

const results = [];
for (let i = 0; i < runs; i++) {
  const r = await measure();
  results.push(r);
  console.log(JSON.stringify({ ...r, processes: undefined }));
}
mkdirSync(artifacts, { recursive: true });
writeFileSync(join(artifacts, 'app-startup.json'), JSON.stringify(results, null, 2));
