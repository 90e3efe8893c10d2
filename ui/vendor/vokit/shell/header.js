// The header above the views: icon, title, subtitle, chips, unsaved dot, the
// active view's actions (at most three as buttons, the rest under "More actions")
// and a free slot at the right.
import { h, raw, clipText } from '../dom.js';
import { icon } from '../icons.js';
import { Menu } from '../components/menu.js';

export const MAX_VISIBLE_ACTIONS = 3;

function actionButton(action) {
  const press = (e) => action.onClick?.(e);
  const label = action.label ?? null;
  if (action.primary) {
    return h('button', { type: 'button', class: 'vui-btn primary', title: label, onClick: press },
      action.icon ? raw(icon(action.icon, 15)) : null, label);
  }
  if (action.icon && !label) {
    return h('button', { type: 'button', class: 'vui-btn icon subtle', title: label, onClick: press },
      raw(icon(action.icon, 15)));
  }
  return h('button', { type: 'button', class: 'vui-btn', title: label, onClick: press },
    action.icon ? raw(icon(action.icon, 15)) : label);
}

export function createHeader(parent) {
  const iconEl = h('span', { class: 'vui-header-icon vui-hidden' });
  const title = h('div', { class: 'vui-header-title empty', dir: 'auto' });
  const dirty = h('span', { class: 'vui-dirty-dot vui-hidden', title: 'Unsaved changes' });
  const subtitle = h('div', { class: 'vui-header-subtitle vui-hidden', dir: 'auto' });
  const chips = h('div', { class: 'vui-header-chips' });
  const actions = h('div', { class: 'vui-header-actions' });
  const rightSlot = h('div', { class: 'vui-header-right' });
  const element = h('header', { class: 'vui-header' },
    h('div', { class: 'vui-header-title-wrap' }, iconEl, title, dirty, subtitle, chips),
    actions, rightSlot);
  parent.append(element);

  const setTitle = (text, sub) => {
    const t = clipText(text);
    title.textContent = t;
    title.classList.toggle('empty', t === '');
    const s = typeof sub === 'string' ? sub : '';
    subtitle.textContent = clipText(s);
    subtitle.classList.toggle('vui-hidden', s === '');
  };

  const setChips = (list) => {
    chips.replaceChildren();
    for (const chip of list || []) {
      if (!chip) continue;
      const style = chip.color ? { background: chip.color, color: '#fff' } : null;
      chips.append(h('span', { class: 'vui-chip', style, dir: 'auto' }, clipText(chip.label)));
    }
  };

  const setActions = (list) => {
    const all = (list || []).filter(Boolean);
    actions.replaceChildren(...all.slice(0, MAX_VISIBLE_ACTIONS).map(actionButton));
    const rest = all.slice(MAX_VISIBLE_ACTIONS);
    if (rest.length) {
      const more = h('button', { type: 'button', class: 'vui-btn icon subtle', title: 'More actions' },
        raw(icon('more', 15)));
      more.addEventListener('click', () => Menu.dropdown(more, rest.map((a) => ({
        icon: a.icon, label: a.label, danger: a.danger, onClick: a.onClick,
      }))));
      actions.append(more);
    }
  };

  const setIcon = (name) => {
    iconEl.replaceChildren();
    if (name) iconEl.insertAdjacentHTML('beforeend', icon(name, 16));
    iconEl.classList.toggle('vui-hidden', !name);
  };

  return {
    element,
    rightSlot,
    setTitle,
    setChips,
    setActions,
    setDirty: (on) => dirty.classList.toggle('vui-hidden', !on),
    applyView({ title: t, icon: name, actions: list } = {}) {
      title.textContent = clipText(t);
      title.classList.remove('empty');
      setIcon(name);
      subtitle.textContent = '';
      subtitle.classList.add('vui-hidden');
      setChips([]);
      setActions(list);
    },
  };
}
