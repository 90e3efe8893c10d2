// The workflow editor with a shortcut of 100 steps: opening it from its card (to the
// cards in the DOM, laid out, the next frame), the save of one keystroke, and a
// library search. Usage: TAVRIN_BINARY=build/tavrin node bench/editor_timings.mjs
// Prints one JSON line and writes test-artifacts/editor-timings.json.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { launch, makeSandbox, until } from '../tests/e2e/harness.mjs';
import { median, report } from './stats.mjs';

const q = (s) => JSON.stringify(s);

// One shortcut whose 100 steps cycle through eight kinds.
function writeVault(vault) {
  const kinds = ['text', 'change-case', 'set-variable', 'show-result', 'run-shell-command', 'wait', 'count', 'replace-text'];
  const lines = ['id: sc-big', 'name: Hundred Steps', 'icon: play', 'color: blue', 'steps:'];
  for (let i = 0; i < 100; i++) {
    const type = kinds[i % kinds.length];
    lines.push(`- type: ${type}`, `  title: ${q(`Step ${i + 1}`)}`, `  value: ${q(type === 'show-result' ? '{input}' : `v${i}`)}`);
    if (['change-case', 'set-variable', 'count', 'replace-text'].includes(type)) lines.push('  parameter: "x"');
    if (type === 'run-shell-command') lines.push('  params:', '    command: "echo hi"', '    timeoutSeconds: "30"');
  }
  mkdirSync(join(vault, 'Work'), { recursive: true });
  writeFileSync(join(vault, 'Work', 'big.tv'), `${lines.join('\n')}\n`);
}

const sandbox = makeSandbox();
writeVault(sandbox.vault);
const app = await launch(sandbox);
const metrics = {};
try {
  await until(() => app.exec(`() => !!document.querySelector('.card-action-edit[data-id="sc-big"]')`), 15000);
  const opens = [];
  for (let k = 0; k < 3; k++) {
    await app.exec(`() => document.querySelector('.vui-header-actions [title="Back"]')?.click()`);
    await until(() => app.exec(`() => !!document.querySelector('.card-action-edit[data-id="sc-big"]')`));
    await new Promise((r) => setTimeout(r, 300));
    const open = await app.execAsync(`() => new Promise((resolve) => {
      const t0 = performance.now();
      document.querySelector('.card-action-edit[data-id="sc-big"]').click();
      const t1 = performance.now();
      document.body.offsetHeight;
      const t2 = performance.now();
      const counts = [document.querySelectorAll('.editor-steps-flow > .editor-step-card').length, document.querySelectorAll('.editor-steps-flow > .step-wire').length];
      requestAnimationFrame(() => setTimeout(() => resolve({ click: t1 - t0, laidOut: t2 - t0, frame: performance.now() - t0, counts }), 0));
    })`);
    if (open.ok.counts.join() !== '100,99') throw new Error(`opened ${open.ok.counts}`);
    opens.push(open.ok);
  }
  metrics.open100Steps = {
    clickToCardsInDomMsMedian: +median(opens.map((o) => o.click)).toFixed(1),
    clickToLaidOutMsMedian: +median(opens.map((o) => o.laidOut)).toFixed(1),
    clickToNextFrameMsMedian: +median(opens.map((o) => o.frame)).toFixed(1),
  };

  const save = await app.execAsync(`async () => {
    const input = document.querySelectorAll('.editor-step-card .step-textarea')[0];
    const runs = [];
    for (let i = 0; i < 10; i++) {
      input.value += 'k';
      const t0 = performance.now();
      input.dispatchEvent(new Event('input', { bubbles: true }));
      const t1 = performance.now();
      // The list commands run in the order sent, so this reply follows the keystroke's save.
      await window.__TAVRIN__.invoke('get_shortcuts');
      runs.push([t1 - t0, performance.now() - t0]);
      await new Promise((r) => setTimeout(r, 50));
    }
    return runs;
  }`);
  // The save itself: the same whole shortcut sent straight to the back end.
  const direct = await app.execAsync(`async () => {
    const sc = (await window.__TAVRIN__.invoke('get_shortcuts')).find((s) => s.id === 'sc-big');
    const runs = [];
    for (let i = 0; i < 5; i++) {
      const t0 = performance.now();
      await window.__TAVRIN__.invoke('save_shortcut', { shortcut: sc });
      runs.push(performance.now() - t0);
    }
    return runs;
  }`);
  metrics.keystroke100Steps = {
    saveRoundTripMsMedian: +median(direct.ok).toFixed(1),
    handlerMsMedian: +median(save.ok.map((r) => r[0])).toFixed(1),
    toSaveReplyThenListMsMedian: +median(save.ok.map((r) => r[1])).toFixed(1),
  };

  const search = await app.exec(`() => {
    const s = document.querySelector('.library-search-input');
    const out = {};
    for (const text of ['image', 'e', '']) {
      const t0 = performance.now();
      s.value = text;
      s.dispatchEvent(new Event('input', { bubbles: true }));
      out[text || '(cleared)'] = +(performance.now() - t0).toFixed(1);
    }
    return out;
  }`);
  metrics.librarySearchMs = search;
  report('editor-timings.json', metrics);
} finally {
  await app.close();
  sandbox.remove();
}
