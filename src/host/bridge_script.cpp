#include "host/bridge_script.h"

namespace tavrin {

std::string_view bridge_script() {
    // Everything the bridge relies on is captured before page scripts run, so
    // a page that replaces JSON or the handler later cannot redirect it.
    static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tavrin;
  if (!channel || window.__TAVRIN__) return;
  const send = channel.postMessage.bind(channel);
  const { parse, stringify } = JSON;
  const report = typeof reportError === 'function' ? reportError : (e) => console.error(e);
  const listeners = new Map();

  // The host answers through the reply's error message, whose text is the
  // envelope; a promise that resolves was dropped unanswered.
  const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  async function call(message) {
    let text;
    try {
      await send(stringify(message));
      return undefined;
    } catch (e) {
      if (!e || typeof e.message !== 'string') throw e;
      text = e.message;
    }
    let reply;
    try { reply = parse(text); } catch (_) { throw text; }
    if (reply && typeof reply === 'object' && hasOwn(reply, 'err')) throw reply.err;
    if (reply && typeof reply === 'object' && hasOwn(reply, 'ok')) return reply.ok;
    throw text;
  }

  async function invoke(cmd, args) {
    return call({ kind: 'invoke', cmd: String(cmd), args: args === undefined || args === null ? {} : args });
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'listen needs a handler function';
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const fresh = !set.has(handler);
    set.add(handler);
    try {
      await call({ kind: 'plugin', cmd: 'event:listen', args: { event: name } });
    } catch (e) {
      if (fresh) set.delete(handler);
      throw e;
    }
    let done = false;
    return () => {
      if (done) return;
      done = true;
      set.delete(handler);
      call({ kind: 'plugin', cmd: 'event:unlisten', args: { event: name } }).catch(() => {});
    };
  }

  function deliver(event, payloadText) {
    let payload;
    try { payload = parse(payloadText); } catch (_) { return; }
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try { handler({ event, payload }); } catch (e) { report(e); }
    }
  }

  function convertFileSrc(path) {
    return 'asset://localhost/' + encodeURIComponent(String(path));
  }

  const bridge = {
    invoke,
    listen,
    convertFileSrc,
    getVersion: () => call({ kind: 'plugin', cmd: 'app:version', args: {} }),
    dialog: Object.freeze({
      open: (options) => call({ kind: 'plugin', cmd: 'dialog:open', args: options || {} }),
    }),
  };
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.freeze(bridge);
  Object.defineProperty(window, '__TAVRIN__', { value: bridge, enumerable: false, writable: false, configurable: false });
  // Module scripts have run by the load event; events held until now follow.
  window.addEventListener('load', () => { send(stringify({ kind: 'ready' })).catch(() => {}); }, { once: true });
})();
)JS";
    return kScript;
}

}  // namespace tavrin
