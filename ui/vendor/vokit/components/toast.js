// Non-blocking notifications in the lower right corner, newest lowest.
import { h, raw, clipText } from '../dom.js';
import { icon } from '../icons.js';

const ICONS = { ok: 'check', warn: 'alert', error: 'alert', info: 'info' };
const FADE_MS = 250;
// At most this many show at once: a new toast takes the place of the oldest.
export const MAX_TOASTS = 5;
// The room a toast keeps from the window's top edge.
const EDGE = 16;

let region = null;
// Each shown toast's removal without a fade.
const drops = new WeakMap();

// One region per page; made again when something removed it from the document.
function ensureRegion() {
  if (!region || !region.isConnected) {
    region = h('div', { class: 'vui-toast-region', role: 'status', 'aria-live': 'polite' });
    document.body.append(region);
  }
  return region;
}

function show(kind, message, options) {
  const opts = options || {};
  // Errors stay until dismissed unless the caller asks otherwise.
  const duration = Number(opts.duration ?? (kind === 'error' ? 0 : 3500));
  const action = opts.action;
  let timer = null;
  let dismissed = false;

  const el = h('div', { class: `vui-toast ${kind}` }, raw(icon(ICONS[kind], 15)),
    h('span', { class: 'vui-toast-msg', dir: 'auto' }, message instanceof Node ? message : clipText(message)));

  const dismiss = () => {
    if (dismissed || !el.isConnected) return;
    dismissed = true;
    clearTimeout(timer);
    el.classList.add('leaving');
    setTimeout(() => el.remove(), FADE_MS);
  };

  if (action && action.label !== undefined) {
    el.append(h('button', {
      class: 'vui-toast-action',
      onClick: () => {
        dismiss();
        if (typeof action.onClick === 'function') action.onClick();
      },
    }, String(action.label)));
  }
  el.append(h('button', { class: 'vui-btn icon subtle', 'aria-label': 'Dismiss', onClick: dismiss }, raw(icon('x', 12))));

  drops.set(el, () => {
    dismissed = true;
    clearTimeout(timer);
    el.remove();
  });
  const at = ensureRegion();
  at.append(el);
  makeRoom(at);
  if (duration > 0) timer = setTimeout(dismiss, duration);
  return dismiss;
}

// The oldest shown toasts go at once (no fade: a fading toast still takes its
// room) until at most MAX_TOASTS show and they fit inside the window.
function makeRoom(at) {
  const shown = () => [...at.children].filter((t) => !t.classList.contains('leaving'));
  let list = shown();
  while (list.length > MAX_TOASTS) {
    drops.get(list[0])();
    list = shown();
  }
  // The region keeps to the window and clips what does not fit at its top.
  for (;;) {
    const oldest = at.firstElementChild;
    if (!oldest || oldest === at.lastElementChild) break;
    const r = oldest.getBoundingClientRect();
    if (!(r.height > 0 && r.top < EDGE)) break;
    (drops.get(oldest) ?? (() => oldest.remove()))();
  }
}

export function toast(message, options) {
  return show('info', message, options);
}
for (const kind of Object.keys(ICONS)) toast[kind] = (message, options) => show(kind, message, options);
