// Settings, gallery and about in the real window: secrets, theme, vault choice
// and export (the back end's dialogs answered through TAVRIN_TEST_DIALOG_DIR),
// templates saved as files, and the About dialog's three ways out.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { hasDesktopHost, launch, makeSandbox } from './harness.mjs';
import {
  KEY, click, clickAt, closeLikeUser, consoleText, exists, pageReady, pressKey, screenshot, type, waitFor, waitForToast,
  violations, waitUntil, watchPage, watched,
} from './page.mjs';

const skip = !hasDesktopHost() && 'the executable has no desktop host yet';

// One app per journey, in a sandbox of its own; checks for policy violations at the end.
// With `closeByUser` the window is closed from the page and the processes end by themselves.
async function withApp(fn, { sandbox = makeSandbox(), env = {}, keep = false, closeByUser = false } = {}) {
  const app = await launch(sandbox, env);
  let closed = false;
  try {
    await pageReady(app);
    await watchPage(app);
    await fn(app, sandbox);
    assert.deepEqual(await violations(app), [], 'no content security policy violations');
    if (closeByUser) {
      closed = true;
      await closeLikeUser(app);
    }
  } finally {
    if (!closed) await app.close();
    if (!keep) sandbox.remove();
  }
}

async function openSettings(app) {
  await click(app, '.vui-header button[title="Settings"]');
  await waitFor(app, '.tavrin-settings-modal');
}
async function doneSettings(app) {
  await click(app, '.macos-settings-footer button', 'Done');
  await waitUntil(app, `() => !document.querySelector('.tavrin-settings-modal')`);
}
const secureRows = (app) => app.exec(`() => [...document.querySelectorAll('.macos-secure-row')].map((r) => ({
  name: r.querySelector('.name-input').value,
  value: r.querySelector('.value-input').value,
  placeholder: r.querySelector('.value-input').placeholder,
}))`);
const noScrim = (app) => waitUntil(app, `() => !document.querySelector('.vui-scrim')`);

describe('settings, gallery and about in the window', { skip }, () => {
  test('an API key saved under API Keys goes to secrets.json (0600) and never comes back to the page', async () => {
    const secret = 'sk-E2e-Secret-7f3a91';
    await withApp(async (app, sandbox) => {
      await openSettings(app);
      await click(app, '.macos-tab-btn', 'API Keys');
      assert.deepEqual(await secureRows(app), [{ name: 'OPENAI_API_KEY', value: '', placeholder: 'Paste key value...' }]);
      await type(app, '.macos-secure-row .value-input', secret);
      await click(app, '.macos-secure-bar button', 'Save Keys');
      await waitForToast(app, 'Secure variables saved');

      const file = join(sandbox.vault, 'secrets.json');
      assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), { OPENAI_API_KEY: secret });
      assert.equal(statSync(file).mode & 0o777, 0o600);
      assert.deepEqual(await secureRows(app), [{ name: 'OPENAI_API_KEY', value: '', placeholder: '******** saved' }]);
      const leaks = await app.exec(`(secret) => {
        const found = [];
        if (document.documentElement.outerHTML.includes(secret)) found.push('markup');
        for (const el of document.querySelectorAll('*')) {
          if (el.value !== undefined && String(el.value).includes(secret)) found.push('value of ' + el.tagName);
          for (const a of el.attributes) if (a.value.includes(secret)) found.push('attribute ' + a.name);
        }
        return found;
      }`, secret);
      assert.deepEqual(leaks, []);
      assert.ok(!(await consoleText(app)).includes(secret), 'not in the console drawer');
      assert.ok(!JSON.stringify((await watched(app)).console).includes(secret), 'not in the developer console');
      await screenshot(app, 'settings-api-keys');

      await doneSettings(app);
      await openSettings(app);
      await click(app, '.macos-tab-btn', 'API Keys');
      assert.deepEqual(await secureRows(app), [{ name: 'OPENAI_API_KEY', value: '', placeholder: '******** saved' }]);
    });
  });

  test('the theme switches at once, tokens included, and the choice survives a restart', async () => {
    const sandbox = makeSandbox();
    const look = (app) => app.exec(`() => ({
      theme: document.documentElement.getAttribute('data-theme'),
      canvas: getComputedStyle(document.documentElement).getPropertyValue('--bg-canvas').trim(),
      body: getComputedStyle(document.body).backgroundColor,
    })`);
    let light;
    try {
      await withApp(async (app) => {
        light = await look(app);
        assert.equal(light.theme, null, 'the system preference at first');
        await openSettings(app);
        await click(app, '.macos-segment', 'Dark');
        const dark = await look(app);
        assert.equal(dark.theme, 'dark');
        assert.notEqual(dark.canvas, light.canvas);
        assert.notEqual(dark.body, light.body);
        assert.ok(await exists(app, '.macos-segment.active', 'Dark'));
        await screenshot(app, 'settings-dark');
        await doneSettings(app);
      }, { sandbox, keep: true, closeByUser: true });
      await withApp(async (app) => {
        const again = await look(app);
        assert.equal(again.theme, 'dark');
        assert.notEqual(again.canvas, light.canvas);
        await openSettings(app);
        assert.ok(await exists(app, '.macos-segment.active', 'Dark'));
      }, { sandbox, keep: true });
    } finally {
      sandbox.remove();
    }
  });

  test('choosing another vault folder reloads the dashboard from it; export writes the back end\'s JSON', async () => {
    const sandbox = makeSandbox();
    const other = join(sandbox.dir, 'other-vault');
    mkdirSync(join(other, 'Work'), { recursive: true });
    writeFileSync(join(other, 'Work', 'elsewhere.tv'),
      'id: sc-elsewhere\nname: From The Other Vault\nicon: star\ncolor: green\nsteps:\n- type: comment\n  title: Note\n  value: hello\n');
    await withApp(async (app) => {
      assert.ok(!(await app.exec(`() => document.querySelector('.tavrin-dashboard').textContent`)).includes('From The Other Vault'));
      await openSettings(app);
      await click(app, '.macos-tab-btn', 'Vault Storage');
      await click(app, '.macos-row-btn', 'Choose...');
      await waitForToast(app, 'Vault directory changed');
      await waitUntil(app, `() => document.querySelector('.tavrin-dashboard').textContent.includes('From The Other Vault')`);
      assert.equal(await app.exec(`() => document.querySelector('.macos-row-desc').textContent`), other);
      assert.deepEqual(JSON.parse(readFileSync(join(sandbox.vault, 'settings.json'), 'utf8')), { vaultDir: other });

      await click(app, '.macos-row-btn', 'Export');
      await waitForToast(app, 'Vault exported successfully');
      const exported = JSON.parse(readFileSync(join(other, 'tavrin-shortcuts.json'), 'utf8'));
      assert.deepEqual(exported.map((s) => [s.id, s.name, s.category, s.actionsCount, s.steps.map((st) => st.id)]),
        [['sc-elsewhere', 'From The Other Vault', 'Work', 1, ['step-1']]]);
      await screenshot(app, 'settings-vault');
    }, { sandbox, env: { TAVRIN_TEST_DIALOG_DIR: other } });
  });

  test('Get Shortcut twice saves two files in Starter Shortcuts and shows that folder', async () => {
    await withApp(async (app, sandbox) => {
      const name = 'Daily AI Standup Summary';
      for (const expected of [name, `${name} 2`]) {
        await click(app, '.vui-tree-item[data-id="gallery"]');
        await click(app, '.add-template-btn[data-id="tpl-standup"]');
        await waitForToast(app, `Added "${expected}" to Starter Shortcuts!`);
        await waitUntil(app, `(n) => [...document.querySelectorAll('.tavrin-dashboard')].some((d) => d.textContent.includes(n))`, 10000, expected);
      }
      const folder = join(sandbox.vault, 'Starter Shortcuts');
      const files = readdirSync(folder).filter((f) => f.endsWith('.tv'));
      assert.equal(files.length, 2, files.join(', '));
      const names = files.map((f) => readFileSync(join(folder, f), 'utf8').match(/^name: (.*)$/m)[1].replace(/^['"]|['"]$/g, ''));
      assert.deepEqual(names.sort(), [name, `${name} 2`]);
      const page = await app.exec(`() => ({
        title: document.querySelector('.vui-header-title').textContent,
        selected: document.querySelector('.vui-tree-item.selected')?.dataset.id,
        visible: !document.querySelector('.tavrin-dashboard').closest('.vui-view').classList.contains('vui-hidden'),
      })`);
      assert.deepEqual(page, { title: 'Starter Shortcuts', selected: 'folder-Starter Shortcuts', visible: true });
      await screenshot(app, 'gallery-added');
    });
  });

  test('the About dialog opens from the version badge and closes on Close, Escape and a press beside it', async () => {
    await withApp(async (app) => {
      const badge = '.vui-status-badge[title="Click to see app details & release notes"]';
      await click(app, badge);
      await waitFor(app, '.tavrin-about-modal');
      await screenshot(app, 'about-dialog');
      await click(app, '.tavrin-about-modal button', 'Close');
      await noScrim(app);

      await click(app, badge);
      await waitFor(app, '.tavrin-about-modal');
      await pressKey(app, KEY.Escape);
      await noScrim(app);

      await click(app, badge);
      await waitFor(app, '.tavrin-about-modal');
      const beside = await app.exec(`() => document.elementFromPoint(6, 6).classList.contains('vui-scrim')`);
      assert.ok(beside, 'the corner is the scrim');
      await clickAt(app, 6, 6);
      await noScrim(app);

      await click(app, '.vui-tree-item[data-id="about"]');
      await waitFor(app, '.about-hero-card');
      assert.match(await app.exec(`() => document.querySelector('.about-hero-card').textContent`), /EnvironmentDesktop App/);
    });
  });
});
