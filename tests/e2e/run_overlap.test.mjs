// Overlapping runs in the real window, with the real pointer: a run cancelled
// while its slow request still waits, then a second run behind it, the slow
// answers coming only after WebKit has let go of the script context of the
// messages they answer. The window outlives all of it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { hasDesktopHost, launch, makeSandbox, tvText, until } from './harness.mjs';
import { alive, appPid, hasXdotool, pageLoaded, pointAt, pointerClick, waitFor } from './page.mjs';

// WebKit lets go of the script context of the page's messages once none has
// come for 10 s; the crash came when it let go of the last one, after the run.
// This wait is that case itself, not a wait for something to happen.
const PAST_IDLE_MS = 12000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const skip = (!hasDesktopHost() && 'the executable has no desktop host yet')
  || (!hasXdotool() && 'xdotool is missing (scripts/setup --tests installs it)');

describe('overlapping runs in the real window', { skip }, () => {
  let sandbox;
  let app;
  let server;
  let pid;
  // Requests to the slow server, never answered: each run's request ends at its time limit (30 s).
  const requests = [];

  before(async () => {
    server = createServer((req, res) => { requests.push(res); });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    sandbox = makeSandbox();
    mkdirSync(join(sandbox.vault, 'Work'), { recursive: true });
    writeFileSync(join(sandbox.vault, 'Work', 'slow.tv'), tvText('sc-slow', 'Slow Fetch', [
      { type: 'web-request', title: 'Fetch', value: `http://127.0.0.1:${server.address().port}/slow` },
      { type: 'run-shell-command', title: 'Echo', params: { command: 'echo hi' } },
      { type: 'show-result', title: 'Show', value: '{input}' },
    ]));
    app = await launch(sandbox);
    await pageLoaded(app);
    await until(() => app.exec(`() => !!document.querySelector('.card-action-edit[data-id="sc-slow"]')`), 15000);
    pid = appPid(app);
  });

  after(async () => {
    for (const res of requests) res.destroy();
    server?.close();
    await app?.close();
    sandbox?.remove();
  });

  const runButton = '.vui-header-actions [title="Run"]';
  // A wait that fails says so when the window has died meanwhile.
  const living = async (what, wait) => {
    try {
      await wait;
    } catch (e) {
      assert.ok(alive(pid), `the window died ${what}`);
      throw e;
    }
  };

  test('a run cancelled beside its dialog during a slow request, then a second run: the window lives on', async () => {
    await app.exec(`() => document.querySelector('.card-action-edit[data-id="sc-slow"]').click()`);
    await until(() => app.exec(`() => document.querySelectorAll('.editor-step-card').length === 3`));

    await pointerClick(app, await pointAt(app, runButton));
    await waitFor(app, '.progress-status-text', 'Step 1 of 3: Fetch');
    await until(() => requests.length === 1);
    // Beside the dialog, on its scrim: the run is cancelled, its request goes on.
    const beside = await app.exec(`() => {
      const r = document.querySelector('.progress-custom').getBoundingClientRect();
      return { x: Math.round(r.left / 2), y: Math.round(r.top + r.height / 2) };
    }`);
    await pointerClick(app, beside);
    await until(() => app.exec(`() => !document.querySelector('.progress-custom')`));
    // The second run's save waits behind the first run's request, its request behind that.
    await pointerClick(app, await pointAt(app, runButton));
    await living('while the first request waited', until(() => requests.length === 2, 45000));
    await living('while the second request waited', waitFor(app, '.output-custom', null, 45000));
    assert.equal(await app.exec(`() => document.querySelector('.output-custom-content').textContent.trim()`), 'hi');
    const cards = await app.exec(`() => [...document.querySelectorAll('.editor-step-card .step-run-result')].map((r) => r.className + ' ' + r.textContent)`);
    assert.equal(cards.length, 2);
    assert.match(cards[0], /^step-run-result error request failed: /);
    assert.equal(cards[1], 'step-run-result ok hi');

    // The shell step's message was the last: WebKit lets its context go now.
    await sleep(PAST_IDLE_MS);
    assert.ok(alive(pid), 'the window outlives the last context');
    assert.equal(await app.exec(`() => document.querySelector('.output-custom-content').textContent.trim()`), 'hi');
  });
});
