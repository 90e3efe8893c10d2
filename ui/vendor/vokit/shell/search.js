// Header search box and the "search" results view. Answers that arrive after
// a newer query was recorded are dropped, so the results always belong to the
// latest query.
import { h, raw, escapeHtml, debounce } from '../dom.js';
import { icon } from '../icons.js';

// A snippet is text in which only <mark> and </mark> keep their effect: escape
// everything, then turn exactly those two escaped tags back into markup.
export function snippetMarkup(text) {
  return escapeHtml(text).replace(/&lt;(\/?)mark&gt;/gi, '<$1mark>');
}

const errorText = (e) => (e instanceof Error ? e.message : String(e));

export function createSearch(slot, { search, views }) {
  const openers = new Set();
  let latest = '';

  const field = h('input', { type: 'text', placeholder: 'Search…  (Ctrl K)', 'aria-label': 'Search', autocomplete: 'off' });
  const element = h('div', { class: 'vui-searchbox' }, raw(icon('search', 14)), field);
  slot.append(element);

  const summary = h('div', { class: 'vui-search-summary' });
  const results = h('div', { class: 'vui-search-results' });
  const view = h('div', { class: 'vui-search-view' }, summary, results);

  views.register('search', {
    icon: 'search',
    title: () => (latest ? `Search — ${latest}` : 'Search'),
    mount: (el) => el.append(view),
  });

  function render(query, hits) {
    const list = Array.isArray(hits) ? hits : [];
    summary.textContent = list.length
      ? `${list.length} ${list.length === 1 ? 'result' : 'results'} for "${query}"`
      : `No results for "${query}" — try tag:x, category:y, "exact phrase", or -exclude.`;
    results.replaceChildren(...list.filter(Boolean).map((hit) => {
      const btn = h('button', { type: 'button', class: 'vui-search-hit' },
        hit.group != null && hit.group !== '' ? h('div', { class: 'vui-search-hit-group' }, String(hit.group)) : null,
        h('div', { class: 'vui-search-hit-title' }, String(hit.title ?? hit.id ?? '')),
        (Array.isArray(hit.snippets) ? hit.snippets : []).map((s) =>
          h('div', { class: 'vui-search-hit-snippet' }, raw(snippetMarkup(s ?? '')))));
      btn.addEventListener('click', () => { for (const fn of [...openers]) fn(hit); });
      return btn;
    }));
  }

  async function run(byEnter) {
    const query = field.value.trim();
    latest = query;
    if (!query) return;
    views.show('search');
    let hits;
    try {
      hits = await search(query);
    } catch (e) {
      // A stale failure must not overwrite the newer query's results either.
      if (latest !== query) return;
      if (byEnter) {
        render(query, []);
      } else {
        summary.textContent = `Search failed: ${errorText(e)}`;
        results.replaceChildren();
      }
      return;
    }
    if (latest !== query) return;
    render(query, hits);
  }

  const typed = debounce(() => run(false), 180);
  field.addEventListener('input', () => typed());
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      typed.cancel();
      field.value = '';
      field.blur();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      typed.cancel();
      run(true);
    }
  });

  document.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && !e.shiftKey && String(e.key).toLowerCase() === 'k') {
      e.preventDefault();
      field.focus();
      field.select();
    }
  });

  return {
    element,
    focus() { field.focus(); field.select(); },
    clear() { field.value = ''; },
    onOpen(fn) {
      openers.add(fn);
      return () => openers.delete(fn);
    },
  };
}
