// Tab view: lazy mounting, the selected state, closing rules, the close mark and
// the close menu.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom } from './env.mjs';

setupDom();
const { tabs } = await import('../../ui/vendor/vokit/components/tabs.js');
const { Menu } = await import('../../ui/vendor/vokit/components/menu.js');

let el;
let mounts;
const def = (id, extra = {}) => ({
  id, label: id.toUpperCase(), mount: (pane) => { mounts.push(id); pane.textContent = `content ${id}`; }, ...extra,
});
const buttons = () => [...el.querySelectorAll('.vui-tab')];
const shown = () => [...el.querySelectorAll('.vui-tab-pane')].filter((p) => !p.hidden).map((p) => p.textContent);

beforeEach(() => {
  Menu.close();
  document.body.replaceChildren();
  el = document.createElement('div');
  document.body.append(el);
  mounts = [];
});

test('the first tab is shown and mounted alone; others mount once on first show', () => {
  const view = tabs(el, [def('a', { icon: 'code' }), def('b'), def('c')]);
  assert.ok(el.classList.contains('vui-tabs'));
  assert.equal(el.querySelector('.vui-tabstrip').getAttribute('role'), 'tablist');
  assert.deepEqual(mounts, ['a']);
  assert.equal(view.current(), 'a');
  assert.deepEqual(buttons().map((b) => [b.textContent, b.classList.contains('active'), b.getAttribute('aria-selected')]),
    [['A', true, 'true'], ['B', false, 'false'], ['C', false, 'false']]);
  assert.ok(buttons()[0].querySelector('svg'));
  assert.deepEqual(shown(), ['content a']);
  buttons()[1].click();
  view.show('a');
  view.show('b');
  assert.deepEqual(mounts, ['a', 'b']);
  assert.deepEqual(shown(), ['content b']);
  view.show('nope');
  assert.equal(view.current(), 'b');
});

test('onChange hears every show until unsubscribed; add shows unless told not to', () => {
  const view = tabs(el);
  assert.equal(view.current(), null);
  const seen = [];
  const off = view.onChange((id) => seen.push(id));
  view.add(def('x'));
  view.add(def('y'), false);
  assert.equal(view.current(), 'x');
  assert.deepEqual(mounts, ['x']);
  view.show('y');
  off();
  view.show('x');
  assert.deepEqual(seen, ['x', 'y']);
});

test('closing the current tab shows the last remaining one; closing another keeps the current', () => {
  const closed = [];
  const view = tabs(el, [def('a'), def('b'), def('c')], { onClose: (id) => closed.push(id) });
  view.show('c');
  view.close('c');
  assert.equal(view.current(), 'b', 'the second tab, now last');
  assert.deepEqual(shown(), ['content b']);
  view.close('a');
  assert.equal(view.current(), 'b');
  view.close('zzz');
  assert.deepEqual(closed, ['c', 'a']);
  view.close('b');
  assert.equal(view.current(), null);
  assert.equal(el.querySelectorAll('.vui-tab, .vui-tab-pane').length, 0);
});

test('without closable there are no close marks and no menu', () => {
  tabs(el, [def('a')]);
  assert.equal(el.querySelector('.vui-tab-close'), null);
  const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  buttons()[0].dispatchEvent(e);
  assert.ok(!e.defaultPrevented);
  assert.equal(document.querySelector('.vui-menu'), null);
});

test('the close mark closes its tab without showing it', () => {
  const closed = [];
  const view = tabs(el, [def('a'), def('b')], { closable: true, onClose: (id) => closed.push(id) });
  buttons()[1].querySelector('.vui-tab-close').click();
  assert.deepEqual(closed, ['b']);
  assert.deepEqual(mounts, ['a'], 'b was never shown');
  assert.equal(view.current(), 'a');
});

test('the close menu: Close closes that tab, Close others the rest, one onClose each', () => {
  const closed = [];
  const view = tabs(el, [def('a'), def('b'), def('c'), def('d')], { closable: true, onClose: (id) => closed.push(id) });
  const openMenu = (button) => {
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 });
    button.dispatchEvent(e);
    assert.ok(e.defaultPrevented);
    return [...document.querySelectorAll('.vui-menu .vui-menu-item')];
  };
  let items = openMenu(buttons()[3]);
  assert.deepEqual(items.map((i) => i.textContent), ['Close', 'Close others']);
  assert.ok(items[0].querySelector('svg'));
  items[0].click();
  assert.deepEqual(closed, ['d']);
  // The Menu key on a focused tab opens the same menu at the tab.
  buttons()[0].focus();
  const key = new KeyboardEvent('keydown', { key: 'ContextMenu', bubbles: true, cancelable: true });
  buttons()[0].dispatchEvent(key);
  assert.ok(key.defaultPrevented);
  items = [...document.querySelectorAll('.vui-menu .vui-menu-item')];
  assert.equal(document.activeElement, items[0]);
  items[1].click();
  assert.deepEqual(closed, ['d', 'b', 'c']);
  assert.deepEqual(buttons().map((b) => b.textContent), ['A']);
  assert.equal(view.current(), 'a');
});
