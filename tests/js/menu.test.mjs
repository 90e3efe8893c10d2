// Menus: building, placement kept 8 px inside the window, one open at a time,
// outside presses, Esc, the focus on the first enabled entry, and the keys that
// move in a menu and leave it.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom } from './env.mjs';

const { window } = setupDom();
const { Menu } = await import('../../ui/vendor/vokit/components/menu.js');
const { Modal } = await import('../../ui/vendor/vokit/components/modal.js');

const menus = () => [...document.querySelectorAll('.vui-menu')];

// jsdom lays nothing out: give every menu a size and the window one. A menu's
// bounding box is taken mid pop-in, scaled to 98 %, as the real window reports it.
let menuSize = { width: 180, height: 120 };
window.HTMLElement.prototype.getBoundingClientRect = function rect() {
  if (this.classList.contains('vui-menu')) {
    const width = menuSize.width * 0.98, height = menuSize.height * 0.98;
    return { left: 0, top: 0, width, height, right: width, bottom: height };
  }
  const r = this.__rect || { left: 0, top: 0, width: 0, height: 0 };
  return { ...r, right: r.left + r.width, bottom: r.top + r.height };
};
for (const [prop, key] of [['offsetWidth', 'width'], ['offsetHeight', 'height']]) {
  Object.defineProperty(window.HTMLElement.prototype, prop, {
    configurable: true,
    get() { return this.classList.contains('vui-menu') ? menuSize[key] : 0; },
  });
}
Object.defineProperty(window, 'innerWidth', { value: 1000, configurable: true });
Object.defineProperty(window, 'innerHeight', { value: 700, configurable: true });

beforeEach(() => {
  Menu.close();
  document.body.replaceChildren();
  menuSize = { width: 180, height: 120 };
});

test('entries: null and false skipped, separators, danger, disabled, icon and shortcut', () => {
  const picked = [];
  const e = new MouseEvent('contextmenu', { cancelable: true, clientX: 10, clientY: 10 });
  Menu.context(e, [
    null,
    { label: 'Off', disabled: true, onClick: () => picked.push('off') },
    false,
    { icon: 'edit', label: 'Rename', shortcut: 'F2', onClick: () => picked.push(['rename', menus().length]) },
    { separator: true, label: 'ignored' },
    { icon: 'trash', label: 'Delete', danger: true, onClick: () => picked.push('delete') },
  ]);
  assert.ok(e.defaultPrevented, 'the browser menu is suppressed');
  const [menu] = menus();
  assert.equal(menu.getAttribute('role'), 'menu');
  const kids = [...menu.children];
  assert.deepEqual(kids.map((k) => [k.className, k.getAttribute('role'), k.textContent]), [
    ['vui-menu-item', 'menuitem', 'Off'],
    ['vui-menu-item', 'menuitem', 'RenameF2'],
    ['vui-menu-sep', 'separator', ''],
    ['vui-menu-item danger', 'menuitem', 'Delete'],
  ]);
  assert.ok(kids[0].disabled);
  assert.equal(kids[1].querySelector('.vui-menu-shortcut').textContent, 'F2');
  assert.ok(kids[1].querySelector('svg'));
  assert.equal(document.activeElement, kids[1], 'focus on the first enabled entry');
  kids[0].click();
  assert.deepEqual(picked, []);
  assert.equal(menus().length, 1);
  kids[1].click();
  assert.deepEqual(picked, [['rename', 0]], 'the menu closes before the action runs');
});

test('placement is kept 8 px inside the window, measured from the laid-out size', () => {
  const cases = [
    // [x, y, width, height] -> [left, top]
    [[100, 100, 180, 120], [100, 100]],
    [[950, 100, 180, 120], [812, 100]], // 50 px from the right edge
    [[100, 650, 180, 120], [100, 572]],
    [[990, 690, 180, 120], [812, 572]],
    [[500, 10, 1200, 900], [8, 8]], // larger than the window: pinned to 8
  ];
  for (const [[x, y, width, height], [left, top]] of cases) {
    menuSize = { width, height };
    Menu.context(new MouseEvent('contextmenu', { cancelable: true, clientX: x, clientY: y }), [{ label: 'a' }]);
    const [menu] = menus();
    assert.deepEqual([menu.style.position, menu.style.left, menu.style.top], ['fixed', `${left}px`, `${top}px`], `${x},${y}`);
    Menu.close();
  }
});

test('a dropdown opens 4 px under its anchor; opening another menu closes the first', () => {
  const anchor = document.createElement('button');
  anchor.__rect = { left: 300, top: 40, width: 30, height: 30 };
  document.body.append(anchor);
  Menu.dropdown(anchor, [{ label: 'one' }]);
  assert.deepEqual([menus()[0].style.left, menus()[0].style.top], ['300px', '74px']);
  Menu.context(new MouseEvent('contextmenu', { cancelable: true, clientX: 20, clientY: 20 }), [{ label: 'two' }]);
  assert.deepEqual(menus().map((m) => m.textContent), ['two']);
});

test('a press outside closes the menu and still reaches its target; a press inside does not close it', () => {
  const target = document.createElement('div');
  document.body.append(target);
  let reached = 0;
  target.addEventListener('mousedown', () => { reached += 1; });
  Menu.context(new MouseEvent('contextmenu', { cancelable: true }), [{ label: 'a' }]);
  menus()[0].firstChild.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
  assert.equal(menus().length, 1);
  const down = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
  target.dispatchEvent(down);
  assert.equal(menus().length, 0);
  assert.equal(reached, 1);
  assert.ok(!down.defaultPrevented);
  // Listeners are gone with the menu.
  target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
  Menu.close();
});

test('Esc closes the menu and goes no further, even over a dialog', async () => {
  let pageSaw = 0;
  const onKey = () => { pageSaw += 1; };
  document.addEventListener('keydown', onKey);
  const dialog = Modal.confirm('Below the menu');
  Menu.context(new MouseEvent('contextmenu', { cancelable: true }), [{ label: 'a' }]);
  document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(menus().length, 0);
  assert.equal(pageSaw, 0);
  assert.equal(document.querySelectorAll('.vui-scrim').length, 1, 'the dialog stays');
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(await dialog, false);
  document.removeEventListener('keydown', onKey);
});

test('close with no menu open does nothing', () => {
  Menu.close();
  Menu.close();
  assert.equal(menus().length, 0);
});

describe('keys', () => {
  const keyDown = (name, opts = {}) => {
    const e = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...opts });
    (document.activeElement || document.body).dispatchEvent(e);
    return e;
  };
  const focusedLabel = () => (menus()[0]?.contains(document.activeElement) ? document.activeElement.textContent : null);
  let opener;
  const openMenu = (picked = []) => {
    opener = document.createElement('button');
    opener.textContent = 'More actions';
    document.body.append(opener);
    opener.focus();
    Menu.dropdown(opener, [
      { label: 'Grid', onClick: () => picked.push(['Grid', document.activeElement === opener]) },
      { label: 'Off', disabled: true },
      { separator: true },
      { label: 'List' },
      { label: 'Refresh' },
    ]);
  };

  test('Down, Up, Home and End move among the entries that can be chosen, wrapping at the ends', () => {
    openMenu();
    // [key, focused after it]
    const steps = [
      ['ArrowDown', 'List'], ['ArrowDown', 'Refresh'], ['ArrowDown', 'Grid'], ['ArrowUp', 'Refresh'],
      ['Home', 'Grid'], ['ArrowUp', 'Refresh'], ['End', 'Refresh'], ['ArrowUp', 'List'], ['a', 'List'],
    ];
    for (const [name, label] of steps) {
      const e = keyDown(name);
      assert.equal(focusedLabel(), label, name);
      assert.equal(e.defaultPrevented, name !== 'a', `${name}: the page does not scroll`);
    }
    assert.ok(menus()[0].querySelectorAll('.vui-menu-item').length === 4
      && [...menus()[0].querySelectorAll('.vui-menu-item')].every((b) => b.getAttribute('tabindex') === '-1'),
    'entries are reached by the arrows, not by Tab');
    Menu.close();
  });

  test('Esc and Tab close the menu and give the focus back to where it was; a chosen entry does too, before it runs', () => {
    for (const name of ['Escape', 'Tab']) {
      openMenu();
      keyDown('ArrowDown');
      const e = keyDown(name);
      assert.equal(menus().length, 0, name);
      assert.equal(document.activeElement, opener, name);
      // Tab then moves on from there as it would have.
      assert.equal(e.defaultPrevented, name === 'Escape', name);
    }
    const picked = [];
    openMenu(picked);
    document.activeElement.click();
    assert.deepEqual(picked, [['Grid', true]]);
    assert.equal(menus().length, 0);
  });
});
