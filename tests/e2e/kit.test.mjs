// The UI kit in the real window: its module graph under the page's policy, the shipped
// fonts, the bridge against the back end, and the dark tokens under a dark desktop theme.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { hasDesktopHost, launch, makeSandbox } from './harness.mjs';
import { pageLoaded, violations, watchPage } from './page.mjs';

const desktopHost = hasDesktopHost();

const FACES = [
  ['Inter', '400'], ['Inter', '600'], ['Inter', '700'],
  ['Nunito', '400'], ['Nunito', '600'], ['Nunito', '700'], ['Nunito', '800'],
];

describe('UI kit in the window', { skip: !desktopHost && 'the executable has no desktop host yet' }, () => {
  let sandbox;
  let app;

  before(async () => {
    sandbox = makeSandbox();
    app = await launch(sandbox, { GTK_THEME: 'Adwaita:dark' });
    await pageLoaded(app);
    await watchPage(app);
  });

  after(async () => {
    await app?.close();
    sandbox?.remove();
  });

  // Its load times: bench/page_timings.mjs.
  test('the kit imports and builds under the policy', async () => {
    const r = await app.execAsync(`async () => {
      const kit = await import('./vendor/vokit/index.js');
      const box = kit.h('div', { id: 'kit-probe', class: 'vui-btn', style: { color: 'rgb(1, 2, 3)' }, onClick: () => {} },
        kit.raw(kit.icon('sparkles', 20)), 'Kit <b>text</b>');
      document.body.append(box);
      const probe = {
        exports: Object.keys(kit).length,
        isWeb: kit.isWeb,
        svg: box.querySelector('svg')?.getAttribute('width'),
        bold: box.querySelector('b'),
        color: getComputedStyle(box).color,
        display: getComputedStyle(box).display,
      };
      box.remove();
      // The kit as the first module script of a fresh frame of the same origin.
      const frame = document.createElement('iframe');
      frame.style.display = 'none';
      document.body.append(frame);
      const cold = await new Promise((resolve) => {
        const s = frame.contentDocument.createElement('script');
        s.type = 'module';
        s.src = new URL('vendor/vokit/index.js', location.href).href;
        s.onload = () => resolve('loaded');
        s.onerror = () => resolve('error');
        frame.contentDocument.head.append(s);
      });
      frame.remove();
      return { ...probe, cold };
    }`);
    assert.equal(r.err, undefined, r.err);
    const k = r.ok;
    assert.equal(k.isWeb, false);
    assert.equal(k.svg, '20');
    assert.equal(k.bold, null, 'text given to h() stays text');
    assert.equal(k.color, 'rgb(1, 2, 3)', 'style objects apply under the policy');
    assert.equal(k.display, 'inline-flex', 'the kit stylesheet applies');
    assert.ok(k.exports >= 25);
    assert.equal(k.cold, 'loaded', 'the kit loads as the first module script of a fresh frame');
  });

  test('the seven font faces load from the kit', async () => {
    const r = await app.execAsync(`async (faces) => {
      await document.fonts.ready;
      for (const [family, weight] of faces) {
        const el = document.createElement('span');
        el.textContent = family + ' ' + weight;
        el.style.cssText = 'font-family: "' + family + '"; font-weight: ' + weight + '; position: absolute; left: -999px';
        document.body.append(el);
        await document.fonts.load(weight + ' 16px "' + family + '"', el.textContent);
        el.remove();
      }
      return [...document.fonts].map((f) => [f.family.replace(/"/g, ''), String(f.weight), f.style, f.status]);
    }`, FACES);
    assert.equal(r.err, undefined, r.err);
    const loaded = r.ok.filter((f) => f[3] === 'loaded').map((f) => `${f[0]} ${f[1]} ${f[2]}`).sort();
    assert.deepEqual(loaded, FACES.map(([f, w]) => `${f} ${w} normal`).sort());
  });

  test('invoke and listen through the kit reach the back end', async () => {
    const r = await app.execAsync(`async () => {
      const { invoke, listen, getVersion } = await import('./vendor/vokit/index.js');
      const seen = [];
      const unlisten = await listen('console-log', (e) => seen.push(e));
      const reply = await invoke('log_to_host', { level: 'warn', scope: 'kit', message: 'from the kit' });
      for (let i = 0; i < 100 && seen.length === 0; i++) await new Promise((res) => setTimeout(res, 20));
      unlisten();
      // A listener that stays hears the next line; by then the removed one would have too.
      let heard;
      const next = new Promise((res) => { heard = res; });
      await listen('console-log', (e) => { if (e.payload.message === 'after unlisten') heard(); });
      await invoke('log_to_host', { level: 'info', scope: 'kit', message: 'after unlisten' });
      await next;
      const shortcuts = await invoke('get_shortcuts');
      const failure = await invoke('no_such_command').then(() => 'resolved', (e) => ({ type: typeof e, text: e }));
      return { reply, seen, shortcuts: Array.isArray(shortcuts), failure, version: await getVersion() };
    }`);
    assert.equal(r.err, undefined, r.err);
    assert.deepEqual(r.ok, {
      reply: null,
      seen: [{ event: 'console-log', payload: { level: 'warn', message: 'from the kit', scope: 'kit' } }],
      shortcuts: true,
      failure: { type: 'string', text: 'command no_such_command not found' },
      version: '0.1.0',
    });
  });

  test('dark tokens follow the dark desktop theme unless the page says otherwise', async () => {
    const r = await app.exec(`() => {
      const root = document.documentElement;
      const saved = root.getAttribute('data-theme');
      const read = () => {
        const s = getComputedStyle(root);
        const v = (n) => s.getPropertyValue(n).trim().toLowerCase();
        return { canvas: v('--bg-canvas'), brand: v('--brand'), brandText: v('--brand-text'), onBrand: v('--text-on-brand'),
                 ok: v('--ok'), radius: v('--radius-m'), body: getComputedStyle(document.body).backgroundColor };
      };
      const out = { systemDark: matchMedia('(prefers-color-scheme: dark)').matches };
      root.removeAttribute('data-theme');
      out.none = read();
      root.setAttribute('data-theme', 'light');
      out.light = read();
      root.setAttribute('data-theme', 'dark');
      out.dark = read();
      if (saved === null) root.removeAttribute('data-theme'); else root.setAttribute('data-theme', saved);
      return out;
    }`);
    const dark = { canvas: '#0b1220', brand: '#38bdf8', brandText: '#38bdf8', onBrand: '#06222f', ok: '#10b981', radius: '10px', body: 'rgb(11, 18, 32)' };
    const light = { canvas: '#f0f7ff', brand: '#0284c7', brandText: '#0369a1', onBrand: '#ffffff', ok: '#10b981', radius: '10px', body: 'rgb(240, 247, 255)' };
    assert.equal(r.systemDark, true);
    assert.deepEqual(r.none, dark);
    assert.deepEqual(r.light, light);
    assert.deepEqual(r.dark, dark);
  });

  test('no policy violations', async () => {
    assert.deepEqual(await violations(app), []);
  });
});

describe('UI kit with reduced motion', { skip: !desktopHost && 'the executable has no desktop host yet' }, () => {
  let sandbox;
  let app;

  before(async () => {
    sandbox = makeSandbox();
    mkdirSync(join(sandbox.config, 'gtk-3.0'), { recursive: true });
    writeFileSync(join(sandbox.config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
    app = await launch(sandbox);
    await pageLoaded(app);
  });

  after(async () => {
    await app?.close();
    sandbox?.remove();
  });

  test('transitions and animations are off, overriding the component rules', async () => {
    const r = await app.exec(`() => {
      const probe = (cls) => {
        const el = document.createElement('div');
        el.className = cls;
        document.body.append(el);
        const s = getComputedStyle(el);
        const out = [s.transitionDuration, s.animationName];
        el.remove();
        return out;
      };
      return {
        reduced: matchMedia('(prefers-reduced-motion: reduce)').matches,
        button: probe('vui-btn'), modal: probe('vui-modal'), toast: probe('vui-toast'), menu: probe('vui-menu'), sidebar: probe('vui-sidebar'),
      };
    }`);
    assert.equal(r.reduced, true);
    for (const name of ['button', 'modal', 'toast', 'menu', 'sidebar']) {
      assert.equal(r[name][0].split(',').every((d) => parseFloat(d) === 0), true, `${name}: ${r[name][0]}`);
      assert.equal(r[name][1], 'none', name);
    }
  });
});
