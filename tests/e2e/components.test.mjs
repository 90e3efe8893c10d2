// The kit's dialogs in the real window, answered with real key presses: the
// focus on opening, the Tab trap, every way of closing giving the focus back,
// and Esc reaching only the topmost dialog; the result sheet's text kept clear of its
// Copy button and its long words wrapped; toasts kept inside the window. Nothing may
// trip the page's policy.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { hasDesktopHost, launch, makeSandbox, until } from './harness.mjs';
import { pageLoaded, screenshot, violations, watchPage } from './page.mjs';

const desktopHost = hasDesktopHost();

const KEY = { enter: '\uE007', esc: '\uE00C', tab: '\uE004' };

describe('kit dialogs in the window', { skip: !desktopHost && 'the executable has no desktop host yet' }, () => {
  let sandbox;
  let app;

  async function press(...names) {
    const actions = [];
    for (const name of names) {
      const value = KEY[name] ?? name;
      actions.push({ type: 'keyDown', value }, { type: 'keyUp', value });
    }
    await app.post('/actions', { actions: [{ type: 'key', id: 'kbd', actions }] });
  }

  // What has the focus: the opener, or a dialog button by its text, or a tag name.
  const focused = () => app.exec(`() => {
    const a = document.activeElement;
    if (a && a.id === 'kit-opener') return 'opener';
    return a && a.tagName === 'BUTTON' ? a.textContent : (a ? a.tagName : null);
  }`);

  // Opens a dialog through the served module; its result lands in window.__kitResult.
  async function open(kind, ...args) {
    const r = await app.execAsync(`async (kind, args) => {
      const { Modal } = await import('./vendor/vokit/components/modal.js');
      const opener = document.getElementById('kit-opener');
      opener.focus();
      window.__kitResult = undefined;
      window.__kitDone = false;
      Modal[kind](...args).then((v) => { window.__kitResult = v; window.__kitDone = true; });
      return document.querySelectorAll('.vui-scrim').length;
    }`, kind, args);
    assert.ok(r.ok >= 1, JSON.stringify(r));
  }
  const result = async () => {
    await until(() => app.exec(`() => window.__kitDone === true`), 5000);
    return app.exec(`() => ({ value: window.__kitResult, scrims: document.querySelectorAll('.vui-scrim').length })`);
  };

  before(async () => {
    sandbox = makeSandbox();
    app = await launch(sandbox);
    await pageLoaded(app);
    await watchPage(app);
    await app.exec(`() => {
      // Dialogs the app itself may have opened at start would sit above ours.
      document.querySelectorAll('.vui-scrim').forEach((s) => s.remove());
      const b = document.createElement('button');
      b.id = 'kit-opener';
      b.textContent = 'opener';
      document.body.append(b);
    }`);
  });

  after(async () => {
    await app?.close();
    sandbox?.remove();
  });

  test('confirm: OK has the focus, Tab wraps inside, Enter answers, the focus comes back', async () => {
    await open('confirm', 'Delete the folder?', { danger: true, okLabel: 'Delete' });
    assert.equal(await focused(), 'Delete');
    await press('tab');
    assert.equal(await focused(), 'Cancel', 'Tab on the last wraps to the first');
    // WebDriver's Shift+Tab reaches the page as "Unidentified": dispatch it.
    await app.exec(`() => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true, cancelable: true }))`);
    assert.equal(await focused(), 'Delete', 'Shift+Tab on the first wraps to the last');
    await press('tab', 'tab');
    assert.equal(await focused(), 'Delete', 'a plain Tab moves on inside, the next wraps');
    await press('enter');
    assert.deepEqual(await result(), { value: true, scrims: 0 });
    assert.equal(await focused(), 'opener');
  });

  test('confirm: Esc and Enter on Cancel answer false and give the focus back', async () => {
    await open('confirm', 'Sure?');
    await press('esc');
    assert.deepEqual(await result(), { value: false, scrims: 0 });
    assert.equal(await focused(), 'opener');

    await open('confirm', 'Sure?');
    await press('tab', 'enter');
    assert.deepEqual(await result(), { value: false, scrims: 0 });
    assert.equal(await focused(), 'opener');
  });

  test('prompt: typed text with Enter; Esc over a progress dialog leaves the run alone', async () => {
    await open('prompt', 'Your name?');
    assert.equal(await focused(), 'TEXTAREA');
    await press(...'Ada ', 'enter');
    assert.deepEqual(await result(), { value: 'Ada ', scrims: 0 });
    assert.equal(await focused(), 'opener');

    await app.execAsync(`async () => {
      const { Modal } = await import('./vendor/vokit/components/modal.js');
      window.__kitRun = Modal.progress({ name: 'Run', stepsCount: 2 });
    }`);
    await open('prompt', 'Ask');
    await press('esc');
    assert.deepEqual(await result(), { value: null, scrims: 1 });
    assert.equal(await app.exec(`() => window.__kitRun.isCancelled`), false);
    await press('esc');
    await until(() => app.exec(`() => window.__kitRun.isCancelled`), 5000);
    assert.equal(await app.exec(`() => document.querySelectorAll('.vui-scrim').length`), 0);
    assert.equal(await focused(), 'opener');
  });

  test('sheet: a long result never lies under the Copy button, at any scroll position', async () => {
    const prose = Array.from({ length: 40 }, (_, i) => `Line ${i + 1}: ${'a long line of the result that wraps '.repeat(6)}`).join('\n\n');
    const code = '```\n' + Array.from({ length: 60 }, (_, i) => `${i + 1} ${'x'.repeat(300)}`).join('\n') + '\n```';
    const json = JSON.stringify(Array.from({ length: 40 }, (_, i) => ({ line: i, text: 'y'.repeat(200) })));
    const unbroken = Array.from({ length: 40 }, (_, i) => `${i + 1}${'z'.repeat(300)}`).join('\n\n');
    const CASES = [['wrapping lines', prose], ['a code block of long lines', code], ['JSON with long values', json], ['unbroken lines', unbroken]];
    for (const [what, text] of CASES) {
      await open('sheet', text);
      // At the top, the middle and the end, and every sideways scroll at its end: the
      // visible part of every line box against the button's box.
      const r = await app.execAsync(`async () => {
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        for (let i = 0; i < 120 && document.getAnimations().some((a) => a.playState === 'running'); i++) await frame();
        const content = document.querySelector('.output-custom-content');
        const button = document.querySelector('.output-copy-btn').getBoundingClientRect();
        const meet = (a, b) => ({ left: Math.max(a.left, b.left), right: Math.min(a.right, b.right), top: Math.max(a.top, b.top), bottom: Math.min(a.bottom, b.bottom) });
        const some = (r) => r.right - r.left > 0.5 && r.bottom - r.top > 0.5;
        const sideways = [content, ...content.querySelectorAll('pre')];
        const lines = () => {
          const out = { under: [], reach: 0 };
          const walk = document.createTreeWalker(content, NodeFilter.SHOW_TEXT);
          for (let node = walk.nextNode(); node; node = walk.nextNode()) {
            if (!node.data.trim()) continue;
            const range = document.createRange();
            range.selectNodeContents(node);
            for (const rect of range.getClientRects()) {
              let seen = rect;
              for (let el = node.parentElement; el && seen; el = el.parentElement) {
                if (getComputedStyle(el).overflow !== 'visible') {
                  const box = el.getBoundingClientRect();
                  seen = meet(seen, { left: box.left + el.clientLeft, top: box.top + el.clientTop,
                    right: box.left + el.clientLeft + el.clientWidth, bottom: box.top + el.clientTop + el.clientHeight });
                  if (!some(seen)) seen = null;
                }
                if (el === content) break;
              }
              if (!seen) continue;
              if (seen.left < button.right && seen.right > button.left) out.reach += 1;
              if (some(meet(seen, button))) out.under.push(node.data.slice(0, 20) + ' at ' + Math.round(seen.top));
            }
          }
          return out;
        };
        const out = { scrolls: content.scrollHeight > content.clientHeight, at: [] };
        const max = content.scrollHeight - content.clientHeight;
        for (const [name, top, end] of [['top', 0, false], ['middle', max / 2, false], ['middle, sideways at the end', max / 2, true], ['end', max, true]]) {
          content.scrollTop = top;
          for (const el of sideways) el.scrollLeft = end ? el.scrollWidth : 0;
          await frame();
          out.at.push({ name, ...lines() });
        }
        content.scrollTop = max / 2;
        await frame();
        return out;
      }`);
      if (what === CASES[0][0]) await screenshot(app, 'sheet-long-result');
      assert.ok(r.ok, JSON.stringify(r));
      assert.ok(r.ok.scrolls, `${what}: the content scrolls`);
      for (const at of r.ok.at) {
        assert.ok(at.reach > 0, `${what}, ${at.name}: some line reaches the button's column`);
        assert.deepEqual(at.under, [], `${what}, ${at.name}: text under the Copy button`);
      }
      await press('esc');
      assert.deepEqual(await result(), { value: false, scrims: 0 });
    }
  });

  test('sheet: a 300-character word wraps inside the padding, nothing scrolls sideways', async () => {
    await open('sheet', `A word: ${'w'.repeat(300)} and after it.`);
    const r = await app.execAsync(`async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      for (let i = 0; i < 120 && document.getAnimations().some((a) => a.playState === 'running'); i++) await frame();
      const content = document.querySelector('.output-custom-content');
      const box = content.getBoundingClientRect();
      const pad = parseFloat(getComputedStyle(content).paddingRight);
      const range = document.createRange();
      range.selectNodeContents(content.querySelector('p'));
      const rects = [...range.getClientRects()];
      return {
        sideways: content.scrollWidth > content.clientWidth,
        lines: rects.length > 3,
        inside: rects.every((x) => x.right <= box.right - pad + 0.5 && x.left >= box.left + pad - 0.5),
      };
    }`);
    assert.deepEqual(r.ok, { sideways: false, lines: true, inside: true });
    await press('esc');
    assert.deepEqual(await result(), { value: false, scrims: 0 });
  });

  test('toasts: a burst shows five at most, the newest lowest, each inside the window', async () => {
    for (const [width, height] of [[1200, 800], [900, 300]]) {
      await app.post('/window/rect', { width, height });
      await until(() => app.exec(`(w, h) => innerWidth === w && innerHeight === h`, width, height), 5000).catch(() => {});
      const r = await app.execAsync(`async () => {
        const { toast } = await import('./vendor/vokit/components/toast.js');
        for (let i = 1; i <= 50; i++) toast.warn(i % 10 ? 'Shortcut run cancelled.' : 'Long: ' + 'x'.repeat(1000) + ' ' + i);
        toast.ok('newest');
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        for (let i = 0; i < 120 && document.getAnimations().some((a) => a.playState === 'running'); i++) await frame();
        const shown = [...document.querySelectorAll('.vui-toast:not(.leaving)')];
        const rects = shown.map((t) => t.getBoundingClientRect());
        const out = {
          count: shown.length,
          last: shown.at(-1).textContent,
          lowest: rects.every((x) => x.bottom <= rects.at(-1).bottom),
          inside: rects.every((x) => x.top >= 0 && x.left >= 0 && x.bottom <= innerHeight && x.right <= innerWidth),
          window: [innerWidth, innerHeight],
        };
        document.querySelectorAll('.vui-toast').forEach((t) => t.remove());
        return out;
      }`);
      assert.ok(r.ok, JSON.stringify(r));
      assert.ok(r.ok.count >= 1 && r.ok.count <= 5, `${width}×${height}: ${r.ok.count} shown`);
      assert.deepEqual([r.ok.last, r.ok.lowest, r.ok.inside], ['newest', true, true], `${width}×${height}: ${JSON.stringify(r.ok)}`);
    }
  });

  test('no policy violations', async () => {
    assert.deepEqual(await violations(app), []);
  });
});
