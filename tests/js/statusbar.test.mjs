import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom, fakeHost } from './env.mjs';

setupDom({ host: fakeHost() });
const { createStatusbar } = await import('../../ui/vendor/vokit/shell/statusbar.js');

function make() {
  const parent = document.createElement('div');
  document.body.append(parent);
  return createStatusbar(parent);
}
const badge = (bar, text) => [...bar.element.querySelectorAll('.vui-status-badge')].find((b) => b.textContent === text);

test('badges line up from the left in order of creation, before the spacer and the right slot', () => {
  const bar = make();
  bar.set('a', 'one');
  bar.set('b', 'two', { icon: 'info' });
  bar.set('a', 'uno');
  bar.set('c', 3);
  const kids = [...bar.element.children];
  assert.deepEqual(kids.map((k) => k.textContent), ['uno', 'two', '3', '', '']);
  assert.ok(kids[3].classList.contains('vui-statusbar-spacer'));
  assert.equal(kids[4], bar.rightSlot);
  assert.equal(kids[1].querySelector('svg').getAttribute('width'), '12');
  bar.remove('b');
  bar.remove('missing');
  assert.deepEqual([...bar.element.querySelectorAll('.vui-status-badge')].map((k) => k.textContent), ['uno', '3']);
});

test('every set replaces classes, content, tooltip and handler; the element kind is fixed at creation', () => {
  const bar = make();
  const clicks = [];
  bar.set('v', 'v1', { color: 'brand', title: 'About', onClick: () => clicks.push('first') });
  const el = badge(bar, 'v1');
  assert.equal(el.tagName, 'BUTTON');
  assert.equal(el.className, 'vui-status-badge brand clickable');
  bar.set('v', 'v2');
  assert.equal(badge(bar, 'v2'), el, 'updated in place');
  assert.equal(el.className, 'vui-status-badge');
  assert.equal(el.title, 'About', 'a tooltip stays when title is absent');
  el.click();
  assert.deepEqual(clicks, [], 'the handler is gone');

  bar.set('m', '<b>desktop</b>');
  const plain = badge(bar, '<b>desktop</b>');
  assert.equal(plain.tagName, 'SPAN');
  assert.equal(plain.querySelector('b'), null, 'text stays text');
  bar.set('m', 'desktop', { onClick: () => clicks.push('later'), color: 'warn', title: 'Mode' });
  assert.equal(badge(bar, 'desktop'), plain, 'still the span it was created as');
  assert.equal(plain.className, 'vui-status-badge warn clickable');
  assert.equal(plain.title, 'Mode');
  plain.click();
  assert.deepEqual(clicks, ['later']);
});
