// The host's bridge script (src/host/bridge_script.js, compiled into the window
// host) run in a page of its own against a scripted host: calls are answered by
// id through the bridge's reply function, as the host does, and the message is
// let go only after that.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const script = readFileSync(new URL('../../src/host/bridge_script.js', import.meta.url), 'utf8');

// One document: a fresh global with WebKit's message handler. `onMessage`
// gets each parsed message and returns how WebKit settles postMessage.
function page(onMessage) {
  const loadListeners = [];
  const sent = [];
  const reported = [];
  const context = vm.createContext({
    console,
    reportError: (e) => reported.push(e),
    addEventListener: (type, fn) => { if (type === 'load') loadListeners.push(fn); },
  });
  context.window = context;
  context.webkit = {
    messageHandlers: {
      tavrin: {
        postMessage(text) {
          assert.equal(typeof text, 'string');
          const message = JSON.parse(text);
          sent.push(message);
          return onMessage(message, context);
        },
      },
    },
  };
  vm.runInContext(script, context);
  return { bridge: context.__TAVRIN__, sent, reported, load: () => loadListeners.forEach((fn) => fn()) };
}

// What the host does: the answer first, then the message goes (resolving undefined).
const answer = (context, id, envelope) => {
  context.__TAVRIN__.__reply(id, envelope);
  return Promise.resolve(undefined);
};

// A promise's outcome as plain data of this realm (the page's objects are its own).
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const outcome = (p) => p.then((ok) => ({ ok: plain(ok) }), (err) => ({ err: plain(err) }));

describe('the bridge script', () => {
  test('a call resolves with the ok value and rejects with the err text', async () => {
    const replies = {
      get_shortcuts: '{"ok":[{"id":"sc-1","name":"A \\u00e9"}]}',
      save_shortcut: '{"err":"failed to save shortcut: disk full"}',
      list_folders: '{"ok":null}',
      odd: '"neither"',
    };
    const { bridge, sent } = page((m, ctx) => answer(ctx, m.id, replies[m.cmd]));
    assert.deepEqual(await outcome(bridge.invoke('get_shortcuts')), { ok: [{ id: 'sc-1', name: 'A é' }] });
    assert.deepEqual(await outcome(bridge.invoke('save_shortcut', { shortcut: {} })),
      { err: 'failed to save shortcut: disk full' });
    assert.deepEqual(await outcome(bridge.invoke('list_folders', null)), { ok: null });
    assert.deepEqual(await outcome(bridge.invoke('odd')), { err: 'no valid answer from the host to odd' });
    assert.deepEqual(sent.map((m) => [m.kind, m.cmd, JSON.stringify(m.args)]), [
      ['invoke', 'get_shortcuts', '{}'], ['invoke', 'save_shortcut', '{"shortcut":{}}'],
      ['invoke', 'list_folders', '{}'], ['invoke', 'odd', '{}'],
    ]);
    assert.equal(new Set(sent.map((m) => m.id)).size, 4);
  });

  test('answers settle their own calls whatever the order they come in', async () => {
    const held = [];
    const { bridge } = page((m, ctx) => new Promise((resolve) => held.push({ m, ctx, resolve })));
    const first = outcome(bridge.invoke('a'));
    const second = outcome(bridge.invoke('b'));
    await Promise.resolve();
    for (const { m, ctx, resolve } of held.reverse()) {
      ctx.__TAVRIN__.__reply(m.id, JSON.stringify({ ok: m.cmd }));
      ctx.__TAVRIN__.__reply(m.id, '{"ok":"twice"}');  // a second answer changes nothing
      resolve(undefined);
    }
    assert.deepEqual([await first, await second], [{ ok: 'a' }, { ok: 'b' }]);
  });

  test('a message let go without an answer fails its call', async () => {
    const { bridge } = page(() => Promise.resolve(undefined));
    assert.deepEqual(await outcome(bridge.invoke('get_shortcuts')), { err: 'no answer from the host to get_shortcuts' });
    assert.deepEqual(await outcome(bridge.getVersion()), { err: 'no answer from the host to app:version' });
  });

  test('a message the host refuses fails with the refusal text', async () => {
    const { bridge } = page(() => Promise.reject(new Error('invalid bridge message: not JSON (at byte 3)')));
    assert.deepEqual(await outcome(bridge.invoke('x')), { err: 'invalid bridge message: not JSON (at byte 3)' });
    const throwing = page(() => { throw new TypeError('cannot post'); });
    assert.deepEqual(await outcome(throwing.bridge.invoke('x')), { err: 'cannot post' });
  });

  test('after a reload, answers meant for the page before settle nothing', async () => {
    let old;
    const before = page((m) => { old = m; return new Promise(() => {}); });
    const lost = outcome(before.bridge.invoke('get_shortcuts'));
    // The new document: a fresh script, whose calls get ids of their own.
    const after = page((m, ctx) => {
      ctx.__TAVRIN__.__reply(old.id, '{"ok":"for the old page"}');
      return answer(ctx, m.id, '{"ok":"new"}');
    });
    assert.deepEqual(await outcome(after.bridge.invoke('get_shortcuts')), { ok: 'new' });
    assert.notEqual(after.sent[0].id, old.id);
    const state = await Promise.race([lost, new Promise((r) => setTimeout(() => r('pending'), 20))]);
    assert.equal(state, 'pending');
  });

  test('events reach listeners; listen and unlisten ask the host; ready is sent at load', async () => {
    const { bridge, sent, reported, load } = page((m, ctx) => (m.kind === 'ready' ? Promise.resolve(undefined)
      : answer(ctx, m.id, '{"ok":null}')));
    const seen = [];
    const unlisten = await bridge.listen('console-log', (e) => seen.push(e));
    await bridge.listen('console-log', () => { throw new Error('listener fault'); });
    bridge.__deliver('console-log', '{"level":"info","message":"m"}');
    bridge.__deliver('console-log', 'not json');
    bridge.__deliver('vault-changed', 'null');
    unlisten();
    bridge.__deliver('console-log', '{"message":"after"}');
    assert.deepEqual(plain(seen), [{ event: 'console-log', payload: { level: 'info', message: 'm' } }]);
    assert.equal(reported.length, 2);
    load();
    assert.deepEqual(sent.map((m) => m.kind + ' ' + (m.cmd ?? '')),
      ['plugin event:listen', 'plugin event:listen', 'plugin event:unlisten', 'ready ']);
    assert.equal(sent.at(-1).id, undefined);
  });

  test('the global is frozen and a refused listen registers nothing', async () => {
    const { bridge } = page((m, ctx) => answer(ctx, m.id, '{"err":"event:listen not allowed on window main"}'));
    assert.ok(Object.isFrozen(bridge));
    const seen = [];
    assert.deepEqual(await outcome(bridge.listen('console-log', (e) => seen.push(e))),
      { err: 'event:listen not allowed on window main' });
    bridge.__deliver('console-log', '{}');
    assert.deepEqual(seen, []);
  });
});
