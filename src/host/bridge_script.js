(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tavrin;
  if (!channel || window.__TAVRIN__) return;
  // Everything the bridge relies on is captured before page scripts run, so
  // a page that replaces JSON, Promise or the handler later cannot redirect it.
  const send = channel.postMessage.bind(channel);
  const { parse, stringify } = JSON;
  const P = Promise;
  const then = P.prototype.then;
  const report = typeof reportError === 'function' ? reportError : (e) => console.error(e);
  const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const listeners = new Map();

  // Calls waiting for their answer, by id. The host answers each through
  // __reply, on the same ordered channel as the events, and lets the message
  // go only after that: a call still waiting then had its answer dropped.
  // The ids carry this document's own mark, so an answer meant for the page
  // before a reload settles nothing here.
  const waiting = new Map();
  const mark = Date.now().toString(36) + Math.random().toString(36).slice(2);
  let last = 0;

  function settle(id, outcome) {
    const call = waiting.get(id);
    if (!call) return;
    waiting.delete(id);
    outcome(call);
  }

  function reply(id, envelope) {
    settle(String(id), (call) => {
      let answer;
      try { answer = parse(envelope); } catch (_) { answer = null; }
      if (answer && typeof answer === 'object' && hasOwn(answer, 'ok')) call.resolve(answer.ok);
      else if (answer && typeof answer === 'object' && hasOwn(answer, 'err')) call.reject(answer.err);
      else call.reject('no valid answer from the host to ' + call.name);
    });
  }

  function call(message) {
    const id = mark + '-' + (++last);
    return new P((resolve, reject) => {
      waiting.set(id, { resolve, reject, name: message.cmd });
      let sent;
      try {
        sent = send(stringify({ kind: message.kind, id, cmd: message.cmd, args: message.args }));
      } catch (e) {
        sent = P.reject(e);
      }
      then.call(P.resolve(sent),
        () => settle(id, (c) => c.reject('no answer from the host to ' + c.name)),
        // Refused before it had an id to answer (a message the host could not read).
        (e) => settle(id, (c) => c.reject(e && typeof e.message === 'string' ? e.message : String(e))));
    });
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
  Object.defineProperty(bridge, '__reply', { value: reply });
  Object.freeze(bridge);
  Object.defineProperty(window, '__TAVRIN__', { value: bridge, enumerable: false, writable: false, configurable: false });
  // Module scripts have run by the load event; events held until now follow.
  window.addEventListener('load', () => {
    try { then.call(P.resolve(send(stringify({ kind: 'ready' }))), undefined, () => {}); } catch (_) {}
  }, { once: true });
})();
