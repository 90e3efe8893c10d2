// Context menus and button-anchored dropdowns; at most one is open at a time.
import { h, raw } from '../dom.js';
import { icon } from '../icons.js';

const EDGE = 8;

let open = null;

function build(items) {
  const menu = h('div', { class: 'vui-menu', role: 'menu' });
  for (const item of items || []) {
    if (!item) continue;
    if (item.separator) {
      menu.append(h('div', { class: 'vui-menu-sep', role: 'separator' }));
      continue;
    }
    menu.append(h('button', {
      class: `vui-menu-item${item.danger ? ' danger' : ''}`,
      role: 'menuitem',
      tabindex: '-1',
      disabled: item.disabled ? '' : null,
      onClick: () => {
        if (item.disabled) return;
        close({ refocus: true });
        if (typeof item.onClick === 'function') item.onClick();
      },
    },
    item.icon ? raw(icon(item.icon, 14)) : null,
    h('span', { class: 'vui-menu-label' }, String(item.label ?? '')),
    item.shortcut ? h('span', { class: 'vui-menu-shortcut' }, String(item.shortcut)) : null));
  }
  return menu;
}

function place(menu, x, y) {
  const opener = document.activeElement;
  document.body.append(menu);
  // The laid-out size (border box, fractions kept): the bounding box would be the
  // pop-in animation's scaled one.
  const style = getComputedStyle(menu);
  const width = parseFloat(style.width) || menu.offsetWidth || 0;
  const height = parseFloat(style.height) || menu.offsetHeight || 0;
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  if (x + width > vw - EDGE) x = Math.max(EDGE, vw - width - EDGE);
  if (y + height > vh - EDGE) y = Math.max(EDGE, vh - height - EDGE);
  menu.style.position = 'fixed';
  menu.style.left = `${x}px`;
  menu.style.top = `${y}px`;

  // The press that closes the menu still reaches what it was aimed at.
  const onDown = (e) => {
    if (!menu.contains(e.target)) close();
  };
  // Keys are caught on the window, ahead of any dialog beneath the menu, so that
  // Esc closes the menu alone. The arrows, Home and End move among the entries
  // that can be chosen; Esc and Tab give the focus back to where it was, and Tab
  // then moves on from there.
  const onKey = (e) => {
    const entries = [...menu.querySelectorAll('.vui-menu-item:not([disabled])')];
    const at = entries.indexOf(document.activeElement);
    let to = null;
    if (e.key === 'Escape' || e.key === 'Esc') {
      e.stopPropagation();
      e.preventDefault();
      close({ refocus: true });
    } else if (e.key === 'Tab') {
      close({ refocus: true });
    } else if (e.key === 'ArrowDown') {
      to = at < 0 || at === entries.length - 1 ? 0 : at + 1;
    } else if (e.key === 'ArrowUp') {
      to = at <= 0 ? entries.length - 1 : at - 1;
    } else if (e.key === 'Home') {
      to = 0;
    } else if (e.key === 'End') {
      to = entries.length - 1;
    }
    if (to !== null) {
      e.preventDefault();
      e.stopPropagation();
      entries[to]?.focus();
    }
  };
  document.addEventListener('mousedown', onDown, true);
  window.addEventListener('keydown', onKey, true);
  open = { menu, onDown, onKey, opener };
  const first = menu.querySelector('.vui-menu-item:not([disabled])');
  if (first) first.focus();
}

function close({ refocus = false } = {}) {
  if (!open) return;
  const { menu, onDown, onKey, opener } = open;
  open = null;
  const hadFocus = menu.contains(document.activeElement);
  menu.remove();
  document.removeEventListener('mousedown', onDown, true);
  window.removeEventListener('keydown', onKey, true);
  // A chosen entry gives the focus back too, so that what it opens returns it there.
  if ((refocus || hadFocus) && opener?.isConnected && typeof opener.focus === 'function') opener.focus();
}

function context(event, items) {
  event.preventDefault();
  close();
  place(build(items), event.clientX, event.clientY);
}

function dropdown(anchor, items) {
  close();
  const r = anchor.getBoundingClientRect();
  place(build(items), r.left, r.bottom + 4);
}

/** Whether a key press asks for the focused element's context menu: the Menu key or Shift+F10. */
export const isMenuKey = (e) => e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey);

export const Menu = { context, dropdown, close: () => close() };
