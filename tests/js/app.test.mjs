// The boot module in web mode (no host bridge): the whole page assembles, the
// shortcuts and folders live in local storage, and the runner performs every
// step it can itself.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom, settle } from './env.mjs';

const { window } = setupDom();
const requests = [];
globalThis.fetch = window.fetch = async (url, init) => {
  requests.push(url);
  return new window.Response('null', { status: 500 });
};
globalThis.Response = window.Response;

const SC = (id, name, extra = {}) => ({
  id, name, icon: 'play', color: 'green', actionsCount: 0, description: null, category: 'Starter Shortcuts', steps: [], ...extra,
});
localStorage.setItem('tavrin-shortcuts', JSON.stringify([SC('w1', 'Web One', {
  category: 'Mine',
  steps: [{ id: 'a1', type: 'ask-input', title: '', value: 'Say', parameter: null, params: {} }],
}), SC('w2', 'Web Two')]));
localStorage.setItem('tavrin-folders', JSON.stringify(['Zeta', 'Mine']));

await import('../../ui/app.js');
const home = await import('../../ui/modules/home.js');

await settle();

const $$ = (sel) => [...document.querySelectorAll(sel)];
const toasts = () => $$('.vui-toast').map((t) => t.textContent.trim());
const badges = () => $$('.vui-status-badge').map((b) => b.textContent.trim());
const cardIds = () => $$('.tavrin-card').map((c) => c.dataset.id);
const consoleMsgs = () => $$('.vui-console-line').map((l) => `${l.querySelector('.vui-console-scope').textContent} ${l.querySelector('.vui-console-msg').textContent}`);
const stored = () => JSON.parse(localStorage.getItem('tavrin-shortcuts'));
async function answerPrompt(text) {
  await settle();
  const area = document.querySelector('.prompt-textarea');
  area.value = text;
  area.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await settle();
  return document.querySelector('.prompt-custom .vui-modal-error')?.textContent ?? null;
}
async function confirmDialog() {
  await settle();
  const text = document.querySelector('.vui-modal-body').textContent;
  $$('.vui-modal-foot .vui-btn').at(-1).click();
  await settle();
  return text;
}

beforeEach(() => {
  document.querySelector('.vui-toast-region')?.replaceChildren();
});

describe('boot', () => {
  test('the page assembles in order: badges, the dashboard with the stored list, the boot line; no command is sent', () => {
    assert.deepEqual(badges().slice(0, 3), ['web', 'v1.2.0', '2 shortcuts']);
    const version = $$('.vui-status-badge')[1];
    assert.ok(version.classList.contains('brand'));
    assert.ok(version.classList.contains('clickable'));
    assert.equal(version.title, 'Click to see app details & release notes');
    assert.deepEqual(cardIds(), ['w1', 'w2']);
    assert.equal(document.querySelector('.vui-header-title').textContent, 'All Shortcuts');
    assert.deepEqual($$('.vui-header-actions > .vui-btn').map((b) => b.title), ['Create', 'Folder', 'Settings', 'More actions']);
    assert.ok(consoleMsgs().includes('app Tavrin booted on vokit 0.1.1'));
    assert.ok(consoleMsgs().includes('shortcuts Showing shortcuts category: all'));
    assert.equal(document.querySelector('.vui-brand-name').textContent, 'Tavrin');
    assert.equal(document.querySelector('.vui-sidebar-footer').textContent, 'Tavrin v1.2.0');
    assert.ok(!requests.includes('/api/invoke'));
  });

  test('web folders: the built-in names, the stored ones and the categories; the tree shows only what exists', () => {
    assert.deepEqual(home.getFolderNames(), ['AI', 'AI and financial', 'Favourites', 'Finances', 'Mine',
      'Primary Shortcuts', 'Starter Shortcuts', 'Widget', 'Zeta']);
    assert.deepEqual($$('.vui-tree-item').map((b) => b.dataset.id).filter((id) => id.startsWith('folder-')),
      ['folder-Zeta', 'folder-Mine', 'folder-Starter Shortcuts']);
  });

  test('the version badge opens the About dialog', async () => {
    $$('.vui-status-badge')[1].click();
    await settle();
    assert.ok(document.querySelector('.vui-modal'), 'a dialog opened');
    document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    assert.equal(document.querySelector('.vui-scrim'), null);
  });
});

describe('web-mode list and folders', () => {
  test('Get Shortcut, create and delete write the stored list, without run outputs; the count badge follows', async () => {
    // A run leaves its output on the step for display; the stored list must not take it along.
    document.querySelector('.card-play-btn[data-id="w1"]').click();
    assert.equal(await answerPrompt('typed answer'), null);
    await settle(20);
    // The gallery adds its copy to the list that still holds the run's output.
    document.querySelector('.vui-tree-item[data-id="gallery"]').click();
    await settle();
    document.querySelector('.add-template-btn[data-id="tpl-clean"]').click();
    await settle();
    assert.deepEqual(stored().map((s) => s.name), ['Web One', 'Web Two', 'Smart Clipboard Cleaner']);
    assert.ok(!localStorage.getItem('tavrin-shortcuts').includes('typed answer'));
    assert.ok(!localStorage.getItem('tavrin-shortcuts').includes('_lastOutput'));
    document.querySelector(`.card-action-delete[data-id="${stored()[2].id}"]`).click();
    await confirmDialog();
    assert.deepEqual(stored().map((s) => s.name), ['Web One', 'Web Two']);

    document.querySelector('.vui-tree-item[data-id="all"]').click();
    await settle();
    document.querySelector('.card-play-btn[data-id="w1"]').click();
    assert.equal(await answerPrompt('typed answer'), null);
    await settle(20);
    document.querySelector('.vui-header-actions .vui-btn.primary').click();
    await settle();
    assert.deepEqual(stored().map((s) => s.name), ['Web One', 'Web Two', 'New Shortcut']);
    // Create leaves the focus in the editor's name field, the name selected to be typed over.
    const name = document.activeElement;
    assert.ok(name.matches('.tavrin-editor-container .sc-name-input'), `the focus is on ${name.outerHTML.slice(0, 80)}`);
    assert.deepEqual([name.value, name.selectionStart, name.selectionEnd], ['New Shortcut', 0, 'New Shortcut'.length]);
    assert.equal(badges()[2], '3 shortcuts');
    assert.ok(!localStorage.getItem('tavrin-shortcuts').includes('typed answer'));
    assert.equal(stored()[0].steps[0].value, 'Say');
    const created = stored()[2];
    // Back on the dashboard, delete the new one.
    document.querySelector('.vui-tree-item[data-id="all"]').click();
    await settle();
    document.querySelector(`.card-action-delete[data-id="${created.id}"]`).click();
    await confirmDialog();
    assert.deepEqual(stored().map((s) => s.name), ['Web One', 'Web Two']);
    assert.equal(badges()[2], '2 shortcuts');
    assert.ok(toasts().includes('Deleted "New Shortcut"'));
  });

  test('folders: built-in names are refused in any case; create, rename and delete keep the stored names sorted', async () => {
    let p = home.addFolder();
    assert.equal(await answerPrompt('finances'), 'A folder with this name already exists');
    await answerPrompt('  Alpha ');
    await p;
    assert.deepEqual(JSON.parse(localStorage.getItem('tavrin-folders')), ['Alpha', 'Mine', 'Zeta']);
    assert.equal(localStorage.getItem('tavrin-activecategory'), 'folder-Alpha');

    p = home.renameFolder('Mine');
    await answerPrompt('Ours');
    await p;
    assert.deepEqual(JSON.parse(localStorage.getItem('tavrin-folders')), ['Alpha', 'Ours', 'Zeta']);
    assert.deepEqual(stored().map((s) => s.category), ['Ours', 'Starter Shortcuts']);
    assert.equal(localStorage.getItem('tavrin-activecategory'), 'folder-Ours');
    assert.deepEqual(cardIds(), ['w1']);

    p = home.deleteFolder('Ours');
    assert.equal(await confirmDialog(), 'Delete "Ours"? 1 shortcut inside will be deleted.');
    await p;
    assert.deepEqual(JSON.parse(localStorage.getItem('tavrin-folders')), ['Alpha', 'Zeta']);
    assert.deepEqual(stored().map((s) => s.id), ['w2']);
    assert.equal(localStorage.getItem('tavrin-activecategory'), 'all');
  });

  test('a stored list that is not JSON leaves the list and reports the failure', async () => {
    localStorage.setItem('tavrin-shortcuts', '{broken');
    const origError = console.error;
    console.error = () => {};
    try {
      const result = await home.loadShortcuts();
      assert.equal(result.ok, false);
    } finally {
      console.error = origError;
    }
    assert.ok(toasts().some((t) => t.startsWith('Failed to load: ')));
    assert.ok(consoleMsgs().some((m) => m.startsWith('backend Failed to load shortcuts: ')));
    assert.deepEqual(cardIds(), ['w2']);
    localStorage.setItem('tavrin-shortcuts', JSON.stringify([SC('w2', 'Web Two')]));
  });
});

describe('web-mode runs', () => {
  const step = (type, value = '', extra = {}) => ({ id: `id-${type}`, type, title: '', value, parameter: null, params: {}, ...extra });

  test('the page performs what it can and skips the rest', async (t) => {
    const opened = [];
    window.open = (...args) => { opened.push(args); return null; };
    const cases = [
      [step('comment'), { status: 'ok', note: 'comment (not executed)' }],
      [step('text', 'x'), { status: 'skipped', note: 'only runs in the desktop app engine' }],
      [step('open-url', ''), { status: 'error', note: 'url is empty' }],
      [step('open-url', 'https://example.com/a'), { status: 'ok', note: 'opened https://example.com/a' }],
      [step('copy-clipboard', 'c'), { status: 'skipped', note: 'clipboard is not available here' }],
      [step('speak', 'hi'), { status: 'skipped', note: 'speech synthesis is not available on this platform' }],
      [step('notification', ''), { status: 'ok', note: 'notification shown' }],
    ];
    for (const [s, outcome] of cases) assert.deepEqual(await home.simulateStep(s, 0, [s]), outcome, s.type);
    assert.deepEqual(opened, [['https://example.com/a', '_blank', 'noopener,noreferrer']]);
    assert.ok(toasts().includes('Task completed successfully.'));

    const written = [];
    Object.defineProperty(window.navigator, 'clipboard', { configurable: true, value: { writeText: async (x) => { written.push(x); } } });
    const spoken = [];
    window.speechSynthesis = { speak: (u) => spoken.push(u.text) };
    window.SpeechSynthesisUtterance = function Utterance(text) { this.text = text; };
    try {
      const prev = { id: 'p', type: 'text', _lastOutput: 'from before' };
      const copy = step('copy-clipboard');
      assert.deepEqual(await home.simulateStep(copy, 1, [prev, copy]), { status: 'ok', note: 'copied to clipboard' });
      assert.deepEqual(await home.simulateSingleStep(copy), { status: 'ok', note: 'copied to clipboard', output: '' });
      assert.deepEqual(written, ['from before', '']);
      assert.deepEqual(await home.simulateStep(step('speak'), 0, []), { status: 'ok', note: 'narration requested' });
      assert.deepEqual(spoken, ['This is a voice narration.']);
    } finally {
      delete window.navigator.clipboard;
      delete window.speechSynthesis;
      delete window.SpeechSynthesisUtterance;
    }

    // A wait: words and negatives wait nothing; a huge value is held by the timer instead of firing at once.
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const delays = [];
    const realSet = globalThis.setTimeout;
    globalThis.setTimeout = (fn, ms, ...rest) => { delays.push(ms); return realSet(fn, ms, ...rest); };
    try {
      for (const [value, note, ms] of [['soon', 'waited 0 seconds', 0], ['-3', 'waited 0 seconds', 0],
        ['1', 'waited 1 second', 1000], ['0.5', 'waited 0.5 seconds', 500]]) {
        // The wait sets its timer before its first await; timers left by earlier steps (a toast's
        // dismissal) may be set later on a slow machine, so only the call's own are compared.
        delays.length = 0;
        const p = home.simulateStep(step('wait', value), 0, []);
        assert.deepEqual(delays, [ms], value);
        t.mock.timers.tick(ms);
        assert.deepEqual(await p, { status: 'ok', note }, value);
      }
      delays.length = 0;
      let done = false;
      home.simulateStep(step('wait', '1e12'), 0, []).then(() => { done = true; });
      assert.deepEqual(delays, [2147483647]);
      t.mock.timers.tick(60000);
      await settle();
      assert.equal(done, false, 'a huge wait does not end at once');
    } finally {
      globalThis.setTimeout = realSet;
    }
  });

  test('text, wait 2 and an empty show-result: 2 ok, 1 skipped; the sheet is empty since the wait passes nothing', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const shortcut = SC('r', 'Web Run', { steps: [step('text', 'hello'), step('wait', '2'), step('show-result')] });
    let done = false;
    const p = home.runShortcut(shortcut).finally(() => { done = true; });
    let sheet = null;
    for (let i = 0; i < 200 && !done; i++) {
      await settle(3);
      const viewer = document.querySelector('.output-custom');
      if (viewer && sheet === null) {
        sheet = viewer.querySelector('.output-custom-content').textContent;
        viewer.parentElement.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true }));
      }
      t.mock.timers.tick(100);
    }
    await p;
    assert.equal(sheet, '');
    assert.ok(toasts().includes('Run finished: 2 ok, 1 skipped, 0 failed'));
    assert.equal(shortcut.steps[1]._lastOutput, undefined);
    assert.ok(!requests.includes('/api/invoke'));
    t.mock.timers.tick(1200);
  });
});
