// Puts a jsdom page in place of the browser's globals. Call it before the first
// import of any kit or page module (use a dynamic import() after it), since the
// bridge decides its mode once, when it is first imported.
import { after } from 'node:test';
import { promisify } from 'node:util';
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

// Node's own timers, taken before any test can mock the globals.
const node = { setTimeout, clearTimeout, setInterval, clearInterval, setImmediate };

// The page's timers belong to the page, as in a browser tab: ending the page clears them,
// so a file's process ends with its last test instead of waiting out toasts and fades.
const pageTimers = new Set();
let timersOwned = false;
function ownTimers() {
  if (timersOwned) return;
  timersOwned = true;
  const own = (start, repeat) => function timer(fn, ms, ...args) {
    const t = start(() => {
      if (!repeat) pageTimers.delete(t);
      fn(...args);
    }, ms);
    pageTimers.add(t);
    return t;
  };
  const stop = (id) => {
    pageTimers.delete(id);
    node.clearTimeout(id);
  };
  globalThis.setTimeout = Object.assign(own(node.setTimeout, false), {
    [promisify.custom]: node.setTimeout[promisify.custom],
  });
  globalThis.setInterval = own(node.setInterval, true);
  globalThis.clearTimeout = stop;
  globalThis.clearInterval = stop;
}

// Every page made in this process. In a test file's own process (node --test sets
// NODE_TEST_CONTEXT there) they end after the file's last test. Processes a test starts
// (a page in another mode, node -e) inherit the marker below and register no hook: it
// would start a test run there and print its report to the stdout the test reads.
const pages = [];
if (process.env.NODE_TEST_CONTEXT && !process.env.TAVRIN_TEST_PAGES) {
  process.env.TAVRIN_TEST_PAGES = String(process.pid);
  after(() => {
    for (const p of pages.splice(0)) p.window.close();
    for (const t of pageTimers) node.clearTimeout(t);
    pageTimers.clear();
  });
}

// The page's animation frames go through a queue of our own, so settle() can run the
// frames a render asked for instead of waiting for jsdom's 60 Hz clock (which mocked
// timers would also stop). Frames nobody settles still come from jsdom's clock.
function ownFrames(window) {
  const frames = new Map();
  const request = window.requestAnimationFrame.bind(window);
  const cancel = window.cancelAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => {
    const id = request((now) => {
      frames.delete(id);
      callback(now);
    });
    frames.set(id, callback);
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    frames.delete(id);
    cancel(id);
  };
  // One frame: the callbacks pending now, in order; those they request wait for the next.
  const runFrame = () => {
    const now = window.performance.now();
    const errors = [];
    for (const [id, callback] of [...frames]) {
      if (!frames.delete(id)) continue;
      cancel(id);
      try { callback(now); } catch (e) { errors.push(e); }
    }
    if (errors.length) throw errors[0];
  };
  return { runFrame, framesPending: () => frames.size > 0 };
}

/**
 * Lets the page finish what it has started: `turns` rounds of the event loop (promise
 * chains, fake-host replies, chained handlers), then any animation frames the page
 * asked for, and again until no frame is pending. Works under mocked timers.
 */
export async function settle(turns = 8) {
  for (let frame = 0; ; frame++) {
    for (let i = 0; i < turns; i++) await new Promise((r) => node.setImmediate(r));
    const page = pages.at(-1);
    // An animation that asks for frames for ever would never settle; 20 frames is plenty.
    if (!page?.framesPending() || frame === 20) return;
    page.runFrame();
  }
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
  ownTimers();
  pages.push({ window, ...ownFrames(window) });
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
