// Sidebar: brand row, optional filter, a data-driven tree with closable groups,
// optional batch selection (Ctrl/Cmd and Shift clicks) and a footer slot.
// Closed groups and the collapsed state are kept per brand in local storage.
import { h, raw, clipText } from '../dom.js';
import { icon } from '../icons.js';
import { Menu, isMenuKey } from '../components/menu.js';

const CARET = '<svg class="vui-tree-caret" viewBox="0 0 24 24" fill="none" stroke="currentColor" '
  + 'stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round" width="12" height="12" '
  + 'aria-hidden="true"><polyline points="6 9 12 15 18 9"></polyline></svg>';

function readItem(key) {
  try { return localStorage.getItem(key); } catch { return null; }
}

function writeItem(key, value) {
  try { localStorage.setItem(key, value); } catch { /* the state lives on in memory */ }
}

function readClosed(key) {
  try {
    const list = JSON.parse(readItem(key));
    return new Set(Array.isArray(list) ? list : []);
  } catch {
    return new Set();
  }
}

export function createSidebar(parent, { brand = {}, filter = false, collapsible = false, batchSelect = false, footer } = {}) {
  const brandKey = brand.name == null || brand.name === '' ? 'app' : String(brand.name);
  const closedKey = `vokit-tree-closed-${brandKey}`;
  const collapsedKey = `vokit-sidebar-collapsed-${brandKey}`;

  let groups = [];
  let selected = null;
  let anchor = null;
  let filterText = '';
  const checked = new Set();
  const badges = new Map();
  const closed = readClosed(closedKey);

  const element = h('aside', { class: 'vui-sidebar' });

  // Brand row.
  const brandRow = h('div', { class: 'vui-brand' },
    brand.logo
      ? h('img', { class: 'vui-brand-logo', src: String(brand.logo), alt: '' })
      : h('div', { class: 'vui-brand-mark' }, raw(icon('layers', 16))),
    h('span', { class: 'vui-brand-name' }, brand.name == null || brand.name === '' ? 'App' : String(brand.name)));
  let toggle = null;
  if (collapsible) {
    toggle = h('button', {
      type: 'button', class: 'vui-btn icon subtle vui-sidebar-toggle',
      title: 'Toggle sidebar', 'aria-label': 'Toggle sidebar',
      onClick: () => sidebar.collapse(!element.classList.contains('collapsed')),
    }, raw(icon('panel-left', 15)));
    brandRow.append(toggle);
  }
  if (typeof brand.onClick === 'function') {
    brandRow.style.cursor = 'pointer';
    brandRow.addEventListener('click', (e) => {
      if (toggle && toggle.contains(e.target)) return;
      brand.onClick(e);
    });
  }
  element.append(brandRow);

  if (filter) {
    const field = h('input', { type: 'text', dir: 'auto', placeholder: 'Filter…', 'aria-label': 'Filter sidebar', autocomplete: 'off' });
    field.addEventListener('input', () => {
      filterText = field.value.trim().toLowerCase();
      drawTree();
    });
    element.append(h('div', { class: 'vui-sidebar-filter' }, field));
  }

  const bar = batchSelect ? h('div', { class: 'vui-batch-bar vui-hidden' }) : null;
  if (bar) element.append(bar);

  const tree = h('nav', { class: 'vui-tree', 'aria-label': 'Navigation tree' });
  element.append(tree);

  if (footer !== undefined && footer !== null && footer !== false) {
    const content = typeof footer === 'function' ? footer() : footer;
    element.append(h('div', { class: 'vui-sidebar-footer' }, content instanceof Node ? content : String(content ?? '')));
  }

  const visibleItems = (group) => {
    const items = Array.isArray(group.items) ? group.items : [];
    if (!filterText) return items;
    return items.filter((it) => String(it.label ?? '').toLowerCase().includes(filterText));
  };

  // Every visible item in tree order, items of closed groups included.
  const visibleOrder = () => groups.flatMap((g) => visibleItems(g).map((it) => it.id));

  function drawBar() {
    if (!bar) return;
    bar.replaceChildren();
    bar.classList.toggle('vui-hidden', checked.size === 0);
    if (!checked.size) return;
    bar.append(h('span', null, `${checked.size} selected`));
    for (const action of sidebar.batchActions || []) {
      if (!action) continue;
      bar.append(h('button', {
        type: 'button', class: 'vui-btn',
        onClick: () => sidebar.onBatch?.([...checked], action.action),
      }, action.icon ? raw(icon(action.icon, 12)) : null, String(action.label ?? '')));
    }
    bar.append(h('button', {
      type: 'button', class: 'vui-btn subtle',
      onClick: () => { checked.clear(); drawTree(); drawBar(); },
    }, 'Clear'));
  }

  function clickItem(e, id) {
    if (batchSelect && (e.ctrlKey || e.metaKey)) {
      if (checked.has(id)) checked.delete(id); else checked.add(id);
      anchor = id;
      drawTree();
      drawBar();
      return;
    }
    if (batchSelect && e.shiftKey && anchor !== null) {
      const order = visibleOrder();
      const from = order.indexOf(anchor);
      const to = order.indexOf(id);
      if (from !== -1 && to !== -1) {
        for (const each of order.slice(Math.min(from, to), Math.max(from, to) + 1)) checked.add(each);
        drawTree();
        drawBar();
        return;
      }
    }
    checked.clear();
    drawBar();
    selected = id;
    anchor = id;
    drawTree();
    sidebar.onSelect?.(id);
  }

  function itemButton(item) {
    const id = item.id;
    let cls = 'vui-tree-item';
    if (id === selected) cls += ' selected';
    if (checked.has(id)) cls += ' checked';
    const badge = badges.get(id);
    const btn = h('button', { type: 'button', class: cls, dataset: { id: String(id) } },
      item.icon ? raw(icon(item.icon, 14)) : null,
      h('span', { class: 'vui-tree-item-label', dir: 'auto' }, clipText(item.label)),
      badge !== undefined ? h('span', { class: 'vui-tree-badge' }, badge) : null,
      item.meta != null && item.meta !== '' ? h('span', { class: 'vui-tree-item-meta' }, clipText(item.meta)) : null);
    btn.addEventListener('click', (e) => clickItem(e, id));
    btn.addEventListener('contextmenu', (e) => {
      const items = sidebar.onContext?.(id);
      if (Array.isArray(items) && items.length) Menu.context(e, items);
    });
    // The keyboard's way to the same menu, placed at the item.
    btn.addEventListener('keydown', (e) => {
      if (!isMenuKey(e)) return;
      const items = sidebar.onContext?.(id);
      if (!Array.isArray(items) || !items.length) return;
      e.preventDefault();
      Menu.dropdown(btn, items);
    });
    return btn;
  }

  function drawTree() {
    tree.replaceChildren();
    for (const group of groups) {
      if (!group) continue;
      const items = visibleItems(group);
      if (filterText && !items.length) continue;
      const isClosed = !filterText && closed.has(group.id);
      const head = h('button', { type: 'button', class: 'vui-tree-group-head', 'aria-expanded': isClosed ? 'false' : 'true' },
        raw(CARET),
        group.color ? h('span', { class: 'vui-tree-group-dot', style: { background: String(group.color) } }) : null,
        h('span', { class: 'vui-tree-group-label', dir: 'auto' }, clipText(group.label)),
        h('span', { class: 'vui-tree-group-count' }, String(items.length)));
      head.addEventListener('click', () => {
        if (closed.has(group.id)) closed.delete(group.id); else closed.add(group.id);
        writeItem(closedKey, JSON.stringify([...closed]));
        drawTree();
      });
      tree.append(h('div', { class: isClosed ? 'vui-tree-group closed' : 'vui-tree-group', dataset: { group: String(group.id) } },
        head,
        h('div', { class: 'vui-tree-items' }, items.map(itemButton))));
    }
  }

  const sidebar = {
    element,
    onSelect: null,
    onContext: null,
    onBatch: null,
    batchActions: [],
    setTree(list) {
      groups = Array.isArray(list) ? list : [];
      drawTree();
    },
    select(id) {
      selected = id;
      drawTree();
    },
    selection: () => selected,
    checkedIds: () => [...checked],
    setBadge(id, text) {
      if (text === null || text === undefined) badges.delete(id);
      else badges.set(id, String(text));
      drawTree();
    },
    collapse(state = true) {
      element.classList.toggle('collapsed', !!state);
      writeItem(collapsedKey, state ? 'true' : 'false');
    },
  };

  if (collapsible && (readItem(collapsedKey) === 'true' || window.innerWidth <= 768)) {
    element.classList.add('collapsed');
  }

  parent.append(element);
  drawTree();
  return sidebar;
}
