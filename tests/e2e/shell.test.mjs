// The kit's shell in the real window, on a small page of its own: the frame,
// the palette's keys and focus, the console's back-end lines and its limit, and a
// screenshot in each theme.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { artifacts, hasDesktopHost, launch, makeSandbox, until } from './harness.mjs';
import { clickNth, keys, pageLoaded, violations, watchPage } from './page.mjs';

const skip = !hasDesktopHost() && 'the executable has no desktop host yet';

// Replaces the page with a shell of its own: the application's boot is not under test here.
const MOUNT = `async () => {
  const kit = await import('./vendor/vokit/index.js');
  document.body.replaceChildren();
  const shell = kit.createShell({
    brand: { name: 'Shell test' },
    sidebar: { filter: true, collapsible: true, footer: 'Footer line' },
    console: true,
    statusbar: true,
    search: async (q) => [{ id: 'h1', title: 'Hit for ' + q, group: 'Group', snippets: ['a <mark>' + q + '</mark> & b'] }],
  });
  window.__kit = kit;
  window.__shell = shell;
  const act = (label, icon, extra) => ({ label, icon, onClick: () => shell.console.log('info', 'test', 'pressed ' + label), ...extra });
  shell.views.register('one', {
    title: 'First view', icon: 'layers',
    headerActions: [act('Create', 'plus', { primary: true }), act('Folder', 'folder'), act('Refresh', 'refresh'), act('Grid', 'dashboard'), act('Delete', 'trash', { danger: true })],
    mount: (el) => el.append(kit.h('div', { style: 'padding: 20px' }, kit.h('button', { id: 'focus-me', class: 'vui-btn' }, 'Focus me'))),
  });
  shell.views.register('two', { title: 'Second view', icon: 'star' });
  shell.sidebar.setTree([
    { id: 'lib', label: 'Library', items: [{ id: 'all', label: 'All Shortcuts', icon: 'layers', meta: '12' }, { id: 'gallery', label: 'Gallery', icon: 'sparkles' }] },
    { id: 'folders', label: 'Folders', color: '#0284c7', items: [{ id: 'f1', label: 'Work', icon: 'folder-apple', meta: '3' }, { id: 'f2', label: 'Home', icon: 'folder-apple', meta: '9' }] },
  ]);
  shell.sidebar.select('all');
  shell.sidebar.setBadge('f1', 'new');
  shell.status.set('mode', 'desktop', { icon: 'info' });
  shell.status.set('version', 'v1.2.0', { icon: 'info', color: 'brand', onClick: () => {} });
  shell.status.set('count', '4 shortcuts', { icon: 'layers' });
  shell.views.show('one');
  shell.console.open();
  shell.console.log('info', 'app', 'Shell test booted');
  shell.console.log('warn', 'vault', 'A warning line');
  shell.console.log('error', 'backend', 'An error line');
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return true;
}`;

async function mount(app) {
  await pageLoaded(app);
  await watchPage(app);
  assert.deepEqual(await app.execAsync(MOUNT), { ok: true });
}

const CTRL = '\uE009';
const SHIFT = '\uE008';
const ESC = '\uE00C';

async function screenshot(app, name) {
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, name), Buffer.from(await app.get('/screenshot'), 'base64'));
}

describe('kit shell in the window', { skip }, () => {
  let sandbox;
  let app;

  before(async () => {
    sandbox = makeSandbox();
    app = await launch(sandbox);
    await mount(app);
  });

  after(async () => {
    await app?.close();
    sandbox?.remove();
  });

  test('renders sidebar, header, views, console and status bar in place', async () => {
    const layout = await app.exec(`() => {
      const box = (s) => { const el = document.querySelector(s); if (!el) return null; const r = el.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; };
      return {
        window: { w: innerWidth, h: innerHeight },
        sidebar: box('.vui-sidebar'), header: box('.vui-header'), view: box('.vui-view[data-view="one"]'),
        console: box('.vui-console'), status: box('.vui-statusbar'),
        title: document.querySelector('.vui-header-title').textContent,
        actions: [...document.querySelectorAll('.vui-header-actions > button')].map((b) => b.title),
        items: [...document.querySelectorAll('.vui-tree-item-label')].map((e) => e.textContent),
        badges: [...document.querySelectorAll('.vui-status-badge')].map((e) => e.textContent),
        lines: document.querySelectorAll('.vui-console-line').length,
        font: getComputedStyle(document.body).fontFamily,
      };
    }`);
    assert.equal(layout.title, 'First view');
    assert.deepEqual(layout.actions, ['Create', 'Folder', 'Refresh', 'More actions']);
    assert.deepEqual(layout.items, ['All Shortcuts', 'Gallery', 'Work', 'Home']);
    assert.deepEqual(layout.badges, ['desktop', 'v1.2.0', '4 shortcuts']);
    assert.equal(layout.lines, 3);
    const { sidebar, header, view, console: drawer, status } = layout;
    assert.ok(sidebar.x === 0 && sidebar.h === layout.window.h && sidebar.w > 200, JSON.stringify(sidebar));
    assert.ok(header.x >= sidebar.w - 1 && header.y === 0 && header.h > 40, JSON.stringify(header));
    assert.ok(view.y >= header.h && view.h > 100, JSON.stringify(view));
    assert.ok(drawer.h > 100 && drawer.y >= view.y + view.h - 1, JSON.stringify(drawer));
    assert.ok(status.y >= drawer.y + drawer.h - 1 && Math.round(status.y + status.h) === layout.window.h, JSON.stringify(status));
    await screenshot(app, 'shell-light.png');
  });

  test('the header overflow opens its menu with the real pointer', async () => {
    await clickNth(app, '.vui-header-actions > button[title="More actions"]');
    const menu = await until(() => app.exec(`() => { const m = document.querySelector('.vui-menu'); return m && [...m.querySelectorAll('.vui-menu-item')].map((i) => i.textContent + (i.classList.contains('danger') ? ' (danger)' : '')); }`));
    assert.deepEqual(menu, ['Grid', 'Delete (danger)']);
    await keys(app, [{ type: 'keyDown', value: ESC }, { type: 'keyUp', value: ESC }]);
    await until(() => app.exec(`() => !document.querySelector('.vui-menu')`));
  });

  test('Ctrl+Shift+P opens the palette once; Esc closes it and gives the focus back', async () => {
    await clickNth(app, '#focus-me');
    assert.equal(await app.exec(`() => document.activeElement.id`), 'focus-me');
    const chord = [
      { type: 'keyDown', value: CTRL }, { type: 'keyDown', value: SHIFT },
      { type: 'keyDown', value: 'p' }, { type: 'keyUp', value: 'p' },
      { type: 'keyUp', value: SHIFT }, { type: 'keyUp', value: CTRL },
    ];
    await keys(app, chord);
    await until(() => app.exec(`() => !!document.querySelector('.vui-palette-scrim')`));
    await keys(app, chord);
    const open = await app.exec(`() => ({
      scrims: document.querySelectorAll('.vui-palette-scrim').length,
      focused: document.activeElement === document.querySelector('.vui-palette input'),
      labels: [...document.querySelectorAll('.vui-palette-item')].map((b) => b.textContent),
    })`);
    assert.equal(open.scrims, 1);
    assert.ok(open.focused);
    assert.ok(open.labels.includes('Go to First view') && open.labels.includes('Go to Second view'), JSON.stringify(open.labels));
    await app.execAsync(`() => Promise.all(document.getAnimations().map((a) => a.finished))`);
    await screenshot(app, 'shell-palette-light.png');
    await keys(app, [{ type: 'keyDown', value: ESC }, { type: 'keyUp', value: ESC }]);
    await until(() => app.exec(`() => !document.querySelector('.vui-palette-scrim')`));
    assert.equal(await app.exec(`() => document.activeElement.id`), 'focus-me');
  });

  test('a "console-log" sent through log_to_host shows in the drawer', async () => {
    const r = await app.execAsync(`() => window.__TAVRIN__.invoke('log_to_host', { level: 'warn', scope: 'e2e', message: 'From the host <b>&amp;</b>' })`);
    assert.deepEqual(r, { ok: null });
    const line = await until(() => app.exec(`() => {
      const l = [...document.querySelectorAll('.vui-console-line')].find((e) => e.textContent.includes('From the host'));
      return l && { cls: l.className, scope: l.querySelector('.vui-console-scope').textContent, msg: l.querySelector('.vui-console-msg').textContent, bold: !!l.querySelector('b') };
    }`));
    assert.deepEqual(line, { cls: 'vui-console-line warn', scope: 'e2e', msg: 'From the host <b>&amp;</b>', bold: false });
  });

  // Its timings, with the palette's filtering: bench/shell_timings.mjs.
  test('the console keeps the last 2000 lines and shows the newest', async () => {
    const r = await app.execAsync(`async () => {
      const c = window.__shell.console;
      c.clear();
      for (let i = 0; i < 3000; i++) c.log(i % 3 ? 'info' : 'warn', 'bench', 'line ' + i + ' of the console benchmark');
      await new Promise((r) => requestAnimationFrame(() => r()));
      const area = document.querySelector('.vui-console-lines');
      return {
        dom: area.querySelectorAll('.vui-console-line').length,
        firstShown: area.querySelector('.vui-console-line .vui-console-msg').textContent,
        atEnd: Math.abs(area.scrollTop + area.clientHeight - area.scrollHeight) <= 1,
      };
    }`);
    assert.deepEqual(r.ok, { dom: 2000, firstShown: 'line 1000 of the console benchmark', atEnd: true }, r.err);
  });

  test('no policy violation along the way', async () => {
    assert.deepEqual(await violations(app), []);
  });
});

describe('kit shell in the dark theme', { skip }, () => {
  test('follows the system preference and is captured', async () => {
    const sandbox = makeSandbox();
    const app = await launch(sandbox, { GTK_THEME: 'Adwaita:dark' });
    try {
      await mount(app);
      const look = await app.exec(`() => ({
        dark: matchMedia('(prefers-color-scheme: dark)').matches,
        attr: document.documentElement.getAttribute('data-theme'),
        surface: getComputedStyle(document.querySelector('.vui-sidebar')).backgroundColor,
      })`);
      assert.deepEqual(look, { dark: true, attr: null, surface: 'rgb(16, 26, 44)' });
      await screenshot(app, 'shell-dark.png');
      assert.deepEqual(await violations(app), []);
    } finally {
      await app.close();
      sandbox.remove();
    }
  });
});
