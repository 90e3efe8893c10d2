// A large grid in the real window: a render writes the cards near the view and
// adds the others over the next frames. The view must never show a gap where
// cards belong, a scrolled view keeps its place across a reload, and once the
// grid is no longer busy it holds every card once.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { hasDesktopHost, until } from './harness.mjs';
import { launchOnVault, violations } from './page.mjs';

const CARDS = 600;

function writeVault(vault) {
  const folder = join(vault, 'Work');
  mkdirSync(folder, { recursive: true });
  for (let i = 0; i < CARDS; i++) {
    const n = String(i).padStart(3, '0');
    // Every seventh name wraps: rows are not all of a card's least height.
    const name = `Shortcut ${n}${i % 7 ? '' : ' with a name long enough to wrap onto more lines'}`;
    writeFileSync(join(folder, `s${n}.tv`), `id: sc-${n}\nname: ${name}\nicon: play\ncolor: blue\nsteps: []\n`);
  }
}

// Frame by frame from the render until the grid is no longer busy: the view's
// scroll and which bands of the visible box hold no card.
const WATCH_UNTIL_SETTLED = `async (since) => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const view = document.querySelector('.tavrin-dashboard');
  const rendered = () => performance.getEntriesByName('tavrin-render').at(-1)?.startTime ?? -1;
  const frames = [];
  for (let i = 0; i < 600 && (rendered() <= since || document.querySelector('.tavrin-grid[aria-busy]')); i++) {
    await frame();
    if (rendered() <= since) continue;
    // The visible box in three bands, each taller than the gap between rows: one
    // without a card in it is a gap where cards belong.
    const v = view.getBoundingClientRect();
    const third = view.clientHeight / 3;
    const boxes = [...document.querySelectorAll('.tavrin-card')].map((c) => c.getBoundingClientRect());
    const gaps = [0, 1, 2].filter((k) => !boxes.some((b) => b.bottom > v.top + k * third && b.top < v.top + (k + 1) * third));
    frames.push({ scroll: view.scrollTop, gaps });
  }
  return { frames, busy: !!document.querySelector('.tavrin-grid[aria-busy]'), scroll: view.scrollTop };
}`;

describe('a grid of 600 shortcuts', { skip: !hasDesktopHost() && 'the executable has no desktop host yet' }, () => {
  let sandbox;
  let app;

  before(async () => {
    ({ sandbox, app } = await launchOnVault(writeVault));
    await until(() => app.exec(`(n) => document.querySelectorAll('.tavrin-card').length === n
      && !document.querySelector('.tavrin-grid[aria-busy]')`, CARDS), 30000);
  });

  after(async () => {
    await app?.close();
    sandbox?.remove();
  });

  const ids = () => app.exec(`() => [...document.querySelectorAll('.tavrin-card')].map((c) => c.dataset.id)`);
  const expected = (extra = []) => [...Array.from({ length: CARDS }, (_, i) => `sc-${String(i).padStart(3, '0')}`), ...extra].sort();

  test('a reload while scrolled down keeps the place, shows cards in view in every frame, then holds them all', async () => {
    assert.deepEqual((await ids()).sort(), expected());
    for (const [at, file] of [[0.5, 'zz-1'], [0.9, 'zz-2']]) {
      const { since, scroll } = await app.exec(`(at) => {
        const view = document.querySelector('.tavrin-dashboard');
        view.scrollTop = Math.round((view.scrollHeight - view.clientHeight) * at);
        return { since: performance.now(), scroll: view.scrollTop };
      }`, at);
      writeFileSync(join(sandbox.vault, 'Work', `${file}.tv`), `id: sc-${file}\nname: Late ${file}\nsteps: []\n`);
      const seen = await app.execAsync(WATCH_UNTIL_SETTLED, since);
      assert.ok(seen.ok, JSON.stringify(seen));
      const { frames, busy } = seen.ok;
      assert.ok(frames.length > 0, 'the file change drew the grid again');
      assert.equal(busy, false, 'the grid settles');
      assert.deepEqual(frames.filter((f) => f.scroll !== scroll), [], `the view stays at ${scroll}`);
      assert.deepEqual(frames.filter((f) => f.gaps.length), [], 'every band of the view holds a card in every frame');
    }
    assert.deepEqual((await ids()).sort(), expected(['sc-zz-1', 'sc-zz-2']), 'every card once');
    assert.deepEqual(await violations(app), []);
  });
});
