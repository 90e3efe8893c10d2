// The kit's bridge in both modes. The mode is fixed when the module is first imported,
// so each mode imports its own instance of the served file (a distinct query string).
import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom, fakeHost } from './env.mjs';

const bridgeUrl = (mode) => new URL(`../../ui/vendor/vokit/bridge.js?mode=${mode}`, import.meta.url).href;

describe('desktop mode', () => {
  let host;
  let bridge;

  before(async () => {
    host = fakeHost({
      get_shortcuts: () => [{ id: 'sc-1' }],
      save_shortcuts: () => { throw new Error('failed to save shortcuts: disk full'); },
    });
    setupDom({ host });
    bridge = await import(bridgeUrl('desktop'));
  });

  test('hands the host bridge through unchanged', () => {
    assert.equal(bridge.isWeb, false);
    assert.equal(bridge.invoke, host.invoke);
    assert.equal(bridge.listen, host.listen);
    assert.equal(bridge.convertFileSrc, host.convertFileSrc);
    assert.equal(bridge.getVersion, host.getVersion);
  });

  test('commands reach the host and errors come back as their text', async () => {
    assert.deepEqual(await bridge.invoke('get_shortcuts', { a: 1 }), [{ id: 'sc-1' }]);
    assert.deepEqual(host.calls.at(-1), { cmd: 'get_shortcuts', args: { a: 1 } });
    await assert.rejects(bridge.invoke('save_shortcuts', {}), (e) => e === 'failed to save shortcuts: disk full');
    assert.equal(await bridge.getVersion(), '0.1.0');
  });

  test('events reach listeners until they unlisten', async () => {
    const seen = [];
    const unlisten = await bridge.listen('console-log', (e) => seen.push(e));
    host.emit('console-log', { level: 'info', scope: 's', message: 'm' });
    unlisten();
    host.emit('console-log', { level: 'info', scope: 's', message: 'again' });
    assert.deepEqual(seen, [{ event: 'console-log', payload: { level: 'info', scope: 's', message: 'm' } }]);
  });
});

// A recording EventSource; `failNext` makes the next construction throw.
class FakeEventSource {
  static instances = [];
  static failNext = 0;
  constructor(url) {
    if (FakeEventSource.failNext > 0) {
      FakeEventSource.failNext -= 1;
      throw new Error('cannot open stream');
    }
    this.url = url;
    this.onmessage = null;
    this.onerror = null;
    FakeEventSource.instances.push(this);
  }
  send(data) { this.onmessage?.({ data }); }
  close() { throw new Error('the kit never closes its stream'); }
}

describe('web mode', () => {
  let bridge;
  let window;
  const requests = [];
  let reply = () => new Response('null', { status: 200 });

  const goTo = (search) => window.history.replaceState(null, '', `/index.html${search}`);
  const send = (obj) => FakeEventSource.instances[0].send(typeof obj === 'string' ? obj : JSON.stringify(obj));

  before(async () => {
    ({ window } = setupDom({}));
    globalThis.fetch = async (url, init) => { requests.push({ url, ...init }); return reply(); };
    globalThis.EventSource = FakeEventSource;
    bridge = await import(bridgeUrl('web'));
  });

  test('is web mode with the web version text', async () => {
    assert.equal(bridge.isWeb, true);
    assert.equal(await bridge.getVersion(), 'web');
  });

  // Must run before any listen opens the page's one stream.
  test('a stream that cannot be created gives a no-op unlisten, and the next listen retries', async () => {
    goTo('?token=a%20b%26c&x=1');
    FakeEventSource.failNext = 1;
    const missed = [];
    const unlisten = await bridge.listen('vault-changed', (e) => missed.push(e));
    assert.equal(typeof unlisten, 'function');
    unlisten();
    assert.equal(FakeEventSource.instances.length, 0);

    const got = [];
    await bridge.listen('vault-changed', (e) => got.push(e));
    assert.equal(FakeEventSource.instances.length, 1);
    assert.equal(FakeEventSource.instances[0].url, '/api/events?token=a%20b%26c');
    send({ event: 'vault-changed', payload: null });
    assert.deepEqual(got, [{ event: 'vault-changed', payload: null }]);
    assert.deepEqual(missed, [], 'the handler of the failed listen was never registered');
  });

  test('one stream for every listener; handlers run in order on a copy of the set', async () => {
    const calls = [];
    let unlistenSecond;
    const first = (e) => { calls.push(['first', e]); unlistenSecond(); };
    const second = (e) => calls.push(['second', e]);
    const unlistenFirst = await bridge.listen('console-log', first);
    unlistenSecond = await bridge.listen('console-log', second);
    await bridge.listen('console-log', first); // held once
    assert.equal(FakeEventSource.instances.length, 1);

    const payload = { level: 'warn', scope: 'vault', message: 'x' };
    send({ event: 'console-log', payload });
    assert.deepEqual(calls, [['first', { event: 'console-log', payload }], ['second', { event: 'console-log', payload }]]);

    calls.length = 0;
    send({ event: 'console-log', payload });
    assert.deepEqual(calls.map((c) => c[0]), ['first'], 'the second handler was removed during the first dispatch');

    unlistenFirst();
    unlistenFirst();
    calls.length = 0;
    send({ event: 'console-log', payload });
    assert.deepEqual(calls, []);
  });

  test('non-JSON messages, unknown events and stream errors are dropped; handlers stay', async () => {
    const got = [];
    await bridge.listen('ping', (e) => got.push(e.payload));
    send('not json');
    send({ event: 'nobody-listens', payload: 1 });
    send('null');
    FakeEventSource.instances[0].onerror?.(new Event('error'));
    send({ event: 'ping', payload: [1, 2] });
    assert.deepEqual(got, [[1, 2]]);
    assert.equal(FakeEventSource.instances.length, 1);
  });

  test('invoke posts the command with its arguments, {} when none are given', async () => {
    goTo('');
    const cases = [
      [undefined, {}], [null, {}], [false, {}], [0, {}], [{}, {}], [{ id: 'sc-1', n: [1] }, { id: 'sc-1', n: [1] }],
    ];
    for (const [args, sent] of cases) {
      requests.length = 0;
      await bridge.invoke('get_shortcuts', args);
      assert.equal(requests.length, 1);
      const [r] = requests;
      assert.equal(r.url, '/api/invoke');
      assert.equal(r.method, 'POST');
      assert.equal(r.body, JSON.stringify({ cmd: 'get_shortcuts', args: sent }));
      assert.deepEqual(r.headers, { 'Content-Type': 'application/json' });
    }
    requests.length = 0;
    await bridge.invoke('get_shortcuts');
    assert.equal(requests[0].body, '{"cmd":"get_shortcuts","args":{}}');
  });

  test('the token is read from the page address at every call', async () => {
    const auth = async () => { requests.length = 0; await bridge.invoke('x'); return requests[0].headers.Authorization; };
    goTo('?token=t1');
    assert.equal(await auth(), 'Bearer t1');
    goTo('?token=t2&other=1');
    assert.equal(await auth(), 'Bearer t2');
    goTo('?token=');
    assert.equal(await auth(), undefined);
    goTo('?other=1');
    assert.equal(await auth(), undefined);
  });

  test('replies and errors', async () => {
    goTo('');
    const cases = [
      // status, body, outcome
      [200, '{"a":1}', { ok: { a: 1 } }],
      [200, '', { ok: null }],
      [200, 'plain text', { ok: null }],
      [204, '', { ok: null }],
      [200, '"text"', { ok: 'text' }],
      [500, '{"error":"failed to load: boom"}', { err: 'failed to load: boom' }],
      [500, '{"error":""}', { err: 'request failed (500)' }],
      [500, '{"error":null}', { err: 'request failed (500)' }],
      [500, '{"message":"x"}', { err: 'request failed (500)' }],
      [404, '<!DOCTYPE html><title>Not found</title>', { err: 'request failed (404)' }],
      [502, '', { err: 'request failed (502)' }],
      [400, '"bad"', { err: 'request failed (400)' }],
      [302, '{"a":1}', { err: 'request failed (302)' }],
    ];
    for (const [status, body, outcome] of cases) {
      reply = () => new Response(status === 204 ? null : body, { status });
      const label = `${status} ${body}`;
      if ('ok' in outcome) {
        assert.deepEqual(await bridge.invoke('x'), outcome.ok, label);
      } else {
        // The rejection value is the text itself, not an Error.
        await assert.rejects(bridge.invoke('x'), (e) => { assert.equal(e, outcome.err, label); return true; });
      }
    }
    const transport = new TypeError('Failed to fetch');
    reply = () => { throw transport; };
    await assert.rejects(bridge.invoke('x'), (e) => e === transport);
    reply = () => new Response('null', { status: 200 });
  });

  test('asset addresses', () => {
    const cases = [
      ['', '/home/u/Workspaces/ws1/notes/a b.png', '/api/asset?path=notes%2Fa+b.png'],
      ['', '/home/u/pictures/p.png', '/api/asset?path=%2Fhome%2Fu%2Fpictures%2Fp.png'],
      ['', '/x/Workspaces/ws/Workspaces/y/z.txt', '/api/asset?path=Workspaces%2Fy%2Fz.txt'],
      ['', '/x/Workspaces/ws', '/api/asset?path='],
      ['?token=', '/a&b=c', '/api/asset?path=%2Fa%26b%3Dc'],
      ['?token=s%20e/c', '/home/u/Workspaces/w/f', '/api/asset?path=f&token=s+e%2Fc'],
    ];
    for (const [search, path, want] of cases) {
      goTo(search);
      assert.equal(bridge.convertFileSrc(path), want, `${search} ${path}`);
    }
  });
});
