// Command palette: one per page, opened with Ctrl/Cmd+Shift+P. Commands are
// matched by label (prefix 100, substring 60, in-order subsequence 30).
import { h, escapeRegExp } from '../dom.js';
import { icon } from '../icons.js';

// Registration order is the Map's insertion order; re-registering an id keeps its place.
const commands = new Map();
let bound = false;
let current = null;

// Icons parsed once per name and cloned: a full list draws a couple of hundred.
const iconTemplates = new Map();
function iconNode(name) {
  let t = iconTemplates.get(name);
  if (!t) {
    t = document.createElement('template');
    t.innerHTML = icon(name, 14);
    iconTemplates.set(name, t);
  }
  return t.content.cloneNode(true);
}

function score(label, query) {
  if (label.startsWith(query)) return 100;
  if (label.includes(query)) return 60;
  let i = 0;
  for (let j = 0; j < label.length && i < query.length; j += 1) {
    if (label[j] === query[i]) i += 1;
  }
  return i === query.length ? 30 : 0;
}

function matchCommands(query) {
  const q = String(query ?? '').trim().toLowerCase();
  const all = [...commands.values()];
  if (!q) return all;
  return all
    .map((cmd, order) => ({ cmd, order, s: score(String(cmd.label ?? '').toLowerCase(), q) }))
    .filter((e) => e.s > 0)
    .sort((a, b) => b.s - a.s || a.order - b.order)
    .map((e) => e.cmd);
}

// The label as text nodes, with each occurrence of the query in a <mark>.
function highlighted(label, query) {
  const text = String(label ?? '');
  if (!query) return [text];
  const parts = [];
  const re = new RegExp(escapeRegExp(query), 'gi');
  let last = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m.index > last) parts.push(text.slice(last, m.index));
    parts.push(h('mark', null, m[0]));
    last = m.index + m[0].length;
  }
  if (last < text.length) parts.push(text.slice(last));
  return parts;
}

function onGlobalKey(e) {
  if ((e.ctrlKey || e.metaKey) && e.shiftKey && String(e.key).toLowerCase() === 'p') {
    e.preventDefault();
    open();
  }
}

function register(list) {
  for (const cmd of Array.isArray(list) ? list : [list]) {
    if (cmd && cmd.id != null) commands.set(cmd.id, cmd);
  }
  if (!bound) {
    bound = true;
    document.addEventListener('keydown', onGlobalKey);
  }
}

function unregister(id) {
  commands.delete(id);
}

function open() {
  if (current) return;
  const previous = document.activeElement;
  const input = h('input', {
    type: 'text', placeholder: 'Type a command…', 'aria-label': 'Command',
    autocomplete: 'off', spellcheck: 'false',
  });
  const list = h('div', { class: 'vui-palette-list', role: 'listbox' });
  const panel = h('div', { class: 'vui-palette', role: 'dialog', 'aria-modal': 'true' }, input, list);
  const scrim = h('div', { class: 'vui-palette-scrim' }, panel);
  let entries = [];
  let cursor = 0;
  let query = '';

  const draw = () => {
    list.replaceChildren();
    if (!entries.length) {
      list.append(h('div', { class: 'vui-palette-empty' }, 'No matching command.'));
      return;
    }
    entries.forEach((cmd, i) => {
      list.append(h('button', {
        type: 'button',
        class: i === cursor ? 'vui-palette-item active' : 'vui-palette-item',
        role: 'option',
        'aria-selected': i === cursor ? 'true' : 'false',
        dataset: { id: String(cmd.id) },
        onClick: () => close(cmd.id),
      },
      iconNode(cmd.icon || 'command'),
      h('span', { class: 'vui-palette-label' }, highlighted(cmd.label, query)),
      cmd.shortcut ? h('span', { class: 'vui-menu-shortcut' }, String(cmd.shortcut)) : null));
    });
    reveal();
  };

  const reveal = () => {
    const active = list.children[cursor];
    if (!active) return;
    const a = active.getBoundingClientRect();
    const l = list.getBoundingClientRect();
    if (a.top < l.top || a.bottom > l.bottom) active.scrollIntoView?.({ block: 'nearest' });
  };

  // Moving the cursor only moves the active mark.
  const moveTo = (next) => {
    const from = list.children[cursor];
    cursor = next;
    const to = list.children[cursor];
    from?.classList.remove('active');
    from?.setAttribute('aria-selected', 'false');
    to?.classList.add('active');
    to?.setAttribute('aria-selected', 'true');
    reveal();
  };

  const filter = () => {
    query = input.value.trim();
    entries = matchCommands(query);
    cursor = 0;
    draw();
  };

  const close = (runId) => {
    if (current !== state) return;
    current = null;
    scrim.remove();
    if (previous && typeof previous.focus === 'function') previous.focus();
    if (runId !== undefined) commands.get(runId)?.run?.();
  };

  input.addEventListener('input', filter);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      if (cursor < entries.length - 1) moveTo(cursor + 1);
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      if (cursor > 0) moveTo(cursor - 1);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      close(entries[cursor] ? entries[cursor].id : undefined);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  });
  scrim.addEventListener('mousedown', (e) => {
    if (e.target === scrim) close();
  });

  const state = { scrim, close };
  current = state;
  document.body.append(scrim);
  filter();
  input.focus();
}

export const palette = { register, unregister, open };
