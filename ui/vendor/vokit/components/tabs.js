// A tab strip over a viewport of panes. A pane is built the first time its tab is
// shown and keeps its content afterwards.
import { h, raw } from '../dom.js';
import { icon } from '../icons.js';
import { Menu, isMenuKey } from './menu.js';

export function tabs(el, items = [], options = {}) {
  const { closable = false, onClose } = options || {};
  el.classList.add('vui-tabs');
  const strip = h('div', { class: 'vui-tabstrip', role: 'tablist' });
  const viewport = h('div', { class: 'vui-tabs-viewport' });
  el.append(strip, viewport);

  const order = [];
  const byId = new Map();
  const mounted = new Set();
  const listeners = new Set();
  let current = null;

  function show(id) {
    const tab = byId.get(id);
    if (!tab) return;
    for (const t of order) {
      const on = t === tab;
      t.button.classList.toggle('active', on);
      t.button.setAttribute('aria-selected', on ? 'true' : 'false');
      t.pane.hidden = !on;
    }
    if (!mounted.has(id)) {
      mounted.add(id);
      if (typeof tab.def.mount === 'function') tab.def.mount(tab.pane);
    }
    current = id;
    for (const fn of [...listeners]) fn(id);
  }

  function close(id) {
    const tab = byId.get(id);
    if (!tab) return;
    tab.button.remove();
    tab.pane.remove();
    order.splice(order.indexOf(tab), 1);
    byId.delete(id);
    mounted.delete(id);
    if (typeof onClose === 'function') onClose(id);
    if (current === id) {
      current = null;
      if (order.length) show(order[order.length - 1].def.id);
    }
  }

  function closeOthers(id) {
    for (const t of [...order]) if (t.def.id !== id) close(t.def.id);
  }

  function add(def, activate = true) {
    const { id } = def;
    const pane = h('div', { class: 'vui-tab-pane', role: 'tabpanel' });
    pane.hidden = true;
    const closeMark = closable
      ? h('span', {
        class: 'vui-tab-close',
        onClick: (e) => {
          e.stopPropagation();
          close(id);
        },
      }, raw(icon('x', 11)))
      : null;
    const button = h('button', {
      class: 'vui-tab',
      role: 'tab',
      'aria-selected': 'false',
      onClick: () => show(id),
    },
    def.icon ? raw(icon(def.icon, 13)) : null,
    h('span', { class: 'vui-tab-label' }, String(def.label ?? '')),
    closeMark);
    if (closable) {
      const entries = () => [
        { icon: 'x', label: 'Close', onClick: () => close(id) },
        { label: 'Close others', onClick: () => closeOthers(id) },
      ];
      button.addEventListener('contextmenu', (e) => Menu.context(e, entries()));
      // The keyboard's way to the same menu, placed at the tab.
      button.addEventListener('keydown', (e) => {
        if (!isMenuKey(e)) return;
        e.preventDefault();
        Menu.dropdown(button, entries());
      });
    }
    const tab = { def, button, pane };
    order.push(tab);
    byId.set(id, tab);
    strip.append(button);
    viewport.append(pane);
    if (activate !== false) show(id);
  }

  for (const def of items || []) add(def, false);
  if (order.length) show(order[0].def.id);

  return {
    show,
    add,
    close,
    current: () => current,
    onChange(fn) {
      listeners.add(fn);
      return () => { listeners.delete(fn); };
    },
  };
}
