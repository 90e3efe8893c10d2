// The keyboard's way through the dashboard in the smallest window: with real Tab
// and Shift+Tab presses (XTEST), every control the focus reaches in the grid and
// in the list is wholly inside the dashboard's visible box once it has settled.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { hasDesktopHost, until } from './harness.mjs';
import { hasXdotool, launchOnVault, pointerTo, screenshot, violations, xkey } from './page.mjs';

const CARDS = 12;

function writeVault(vault) {
  const folder = join(vault, 'Work');
  mkdirSync(folder, { recursive: true });
  for (let i = 1; i <= CARDS; i++) {
    const n = String(i).padStart(2, '0');
    writeFileSync(join(folder, `s${n}.tv`), `id: sc-${n}\nname: Shortcut ${n}\nicon: play\ncolor: blue\nsteps: []\n`);
  }
}

// Waits until the focus has moved off `before` and everything around it has
// stopped moving, then tells where the focused control lies against the
// dashboard's visible box.
const SETTLED_FOCUS = `async (before) => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const name = (el) => el ? (el.dataset.action ?? el.className) + ' ' + (el.dataset.id ?? '') : 'none';
  for (let i = 0; i < 120 && name(document.activeElement) === before; i++) await frame();
  const el = document.activeElement;
  const view = document.querySelector('.tavrin-dashboard');
  for (let i = 0; i < 120 && view.getAnimations({ subtree: true }).some((a) => a.playState === 'running'); i++) await frame();
  await frame();
  const r = el.getBoundingClientRect();
  const v = view.getBoundingClientRect();
  const inside = r.width > 0 && r.top >= v.top - 0.5 && r.bottom <= v.top + view.clientHeight + 0.5
    && r.left >= v.left - 0.5 && r.right <= v.left + view.clientWidth + 0.5;
  return { name: name(el), inView: view.contains(el), inside, box: [r.top - v.top, r.bottom - v.top].map(Math.round), height: view.clientHeight };
}`;

describe('the dashboard by keyboard at 900×600', {
  skip: (!hasDesktopHost() && 'the executable has no desktop host yet')
    || (!hasXdotool() && 'xdotool is missing (scripts/setup --tests installs it)'),
}, () => {
  let sandbox;
  let app;

  before(async () => {
    ({ sandbox, app } = await launchOnVault(writeVault));
    await app.post('/window/rect', { width: 900, height: 600 });
    await until(() => app.exec('() => innerWidth === 900 && innerHeight === 600'), 15000);
    // The real keys go to the window under the real pointer, which rests on the status bar.
    const rest = await app.exec(`() => {
      const r = document.querySelector('.vui-statusbar').getBoundingClientRect();
      return { x: Math.round(r.right - 40), y: Math.round(r.top + r.height / 2) };
    }`);
    await pointerTo(app, rest);
  });

  after(async () => {
    await app?.close();
    sandbox?.remove();
  });

  // Tab from the search box to the last control of the last shortcut, then
  // Shift+Tab back to the first: each stop is looked at where it settled.
  async function walk(layout, selector) {
    await until(() => app.exec(`(sel, n) => document.querySelectorAll(sel).length === n
      && !document.querySelector('.tavrin-grid[aria-busy]')`, selector, CARDS), 15000);
    const scrollable = await app.exec(`() => {
      const v = document.querySelector('.tavrin-dashboard');
      v.scrollTop = 0;
      return v.scrollHeight > v.clientHeight * 1.5;
    }`);
    assert.ok(scrollable, `the ${layout} is taller than the view`);
    await app.exec(`() => { document.activeElement?.blur(); document.querySelector('.tavrin-header-search').focus(); }`);
    const buttons = `${selector} button[data-action]`;
    const stops = await app.exec(`(sel) => [...document.querySelectorAll(sel)].map((b) => b.dataset.action + ' ' + b.dataset.id)`, buttons);
    const seen = [];
    let last = await app.exec(`() => { const el = document.activeElement; return el.className + ' '; }`);
    const step = async (key, way) => {
      xkey(app, key);
      const at = (await app.execAsync(SETTLED_FOCUS, last)).ok;
      assert.notEqual(at.name, last, `${way} moved the focus`);
      last = at.name;
      if (at.inView) {
        seen.push(at.name);
        if (!at.inside) await screenshot(app, `dashboard-focus-${layout}-${way}-${at.name.replace(/\W+/g, '-')}`);
        assert.ok(at.inside, `${layout}: ${at.name} reached by ${way} lies at ${at.box} in a view ${at.height} high`);
      }
      return at;
    };
    for (let i = 0; seen.length < stops.length && i < stops.length + 40; i++) await step('Tab', 'Tab');
    assert.deepEqual(seen, stops, 'Tab reaches every button in order');
    seen.length = 0;
    for (let i = 1; i < stops.length; i++) await step('shift+Tab', 'Shift+Tab');
    assert.deepEqual(seen, stops.slice(0, -1).reverse(), 'Shift+Tab goes back through them in order');
  }

  test('grid: Tab and Shift+Tab keep the focused button wholly in view, its hover bar included', async () => {
    await walk('grid', '.tavrin-card');
  });

  test('list: Tab and Shift+Tab keep the focused button wholly in view', async () => {
    await app.exec(`() => {
      document.querySelector('.vui-header-actions button[title="More actions"]').click();
      [...document.querySelectorAll('.vui-menu-item')].find((b) => b.textContent.trim() === 'List').click();
    }`);
    await walk('list', '.tavrin-list-item');
    assert.deepEqual(await violations(app), []);
  });
});
