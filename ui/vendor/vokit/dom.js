// Element building, escaping, debouncing and formatting helpers. Text handed to
// `h` is always text; markup enters only through `raw`.

export const $ = (id) => document.getElementById(id);

export function raw(html) {
  return { __vuiRaw: true, html: String(html) };
}

export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  if (attrs) {
    for (const key of Object.keys(attrs)) {
      const value = attrs[key];
      if (value === null || value === undefined) continue;
      if (key.startsWith('on') && key.length > 2) {
        // A non-function handler is dropped: as an attribute it would be an inline handler.
        if (typeof value === 'function') el.addEventListener(key.slice(2).toLowerCase(), value);
        continue;
      }
      if (key === 'dataset') {
        for (const [k, v] of Object.entries(value)) el.dataset[k] = v;
      } else if (key === 'style' && typeof value === 'object') {
        for (const [k, v] of Object.entries(value)) {
          if (k.startsWith('--') || k.includes('-')) el.style.setProperty(k, v);
          else el.style[k] = v;
        }
      } else if (key === 'class') {
        el.className = String(value);
      } else {
        el.setAttribute(key, String(value));
      }
    }
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    if (child instanceof Node) el.appendChild(child);
    else if (child && child.__vuiRaw === true) el.insertAdjacentHTML('beforeend', child.html);
    else el.appendChild(document.createTextNode(String(child)));
  }
  return el;
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

// The most of one text that is ever drawn: more than any card, row or line can
// show, and little enough that layout never stalls on a huge value. The text
// itself stays whole; only what reaches the page is cut, with an ellipsis.
export const TEXT_LIMIT = 1000;

export function clipText(value, max = TEXT_LIMIT) {
  const s = value == null ? '' : String(value);
  if (s.length <= max) return s;
  let end = max;
  const last = s.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1; // never split a surrogate pair
  return `${s.slice(0, end)}…`;
}

export function escapeRegExp(s) {
  return String(s).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function debounce(fn, ms = 180) {
  let timer = null;
  const wrapped = (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => { timer = null; fn(...args); }, ms);
  };
  wrapped.cancel = () => { clearTimeout(timer); timer = null; };
  return wrapped;
}

export function fmtDate(ts) {
  let d;
  try { d = ts instanceof Date ? ts : new Date(ts); } catch { return ''; }
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleString(undefined, {
    day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit',
  });
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function fmtBytes(n) {
  if (typeof n !== 'number' || !Number.isFinite(n) || n < 0) return '';
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${unit === 0 ? String(value) : value.toFixed(1)} ${UNITS[unit]}`;
}
