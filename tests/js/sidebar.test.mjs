import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom, fakeHost } from './env.mjs';

const { window } = setupDom({ host: fakeHost() });
const { createSidebar } = await import('../../ui/vendor/vokit/shell/sidebar.js');
const { Menu } = await import('../../ui/vendor/vokit/components/menu.js');

const TREE = [
  { id: 'g1', label: 'Library', color: 'rgb(255, 0, 0)', items: [
    { id: 'all', label: 'All Shortcuts', icon: 'layers', meta: '12' },
    { id: 'ab1', label: 'Abacus' },
  ] },
  { id: 'g2', label: 'Folders', items: [
    { id: 'f1', label: 'Work' },
    { id: 'f2', label: 'Cabin' },
    { id: 'f3', label: 'Home' },
  ] },
  { id: 'g3', label: 'More', items: [{ id: 'x1', label: 'Extra' }] },
];

function make(opts = {}) {
  const parent = document.createElement('div');
  document.body.append(parent);
  const sb = createSidebar(parent, { brand: { name: 'T' }, ...opts });
  sb.setTree(TREE);
  return sb;
}
const groupsShown = (sb) => [...sb.element.querySelectorAll('.vui-tree-group')].map((g) => ({
  id: g.dataset.group,
  closed: g.classList.contains('closed'),
  count: g.querySelector('.vui-tree-group-count').textContent,
  items: [...g.querySelectorAll('.vui-tree-item-label')].map((l) => l.textContent),
}));
const item = (sb, id) => sb.element.querySelector(`.vui-tree-item[data-id="${id}"]`);
const head = (sb, id) => sb.element.querySelector(`.vui-tree-group[data-group="${id}"] .vui-tree-group-head`);
const click = (el, opts = {}) => el.dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true, ...opts }));
const classes = (sb, id) => ['selected', 'checked'].filter((c) => item(sb, id).classList.contains(c));
function typeFilter(sb, text) {
  const f = sb.element.querySelector('input[aria-label="Filter sidebar"]');
  f.value = text;
  f.dispatchEvent(new window.Event('input'));
}

beforeEach(() => localStorage.clear());
afterEach(() => { window.innerWidth = 1024; Menu.close(); });

test('the tree draws groups, counts, dots, icons, badges and meta as text', () => {
  const sb = make();
  assert.deepEqual(groupsShown(sb).map((g) => [g.id, g.count, g.items.length]), [['g1', '2', 2], ['g2', '3', 3], ['g3', '1', 1]]);
  assert.equal(sb.element.querySelector('.vui-tree-group-dot').style.background, 'rgb(255, 0, 0)');
  assert.equal(sb.element.querySelectorAll('.vui-tree-group-dot').length, 1);
  const all = item(sb, 'all');
  assert.equal(all.querySelector('svg').getAttribute('width'), '14');
  assert.equal(all.querySelector('.vui-tree-item-meta').textContent, '12');
  assert.equal(item(sb, 'f1').querySelector('svg, .vui-tree-item-meta'), null);
  sb.setBadge('f1', '<b>3</b>');
  assert.equal(item(sb, 'f1').querySelector('.vui-tree-badge').textContent, '<b>3</b>');
  sb.setBadge('f1', null);
  assert.equal(item(sb, 'f1').querySelector('.vui-tree-badge'), null);
  sb.setTree(null);
  assert.equal(sb.element.querySelectorAll('.vui-tree-group').length, 0);
  assert.equal(sb.element.querySelector('.vui-tree').getAttribute('aria-label'), 'Navigation tree');
});

test('the filter hides groups without matches, counts matches and opens closed groups while set', () => {
  const sb = make({ filter: true });
  click(head(sb, 'g2'));
  typeFilter(sb, '  AB ');
  assert.deepEqual(groupsShown(sb), [
    { id: 'g1', closed: false, count: '1', items: ['Abacus'] },
    { id: 'g2', closed: false, count: '1', items: ['Cabin'] },
  ]);
  typeFilter(sb, '');
  assert.deepEqual(groupsShown(sb).map((g) => [g.id, g.closed, g.count]), [['g1', false, '2'], ['g2', true, '3'], ['g3', false, '1']]);
});

test('closed groups are stored per brand and read back; an unreadable item means none', (t) => {
  const sb = make({ brand: { name: 'Tavrin' } });
  click(head(sb, 'g1'));
  click(head(sb, 'g3'));
  assert.equal(localStorage.getItem('vokit-tree-closed-Tavrin'), '["g1","g3"]');
  click(head(sb, 'g1'));
  assert.equal(localStorage.getItem('vokit-tree-closed-Tavrin'), '["g3"]');
  assert.deepEqual(groupsShown(make({ brand: { name: 'Tavrin' } })).map((g) => g.closed), [false, false, true]);
  assert.deepEqual(groupsShown(make({ brand: { name: 'Other' } })).map((g) => g.closed), [false, false, false]);
  assert.equal(head(sb, 'g3').getAttribute('aria-expanded'), 'false');

  for (const bad of ['{not json', '{"g1":true}', '"g1"']) {
    localStorage.setItem('vokit-tree-closed-app', bad);
    assert.deepEqual(groupsShown(make({ brand: {} })).map((g) => g.closed), [false, false, false], bad);
  }
  // A failing write leaves the state in memory.
  t.mock.method(window.Storage.prototype, 'setItem', () => { throw new Error('full'); });
  const quiet = make({ brand: { name: 'Q' } });
  assert.doesNotThrow(() => click(head(quiet, 'g2')));
  assert.deepEqual(groupsShown(quiet).map((g) => g.closed), [false, true, false]);
  assert.doesNotThrow(() => quiet.collapse(true));
});

test('batch selection: Ctrl toggles checks, Shift checks the visible range from the anchor, a plain click selects', () => {
  const sb = make({ batchSelect: true, filter: true });
  const selected = [];
  const batches = [];
  sb.onSelect = (id) => selected.push(id);
  sb.onBatch = (ids, action) => batches.push([ids, action]);
  sb.batchActions = [{ label: 'Move', icon: 'folder', action: 'move' }, { label: 'Delete', action: 'del' }];
  const bar = sb.element.querySelector('.vui-batch-bar');
  assert.ok(bar.classList.contains('vui-hidden'));

  click(item(sb, 'f2'), { ctrlKey: true });
  click(item(sb, 'ab1'), { metaKey: true });
  assert.deepEqual(sb.checkedIds(), ['f2', 'ab1']);
  assert.deepEqual(selected, []);
  assert.equal(sb.selection(), null);
  assert.ok(!bar.classList.contains('vui-hidden'));
  assert.equal(bar.querySelector('span').textContent, '2 selected');
  assert.deepEqual([...bar.querySelectorAll('button')].map((b) => [b.className, b.textContent]),
    [['vui-btn', 'Move'], ['vui-btn', 'Delete'], ['vui-btn subtle', 'Clear']]);

  // Ctrl again unchecks and moves the anchor; Shift from it (f2) to x1 crosses a closed group.
  click(item(sb, 'f2'), { ctrlKey: true });
  click(item(sb, 'f2'), { ctrlKey: true });
  assert.deepEqual(sb.checkedIds(), ['ab1', 'f2']);
  click(head(sb, 'g2'));
  click(item(sb, 'x1'), { shiftKey: true });
  assert.deepEqual(sb.checkedIds(), ['ab1', 'f2', 'f3', 'x1']);
  click(head(sb, 'g2'));
  assert.deepEqual(['f1', 'f2', 'f3', 'x1', 'all'].map((id) => classes(sb, id)), [[], ['checked'], ['checked'], ['checked'], []]);
  // Shift backwards: the anchor stayed on f2.
  click(item(sb, 'all'), { shiftKey: true });
  assert.deepEqual(sb.checkedIds(), ['ab1', 'f2', 'f3', 'x1', 'all', 'f1']);
  assert.equal(bar.querySelector('span').textContent, '6 selected');

  bar.querySelector('button').click();
  assert.deepEqual(batches, [[['ab1', 'f2', 'f3', 'x1', 'all', 'f1'], 'move']]);
  assert.equal(sb.checkedIds().length, 6, 'a batch action leaves the checks');

  // A plain click clears the checks, selects and reports, also when already selected.
  click(item(sb, 'f3'));
  click(item(sb, 'f3'));
  assert.deepEqual(sb.checkedIds(), []);
  assert.ok(bar.classList.contains('vui-hidden'));
  assert.deepEqual(selected, ['f3', 'f3']);
  assert.deepEqual(classes(sb, 'f3'), ['selected']);

  // Shift to an item filtered out of view is a plain click on the clicked one.
  click(item(sb, 'f1'), { ctrlKey: true });
  typeFilter(sb, 'cab');
  click(item(sb, 'f2'), { shiftKey: true });
  assert.deepEqual(sb.checkedIds(), []);
  assert.deepEqual(selected, ['f3', 'f3', 'f2']);

  // Clear unchecks.
  typeFilter(sb, '');
  click(item(sb, 'f1'), { ctrlKey: true });
  [...bar.querySelectorAll('button')].at(-1).click();
  assert.deepEqual(sb.checkedIds(), []);
  assert.ok(bar.classList.contains('vui-hidden'));
});

test('without batch selection modifier clicks are plain clicks; select marks without reporting', () => {
  const sb = make();
  const selected = [];
  sb.onSelect = (id) => selected.push(id);
  click(item(sb, 'f1'), { ctrlKey: true });
  click(item(sb, 'f2'), { shiftKey: true });
  assert.deepEqual(selected, ['f1', 'f2']);
  assert.deepEqual(sb.checkedIds(), []);
  assert.equal(sb.element.querySelector('.vui-batch-bar'), null);
  sb.select('gone');
  sb.select('all');
  assert.deepEqual(selected, ['f1', 'f2']);
  assert.deepEqual(classes(sb, 'all'), ['selected']);
  sb.setTree(TREE.slice(1));
  assert.equal(sb.selection(), 'all', 'the selection survives a new tree');
});

test('context menus open only for a non-empty list', () => {
  const sb = make();
  const asked = [];
  const ctx = (id) => {
    const e = new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 });
    item(sb, id).dispatchEvent(e);
    return e.defaultPrevented;
  };
  assert.equal(ctx('f1'), false, 'no hook');
  sb.onContext = (id) => { asked.push(id); return id === 'f1' ? [{ label: 'Rename', onClick() {} }] : id === 'f2' ? [] : null; };
  for (const id of ['f2', 'f3']) {
    assert.equal(ctx(id), false, id);
    assert.equal(document.querySelector('.vui-menu'), null, id);
  }
  assert.equal(ctx('f1'), true);
  assert.equal(document.querySelector('.vui-menu .vui-menu-item').textContent, 'Rename');
  assert.deepEqual(asked, ['f2', 'f3', 'f1']);
});

test('Shift+F10 and the Menu key open a focused item\'s menu at the item; Esc gives the focus back', () => {
  const sb = make();
  sb.onContext = (id) => (id === 'f1' ? [{ label: 'Rename Folder', onClick() {} }, { label: 'Delete Folder', onClick() {} }] : null);
  const f1 = item(sb, 'f1');
  f1.getBoundingClientRect = () => ({ left: 10, top: 200, right: 250, bottom: 230, width: 240, height: 30 });
  const press = (el, key, opts = {}) => {
    el.focus();
    const e = new window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...opts });
    el.dispatchEvent(e);
    return e.defaultPrevented;
  };
  // [item, key, modifiers, opens]
  const cases = [
    ['f1', 'F10', { shiftKey: true }, true],
    ['f1', 'ContextMenu', {}, true],
    ['f1', 'F10', {}, false],
    ['f2', 'ContextMenu', {}, false],
    ['f2', 'F10', { shiftKey: true }, false],
  ];
  for (const [id, key, opts, opens] of cases) {
    const where = `${id} ${opts.shiftKey ? 'Shift+' : ''}${key}`;
    assert.equal(press(item(sb, id), key, opts), opens, where);
    const menu = document.querySelector('.vui-menu');
    assert.equal(!!menu, opens, where);
    if (!opens) continue;
    assert.deepEqual([menu.style.left, menu.style.top], ['10px', '234px'], `${where}: placed at the item`);
    assert.equal(document.activeElement.textContent, 'Rename Folder', `${where}: the first entry has the focus`);
    document.activeElement.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    assert.equal(document.querySelector('.vui-menu'), null, where);
    assert.equal(document.activeElement, f1, `${where}: the focus is back on the item`);
  }
});

test('collapsed start: stored "true" or a window of 768px or less, only when collapsible', () => {
  const cases = [
    [1024, null, true, false],
    [769, null, true, false],
    [768, null, true, true],
    [500, 'false', true, true],
    [1024, 'true', true, true],
    [1024, 'false', true, false],
    [768, 'true', false, false],
  ];
  for (const [width, stored, collapsible, want] of cases) {
    localStorage.clear();
    window.innerWidth = width;
    if (stored !== null) localStorage.setItem('vokit-sidebar-collapsed-T', stored);
    const sb = make({ collapsible });
    assert.equal(sb.element.classList.contains('collapsed'), want, JSON.stringify({ width, stored, collapsible }));
    assert.equal(localStorage.getItem('vokit-sidebar-collapsed-T'), stored, 'the start state is not written back');
  }
});

test('the toggle and collapse() store the state; the brand row calls its handler except on the toggle', () => {
  const clicks = [];
  const sb = make({ collapsible: true, brand: { name: 'B', logo: 'logo.png', onClick: () => clicks.push('brand') } });
  const toggle = sb.element.querySelector('.vui-sidebar-toggle');
  assert.equal(toggle.getAttribute('aria-label'), 'Toggle sidebar');
  toggle.click();
  assert.ok(sb.element.classList.contains('collapsed'));
  assert.equal(localStorage.getItem('vokit-sidebar-collapsed-B'), 'true');
  toggle.click();
  assert.equal(localStorage.getItem('vokit-sidebar-collapsed-B'), 'false');
  assert.deepEqual(clicks, []);
  sb.element.querySelector('.vui-brand-name').click();
  assert.deepEqual(clicks, ['brand']);
  const logo = sb.element.querySelector('.vui-brand-logo');
  assert.deepEqual([logo.getAttribute('src'), logo.getAttribute('alt')], ['logo.png', '']);
  assert.equal(sb.element.querySelector('.vui-brand').style.cursor, 'pointer');

  const plain = make({ brand: {} });
  assert.equal(plain.element.querySelector('.vui-brand-name').textContent, 'App');
  assert.ok(plain.element.querySelector('.vui-brand-mark svg'));
  assert.equal(plain.element.querySelector('.vui-sidebar-toggle'), null);
  plain.collapse(true);
  assert.equal(localStorage.getItem('vokit-sidebar-collapsed-app'), 'true');
  plain.collapse(false);
  assert.ok(!plain.element.classList.contains('collapsed'));
});

test('the footer shows a node as it is and anything else as text', () => {
  const node = document.createElement('em');
  node.textContent = 'hi';
  const cases = [
    [node, 'hi', true],
    ['<b>v1</b>', '<b>v1</b>', false],
    [() => 'from fn', 'from fn', false],
    [() => node, 'hi', true],
  ];
  for (const [footer, text, isNode] of cases) {
    const foot = make({ footer }).element.querySelector('.vui-sidebar-footer');
    assert.equal(foot.textContent, text);
    assert.equal(!!foot.querySelector('em'), isNode);
    assert.equal(foot.querySelector('b'), null);
  }
  assert.equal(make().element.querySelector('.vui-sidebar-footer'), null);
});
