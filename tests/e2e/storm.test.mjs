// A storm of runs in the real window, the sequence after which it once
// vanished without a trace: in the editor, runs started and cancelled while
// their slow request is still in flight, then one request that outlives
// WebKit's 10 s idle with ten shell-step calls queued behind it. Every call
// must get its answer, the window must live on, and its standard error must
// hold no crash. TAVRIN_STORM_ROUNDS sets the rounds (2 by default, to keep CI
// short; a hunt runs many).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { hasDesktopHost, launch, makeSandbox, tvText, until } from './harness.mjs';
import { alive, appPid, hasXdotool, pageLoaded, pointAt, pointerClick, waitFor } from './page.mjs';

const ROUNDS = Math.max(1, Number(process.env.TAVRIN_STORM_ROUNDS) || 2);
const CYCLES = 15;
// How long each run's request takes; a hunt may make it longer, so that the
// cancelled runs' requests pile up in the serial lane (TAVRIN_STORM_SLOW_MS).
const SLOW_MS = Math.max(1, Number(process.env.TAVRIN_STORM_SLOW_MS) || 400);
// Longer than WebKit's 10 s without a message from the page.
const LONG_MS = 11500;

const skip = !hasDesktopHost() && 'the executable has no desktop host yet';

describe('a storm of runs in the real window', { skip }, () => {
  let sandbox;
  let app;
  let server;
  let pid;
  let stderrPath;
  const seen = { slow: 0, long: 0 };
  const open = new Set();

  before(async () => {
    server = createServer((req, res) => {
      open.add(res);
      const long = req.url === '/long';
      seen[long ? 'long' : 'slow']++;
      setTimeout(() => { open.delete(res); res.end(long ? 'long' : 'slow'); }, long ? LONG_MS : SLOW_MS);
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const base = `http://127.0.0.1:${server.address().port}`;
    sandbox = makeSandbox();
    mkdirSync(join(sandbox.vault, 'Work'), { recursive: true });
    writeFileSync(join(sandbox.vault, 'Work', 'storm.tv'), tvText('sc-storm', 'Storm', [
      { type: 'web-request', title: 'Fetch', value: `${base}/slow` },
      { type: 'run-shell-command', title: 'Echo', params: { command: 'echo hi' } },
      { type: 'show-result', title: 'Show', value: '{input}' },
    ]));
    writeFileSync(join(sandbox.vault, 'Work', 'long.tv'), tvText('sc-long', 'Long', [
      { type: 'web-request', title: 'Fetch', value: `${base}/long` },
    ]));
    stderrPath = join(sandbox.dir, 'stderr.txt');
    app = await launch(sandbox, {}, { stderr: stderrPath });
    await pageLoaded(app);
    await until(() => app.exec(`() => !!document.querySelector('.card-action-edit[data-id="sc-storm"]')`), 15000);
    pid = appPid(app);
  });

  after(async () => {
    for (const res of open) res.destroy();
    server?.close();
    await app?.close();
    sandbox?.remove();
  });

  const stderr = () => { try { return readFileSync(stderrPath, 'utf8'); } catch { return ''; } };
  // A wait that fails says what the window left on standard error if it died meanwhile.
  const living = async (what, wait) => {
    try {
      return await wait;
    } catch (e) {
      assert.ok(alive(pid), `the window died ${what}; its standard error:\n${stderr()}`);
      throw e;
    }
  };
  const run = '.vui-header-actions [title="Run"]';
  const cancel = '.progress-custom .progress-foot button';
  // Run with the real pointer where xdotool is there, as a user clicks; else the element's own click.
  const press = async (selector) => {
    if (hasXdotool()) return pointerClick(app, await pointAt(app, selector));
    return app.exec(`(s) => { document.querySelector(s).click(); return true; }`, selector);
  };

  test(`${ROUNDS} rounds of cancelled runs and a long request with calls queued behind it`, { timeout: ROUNDS * (90000 + CYCLES * SLOW_MS) }, async () => {
    await app.exec(`() => document.querySelector('.card-action-edit[data-id="sc-storm"]').click()`);
    await until(() => app.exec(`() => document.querySelectorAll('.editor-step-card').length === 3`));
    for (let round = 0; round < ROUNDS; round++) {
      for (let cycle = 0; cycle < CYCLES; cycle++) {
        const before = seen.slow;
        await press(run);
        await living(`starting run ${cycle + 1} of round ${round + 1}`, waitFor(app, cancel, 'Cancel', 20000));
        // Cancelled while its request is in flight; the request goes on behind the next run.
        await living('waiting for the request', until(() => seen.slow > before, 20000));
        // At once, while the request is surely still in flight.
        await app.exec(`(s) => { document.querySelector(s)?.click(); return true; }`, cancel);
        await living('closing the cancelled run', until(() => app.exec(`() => !document.querySelector('.progress-custom')`), 20000));
      }
      const longBefore = seen.long;
      await app.exec(`() => {
        const { invoke } = window.__TAVRIN__;
        const step = (id, stepId) => invoke('run_shortcut_step_by_id', { id, stepId })
          .then(([r]) => r.status + ' ' + r.output, (e) => 'rejected ' + e);
        window.__storm = null;
        Promise.all([step('sc-long', 'step-1'), ...Array.from({ length: 10 }, () => step('sc-storm', 'step-2'))])
          .then((all) => { window.__storm = all; });
        return true;
      }`);
      const backlog = CYCLES * SLOW_MS + LONG_MS + 60000;
      await living('waiting for the long request', until(() => seen.long > longBefore, backlog));
      // Nothing from the page while the long request runs: WebKit's idle passes.
      const answers = await living('while the long request ran',
        until(() => app.exec(`() => window.__storm`), backlog, 200));
      assert.deepEqual(answers, ['ok long', ...Array(10).fill('ok hi')], `round ${round + 1}`);
      assert.ok(alive(pid), `the window lives on after round ${round + 1}`);
    }
    const text = stderr();
    assert.doesNotMatch(text, /fatal signal|the web process ended/, text);
  });
});
