import { describe, test, before, mock } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom } from './env.mjs';

const NAMES = ['search', 'plus', 'minus', 'x', 'check', 'edit', 'trash', 'save', 'settings', 'refresh', 'play',
  'stop', 'chevron-up', 'chevron-down', 'chevron-left', 'chevron-right', 'panel-left', 'panel-right', 'calendar',
  'graph', 'document', 'folder', 'folder-apple', 'code', 'checklist', 'more', 'alert', 'info', 'help', 'sun', 'moon',
  'terminal', 'layers', 'dashboard', 'filter', 'copy', 'external', 'maximize', 'minimize', 'workspace', 'shield',
  'clock', 'star', 'sparkles', 'mic', 'volume', 'image', 'tag', 'command', 'file'];

// Feather 4.29.2 drawings (dist/icons.json) of the icons the kit names differently, and a few of the same name.
const FEATHER = [
  ['edit', 'edit-3',
    '<path d="M12 20h9"></path><path d="M16.5 3.5a2.121 2.121 0 0 1 3 3L7 19l-4 1 1-4L16.5 3.5z"></path>'],
  ['trash', 'trash-2',
    '<polyline points="3 6 5 6 21 6"></polyline><path d="M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6m3 0V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2"></path><line x1="10" y1="11" x2="10" y2="17"></line><line x1="14" y1="11" x2="14" y2="17"></line>'],
  ['refresh', 'refresh-cw',
    '<polyline points="23 4 23 10 17 10"></polyline><polyline points="1 20 1 14 7 14"></polyline><path d="M3.51 9a9 9 0 0 1 14.85-3.36L23 10M1 14l4.64 4.36A9 9 0 0 0 20.49 15"></path>'],
  ['panel-left', 'sidebar',
    '<rect x="3" y="3" width="18" height="18" rx="2" ry="2"></rect><line x1="9" y1="3" x2="9" y2="21"></line>'],
  ['checklist', 'list',
    '<line x1="8" y1="6" x2="21" y2="6"></line><line x1="8" y1="12" x2="21" y2="12"></line><line x1="8" y1="18" x2="21" y2="18"></line><line x1="3" y1="6" x2="3.01" y2="6"></line><line x1="3" y1="12" x2="3.01" y2="12"></line><line x1="3" y1="18" x2="3.01" y2="18"></line>'],
  ['more', 'more-horizontal',
    '<circle cx="12" cy="12" r="1"></circle><circle cx="19" cy="12" r="1"></circle><circle cx="5" cy="12" r="1"></circle>'],
  ['alert', 'alert-triangle',
    '<path d="M10.29 3.86L1.82 18a2 2 0 0 0 1.71 3h16.94a2 2 0 0 0 1.71-3L13.71 3.86a2 2 0 0 0-3.42 0z"></path><line x1="12" y1="9" x2="12" y2="13"></line><line x1="12" y1="17" x2="12.01" y2="17"></line>'],
  ['help', 'help-circle',
    '<circle cx="12" cy="12" r="10"></circle><path d="M9.09 9a3 3 0 0 1 5.83 1c0 2-3 3-3 3"></path><line x1="12" y1="17" x2="12.01" y2="17"></line>'],
  ['external', 'external-link',
    '<path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6"></path><polyline points="15 3 21 3 21 9"></polyline><line x1="10" y1="14" x2="21" y2="3"></line>'],
  ['maximize', 'maximize-2',
    '<polyline points="15 3 21 3 21 9"></polyline><polyline points="9 21 3 21 3 15"></polyline><line x1="21" y1="3" x2="14" y2="10"></line><line x1="3" y1="21" x2="10" y2="14"></line>'],
  ['minimize', 'minimize-2',
    '<polyline points="4 14 10 14 10 20"></polyline><polyline points="20 10 14 10 14 4"></polyline><line x1="14" y1="10" x2="21" y2="3"></line><line x1="3" y1="21" x2="10" y2="14"></line>'],
  ['workspace', 'layers',
    '<polygon points="12 2 2 7 12 12 22 7 12 2"></polygon><polyline points="2 17 12 22 22 17"></polyline><polyline points="2 12 12 17 22 12"></polyline>'],
  ['file', 'file',
    '<path d="M13 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z"></path><polyline points="13 2 13 9 20 9"></polyline>'],
  ['play', 'play',
    '<polygon points="5 3 19 12 5 21 5 3"></polygon>'],
  ['x', 'x',
    '<line x1="18" y1="6" x2="6" y2="18"></line><line x1="6" y1="6" x2="18" y2="18"></line>'],
];

const OWN = ['stop', 'volume', 'panel-right', 'graph', 'document', 'dashboard', 'sparkles', 'folder-apple'];

let icons;

before(async () => {
  setupDom({});
  icons = await import('vokit/icons.js');
});

const SVG_NS = 'http://www.w3.org/2000/svg';
function parse(markup) {
  const doc = new DOMParser().parseFromString(markup.replace('<svg ', `<svg xmlns="${SVG_NS}" `), 'image/svg+xml');
  assert.equal(doc.getElementsByTagName('parsererror').length, 0, markup);
  return doc.documentElement;
}
const inner = (name) => icons.icon(name).replace(/^<svg[^>]*>/, '').replace(/<\/svg>$/, '');

describe('icons', () => {
  test('the 50 names in table order, each drawing a well-formed svg with the fixed attributes', () => {
    assert.deepEqual(icons.iconNames, NAMES);
    const warn = mock.method(console, 'warn', () => {});
    try {
      for (const name of NAMES) {
        const svg = parse(icons.icon(name));
        assert.equal(svg.localName, 'svg');
        assert.deepEqual(
          [...svg.attributes].map((a) => `${a.name}=${a.value}`),
          [`xmlns=${SVG_NS}`, 'viewBox=0 0 24 24', 'fill=none', 'stroke=currentColor', 'stroke-width=2',
            'stroke-linecap=round', 'stroke-linejoin=round', 'width=16', 'height=16', 'aria-hidden=true'],
          name,
        );
        assert.ok(svg.children.length > 0, `${name} draws something`);
      }
      assert.equal(warn.mock.callCount(), 0);
    } finally {
      warn.mock.restore();
    }
    const big = parse(icons.icon('play', 44));
    assert.equal(big.getAttribute('width'), '44');
    assert.equal(big.getAttribute('height'), '44');
  });

  test('icons under other names are the Feather drawings', () => {
    for (const [name, feather, drawing] of FEATHER) assert.equal(inner(name), drawing, `${name} is ${feather}`);
  });

  test("the kit's own drawings", () => {
    for (const name of OWN) parse(icons.icon(name));
    const doc = (name) => parse(icons.icon(name));
    const stop = doc('stop').querySelector('rect');
    assert.deepEqual(['x', 'y', 'width', 'height', 'rx'].map((a) => stop.getAttribute(a)), ['5', '5', '14', '14', '2']);
    assert.equal(doc('panel-right').querySelector('line').getAttribute('x1'), '15');
    assert.equal(doc('graph').querySelectorAll('circle').length, 3);
    assert.equal(doc('dashboard').querySelectorAll('rect').length, 4);
    assert.equal(doc('sparkles').querySelectorAll('path').length, 3);
    assert.equal(doc('document').querySelectorAll('line').length, 0, 'the page outline without text lines');
    const folder = [...doc('folder-apple').children];
    assert.equal(folder.length, 3);
    for (const el of folder) assert.equal(el.getAttribute('stroke'), 'none', 'the folder is filled, not stroked');
    assert.deepEqual(folder.map((el) => el.getAttribute('fill-opacity')), [null, '0.86', '0.22']);
  });

  test('an unknown name draws "file" and warns once per name', () => {
    const warn = mock.method(console, 'warn', () => {});
    try {
      const file = icons.icon('file', 20);
      assert.equal(icons.icon('no-such-icon', 20), file);
      assert.equal(icons.icon('no-such-icon', 20), file);
      assert.equal(icons.icon('toString', 20), file);
      assert.deepEqual(warn.mock.calls.map((c) => c.arguments), [
        ['vokit: unknown icon "no-such-icon", using fallback'],
        ['vokit: unknown icon "toString", using fallback'],
      ]);
    } finally {
      warn.mock.restore();
    }
  });
});
