// Toasts: kinds, stacking, durations (errors stay), the action button, the
// region coming back after removal, and how many show at once.
import { afterEach, beforeEach, mock, test } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom } from './env.mjs';

setupDom();
const { toast, MAX_TOASTS } = await import('../../ui/vendor/vokit/components/toast.js');

const region = () => document.querySelector('.vui-toast-region');
const toasts = () => [...document.querySelectorAll('.vui-toast')];

beforeEach(() => {
  document.body.replaceChildren();
  mock.timers.enable({ apis: ['setTimeout'] });
});
afterEach(() => mock.timers.reset());

test('each kind has its class and icon; the message is text; newest lowest', () => {
  toast('first <b>x</b>');
  toast.ok('second');
  toast.warn('third');
  toast.error('fourth');
  toast.info('fifth');
  const r = region();
  assert.equal(r.getAttribute('role'), 'status');
  assert.equal(r.getAttribute('aria-live'), 'polite');
  assert.deepEqual(toasts().map((t) => [t.className, t.textContent]), [
    ['vui-toast info', 'first <b>x</b>'], ['vui-toast ok', 'second'], ['vui-toast warn', 'third'],
    ['vui-toast error', 'fourth'], ['vui-toast info', 'fifth'],
  ]);
  assert.equal(r.querySelector('b'), null);
  // check for ok, the alert triangle for warn and error
  assert.match(toasts()[1].querySelector('svg').innerHTML, /20 6 9 17 4 12/);
  assert.match(toasts()[2].querySelector('svg').innerHTML, /M10\.29 3\.86/);
  const dismiss = toasts()[0].querySelector('.vui-btn.icon.subtle');
  assert.equal(dismiss.getAttribute('aria-label'), 'Dismiss');
});

test('durations: 3500 ms by default, errors and duration 0 stay, a custom one is honoured', () => {
  toast.ok('default');
  toast.error('stays');
  toast.ok('zero', { duration: 0 });
  toast.warn('short', { duration: 1000 });
  toast.error('timed error', { duration: 2000 });
  mock.timers.tick(1000);
  assert.ok(toasts().find((t) => t.textContent === 'short').classList.contains('leaving'));
  mock.timers.tick(250);
  assert.equal(toasts().some((t) => t.textContent === 'short'), false);
  mock.timers.tick(2249);
  assert.ok(!toasts().find((t) => t.textContent === 'default').classList.contains('leaving'));
  mock.timers.tick(1);
  assert.ok(toasts().find((t) => t.textContent === 'default').classList.contains('leaving'));
  mock.timers.tick(60000);
  assert.deepEqual(toasts().map((t) => t.textContent), ['stays', 'zero']);
  const close = toasts()[0].querySelector('[aria-label="Dismiss"]');
  close.click();
  mock.timers.tick(250);
  assert.deepEqual(toasts().map((t) => t.textContent), ['zero']);
});

test('the returned dismiss fades the toast out once; a second call does nothing', () => {
  const dismiss = toast.info('bye');
  dismiss();
  dismiss();
  assert.ok(toasts()[0].classList.contains('leaving'));
  mock.timers.tick(250);
  assert.equal(toasts().length, 0);
  dismiss();
});

test('pressing the action dismisses the toast, then runs the action', () => {
  const order = [];
  toast.warn('Deleted', { action: { label: 'Undo', onClick: () => order.push(toasts()[0].classList.contains('leaving')) } });
  const action = document.querySelector('.vui-toast-action');
  assert.equal(action.textContent, 'Undo');
  action.click();
  assert.deepEqual(order, [true]);
});

test('the region is made again when it was removed, and a DOM message goes in as it is', () => {
  toast('one');
  region().remove();
  const msg = document.createElement('em');
  msg.textContent = 'node';
  toast(msg);
  assert.equal(document.querySelectorAll('.vui-toast-region').length, 1);
  assert.equal(region().querySelector('em'), msg);
  assert.deepEqual(toasts().map((t) => t.textContent), ['node']);
});

test('at most MAX_TOASTS show: each new one takes the oldest\'s place at once; fading ones do not count', () => {
  assert.equal(MAX_TOASTS, 5);
  for (let i = 1; i <= 50; i++) toast.warn(`cancelled ${i}`);
  const last = ['cancelled 46', 'cancelled 47', 'cancelled 48', 'cancelled 49', 'cancelled 50'];
  assert.deepEqual(toasts().map((t) => t.textContent), last);
  // The ones pushed out left no timers behind that could touch the shown ones.
  mock.timers.tick(3499);
  assert.equal(document.querySelectorAll('.vui-toast.leaving').length, 0);
  mock.timers.tick(1);
  assert.equal(document.querySelectorAll('.vui-toast.leaving').length, 5);
  toast.error('new');
  assert.deepEqual(toasts().map((t) => t.textContent), [...last, 'new'], 'fading toasts stay until their fade ends');
  mock.timers.tick(250);
  assert.deepEqual(toasts().map((t) => t.textContent), ['new']);
});

test('toasts that would pass the window\'s top edge make room, the newest always shows', (t) => {
  // Lays the region out as the page does: toasts 60 px high, 8 px apart, the
  // newest 16 px above the bottom of a 220 px window.
  const { window } = globalThis;
  const inner = Object.getOwnPropertyDescriptor(window, 'innerHeight');
  Object.defineProperty(window, 'innerHeight', { value: 220, configurable: true });
  t.after(() => Object.defineProperty(window, 'innerHeight', inner));
  let height = 60;
  t.mock.method(window.HTMLElement.prototype, 'getBoundingClientRect', function rect() {
    if (!this.classList.contains('vui-toast')) return { top: 0, height: 0 };
    const list = [...this.parentElement.children];
    const below = list.length - 1 - list.indexOf(this);
    const bottom = 220 - 16 - below * (height + 8);
    return { top: bottom - height, bottom, height };
  });
  toast('one');
  toast('two');
  toast('three');
  assert.deepEqual(toasts().map((el) => el.textContent), ['two', 'three'], 'three would reach above the top edge');
  height = 400;
  toast.error('a toast taller than the window');
  assert.deepEqual(toasts().map((el) => el.textContent), ['a toast taller than the window']);
});

test('the message takes its direction from its own text', () => {
  toast('مرحبا');
  assert.equal(toasts()[0].querySelector('.vui-toast-msg').getAttribute('dir'), 'auto');
});
