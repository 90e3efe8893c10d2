// Console drawer: the newest MAX_LINES lines of the page and of the back end's
// "console-log" event, with a filter that highlights its matches. Messages are
// always text: highlights are built from text nodes, never from markup.
import { h, raw, escapeRegExp, clipText } from '../dom.js';
import { icon } from '../icons.js';
import { listen } from '../bridge.js';

export const MAX_LINES = 2000;
const LEVELS = new Set(['info', 'warn', 'error', 'debug']);

// One formatter for the page: building one per line costs more than the line itself.
let timeFormat = null;
function timeNow() {
  timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit', second: '2-digit', hourCycle: 'h23' });
  return timeFormat.format(new Date());
}

function highlighted(text, needle) {
  const parts = [];
  const re = new RegExp(escapeRegExp(needle), 'gi');
  let last = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m.index > last) parts.push(text.slice(last, m.index));
    parts.push(h('mark', null, m[0]));
    last = m.index + m[0].length;
  }
  if (last < text.length) parts.push(text.slice(last));
  return parts;
}

export function createConsole(parent, { dock = 'bottom' } = {}) {
  const lines = [];
  const toggles = new Set();
  let filterText = '';

  const field = h('input', { type: 'text', placeholder: 'Filter…', 'aria-label': 'Filter console', autocomplete: 'off' });
  const list = h('div', { class: 'vui-console-lines', role: 'log' });
  const element = h('div', { class: dock === 'right' ? 'vui-console dock-right' : 'vui-console' },
    h('div', { class: 'vui-console-toolbar' },
      raw(icon('terminal', 13)),
      h('span', null, 'Console'),
      h('div', { class: 'vui-console-filter' }, raw(icon('filter', 12)), field),
      h('button', {
        type: 'button', class: 'vui-btn icon subtle', title: 'Maximize',
        onClick: () => api.maximize(!element.classList.contains('maximized')),
      }, raw(icon('maximize', 13))),
      h('button', { type: 'button', class: 'vui-btn subtle', title: 'Clear', onClick: () => api.clear() }, 'Clear'),
      h('button', {
        type: 'button', class: 'vui-btn icon subtle', title: 'Close console',
        onClick: () => api.open(false),
      }, raw(icon('x', 13)))),
    list);

  const lineElement = (line) => h('div', { class: `vui-console-line ${line.level}` },
    h('span', { class: 'vui-console-time' }, line.time),
    h('span', { class: 'vui-console-scope' }, line.scope),
    h('span', { class: 'vui-console-msg' }, filterText ? highlighted(line.message, filterText) : line.message));

  // Scrolling reads the layout; once per frame is enough for a burst of lines,
  // and a line by line reflow of 2000 lines costs milliseconds each.
  let scrollPending = false;
  function scrollToEnd() {
    if (typeof requestAnimationFrame !== 'function') {
      list.scrollTop = list.scrollHeight;
      return;
    }
    if (scrollPending) return;
    scrollPending = true;
    requestAnimationFrame(() => {
      scrollPending = false;
      list.scrollTop = list.scrollHeight;
    });
  }

  const shownUnderFilter = (l) => !filterText
    || l.message.toLowerCase().includes(filterText) || l.scope.toLowerCase().includes(filterText);

  // Every held line that passes the filter, in order. A new line only adds its
  // own element and drops those of the lines it pushed out, which gives the
  // same lines as drawing them all again.
  function redraw() {
    const frag = document.createDocumentFragment();
    for (const line of lines) {
      line.el = shownUnderFilter(line) ? lineElement(line) : null;
      if (line.el) frag.append(line.el);
    }
    list.replaceChildren(frag);
    scrollToEnd();
  }

  function appendLine(line) {
    lines.push(line);
    if (lines.length > MAX_LINES) {
      for (const old of lines.splice(0, lines.length - MAX_LINES)) old.el?.remove();
    }
    line.el = shownUnderFilter(line) ? lineElement(line) : null;
    if (line.el) list.append(line.el);
    scrollToEnd();
  }

  field.addEventListener('input', () => {
    filterText = field.value.trim().toLowerCase();
    redraw();
  });

  const api = {
    element,
    log(level, scope, message) {
      appendLine({
        time: timeNow(),
        level: LEVELS.has(level) ? level : 'info',
        // A line holds what it draws: a 50 MB message would cost every filter
        // keystroke its whole length, and the filter then never shows a line
        // whose match lies out of sight.
        scope: clipText(scope === null || scope === undefined ? 'app' : String(scope)),
        message: clipText(message === null || message === undefined ? '' : String(message)),
        el: null,
      });
    },
    clear() {
      lines.length = 0;
      redraw();
    },
    open(state = true) {
      element.classList.toggle('open', !!state);
      // Lines that came while the drawer was closed could not scroll it.
      if (state) scrollToEnd();
      for (const fn of [...toggles]) fn(!!state);
    },
    isOpen: () => element.classList.contains('open'),
    maximize(state = true) {
      element.classList.toggle('maximized', !!state);
    },
    onToggle(fn) {
      toggles.add(fn);
      return () => toggles.delete(fn);
    },
  };

  parent.append(element);

  try {
    Promise.resolve(listen('console-log', (e) => {
      const p = e && e.payload;
      if (!p || p.message === undefined || p.message === null) return;
      api.log(p.level ?? 'info', p.scope ?? 'backend', p.message);
    })).catch(() => {});
  } catch { /* the drawer still shows the page's own lines */ }

  return api;
}
