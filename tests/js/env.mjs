// Puts a jsdom page in place of the browser's globals. Call it before the first
// import of any kit or page module (use a dynamic import() after it), since the
// bridge decides its mode once, when it is first imported.
import { JSDOM } from 'jsdom';

const GLOBALS = [
  'window', 'document', 'navigator', 'location', 'localStorage', 'sessionStorage',
  'HTMLElement', 'HTMLInputElement', 'HTMLTextAreaElement', 'HTMLSelectElement', 'HTMLButtonElement',
  'Element', 'Node', 'Text', 'DocumentFragment', 'Event', 'CustomEvent', 'KeyboardEvent',
  'MouseEvent', 'FocusEvent', 'InputEvent', 'DragEvent', 'DataTransfer', 'DOMParser',
  'MutationObserver', 'getComputedStyle', 'requestAnimationFrame', 'cancelAnimationFrame',
  'Blob', 'URL', 'URLSearchParams', 'Storage',
];
// Node's own `performance` stays: jsdom's reads the global one, so installing it there
// would make performance.now() call itself.

// A controllable `matchMedia`: `media.set(query, matches)` flips a query and tells its listeners.
function fakeMatchMedia() {
  const state = new Map();
  const listeners = new Map();
  const matchMedia = (query) => {
    const list = {
      media: query,
      get matches() { return state.get(query) ?? false; },
      addEventListener(type, fn) { if (type === 'change') (listeners.get(query) ?? listeners.set(query, new Set()).get(query)).add(fn); },
      removeEventListener(type, fn) { listeners.get(query)?.delete(fn); },
      addListener(fn) { this.addEventListener('change', fn); },
      removeListener(fn) { this.removeEventListener('change', fn); },
    };
    return list;
  };
  matchMedia.set = (query, matches) => {
    state.set(query, matches);
    for (const fn of [...(listeners.get(query) ?? [])]) fn({ matches, media: query });
  };
  return matchMedia;
}

/**
 * Options: `url` (the page address; default http://localhost/index.html), `host` (an object to
 * install as window.__TAVRIN__, i.e. desktop mode; omit for web mode), `html` (body markup).
 * Returns { dom, window, document, matchMedia }.
 */
export function setupDom({ url = 'http://localhost/index.html', host, html = '' } = {}) {
  const dom = new JSDOM(`<!DOCTYPE html><html><head></head><body>${html}</body></html>`, {
    url, pretendToBeVisual: true,
  });
  const { window } = dom;
  const matchMedia = fakeMatchMedia();
  window.matchMedia = matchMedia;
  if (host) window.__TAVRIN__ = host;
  for (const name of GLOBALS) {
    if (name in window) {
      Object.defineProperty(globalThis, name, { value: window[name], configurable: true, writable: true });
    }
  }
  globalThis.matchMedia = matchMedia;
  if (host) globalThis.__TAVRIN__ = host;
  return { dom, window, document: window.document, matchMedia };
}

/** A fake host bridge recording calls; `replies` maps a command name to a value or a function. */
export function fakeHost(replies = {}) {
  const calls = [];
  const handlers = new Map();
  const host = {
    calls,
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const r = replies[cmd];
      try {
        const v = typeof r === 'function' ? r(args) : r;
        return Promise.resolve(v === undefined ? null : v);
      } catch (e) {
        return Promise.reject(e instanceof Error ? e.message : e);
      }
    },
    listen(event, handler) {
      (handlers.get(event) ?? handlers.set(event, new Set()).get(event)).add(handler);
      return Promise.resolve(() => handlers.get(event)?.delete(handler));
    },
    emit(event, payload) {
      for (const fn of [...(handlers.get(event) ?? [])]) fn({ event, payload });
    },
    getVersion: () => Promise.resolve('0.1.0'),
    convertFileSrc: (p) => `asset://localhost/${encodeURIComponent(p)}`,
    dialog: { open: () => Promise.resolve(null) },
  };
  return host;
}
