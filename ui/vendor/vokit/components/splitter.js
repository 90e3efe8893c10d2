// A draggable divider between two neighbouring panes of one flex container. One
// pane gets an explicit size, the other takes the rest; the size may persist.
import { h } from '../dom.js';

const PREFIX = 'vokit-split-';

function readStored(key) {
  try {
    const text = localStorage.getItem(key);
    if (text === null) return null;
    const n = Number(text);
    return Number.isFinite(n) && n > 0 ? n : null;
  } catch {
    return null;
  }
}

export function splitter(paneA, paneB, options = {}) {
  const {
    direction = 'row', min = 120, max, persistKey, defaultSize, side = 'a',
  } = options || {};
  const row = direction !== 'column';
  const sizedFirst = side === 'a';
  const sized = sizedFirst ? paneA : paneB;
  const other = sizedFirst ? paneB : paneA;
  const prop = row ? 'width' : 'height';
  const storageKey = persistKey !== undefined && persistKey !== null && persistKey !== '' ? PREFIX + persistKey : null;
  const lower = Number.isFinite(Number(min)) ? Number(min) : 120;
  const upper = max === undefined || max === null ? Infinity : Number(max);

  const measure = () => {
    const r = sized.getBoundingClientRect();
    return row ? r.width : r.height;
  };
  // As laid out before the divider and the flex changes go in.
  const start = defaultSize !== undefined && defaultSize !== null ? Number(defaultSize) : measure();

  const divider = h('div', {
    class: `vui-splitter ${row ? 'row' : 'column'}`,
    role: 'separator',
    'aria-orientation': row ? 'vertical' : 'horizontal',
  });
  paneA.after(divider);

  sized.style.flex = '0 0 auto';
  other.style.flex = '1 1 0px';
  other.style.minWidth = '0';
  other.style.minHeight = '0';

  const apply = (px) => {
    const size = Math.min(upper, Math.max(lower, Number(px)));
    if (Number.isFinite(size)) sized.style[prop] = `${size}px`;
  };

  if (storageKey) {
    const stored = readStored(storageKey);
    apply(stored !== null ? stored : start);
  } else if (defaultSize !== undefined && defaultSize !== null) {
    apply(start);
  }

  divider.addEventListener('mousedown', (e) => {
    e.preventDefault();
    divider.classList.add('dragging');
    const from = row ? e.clientX : e.clientY;
    const base = measure();
    const onMove = (ev) => {
      const travel = (row ? ev.clientX : ev.clientY) - from;
      apply(sizedFirst ? base + travel : base - travel);
    };
    const onUp = () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
      divider.classList.remove('dragging');
      if (!storageKey) return;
      const size = measure();
      // A hidden pane measures 0: keep the last good size instead.
      if (!(Number.isFinite(size) && size > 0)) return;
      try { localStorage.setItem(storageKey, String(size)); } catch { /* memory only */ }
    };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
  });

  divider.addEventListener('dblclick', () => {
    apply(start);
    if (storageKey) {
      try { localStorage.removeItem(storageKey); } catch { /* nothing stored */ }
    }
  });

  const sideOf = (s) => (s === 'a' ? 'a' : 'b');
  return {
    element: divider,
    set(px) { apply(px); },
    collapse(targetSide = 'a') {
      if (sideOf(targetSide) === sideOf(side)) sized.style[prop] = '0px';
      else apply(start);
    },
  };
}
