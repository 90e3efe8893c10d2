import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom, fakeHost } from './env.mjs';

// The bridge takes the host's listen once; this indirection lets a test make it fail.
const host = fakeHost();
const realListen = host.listen;
let listenImpl = realListen;
host.listen = (...args) => listenImpl(...args);
setupDom({ host });
const { createConsole, MAX_LINES } = await import('../../ui/vendor/vokit/shell/console.js');
const { TEXT_LIMIT } = await import('../../ui/vendor/vokit/dom.js');

function make(opts) {
  const parent = document.createElement('div');
  document.body.append(parent);
  return createConsole(parent, opts);
}
const rows = (c) => [...c.element.querySelectorAll('.vui-console-line')].map((l) => ({
  level: l.className.replace('vui-console-line ', ''),
  scope: l.querySelector('.vui-console-scope').textContent,
  msg: l.querySelector('.vui-console-msg').textContent,
}));
function filter(c, text) {
  const f = c.element.querySelector('input[aria-label="Filter console"]');
  f.value = text;
  f.dispatchEvent(new window.Event('input'));
}

test('the drawer keeps the newest 2000 lines, in memory and in the DOM', () => {
  const c = make();
  assert.equal(MAX_LINES, 2000);
  for (let i = 1; i <= 2001; i++) c.log('info', 's', `line ${i}`);
  let shown = rows(c);
  assert.equal(shown.length, 2000);
  assert.equal(shown[0].msg, 'line 2');
  assert.equal(shown.at(-1).msg, 'line 2001');
  for (let i = 2002; i <= 2500; i++) c.log('info', 's', `line ${i}`);
  shown = rows(c);
  assert.deepEqual([shown.length, shown[0].msg, shown.at(-1).msg], [2000, 'line 501', 'line 2500']);
  c.clear();
  assert.equal(rows(c).length, 0);
});

test('under a filter, lines added and pushed out leave what a fresh redraw shows', () => {
  const c = make();
  filter(c, '7');
  for (let i = 1; i <= 2300; i++) c.log(i % 2 ? 'info' : 'warn', 's', `n${i}`);
  const incremental = rows(c);
  assert.equal(incremental[0].msg, 'n307', 'lines before the newest 2000 are gone from view');
  filter(c, '');
  assert.equal(rows(c).length, 2000);
  filter(c, '7');
  assert.deepEqual(incremental, rows(c));
});

test('levels, scopes and messages are normalised', () => {
  const c = make();
  const cases = [
    [['info', 'a', 'm'], { level: 'info', scope: 'a', msg: 'm' }],
    [['warn', 'a', 'm'], { level: 'warn', scope: 'a', msg: 'm' }],
    [['error', 'a', 'm'], { level: 'error', scope: 'a', msg: 'm' }],
    [['debug', 'a', 'm'], { level: 'debug', scope: 'a', msg: 'm' }],
    [['verbose', 'a', 'm'], { level: 'info', scope: 'a', msg: 'm' }],
    [[undefined, null, null], { level: 'info', scope: 'app', msg: '' }],
    [['warn', undefined, 42], { level: 'warn', scope: 'app', msg: '42' }],
    [['info', '', '<b>x</b> & y'], { level: 'info', scope: '', msg: '<b>x</b> & y' }],
  ];
  for (const [args] of cases) c.log(...args);
  assert.deepEqual(rows(c), cases.map(([, want]) => want));
  assert.equal(c.element.querySelector('b'), null, 'messages are text, never markup');
  assert.match(c.element.querySelector('.vui-console-time').textContent, /^\d{2}:\d{2}(:\d{2})?/);
});

test('"console-log" events become lines; a null message adds none', () => {
  const c = make();
  host.emit('console-log', { level: 'warn', scope: 'vault', message: 'watch failed' });
  host.emit('console-log', { message: 'no scope' });
  host.emit('console-log', { level: 'loud', scope: 'x', message: 'odd level' });
  host.emit('console-log', { level: 'error', scope: 'x', message: null });
  host.emit('console-log', { level: 'error', scope: 'x' });
  host.emit('console-log', null);
  assert.deepEqual(rows(c), [
    { level: 'warn', scope: 'vault', msg: 'watch failed' },
    { level: 'info', scope: 'backend', msg: 'no scope' },
    { level: 'info', scope: 'x', msg: 'odd level' },
  ]);
});

test('a failed subscription leaves the drawer working for the page', async () => {
  listenImpl = () => Promise.reject('refused');
  try {
    const c = make();
    await new Promise((r) => setTimeout(r, 0));
    c.log('info', 'app', 'still here');
    assert.deepEqual(rows(c).map((r) => r.msg), ['still here']);
    listenImpl = () => { throw new Error('sync refusal'); };
    assert.doesNotThrow(() => make());
  } finally {
    listenImpl = realListen;
  }
});

test('the filter matches message or scope in any case and marks only the message text', () => {
  const c = make();
  c.log('info', 'net', 'Tom & Jerry example');
  c.log('info', 'AMPLIFIER', 'loud');
  c.log('info', 'x', 'nothing here');
  c.log('info', 'x', 'Example EXAMPLE');
  filter(c, '  AMP ');
  assert.deepEqual(rows(c).map((r) => r.msg), ['Tom & Jerry example', 'loud', 'Example EXAMPLE']);
  const [first, second, third] = c.element.querySelectorAll('.vui-console-msg');
  // The ampersand is text: escaping first would have matched "amp" inside "&amp;".
  assert.deepEqual([...first.querySelectorAll('mark')].map((m) => m.textContent), ['amp']);
  assert.equal(first.textContent, 'Tom & Jerry example');
  assert.equal(second.querySelectorAll('mark').length, 0, 'a scope match marks nothing in the message');
  assert.deepEqual([...third.querySelectorAll('mark')].map((m) => m.textContent), ['amp', 'AMP']);
  // New lines respect the filter too.
  c.log('info', 'x', 'ample');
  c.log('info', 'x', 'camp');
  assert.deepEqual(rows(c).map((r) => r.msg).slice(-1), ['camp']);
  filter(c, '');
  assert.equal(rows(c).length, 6);
  assert.equal(c.element.querySelectorAll('mark').length, 0);
});

test('filter text that means something to a regular expression is matched literally', () => {
  const c = make();
  c.log('info', 'x', 'a.b (1+1) [ok]');
  c.log('info', 'x', 'axb');
  filter(c, '.b (1+1) [');
  assert.deepEqual(rows(c).map((r) => r.msg), ['a.b (1+1) [ok]']);
  assert.equal(c.element.querySelector('mark').textContent, '.b (1+1) [');
});

test('open, close, maximize and the toolbar buttons; toggle listeners hear every open call', () => {
  const c = make();
  const heard = [];
  const off = c.onToggle((s) => heard.push(s));
  assert.equal(c.isOpen(), false, 'starts closed');
  c.open();
  assert.ok(c.isOpen() && c.element.classList.contains('open'));
  c.open(true);
  const button = (title) => c.element.querySelector(`.vui-console-toolbar button[title="${title}"]`);
  button('Maximize').click();
  assert.ok(c.element.classList.contains('maximized'));
  button('Maximize').click();
  assert.ok(!c.element.classList.contains('maximized'));
  c.maximize();
  assert.ok(c.element.classList.contains('maximized'));
  c.log('info', 'a', 'one');
  button('Clear').click();
  assert.equal(rows(c).length, 0);
  button('Close console').click();
  assert.equal(c.isOpen(), false);
  off();
  c.open();
  assert.deepEqual(heard, [true, true, false]);
  assert.equal(c.element.querySelector('.vui-console-lines').getAttribute('role'), 'log');
  assert.equal(c.element.querySelector('input').getAttribute('placeholder'), 'Filter…');
});

test('docked right the drawer carries dock-right', () => {
  assert.ok(make({ dock: 'right' }).element.classList.contains('dock-right'));
  assert.ok(!make({ dock: 'bottom' }).element.classList.contains('dock-right'));
});

test('a long message is held as it is drawn, cut: the filter finds only what shows, highlighted', () => {
  const c = make();
  c.log('info', 'executor', `Step 1 Make: ${'a'.repeat(5 * 1024 * 1024)}`);
  c.log('info', 'executor', `needle first ${'b'.repeat(2 * TEXT_LIMIT)}`);
  c.log('info', 'executor', `${'c'.repeat(2 * TEXT_LIMIT)} needle out of sight`);
  assert.deepEqual(rows(c).map((r) => [r.msg.length, r.msg.endsWith('…')]), [[TEXT_LIMIT + 1, true], [TEXT_LIMIT + 1, true], [TEXT_LIMIT + 1, true]]);
  filter(c, 'needle');
  assert.deepEqual(rows(c).map((r) => r.msg.slice(0, 12)), ['needle first']);
  assert.equal(c.element.querySelector('.vui-console-msg mark').textContent, 'needle');
  filter(c, '');
  c.clear();
});
