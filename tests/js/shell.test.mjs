import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom, fakeHost } from './env.mjs';

const host = fakeHost();
const { window, matchMedia } = setupDom({ host });
const { createShell } = await import('../../ui/vendor/vokit/shell/shell.js');
const { palette } = await import('../../ui/vendor/vokit/components/palette.js');
const { theme } = await import('../../ui/vendor/vokit/theme.js');
const { icon } = await import('../../ui/vendor/vokit/icons.js');

const svgOf = (name, size) => { const d = document.createElement('div'); d.innerHTML = icon(name, size); return d.innerHTML; };
const mounts = [];
function make(config) {
  const mount = document.createElement('div');
  document.body.append(mount);
  mounts.push(mount);
  return createShell({ mount, ...config });
}
function key(k, opts = {}, target = document.body) {
  const e = new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...opts });
  target.dispatchEvent(e);
  return e;
}
function paletteLabels(query) {
  palette.open();
  const field = document.querySelector('.vui-palette input');
  field.value = query;
  field.dispatchEvent(new window.Event('input'));
  const labels = [...document.querySelectorAll('.vui-palette-item')].map((b) => b.textContent);
  key('Escape', {}, field);
  return labels;
}

afterEach(() => { for (const m of mounts.splice(0)) m.remove(); });

test('the frame holds what the configuration asks for, in place', () => {
  const cases = [
    [{}, { sidebar: true, console: null, status: false, footer: false, search: false }],
    [{ sidebar: false }, { sidebar: false, console: null, status: false, footer: false, search: false }],
    [{ console: true }, { sidebar: true, console: 'footer', status: false, footer: true, search: false }],
    [{ console: { dock: 'right' } }, { sidebar: true, console: 'wrap', status: false, footer: false, search: false }],
    [{ console: { dock: 'left' } }, { sidebar: true, console: null, status: false, footer: false, search: false }],
    [{ console: {}, statusbar: true }, { sidebar: true, console: 'footer', status: true, footer: true, search: false }],
    [{ statusbar: true, search: async () => [] }, { sidebar: true, console: null, status: true, footer: true, search: true }],
  ];
  for (const [config, want] of cases) {
    const shell = make(config);
    const frame = shell.element;
    const where = shell.console && (shell.console.element.parentElement.classList.contains('vui-footer') ? 'footer' : 'wrap');
    assert.deepEqual({
      sidebar: !!shell.sidebar,
      console: shell.console ? where : null,
      status: !!shell.status,
      footer: !!frame.querySelector('.vui-main > .vui-footer'),
      search: !!shell.search,
    }, want, JSON.stringify(config));
    assert.ok(frame.classList.contains('vui-app') && frame.parentElement === mounts.at(-1));
    const main = frame.querySelector('.vui-main');
    assert.deepEqual([...main.children].slice(0, 2), [shell.header.element, frame.querySelector('.vui-view-wrap')]);
    if (shell.sidebar) assert.equal(frame.firstElementChild, shell.sidebar.element);
    else assert.equal(frame.style.gridTemplateColumns, 'minmax(0, 1fr)');
    if (shell.search) assert.equal(shell.search.element.parentElement, shell.header.rightSlot);
    if (shell.console && shell.status) {
      assert.equal(shell.console.element.nextElementSibling, shell.status.element, 'the status bar sits below the drawer');
    }
    assert.equal(shell.views.has('search'), !!shell.search);
  }
  // Without a mount the frame goes into the body.
  const shell = createShell({ sidebar: false });
  assert.equal(shell.element.parentElement, document.body);
  shell.element.remove();
});

test('a right-docked console stays beside the views registered after it', () => {
  const shell = make({ console: { dock: 'right' } });
  shell.views.register('late', { title: 'Late' });
  const wrap = shell.element.querySelector('.vui-view-wrap');
  assert.equal(wrap.lastElementChild, shell.console.element);
  assert.ok(shell.console.element.classList.contains('dock-right'));
});

test('registering a view adds its "Go to" command with the title of that moment; empty and search add none', () => {
  let category = 'All Shortcuts';
  const store = { id: 'store' };
  const shell = make({ store, search: async () => [] });
  const seen = [];
  assert.equal(shell.views.register('home', {
    title: () => category, icon: 'layers',
    mount: (el, s) => seen.push(['mount', s]), show: (s, p) => seen.push(['show', s, p]),
  }), shell.views);
  shell.views.register('plain', {});
  shell.views.register('empty', { title: 'Replaced' });
  category = 'Work';
  // The palette is one per page: commands of earlier tests' shells are there too.
  assert.deepEqual(paletteLabels('go to').filter((l) => l !== 'Go to Late'), ['Go to All Shortcuts', 'Go to plain']);
  assert.deepEqual(paletteLabels('empty'), []);
  assert.deepEqual(paletteLabels('search'), []);

  palette.open();
  const field = document.querySelector('.vui-palette input');
  field.value = 'all shortcuts';
  field.dispatchEvent(new window.Event('input'));
  key('Enter', {}, field);
  assert.equal(shell.views.current(), 'home');
  assert.deepEqual(seen, [['mount', store], ['show', store, undefined]]);
  assert.equal(shell.header.element.querySelector('.vui-header-title').textContent, 'Work', 'the header asks again');
  assert.equal(shell.store, store);
});

test('the theme button follows the effective theme; the console button opens and closes the drawer', () => {
  const shell = make({ console: true, statusbar: true });
  const themeBtn = shell.status.rightSlot.querySelector('.theme-toggle-btn');
  const consoleBtn = shell.status.rightSlot.querySelector('button[aria-label="Toggle console"]');
  assert.deepEqual([themeBtn.className, themeBtn.title, themeBtn.getAttribute('aria-label')],
    ['vui-btn icon subtle theme-toggle-btn', 'Toggle theme', 'Toggle theme']);
  theme.set('light');
  assert.equal(themeBtn.innerHTML, svgOf('moon', 13));
  themeBtn.click();
  assert.equal(document.documentElement.getAttribute('data-theme'), 'dark');
  assert.equal(themeBtn.innerHTML, svgOf('sun', 13));
  theme.set('system');
  matchMedia.set('(prefers-color-scheme: dark)', true);
  assert.equal(themeBtn.innerHTML, svgOf('sun', 13), 'a system flip redraws it');
  matchMedia.set('(prefers-color-scheme: dark)', false);
  assert.equal(themeBtn.innerHTML, svgOf('moon', 13));

  assert.equal(consoleBtn.title, 'Toggle console');
  consoleBtn.click();
  assert.equal(shell.console.isOpen(), true);
  consoleBtn.click();
  assert.equal(shell.console.isOpen(), false);
  assert.equal(make({ statusbar: true }).status.rightSlot.querySelectorAll('button').length, 1, 'no console, no console button');
});

test('the console of the shell hears "console-log"', () => {
  const shell = make({ console: true });
  host.emit('console-log', { level: 'warn', scope: 'vault', message: 'hello' });
  assert.equal(shell.console.element.querySelector('.vui-console-line.warn .vui-console-msg').textContent, 'hello');
});

test('application key shortcuts: modifiers in the order mod, shift, alt, then the key in lower case', () => {
  const calls = [];
  make({
    shortcuts: {
      'mod+s': () => calls.push('save'),
      'mod+shift+z': () => calls.push('redo'),
      'alt+n': () => calls.push('alt'),
      'f2': () => calls.push('f2'),
      'mod+x': 'not a function',
    },
  });
  const cases = [
    ['s', { ctrlKey: true }, 'save'],
    ['S', { metaKey: true }, 'save'],
    ['Z', { ctrlKey: true, shiftKey: true }, 'redo'],
    ['n', { altKey: true }, 'alt'],
    ['F2', {}, 'f2'],
    ['s', {}, null],
    ['s', { ctrlKey: true, altKey: true }, null],
    ['x', { ctrlKey: true }, null],
    ['constructor', {}, null],
  ];
  for (const [k, opts, want] of cases) {
    calls.length = 0;
    const e = key(k, opts);
    assert.deepEqual(calls, want ? [want] : [], `${k} ${JSON.stringify(opts)}`);
    assert.equal(e.defaultPrevented, !!want);
  }
});

test('a text cut with an ellipsis names its whole text in a tooltip while it is cut; an own tooltip stays', () => {
  make({ sidebar: { filter: true } });
  // jsdom lays nothing out: each label says how wide its text is and how wide its box.
  const label = (text, { cut, ellipsis = true, title } = {}) => {
    const el = document.createElement('span');
    el.textContent = text;
    if (ellipsis) el.style.textOverflow = 'ellipsis';
    if (title) el.title = title;
    el.__cut = cut;
    Object.defineProperty(el, 'scrollWidth', { get: () => (el.__cut ? 300 : 100) });
    Object.defineProperty(el, 'clientWidth', { get: () => 100 });
    const inner = document.createElement('b');
    el.append(inner);
    document.body.append(el);
    return el;
  };
  const over = (el) => el.dispatchEvent(new window.MouseEvent('mouseover', { bubbles: true }));
  const long = label('Department of Very Long Folder Names 1', { cut: true });
  const short = label('Work', { cut: false });
  const plain = label('Not an ellipsis', { cut: true, ellipsis: false });
  const own = label('Has its own', { cut: true, title: 'Own tooltip' });
  for (const el of [long, short, plain, own]) over(el.firstElementChild); // the pointer over a child counts too
  assert.deepEqual([long, short, plain, own].map((el) => el.getAttribute('title')),
    ['Department of Very Long Folder Names 1', null, null, 'Own tooltip']);
  // Wider now: the tooltip goes; cut again, it comes back.
  long.__cut = false;
  over(long);
  assert.equal(long.getAttribute('title'), null);
  long.__cut = true;
  over(long);
  assert.equal(long.getAttribute('title'), 'Department of Very Long Folder Names 1');
});
