// The light/dark/system colour-theme preference. The effective theme is the root's
// data-theme attribute; without it the tokens follow the system preference.

const KEY = 'vokit-theme';
const listeners = new Set();
const root = () => document.documentElement;

const darkQuery = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;

function readStored() {
  try { return localStorage.getItem(KEY); } catch { return null; }
}

function effective() {
  if (root().hasAttribute('data-theme')) return root().getAttribute('data-theme');
  return darkQuery && darkQuery.matches ? 'dark' : 'light';
}

function notify() {
  const current = effective();
  for (const fn of [...listeners]) fn(current);
}

function apply(mode) {
  if (mode === 'light' || mode === 'dark') root().setAttribute('data-theme', mode);
  else root().removeAttribute('data-theme');
  notify();
}

export const theme = {
  set(mode) {
    try {
      if (mode === 'system') localStorage.removeItem(KEY);
      else localStorage.setItem(KEY, mode);
    } catch { /* the choice still applies for this page */ }
    apply(mode);
  },
  get: effective,
  preference() {
    const stored = readStored();
    return stored === null ? 'system' : stored;
  },
  toggle() {
    theme.set(effective() === 'dark' ? 'light' : 'dark');
  },
  onChange(fn) {
    listeners.add(fn);
    return () => { listeners.delete(fn); };
  },
};

const stored = readStored();
if (stored === 'light' || stored === 'dark') root().setAttribute('data-theme', stored);

if (darkQuery) {
  const onFlip = () => { if (!root().hasAttribute('data-theme')) notify(); };
  if (typeof darkQuery.addEventListener === 'function') darkQuery.addEventListener('change', onFlip);
  else if (typeof darkQuery.addListener === 'function') darkQuery.addListener(onFlip);
}
