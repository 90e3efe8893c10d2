import { describe, test, before, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom } from './env.mjs';

let createStore;

before(async () => {
  setupDom({});
  ({ createStore } = await import('vokit/store.js'));
});

describe('notification', () => {
  test('per-key subscribers in order, then global ones, all after the value is stored', () => {
    const s = createStore({ a: 0 });
    const log = [];
    s.subscribe('a', (v) => log.push(['k1', v, s.get('a')]));
    s.subscribe('b', (v) => log.push(['other', v]));
    s.onChange((k, v) => log.push(['g1', k, v]));
    s.subscribe('a', (v) => log.push(['k2', v]));
    s.onChange((k, v) => log.push(['g2', k, v]));
    assert.deepEqual(log, [], 'nobody is called at subscription time');
    s.set('a', 1);
    assert.deepEqual(log, [['k1', 1, 1], ['k2', 1], ['g1', 'a', 1], ['g2', 'a', 1]]);
  });

  test('a set inside a subscriber runs its own full notification first; later subscribers get the newer value', () => {
    const s = createStore();
    const log = [];
    s.subscribe('k', (v) => { log.push(`A${v}`); if (v === 1) s.set('k', 2); });
    s.subscribe('k', (v) => log.push(`B${v}`));
    s.onChange((key, v) => log.push(`G${v}`));
    s.set('k', 1);
    assert.deepEqual(log, ['A1', 'A2', 'B2', 'G2', 'B2', 'G2']);
    assert.equal(s.get('k'), 2);
  });

  test('subscribers added or removed during a pass change only the next set', () => {
    const s = createStore();
    const log = [];
    let unB;
    const late = (v) => log.push(`late${v}`);
    const lateGlobal = (k, v) => log.push(`lateG${v}`);
    s.subscribe('k', (v) => {
      log.push(`A${v}`);
      if (v === 1) { s.subscribe('k', late); s.onChange(lateGlobal); unB(); }
    });
    unB = s.subscribe('k', (v) => log.push(`B${v}`));
    s.set('k', 1);
    assert.deepEqual(log, ['A1', 'B1', 'lateG1'], 'B still runs in this pass; the global pass is copied when it is reached');
    log.length = 0;
    s.set('k', 2);
    assert.deepEqual(log, ['A2', 'late2', 'lateG2']);
  });

  test('every set notifies; a function subscribed twice counts once; unsubscribing twice is harmless', () => {
    const s = createStore({ k: 'x' });
    const fn = mock.fn();
    const g = mock.fn();
    const un1 = s.subscribe('k', fn);
    s.subscribe('k', fn);
    s.onChange(g);
    const unG = s.onChange(g);
    s.set('k', 'x');
    assert.equal(fn.mock.callCount(), 1);
    assert.equal(g.mock.callCount(), 1);
    un1(); un1(); unG(); unG();
    s.set('k', 'x');
    assert.equal(fn.mock.callCount(), 1);
    assert.equal(g.mock.callCount(), 1);
  });
});

describe('state', () => {
  test('initial copied one level, values held as given, update and snapshot', () => {
    const list = [1];
    const initial = { list, n: 1 };
    const s = createStore(initial);
    initial.n = 99;
    assert.equal(s.get('n'), 1);
    assert.equal(s.get('list'), list, 'values are not copied');
    assert.equal(s.get('missing'), undefined);
    s.update('n', (v) => v + 1);
    assert.equal(s.get('n'), 2);
    const snap = s.snapshot();
    snap.n = 5;
    assert.equal(s.get('n'), 2);
    assert.equal(snap.list, list);
    assert.deepEqual(createStore().snapshot(), {});
    assert.deepEqual(createStore(null).snapshot(), {});
  });
});

describe('persist', () => {
  beforeEach(() => localStorage.clear());

  test('restores the stored value first, notifying, and writes nothing back', () => {
    localStorage.setItem('vokit-prefs', ' {"size": 3} ');
    const s = createStore({ prefs: { size: 1 } });
    const seen = [];
    s.subscribe('prefs', (v) => seen.push(v));
    assert.equal(s.persist('prefs'), s);
    assert.deepEqual(s.get('prefs'), { size: 3 });
    assert.deepEqual(seen, [{ size: 3 }]);
    assert.equal(localStorage.getItem('vokit-prefs'), ' {"size": 3} ');
    s.set('prefs', { size: 4 });
    assert.equal(localStorage.getItem('vokit-prefs'), '{"size":4}');
  });

  test('a corrupt item keeps the initial value, notifies nobody, and the next set writes', () => {
    localStorage.setItem('my-key', '{not json');
    const s = createStore({ k: 'initial' });
    const fn = mock.fn();
    s.onChange(fn);
    s.persist('k', 'my-key').persist('other');
    assert.equal(s.get('k'), 'initial');
    assert.equal(fn.mock.callCount(), 0);
    assert.equal(localStorage.getItem('vokit-other'), null, 'a missing item restores and writes nothing');
    s.set('k', [1, 'two']);
    assert.equal(localStorage.getItem('my-key'), '[1,"two"]');
  });

  test('a failing write leaves the value in memory', () => {
    const s = createStore().persist('k');
    const setItem = mock.method(Storage.prototype, 'setItem', () => { throw new Error('QuotaExceededError'); });
    try {
      assert.doesNotThrow(() => s.set('k', 'big'));
      assert.equal(setItem.mock.callCount(), 1);
    } finally {
      setItem.mock.restore();
    }
    assert.equal(s.get('k'), 'big');
    assert.equal(localStorage.getItem('vokit-k'), null);
  });
});
