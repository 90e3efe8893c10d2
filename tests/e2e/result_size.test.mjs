// A 50 MB result in the real window: the sheet, the editor's result lines and
// port values and the console show it while the page keeps answering, and the
// sheet says when it shows only the start of the text.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { hasDesktopHost, launch, makeSandbox, until } from './harness.mjs';
import { clickNth, pageLoaded, screenshot, violations, watchPage } from './page.mjs';

const desktopHost = hasDesktopHost();
const SIZE = 52428800;
const ESC = '\uE00C';

describe('a 50 MB result', { skip: !desktopHost && 'the executable has no desktop host yet' }, () => {
  let sandbox;
  let app;

  before(async () => {
    sandbox = makeSandbox();
    mkdirSync(join(sandbox.vault, 'Starter Shortcuts'), { recursive: true });
    writeFileSync(join(sandbox.vault, 'Starter Shortcuts', 'big.tv'), [
      'id: sc-big', 'name: Big Result', 'icon: play', 'color: blue', 'steps:',
      '- type: run-shell-command', '  title: Make', '  value: ""', '  params:',
      `    command: head -c ${SIZE} /dev/zero | tr "\\0" a`,
      '- type: show-result', '  title: Show', '  value: "{input}"', '',
    ].join('\n'));
    app = await launch(sandbox);
    await app.post('/window/rect', { width: 1200, height: 800 }).catch(() => {});
    await pageLoaded(app);
    await watchPage(app);
    await until(() => app.exec(`() => document.querySelectorAll('.tavrin-card').length === 1`), 15000);
  });

  after(async () => {
    await app?.close();
    sandbox?.remove();
  });

  // The longest wait for a script of the page's from now on, for `ms`.
  async function slowestAnswer(ms) {
    let slowest = 0;
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const start = Date.now();
      await app.exec('() => 1');
      slowest = Math.max(slowest, Date.now() - start);
      await new Promise((r) => setTimeout(r, 100));
    }
    return slowest;
  }

  // From the moment the sheet is in the page, the longest time between two frames.
  const watchFrames = () => app.exec(`() => {
    const w = window.__frames = { since: 0, longest: 0 };
    let last = 0;
    const tick = (t) => {
      if (w.since && last) w.longest = Math.max(w.longest, t - last);
      last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const seen = new MutationObserver(() => {
      if (document.querySelector('.output-custom')) { w.since = performance.now(); last = 0; seen.disconnect(); }
    });
    seen.observe(document.body, { childList: true });
  }`);
  // The step's reply carries the 50 MB text and is taken in before the sheet
  // opens; on a loaded machine a script may wait longer than a request's own
  // timeout for it, so a request that times out here is asked again.
  const sheetOpen = () => until(() => app.exec(`() => !!document.querySelector('.output-custom')`).catch((e) => {
    if (e?.name === 'TimeoutError') return false;
    throw e;
  }), 180000, 100);

  test('the sheet shows the start of the text, says so, and the page answers within a second', async () => {
    await watchFrames();
    const card = await app.exec(`() => {
      const r = document.querySelector('.tavrin-card').getBoundingClientRect();
      return { x: Math.round(r.left + 20), y: Math.round(r.top + 20) };
    }`);
    await clickNth(app, '.card-play-btn', { hover: card });
    await sheetOpen();
    assert.ok(await slowestAnswer(3000) < 1000, 'the page answers within a second while the sheet is open');
    const frames = await app.exec(`() => window.__frames.longest`);
    assert.ok(frames < 1000, `frames at most a second apart while the sheet is open (longest ${Math.round(frames)} ms)`);

    const look = await app.exec(`() => {
      const content = document.querySelector('.output-custom-content');
      const progress = document.querySelector('.progress-custom');
      const sheet = document.querySelector('.output-custom').getBoundingClientRect();
      return {
        note: document.querySelector('.output-cut-note')?.textContent,
        shown: content.textContent.length,
        sideways: content.scrollWidth > content.clientWidth,
        progress: getComputedStyle(progress).visibility,
        onTop: document.querySelector('.output-custom').contains(document.elementFromPoint(sheet.left + sheet.width / 2, sheet.top + 30)),
      };
    }`);
    assert.deepEqual(look, {
      note: 'This text is too long to show whole: here is its start. Copy copies all 52,428,800 characters.',
      shown: 50001,
      sideways: false,
      progress: 'hidden',
      onTop: true,
    });
    await screenshot(app, 'result-50mb-sheet');

    // Scrolling to the end of what is shown takes a frame or two, not seconds.
    const scrolled = await app.execAsync(`async () => {
      const content = document.querySelector('.output-custom-content');
      const start = performance.now();
      content.scrollTop = content.scrollHeight;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return performance.now() - start;
    }`);
    assert.ok(scrolled.ok < 1000, `scrolled in ${Math.round(scrolled.ok)} ms`);

    // A real press (a gesture) on Copy copies the whole text while the page answers.
    await clickNth(app, '.output-copy-btn');
    assert.ok(await slowestAnswer(1500) < 1000, 'the page answers within a second while it copies');
    await until(() => app.exec(`() => document.querySelector('.output-copy-btn').textContent === 'Copied!'`), 20000);

    await app.post('/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: ESC }, { type: 'keyUp', value: ESC }] }] });
    await until(() => app.exec(`() => !document.querySelector('.output-custom')
      && [...document.querySelectorAll('.vui-toast')].some((t) => t.textContent.includes('Run finished: 2 ok, 0 skipped, 0 failed'))`), 20000);
  });

  test('the console shows the output\'s line cut, and its filter answers within a second', async () => {
    await app.exec(`() => { const c = document.querySelector('.vui-console'); if (!c.classList.contains('open')) document.querySelector('.vui-statusbar [title="Toggle console"]').click(); }`);
    const line = await app.exec(`() => [...document.querySelectorAll('.vui-console-msg')].map((m) => m.textContent).find((t) => t.startsWith('Step 1 Make: '))`);
    assert.ok(line && line.length <= 1001 && line.endsWith('…'), `the line is cut (${line?.length})`);
    const typed = await app.execAsync(`async () => {
      const field = document.querySelector('.vui-console-filter input');
      const start = performance.now();
      for (const text of ['a', 'aa', 'make', '']) {
        field.value = text;
        field.dispatchEvent(new Event('input'));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      }
      return (performance.now() - start) / 4;
    }`);
    assert.ok(typed.ok < 1000, `a filter keystroke takes ${Math.round(typed.ok)} ms`);
  });

  test('an editor run: result lines and port values are cut, the page answers within a second', async () => {
    await app.exec(`() => document.querySelector('.tavrin-card .card-action-edit').click()`);
    await until(() => app.exec(`() => document.querySelectorAll('.editor-step-card').length === 2`));
    await watchFrames();
    await app.exec(`() => [...document.querySelectorAll('.vui-header-actions button')].find((b) => b.textContent.trim() === 'Run').click()`);
    await sheetOpen();
    assert.ok(await slowestAnswer(2000) < 1000, 'the page answers within a second while the sheet is open');
    await app.post('/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: ESC }, { type: 'keyUp', value: ESC }] }] });
    await until(() => app.exec(`() => document.querySelectorAll('.step-run-result').length === 2`), 20000);
    const marks = await app.exec(`() => ({
      lines: [...document.querySelectorAll('.step-run-result')].map((l) => [l.className, l.textContent.length]),
      ports: [...document.querySelectorAll('.port-value')].map((p) => p.textContent.length),
    })`);
    assert.deepEqual(marks, {
      // The shell step's output cut at 300 characters, then the sheet's note.
      lines: [['step-run-result ok', 301], ['step-run-result ok', 'result shown'.length]],
      ports: [61, 61],
    });
    assert.ok(await slowestAnswer(1000) < 1000, 'the page answers within a second with the marks drawn');
    assert.ok((await app.exec(`() => window.__frames.longest`)) < 1000, 'frames at most a second apart');
    assert.deepEqual(await violations(app), []);
  });
});
