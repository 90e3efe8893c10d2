// The keyboard reaches what the pointer does, with real key presses (XTEST
// through xdotool): a folder's menu from the sidebar, the arrows in menus,
// Create into the editor's name, the header search's focus. And texts in any
// script: right-to-left names set as such, cut labels named in full by a tooltip.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { hasDesktopHost, launch, makeSandbox, until } from './harness.mjs';
import { hasXdotool, pageLoaded, pointerTo, screenshot, violations, watchPage, xkey } from './page.mjs';

const desktopHost = hasDesktopHost();
const LONG = 'Department of Very Long Folder Names for the Quarterly Reports';
const ARABIC = 'مرحبا بالعالم';
const ARABIC_FOLDER = 'مجلد العمل';

function writeVault(vault) {
  const file = (folder, name, id, title) => {
    mkdirSync(join(vault, folder), { recursive: true });
    writeFileSync(join(vault, folder, name), [`id: ${id}`, `name: ${title}`, 'icon: play', 'color: blue', 'steps: []', ''].join('\n'));
  };
  file('Work', 'plan.tv', 'sc-plan', 'Plan');
  file(`${LONG} 1`, 'a.tv', 'sc-a', 'Report A');
  file(`${LONG} 2`, 'b.tv', 'sc-b', 'Report B');
  file(ARABIC_FOLDER, 'c.tv', 'sc-arabic', ARABIC);
}

describe('keyboard and scripts', {
  skip: (!desktopHost && 'the executable has no desktop host yet') || (!hasXdotool() && 'xdotool is missing (scripts/setup --tests installs it)'),
}, () => {
  let sandbox;
  let app;

  before(async () => {
    sandbox = makeSandbox();
    writeVault(sandbox.vault);
    app = await launch(sandbox);
    await app.post('/window/rect', { width: 1200, height: 800 }).catch(() => {});
    await pageLoaded(app);
    await watchPage(app);
    await until(() => app.exec(`() => document.querySelectorAll('.tavrin-card').length === 4
      && document.querySelectorAll('.vui-tree-item[data-id^="folder-"]').length === 4`), 15000);
    // Without a window manager the keyboard follows the pointer: rest it on the status bar.
    const rest = await app.exec(`() => {
      const r = document.querySelector('.vui-statusbar').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    }`);
    await pointerTo(app, rest);
  });

  after(async () => {
    await app?.close();
    sandbox?.remove();
  });

  // What has the focus: a menu entry, a tree item or a header button by its text or id.
  const focused = () => app.exec(`() => {
    const a = document.activeElement;
    if (!a) return null;
    if (a.matches('.vui-menu-item')) return 'menu: ' + a.textContent.trim();
    if (a.matches('.vui-tree-item')) return 'tree: ' + a.dataset.id;
    return a.tagName + ' ' + (a.title || a.className);
  }`);
  const menus = () => app.exec(`() => [...document.querySelectorAll('.vui-menu')].map((m) => {
    const r = m.getBoundingClientRect();
    return { left: Math.round(parseFloat(m.style.left)), top: Math.round(parseFloat(m.style.top)), entries: [...m.querySelectorAll('.vui-menu-item')].map((b) => b.textContent.trim()), inside: r.right <= innerWidth && r.bottom <= innerHeight };
  })`);
  const waitFocus = (want) => until(async () => (await focused()) === want, 3000).catch(async () => {
    throw new Error(`the focus is on ${await focused()}, not ${want}`);
  });

  test('Shift+F10 and the Menu key open a focused folder\'s menu at the item; the arrows move in it; Esc gives the focus back', async () => {
    const item = await app.exec(`() => {
      const el = document.querySelector('.vui-tree-item[data-id="folder-Work"]');
      el.focus();
      const r = el.getBoundingClientRect();
      return { left: Math.round(r.left), bottom: Math.round(r.bottom) };
    }`);
    for (const keyName of ['shift+F10', 'Menu']) {
      xkey(app, keyName);
      await until(async () => (await menus()).length > 0, 3000);
      assert.deepEqual(await menus(), [{ left: item.left, top: item.bottom + 4, entries: ['Rename Folder', 'Delete Folder'], inside: true }], keyName);
      await waitFocus('menu: Rename Folder');
      // [key, the entry focused after it]
      for (const [key, entry] of [['Down', 'Delete Folder'], ['Down', 'Rename Folder'], ['Up', 'Delete Folder'], ['Home', 'Rename Folder'], ['End', 'Delete Folder']]) {
        xkey(app, key);
        await waitFocus(`menu: ${entry}`);
      }
      xkey(app, 'Escape');
      await until(async () => (await menus()).length === 0, 3000);
      await waitFocus('tree: folder-Work');
    }
    // Enter on an entry does what a click does: Rename asks for the new name.
    xkey(app, 'shift+F10');
    await waitFocus('menu: Rename Folder');
    xkey(app, 'Return');
    await until(() => app.exec(`() => document.querySelector('.prompt-textarea')?.value === 'Work'`), 3000);
    xkey(app, 'Escape');
    await until(() => app.exec(`() => !document.querySelector('.vui-scrim')`), 3000);
    // An item without a menu of its own opens none of the kit's (WebKit shows its
    // own, as for a right-click there, and Esc closes it).
    await app.exec(`() => document.querySelector('.vui-tree-item[data-id="all"]').focus()`);
    xkey(app, 'shift+F10');
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(await menus(), []);
    xkey(app, 'Escape');
    await new Promise((r) => setTimeout(r, 300));
  });

  test('More actions: the arrows, Home and End move among its entries; Esc goes back to the button', async () => {
    await app.exec(`() => document.querySelector('.vui-header-actions [title="More actions"]').focus()`);
    xkey(app, 'Return');
    await waitFocus('menu: Grid');
    for (const [key, entry] of [['Down', 'List'], ['Down', 'Refresh'], ['Down', 'Grid'], ['Up', 'Refresh'], ['Home', 'Grid'], ['End', 'Refresh']]) {
      xkey(app, key);
      await waitFocus(`menu: ${entry}`);
    }
    xkey(app, 'Escape');
    await waitFocus('BUTTON More actions');
    assert.deepEqual(await menus(), []);
  });

  test('the header search shows its focus as the sidebar filter does', async () => {
    const look = (selector) => app.exec(`(s) => { const st = getComputedStyle(document.querySelector(s)); return [st.borderTopColor, st.boxShadow]; }`, selector);
    await app.exec(`() => document.activeElement?.blur()`);
    const resting = await look('.tavrin-header-search-wrap');
    // Reached by Tab from the button before it, as a keyboard user would.
    await app.exec(`() => document.querySelector('.vui-header-actions [title="More actions"]').focus()`);
    xkey(app, 'Tab');
    await until(() => app.exec(`() => document.activeElement?.matches('.tavrin-header-search')`), 3000);
    await app.execAsync(`() => new Promise((r) => setTimeout(r, 300))`); // the border's transition
    const searchFocused = await look('.tavrin-header-search-wrap');
    await app.exec(`() => document.querySelector('.vui-sidebar-filter input').focus()`);
    await app.execAsync(`() => new Promise((r) => setTimeout(r, 300))`);
    const filterFocused = await look('.vui-sidebar-filter input');
    assert.notDeepEqual(searchFocused, resting, 'the focus shows');
    assert.deepEqual(searchFocused, filterFocused);
  });

  test('Enter on Create puts the focus in the editor\'s name, selected to be typed over', async () => {
    await app.exec(`() => [...document.querySelectorAll('.vui-header-actions .vui-btn.primary')].find((b) => b.textContent.includes('Create')).focus()`);
    xkey(app, 'Return');
    await until(() => app.exec(`() => document.activeElement?.matches('.sc-name-input')`), 5000);
    const name = await app.exec(`() => { const n = document.activeElement; return [n.value, n.selectionStart, n.selectionEnd]; }`);
    assert.deepEqual(name, ['New Shortcut', 0, 12]);
    // Typing replaces it.
    xkey(app, 'N', 'e', 'w', 'space', 'N', 'a', 'm', 'e');
    await until(() => app.exec(`() => document.activeElement.value === 'New Name'`), 3000);
  });

  test('right-to-left names are set as such wherever they show', async () => {
    await app.exec(`() => document.querySelector('.vui-tree-item[data-id="all"]').click()`);
    await until(() => app.exec(`() => document.querySelectorAll('.tavrin-card').length === 5`), 5000);
    const dirs = () => app.exec(`(name, folder) => {
      const direction = (el) => (el ? getComputedStyle(el).direction : null);
      const card = document.querySelector('.tavrin-card[data-id="sc-arabic"] .card-title');
      const label = [...document.querySelectorAll('.vui-tree-item-label')].find((l) => l.textContent === folder);
      const plain = document.querySelector('.tavrin-card[data-id="sc-plan"] .card-title');
      return { card: direction(card), label: direction(label), latin: direction(plain) };
    }`, ARABIC, ARABIC_FOLDER);
    assert.deepEqual(await dirs(), { card: 'rtl', label: 'rtl', latin: 'ltr' });
    await app.exec(`() => document.querySelector('.tavrin-card[data-id="sc-arabic"] .card-action-edit').click()`);
    await until(() => app.exec(`(name) => document.querySelector('.sc-name-input')?.value === name`, ARABIC), 5000);
    const field = await app.exec(`() => {
      const n = document.querySelector('.sc-name-input');
      return { direction: getComputedStyle(n).direction, folder: getComputedStyle(document.querySelector('.sc-category-dropdown .trigger-label')).direction };
    }`);
    assert.deepEqual(field, { direction: 'rtl', folder: 'rtl' });
    await screenshot(app, 'keyboard-rtl-editor');
    await app.exec(`() => document.querySelector('.vui-header-actions [title="Back"]').click()`);
  });

  test('a folder name cut in the sidebar names its whole text in a tooltip; a whole one has none', async () => {
    const labelAt = (text) => app.exec(`(text) => {
      const l = [...document.querySelectorAll('.vui-tree-item-label')].find((e) => e.textContent === text);
      const r = l.getBoundingClientRect();
      return { x: Math.round(r.left + 20), y: Math.round(r.top + r.height / 2), cut: l.scrollWidth > l.clientWidth };
    }`, text);
    const title = (text) => app.exec(`(text) => [...document.querySelectorAll('.vui-tree-item-label')].find((e) => e.textContent === text).getAttribute('title')`, text);
    for (const [text, tip] of [[`${LONG} 1`, `${LONG} 1`], [`${LONG} 2`, `${LONG} 2`], ['Work', null]]) {
      const at = await labelAt(text);
      assert.equal(at.cut, tip !== null, `${text} is cut`);
      await pointerTo(app, at);
      await until(async () => (await title(text)) === tip, 3000).catch(async () => {
        throw new Error(`${text}: tooltip ${JSON.stringify(await title(text))}`);
      });
    }
    assert.deepEqual(await violations(app), []);
  });
});
