// A new user's first session, from an empty configuration folder: the app
// starts, the dashboard shows, a shortcut is created, edited in the editor, run,
// and found on disk; and a vault of 1,000 shortcuts listed. Screenshots go to
// test-artifacts/.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { hasDesktopHost, launch, listFiles, makeSandbox, until } from './harness.mjs';
import { click, pageReady, screenshot, toastTexts, type, waitFor, waitForToast, waitUntil, violations, watchPage } from './page.mjs';

const skip = !hasDesktopHost() && 'the executable has no desktop host yet';

const viewShown = (app) => app.exec(`() => document.querySelector('.vui-view:not(.vui-hidden)')?.dataset.view`);

describe('a new user', { skip }, () => {
  test('starts with nothing, creates a shortcut, edits it, runs it and finds it on disk', async () => {
    const sandbox = makeSandbox();
    // Not even the app's own configuration folder exists yet.
    rmSync(sandbox.vault, { recursive: true, force: true });
    const app = await launch(sandbox);
    try {
      await pageReady(app);
      await watchPage(app);
      await waitUntil(app, `() => document.querySelector('.tavrin-dashboard').textContent.includes('No Shortcuts Found')`);
      assert.ok(existsSync(sandbox.vault), 'the vault folder is made at start');
      await screenshot(app, 'journey-1-empty');

      await click(app, '.vui-header-actions [title="Create"]');
      await until(async () => (await viewShown(app)) === 'editor');
      await waitFor(app, '.sc-name-input');
      await type(app, '.sc-name-input', 'Shout Hello', { clear: true });
      // The library's groups open for a search.
      await type(app, '.library-search-input', 'text');
      await click(app, '.library-action-item[data-type="text"] .lib-add-btn');
      await waitForToast(app, 'Added "Text" step');
      await waitFor(app, '.editor-step-card[data-index="0"] .step-input, .editor-step-card[data-index="0"] .step-textarea');
      await type(app, '.editor-step-card[data-index="0"] .step-input, .editor-step-card[data-index="0"] .step-textarea', 'hello journey', { clear: true });
      await type(app, '.library-search-input', 'shell', { clear: true });
      await click(app, '.library-action-item[data-type="run-shell-command"] .lib-add-btn');
      await waitForToast(app, 'Added "Run Shell Script" step');
      await waitFor(app, '.editor-step-card[data-index="1"] [data-key="command"]');
      await type(app, '.editor-step-card[data-index="1"] [data-key="command"]', `printf '%s!' "{input}" | tr a-z A-Z`, { clear: true });
      await screenshot(app, 'journey-2-edited');

      // Every edit is saved: the file follows the editor.
      const folder = join(sandbox.vault, 'Starter Shortcuts');
      const file = await until(() => {
        const found = existsSync(folder) && readdirSync(folder).find((f) => f.endsWith('.tv')
          && readFileSync(join(folder, f), 'utf8').includes('tr a-z A-Z'));
        return found && join(folder, found);
      }, 10000);
      const text = readFileSync(file, 'utf8');
      assert.match(text, /^name: ['"]?Shout Hello['"]?$/m);
      assert.match(text, /type: ['"]?text['"]?/);
      assert.match(text, /value: ['"]?hello journey['"]?/);

      await click(app, '.vui-header-actions [title="Run"]');
      await waitUntil(app, `() => document.querySelectorAll('.editor-step-card .step-run-result').length === 2`, 15000);
      const results = await app.exec(`() => [...document.querySelectorAll('.editor-step-card .step-run-result')]
        .map((r) => r.className + ' ' + r.textContent)`);
      assert.deepEqual(results, ['step-run-result ok hello journey', 'step-run-result ok HELLO JOURNEY!']);
      await until(async () => (await toastTexts(app)).includes('Run finished: 2 ok, 0 skipped, 0 failed'), 10000);
      await screenshot(app, 'journey-3-run');
      // The progress dialog closes by itself after the run.
      await waitUntil(app, `() => !document.querySelector('.vui-scrim')`, 5000);

      await click(app, '.vui-header-actions [title="Back"]');
      await until(async () => (await viewShown(app)) === 'home');
      await waitUntil(app, `() => document.querySelector('.tavrin-dashboard').textContent.includes('Shout Hello')`);
      await screenshot(app, 'journey-4-dashboard');

      // The save lock's files aside, one shortcut file: no settings or secrets were needed.
      assert.deepEqual(listFiles(sandbox.vault).filter((f) => f !== '/.tavrin.lock' && f !== '/.tavrin.queue.lock'),
        [`/Starter Shortcuts/${file.slice(folder.length + 1)}`]);
      assert.deepEqual(await violations(app), []);
    } finally {
      await app.close();
      sandbox.remove();
    }
  });

  // Its start-up time and memory: bench/ui_first_render.mjs.
  test('the whole front end lists a vault of 1,000 shortcuts', async () => {
    const sandbox = makeSandbox();
    for (let f = 0; f < 10; f++) {
      const dir = join(sandbox.vault, `Folder ${f}`);
      mkdirSync(dir, { recursive: true });
      for (let i = 0; i < 100; i++) {
        const n = f * 100 + i;
        writeFileSync(join(dir, `shortcut-${n}.tv`), [
          `id: sc-bulk-${n}`, `name: Bulk ${n}`, 'icon: play', `color: ${['blue', 'green', 'orange'][n % 3]}`,
          'steps:', '- type: text', '  title: Say', `  value: hello ${n}`, '- type: wait', '  title: Pause', '  value: "0"', '',
        ].join('\n'));
      }
    }
    const app = await launch(sandbox);
    try {
      await waitUntil(app, `() => document.querySelectorAll('.tavrin-dashboard .tavrin-card, .tavrin-dashboard .tavrin-list-item').length >= 1000`, 30000);
      await screenshot(app, 'journey-1000');
      assert.equal(await app.exec(`() => document.querySelector('.vui-status-badge:last-of-type') && [...document.querySelectorAll('.vui-status-badge')].map((b) => b.textContent).includes('1000 shortcuts')`), true);
    } finally {
      await app.close();
      sandbox.remove();
    }
  });
});
