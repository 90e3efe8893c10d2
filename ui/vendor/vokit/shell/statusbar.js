// Status bar: badges in order of creation from the left, a spacer, and a slot
// at the right end.
import { h } from '../dom.js';
import { icon } from '../icons.js';

export function createStatusbar(parent) {
  const spacer = h('div', { class: 'vui-statusbar-spacer' });
  const rightSlot = h('div', { class: 'vui-statusbar-right' });
  const element = h('div', { class: 'vui-statusbar' }, spacer, rightSlot);
  // id -> { el, onClick }; a badge keeps the element kind it was created with.
  const badges = new Map();

  parent.append(element);

  return {
    element,
    rightSlot,
    set(id, text, options = {}) {
      const opts = options || {};
      let badge = badges.get(id);
      if (!badge) {
        const el = h(opts.onClick ? 'button' : 'span', opts.onClick ? { type: 'button' } : null);
        badge = { el, onClick: null };
        el.addEventListener('click', (e) => badge.onClick?.(e));
        element.insertBefore(el, spacer);
        badges.set(id, badge);
      }
      const { el } = badge;
      el.className = ['vui-status-badge', opts.color, opts.onClick ? 'clickable' : null].filter(Boolean).join(' ');
      el.replaceChildren();
      if (opts.icon) el.insertAdjacentHTML('beforeend', icon(opts.icon, 12));
      el.append(text === null || text === undefined ? '' : String(text));
      if (opts.title !== undefined && opts.title !== null) el.title = String(opts.title);
      badge.onClick = typeof opts.onClick === 'function' ? opts.onClick : null;
    },
    remove(id) {
      const badge = badges.get(id);
      if (!badge) return;
      badge.el.remove();
      badges.delete(id);
    },
  };
}
