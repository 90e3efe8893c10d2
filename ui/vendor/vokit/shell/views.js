// View registry: one section per view, mounted at its first show; exactly one
// section is visible once a view has been shown.
import { h, raw } from '../dom.js';
import { icon } from '../icons.js';

export function createViews(wrap, { header = null, store = null } = {}) {
  const defs = new Map();
  const sections = new Map();
  const mounted = new Set();
  const listeners = new Set();
  let active = null;

  const registry = {
    register(name, def = {}) {
      const old = sections.get(name);
      if (old) old.classList.add('vui-hidden');
      const section = h('section', { class: 'vui-view vui-hidden', dataset: { view: String(name) } });
      // A console docked on the right stays the wrapper's last child.
      wrap.insertBefore(section, wrap.querySelector(':scope > .vui-console'));
      defs.set(name, def);
      sections.set(name, section);
      mounted.delete(name);
      return registry;
    },

    show(name, params) {
      const def = defs.get(name);
      if (!def) {
        console.warn(`vokit: unknown view "${name}"`);
        return;
      }
      if (active !== null) {
        sections.get(active)?.classList.add('vui-hidden');
        defs.get(active)?.hide?.();
      }
      const section = sections.get(name);
      section.classList.remove('vui-hidden');
      if (!mounted.has(name)) {
        mounted.add(name);
        def.mount?.(section, store);
      }
      const title = typeof def.title === 'function' ? def.title() : def.title;
      header?.applyView({ title: title ?? name, icon: def.icon, actions: def.headerActions || [] });
      active = name;
      def.show?.(store, params);
      for (const fn of [...listeners]) fn(name, params);
    },

    current: () => active,
    has: (name) => defs.has(name),
    element: (name) => sections.get(name) ?? null,
    icon: (name, size = 16) => icon(name, size),
    onChange(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };

  registry.register('empty', {
    title: 'Nothing selected',
    icon: 'info',
    mount(el) {
      el.append(h('div', { class: 'vui-empty' },
        raw(icon('layers', 44)),
        h('div', { class: 'vui-empty-title' }, 'Nothing selected'),
        h('div', { class: 'vui-empty-hint' }, 'Pick an item from the sidebar to get started.')));
    },
  });

  return registry;
}
