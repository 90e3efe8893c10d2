import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom, fakeHost } from './env.mjs';

setupDom({ host: fakeHost() });
const { createHeader, MAX_VISIBLE_ACTIONS } = await import('../../ui/vendor/vokit/shell/header.js');
const { Menu } = await import('../../ui/vendor/vokit/components/menu.js');

function make() {
  const parent = document.createElement('div');
  document.body.append(parent);
  return createHeader(parent);
}
const buttons = (hd) => [...hd.element.querySelectorAll('.vui-header-actions > button')];
const shape = (b) => ({ cls: b.className, title: b.getAttribute('title'), text: b.textContent, icon: b.querySelector('svg')?.getAttribute('width') ?? null });

afterEach(() => Menu.close());

test('up to three actions become buttons, each drawn by its kind', () => {
  const hd = make();
  const pressed = [];
  const on = (n) => () => pressed.push(n);
  hd.setActions([
    { label: 'Create', icon: 'plus', primary: true, onClick: on('create') },
    { label: 'Folder', icon: 'folder', onClick: on('folder') },
    { icon: 'refresh', onClick: on('refresh') },
  ]);
  assert.equal(MAX_VISIBLE_ACTIONS, 3);
  assert.deepEqual(buttons(hd).map(shape), [
    { cls: 'vui-btn primary', title: 'Create', text: 'Create', icon: '15' },
    { cls: 'vui-btn', title: 'Folder', text: '', icon: '15' },
    { cls: 'vui-btn icon subtle', title: null, text: '', icon: '15' },
  ]);
  for (const b of buttons(hd)) b.click();
  assert.deepEqual(pressed, ['create', 'folder', 'refresh']);

  const cases = [
    [{ label: 'Plain' }, { cls: 'vui-btn', title: 'Plain', text: 'Plain', icon: null }],
    [{ label: 'Go', primary: true }, { cls: 'vui-btn primary', title: 'Go', text: 'Go', icon: null }],
    [{ label: '<i>x</i>' }, { cls: 'vui-btn', title: '<i>x</i>', text: '<i>x</i>', icon: null }],
  ];
  hd.setActions(cases.map(([a]) => a));
  assert.deepEqual(buttons(hd).map(shape), cases.map(([, want]) => want));
  assert.equal(hd.element.querySelector('.vui-header-actions i'), null, 'labels are text');
  hd.setActions(null);
  assert.equal(buttons(hd).length, 0);
});

test('more than three actions: a "More actions" button opens a menu of the rest', () => {
  const hd = make();
  const pressed = [];
  const actions = ['One', 'Two', 'Three', 'Four', 'Five'].map((label, i) => ({
    label, icon: 'star', danger: i === 4, onClick: () => pressed.push(label),
  }));
  hd.setActions(actions);
  const all = buttons(hd);
  assert.equal(all.length, 4);
  const more = all[3];
  assert.deepEqual(shape(more), { cls: 'vui-btn icon subtle', title: 'More actions', text: '', icon: '15' });
  more.click();
  const items = [...document.querySelectorAll('.vui-menu .vui-menu-item')];
  assert.deepEqual(items.map((i) => [i.textContent, i.classList.contains('danger')]), [['Four', false], ['Five', true]]);
  items[1].click();
  assert.deepEqual(pressed, ['Five']);
  assert.equal(document.querySelector('.vui-menu'), null);
  // Exactly three: no overflow button.
  hd.setActions(actions.slice(0, 3));
  assert.equal(buttons(hd).length, 3);
});

test('title, subtitle, chips and the unsaved dot', () => {
  const hd = make();
  const title = hd.element.querySelector('.vui-header-title');
  const subtitle = hd.element.querySelector('.vui-header-subtitle');
  const dot = hd.element.querySelector('.vui-dirty-dot');
  const cases = [
    [['Doc', 'sub'], 'Doc', false, 'sub', false],
    [['Doc'], 'Doc', false, '', true],
    [[null, 5], '', true, '', true],
    [['', ''], '', true, '', true],
    [['<b>t</b>', '<i>s</i>'], '<b>t</b>', false, '<i>s</i>', false],
  ];
  for (const [args, text, empty, sub, subHidden] of cases) {
    hd.setTitle(...args);
    assert.deepEqual(
      [title.textContent, title.classList.contains('empty'), subtitle.textContent, subtitle.classList.contains('vui-hidden')],
      [text, empty, sub, subHidden], JSON.stringify(args));
  }
  assert.equal(title.children.length + subtitle.children.length, 0);

  hd.setChips([{ label: 'draft' }, { label: 'live', color: 'rgb(1, 2, 3)' }]);
  const chips = [...hd.element.querySelectorAll('.vui-chip')];
  assert.deepEqual(chips.map((c) => c.textContent), ['draft', 'live']);
  assert.equal(chips[0].getAttribute('style'), null);
  assert.equal(chips[1].style.background, 'rgb(1, 2, 3)');
  assert.equal(chips[1].style.color, 'rgb(255, 255, 255)');

  assert.equal(dot.title, 'Unsaved changes');
  assert.ok(dot.classList.contains('vui-hidden'));
  hd.setDirty(true);
  assert.ok(!dot.classList.contains('vui-hidden'));

  // A view change resets title look, icon, subtitle, chips and actions, not the dot.
  hd.setTitle('', 'sub');
  hd.applyView({ title: 'Home', icon: 'layers', actions: [{ label: 'A' }] });
  assert.deepEqual([title.textContent, title.classList.contains('empty'), subtitle.classList.contains('vui-hidden')], ['Home', false, true]);
  assert.equal(hd.element.querySelectorAll('.vui-chip').length, 0);
  assert.equal(hd.element.querySelector('.vui-header-icon svg').getAttribute('width'), '16');
  assert.equal(buttons(hd).length, 1);
  assert.ok(!dot.classList.contains('vui-hidden'));
  hd.applyView({ title: 'Bare' });
  assert.equal(hd.element.querySelector('.vui-header-icon svg'), null);
  assert.equal(buttons(hd).length, 0);
  assert.ok(hd.rightSlot instanceof window.HTMLElement && hd.element.contains(hd.rightSlot));
});
