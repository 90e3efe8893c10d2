// The workflow editor in a jsdom page with a fake host: cards, edits that keep
// the cards, saves, the data picker, drag and drop, the library and runs.
import { test, describe, before, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { setupDom, fakeHost, settle } from './env.mjs';

let saveReply = () => null;
let stepReply = () => ({ result: { stepId: 'x', type: 'text', status: 'ok', output: 'out' }, state: null });
const host = fakeHost({
  save_shortcut: (args) => saveReply(args),
  get_shortcuts: () => [],
  list_folders: () => [],
  run_shortcut_step_with_state: (args) => stepReply(args),
  run_shortcut_step_by_id: () => [{ stepId: 'step-1', type: 'text', status: 'ok', output: 'node out' }],
});
const { window, document } = setupDom({ host });
window.HTMLElement.prototype.scrollIntoView = function scrollIntoView() {};

const kit = await import('vokit');
const home = await import('../../ui/modules/home.js');
const ed = await import('../../ui/modules/editor.js');

const store = kit.createStore();
const shell = kit.createShell({ store, console: true });
(home.default ?? home.home).init(shell, store);
(ed.default ?? ed.editor).init(shell, store);

const consoleErrors = mock.method(console, 'error', () => {});
const consoleWarns = mock.method(console, 'warn', () => {});

const view = () => shell.views.element('editor');
const $ = (sel, root = view()) => root.querySelector(sel);
const $$ = (sel, root = view()) => [...root.querySelectorAll(sel)];
const cards = () => $$('.editor-steps-flow > .editor-step-card');
const wires = () => $$('.editor-steps-flow > .step-wire');
const saves = () => host.calls.filter((c) => c.cmd === 'save_shortcut');
const toasts = () => [...document.querySelectorAll('.vui-toast')].map((t) => t.textContent);
const input = (el, value) => {
  el.value = value;
  el.dispatchEvent(new window.Event('input', { bubbles: true }));
};

let seq = 0;
// Opens a fresh shortcut (held in the store's list) in the editor.
function open(steps, extra = {}) {
  seq += 1;
  const sc = {
    id: `sc-${seq}`, name: `Shortcut ${seq}`, icon: 'play', color: 'blue', actionsCount: steps.length,
    category: 'Work', steps: steps.map((s, i) => ({ id: `step-${i + 1}`, title: s.type, value: '', params: {}, ...s })),
    ...extra,
  };
  store.set('shortcuts', [...(store.get('shortcuts') || []), sc]);
  store.set('editingShortcut', sc);
  if (shell.views.current() !== 'editor') shell.views.show('editor');
  host.calls.length = 0;
  return sc;
}

// jsdom has neither DragEvent nor DataTransfer: a mouse event carrying a stand-in.
const transfer = (data) => {
  const store_ = new Map(Object.entries(data));
  return {
    get types() { return [...store_.keys()]; },
    getData: (t) => store_.get(t) ?? '',
    setData: (t, v) => store_.set(t, v),
    dropEffect: 'none',
    effectAllowed: 'all',
  };
};
const drag = (target, type, dt, clientY = 0) => {
  const ev = new window.MouseEvent(type, { bubbles: true, cancelable: true, clientY });
  Object.defineProperty(ev, 'dataTransfer', { value: dt });
  target.dispatchEvent(ev);
  return ev;
};

function clearToasts() {
  for (const t of document.querySelectorAll('.vui-toast')) t.remove();
}

before(() => {
  shell.views.show('editor');
});

beforeEach(() => {
  saveReply = () => null;
  clearToasts();
  localStorage.removeItem('tavrin-library-collapsed-categories');
});

describe('step cards', () => {
  test('the body follows the first matching rule, with its placeholders and flow marks', () => {
    open([
      { type: 'text', value: 'Enter text here' },
      { type: 'show-result', value: '' },
      { type: 'run-shell-command', params: { command: 'ls', timeoutSeconds: '30' } },
      { type: 'ask-input', value: 'Name?', parameter: 'Text' },
      { type: 'comment', value: 'note' },
      { type: 'get-url', value: 'https://example.org', parameter: 'x' },
      { type: 'wait', value: '1' },
    ]);
    const c = cards();
    assert.equal(c.length, 7);
    assert.deepEqual(c.map((x) => x.dataset.index), ['0', '1', '2', '3', '4', '5', '6']);
    assert.deepEqual(c.map((x) => $('.step-index-tag', x).textContent), ['1', '2', '3', '4', '5', '6', '7']);
    // text: one multi-line value input, no reading, so the fixed-value placeholder
    assert.ok($('.step-card-body > textarea.step-textarea', c[0]));
    assert.equal($('.step-textarea', c[0]).placeholder, 'Enter value — insert {variables} below');
    // show-result: a one-line input reading the previous output
    assert.equal($('.step-card-body > input.step-input', c[1]).placeholder,
      'Leave empty to use the previous output — or insert {variables} below');
    // fields: labels and controls in field order, values from params
    assert.deepEqual($$('.step-field-label', c[2]).map((l) => l.textContent), ['Command', 'Working Directory', 'Timeout (seconds)']);
    assert.deepEqual($$('.step-field-control', c[2]).map((i) => [i.tagName, i.value]),
      [['TEXTAREA', 'ls'], ['INPUT', ''], ['INPUT', '30']]);
    // parameter row
    assert.equal($('.step-fields-row .step-param-input', c[3]).value, 'Text');
    assert.equal($('.step-fields-row .step-param-input', c[3]).placeholder, 'Parameter');
    // comment: italic multi-line, no picker
    assert.ok($('.step-textarea.comment-style', c[4]));
    assert.equal($('.data-picker', c[4]), null);
    // a retired type: legacy icon, Scripting colour, no preview badge, value and parameter
    assert.equal(c[5].style.getPropertyValue('--category-color'), '#ff3b30');
    assert.equal($('.badge-preview', c[5]), null);
    assert.ok($('.step-fields-row .step-input', c[5]) && $('.step-param-input', c[5]));
    // wait: no ports
    assert.equal($('.step-port', c[6]), null);
    // the first card has neither a wire nor a picker
    assert.equal(wires().length, 6);
    assert.equal(c[0].previousElementSibling, null);
    assert.equal($('.data-picker', c[0]), null);
    assert.equal(wires()[0].nextElementSibling, c[1]);
    assert.equal(wires()[0].className, 'step-wire ok');
    assert.equal($('.wire-label', wires()[0]).textContent, 'passes Text');
    assert.equal($('.step-port.input .port-src', c[1]).textContent, 'from Text');
    assert.equal(wires()[5].className, 'step-wire sequential');
    // buttons at the ends of the list
    assert.ok($('.move-up-btn', c[0]).disabled && !$('.move-down-btn', c[0]).disabled);
    assert.ok($('.move-down-btn', c[6]).disabled && !$('.move-up-btn', c[6]).disabled);
  });

  test('every show of the view notes the open shortcut in the console', () => {
    const sc = open([]);
    shell.views.show('home');
    shell.views.show('editor');
    const lines = [...document.querySelectorAll('.vui-console-line')].map((l) =>
      `${l.querySelector('.vui-console-scope').textContent} ${l.querySelector('.vui-console-msg').textContent}`);
    assert.equal(lines.at(-1), `editor Editing shortcut "${sc.name}"`);
  });

  test('a type the engine cannot run yet carries the preview badge', () => {
    open([{ type: 'if', value: 'x', parameter: 'Continue' }]);
    const badge = $('.badge-preview', cards()[0]);
    assert.equal(badge.textContent, 'preview');
    assert.equal(badge.title, 'Planned action — not executable by the engine yet');
  });

  test('names, titles and values holding markup show as text', () => {
    const evil = '<img src=x id=pwn><b>bold</b>';
    open([{ type: 'text', title: evil, value: evil }, { type: 'show-result', value: evil, parameter: evil }],
      { name: evil, icon: '<svg onload=1>', color: '"><i>' });
    assert.equal(view().querySelector('#pwn, b, i'), null);
    assert.equal($('.sc-name-input').value, evil);
    assert.equal($('.step-label', cards()[0]).textContent, evil);
    assert.equal($('.step-textarea', cards()[0]).value, evil);
    assert.equal($('.step-param-input', cards()[1]).value, evil);
    // an unknown icon draws the kit's fallback; an unknown colour adds no class
    assert.ok($('.icon-picker-trigger svg'));
    assert.equal($('.color-swatch-preview').className, 'color-swatch-preview');
    assert.ok(!$$('.color-swatch').some((s) => s.classList.contains('active')));
  });

  test('only the nine colours give a colour class', () => {
    for (const color of ['violet', 'teal', 'blue card-color-red']) {
      open([], { color });
      const expected = color === 'violet' ? 'color-swatch-preview card-color-violet' : 'color-swatch-preview';
      assert.equal($('.color-swatch-preview').className, expected, color);
    }
  });

  test('an empty shortcut shows the drop hint and is saved in Starter Shortcuts when it has no folder', async () => {
    open([], { category: '' });
    assert.equal($('.empty-steps-info h3').textContent, 'Drag & Drop Actions');
    assert.equal($('.sc-category-dropdown .trigger-label').textContent, 'Starter Shortcuts');
    await ed.saveCurrent();
    assert.equal(saves()[0].args.shortcut.category, 'Starter Shortcuts');
  });
});

describe('edits keep the cards', () => {
  test('value, field and parameter edits change the step in place, save, and redraw wires only', async () => {
    const sc = open([
      { type: 'text', value: 'Enter text here' },
      { type: 'show-result', value: '' },
      { type: 'openai-response', params: { apiKeyVariable: 'K', endpoint: '/v1/responses', model: 'm', prompt: '{input}' } },
      { type: 'set-variable', value: 'who', parameter: '' },
    ]);
    const before = cards();
    const wiresBefore = wires();
    const value = $('.step-input', before[1]);
    value.focus();
    input(value, 'Hello');
    assert.equal(sc.steps[1].value, 'Hello');
    assert.equal(wiresBefore[0].className, 'step-wire literal');
    assert.equal($('.wire-label', wiresBefore[0]).textContent, 'uses its own value');
    assert.equal($('.port-src', before[1]).textContent, 'fixed value');
    input(value, '{input} world');
    assert.equal(wiresBefore[0].className, 'step-wire ok');

    const prompt = $$('.step-field-control', before[2])[3];
    input(prompt, 'plain prompt');
    assert.equal(sc.steps[2].params.prompt, 'plain prompt');
    assert.equal(wiresBefore[1].className, 'step-wire literal');

    const param = $('.step-param-input', before[3]);
    input(param, 'fixed');
    assert.equal(sc.steps[3].parameter, 'fixed');

    assert.deepEqual(cards(), before, 'the same card elements');
    assert.deepEqual(wires(), wiresBefore, 'the same wire elements');
    assert.equal(document.activeElement, value);
    await settle();
    assert.equal(saves().length, 4, 'one save per keystroke');
    assert.equal(saves()[3].args.shortcut.steps[3].parameter, 'fixed');
  });

  test('a field edit on a step without a params map creates it', () => {
    const sc = open([{ type: 'web-request', params: undefined }]);
    delete sc.steps[0].params;
    shell.views.show('editor');
    store.set('editingShortcut', sc);
    input($$('.step-field-control')[0], 'https://example.org/x');
    assert.deepEqual(sc.steps[0].params, { url: 'https://example.org/x' });
  });

  test('moves and removals rebuild with new positions and save', async () => {
    const sc = open([{ type: 'text', title: 'A' }, { type: 'wait', title: 'B' }, { type: 'alert', title: 'C' }]);
    $('.move-down-btn', cards()[0]).click();
    assert.deepEqual(sc.steps.map((s) => s.title), ['B', 'A', 'C']);
    $('.move-up-btn', cards()[2]).click();
    assert.deepEqual(sc.steps.map((s) => s.title), ['B', 'C', 'A']);
    assert.deepEqual(cards().map((c) => $('.step-label', c).textContent), ['B', 'C', 'A']);
    $('.delete-step-btn', cards()[0]).click();
    assert.deepEqual(sc.steps.map((s) => s.title), ['C', 'A']);
    assert.equal(sc.actionsCount, 2);
    await settle();
    assert.equal(saves().length, 3);
    assert.deepEqual(saves()[2].args.shortcut.steps.map((s) => s.title), ['C', 'A']);
  });

  test('the icon picker filters kit icons, Esc changes nothing, a chosen icon is saved', async () => {
    const sc = open([{ type: 'text' }]);
    const cardBefore = cards()[0];
    $('.icon-picker-trigger').click();
    const dialog = () => document.querySelector('.vui-modal');
    assert.equal(dialog().querySelector('.vui-modal-title').textContent, 'Choose Icon');
    const search = dialog().querySelector('input');
    assert.equal(search.placeholder, 'Search icons...');
    assert.equal(document.activeElement, search);
    assert.ok(dialog().querySelector('.icon-picker-item.active[title="play"]'));
    input(search, ' FOLD ');
    assert.deepEqual([...dialog().querySelectorAll('.icon-picker-item')].map((b) => b.title), ['folder', 'folder-apple']);
    document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    assert.equal(dialog(), null);
    assert.equal(sc.icon, 'play');
    assert.equal(saves().length, 0);
    $('.icon-picker-trigger').click();
    dialog().querySelector('.icon-picker-item[title="star"]').click();
    await settle();
    await settle();
    assert.equal(sc.icon, 'star');
    assert.equal(saves().at(-1).args.shortcut.icon, 'star');
    assert.notEqual(cards()[0], cardBefore, 'cards rendered again');
  });

  test('a dropdown trigger toggles its menu and closes the others; a click elsewhere closes all', () => {
    open([]);
    const folderMenu = $('.sc-category-dropdown .vui-dropdown-menu');
    const filterMenu = $('.library-category-dropdown .vui-dropdown-menu');
    const hidden = (m) => m.classList.contains('vui-hidden');
    $('.sc-category-dropdown .icon-dropdown-trigger').click();
    assert.ok(!hidden(folderMenu));
    $('.library-category-dropdown .icon-dropdown-trigger').click();
    assert.ok(hidden(folderMenu) && !hidden(filterMenu));
    $('.library-category-dropdown .icon-dropdown-trigger').click();
    assert.ok(hidden(filterMenu), 'a second click closes it');
    $('.sc-category-dropdown .icon-dropdown-trigger').click();
    $('.color-dropdown-trigger').click();
    $('.editor-steps-flow').click();
    assert.ok(hidden(folderMenu) && hidden($('.color-dropdown-popover')));
  });

  test('colour and folder choices save; the folder list joins folders and categories', async () => {
    const sc = open([], { category: 'Mine' });
    $('.color-dropdown-trigger').click();
    assert.ok(!$('.color-dropdown-popover').classList.contains('vui-hidden'));
    $('.color-swatch[data-color="pink"]').click();
    assert.equal(sc.color, 'pink');
    assert.ok($('.color-dropdown-popover').classList.contains('vui-hidden'));
    assert.ok($('.color-swatch-preview').classList.contains('card-color-pink'));
    // (the dashboard derives `folders` again after every save)
    store.set('folders', ['Zeta', 'alpha']);
    store.set('editingShortcut', sc);
    const items = $$('.sc-category-dropdown .vui-dropdown-item');
    const names = items.map((i) => i.textContent);
    for (const n of ['alpha', 'Mine', 'Work', 'Zeta']) assert.ok(names.includes(n), n);
    assert.deepEqual(names, [...names].sort((a, b) => a.localeCompare(b)));
    assert.ok(items.find((i) => i.textContent === 'Mine').classList.contains('selected'));
    // a folder name the menu may cut is its item's tooltip, as text; the filter's categories need none
    const markup = '<b>Long & "quoted"</b>';
    store.set('folders', ['Zeta', 'alpha', markup]);
    store.set('editingShortcut', sc);
    const tip = $$('.sc-category-dropdown .vui-dropdown-item').find((i) => i.textContent === markup);
    assert.equal(tip.title, markup);
    assert.equal(tip.querySelector('b'), null);
    assert.ok($$('.library-category-dropdown .vui-dropdown-item').every((i) => !i.hasAttribute('title')));
    store.set('folders', ['Zeta', 'alpha']);
    store.set('editingShortcut', sc);
    $('.sc-category-dropdown .icon-dropdown-trigger').click();
    items.find((i) => i.textContent === 'Zeta').click();
    assert.ok($('.sc-category-dropdown .vui-dropdown-menu').classList.contains('vui-hidden'));
    await settle();
    assert.equal(sc.category, 'Zeta');
    assert.equal(saves().at(-1).args.shortcut.category, 'Zeta');
    store.set('folders', []);
  });
});

describe('saving', () => {
  test('the whole shortcut goes out without _lastOutput, and the store list holds the open object', async () => {
    const sc = open([{ type: 'text', value: 'a' }, { type: 'show-result' }]);
    sc.steps[0]._lastOutput = 'secret output';
    const listBefore = store.get('shortcuts');
    input($('.sc-name-input'), '  Renamed  ');
    await settle();
    const sent = saves()[0].args.shortcut;
    assert.equal(sent.name, 'Renamed');
    assert.equal(sent.id, sc.id);
    assert.equal(sent.steps.length, 2);
    assert.ok(!JSON.stringify(sent).includes('_lastOutput'));
    assert.equal(sc.steps[0]._lastOutput, 'secret output', 'kept in memory');
    const list = store.get('shortcuts');
    assert.notEqual(list, listBefore);
    assert.equal(list.find((s) => s.id === sc.id), sc);
  });

  test('a cleared name keeps the saved name', async () => {
    const sc = open([]);
    const name = sc.name;
    input($('.sc-name-input'), '   ');
    await settle();
    assert.equal(sc.name, name);
    assert.equal(saves()[0].args.shortcut.name, name);
  });

  test('no field cuts a text: one an input cannot hold whole is edited in a text area', async () => {
    // WebKit keeps the first ed.INPUT_LIMIT units of an <input> and drops its line breaks.
    const over = 'é🎉"<b>'.repeat(ed.INPUT_LIMIT / 4);
    assert.ok(over.length > ed.INPUT_LIMIT);
    const sc = open([
      { type: 'show-result', value: over },
      { type: 'show-result', value: 'one\ntwo' },
      { type: 'run-shell-command', params: { command: 'ls', workingDirectory: over, timeoutSeconds: '30' } },
      { type: 'ask-input', value: 'Name?', parameter: over },
      { type: 'show-result', value: 'short' },
    ], { name: over });
    const controls = () => [$('.sc-name-input'), ...cards().map((c) => $$('.step-input, .step-param-input', c))].flat();
    const field = (el) => [el.tagName, el.value === over ? 'over' : el.value];
    assert.deepEqual(controls().map(field), [
      ['TEXTAREA', 'over'],
      ['TEXTAREA', 'over'],
      ['TEXTAREA', 'one\ntwo'],
      ['TEXTAREA', 'over'], ['INPUT', '30'],
      ['INPUT', 'Name?'], ['TEXTAREA', 'over'],
      ['INPUT', 'short'],
    ]);
    // the text areas keep the inputs' classes, so the cards' rules and the picker find them
    assert.ok($('.sc-name-input.long-text'));
    assert.equal($('.step-field-control[data-key="workingDirectory"]', cards()[2]).tagName, 'TEXTAREA');
    // Untouched, the name is saved as stored; typed in, it is saved whole.
    $('.color-swatch[data-color="red"]').click();
    await settle();
    assert.equal(saves().at(-1).args.shortcut.name, over);
    input($('.sc-name-input'), `${over}!`);
    input($$('.step-input', cards()[0])[0], `${over}?`);
    input($$('.step-input', cards()[1])[0], 'one\ntwo\nthree');
    await settle();
    const sent = saves().at(-1).args.shortcut;
    assert.equal(sent.name, `${over}!`);
    assert.deepEqual([sent.steps[0].value, sent.steps[1].value], [`${over}?`, 'one\ntwo\nthree']);
    assert.equal(sc.name, `${over}!`);
    // A shortcut with a name an input holds gets the input back.
    open([{ type: 'text', value: 'a' }], { name: 'Plain' });
    assert.deepEqual(field($('.sc-name-input')), ['INPUT', 'Plain']);
    open([{ type: 'text', value: 'a' }], { name: 'a\r\nb' });
    assert.equal($('.sc-name-input').tagName, 'TEXTAREA');
    await ed.runNode(0);
    assert.equal(saves().at(-1).args.shortcut.name, 'a\r\nb', 'a name no one typed in is saved as stored');
  });

  test('the name\'s text area stays one line: no line break from Enter or a paste, the stored ones kept', async () => {
    const keyDown = (el, key, extra = {}) => {
      const e = new window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...extra });
      el.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const beforeInput = (el, inputType) => {
      const e = new window.InputEvent('beforeinput', { inputType, bubbles: true, cancelable: true });
      el.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const paste = (el, text) => {
      const e = new window.Event('paste', { bubbles: true, cancelable: true });
      Object.defineProperty(e, 'clipboardData', { value: { getData: (t) => (t === 'text/plain' ? text : '') } });
      el.dispatchEvent(e);
      return e.defaultPrevented;
    };
    // [stored name, what the user does, the name saved]
    const cases = [
      ['First line\nSecond line', (el) => input(el, `${el.value}!`), 'First line\nSecond line!'],
      // "\r\n" and "\r" read back as "\n"; around the edit the stored text stays as it was
      ['a\r\nb\rc', (el) => input(el, `X${el.value}`), 'Xa\r\nb\rc'],
      ['a\r\nb\rc', (el) => input(el, 'a\nbc'), 'a\r\nbc'],
      ['a\r\nb', (el) => input(el, 'ab'), 'ab'],
      // a paste comes in as an input takes it: inner line breaks as spaces, trailing ones dropped
      ['one\ntwo', (el) => {
        el.setSelectionRange(3, 3);
        assert.ok(paste(el, 'x\r\ny\nz\n\n'));
        assert.equal(el.selectionStart, 8);
      }, 'onex y z\ntwo'],
      // (one without a line break is left to the text area: nothing is saved here)
      ['one\ntwo', (el) => assert.ok(!paste(el, ' plain')), null],
    ];
    for (const [stored, act, saved] of cases) {
      open([], { name: stored });
      const el = $('.sc-name-input');
      assert.equal(el.tagName, 'TEXTAREA');
      for (const [key, extra] of [['Enter', {}], ['Enter', { shiftKey: true }], ['Enter', { ctrlKey: true }]]) {
        assert.ok(keyDown(el, key, extra), `${key} ${JSON.stringify(extra)} is ignored`);
      }
      assert.ok(!keyDown(el, 'Enter', { isComposing: true }), 'Enter ending a composition is the input method\'s');
      assert.ok(!keyDown(el, 'a'));
      for (const type of ['insertLineBreak', 'insertParagraph']) assert.ok(beforeInput(el, type), type);
      assert.ok(!beforeInput(el, 'insertText'));
      act(el);
      await settle();
      assert.equal(saves().at(-1)?.args.shortcut.name ?? null, saved, JSON.stringify(stored));
    }
  });

  test('the name\'s text area shows the name\'s first line with text, and a drop comes in as one line', async () => {
    // the box shows one line of 34 px, as the page's style sheet draws it
    document.head.append(Object.assign(document.createElement('style'), { textContent: '.sc-name-input.long-text { line-height: 34px; }' }));
    for (const [name, line] of [['\nLeading', 1], [' \r\n\nThird', 2], ['First\nSecond', 0]]) {
      document.activeElement?.blur();
      open([], { name });
      assert.equal($('.sc-name-input').scrollTop / 34, line, JSON.stringify(name));
    }
    // WebKit inserts a dropped text where the pointer is and selects it: [stored, dropped, at, saved]
    const cases = [
      ['First line\nSecond line', 'Dropped\ntext', 22, 'First line\nSecond lineDropped text'],
      // trailing breaks dropped, the stored "\r\n" kept
      ['a\r\nb', 'x\ny\n\n', 1, 'ax y\r\nb'],
      // around text that repeats, the selection tells where the drop went
      ['aa\nb', 'a\na', 1, 'aa aa\nb'],
      ['one\ntwo', ' plain', 3, 'one plain\ntwo'],
    ];
    for (const [stored, dropped, at, saved] of cases) {
      open([], { name: stored });
      const el = $('.sc-name-input');
      el.dispatchEvent(new window.InputEvent('beforeinput', { inputType: 'insertFromDrop', data: dropped, bubbles: true, cancelable: true }));
      el.setRangeText(dropped, at, at, 'select');
      el.dispatchEvent(new window.InputEvent('input', { inputType: 'insertFromDrop', data: dropped, bubbles: true }));
      await settle();
      assert.equal(saves().at(-1).args.shortcut.name, saved, JSON.stringify([stored, dropped]));
      assert.equal(el.value.slice(el.selectionStart, el.selectionEnd), dropped.replace(/\n+$/, '').replace(/\n/g, ' '), 'the dropped text stays selected');
    }
  });

  test('a paste an input could not hold whole moves the field into a text area with the whole text', async () => {
    const doc = 'é🎉"<b>'.repeat(ed.INPUT_LIMIT / 4);
    const paste = (el, text, start, end = start) => {
      el.focus();
      el.setSelectionRange(start, end);
      const e = new window.Event('paste', { bubbles: true, cancelable: true });
      Object.defineProperty(e, 'clipboardData', { value: { getData: (t) => (t === 'text/plain' ? text : '') } });
      el.dispatchEvent(e);
      return e;
    };
    open([
      { type: 'show-result', value: 'ab' },
      { type: 'ask-input', value: 'Name?', parameter: 'p' },
    ], { name: 'Plain' });
    // a paste that fits stays the input's own
    assert.equal(paste($('.sc-name-input'), 'xyz', 1).defaultPrevented, false);
    assert.equal($('.sc-name-input').tagName, 'INPUT');
    const cases = [
      [() => $('.sc-name-input'), (sent) => sent.name, 'Plain', 2, 4],
      [() => $$('.step-input', cards()[0])[0], (sent) => sent.steps[0].value, 'ab', 1, 1],
      [() => $$('.step-param-input', cards()[1])[0], (sent) => sent.steps[1].parameter, 'p', 0, 1],
    ];
    for (const [el, sentOf, before, start, end] of cases) {
      assert.ok(paste(el(), doc, start, end).defaultPrevented);
      const area = el();
      const whole = before.slice(0, start) + doc + before.slice(end);
      assert.equal(area.tagName, 'TEXTAREA');
      assert.equal(area.value, whole);
      assert.equal(document.activeElement, area);
      assert.equal(area.selectionStart, start + doc.length);
      await settle();
      assert.equal(sentOf(saves().at(-1).args.shortcut), whole, 'the pasted text is saved whole');
      // the text area keeps the field's listeners
      input(area, `${whole}!`);
      await settle();
      assert.equal(sentOf(saves().at(-1).args.shortcut), `${whole}!`);
    }
  });

  test('huge texts are drawn bounded and saved whole', async () => {
    const big = (c) => c.repeat(1 << 20);
    const sc = open([
      { type: 'no-such-type', title: big('t'), value: big('v') },
      { type: 'run-shell-command', title: 'Shell', params: { command: '' } },
      { type: 'text', title: big('u'), value: 'x' },
      { type: 'set-variable', title: 'Set', value: big('n'), parameter: '' },
      { type: 'run-shell-command', title: 'Last', params: { command: big('c') } },
    ], { name: big('N'), category: big('F') });
    const bounded = (text, what) => assert.ok(text.length <= kit.TEXT_LIMIT + 1 && text.endsWith('…'), `${what}: ${text.length}`);
    bounded($('.step-label').textContent, 'step title');
    bounded($('.sc-category-dropdown .trigger-label').textContent, 'folder label');
    bounded($$('.sc-category-dropdown .vui-dropdown-item').find((b) => b.textContent.startsWith('F')).textContent, 'folder item');
    bounded($$('.editor-step-card')[1].querySelector('.port-src').textContent, 'input source');
    $$('.editor-step-card').at(-1).querySelector('.data-picker-trigger').click();
    const labels = [...$$('.editor-step-card').at(-1).querySelectorAll('.dm-label')].map((l) => l.textContent);
    assert.ok(labels.some((t) => t.startsWith('nnn')), 'the variable is offered');
    for (const label of labels) assert.ok(label.length <= kit.TEXT_LIMIT + 1, 'data menu label');
    const shown = [...shell.console.element.querySelectorAll('.vui-console-msg')].at(-1)?.textContent ?? '';
    assert.ok(shown.length <= kit.TEXT_LIMIT + 1, 'console line');
    // Edit inputs hold the whole text, and a save sends everything whole.
    assert.equal($('.step-input, .step-textarea').value.length, 1 << 20);
    $('.color-swatch[data-color="green"]').click();
    await settle();
    const sent = saves().at(-1).args.shortcut;
    assert.equal(sent.name, big('N'));
    assert.equal(sent.category, big('F'));
    assert.deepEqual(sent.steps.map((st) => st.title), [big('t'), 'Shell', big('u'), 'Set', 'Last']);
    assert.equal(sent.steps[0].value, big('v'));
    assert.equal(sent.steps[4].params.command, big('c'));
    assert.equal(sent.steps[3].value, big('n'));
  });

  test('a shortcut no longer in the list is not saved', async () => {
    const sc = open([{ type: 'text' }]);
    store.set('shortcuts', store.get('shortcuts').filter((s) => s.id !== sc.id));
    assert.equal(await ed.saveCurrent(), false);
    assert.equal(saves().length, 0);
  });

  test('a failing save is shown once until a save succeeds, and logged every time', async () => {
    open([{ type: 'text' }]);
    consoleErrors.mock.resetCalls();
    saveReply = () => { throw 'failed to write the shortcut file: No space left on device (os error 28)'; };
    const value = $('.step-textarea');
    input(value, 'a');
    input(value, 'ab');
    await settle();
    assert.deepEqual(toasts().filter((t) => t.includes('Save failed')),
      ['Save failed: failed to write the shortcut file: No space left on device (os error 28)']);
    assert.equal(consoleErrors.mock.callCount(), 2);
    saveReply = () => null;
    input(value, 'abc');
    await settle();
    saveReply = () => { throw 'again'; };
    input(value, 'abcd');
    await settle();
    assert.equal(toasts().filter((t) => t.includes('Save failed')).length, 2);
    assert.ok(toasts().includes('Save failed: again'));
  });

  test('a single edit whose save fails shows the failure each time, and a step added so is not reported as added', async () => {
    const sc = open([{ type: 'text' }]);
    const denied = 'failed to write Work/shortcut.tv: Permission denied (os error 13)';
    saveReply = () => { throw denied; };
    const row = () => $('.library-action-item[data-type="alert"]');
    const plus = () => $('.lib-add-btn', row()).dispatchEvent(new window.MouseEvent('click', { bubbles: true, detail: 1 }));
    const edits = [
      ['"+"', plus],
      ['a double-click', () => row().dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true }))],
      ['a drop', () => {
        const dt = transfer({});
        drag(row(), 'dragstart', dt);
        drag($('.editor-steps-flow'), 'dragover', dt);
        drag($('.editor-steps-flow'), 'drop', dt);
        drag(row(), 'dragend', dt);
      }],
      ['a move', () => $('.move-down-btn').click()],
      ['a colour', () => $('.color-swatch[data-color="red"]').click()],
    ];
    for (const [edit, act] of edits) {
      clearToasts();
      act();
      await settle();
      assert.deepEqual(toasts(), [`Save failed: ${denied}`], edit);
    }
    assert.deepEqual(sc.steps.map((s) => s.type), ['alert', 'text', 'alert', 'alert'], 'kept in the page for the next save');
    saveReply = () => null;
    clearToasts();
    plus();
    await settle();
    assert.deepEqual(toasts(), ['Added "Show Alert" step']);
    assert.equal(saves().at(-1).args.shortcut.steps.length, 5);
  });

  test('the first failed save after opening a shortcut shows, whatever failed before', async () => {
    saveReply = () => { throw 'Permission denied'; };
    const failures = () => toasts().filter((t) => t === 'Save failed: Permission denied').length;
    const typeIn = async () => {
      const value = $('.step-textarea');
      input(value, `${value.value}x`);
      await settle();
    };
    const alpha = open([{ type: 'text' }]);
    await typeIn();
    await typeIn();
    assert.equal(failures(), 1, 'typing on in the same shortcut may stay one toast');
    open([{ type: 'text' }]);
    clearToasts();
    await typeIn();
    assert.equal(failures(), 1, 'another shortcut');
    clearToasts();
    shell.views.show('home');
    store.set('editingShortcut', alpha);
    shell.views.show('editor');
    await typeIn();
    assert.equal(failures(), 1, 'the first shortcut opened again');
  });

  test('runs never start when the save fails or saves nothing', async () => {
    const sc = open([{ type: 'text' }, { type: 'wait' }]);
    saveReply = () => { throw 'disk gone'; };
    await ed.runEditor();
    await ed.runNode(1);
    assert.equal(host.calls.filter((c) => c.cmd.startsWith('run_')).length, 0);
    assert.equal(toasts().filter((t) => t === 'Run not started: disk gone').length, 2);
    assert.equal(document.querySelector('.progress-custom'), null);
    saveReply = () => null;
    clearToasts();
    store.set('shortcuts', store.get('shortcuts').filter((s) => s.id !== sc.id));
    await ed.runNode(0);
    assert.equal(host.calls.filter((c) => c.cmd.startsWith('run_')).length, 0);
    assert.ok(toasts().some((t) => t.startsWith('Run not started:')));
  });
});

describe('data picker', () => {
  const openMenu = (card) => {
    $('.data-picker-trigger', card).click();
    const menu = $('.data-menu', card);
    assert.ok(!menu.classList.contains('vui-hidden'));
    return menu;
  };
  const press = (el) => {
    const ev = new window.MouseEvent('mousedown', { bubbles: true, cancelable: true });
    el.dispatchEvent(ev);
    return ev;
  };

  test('inserts at the caret of the remembered input, keeps the focus, saves and updates the wire', async () => {
    const sc = open([{ type: 'text', value: 'Enter text here' }, { type: 'show-result', value: 'Hello world' }]);
    const card = cards()[1];
    const value = $('.step-input', card);
    value.focus();
    value.setSelectionRange(6, 6);
    assert.equal(wires()[0].className, 'step-wire literal');
    const menu = openMenu(card);
    const prev = $('.data-menu-item.prev', menu);
    assert.equal($('.dm-label', prev).textContent, 'Previous output');
    const ev = press(prev);
    assert.ok(ev.defaultPrevented, 'the press keeps the focus');
    assert.equal(value.value, 'Hello {input}world');
    assert.equal(sc.steps[1].value, 'Hello {input}world');
    assert.equal(value.selectionStart, 13);
    assert.equal(value.selectionEnd, 13);
    assert.equal(document.activeElement, value);
    assert.ok(menu.classList.contains('vui-hidden'));
    assert.equal(wires()[0].className, 'step-wire ok');
    await settle();
    assert.equal(saves().at(-1).args.shortcut.steps[1].value, 'Hello {input}world');
  });

  test('replaces a selection; without a remembered input it takes the first value input', () => {
    open([{ type: 'text', value: 'x' }, { type: 'ask-input', value: 'abcdef', parameter: 'Text' }]);
    const card = cards()[1];
    const value = $('.step-input', card);
    value.setSelectionRange(1, 4);
    press($('.data-menu-item.prev', openMenu(card)));
    assert.equal(value.value, 'a{input}ef');
    assert.equal(document.activeElement, value);
  });

  test('lists earlier producing steps by position and variables, and closes other menus', () => {
    open([
      { type: 'text', value: 'a' },
      { type: 'set-variable', value: 'city', parameter: 'Paris' },
      { type: 'count', value: '', parameter: 'Items' },
      { type: 'run-shell-command', params: { command: 'echo', workingDirectory: '', timeoutSeconds: '30' } },
    ]);
    const c = cards();
    const first = openMenu(c[2]);
    const menu = openMenu(c[3]);
    assert.ok(first.classList.contains('vui-hidden'), 'one data menu at a time');
    assert.deepEqual($$('.data-menu-group', menu).map((g) => g.textContent), ['Steps', 'Variables']);
    const rows = $$('.data-menu-item:not(.prev)', menu).map((b) => b.textContent);
    assert.deepEqual(rows, ['1TextText', '3CountNumber', '{ }city']);
    // the Command field is remembered once focused
    const command = $$('.step-field-control', c[3])[0];
    command.focus();
    command.setSelectionRange(4, 4);
    press($$('.data-menu-item:not(.prev)', menu)[1]);
    assert.equal(command.value, 'echo{step:step-3}');
    // a click outside any picker hides every data menu
    openMenu(c[3]);
    document.body.click();
    assert.ok($('.data-menu', c[3]).classList.contains('vui-hidden'));
  });
});

describe('drag and drop from the library', () => {
  // Cards 100 px apart, 80 px high: middles at 40, 140, 240...
  const layout = () => cards().forEach((c, i) => {
    c.getBoundingClientRect = () => ({ top: i * 100, height: 80, bottom: i * 100 + 80, left: 0, right: 100, width: 100 });
  });
  const dropAt = async (y, data = { 'text/plain': 'alert' }, target = $('.editor-steps-flow')) => {
    const dt = transfer(data);
    drag(target, 'dragenter', dt, y);
    const over = drag(target, 'dragover', dt, y);
    const drop = drag(target, 'drop', dt, y);
    await settle();
    await settle();
    return { over, drop, dt };
  };

  const cases = [
    ['on the upper half of the second card', 110, 1],
    ['on the lower half of the first card', 60, 1],
    ['on the upper half of the first card', 10, 0],
    ['below the middle of the last card', 250, 3],
  ];
  for (const [where, y, at] of cases) {
    test(`a row dropped ${where} lands at position ${at + 1}`, async () => {
      const sc = open([{ type: 'text', title: 'A' }, { type: 'text', title: 'B' }, { type: 'text', title: 'C' }]);
      layout();
      const { over, drop, dt } = await dropAt(y);
      assert.ok(over.defaultPrevented && drop.defaultPrevented);
      assert.equal(dt.dropEffect, 'copy');
      assert.equal(sc.steps.length, 4);
      assert.equal(sc.steps[at].type, 'alert');
      assert.equal(sc.steps[at].title, 'Show Alert');
      assert.equal(sc.actionsCount, 4);
      assert.equal($('.step-drop-indicator'), null);
      assert.equal(saves().at(-1).args.shortcut.steps[at].type, 'alert');
      assert.ok(toasts().includes('Added "Show Alert" step'));
    });
  }

  test('the indicator goes before the card under the pointer, and leaves with the last dragleave', () => {
    open([{ type: 'text' }, { type: 'text' }]);
    layout();
    const list = $('.editor-steps-flow');
    const dt = transfer({ 'text/plain': 'alert' });
    drag(list, 'dragenter', dt, 110);
    drag(cards()[1], 'dragenter', dt, 110);
    drag(list, 'dragover', dt, 110);
    assert.equal($('.step-drop-indicator').nextElementSibling, cards()[1]);
    drag(list, 'dragover', dt, 500);
    assert.equal($('.step-drop-indicator').previousElementSibling, cards()[1]);
    drag(list, 'dragleave', dt, 500);
    assert.ok($('.step-drop-indicator'), 'still inside the pane');
    drag(list, 'dragleave', dt, 500);
    assert.equal($('.step-drop-indicator'), null);
  });

  test('a drop on an empty list adds the first step', async () => {
    const sc = open([]);
    const dt = transfer({ text: 'wait' });
    drag($('.editor-steps-flow'), 'dragover', dt, 5);
    assert.equal($('.step-drop-indicator').nextElementSibling, $('.empty-steps-info'));
    drag($('.editor-steps-flow'), 'drop', dt, 5);
    await settle();
    assert.deepEqual(sc.steps.map((s) => s.type), ['wait']);
  });

  test('text that is no step type adds nothing: into a field it is left to the page, elsewhere it never navigates', async () => {
    const sc = open([{ type: 'text', value: 'x' }]);
    layout();
    const onField = await dropAt(10, { 'text/plain': 'some words' }, $('.step-textarea'));
    assert.equal(onField.drop.defaultPrevented, false);
    const link = await dropAt(10, { 'text/plain': 'https://example.org/', 'text/uri-list': 'https://example.org/' }, $('.editor-steps-flow'));
    assert.equal(link.drop.defaultPrevented, true);
    const file = { Files: '' };
    const overLibrary = drag($('.library-actions-list'), 'dragover', transfer(file));
    const dropLibrary = drag($('.library-actions-list'), 'drop', transfer(file));
    assert.ok(overLibrary.defaultPrevented && dropLibrary.defaultPrevented);
    assert.equal(sc.steps.length, 1);
  });

  test('over a text field, text from elsewhere is left to the field; a library row is a step there too', async () => {
    const sc = open([{ type: 'text', value: 'x' }, { type: 'show-result', value: 'y' }]);
    layout();
    const fields = [$('.sc-name-input'), $('.step-textarea'), $('.step-input')];
    for (const field of fields) {
      // even a text that names a step type, when it was dragged from a field
      const dt = transfer({ 'text/plain': 'alert' });
      drag($('.editor-steps-flow'), 'dragenter', dt, 110);
      drag($('.editor-steps-flow'), 'dragover', dt, 110);
      assert.ok($('.step-drop-indicator'));
      drag(field, 'dragenter', dt, 110);
      assert.equal(drag(field, 'dragover', dt, 110).defaultPrevented, false, field.className);
      assert.equal($('.step-drop-indicator'), null, 'no indicator over the field');
      assert.equal(drag(field, 'drop', dt, 110).defaultPrevented, false);
    }
    await settle();
    assert.equal(sc.steps.length, 2);
    const row = $('.library-action-item[data-type="alert"]');
    const dt = transfer({});
    drag(row, 'dragstart', dt);
    drag(fields[2], 'dragenter', dt, 110);
    assert.ok(drag(fields[2], 'dragover', dt, 110).defaultPrevented);
    assert.equal($('.step-drop-indicator').nextElementSibling, cards()[1]);
    assert.ok(drag(fields[2], 'drop', dt, 110).defaultPrevented);
    drag(row, 'dragend', dt);
    await settle();
    assert.deepEqual(sc.steps.map((s) => s.type), ['text', 'alert', 'show-result']);
  });

  test('a library row puts its type into the drag as text/plain for copying', () => {
    open([]);
    const row = $('.library-action-item[data-type="speak"]');
    const dt = transfer({});
    drag(row, 'dragstart', dt);
    assert.equal(dt.getData('text/plain'), 'speak');
    assert.equal(dt.effectAllowed, 'copy');
    assert.equal(row.getAttribute('draggable'), 'true');
  });
});

describe('action library', () => {
  const groups = () => $$('.library-category-group').map((g) => ({
    name: $('.category-header-label', g).textContent,
    count: $('.category-count', g).textContent,
    open: !$('.library-category-items', g).classList.contains('vui-hidden'),
    rows: $$('.library-action-item', g).map((r) => r.dataset.type),
  }));
  const search = (text) => input($('.library-search-input'), text);
  const filter = (label) => {
    $('.library-category-dropdown .icon-dropdown-trigger').click();
    $$('.library-category-dropdown .vui-dropdown-item').find((i) => i.textContent === label).click();
  };

  beforeEach(() => {
    open([]);
    search('');
    filter('All');
  });

  test('with nothing stored every group is collapsed, with its count', () => {
    ed.updateLibrary();
    assert.deepEqual(groups().map((g) => [g.name, g.count, g.open]), [
      ['Scripting', '14', false], ['Text', '9', false], ['OpenAI', '8', false], ['Nimbra', '3', false],
      ['Media', '7', false], ['Apps', '10', false], ['Files', '5', false], ['Utilities', '6', false],
    ]);
  });

  test('search matches title, description, category and type, opening every group', () => {
    search('pdf');
    assert.deepEqual(groups(), [{ name: 'Files', count: '2', open: true, rows: ['make-pdf', 'extract-pdf-text'] }]);
    assert.equal($$('.library-action-item .badge-preview').length, 2);
    search('  IMAGE ');
    assert.deepEqual(groups().flatMap((g) => g.rows).sort(),
      ['crop-image', 'find-media', 'get-latest-media', 'make-pdf', 'openai-image', 'openai-vision', 'resize-image']);
    search('nimbra');
    assert.deepEqual(groups().map((g) => g.name), ['Nimbra'], 'by category');
    search('stop-output');
    assert.deepEqual(groups().flatMap((g) => g.rows), ['stop-output'], 'by type');
    search('zzzz');
    assert.equal($('.library-actions-list').textContent, 'No actions match search');
  });

  test('the category filter narrows to one group; with a search only its matches', () => {
    filter('Nimbra');
    assert.equal($('.library-category-dropdown .trigger-label').textContent, 'Nimbra');
    assert.deepEqual(groups().map((g) => [g.name, g.open]), [['Nimbra', false]]);
    filter('Media');
    search('image');
    assert.deepEqual(groups(), [{ name: 'Media', count: '4', open: true,
      rows: ['find-media', 'get-latest-media', 'resize-image', 'crop-image'] }]);
    const items = $$('.library-category-dropdown .vui-dropdown-item');
    assert.deepEqual(items.filter((i) => i.classList.contains('selected')).map((i) => i.textContent), ['Media']);
  });

  test('header clicks flip and store the group, in place; during a search they do nothing', () => {
    const header = () => $$('.library-category-header').find((x) => x.textContent.startsWith('Text'));
    const list = $('.library-actions-list');
    const groupBefore = header().parentElement;
    header().click();
    assert.equal(header().parentElement, groupBefore, 'not rendered again');
    assert.deepEqual(JSON.parse(localStorage.getItem('tavrin-library-collapsed-categories')), { Text: false });
    assert.equal(groups().find((g) => g.name === 'Text').open, true);
    header().click();
    assert.equal(groups().find((g) => g.name === 'Text').open, false);
    header().click();
    search('text');
    const stored = localStorage.getItem('tavrin-library-collapsed-categories');
    $$('.library-category-header').find((x) => x.textContent.startsWith('Scripting')).click();
    assert.equal(localStorage.getItem('tavrin-library-collapsed-categories'), stored);
    search('');
    assert.deepEqual(groups().filter((g) => g.open).map((g) => g.name), ['Text'], 'stored flags restored');
    assert.ok(list.isConnected);
  });

  test('a stored value that is no JSON object counts as absent, with a console note', () => {
    for (const bad of ['not json', '[true]', '5', 'null']) {
      consoleWarns.mock.resetCalls();
      localStorage.setItem('tavrin-library-collapsed-categories', bad);
      ed.updateLibrary();
      assert.ok(groups().every((g) => !g.open), bad);
      assert.equal(consoleWarns.mock.callCount(), 1, bad);
      assert.deepEqual(ed.getCollapsedState(), {});
    }
    localStorage.setItem('tavrin-library-collapsed-categories', '{"Media":false,"Text":true}');
    ed.updateLibrary();
    assert.deepEqual(groups().filter((g) => g.open).map((g) => g.name), ['Media']);
  });

  test('double-clicking a row or pressing its "+" adds one step at the end; a double click on "+" adds one', async () => {
    const sc = store.get('editingShortcut');
    search('show alert');
    const row = $('.library-action-item[data-type="alert"]');
    row.dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true }));
    await settle();
    assert.deepEqual(sc.steps.map((s) => [s.type, s.title, s.value, s.parameter, s.params]),
      [['alert', 'Show Alert', 'Hello from Tavrin.', null, {}]]);
    assert.ok(toasts().includes('Added "Show Alert" step'));
    const add = $('.library-action-item[data-type="alert"] .lib-add-btn');
    for (const [type, detail] of [['click', 1], ['click', 2], ['dblclick', 2]]) {
      add.dispatchEvent(new window.MouseEvent(type, { bubbles: true, detail }));
    }
    await settle();
    assert.equal(sc.steps.length, 2);
    search('shell');
    $('.library-action-item[data-type="run-shell-command"] .lib-add-btn').click();
    await settle();
    assert.deepEqual(sc.steps[2].params, { command: '', workingDirectory: '', timeoutSeconds: '30' });
    assert.equal($$('.step-field-label', cards()[2]).length, 3);
    assert.equal(new Set(sc.steps.map((s) => s.id)).size, 3);
    assert.match(sc.steps[2].id, /^step-\d{13}[0-9a-z]{0,5}$/);
    assert.equal(saves().at(-1).args.shortcut.steps.length, 3);
  });
});

describe('runs from the editor', () => {
  test('a whole run saves, marks each card executing, then shows results and outputs', async () => {
    const sc = open([{ type: 'text', value: 'hello' }, { type: 'wait', value: '0' }]);
    sc.steps[1]._lastOutput = 'stale';
    const seen = [];
    stepReply = ({ stepId }) => {
      seen.push([stepId, cards().map((c) => c.classList.contains('executing'))]);
      return stepId === 'step-1'
        ? { result: { stepId, type: 'text', status: 'ok', output: 'x'.repeat(70) }, state: { variables: {}, stepOutputs: {}, output: null, stopped: false } }
        : { result: { stepId, type: 'wait', status: 'error', message: 'boom' }, state: null };
    };
    await ed.runEditor();
    assert.equal(host.calls[0].cmd, 'save_shortcut');
    assert.deepEqual(seen, [['step-1', [true, false]], ['step-2', [false, true]]]);
    const [a, b] = cards();
    assert.ok(!a.classList.contains('executing') && !b.classList.contains('executing'));
    assert.equal($('.step-run-result.ok', a).textContent, 'x'.repeat(70));
    assert.equal($('.step-port.output .port-value', a).textContent, `${'x'.repeat(60)}…`);
    assert.equal($('.port-value', a).title, 'Output from the last run');
    assert.ok(a.classList.contains('has-output'));
    assert.equal($('.step-run-result.error', b).textContent, 'boom');
    assert.equal(sc.steps[1]._lastOutput, undefined);
    document.querySelector('.progress-custom .vui-btn')?.click();
  });

  test('a node run saves first and marks only its card', async () => {
    const sc = open([{ type: 'text', value: 'hello' }, { type: 'show-result' }]);
    await ed.runNode(0);
    assert.deepEqual(host.calls.map((c) => c.cmd), ['save_shortcut', 'run_shortcut_step_by_id']);
    assert.deepEqual(host.calls[1].args, { id: sc.id, stepId: 'step-1' });
    const [a, b] = cards();
    assert.equal($('.step-run-result.ok', a).textContent, 'node out');
    assert.equal($('.port-value', a).title, 'Output from this node run');
    assert.ok(!a.classList.contains('executing'));
    assert.equal($('.step-run-result', b), null);
    // a second node run replaces the earlier result line
    await ed.runNode(0);
    assert.equal($$('.step-run-result', a).length, 1);
  });
});

// Web mode is fixed when the bridge is first imported, so it runs in a process of its own.
test('in web mode the whole list goes to local storage, without run outputs', () => {
  const script = `
    import { setupDom } from './tests/js/env.mjs';
    setupDom();
    const kit = await import('vokit');
    const home = await import('./ui/modules/home.js');
    const ed = await import('./ui/modules/editor.js');
    const store = kit.createStore();
    const shell = kit.createShell({ store });
    const other = { id: 'sc-o', name: 'Other', steps: [{ id: 'step-1', type: 'text', value: 'o', _lastOutput: 'x' }] };
    const open = { id: 'sc-w', name: 'Web', category: '', steps: [{ id: 'step-1', type: 'text', value: 'w', _lastOutput: 'y' }] };
    store.set('shortcuts', [other, open]);
    (home.default ?? home.home).init(shell, store);
    (ed.default ?? ed.editor).init(shell, store);
    store.set('shortcuts', [other, open]);
    store.set('editingShortcut', open);
    shell.views.show('editor');
    const ok = await ed.saveCurrent();
    process.stdout.write(JSON.stringify({ ok, stored: JSON.parse(localStorage.getItem('tavrin-shortcuts')), kept: open.steps[0]._lastOutput }));
    process.exit(0);
  `;
  const root = fileURLToPath(new URL('../..', import.meta.url));
  const r = spawnSync(process.execPath, ['--input-type=module', '-e', script], { cwd: root, encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 0, r.stderr);
  const { ok, stored, kept } = JSON.parse(r.stdout);
  assert.equal(ok, true);
  assert.deepEqual(stored.map((s) => s.id), ['sc-o', 'sc-w']);
  assert.ok(!JSON.stringify(stored).includes('_lastOutput'));
  assert.equal(stored[1].category, 'Starter Shortcuts');
  assert.equal(kept, 'y');
});
