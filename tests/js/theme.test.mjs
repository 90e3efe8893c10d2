import { describe, test, before, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom } from './env.mjs';

const DARK = '(prefers-color-scheme: dark)';
const themeUrl = (n) => new URL(`../../ui/vendor/vokit/theme.js?instance=${n}`, import.meta.url).href;

let matchMedia;
let theme;
const root = () => document.documentElement;

before(async () => {
  ({ matchMedia } = setupDom({}));
  localStorage.setItem('vokit-theme', 'dark');
  ({ theme } = await import('vokit/theme.js'));
});

describe('restoring the stored preference at first import', () => {
  test('a stored dark theme is applied', () => {
    assert.equal(root().getAttribute('data-theme'), 'dark');
  });

  // Each case loads a fresh instance of the served module.
  test('other stored values', async () => {
    const cases = [['light', 'light'], ['dark', 'dark'], ['purple', null], ['', null], [null, null]];
    let n = 0;
    for (const [stored, attr] of cases) {
      root().removeAttribute('data-theme');
      if (stored === null) localStorage.removeItem('vokit-theme');
      else localStorage.setItem('vokit-theme', stored);
      await import(themeUrl(n++));
      assert.equal(root().getAttribute('data-theme'), attr, `stored ${stored}`);
    }
  });
});

describe('theme', () => {
  beforeEach(() => {
    matchMedia.set(DARK, false);
    theme.set('system');
  });

  test('set, get and preference', () => {
    const cases = [
      // mode, system dark, attribute, get, preference, stored item
      ['dark', false, 'dark', 'dark', 'dark', 'dark'],
      ['light', true, 'light', 'light', 'light', 'light'],
      ['system', true, null, 'dark', 'system', null],
      ['system', false, null, 'light', 'system', null],
      ['sepia', true, null, 'dark', 'sepia', 'sepia'],
    ];
    for (const [mode, sysDark, attr, get, pref, item] of cases) {
      matchMedia.set(DARK, sysDark);
      theme.set(mode);
      const label = `${mode} with system ${sysDark ? 'dark' : 'light'}`;
      assert.equal(root().getAttribute('data-theme'), attr, label);
      assert.equal(theme.get(), get, label);
      assert.equal(theme.preference(), pref, label);
      assert.equal(localStorage.getItem('vokit-theme'), item, label);
    }
  });

  test('every set tells the listeners the effective theme, changed or not', () => {
    const fn = mock.fn();
    const off = theme.onChange(fn);
    theme.set('dark');
    theme.set('dark');
    matchMedia.set(DARK, true);
    theme.set('system');
    off();
    off();
    theme.set('light');
    assert.deepEqual(fn.mock.calls.map((c) => c.arguments), [['dark'], ['dark'], ['dark']]);
  });

  test('a system flip reaches the listeners only in system mode', () => {
    const fn = mock.fn();
    const off = theme.onChange(fn);
    try {
      matchMedia.set(DARK, true);
      matchMedia.set(DARK, false);
      assert.deepEqual(fn.mock.calls.map((c) => c.arguments), [['dark'], ['light']]);
      theme.set('light');
      fn.mock.resetCalls();
      matchMedia.set(DARK, true);
      assert.equal(fn.mock.callCount(), 0);
      assert.equal(theme.get(), 'light');
    } finally {
      off();
    }
  });

  test('toggle always leaves system mode', () => {
    matchMedia.set(DARK, true);
    theme.set('system');
    theme.toggle();
    assert.equal(localStorage.getItem('vokit-theme'), 'light');
    assert.equal(root().getAttribute('data-theme'), 'light');
    theme.toggle();
    assert.equal(theme.preference(), 'dark');
    assert.equal(theme.get(), 'dark');
    matchMedia.set(DARK, false);
    theme.set('system');
    theme.toggle();
    assert.equal(theme.preference(), 'dark');
  });

  test('an unavailable storage still applies the mode', () => {
    const setItem = mock.method(Storage.prototype, 'setItem', () => { throw new Error('SecurityError'); });
    try {
      theme.set('dark');
    } finally {
      setItem.mock.restore();
    }
    assert.equal(theme.get(), 'dark');
  });
});
