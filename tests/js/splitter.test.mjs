// Splitter: starting size, stored sizes (only finite values above zero), dragging
// with limits on either side, double-click reset and collapse.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom } from './env.mjs';

const { window } = setupDom();
const { splitter } = await import('../../ui/vendor/vokit/components/splitter.js');

// jsdom lays nothing out: a pane measures what its style says, or its `laidOut` size.
window.HTMLElement.prototype.getBoundingClientRect = function rect() {
  const w = parseFloat(this.style.width);
  const ht = parseFloat(this.style.height);
  const base = this.laidOut ?? 0;
  const width = Number.isNaN(w) ? base : w;
  const height = Number.isNaN(ht) ? base : ht;
  return { left: 0, top: 0, width, height, right: width, bottom: height };
};

let box;
let a;
let b;
beforeEach(() => {
  localStorage.clear();
  document.body.replaceChildren();
  box = document.createElement('div');
  a = document.createElement('div');
  b = document.createElement('div');
  box.append(a, b);
  document.body.append(box);
});

const mouse = (target, type, x, y = 0) => {
  const e = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y });
  target.dispatchEvent(e);
  return e;
};
const drag = (divider, dx, dy = 0) => {
  const down = mouse(divider, 'mousedown', 500, 500);
  const during = divider.classList.contains('dragging');
  mouse(document, 'mousemove', 500 + dx / 2, 500 + dy / 2);
  mouse(document, 'mousemove', 500 + dx, 500 + dy);
  mouse(document, 'mouseup', 500 + dx, 500 + dy);
  return { prevented: down.defaultPrevented, during };
};

test('the divider sits between the panes with its role and orientation', () => {
  const s = splitter(a, b, { defaultSize: 300 });
  assert.equal(a.nextElementSibling, s.element);
  assert.equal(s.element.className, 'vui-splitter row');
  assert.equal(s.element.getAttribute('role'), 'separator');
  assert.equal(s.element.getAttribute('aria-orientation'), 'vertical');
  assert.equal(a.style.width, '300px');
  assert.equal(a.style.flex, '0 0 auto');
  assert.deepEqual([b.style.flexGrow, b.style.flexShrink, b.style.flexBasis, b.style.minWidth, b.style.minHeight], ['1', '1', '0px', '0px', '0px']);
  const c = splitter(document.createElement('div'), document.createElement('div'), {});
  assert.equal(c.element.isConnected, false);
});

test('dragging: the sized pane follows the pointer within min and max, and the size is stored', () => {
  const s = splitter(a, b, { defaultSize: 300, min: 120, max: 500, persistKey: 'k' });
  const r = drag(s.element, 40);
  assert.ok(r.prevented && r.during);
  assert.ok(!s.element.classList.contains('dragging'));
  assert.equal(a.style.width, '340px');
  assert.equal(localStorage.getItem('vokit-split-k'), '340');
  drag(s.element, -1000);
  assert.equal(a.style.width, '120px');
  drag(s.element, 5000);
  assert.equal(a.style.width, '500px');
  // After the release, moves no longer resize.
  mouse(document, 'mousemove', 0);
  assert.equal(a.style.width, '500px');
});

test('with side "b" dragging left grows the second pane; column splitters use heights', () => {
  const s = splitter(a, b, { side: 'b', defaultSize: 320 });
  drag(s.element, -50);
  assert.equal(b.style.width, '370px');
  assert.equal(a.style.width, '');
  const box2 = document.createElement('div');
  const top = document.createElement('div');
  const bottom = document.createElement('div');
  box2.append(top, bottom);
  document.body.append(box2);
  const c = splitter(top, bottom, { direction: 'column', defaultSize: 200 });
  assert.equal(c.element.className, 'vui-splitter column');
  assert.equal(c.element.getAttribute('aria-orientation'), 'horizontal');
  drag(c.element, 0, 30);
  assert.equal(top.style.height, '230px');
});

test('a stored size applies only when it is a finite number above zero', () => {
  const cases = [['250.5', '250.5px'], ['0', '300px'], ['-20', '300px'], ['abc', '300px'], ['', '300px'],
    ['Infinity', '300px'], ['50', '120px']];
  for (const [stored, expected] of cases) {
    document.body.replaceChildren(box);
    a.removeAttribute('style');
    localStorage.setItem('vokit-split-ed', stored);
    splitter(a, b, { defaultSize: 300, persistKey: 'ed' });
    assert.equal(a.style.width, expected, JSON.stringify(stored));
    document.querySelector('.vui-splitter').remove();
  }
});

test('without a default the laid-out size is the start; without a key nothing is applied', () => {
  a.laidOut = 260;
  const s = splitter(a, b, {});
  assert.equal(a.style.width, '');
  s.set(90);
  assert.equal(a.style.width, '120px', 'set keeps min');
  s.element.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  assert.equal(a.style.width, '260px');
});

test('double-click returns to the start and forgets the stored size', () => {
  localStorage.setItem('vokit-split-x', '410');
  const s = splitter(a, b, { defaultSize: 320, persistKey: 'x' });
  assert.equal(a.style.width, '410px');
  s.element.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  assert.equal(a.style.width, '320px');
  assert.equal(localStorage.getItem('vokit-split-x'), null);
});

test('a pane that measures 0 when the drag ends keeps the last stored size', () => {
  localStorage.setItem('vokit-split-h', '333');
  const s = splitter(a, b, { defaultSize: 300, persistKey: 'h', min: 0 });
  mouse(s.element, 'mousedown', 0);
  a.style.width = '';
  a.laidOut = 0;
  mouse(document, 'mouseup', 0);
  assert.equal(localStorage.getItem('vokit-split-h'), '333');
});

test('collapse shrinks the sized pane to 0 below min; naming the other side restores the start; set is not stored', () => {
  const s = splitter(a, b, { defaultSize: 300, min: 120, persistKey: 'c' });
  s.collapse();
  assert.equal(a.style.width, '0px');
  s.collapse('b');
  assert.equal(a.style.width, '300px');
  s.set(280);
  assert.equal(a.style.width, '280px');
  assert.equal(localStorage.getItem('vokit-split-c'), null);
});

test('with side "b" collapse names the second pane', () => {
  const s = splitter(a, b, { side: 'b', defaultSize: 200 });
  s.collapse('a');
  assert.equal(b.style.width, '200px');
  s.collapse('b');
  assert.equal(b.style.width, '0px');
  assert.equal(a.style.width, '');
});
