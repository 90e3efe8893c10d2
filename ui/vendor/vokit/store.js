// A small reactive key/value state shared by the page's modules. Notifications are
// synchronous; each pass copies the subscriber set it walks, so a subscriber added
// or removed during a pass takes part from the next set only.

export function createStore(initial = {}) {
  const state = { ...(initial || {}) };
  const keyed = new Map();
  const global = new Set();

  const store = {
    get(key) {
      return state[key];
    },

    set(key, value) {
      state[key] = value;
      const subs = keyed.get(key);
      if (subs) for (const fn of [...subs]) fn(state[key]);
      for (const fn of [...global]) fn(key, state[key]);
    },

    update(key, fn) {
      store.set(key, fn(state[key]));
    },

    subscribe(key, fn) {
      let subs = keyed.get(key);
      if (!subs) keyed.set(key, (subs = new Set()));
      subs.add(fn);
      return () => { subs.delete(fn); };
    },

    onChange(fn) {
      global.add(fn);
      return () => { global.delete(fn); };
    },

    persist(key, storageKey = `vokit-${key}`) {
      let restored = false;
      let value;
      try {
        const text = localStorage.getItem(storageKey);
        if (text !== null) {
          value = JSON.parse(text);
          restored = true;
        }
      } catch {
        restored = false;
      }
      if (restored) store.set(key, value);
      store.subscribe(key, (v) => {
        try { localStorage.setItem(storageKey, JSON.stringify(v)); } catch { /* memory only */ }
      });
      return store;
    },

    snapshot() {
      return { ...state };
    },
  };
  return store;
}
