import { describe, test, before, mock } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom } from './env.mjs';

let dom;

before(async () => {
  setupDom({ html: '<p id="here">x</p>' });
  dom = await import('vokit/dom.js');
});

describe('h', () => {
  test('attributes in key order; null and undefined skipped; empty text gives a bare flag', () => {
    const { h } = dom;
    const el = h('input', {
      id: 'f', class: 'vui-x big', title: null, placeholder: undefined, 'data-autofocus': '', tabindex: 0,
      'aria-label': 'Name', disabled: '',
    });
    assert.equal(el.tagName, 'INPUT');
    assert.deepEqual(el.getAttributeNames(), ['id', 'class', 'data-autofocus', 'tabindex', 'aria-label', 'disabled']);
    assert.equal(el.className, 'vui-x big');
    assert.equal(el.getAttribute('data-autofocus'), '');
    assert.equal(el.getAttribute('tabindex'), '0');
    assert.equal(el.disabled, true);
    assert.equal(h('div', null).attributes.length, 0);
  });

  test('on… keys with a function listen for the lower-cased event; other values set nothing', () => {
    const { h } = dom;
    const click = mock.fn();
    const down = mock.fn();
    const el = h('button', { onClick: click, onmousedown: down, onKeyDown: 'alert(1)', onfocus: {}, onblur: null }, 'Save');
    el.click();
    el.dispatchEvent(new MouseEvent('mousedown'));
    el.dispatchEvent(new KeyboardEvent('keydown'));
    assert.equal(click.mock.callCount(), 1);
    assert.equal(down.mock.callCount(), 1);
    assert.equal(click.mock.calls[0].arguments[0].type, 'click');
    assert.deepEqual(el.getAttributeNames(), [], 'no inline handler attribute is ever written');
  });

  test('dataset and style', () => {
    const { h } = dom;
    const el = h('div', { dataset: { stepId: 'step-1', n: 2 }, style: { color: 'red', marginTop: '4px', '--gap': '3px' } });
    assert.equal(el.getAttribute('data-step-id'), 'step-1');
    assert.equal(el.dataset.n, '2');
    assert.equal(el.style.color, 'red');
    assert.equal(el.style.marginTop, '4px');
    assert.equal(el.style.getPropertyValue('--gap'), '3px');
    const text = h('div', { style: 'color: blue; width: 2px' });
    assert.equal(text.getAttribute('style'), 'color: blue; width: 2px');
    assert.equal(text.style.width, '2px');
  });

  test('children: one level of arrays, skipped values, nodes, raw markup and literal text', () => {
    const { h, raw } = dom;
    const span = document.createElement('span');
    const el = h('div', null,
      ['a', null, ['b', 'c']], undefined, false, 0, '', true, span,
      raw('<b class="m">bold</b>'), '<img src=x onerror=alert(1)>', 7);
    const kinds = [...el.childNodes].map((n) => (n.nodeType === 3 ? `text:${n.data}` : n.nodeName));
    assert.deepEqual(kinds, ['text:a', 'text:b,c', 'text:0', 'text:', 'text:true', 'SPAN', 'B', 'text:<img src=x onerror=alert(1)>', 'text:7']);
    assert.equal(el.querySelector('img'), null);
    assert.equal(el.querySelector('b.m').textContent, 'bold');
    assert.deepEqual(raw('<i>'), { __vuiRaw: true, html: '<i>' });
  });

  test('a look-alike object is text, not markup', () => {
    const { h } = dom;
    const el = h('div', null, { __vuiRaw: 'yes', html: '<b>x</b>' });
    assert.equal(el.querySelector('b'), null);
  });

  test('the button of the usual case', () => {
    const { h } = dom;
    const onClick = mock.fn();
    const b = h('button', { class: 'vui-btn', onClick, title: null }, 'Save');
    b.click();
    assert.equal(b.outerHTML, '<button class="vui-btn">Save</button>');
    assert.equal(onClick.mock.callCount(), 1);
  });
});

describe('helpers', () => {
  test('$ finds by id', () => {
    assert.equal(dom.$('here').textContent, 'x');
    assert.equal(dom.$('nope'), null);
  });

  test('escapeHtml and escapeRegExp', () => {
    assert.equal(dom.escapeHtml(`<a href="x" title='y'>&amp;</a>`), '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;');
    assert.equal(dom.escapeHtml(42), '42');
    const special = 'a.b*c+d?e^f$g{h}i(j)k|l[m]n\\o';
    assert.equal(dom.escapeRegExp(special), 'a\\.b\\*c\\+d\\?e\\^f\\$g\\{h\\}i\\(j\\)k\\|l\\[m\\]n\\\\o');
    assert.ok(new RegExp(`^${dom.escapeRegExp(special)}$`).test(special));
    assert.equal(dom.escapeRegExp('a-b/c'), 'a-b/c');
  });

  test('debounce runs once with the last arguments; cancel drops the pending run', () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      const fn = mock.fn();
      const d = dom.debounce(fn, 100);
      d(1); mock.timers.tick(60); d(2); mock.timers.tick(99);
      assert.equal(fn.mock.callCount(), 0);
      mock.timers.tick(1);
      assert.deepEqual(fn.mock.calls.map((c) => c.arguments), [[2]]);

      const byDefault = dom.debounce(fn);
      byDefault('x', 'y'); mock.timers.tick(179);
      assert.equal(fn.mock.callCount(), 1);
      mock.timers.tick(1);
      assert.deepEqual(fn.mock.calls[1].arguments, ['x', 'y']);

      d(3); d.cancel(); mock.timers.tick(1000);
      assert.equal(fn.mock.callCount(), 2);
      d.cancel();
    } finally {
      mock.timers.reset();
    }
  });

  test('fmtDate: day, short month, year and two-digit time; empty for no valid date', () => {
    const d = new Date(2026, 6, 5, 14, 3);
    const text = dom.fmtDate(d);
    for (const part of ['5', 'Jul', '2026', '03']) assert.ok(text.includes(part), `${text} has ${part}`);
    assert.equal(dom.fmtDate(d.getTime()), text);
    assert.equal(dom.fmtDate(d.toISOString()), text);
    for (const bad of [undefined, NaN, 'not a date', {}, Symbol('s')]) assert.equal(dom.fmtDate(bad), '');
  });

  test('fmtBytes', () => {
    const cases = [
      [0, '0 B'], [512, '512 B'], [1.5, '1.5 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
      [1048576, '1.0 MB'], [1024 ** 3 * 2.25, '2.3 GB'], [1024 ** 4, '1.0 TB'], [1024 ** 5, '1024.0 TB'],
      [-1, ''], [NaN, ''], [Infinity, ''], ['1024', ''], [null, ''], [undefined, ''],
    ];
    for (const [n, want] of cases) assert.equal(dom.fmtBytes(n), want, String(n));
  });
});

describe('clipText', () => {
  test('texts up to the bound stay as they are; longer ones end in an ellipsis, never inside a surrogate pair', () => {
    const { clipText, TEXT_LIMIT } = dom;
    const cases = [
      [null, undefined, ''],
      [42, undefined, '42'],
      ['abc', 3, 'abc'],
      ['abcd', 3, 'abc…'],
      ['ab😀c', 3, 'ab…'],
      ['ab😀c', 4, 'ab😀…'],
      ['x'.repeat(TEXT_LIMIT), undefined, 'x'.repeat(TEXT_LIMIT)],
      ['x'.repeat(TEXT_LIMIT + 1), undefined, `${'x'.repeat(TEXT_LIMIT)}…`],
    ];
    for (const [value, max, expected] of cases) assert.equal(clipText(value, max), expected, `${String(value).slice(0, 8)} / ${max}`);
  });
});
