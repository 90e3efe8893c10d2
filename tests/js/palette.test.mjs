import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom, fakeHost } from './env.mjs';

setupDom({ host: fakeHost() });
const { palette } = await import('../../ui/vendor/vokit/components/palette.js');
const { icon } = await import('../../ui/vendor/vokit/icons.js');
const svgOf = (name, size) => { const d = document.createElement('div'); d.innerHTML = icon(name, size); return d.innerHTML; };

const ran = [];
const cmd = (id, label, extra = {}) => ({ id, label, run: () => ran.push(id), ...extra });

const scrim = () => document.querySelector('.vui-palette-scrim');
const field = () => document.querySelector('.vui-palette input');
const labels = () => [...document.querySelectorAll('.vui-palette-item')].map((b) => b.textContent);
const activeLabel = () => document.querySelector('.vui-palette-item.active')?.textContent;

function type(text) {
  field().value = text;
  field().dispatchEvent(new window.Event('input', { bubbles: true }));
}
function key(target, k, opts = {}) {
  const e = new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...opts });
  target.dispatchEvent(e);
  return e;
}

palette.register([cmd('g', 'Go to Gallery'), cmd('e', 'Go to Shortcut Editor', { shortcut: 'Ctrl E' }), cmd('a', 'Go to About')]);

beforeEach(() => {
  if (scrim()) key(field(), 'Escape');
  ran.length = 0;
});

test('scoring: prefix, substring and subsequence, highest first, ties in registration order', () => {
  palette.open();
  const cases = [
    ['', ['Go to Gallery', 'Go to Shortcut EditorCtrl E', 'Go to About']],
    ['go', ['Go to Gallery', 'Go to Shortcut EditorCtrl E', 'Go to About']],
    ['  GO ', ['Go to Gallery', 'Go to Shortcut EditorCtrl E', 'Go to About']],
    ['ed', ['Go to Shortcut EditorCtrl E']],
    ['gtg', ['Go to Gallery']],
    ['about', ['Go to About']],
  ];
  for (const [q, want] of cases) {
    type(q);
    assert.deepEqual(labels(), want, q);
    assert.equal(activeLabel(), want[0], `cursor back on the first entry for ${q}`);
  }
  type('zz');
  assert.deepEqual(labels(), []);
  assert.equal(document.querySelector('.vui-palette-empty').textContent, 'No matching command.');
});

test('a prefix outranks a substring, which outranks a subsequence registered earlier', () => {
  palette.register([cmd('s1', 'Toggle align grid'), cmd('s2', 'Edit tags'), cmd('s3', 'Tags manager')]);
  try {
    palette.open();
    type('tag');
    assert.deepEqual(labels(), ['Tags manager', 'Edit tags', 'Toggle align grid']);
  } finally {
    for (const id of ['s1', 's2', 's3']) palette.unregister(id);
  }
});

test('every occurrence of the query is highlighted in any case; a subsequence match is not; labels stay text', () => {
  palette.register(cmd('x', 'Add <b>tag</b> to Tag list'));
  try {
    palette.open();
    type('tag');
    const item = [...document.querySelectorAll('.vui-palette-item')].find((b) => b.dataset.id === 'x');
    assert.deepEqual([...item.querySelectorAll('mark')].map((m) => m.textContent), ['tag', 'Tag']);
    assert.equal(item.querySelector('b'), null, 'label markup is shown as text');
    assert.match(item.textContent, /<b>tag<\/b>/);
    type('gtg');
    assert.equal(document.querySelectorAll('.vui-palette-item mark').length, 0);
  } finally {
    palette.unregister('x');
  }
});

test('keyboard: Down and Up stop at the ends, Enter runs the entry at the cursor after the focus is back', () => {
  const before = document.createElement('button');
  document.body.append(before);
  before.focus();
  let focusedAtRun = null;
  palette.register(cmd('a', 'Go to About', { run: () => { focusedAtRun = document.activeElement; ran.push('a'); } }));
  palette.open();
  assert.equal(document.activeElement, field());
  key(field(), 'ArrowUp');
  assert.equal(activeLabel(), 'Go to Gallery');
  for (let i = 0; i < 5; i++) key(field(), 'ArrowDown');
  assert.equal(activeLabel(), 'Go to About');
  const e = key(field(), 'ArrowDown');
  assert.ok(e.defaultPrevented, 'the caret does not move');
  key(field(), 'ArrowUp');
  assert.equal(activeLabel(), 'Go to Shortcut EditorCtrl E');
  key(field(), 'ArrowDown');
  key(field(), 'Enter');
  assert.equal(scrim(), null);
  assert.deepEqual(ran, ['a']);
  assert.equal(focusedAtRun, before, 'closing gives the focus back before running');
  // Re-registering an id replaced the command in place.
  palette.open();
  assert.deepEqual(labels(), ['Go to Gallery', 'Go to Shortcut EditorCtrl E', 'Go to About']);
  key(field(), 'Escape');
  before.remove();
});

test('Ctrl+Shift+P opens one palette only (the key arrives upper case); Esc runs nothing and restores the focus', () => {
  const input = document.createElement('input');
  document.body.append(input);
  input.focus();
  for (const opts of [{ ctrlKey: true, shiftKey: true }, { metaKey: true, shiftKey: true }]) {
    const e = key(input, 'P', opts);
    assert.ok(e.defaultPrevented);
    assert.equal(document.querySelectorAll('.vui-palette-scrim').length, 1);
    key(field(), 'P', opts);
    assert.equal(document.querySelectorAll('.vui-palette-scrim').length, 1, 'no second palette');
    key(field(), 'Escape');
    assert.equal(scrim(), null);
    assert.equal(document.activeElement, input);
  }
  // Without Shift it is not the palette's key.
  key(input, 'p', { ctrlKey: true });
  assert.equal(scrim(), null);
  assert.deepEqual(ran, []);
  input.remove();
});

test('mouse: a press on the scrim outside the panel closes; a press inside does not; clicking an entry runs it', () => {
  palette.open();
  document.querySelector('.vui-palette').dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true }));
  assert.ok(scrim(), 'a press inside the panel keeps it open');
  scrim().dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true }));
  assert.equal(scrim(), null);
  palette.open();
  type('gallery');
  document.querySelector('.vui-palette-item').click();
  assert.equal(scrim(), null);
  assert.deepEqual(ran, ['g']);
});

test('a command removed while the palette is open is not run; Enter on no entries runs nothing', () => {
  palette.register(cmd('tmp', 'Temporary thing'));
  palette.open();
  type('temporary');
  palette.unregister('tmp');
  key(field(), 'Enter');
  assert.equal(scrim(), null);
  palette.open();
  type('zz');
  key(field(), 'Enter');
  assert.equal(scrim(), null);
  assert.deepEqual(ran, []);
});

test('an entry shows its icon, or the command icon when it has none, and its shortcut text', () => {
  palette.register(cmd('i', 'Iconic', { icon: 'star' }));
  try {
    palette.open();
    type('iconic');
    const item = document.querySelector('.vui-palette-item');
    assert.equal(item.getAttribute('role'), 'option');
    assert.equal(item.querySelector('svg').outerHTML, svgOf('star', 14));
    type('editor');
    const plain = document.querySelector('.vui-palette-item');
    assert.equal(plain.querySelector('svg').outerHTML, svgOf('command', 14));
    assert.equal(plain.querySelector('.vui-menu-shortcut').textContent, 'Ctrl E');
    assert.equal(document.querySelector('.vui-palette').getAttribute('role'), 'dialog');
    assert.equal(document.querySelector('.vui-palette-list').getAttribute('role'), 'listbox');
  } finally {
    palette.unregister('i');
  }
});
