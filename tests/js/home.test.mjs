// The dashboard module in desktop mode, on the kit's real shell and dialogs,
// against a fake host bridge.
import { afterEach, beforeEach, describe, mock, test } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom, fakeHost, settle } from './env.mjs';

// Replies are looked up at every call, so each test sets its own.
const replies = {};
const host = fakeHost(replies);
setupDom({ host });
// jsdom lays nothing out: the tests report the view's size themselves.
const resizeObservers = [];
globalThis.ResizeObserver = class {
  constructor(callback) { this.callback = callback; }
  observe() { resizeObservers.push(this); }
  disconnect() {}
};
localStorage.setItem('tavrin-activecategory', 'menubar');
localStorage.setItem('tavrin-viewmode', 'tiles');

const { createStore, createShell, Menu, TEXT_LIMIT, icon } = await import('vokit');
const home = await import('../../ui/modules/home.js');

const SC = (id, name, extra = {}) => ({
  id, name, icon: 'play', color: 'blue', actionsCount: 0, description: null, category: 'Starter Shortcuts', steps: [], ...extra,
});

function resetReplies(extra = {}) {
  for (const k of Object.keys(replies)) delete replies[k];
  Object.assign(replies, { get_shortcuts: [], list_folders: ['Starter Shortcuts'] }, extra);
}
resetReplies();

const store = createStore();
const shell = createShell({
  brand: { name: 'Tavrin' }, sidebar: { filter: true }, console: true, statusbar: true, store,
});
for (const name of ['editor', 'gallery', 'about']) shell.views.register(name, { title: name });
const consoleLines = [];
const realLog = shell.console.log;
shell.console.log = (level, scope, message) => {
  consoleLines.push(`${level} ${scope} ${message}`);
  realLog(level, scope, message);
};

const $$ = (sel) => [...document.querySelectorAll(sel)];
const toasts = () => $$('.vui-toast').map((t) => t.textContent.trim());
const container = () => document.querySelector('.tavrin-list-container');
const cardIds = () => $$('.tavrin-list-container [data-id]:not(button)').map((c) => c.dataset.id);
const tree = () => $$('.vui-tree-item').map((b) => [b.dataset.id, b.querySelector('.vui-tree-item-meta')?.textContent ?? null]);
const selected = () => document.querySelector('.vui-tree-item.selected')?.dataset.id ?? null;

// Store changes are drawn in the next animation frame.
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
async function setKey(key, value) {
  store.set(key, value);
  await frame();
}
async function setList(list) {
  replies.get_shortcuts = list;
  await setKey('shortcuts', list);
}
async function typeSearch(text) {
  const input = document.querySelector('.tavrin-header-search');
  input.value = text;
  input.dispatchEvent(new window.Event('input', { bubbles: true }));
  await frame();
}
async function answerPrompt(text) {
  await settle();
  const area = document.querySelector('.prompt-textarea');
  assert.ok(area, 'a prompt is open');
  area.value = text;
  area.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await settle();
  return document.querySelector('.prompt-custom .vui-modal-error')?.textContent ?? null;
}
const pressEsc = () => document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
async function confirmDialog(ok = true) {
  await settle();
  const btns = $$('.vui-modal-foot .vui-btn');
  const text = document.querySelector('.vui-modal-body')?.textContent ?? null;
  (ok ? btns.at(-1) : btns[0]).click();
  await settle();
  return text;
}

// Boot as the application does: init, then the first show.
const stored = { viewMode: null, category: null };
home.default.init(shell, store);
stored.viewMode = store.get('viewMode');
stored.category = store.get('activeCategory');
shell.views.show('home');
await settle();
const bootLoads = host.calls.filter((c) => c.cmd === 'get_shortcuts').length;

beforeEach(async () => {
  resetReplies();
  host.calls.length = 0;
  consoleLines.length = 0;
  document.querySelector('.vui-toast-region')?.replaceChildren();
  $$('.vui-scrim').forEach((s) => s.remove());
  store.set('searchQuery', '');
  store.set('activeCategory', 'all');
  store.set('viewMode', 'grid');
  await setList([]);
});

describe('boot', () => {
  test('stored view modes and categories: absent or empty defaults, quick and menubar read as all', async () => {
    assert.equal(stored.category, 'all');
    assert.equal(stored.viewMode, 'tiles');
    await setKey('viewMode', 'tiles');
    await setList([SC('a', 'A')]);
    assert.ok(document.querySelector('.tavrin-list'), 'an unknown view mode shows the list layout');
    assert.equal(localStorage.getItem('tavrin-viewmode'), 'tiles');
  });

  test('boot loads the list once', () => {
    assert.equal(bootLoads, 1);
  });

  test('the dashboard mounts once with its container and the header search', async () => {
    const view = shell.views.element('home');
    assert.ok(view.classList.contains('tavrin-dashboard'));
    assert.equal(view.children.length, 1);
    assert.ok(container());
    const input = document.querySelector('.vui-header .tavrin-header-search-wrap input.tavrin-header-search');
    assert.equal(input.type, 'search');
    assert.equal(input.placeholder, 'Search shortcuts');
    assert.equal(input.getAttribute('aria-label'), 'Search shortcuts');
  });
});

describe('rendering', () => {
  test('grid and list show the same shortcuts with their counts; the list shows the description', async () => {
    await setList([
      SC('a', 'Alpha', { actionsCount: 1, description: 'first' }),
      SC('b', 'Beta', { actionsCount: 0 }),
      SC('c', 'Gamma', { actionsCount: 2, description: '' }),
    ]);
    assert.deepEqual($$('.card-title').map((e) => e.textContent), ['Alpha', 'Beta', 'Gamma']);
    assert.deepEqual($$('.card-meta').map((e) => e.textContent), ['1 action', '0 actions', '2 actions']);
    assert.equal($$('.card-play-btn[title="Run shortcut"]').length, 3);
    assert.deepEqual($$('.card-action-edit').map((b) => [b.title, b.textContent, b.dataset.id]), [
      ['Edit Shortcut', 'Edit', 'a'], ['Edit Shortcut', 'Edit', 'b'], ['Edit Shortcut', 'Edit', 'c']]);
    await setKey('viewMode', 'list');
    assert.deepEqual($$('.list-item-name').map((e) => e.textContent), ['Alpha', 'Beta', 'Gamma']);
    assert.deepEqual($$('.list-item-desc').map((e) => e.textContent), ['first', '', '']);
    assert.deepEqual($$('.list-item-count').map((e) => e.textContent), ['1 action', '0 actions', '2 actions']);
    assert.deepEqual($$('.tavrin-list-item .vui-btn.icon.subtle').map((b) => b.title), [
      'Run shortcut', 'Edit shortcut', 'Delete shortcut', 'Run shortcut', 'Edit shortcut', 'Delete shortcut',
      'Run shortcut', 'Edit shortcut', 'Delete shortcut']);
  });

  test('markup in names and descriptions shows as text; in ids, colours, counts and icons it changes nothing', async () => {
    const evil = '"><img src=x onerror=alert(1)><b>';
    await setList([SC(evil, '<b>Bold</b> & co', {
      description: '<i>desc</i>', color: `blue${evil}`, actionsCount: evil, icon: evil,
    })]);
    for (const mode of ['grid', 'list']) {
      await setKey('viewMode', mode);
      const root = container();
      assert.equal(root.querySelectorAll('img, b, i').length, 0, mode);
      assert.equal(root.querySelectorAll('[data-id]')[0].dataset.id, evil, mode);
      const name = mode === 'grid' ? '.card-title' : '.list-item-name';
      assert.equal(root.querySelector(name).textContent, '<b>Bold</b> & co');
      const badge = root.querySelector(mode === 'grid' ? '.card-icon-badge' : '.list-item-badge');
      if (mode === 'grid') assert.equal(badge.className, 'card-icon-badge tb-file', 'the unknown icon draws the fallback');
      else assert.equal(badge.innerHTML, '<span class="ti ti-file"></span>', 'the unknown icon draws the fallback');
      assert.equal(root.querySelectorAll('.ti').length, mode === 'grid' ? 0 : 4);
    }
    assert.equal(document.querySelector('.list-item-desc').textContent, '<i>desc</i>');
  });

  test('row icons are masks of the kit\'s drawings, the grid\'s are coloured backgrounds', async () => {
    await setList([SC('a', 'A', { icon: 'star' })]);
    await setKey('viewMode', 'list');
    const rules = () => [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules]).map((r) => r.cssText);
    const drawing = (selector) => {
      const rule = rules().find((r) => r.startsWith(selector + '{') || r.startsWith(selector + ' {'));
      assert.ok(rule, selector);
      return decodeURIComponent(rule.match(/url\("data:image\/svg\+xml,([^"]*)"\)/)[1]);
    };
    assert.deepEqual($$('.tavrin-list-item .ti').map((e) => e.className), ['ti ti-star', 'ti ti-play-line', 'ti ti-edit', 'ti ti-trash']);
    const kit = (name) => icon(name, 24).replace('<svg ', '<svg xmlns="http://www.w3.org/2000/svg" ');
    for (const name of ['star', 'edit', 'trash']) assert.equal(drawing(`.ti.ti-${name}`), kit(name));
    assert.match(drawing('.ti.ti-play-line'), /fill="none".*stroke-width="2.5".*<polygon points="5 3 19 12 5 21 5 3">/);
    await setKey('viewMode', 'grid');
    assert.equal(document.querySelector('.card-play-btn').innerHTML, '');
    assert.equal(document.querySelector('.card-icon-badge').className, 'card-icon-badge tb-star');
    assert.equal(drawing('.card-icon-badge.tb-star'), kit('star').replaceAll('currentColor', '#fff'));
    assert.match(drawing('.tavrin-card .card-play-btn'), /fill="#0f172a" stroke="#0f172a" stroke-width="2.5".*<polygon points="5 3 19 12 5 21 5 3">/);
  });

  test('a colour class only for the nine known colours', async () => {
    const colours = ['blue', 'green', 'orange', 'yellow', 'red', 'purple', 'indigo', 'pink', 'violet',
      'Blue', 'teal', '', 'red x', undefined, null];
    await setList(colours.map((color, i) => SC(`s${i}`, `S${i}`, { color })));
    const cards = $$('.tavrin-card').map((c) => c.className);
    await setKey('viewMode', 'list');
    const badges = $$('.list-item-badge').map((c) => c.className);
    colours.forEach((color, i) => {
      const known = i < 9;
      assert.equal(cards[i], known ? `tavrin-card card-color-${color}` : 'tavrin-card', String(color));
      assert.equal(badges[i], known ? `list-item-badge color-${color}` : 'list-item-badge', String(color));
    });
  });

  test('the folder filter and the search apply together; the search is lower-cased and never trimmed', async () => {
    await setList([
      SC('a', 'mail digest', { category: 'Work' }),
      SC('b', 'Daily', { category: 'Work', description: 'reads the MAIL' }),
      SC('c', 'Mailbox', { category: 'Home' }),
      SC('d', 'Two words', { category: 'Home' }),
      SC('e', 'work'),
    ]);
    const cases = [
      ['all', '', ['a', 'b', 'c', 'd', 'e']],
      ['all', 'MAIL', ['a', 'b', 'c']],
      ['folder-Work', 'MAIL', ['a', 'b']],
      ['folder-Work', '', ['a', 'b']],
      ['folder-work', '', []],
      ['all', ' ', ['a', 'b', 'd']],
      ['unknown', '', ['a', 'b', 'c', 'd', 'e']],
    ];
    for (const [category, query, ids] of cases) {
      await setKey('activeCategory', category);
      await typeSearch(query);
      for (const mode of ['grid', 'list']) {
        await setKey('viewMode', mode);
        assert.deepEqual(cardIds(), ids, `${category} "${query}" ${mode}`);
      }
    }
  });

  test('the empty state names the reason', async () => {
    const empty = () => ({
      title: document.querySelector('.tavrin-empty-state h3')?.textContent,
      line: document.querySelector('.tavrin-empty-state p')?.textContent,
      icon: !!document.querySelector('.tavrin-empty-state .empty-icon svg'),
    });
    assert.deepEqual(empty(), { title: 'No Shortcuts Found', line: 'Create a new shortcut to get started!', icon: true });
    await setList([SC('a', 'A')]);
    await typeSearch('zzz');
    assert.deepEqual(empty(), { title: 'No Shortcuts Found', line: 'Try searching for something else', icon: true });
  });

  test('the search box survives renders, keeps its focus and its value', async () => {
    await setList([SC('a', 'Alpha'), SC('b', 'Beta')]);
    const input = document.querySelector('.tavrin-header-search');
    input.focus();
    for (const [text, ids] of [['a', ['a', 'b']], ['al', ['a']], ['alp', ['a']]]) {
      await typeSearch(text);
      assert.equal(document.activeElement, input);
      assert.deepEqual(cardIds(), ids);
    }
    shell.views.show('home');
    assert.equal(document.querySelector('.tavrin-header-search'), input);
    assert.equal(input.value, 'alp');
  });

  test('changes within one frame draw once, as the last of them leaves it; a hidden dashboard waits for its show', async () => {
    let seen = 0;
    const watch = new MutationObserver((records) => { seen += records.length; });
    watch.observe(container(), { childList: true });
    // Container writes since the last look.
    const writes = () => {
      const n = seen + watch.takeRecords().length;
      seen = 0;
      return n;
    };
    const input = document.querySelector('.tavrin-header-search');
    input.focus();
    store.set('shortcuts', [SC('a', 'Alpha'), SC('b', 'Beta', { category: 'Work' })]);
    store.set('viewMode', 'list');
    store.set('activeCategory', 'folder-Work');
    input.value = 'be';
    input.dispatchEvent(new window.Event('input', { bubbles: true }));
    assert.equal(writes(), 0, 'nothing is drawn before the frame');
    await frame();
    assert.equal(writes(), 1);
    assert.deepEqual($$('.list-item-name').map((e) => e.textContent), ['Beta']);
    assert.equal(document.activeElement, input);
    assert.equal(input.selectionStart, 2);

    shell.views.show('editor');
    for (const name of ['B', 'Be', 'Bet']) store.set('shortcuts', [SC('b', name, { category: 'Work' })]);
    await frame();
    await frame();
    assert.equal(writes(), 0, 'the hidden dashboard is not drawn');
    shell.views.show('home');
    assert.equal(writes(), 1, 'its show draws it at once');
    assert.deepEqual($$('.list-item-name').map((e) => e.textContent), ['Bet']);
    watch.disconnect();
    await settle();
  });

  test('a grid shows the cards up to a screen below the view at once, the others in order over the next frames', async () => {
    // A view 768 px wide (three columns) and 320 px high: rows of at least 160 px.
    const view = shell.views.element('home');
    const box = { clientWidth: 768, clientHeight: 320, scrollTop: 0 };
    for (const key of Object.keys(box)) Object.defineProperty(view, key, { configurable: true, get: () => box[key] });
    const seeView = () => {
      for (const o of resizeObservers) o.callback([], o);
      view.dispatchEvent(new window.Event('scroll'));
    };
    seeView();
    const names = () => $$('.card-title').map((t) => t.textContent);
    const busy = () => document.querySelector('.tavrin-grid').getAttribute('aria-busy');
    const list = Array.from({ length: 200 }, (_, i) => SC(`s${i}`, `S${i}`));
    const namesOf = (shortcuts) => shortcuts.map((s) => s.name);
    // The cards come in order, a frame's slice at a time, until the grid holds them all.
    const cardsByFrame = async (expected) => {
      const counts = [];
      for (let i = 0; i < 10 && busy(); i++) {
        await frame();
        assert.deepEqual(names(), namesOf(expected.slice(0, names().length)), 'the later cards come in order');
        counts.push(names().length);
      }
      assert.equal(busy(), null, 'the grid is busy only while cards are to come');
      assert.deepEqual(names(), namesOf(expected));
      return counts;
    };

    try {
      await setList(list);
      assert.deepEqual(names(), namesOf(list.slice(0, 12)), 'four rows of three, to a screen below the view');
      assert.equal(busy(), 'true');
      const counts = await cardsByFrame(list);
      assert.ok(counts.length > 1, `added over several frames: ${counts}`);
      assert.equal($$('.tavrin-card')[199].className, 'tavrin-card card-color-blue');
      assert.equal($$('.tavrin-card')[150].outerHTML, $$('.tavrin-card')[5].outerHTML.replaceAll('s5', 's150').replaceAll('S5', 'S150'),
        'a later card is what a near one is');

      // Every grid render writes the near cards first, a search's and its clearing too.
      await typeSearch('S1');
      const found = list.filter((s) => s.name.includes('S1'));
      assert.deepEqual(names(), namesOf(found.slice(0, 12)));
      await cardsByFrame(found);
      await typeSearch('');
      assert.deepEqual(names(), namesOf(list.slice(0, 12)));

      // A render during the slices starts over; the old grid's slices stop.
      await setList(list.slice(2));
      await frame();
      await cardsByFrame(list.slice(2));

      // A grid with no more cards than the near ones is never busy.
      await setList(list.slice(0, 5));
      assert.equal(busy(), null);
      assert.equal(names().length, 5);

      // Scrolled down, every card from the grid's start to a screen below the view.
      box.scrollTop = 1500;
      seeView();
      await setList(list.slice(1));
      assert.deepEqual(names(), namesOf(list.slice(1, 43)));
      await cardsByFrame(list.slice(1));

      // The list layout draws every row at once.
      await setKey('viewMode', 'list');
      assert.equal($$('.tavrin-list-item').length, 199);
    } finally {
      for (const key of Object.keys(box)) delete view[key];
      seeView();
    }
  });

  test('buttons act on the first shortcut with their id; Delete removes every one with it', async () => {
    const first = SC('dup', 'First', { steps: [] });
    const second = SC('dup', 'Second');
    await setList([first, second, SC('x', 'Other')]);
    $$('.card-action-edit')[1].click();
    assert.equal(store.get('editingShortcut'), first);
    assert.equal(shell.views.current(), 'editor');
    shell.views.show('home');
    await settle();
    await setList([first, second, SC('x', 'Other')]);
    document.querySelectorAll('.tavrin-card')[2].dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true }));
    assert.equal(store.get('editingShortcut').id, 'x');
    shell.views.show('home');
    await settle();
    await setList([first, second, SC('x', 'Other')]);
    // A double click on a card's button does not open the editor.
    store.set('editingShortcut', null);
    document.querySelector('.card-action-delete').dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true }));
    assert.equal(store.get('editingShortcut'), null);

    $$('.card-action-delete')[1].click();
    assert.equal(await confirmDialog(), 'Are you sure you want to delete "First"? This action cannot be undone.');
    assert.deepEqual(store.get('shortcuts').map((s) => s.name), ['Other']);
    assert.deepEqual(host.calls.filter((c) => c.cmd === 'delete_shortcut'), [{ cmd: 'delete_shortcut', args: { id: 'dup' } }]);
    assert.ok(toasts().includes('Deleted "First"'));
    assert.ok(consoleLines.includes('info shortcuts Deleted shortcut "First"'));
  });

  test('a cancelled delete changes nothing; a failed one keeps the card out and shows the error only', async () => {
    await setList([SC('a', 'A')]);
    document.querySelector('.card-action-delete').click();
    await confirmDialog(false);
    assert.equal(store.get('shortcuts').length, 1);
    assert.equal(host.calls.length, 0);
    replies.delete_shortcut = () => { throw 'disk full'; };
    document.querySelector('.card-action-delete').click();
    await confirmDialog(true);
    assert.equal(store.get('shortcuts').length, 0);
    assert.deepEqual(toasts(), ['Delete failed: disk full']);
    assert.ok(!consoleLines.some((l) => l.includes('Deleted shortcut')));
  });
});

describe('create', () => {
  const create = async () => {
    shell.views.show('home');
    await settle();
    store.set('editingShortcut', null);
    const headerCreate = [...document.querySelectorAll('.vui-header-actions .vui-btn.primary')].find((b) => b.textContent.includes('Create'));
    headerCreate.click();
    await settle();
    return store.get('editingShortcut');
  };

  test('takes the first free name of the sequence, case-sensitively across folders', async () => {
    const cases = [
      [[], 'New Shortcut'],
      [['New Shortcut'], 'New Shortcut 2'],
      [['New Shortcut', 'New Shortcut 2'], 'New Shortcut 3'],
      [['new shortcut'], 'New Shortcut'],
      [['New Shortcut', 'New Shortcut 3'], 'New Shortcut 2'],
    ];
    for (const [names, expected] of cases) {
      replies.get_shortcuts = names.map((n, i) => SC(`n${i}`, n, { category: i % 2 ? 'Work' : 'Starter Shortcuts' }));
      const record = await create();
      assert.equal(record.name, expected, JSON.stringify(names));
    }
  });

  test('the record lands in the active folder, is saved, opens in the editor; a failed save opens it without the success report', async () => {
    const before = Date.now();
    replies.list_folders = ['Starter Shortcuts', 'Work'];
    store.set('activeCategory', 'folder-Work');
    const record = await create();
    assert.match(record.id, /^sc-\d+$/);
    assert.ok(Number(record.id.slice(3)) >= before);
    assert.deepEqual({ ...record, id: 'x', color: 'c' }, {
      id: 'x', name: 'New Shortcut', icon: 'play', color: 'c', actionsCount: 0,
      description: 'Created custom shortcut', category: 'Work', steps: [],
    });
    assert.ok(home.SHORTCUT_COLORS.includes(record.color));
    assert.deepEqual(host.calls.find((c) => c.cmd === 'save_shortcut').args, { shortcut: record });
    assert.equal(store.get('editingShortcut'), record);
    assert.equal(shell.views.current(), 'editor');
    assert.ok(toasts().includes('Created "New Shortcut"'));
    assert.ok(consoleLines.includes('info shortcuts Created shortcut "New Shortcut"'));

    store.set('activeCategory', 'all');
    replies.save_shortcut = () => { throw 'no space'; };
    document.querySelector('.vui-toast-region').replaceChildren();
    replies.get_shortcuts = [record];
    consoleLines.length = 0;
    const second = await create();
    assert.equal(second.category, 'Starter Shortcuts');
    // the failure alone is reported; the record stays listed and opens in the editor
    assert.deepEqual(toasts(), ['Save failed: no space']);
    assert.ok(!consoleLines.some((l) => l.includes('Created shortcut')), consoleLines.join('\n'));
    assert.ok(store.get('shortcuts').includes(second));
    assert.equal(store.get('editingShortcut'), second);
    assert.equal(shell.views.current(), 'editor');
    shell.views.show('home');
  });
});

describe('loading', () => {
  // The header's Refresh action sits in its "More actions" menu.
  async function refresh() {
    document.querySelector('.vui-header-actions [title="More actions"]').click();
    $$('.vui-menu-item').find((b) => b.textContent.trim() === 'Refresh').click();
    await settle();
  }

  test('the folders are asked for with the list and taken once the list is here, never after a failed one', async () => {
    let answer;
    replies.get_shortcuts = () => new Promise((resolve, reject) => { answer = { resolve, reject }; });
    replies.list_folders = ['Starter Shortcuts', 'Fresh'];
    const loaded = home.loadShortcuts({ silent: true });
    await settle();
    assert.deepEqual(host.calls.map((c) => c.cmd), ['get_shortcuts', 'list_folders']);
    assert.ok(!store.get('folders').includes('Fresh'), 'not before the list');
    answer.resolve([SC('a', 'A')]);
    assert.deepEqual(await loaded, { ok: true });
    assert.ok(store.get('folders').includes('Fresh'));
    assert.deepEqual(tree().map(([id]) => id).filter((id) => id.startsWith('folder-')), ['folder-Starter Shortcuts', 'folder-Fresh']);

    replies.list_folders = ['Starter Shortcuts', 'Later'];
    const failed = home.loadShortcuts({ silent: true });
    await settle();
    answer.reject('vault gone');
    assert.deepEqual(await failed, { ok: false, error: 'vault gone' });
    assert.ok(!store.get('folders').includes('Later'));
    assert.deepEqual(store.get('shortcuts').map((x) => x.id), ['a']);
  });

  test('a load that brings the first cards draws them at once; one over drawn cards waits for the frame', async () => {
    replies.get_shortcuts = [SC('a', 'A'), SC('b', 'B')];
    await home.loadShortcuts();
    assert.deepEqual(cardIds(), ['a', 'b'], 'drawn before any frame');
    replies.get_shortcuts = [SC('c', 'C')];
    await home.loadShortcuts();
    assert.deepEqual(cardIds(), ['a', 'b']);
    await frame();
    assert.deepEqual(cardIds(), ['c']);
  });

  test('refresh reports success and failure; a failed load keeps the list', async () => {
    replies.get_shortcuts = [SC('a', 'A')];
    await refresh();
    await frame();
    assert.deepEqual(toasts(), ['Vault synchronized']);
    assert.deepEqual(cardIds(), ['a']);
    document.querySelector('.vui-toast-region').replaceChildren();
    replies.get_shortcuts = () => { throw 'vault gone'; };
    await refresh();
    assert.deepEqual(toasts(), ['Failed to load: vault gone', 'Sync failed: vault gone']);
    assert.ok(consoleLines.includes('error backend Failed to load shortcuts: vault gone'));
    assert.deepEqual(cardIds(), ['a']);
  });

  test('loadShortcuts resolves with the outcome and never rejects; a silent failure only logs', async () => {
    replies.get_shortcuts = () => { throw 'nope'; };
    const origError = console.error;
    console.error = () => {};
    try {
      assert.deepEqual(await home.loadShortcuts({ silent: true }), { ok: false, error: 'nope' });
      replies.get_shortcuts = 'not a list';
      assert.equal((await home.loadShortcuts({ silent: true })).ok, false);
    } finally {
      console.error = origError;
    }
    assert.deepEqual(toasts(), []);
    replies.get_shortcuts = [];
    assert.deepEqual(await home.loadShortcuts(), { ok: true });
  });

  test('vault changes reload once, 150 ms after the last of a burst, silently', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    replies.get_shortcuts = () => { throw 'busy'; };
    const origError = console.error;
    console.error = () => {};
    try {
      for (let i = 0; i < 3; i++) {
        host.emit('vault-changed', null);
        t.mock.timers.tick(100);
      }
      assert.equal(host.calls.filter((c) => c.cmd === 'get_shortcuts').length, 0);
      t.mock.timers.tick(49);
      assert.equal(host.calls.filter((c) => c.cmd === 'get_shortcuts').length, 0);
      t.mock.timers.tick(1);
      await settle();
      assert.equal(host.calls.filter((c) => c.cmd === 'get_shortcuts').length, 1);
      t.mock.timers.tick(1000);
      await settle();
      assert.equal(host.calls.filter((c) => c.cmd === 'get_shortcuts').length, 1);
    } finally {
      console.error = origError;
    }
    assert.ok(consoleLines.includes('info vault Vault changed on disk; refreshing shortcuts'));
    assert.ok(consoleLines.includes('error backend Failed to load shortcuts: busy'));
    assert.deepEqual(toasts(), []);
  });
});

describe('folders', () => {
  test('the tree: vault folders first in their order, then categories only shortcuts name; exact counts', async () => {
    replies.list_folders = ['B', 'Starter Shortcuts', 'a'];
    await home.refreshVaultFolders();
    setList([SC('1', 'x', { category: 'a' }), SC('2', 'y', { category: 'Zed' }), SC('3', 'z', { category: 'Mid' }),
      SC('4', 'w', { category: 'Zed' }), SC('5', 'v', { category: '' })]);
    assert.deepEqual(tree(), [
      ['gallery', null], ['about', null], ['all', '5'],
      ['folder-B', '0'], ['folder-Starter Shortcuts', '0'], ['folder-a', '1'], ['folder-Zed', '2'], ['folder-Mid', '1'],
    ]);
    assert.deepEqual(store.get('folders'), ['a', 'B', 'Mid', 'Starter Shortcuts', 'Zed']);
    assert.deepEqual($$('.vui-tree-group-head .vui-tree-group-label').map((e) => e.textContent), ['Gallery', 'My Shortcuts', 'Folders']);
  });

  test('a stored folder that no longer exists falls back to all; gallery and about leave the category', async () => {
    replies.list_folders = ['Starter Shortcuts', 'Work'];
    await home.refreshVaultFolders();
    store.set('activeCategory', 'folder-Gone');
    setList([SC('a', 'A')]);
    assert.equal(store.get('activeCategory'), 'all');
    assert.equal(selected(), 'all');
    assert.equal(localStorage.getItem('tavrin-activecategory'), 'all');

    document.querySelector('.vui-tree-item[data-id="folder-Work"]').click();
    assert.equal(store.get('activeCategory'), 'folder-Work');
    assert.equal(document.querySelector('.vui-header-title').textContent, 'Work');
    document.querySelector('.vui-tree-item[data-id="gallery"]').click();
    assert.equal(shell.views.current(), 'gallery');
    assert.equal(store.get('activeCategory'), 'folder-Work');
    home.updateSidebar(store.get('shortcuts'));
    assert.equal(selected(), 'folder-Work');
    document.querySelector('.vui-tree-item[data-id="about"]').click();
    assert.equal(shell.views.current(), 'about');
    shell.views.show('home');
    await settle();
  });

  test('the context menu belongs to folder items only', async () => {
    replies.list_folders = ['Starter Shortcuts', 'Work'];
    await home.refreshVaultFolders();
    setList([]);
    const menuFor = (id) => {
      document.querySelector('.vui-tree-item[data-id="' + id + '"]')
        .dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
      const labels = $$('.vui-menu-item').map((b) => [b.textContent.trim(), b.classList.contains('danger')]);
      Menu.close();
      return labels;
    };
    for (const id of ['all', 'gallery', 'about']) assert.deepEqual(menuFor(id), [], id);
    assert.deepEqual(menuFor('folder-Work'), [['Rename Folder', false], ['Delete Folder', true]]);
  });

  test('the name check: required, unique ignoring case, trimmed; the default folder always counts', async () => {
    let disk = ['Work'];
    replies.list_folders = () => disk;
    await home.refreshVaultFolders();
    setList([SC('a', 'A', { category: 'Home' })]);
    replies.create_vault_folder = ({ name }) => { disk = [...disk, name.trim()].sort(); return disk; };
    const pending = home.addFolder();
    await settle();
    assert.equal(document.querySelector('.prompt-message').textContent, 'Name the shortcut folder.');
    assert.equal(document.querySelector('.prompt-textarea').placeholder, 'Personal Automations');
    for (const [text, problem] of [
      ['   ', 'Folder name is required'],
      ['WORK', 'A folder with this name already exists'],
      ['starter SHORTCUTS', 'A folder with this name already exists'],
      ['home', 'A folder with this name already exists'],
    ]) {
      assert.equal(await answerPrompt(text), problem, text);
    }
    await answerPrompt('  Projects ');
    await pending;
    assert.deepEqual(host.calls.find((c) => c.cmd === 'create_vault_folder').args, { name: 'Projects' });
    assert.equal(store.get('activeCategory'), 'folder-Projects');
    assert.equal(selected(), 'folder-Projects');
    assert.ok(toasts().includes('Created folder "Projects"'));
    assert.ok(consoleLines.includes('info folders Created folder "Projects"'));
    assert.ok(store.get('folders').includes('Projects'));

    // A refused name shows the back end's text and changes nothing.
    replies.create_vault_folder = () => { throw "invalid folder name '.x'"; };
    const refused = home.addFolder();
    await answerPrompt('.x');
    await refused;
    assert.ok(toasts().includes("Could not create folder: invalid folder name '.x'"));
    assert.equal(store.get('activeCategory'), 'folder-Projects');

    // Dismissed: nothing happens.
    const count = host.calls.length;
    const dismissed = home.addFolder();
    await settle();
    pressEsc();
    await dismissed;
    assert.equal(host.calls.length, count);
  });

  test('rename: the own name and a case change pass the check; the back end decides; the list reloads', async () => {
    replies.list_folders = ['Starter Shortcuts', 'Work', 'Home'];
    await home.refreshVaultFolders();
    setList([SC('a', 'A', { category: 'Work' })]);
    store.set('activeCategory', 'folder-Work');
    replies.rename_vault_folder = () => { throw "folder 'Work' already exists"; };
    let p = home.renameFolder('Work');
    await settle();
    assert.equal(document.querySelector('.prompt-message').textContent, 'Rename this shortcut folder.');
    assert.equal(document.querySelector('.prompt-textarea').value, 'Work');
    assert.equal(await answerPrompt('home'), 'A folder with this name already exists');
    await answerPrompt('Work');
    await p;
    assert.ok(toasts().includes("Could not rename folder: folder 'Work' already exists"));
    assert.equal(store.get('activeCategory'), 'folder-Work');

    replies.rename_vault_folder = ({ oldName, newName }) => ['Home', 'Starter Shortcuts', newName].filter((n) => n !== oldName);
    replies.get_shortcuts = [SC('a', 'A', { category: 'WORK' })];
    p = home.renameFolder('Work');
    await answerPrompt(' WORK ');
    await p;
    assert.deepEqual(host.calls.filter((c) => c.cmd === 'rename_vault_folder').at(-1).args, { oldName: 'Work', newName: 'WORK' });
    assert.equal(store.get('activeCategory'), 'folder-WORK');
    assert.equal(selected(), 'folder-WORK');
    assert.deepEqual(store.get('shortcuts'), replies.get_shortcuts);
    assert.ok(toasts().includes('Renamed "Work" to "WORK"'));
    assert.ok(!host.calls.some((c) => c.cmd === 'save_shortcut'));
  });

  test('delete: the question counts the folder\'s shortcuts; success shows all; failure keeps everything', async () => {
    replies.list_folders = ['Starter Shortcuts', 'One', 'Two', 'None'];
    await home.refreshVaultFolders();
    setList([SC('1', 'a', { category: 'One' }), SC('2', 'b', { category: 'Two' }), SC('3', 'c', { category: 'Two' })]);
    for (const [name, question] of [
      ['None', 'Delete "None"? The empty folder will be deleted.'],
      ['One', 'Delete "One"? 1 shortcut inside will be deleted.'],
      ['Two', 'Delete "Two"? 2 shortcuts inside will be deleted.'],
    ]) {
      const p = home.deleteFolder(name);
      await settle();
      assert.equal(document.querySelector('.vui-modal-title').textContent, 'Delete Folder');
      assert.deepEqual($$('.vui-modal-foot .vui-btn').map((b) => b.textContent), ['Cancel', 'Delete Folder']);
      assert.equal(await confirmDialog(false), question);
      await p;
    }
    assert.ok(!host.calls.some((c) => c.cmd === 'delete_vault_folder'));

    store.set('activeCategory', 'folder-Starter Shortcuts');
    replies.delete_vault_folder = () => { throw "cannot delete the default folder 'Starter Shortcuts'"; };
    let p = home.deleteFolder('Starter Shortcuts');
    await confirmDialog(true);
    await p;
    assert.ok(toasts().includes("Could not delete folder: cannot delete the default folder 'Starter Shortcuts'"));
    assert.equal(store.get('activeCategory'), 'folder-Starter Shortcuts');

    store.set('activeCategory', 'folder-Two');
    replies.delete_vault_folder = ['None', 'One', 'Starter Shortcuts'];
    replies.get_shortcuts = [SC('1', 'a', { category: 'One' })];
    p = home.deleteFolder('Two');
    await confirmDialog(true);
    await p;
    assert.deepEqual(host.calls.filter((c) => c.cmd === 'delete_vault_folder').at(-1).args, { name: 'Two' });
    assert.equal(store.get('activeCategory'), 'all');
    assert.equal(selected(), 'all');
    assert.deepEqual(cardIds(), ['1']);
    assert.ok(!tree().some(([id]) => id === 'folder-Two'));
    assert.ok(toasts().includes('Deleted folder "Two"'));
  });

  test('a failing folder list only warns and keeps the cache', async () => {
    replies.list_folders = ['Kept'];
    await home.refreshVaultFolders();
    replies.list_folders = () => { throw 'unreadable'; };
    await home.refreshVaultFolders();
    assert.ok(consoleLines.includes('warn folders Could not list vault folders: unreadable'));
    assert.deepEqual(home.readFolders(), ['Kept']);
    assert.deepEqual(toasts(), []);
  });
});

describe('run driver', () => {
  // A fake back end for run_shortcut_step_with_state: every reply's state is a new
  // object, so the test sees whether the page holds the reply's state.
  function engine(outputs) {
    const sent = [];
    replies.run_shortcut_step_with_state = (args) => {
      sent.push(structuredClone(args));
      const reply = outputs[args.stepId];
      if (typeof reply === 'function') return reply(args);
      const state = { ...args.runtimeState, variables: { ...args.runtimeState.variables, seen: args.stepId } };
      if (reply && reply.status === 'ok' && reply.output != null) state.stepOutputs = { ...state.stepOutputs, [`backend-${args.stepId}`]: reply.output };
      return { result: { stepId: args.stepId, type: 'x', status: 'ok', output: null, message: null, ...reply }, state };
    };
    return sent;
  }
  const step = (type, title, value = '', extra = {}) => ({ id: `id-${title}`, type, title, value, parameter: null, params: {}, ...extra });

  // Drives a whole run with mocked timers so the 450 ms pauses pass at once.
  async function run(shortcut, t, during = async () => {}) {
    if (!t.timersOn) { t.mock.timers.enable({ apis: ['setTimeout'] }); t.timersOn = true; }
    let done = false;
    const p = home.runShortcut(shortcut).finally(() => { done = true; });
    await during();
    for (let i = 0; i < 400 && !done; i++) {
      await settle(3);
      t.mock.timers.tick(100);
    }
    await p;
  }
  async function waitFor(t, fn) {
    for (let i = 0; i < 200; i++) {
      const v = fn();
      if (v) return v;
      await settle(3);
      t.mock.timers.tick(50);
    }
    throw new Error('timed out');
  }

  test('positional step ids, the held state replaced by each reply, and outputs injected after each ok step', async (t) => {
    const sent = engine({ 'step-1': { status: 'ok', output: 'one' }, 'step-3': { status: 'ok', output: '' }, 'step-4': { status: 'ok', output: null } });
    const shortcut = SC('sc-1', 'Flow', {
      steps: [step('text', 'A', 'one'), step('notification', 'N', 'hi'), step('wait', 'W', '0'), step('comment', 'C'), step('comment', 'D')],
    });
    shortcut.steps[0]._lastOutput = 'stale';
    await run(shortcut, t);
    assert.deepEqual(sent.map((a) => [a.id, a.stepId]), [['sc-1', 'step-1'], ['sc-1', 'step-3'], ['sc-1', 'step-4'], ['sc-1', 'step-5']]);
    assert.deepEqual(sent[0].runtimeState, { variables: {}, stepOutputs: {}, output: null, stopped: false });
    // After step 1 (back end, "one") and step 2 (the page's notification, no output).
    assert.deepEqual(sent[1].runtimeState, {
      variables: { seen: 'step-1' },
      stepOutputs: { 'backend-step-1': 'one', 'id-A': 'one', 'step-1': 'one' },
      output: 'one',
      stopped: false,
    });
    // A back-end step's empty output still becomes the held current output.
    assert.equal(sent[2].runtimeState.output, '');
    assert.equal(sent[2].runtimeState.stepOutputs['step-3'], '');
    assert.equal(sent[2].runtimeState.stepOutputs['id-W'], '');
    // A null output leaves the held state as the reply gave it.
    assert.equal(sent[3].runtimeState.output, '');
    assert.equal(sent[3].runtimeState.stepOutputs['step-4'], undefined);
    assert.equal(shortcut.steps[0]._lastOutput, 'one');
    assert.ok(toasts().includes('hi'));
    assert.ok(toasts().includes('Run finished: 5 ok, 0 skipped, 0 failed'));
    assert.ok(consoleLines.includes('info shortcuts Executing shortcut "Flow"...'));
    assert.ok(consoleLines.includes('info shortcuts Step 2/5: [notification] N'));
    assert.ok(consoleLines.includes('info executor Step 1 A: one'));
    assert.ok(!consoleLines.some((l) => l.startsWith('info executor Step 3 W')));
    assert.equal(consoleLines.at(-1), 'info executor Run finished: 5 ok, 0 skipped, 0 failed');
  });

  test('a reply without state keeps the held state; one without result counts as skipped', async (t) => {
    const sent = engine({
      'step-1': { status: 'ok', output: 'kept' },
      'step-2': () => ({}),
      'step-3': () => ({ result: { status: 'unsupported', message: 'no' } }),
    });
    await run(SC('s', 'S', { steps: [step('text', 'A'), step('x', 'B'), step('y', 'C'), step('z', 'D')] }), t);
    assert.equal(sent[2].runtimeState.output, 'kept');
    assert.equal(sent[3].runtimeState.output, 'kept');
    assert.ok(toasts().includes('Run finished: 2 ok, 2 skipped, 0 failed'));
  });

  test('the page fills its own steps from the outputs before them', () => {
    const steps = [
      { id: 'a', type: 'text', _lastOutput: 'first' },
      { id: 'b', type: 'set-variable', value: ' name ', parameter: '  padded  ' },
      { id: 'c', type: 'set-variable', value: 'prev', parameter: '' },
      { id: 'step-2', type: 'alert' },
      { id: 'e', type: 'show-result' },
    ];
    steps[2]._lastOutput = 'ignored';
    const cases = [
      ['{input}|', 0, '|'],
      ['{input}', 1, 'first'],
      ['{input}', 4, ''],
      ['{step:step-1}', 4, 'first'],
      ['{step:step-9}', 4, '{step:step-9}'],
      ['{step:a}', 4, 'first'],
      ['{step:step-2}', 4, ''],
      ['{step:nope}', 4, '{step:nope}'],
      ['[{name}]', 4, '[  padded  ]'],
      ['{prev}', 4, ''],
      ['{name}', 1, '{name}'],
      ['{unknown} {}', 4, '{unknown} {}'],
      ['', 2, ''],
      [null, 2, ''],
      ['$& {input}', 1, '$& first'],
    ];
    for (const [text, index, expected] of cases) {
      assert.equal(home.interpolateWeb(text, steps, index), expected, `${text} @${index}`);
    }
    steps[1]._lastOutput = 'out of b';
    assert.equal(home.interpolateWeb('{prev}', steps, 4), 'out of b');
    assert.equal(home.interpolateSingleStep('a{input}b{step:x}c{name}'), 'abc{name}');
  });

  test('ask-input kinds: number and URL answers are checked, the empty answer always passes', async () => {
    const ask = (parameter) => ({ id: 'q', type: 'ask-input', title: 'Q', value: '', parameter });
    const cases = [
      ['Number', ['abc', '1,5'], ' 12 ', 'Please enter a valid number.'],
      ['Number', [], '   ', null],
      ['Number', [], '0x1F', null],
      ['URL', ['example.com', 'not a url'], 'https://example.com/x', 'Please enter a valid URL.'],
      ['URL', [], '', null],
      ['Text', [], 'anything at all', null],
      [null, [], '', null],
    ];
    for (const [parameter, refused, accepted, problem] of cases) {
      const p = home.simulateStep(ask(parameter), 0, []);
      await settle();
      const kind = parameter ? parameter.toLowerCase() : 'text';
      assert.equal(document.querySelector('.prompt-textarea').placeholder, `Enter ${kind}...`);
      assert.equal(document.querySelector('.prompt-message').textContent, 'What do you want to enter?');
      for (const text of refused) assert.equal(await answerPrompt(text), problem, `${parameter} ${text}`);
      await answerPrompt(accepted);
      assert.deepEqual(await p, { status: 'ok', note: `entered: ${accepted}`, output: accepted });
    }
    const dismissed = home.simulateStep(ask('Text'), 0, []);
    await settle();
    pressEsc();
    assert.deepEqual(await dismissed, { status: 'skipped', note: 'cancelled', output: '' });
  });

  test('an answer feeds the next step; a dismissed prompt ends the run with no summary', async (t) => {
    const sent = engine({ 'step-2': { status: 'ok', output: 'Hi Ada' } });
    const shortcut = SC('s', 'Ask', {
      steps: [step('ask-input', 'Name', 'Who?', { parameter: 'Text' }), step('text', 'Greet', 'Hi {input}'), step('show-result', 'Show')],
    });
    await run(shortcut, t, async () => {
      await waitFor(t, () => document.querySelector('.prompt-textarea'));
      await answerPrompt('Ada');
      await waitFor(t, () => document.querySelector('.output-custom'));
      assert.equal(document.querySelector('.output-custom-content').textContent.trim(), 'Hi Ada');
      document.querySelector('.output-custom').parentElement.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true }));
    });
    assert.equal(sent[0].runtimeState.output, 'Ada');
    assert.equal(sent[0].runtimeState.stepOutputs['step-1'], 'Ada');
    assert.equal(sent[0].runtimeState.stepOutputs['id-Name'], 'Ada');
    assert.ok(toasts().includes('Run finished: 3 ok, 0 skipped, 0 failed'));
    t.mock.timers.tick(1200);

    document.querySelector('.vui-toast-region').replaceChildren();
    consoleLines.length = 0;
    host.calls.length = 0;
    await run(shortcut, t, async () => {
      await waitFor(t, () => document.querySelector('.prompt-textarea'));
      pressEsc();
    });
    assert.deepEqual(toasts().filter((x) => x !== 'Running "Ask"...'), ['Shortcut run cancelled.']);
    assert.ok(consoleLines.includes('info executor Execution cancelled by user'));
    assert.ok(!consoleLines.some((l) => l.includes('Run finished')));
    assert.equal(host.calls.filter((c) => c.cmd === 'run_shortcut_step_with_state').length, 0);
    assert.equal(document.querySelector('.progress-custom'), null);
  });

  test('the dashboard stops at the first failure: its toast, the summary, and a red dialog that stays', async (t) => {
    const sent = engine({ 'step-1': { status: 'ok', output: 'a' }, 'step-2': { status: 'error', message: 'exit status 2' } });
    await run(SC('s', 'Four', { steps: [step('text', 'A'), step('run-shell-command', 'B'), step('text', 'C'), step('text', 'D')] }), t);
    assert.equal(sent.length, 2);
    assert.deepEqual(toasts().slice(1), ['Step 2 failed: exit status 2', 'Run finished: 1 ok, 0 skipped, 1 failed']);
    assert.ok(consoleLines.includes('error executor Step 2 B failed: exit status 2'));
    assert.equal(consoleLines.at(-1), 'error executor Run finished: 1 ok, 0 skipped, 1 failed');
    t.mock.timers.tick(5000);
    assert.equal(document.querySelector('.progress-percent-text').textContent, 'Error');
    assert.equal(document.querySelector('.progress-foot .vui-btn').textContent, 'Close');
    document.querySelector('.progress-foot .vui-btn').click();

    // A rejected call counts as a failure with its text.
    replies.run_shortcut_step_with_state = () => { throw "step 'step-1' not found"; };
    document.querySelector('.vui-toast-region').replaceChildren();
    await run(SC('s', 'Gone', { steps: [step('text', 'A'), step('text', 'B')] }), t);
    assert.deepEqual(toasts().slice(1), ["Step 1 failed: step 'step-1' not found", 'Run finished: 0 ok, 0 skipped, 1 failed']);
    assert.ok(consoleLines.includes("error executor Step 1 failed: step 'step-1' not found"));
    document.querySelector('.progress-foot .vui-btn').click();
  });

  test('a finished run shows Done and closes after 1200 ms; no steps ends with a warning', async (t) => {
    engine({});
    await run(SC('s', 'Quick', { steps: [step('comment', 'A')] }), t);
    assert.equal(document.querySelector('.progress-status-text').textContent, 'Run finished: 1 ok, 0 skipped, 0 failed');
    assert.equal(document.querySelector('.progress-foot .vui-btn').textContent, 'Done');
    t.mock.timers.tick(1200);
    assert.equal(document.querySelector('.progress-custom'), null);

    document.querySelector('.vui-toast-region').replaceChildren();
    await home.runShortcut(SC('e', 'Empty'));
    assert.deepEqual(toasts(), ['Running "Empty"...', 'Shortcut "Empty" has no actions to run.']);
    assert.equal(document.querySelector('.progress-custom'), null);
  });

  test('Cancel during a slow back-end step lets it finish and starts no further step', async (t) => {
    let release;
    const sent = [];
    replies.run_shortcut_step_with_state = (args) => {
      sent.push(args.stepId);
      return new Promise((r) => { release = () => r({ result: { status: 'ok', output: 'slept' }, state: args.runtimeState }); });
    };
    const shortcut = SC('s', 'Slow', { steps: [step('run-shell-command', 'Nap'), step('text', 'After')] });
    await run(shortcut, t, async () => {
      await waitFor(t, () => sent.length === 1);
      document.querySelector('.progress-foot .vui-btn').click();
      assert.equal(document.querySelector('.progress-custom'), null);
      release();
    });
    assert.deepEqual(sent, ['step-1']);
    assert.equal(shortcut.steps[0]._lastOutput, 'slept');
    assert.ok(toasts().includes('Shortcut run cancelled.'));
    assert.ok(consoleLines.includes('info executor Execution cancelled by user'));
    assert.equal(consoleLines.at(-1), 'info executor Run finished: 1 ok, 0 skipped, 0 failed');
    assert.ok(!toasts().some((x) => x.startsWith('Run finished')));
  });

  test('a cancelled run whose reply comes while the next run goes on leaves that run its own state', async (t) => {
    let release;
    const sent = [];
    replies.run_shortcut_step_with_state = (args) => {
      sent.push(structuredClone(args));
      if (args.id !== 'x') return { result: { status: 'ok', output: 'y' }, state: args.runtimeState };
      const late = { variables: { fromFirst: '1' }, stepOutputs: { 'step-1': 'late' }, output: 'late', stopped: true };
      return new Promise((r) => { release = () => r({ result: { status: 'ok', output: 'late' }, state: late }); });
    };
    t.mock.timers.enable({ apis: ['setTimeout'] });
    t.timersOn = true;
    let firstDone = false;
    home.runShortcut(SC('x', 'First', { steps: [step('run-shell-command', 'Nap'), step('text', 'After')] })).finally(() => { firstDone = true; });
    await waitFor(t, () => sent.length === 1);
    document.querySelector('.progress-foot .vui-btn').click();
    // The second run's first step is the page's own; the first run's reply comes meanwhile.
    await run(SC('y', 'Second', { steps: [step('alert', 'Hello', 'hi'), step('text', 'Next')] }), t, async () => {
      await waitFor(t, () => document.querySelector('.vui-modal-foot .vui-btn'));
      release();
      await waitFor(t, () => firstDone);
      document.querySelector('.vui-modal-foot .vui-btn').click();
    });
    assert.deepEqual(sent.map((a) => [a.id, a.stepId]), [['x', 'step-1'], ['y', 'step-2']]);
    assert.deepEqual(sent[1].runtimeState, { variables: {}, stepOutputs: {}, output: null, stopped: false });
    assert.ok(toasts().includes('Shortcut run cancelled.'));
    assert.ok(toasts().includes('Run finished: 2 ok, 0 skipped, 0 failed'));
  });

  test('huge vault texts are drawn bounded in cards, rows, the tree, the header, toasts, console lines and dialogs', async (t) => {
    const big = (c) => c.repeat(1 << 20);
    const bounded = (text, what) => assert.ok(text.length <= TEXT_LIMIT + 1 && text.endsWith('…'), `${what}: ${text.length}`);
    const sc = SC('big', big('N'), { description: big('D'), category: big('F'), steps: [step('text', big('T'))] });
    engine({});
    await setList([sc]);
    const mode = store.get('viewMode');
    await setKey('viewMode', 'grid');
    bounded($$('.card-title')[0].textContent, 'card title');
    await setKey('viewMode', 'list');
    bounded($$('.list-item-name')[0].textContent, 'row name');
    bounded($$('.list-item-desc')[0].textContent, 'row description');
    await setKey('viewMode', mode);
    bounded($$('.vui-tree-item-label').at(-1).textContent, 'tree label');
    store.set('activeCategory', `folder-${big('F')}`);
    shell.views.show('home');
    await settle();
    bounded(document.querySelector('.vui-header-title').textContent, 'header title');

    const lines = consoleLines.length;
    await run(sc, t, async () => {
      bounded(document.querySelector('.progress-shortcut-title').textContent, 'progress title');
    });
    for (const msg of $$('.vui-toast-msg').map((m) => m.textContent)) assert.ok(msg.length <= TEXT_LIMIT + 1, 'toast');
    assert.ok(toasts().some((m) => m.startsWith('Running "NNN')));
    const drawn = $$('.vui-console-msg').slice(-(consoleLines.length - lines)).map((m) => m.textContent);
    assert.ok(drawn.some((m) => m.startsWith('Executing shortcut "NNN')));
    for (const msg of drawn) assert.ok(msg.length <= TEXT_LIMIT + 1, 'console line');

    document.querySelector('.card-action-delete, .delete-list-btn').click();
    const question = await confirmDialog(false);
    assert.ok(question.length < TEXT_LIMIT + 100 && question.includes('…'), `delete question: ${question.length}`);
    // Only the drawing is cut: the list keeps every text whole.
    assert.equal(store.get('shortcuts')[0].name, big('N'));
    assert.equal(store.get('shortcuts')[0].steps[0].title, big('T'));
    store.set('activeCategory', 'all');
    setList([]);
  });

  test('the run button of a card starts the run of that shortcut', async (t) => {
    const sent = engine({});
    await setList([SC('sc-card', 'Card Run', { steps: [step('text', 'A')] })]);
    t.mock.timers.enable({ apis: ['setTimeout'] });
    document.querySelector('.card-play-btn').click();
    assert.ok(toasts().includes('Running "Card Run"...'));
    for (let i = 0; i < 40; i++) { await settle(3); t.mock.timers.tick(100); }
    assert.deepEqual(sent.map((a) => [a.id, a.stepId]), [['sc-card', 'step-1']]);
  });

  test('the node run names its step by position and shows the outcome', async () => {
    replies.run_shortcut_step_by_id = (args) => [{ stepId: args.stepId, type: 'text', status: 'ok', output: 'node out', message: null }];
    const marks = [];
    const hooks = {
      prepare: async () => marks.push('saved'),
      onStepStart: (i) => marks.push(`start ${i}`),
      onResult: (i, status, text) => marks.push(`${status} ${text}`),
      onOutput: (i, v) => marks.push(`port ${v}`),
      onStepEnd: (i) => marks.push(`end ${i}`),
    };
    const shortcut = SC('s', 'N', { steps: [step('comment', 'A'), step('text', 'B')] });
    await home.runSingleStep(shortcut, 1, hooks);
    assert.deepEqual(host.calls.at(-1), { cmd: 'run_shortcut_step_by_id', args: { id: 's', stepId: 'step-2' } });
    assert.deepEqual(marks, ['start 1', 'saved', 'ok node out', 'port node out', 'end 1']);
    assert.deepEqual(toasts(), ['Running node "B"...', 'Node finished: B']);

    replies.run_shortcut_step_by_id = () => { throw 'boom'; };
    marks.length = 0;
    await home.runSingleStep(shortcut, 1, hooks);
    assert.deepEqual(marks, ['start 1', 'saved', 'error boom', 'end 1']);
    assert.ok(consoleLines.includes('error executor Node 2 failed: boom'));
  });
});

afterEach(() => {
  mock.timers.reset();
});
