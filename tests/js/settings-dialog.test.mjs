import { beforeEach, mock, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { setupDom, fakeHost, settle } from './env.mjs';

// The mode is fixed per page: the web-mode page runs in a child process (below).
const WEB = process.env.SETTINGS_TEST_WEB === '1';

// Replies are looked up at every call, so each test sets its own.
const replies = {};
const host = fakeHost(replies);
setupDom(WEB ? {} : { host });
const { createStore, icon } = await import('vokit');
const home = await import('../../ui/modules/home.js');

const consoleLines = [];
const shell = {
  views: { register() {}, show() {}, icon: (name, size) => icon(name, size) },
  console: { log: (level, scope, message) => consoleLines.push({ level, scope, message }) },
  sidebar: null,
  header: { rightSlot: null },
};
const store = createStore();

const STORED = [{ name: 'A_KEY', maskedValue: '********' }, { name: 'B_KEY', maskedValue: '********' }];
const INFO = { vaultDir: '/home/u/.config/tavrin', shortcutsPath: '/home/u/.config/tavrin/<Folder>/<shortcut>.tv' };

function resetReplies(extra = {}) {
  for (const k of Object.keys(replies)) delete replies[k];
  Object.assign(replies, {
    get_shortcuts: [],
    list_folders: ['Starter Shortcuts'],
    get_vault_info: INFO,
    get_secure_variables: STORED,
  }, extra);
}

resetReplies();
if (!WEB) home.default.init(shell, store);

const modal = () => document.querySelector('.tavrin-settings-modal');
const toasts = () => [...document.querySelectorAll('.vui-toast')].map((t) => t.textContent.trim());
const byText = (selector, text) => [...modal().querySelectorAll(selector)].find((b) => b.textContent.trim() === text);
const rows = () => [...modal().querySelectorAll('.macos-secure-row')].map((r) => ({
  name: r.querySelector('.name-input').value,
  value: r.querySelector('.value-input').value,
  placeholder: r.querySelector('.value-input').placeholder,
}));
function type(input, text) {
  input.value = text;
  input.dispatchEvent(new window.Event('input', { bubbles: true }));
}

// Opens the dialog and waits until it shows (or until openSettings has given up);
// resolves with a holder, since an async function would adopt the pending promise.
async function open() {
  host.calls.length = 0;
  const closed = home.openSettings();
  await settle();
  return { closed };
}
async function closeWithDone(closed) {
  byText('button', 'Done').click();
  await closed;
}
async function showTab(label) {
  byText('.macos-tab-btn', label).click();
  await settle();
}

if (WEB) await webModePage();

beforeEach(() => {
  resetReplies();
  consoleLines.length = 0;
  document.querySelector('.vui-toast-region')?.replaceChildren();
  document.querySelectorAll('.vui-scrim').forEach((s) => s.remove());
  localStorage.clear();
});

test('a failing vault query opens no dialog; failing secure variables only warn and leave the default row', async () => {
  resetReplies({ get_vault_info: () => { throw 'no vault'; } });
  await open();
  assert.equal(modal(), null);
  assert.deepEqual(toasts(), ['Settings unavailable: no vault']);
  assert.deepEqual(host.calls.map((c) => c.cmd), ['get_vault_info']);

  resetReplies({ get_secure_variables: () => { throw 'unreadable'; } });
  const { closed } = await open();
  assert.ok(modal(), 'the dialog opens');
  assert.deepEqual(consoleLines.filter((l) => l.scope === 'settings'),
    [{ level: 'warn', scope: 'settings', message: 'Could not load secure variables: unreadable' }]);
  await showTab('API Keys');
  assert.deepEqual(rows(), [{ name: 'OPENAI_API_KEY', value: '', placeholder: 'Paste key value...' }]);
  await closeWithDone(closed);
  assert.equal(modal(), null);
});

test('the dialog starts on General with three tabs, three dots and the counts as plurals', async () => {
  store.set('shortcuts', [{ id: 'sc-1', name: 'One', steps: [] }]);
  const { closed } = await open();
  const box = modal();
  assert.deepEqual([...box.querySelectorAll('.macos-tab-btn')].map((b) => [b.textContent, b.classList.contains('active')]),
    [['General', true], ['Vault Storage', false], ['API Keys', false]]);
  assert.deepEqual([...box.querySelectorAll('.macos-window-controls button')].map((b) => b.className),
    ['control-btn close', 'control-btn minimize', 'control-btn maximize']);
  assert.equal(box.querySelector('.control-btn.close').title, 'Close settings');
  assert.equal(box.querySelector('.macos-settings-title').textContent, 'General');
  assert.match(box.textContent, /1 shortcuts/);
  assert.match(box.textContent, new RegExp(`${store.get('folders').length} folders`));
  assert.match(box.textContent, /Tavrin Editor v1\.2\.0 • Powered by VoKit/);
  // Any dot closes.
  box.querySelector('.control-btn.maximize').click();
  assert.equal(await closed, undefined);
  assert.equal(modal(), null);
});

test('appearance and default view apply at once and redraw the active segment', async () => {
  const { closed } = await open();
  const active = () => [...modal().querySelectorAll('.macos-segment.active')].map((s) => s.textContent);
  assert.deepEqual(active(), ['System', 'Grid']);
  byText('.macos-segment', 'Dark').click();
  assert.equal(localStorage.getItem('vokit-theme'), 'dark');
  assert.equal(document.documentElement.getAttribute('data-theme'), 'dark');
  byText('.macos-segment', 'List').click();
  assert.equal(store.get('viewMode'), 'list');
  assert.deepEqual(active(), ['Dark', 'List']);
  byText('.macos-segment', 'System').click();
  assert.equal(localStorage.getItem('vokit-theme'), null);
  assert.equal(document.documentElement.hasAttribute('data-theme'), false);
  store.set('viewMode', 'grid');
  document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(await closed, undefined);
});

test('saving keys sends trimmed names and values as typed, drops nameless rows, and shows no value afterwards', async () => {
  const secret = '  sk-live-1234 secret  ';
  let sent = null;
  resetReplies({
    save_secure_variables: (args) => {
      sent = args;
      return args.variables.map((v) => ({ name: v.name, maskedValue: '********' })).sort((a, b) => (a.name < b.name ? -1 : 1));
    },
  });
  const { closed } = await open();
  await showTab('API Keys');
  assert.deepEqual(rows(), [
    { name: 'A_KEY', value: '', placeholder: '******** saved' },
    { name: 'B_KEY', value: '', placeholder: '******** saved' },
  ]);
  for (const input of modal().querySelectorAll('.value-input')) {
    assert.equal(input.type, 'password');
    assert.equal(input.getAttribute('autocomplete'), 'new-password');
  }
  const [a, b] = modal().querySelectorAll('.macos-secure-row');
  type(a.querySelector('.value-input'), secret);
  type(b.querySelector('.name-input'), '   ');
  byText('button', 'Add Variable').click();
  const added = [...modal().querySelectorAll('.macos-secure-row')].at(-1);
  assert.equal(added.querySelector('.value-input').placeholder, 'Paste key value...');
  type(added.querySelector('.name-input'), '  NEW_KEY ');
  type(added.querySelector('.value-input'), 'v2');
  byText('button', 'Save Keys').click();
  await settle();

  assert.deepEqual(sent, { variables: [{ name: 'A_KEY', value: secret }, { name: 'NEW_KEY', value: 'v2' }] });
  assert.deepEqual(toasts(), ['Secure variables saved']);
  assert.deepEqual(rows(), [
    { name: 'A_KEY', value: '', placeholder: '******** saved' },
    { name: 'NEW_KEY', value: '', placeholder: '******** saved' },
  ]);
  const inputs = [...document.querySelectorAll('input')].map((i) => i.value);
  assert.ok(!inputs.some((v) => v.includes('sk-live')), 'no input holds the value');
  assert.ok(!document.documentElement.outerHTML.includes('sk-live'), 'no markup holds the value');
  assert.ok(!JSON.stringify(consoleLines).includes('sk-live'), 'no console line holds the value');
  await closeWithDone(closed);
});

test('a refused save keeps the rows as edited; removing every row brings the saved rows back', async () => {
  resetReplies({ save_secure_variables: () => { throw "invalid secure variable name 'a b'"; } });
  const { closed } = await open();
  await showTab('API Keys');
  const [a] = modal().querySelectorAll('.macos-secure-row');
  type(a.querySelector('.name-input'), 'a b');
  type(a.querySelector('.value-input'), 'typed');
  byText('button', 'Save Keys').click();
  await settle();
  assert.deepEqual(toasts(), ["Save failed: invalid secure variable name 'a b'"]);
  assert.deepEqual(rows()[0], { name: 'a b', value: 'typed', placeholder: '******** saved' });

  for (const remove of modal().querySelectorAll('.macos-secure-remove')) remove.click();
  assert.deepEqual(rows().map((r) => [r.name, r.value]), [['A_KEY', ''], ['B_KEY', '']]);
  // Unsaved edits go when the tab is drawn again.
  type(modal().querySelector('.name-input'), 'CHANGED');
  await showTab('General');
  await showTab('API Keys');
  assert.equal(rows()[0].name, 'A_KEY');
  await closeWithDone(closed);
});

test('vault tab: choose reloads the info and the list, cancels quietly; reveal and export report success', async () => {
  const other = { vaultDir: '/data/other', shortcutsPath: '/data/other/<Folder>/<shortcut>.tv' };
  let chosen = null;
  resetReplies({
    choose_vault_dir: () => chosen,
    get_vault_info: () => (chosen ? other : INFO),
    export_vault: () => (chosen ? '/data/other/tavrin-shortcuts.json' : null),
  });
  const { closed } = await open();
  await showTab('Vault Storage');
  const descs = () => [...modal().querySelectorAll('.macos-row-desc')].slice(0, 2).map((d) => d.textContent);
  assert.deepEqual(descs(), [INFO.vaultDir, INFO.shortcutsPath]);

  host.calls.length = 0;
  byText('button', 'Choose...').click();
  await settle();
  assert.deepEqual(host.calls.map((c) => c.cmd), ['choose_vault_dir'], 'a cancelled picker ends there');
  byText('button', 'Export').click();
  await settle();
  assert.deepEqual(toasts(), [], 'a cancelled export shows nothing');

  chosen = { vaultDir: '/data/other', shortcutsPath: '/data/other/shortcuts.json' };
  host.calls.length = 0;
  byText('button', 'Choose...').click();
  await settle();
  assert.deepEqual(host.calls.map((c) => c.cmd).slice(0, 3), ['choose_vault_dir', 'get_vault_info', 'get_shortcuts']);
  assert.deepEqual(descs(), [other.vaultDir, other.shortcutsPath]);
  byText('button', 'Reveal Finder').click();
  await settle();
  byText('button', 'Export').click();
  await settle();
  assert.deepEqual(toasts(), ['Vault directory changed', 'Opened vault directory', 'Vault exported successfully']);
  await closeWithDone(closed);
});

test('vault tab: a failing command is reported and the dialog stays open', async () => {
  resetReplies({ open_vault_location: () => { throw 'failed to open'; } });
  const { closed } = await open();
  await showTab('Vault Storage');
  byText('button', 'Reveal Finder').click();
  await settle();
  assert.deepEqual(toasts(), ['Could not open vault directory: failed to open']);
  assert.ok(modal());
  await closeWithDone(closed);
});

// Web mode: no command at all; the vault tab downloads the list, the keys tab explains.
async function webModePage() {
  const fetched = [];
  globalThis.fetch = window.fetch = (url) => { fetched.push(String(url)); return Promise.reject(new Error('offline')); };
  const blobs = new Map();
  const revoked = [];
  let n = 0;
  URL.createObjectURL = (blob) => { const url = `blob:test/${++n}`; blobs.set(url, blob); return url; };
  URL.revokeObjectURL = (url) => revoked.push(url);
  localStorage.setItem('tavrin-shortcuts', JSON.stringify([{ id: 'sc-1', name: 'Web One', category: 'AI', steps: [] }]));
  home.default.init(shell, store);
  await settle();
  const closed = home.openSettings();
  await settle();
  await showTab('Vault Storage');
  const link = modal().querySelector('a.macos-row-btn');
  const out = { download: link.getAttribute('download'), label: link.textContent.trim(), vaultText: modal().querySelector('.macos-section').textContent };
  const blob = blobs.get(link.getAttribute('href'));
  out.type = blob.type;
  out.content = await blob.text();
  // jsdom does not download; what matters is the address the click leaves behind.
  link.addEventListener('click', (e) => e.preventDefault());
  mock.timers.enable({ apis: ['setTimeout'] });
  link.click();
  mock.timers.tick(99);
  out.revokedEarly = revoked.slice();
  mock.timers.tick(1);
  out.revoked = revoked.slice();
  mock.timers.reset();
  link.click();
  out.secondHref = link.getAttribute('href');
  await showTab('API Keys');
  out.keysText = modal().querySelector('.macos-web-notice').textContent;
  out.rows = modal().querySelectorAll('.macos-secure-row').length;
  out.fetched = fetched;
  byText('button', 'Done').click();
  await closed;
  process.stdout.write(JSON.stringify(out));
  process.exit(0);
}

if (!WEB) {
  test('in web mode the dialog calls no command, downloads the list as JSON and explains the keys', () => {
    const out = JSON.parse(execFileSync(process.execPath, [new URL(import.meta.url).pathname], {
      env: { ...process.env, SETTINGS_TEST_WEB: '1' }, encoding: 'utf8',
    }));
    assert.deepEqual(out.fetched, []);
    assert.equal(out.download, 'tavrin-shortcuts.json');
    assert.equal(out.label, 'Export JSON');
    assert.match(out.vaultText, /Vault PathWeb vault: browser local storageIn-Browser/);
    assert.equal(out.type, 'application/json');
    assert.equal(out.content, JSON.stringify([{ id: 'sc-1', name: 'Web One', category: 'AI', steps: [] }], null, 2));
    assert.deepEqual(out.revokedEarly, [], 'kept for 100 ms after the click');
    assert.deepEqual(out.revoked, ['blob:test/1'], 'released 100 ms after the click');
    assert.equal(out.secondHref, 'blob:test/2', 'a later click gets a fresh address');
    assert.match(out.keysText, /🔒API Keys Stored in Desktop Mode/);
    assert.equal(out.rows, 0);
  });
}
