import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { setupDom, fakeHost } from './env.mjs';

// The mode is fixed per page; the web-mode page runs in a child process.
const WEB = process.env.ABOUT_TEST_WEB === '1';
setupDom(WEB ? {} : { host: fakeHost() });
const { about, openAboutModal } = await import('../../ui/modules/about.js');

const views = new Map();
const shell = { views: { register: (name, def) => views.set(name, def) } };
about.init(shell);

function mountAbout() {
  const el = document.createElement('section');
  document.body.append(el);
  views.get('about').mount(el);
  return el;
}
const tiles = (el) => [...el.querySelectorAll('.about-tiles > div')].map((t) => [...t.children].map((c) => c.textContent));

if (WEB) {
  process.stdout.write(JSON.stringify(tiles(mountAbout())));
} else {
  test('the about view: logo, name, version, the paragraph with its two bold phrases, and the tiles', () => {
    const def = views.get('about');
    assert.deepEqual([def.title, def.icon, def.headerActions, def.show], ['About Tavrin', 'info', undefined, undefined]);
    const el = mountAbout();
    assert.ok(el.classList.contains('tavrin-about-view'));
    const card = el.querySelector('.about-hero-card');
    assert.equal(card.querySelector('img').getAttribute('src'), 'logo.png');
    assert.equal(card.querySelector('img').alt, 'Tavrin Logo');
    assert.equal(card.querySelector('h1').textContent, 'Tavrin');
    assert.match(card.textContent, /Version v1\.2\.0 \(Stable Release\)/);
    const paragraph = card.querySelector('p');
    assert.equal(paragraph.textContent,
      'Tavrin is a Orbelle editor for shortcuts. It is designed and engineered for the orchestration of infinite automation, built to follow AI trends and standard Model Context Protocols (MCP).');
    assert.deepEqual([...paragraph.querySelectorAll('strong')].map((s) => s.textContent),
      ['Orbelle editor for shortcuts', 'orchestration of infinite automation']);
    const [framework, environment, license] = tiles(el);
    assert.deepEqual(framework, ['Framework', 'VoKit v0.1.1']);
    assert.deepEqual(environment, ['Environment', 'Desktop App']);
    assert.equal(license[0], 'License');
    assert.match(card.textContent, /About OBX & Orbelle/);
  });

  test('the Environment tile reads Web App in a plain browser', () => {
    const out = execFileSync(process.execPath, [new URL(import.meta.url).pathname], {
      env: { ...process.env, ABOUT_TEST_WEB: '1' }, encoding: 'utf8',
    });
    assert.deepEqual(JSON.parse(out)[1], ['Environment', 'Web App']);
  });

  test('the About dialog opens at once and closes on Close, Escape and a press beside it', () => {
    const box = () => document.querySelector('.vui-modal .tavrin-about-modal');
    const ways = {
      Close: () => [...document.querySelectorAll('.tavrin-about-modal button')].find((b) => b.textContent === 'Close').click(),
      Escape: () => document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true })),
      scrim: () => {
        const scrim = document.querySelector('.vui-scrim');
        for (const type of ['mousedown', 'mouseup', 'click']) scrim.dispatchEvent(new window.MouseEvent(type, { bubbles: true }));
      },
    };
    for (const [way, act] of Object.entries(ways)) {
      assert.equal(openAboutModal(), undefined, 'returns without waiting');
      const modal = document.querySelector('.vui-modal');
      assert.ok(box(), way);
      assert.equal(modal.querySelector('.vui-modal-title').textContent, 'About Tavrin');
      assert.ok(!modal.classList.contains('wide'), 'the narrow form');
      const text = box().textContent;
      for (const fixed of ['Orbelle editor for shortcuts', 'Version: v1.2.0', 'Build Date: 2026-07-18', 'Release Notes (v1.2.0)'])
        assert.ok(text.includes(fixed), fixed);
      assert.equal(box().querySelectorAll('ul li').length, 5);
      const inline = [...modal.querySelectorAll('*')].flatMap((n) => [...n.attributes].map((a) => a.name)).filter((n) => n.startsWith('on'));
      assert.deepEqual(inline, [], 'no inline handlers');
      act();
      assert.equal(document.querySelector('.vui-scrim'), null, `closed by ${way}`);
    }
  });
}
