import { test, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom, fakeHost } from './env.mjs';

const { window } = setupDom({ host: fakeHost() });
const { createSearch } = await import('../../ui/vendor/vokit/shell/search.js');
const { createViews } = await import('../../ui/vendor/vokit/shell/views.js');

// A search function whose answers the test hands out, one per query.
function controlled() {
  const pending = new Map();
  const queries = [];
  const fn = (q) => {
    queries.push(q);
    return new Promise((resolve, reject) => pending.set(q, { resolve, reject }));
  };
  return { fn, queries, pending };
}
const flush = async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); };

function make(searchFn) {
  const slot = document.createElement('div');
  const wrap = document.createElement('div');
  document.body.append(slot, wrap);
  const titles = [];
  const views = createViews(wrap, { header: { applyView: (v) => titles.push(v.title) } });
  const search = createSearch(slot, { search: searchFn, views });
  const field = slot.querySelector('input');
  const section = views.element('search');
  return {
    search, field, views, titles,
    type(text) { field.value = text; field.dispatchEvent(new window.Event('input')); },
    key(k, opts = {}, target = field) {
      const e = new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...opts });
      target.dispatchEvent(e);
      return e;
    },
    summary: () => section.querySelector('.vui-search-summary').textContent,
    hits: () => [...section.querySelectorAll('.vui-search-hit')].map((b) => b.textContent),
  };
}

beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
afterEach(() => mock.timers.reset());

test('typing searches 180 ms after the last keystroke, with the trimmed text', async () => {
  const s = controlled();
  const ui = make(s.fn);
  ui.type('a');
  mock.timers.tick(100);
  ui.type(' ab ');
  mock.timers.tick(179);
  assert.deepEqual(s.queries, []);
  mock.timers.tick(1);
  assert.deepEqual(s.queries, ['ab']);
  assert.equal(ui.views.current(), 'search');
  assert.deepEqual(ui.titles, ['Search — ab']);
  s.pending.get('ab').resolve([{ id: 'x1', title: 'First', group: 'Notes', snippets: ['one'] }]);
  await flush();
  assert.equal(ui.summary(), '1 result for "ab"');
  assert.deepEqual(ui.hits(), ['NotesFirstone']);
  // Blank text searches nothing and shows nothing new.
  ui.type('   ');
  mock.timers.tick(180);
  assert.deepEqual(s.queries, ['ab']);
});

test('an answer that arrives after a newer query was typed is dropped, a failure too', async () => {
  const s = controlled();
  const ui = make(s.fn);
  ui.type('old');
  mock.timers.tick(180);
  ui.type('new');
  mock.timers.tick(180);
  s.pending.get('new').resolve([{ id: 'n' }, { id: 'm' }]);
  await flush();
  s.pending.get('old').resolve([{ id: 'stale' }]);
  await flush();
  assert.equal(ui.summary(), '2 results for "new"');
  assert.deepEqual(ui.hits(), ['n', 'm']);
  ui.type('newer');
  mock.timers.tick(180);
  ui.type('newest');
  mock.timers.tick(180);
  s.pending.get('newest').resolve([]);
  await flush();
  s.pending.get('newer').reject('late failure');
  await flush();
  assert.equal(ui.summary(), 'No results for "newest" — try tag:x, category:y, "exact phrase", or -exclude.');
});

test('a failing typed search says so and empties the results; by Enter it counts as no hits', async () => {
  let fail = null;
  const ui = make(async (q) => { if (fail) throw fail; return [{ id: q }]; });
  ui.type('ok');
  mock.timers.tick(180);
  await flush();
  assert.deepEqual(ui.hits(), ['ok']);
  for (const [error, text] of [['vault unreadable', 'vault unreadable'], [new Error('boom'), 'boom']]) {
    fail = error;
    ui.type('bad');
    mock.timers.tick(180);
    await flush();
    assert.equal(ui.summary(), `Search failed: ${text}`);
    assert.deepEqual(ui.hits(), []);
  }
  ui.type('bad by enter');
  ui.key('Enter');
  await flush();
  assert.equal(ui.summary(), 'No results for "bad by enter" — try tag:x, category:y, "exact phrase", or -exclude.');
  fail = null;
  ui.type('fine');
  mock.timers.tick(180);
  await flush();
  assert.deepEqual(ui.hits(), ['fine'], 'the box stays usable');
});

test('Enter drops the pending delayed search and searches at once; Esc empties the box and keeps the results', async () => {
  const s = controlled();
  const ui = make(s.fn);
  ui.field.focus();
  ui.type('now');
  const e = ui.key('Enter');
  assert.ok(e.defaultPrevented);
  assert.deepEqual(s.queries, ['now']);
  mock.timers.tick(500);
  assert.deepEqual(s.queries, ['now'], 'the delayed search was dropped');
  s.pending.get('now').resolve([{ id: 'a', title: 'A' }]);
  await flush();
  assert.deepEqual(ui.hits(), ['A']);

  ui.type('pending');
  ui.key('Escape');
  mock.timers.tick(500);
  assert.equal(ui.field.value, '');
  assert.notEqual(document.activeElement, ui.field);
  assert.deepEqual(s.queries, ['now'], 'Esc also drops the pending search');
  assert.deepEqual(ui.hits(), ['A']);
  ui.views.show('search');
  assert.equal(ui.titles.at(-1), 'Search — now', 'the latest query stays');
});

test('Ctrl or Cmd+K anywhere focuses the box and selects its text; with Shift it does not', () => {
  const ui = make(async () => []);
  ui.field.value = 'keep';
  const other = document.createElement('input');
  document.body.append(other);
  for (const opts of [{ ctrlKey: true }, { metaKey: true }]) {
    other.focus();
    const e = ui.key('K', opts, other);
    assert.ok(e.defaultPrevented);
    assert.equal(document.activeElement, ui.field);
    assert.deepEqual([ui.field.selectionStart, ui.field.selectionEnd], [0, 4]);
  }
  other.focus();
  const e = ui.key('k', { ctrlKey: true, shiftKey: true }, other);
  assert.equal(e.defaultPrevented, false);
  assert.equal(document.activeElement, other);
  ui.search.clear();
  assert.equal(ui.field.value, '');
  other.remove();
});

test('hits: title or id, group, snippets as text with only their mark tags kept; pressing a hit tells every listener', async () => {
  const hits = [
    { id: 'h1', title: 'Title <img src=x onerror=alert(1)>', snippets: [
      'a <mark>match</mark> & <b>bold</b>',
      '<MARK>up</MARK> <mark class="x">attr</mark> &lt;mark&gt;',
      '<script>no</script></mark>',
    ] },
    { id: 'h2' },
  ];
  const ui = make(async () => hits);
  ui.type('q');
  mock.timers.tick(180);
  await flush();
  assert.equal(ui.summary(), '2 results for "q"');
  const [first, second] = ui.views.element('search').querySelectorAll('.vui-search-hit');
  assert.equal(first.querySelector('.vui-search-hit-title').textContent, 'Title <img src=x onerror=alert(1)>');
  assert.equal(first.querySelector('img, script, b'), null, 'nothing but mark becomes markup');
  assert.equal(first.querySelector('.vui-search-hit-group'), null);
  const snippets = [...first.querySelectorAll('.vui-search-hit-snippet')];
  assert.deepEqual(snippets.map((s) => s.textContent), [
    'a match & <b>bold</b>',
    // The closing tag after attr closes nothing, so it has no effect.
    'up <mark class="x">attr &lt;mark&gt;',
    '<script>no</script>',
  ]);
  assert.deepEqual([...first.querySelectorAll('mark')].map((m) => m.textContent), ['match', 'up']);
  assert.equal(second.querySelector('.vui-search-hit-title').textContent, 'h2');

  const opened = [];
  const off = ui.search.onOpen((hit) => opened.push(['one', hit.id]));
  ui.search.onOpen((hit) => opened.push(['two', hit.id]));
  second.click();
  off();
  first.click();
  assert.deepEqual(opened, [['one', 'h2'], ['two', 'h2'], ['two', 'h1']]);
});

test('the search view and box', () => {
  const ui = make(async () => []);
  assert.ok(ui.views.has('search'));
  ui.views.show('search');
  assert.deepEqual(ui.titles, ['Search']);
  const section = ui.views.element('search');
  assert.ok(section.querySelector('.vui-search-view .vui-search-summary'));
  assert.equal(ui.field.getAttribute('placeholder'), 'Search…  (Ctrl K)');
  assert.equal(ui.field.getAttribute('aria-label'), 'Search');
  assert.ok(ui.search.element.classList.contains('vui-searchbox'));
  assert.equal(ui.search.element.querySelector('svg').getAttribute('width'), '14');
});
