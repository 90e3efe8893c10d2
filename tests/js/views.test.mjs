import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom, fakeHost } from './env.mjs';

setupDom({ host: fakeHost() });
const { createViews } = await import('../../ui/vendor/vokit/shell/views.js');

function setup() {
  const wrap = document.createElement('div');
  document.body.append(wrap);
  const applied = [];
  const header = { applyView: (v) => applied.push(v) };
  const store = { name: 'store' };
  const views = createViews(wrap, { header, store });
  return { wrap, applied, store, views };
}

const visible = (wrap) => [...wrap.querySelectorAll('.vui-view')].filter((s) => !s.classList.contains('vui-hidden'));

function recorder(log, name, extra = {}) {
  return {
    icon: 'star',
    headerActions: [{ label: 'Act' }],
    mount: (el, store) => log.push(['mount', name, el.dataset.view, store.name]),
    show: (store, params) => log.push(['show', name, params]),
    hide: () => log.push(['hide', name]),
    ...extra,
  };
}

test('views mount once at their first show; re-showing the active view runs hide then show', () => {
  const { wrap, applied, views } = setup();
  const log = [];
  const seen = [];
  views.onChange((name, params) => seen.push([name, params]));
  assert.equal(views.register('a', recorder(log, 'a')), views, 'register chains');
  views.register('b', recorder(log, 'b', { title: 'Bee' }));
  assert.equal(views.current(), null);
  assert.deepEqual(visible(wrap), [], 'no section is visible before the first show');

  views.show('a', { x: 1 });
  views.show('b');
  views.show('a', 2);
  views.show('a', 3);
  assert.deepEqual(log, [
    ['mount', 'a', 'a', 'store'], ['show', 'a', { x: 1 }],
    ['hide', 'a'], ['mount', 'b', 'b', 'store'], ['show', 'b', undefined],
    ['hide', 'b'], ['show', 'a', 2],
    ['hide', 'a'], ['show', 'a', 3],
  ]);
  assert.deepEqual(seen, [['a', { x: 1 }], ['b', undefined], ['a', 2], ['a', 3]]);
  assert.deepEqual(visible(wrap), [views.element('a')]);
  assert.equal(views.current(), 'a');
  // Without a title the header shows the view name.
  assert.deepEqual(applied[0], { title: 'a', icon: 'star', actions: [{ label: 'Act' }] });
  assert.equal(applied[1].title, 'Bee');
});

test('a title function is called at every show; the header is adapted before the show hook', () => {
  const { applied, views } = setup();
  let n = 0;
  const order = [];
  views.register('t', { title: () => `Title ${++n}`, show: () => order.push(`show after ${applied.length} headers`) });
  views.show('t');
  views.show('t');
  assert.deepEqual(applied.map((v) => v.title), ['Title 1', 'Title 2']);
  assert.deepEqual(applied[0].actions, [], 'no actions when the view has none');
  assert.deepEqual(order, ['show after 1 headers', 'show after 2 headers']);
});

test('showing an unknown view warns once per call and changes nothing', (t) => {
  const { wrap, applied, views } = setup();
  const warn = t.mock.method(console, 'warn', () => {});
  const log = [];
  views.register('a', recorder(log, 'a'));
  views.show('a');
  const before = { log: log.length, applied: applied.length };
  views.show('nope');
  views.show('nope');
  assert.deepEqual(warn.mock.calls.map((c) => c.arguments), [['vokit: unknown view "nope"'], ['vokit: unknown view "nope"']]);
  assert.equal(views.current(), 'a');
  assert.deepEqual({ log: log.length, applied: applied.length }, before);
  assert.deepEqual(visible(wrap), [views.element('a')]);
  assert.equal(views.has('nope'), false);
  assert.equal(views.has('a'), true);
});

test('the built-in empty view, and an application view replacing it', () => {
  const { applied, views } = setup();
  assert.ok(views.has('empty'));
  views.show('empty');
  const section = views.element('empty');
  assert.equal(section.querySelector('.vui-empty-title').textContent, 'Nothing selected');
  assert.equal(section.querySelector('.vui-empty-hint').textContent, 'Pick an item from the sidebar to get started.');
  assert.equal(section.querySelector('.vui-empty svg').getAttribute('width'), '44');
  assert.deepEqual(applied[0], { title: 'Nothing selected', icon: 'info', actions: [] });

  const fresh = setup();
  fresh.views.register('empty', { title: 'Mine', mount: (el) => el.append('custom') });
  const old = fresh.wrap.querySelectorAll('.vui-view[data-view="empty"]');
  assert.equal(old.length, 2, 'the replaced section stays in the document');
  fresh.views.show('empty');
  assert.deepEqual(visible(fresh.wrap).map((s) => s.textContent), ['custom']);
  assert.equal(fresh.applied[0].title, 'Mine');
});

test('onChange unsubscribes; icon draws the kit icon at 16 by default', () => {
  const { views } = setup();
  const seen = [];
  const off = views.onChange((n) => seen.push(n));
  views.show('empty');
  off();
  views.show('empty');
  assert.deepEqual(seen, ['empty']);
  assert.match(views.icon('play'), /width="16" height="16"/);
  assert.match(views.icon('play', 44), /width="44" height="44"/);
});
