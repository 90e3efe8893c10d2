// The page at its edges in the real window, in the light and the dark theme: every view at
// the smallest window (900×600) and the default one (1200×800) without sideways scrolling or
// squeezed controls, every row of the action library reachable, its titles and "preview" badges
// whole at the default width and never cut to nothing when the pane is dragged narrow, a name with
// a line break shown in one line, a long folder name cut in the folder menu, every dialog opened
// at its top, menus kept 8 px inside the window, and the kit's finishing styles (focus ring,
// select, palette matches, batch bar, the About dialog's title row).
// Screenshots of every view go to test-artifacts/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { hasDesktopHost, launch, makeSandbox, until } from './harness.mjs';
import { clickAt, keys, KEY, pageReady, screenshot, type, violations, watchPage } from './page.mjs';

const desktopHost = hasDesktopHost();

const SIZES = [[900, 600], [1200, 800]];
// The view audit also runs on a full-HD screen's window.
const WIDE = [1920, 1080];
const THEMES = [['light', {}], ['dark', { GTK_THEME: 'Adwaita:dark' }]];
const TAB = '\uE004';

const q = (s) => JSON.stringify(s);
const LONG_FOLDER = 'Personal Projects With A Very Long Folder Name That Goes On';
const TWO_LINES = 'First line\nSecond line';
// wider than the name field at every window size
const LONG_LINE = 'A first line that runs on and on, far wider than the name field of even the widest window can show\nSecond line';

// A long name, a long folder name and steps with a value beside a parameter: what a
// narrow canvas has to fit.
function writeVault(vault) {
  const file = (folder, name, lines) => {
    mkdirSync(join(vault, folder), { recursive: true });
    writeFileSync(join(vault, folder, name), `${lines.join('\n')}\n`);
  };
  file('Starter Shortcuts', 'report.tv', [
    'id: sc-report', `name: ${q('Weekly Report Builder')}`, 'icon: document', 'color: blue',
    `description: ${q('Collects the week\'s notes, swaps the names and copies the result')}`,
    'steps:',
    '- type: text', '  title: Notes', `  value: ${q('Monday: planning. Tuesday: review of the quarterly numbers.')}`,
    '- type: replace-text', '  title: Swap names', `  value: ${q('Quarterly numbers')}`, `  parameter: ${q('Numbers for the quarter')}`,
    '- type: run-shell-command', '  title: Count words', '  value: ""', '  params:', '    command: wc -w',
  ]);
  file('Work', 'ping.tv', ['id: sc-ping', 'name: Ping', 'icon: play', 'color: green', 'steps: []']);
  // A hand-written file can give a name a line break, which no one-line input holds.
  file(LONG_FOLDER, 'two-lines.tv', ['id: sc-two-lines', `name: ${q(TWO_LINES)}`, 'icon: play', 'color: orange', 'steps: []']);
  file(LONG_FOLDER, 'long-line.tv', ['id: sc-long-line', `name: ${q(LONG_LINE)}`, 'icon: play', 'color: indigo', 'steps: []']);
  // A run whose alert and result are taller than any window: their dialogs have to scroll.
  const long = Array.from({ length: 60 }, (_, i) => `Line ${i + 1} of a long answer.`);
  file('Work', 'dialogs.tv', [
    'id: sc-dialogs', 'name: Long Answers', 'icon: info', 'color: purple', 'steps:',
    '- type: alert', '  title: Long alert', `  value: ${q(long.join(' '))}`,
    '- type: show-result', '  title: Long result', `  value: ${q(long.join('\n\n'))}`,
    '- type: ask-input', '  title: Ask', `  value: ${q('What now?')}`,
  ]);
}

// Runs in the page: what overflows sideways, and every control that is cut off or narrower
// than its content. A text field shows at least 80 px of its text (longer text scrolls in it).
const AUDIT = `() => {
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
  };
  const name = (el) => el.tagName.toLowerCase()
    + (typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\\s+/).join('.') : '')
    + (el.textContent.trim() ? ' "' + el.textContent.trim().slice(0, 24) + '"' : '');
  const out = [];
  const doc = document.scrollingElement || document.documentElement;
  if (doc.scrollWidth > doc.clientWidth) out.push('the document scrolls sideways: ' + doc.scrollWidth + ' > ' + doc.clientWidth);
  const frames = '.vui-app, .vui-main, .vui-view-wrap, .vui-header, .vui-modal, .vui-modal-body';
  for (const el of document.querySelectorAll('body *')) {
    if (!shown(el)) continue;
    const cs = getComputedStyle(el);
    const scrolls = cs.overflowX === 'auto' || cs.overflowX === 'scroll';
    if ((scrolls || el.matches(frames)) && el.scrollWidth > el.clientWidth + 1) {
      out.push(name(el) + ' overflows sideways: ' + el.scrollWidth + ' > ' + el.clientWidth);
    }
    if (el.matches('.vui-modal') && el.scrollHeight > el.clientHeight + 1) {
      out.push(name(el) + ' spills below the dialog: ' + el.scrollHeight + ' > ' + el.clientHeight);
    }
    // Every box, drawn pseudo-elements too, sizes with border-box.
    if (cs.boxSizing !== 'border-box') out.push(name(el) + ' sizes with ' + cs.boxSizing);
    for (const pseudo of ['::before', '::after']) {
      const ps = getComputedStyle(el, pseudo);
      if (ps.content !== 'none' && ps.content !== 'normal' && ps.display !== 'none' && ps.boxSizing !== 'border-box') {
        out.push(name(el) + pseudo + ' sizes with ' + ps.boxSizing);
      }
    }
  }
  // The part of the window left by the clipping ancestors, sideways.
  const room = (el) => {
    let left = 0, right = innerWidth;
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      const cs = getComputedStyle(p);
      if (cs.overflowX !== 'visible') {
        const r = p.getBoundingClientRect();
        left = Math.max(left, r.left);
        right = Math.min(right, r.right);
      }
      if (cs.position === 'fixed') break;
    }
    return { left, right };
  };
  const ctx = document.createElement('canvas').getContext('2d');
  const textWidth = (el, text) => {
    const cs = getComputedStyle(el);
    ctx.font = cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily;
    return ctx.measureText(text).width;
  };
  const controls = 'button, select, textarea, input:not([type=checkbox], [type=radio], [type=hidden], [type=range], [type=color], [type=file])';
  for (const el of document.querySelectorAll(controls)) {
    if (!shown(el)) continue;
    const r = el.getBoundingClientRect();
    const c = room(el);
    if (r.left < c.left - 1 || r.right > c.right + 1) {
      out.push(name(el) + ' is cut off: ' + Math.round(r.left) + '..' + Math.round(r.right) + ' in ' + Math.round(c.left) + '..' + Math.round(c.right));
      continue;
    }
    const cs = getComputedStyle(el);
    const inner = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    if (el.matches('button')) {
      if (el.scrollWidth > el.clientWidth + 1) out.push(name(el) + ' is narrower than its content: ' + el.scrollWidth + ' > ' + el.clientWidth);
    } else {
      const text = el.matches('select') ? (el.selectedOptions[0]?.textContent ?? '') : (el.value || el.placeholder || '');
      const need = Math.min(textWidth(el, text), 80);
      if (inner + 1 < need) out.push(name(el) + ' is too narrow for its text: ' + Math.round(inner) + ' < ' + Math.round(need));
    }
  }
  return out;
}`;

// Runs in the page: every part of the open dialogs that is not scrolled to its start, and
// the parts that could scroll (so a check that finds nothing amiss has looked at something).
const DIALOG_SCROLL = `() => {
  const name = (el) => el.tagName.toLowerCase()
    + (typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\\s+/).join('.') : '');
  const parts = [...document.querySelectorAll('.vui-scrim, .vui-palette-scrim')].flatMap((s) => [s, ...s.querySelectorAll('*')]);
  return {
    dialogs: document.querySelectorAll('.vui-scrim, .vui-palette-scrim').length,
    scrolled: parts.filter((el) => el.scrollTop !== 0 || el.scrollLeft !== 0).map((el) => name(el) + ' at ' + el.scrollLeft + ',' + el.scrollTop),
    scrollable: parts.filter((el) => el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY)).map(name),
  };
}`;

// Two frames with nothing animating but what never ends (a spinner).
const SETTLE = `async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  for (let i = 0; i < 60; i++) {
    await frame();
    await frame();
    if (!document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity)) return true;
  }
  return false;
}`;

for (const [theme, env] of THEMES) {
  describe(`layout at the window's edges, ${theme} theme`, { skip: !desktopHost && 'the executable has no desktop host yet' }, () => {
    let sandbox;
    let app;

    const exec = (fn, ...args) => app.exec(fn, ...args);
    const settle = () => app.execAsync(SETTLE);
    const shot = (name) => screenshot(app, `layout-${theme}-${name}`);

    async function resize(width, height) {
      await app.post('/window/rect', { width, height });
      await until(() => exec('(w, h) => innerWidth === w && innerHeight === h', width, height));
      await settle();
    }

    const showView = async (id) => {
      await exec(`(id) => document.querySelector('.vui-tree-item[data-id="' + id + '"]').click()`, id);
      await until(() => exec('() => !!document.querySelector(".vui-view:not(.vui-hidden)")'));
      await settle();
    };
    // Grid and List sit in the header's overflow menu.
    const viewMode = async (label) => {
      await showView('all');
      await exec(`(label) => {
        document.querySelector('.vui-header-actions button[title="More actions"]').click();
        [...document.querySelectorAll('.vui-menu-item')].find((b) => b.textContent.trim() === label).click();
      }`, label);
      await until(() => exec(`(cls) => !!document.querySelector(cls)`, label === 'Grid' ? '.tavrin-card' : '.tavrin-list-item'));
      await settle();
    };
    const openShortcut = async (id, name) => {
      await showView('all');
      await until(() => exec(`(id) => !!document.querySelector('[data-action="edit"][data-id="' + id + '"]')`, id));
      await exec(`(id) => document.querySelector('[data-action="edit"][data-id="' + id + '"]').click()`, id);
      await until(() => exec(`(name) => document.querySelector('.sc-name-input')?.value === name`, name));
      await settle();
    };
    const openEditor = () => openShortcut('sc-report', 'Weekly Report Builder');
    // The splitter's own interface: a drag far to the right leaves the library at its minimum;
    // a double click gives it back its starting width.
    const dragLibrary = (dx) => exec(`(dx) => {
      const d = document.querySelector('.vui-splitter');
      const r = d.getBoundingClientRect();
      const y = r.top + 40;
      d.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, clientX: r.left + 2, clientY: y }));
      document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: r.left + 2 + dx, clientY: y }));
      document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, clientX: r.left + 2 + dx, clientY: y }));
      return document.querySelector('.editor-right-pane').getBoundingClientRect().width;
    }`, dx);
    const resetLibrary = () => exec(`() => {
      document.querySelector('.vui-splitter').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
      return document.querySelector('.editor-right-pane').getBoundingClientRect().width;
    }`);
    // Every group of the library opened with its header.
    const openAllGroups = async () => {
      await exec(`() => {
        for (const g of document.querySelectorAll('.library-category-group')) {
          if (g.querySelector('.library-category-items').classList.contains('vui-hidden')) g.querySelector('.library-category-header').click();
        }
      }`);
      await settle();
    };
    const escape = async () => {
      await keys(app, [{ type: 'keyDown', value: KEY.Escape }, { type: 'keyUp', value: KEY.Escape }]);
      await settle();
    };

    before(async () => {
      sandbox = makeSandbox();
      writeVault(sandbox.vault);
      app = await launch(sandbox, env);
      await pageReady(app);
      await watchPage(app);
      await until(() => exec(`() => !!document.querySelector('.tavrin-card, .tavrin-list-item')`), 15000);
    });

    after(async () => {
      await app?.close();
      sandbox?.remove();
    });

    test('the page follows the desktop theme', async () => {
      assert.equal(await exec(`() => matchMedia('(prefers-color-scheme: dark)').matches`), theme === 'dark');
    });

    test('every view at 900×600, 1200×800 and 1920×1080: nothing scrolls sideways, no control is cut or squeezed, every box sizes with border-box', async () => {
      const VIEWS = [
        ['dashboard-grid', () => viewMode('Grid')],
        ['dashboard-list', () => viewMode('List')],
        ['editor', openEditor],
        ['editor-library-min', async () => {
          assert.equal(await dragLibrary(2000), 120);
          await settle();
        }, async () => { assert.equal(await resetLibrary(), 320); }],
        ['gallery', () => showView('gallery')],
        ['about', () => showView('about')],
        ['about-dialog', async () => {
          await exec(`() => [...document.querySelectorAll('.vui-status-badge')].find((b) => b.textContent.includes('v1.2.0')).click()`);
          await until(() => exec(`() => !!document.querySelector('.vui-modal .tavrin-about-modal')`));
          await settle();
        }, escape],
        ...['General', 'Vault Storage', 'API Keys'].map((tab, i) => [`settings-${tab.toLowerCase().replace(' ', '-')}`, async () => {
          if (i === 0) {
            await showView('all');
            await exec(`() => document.querySelector('.vui-header-actions button[title="Settings"]').click()`);
            await until(() => exec(`() => !!document.querySelector('.tavrin-settings-modal')`));
          }
          await exec(`(tab) => [...document.querySelectorAll('.macos-tab-btn')].find((b) => b.textContent.trim() === tab).click()`, tab);
          await settle();
        }, i === 2 ? escape : null]),
      ];
      const problems = [];
      for (const [width, height] of [...SIZES, WIDE]) {
        await resize(width, height);
        for (const [view, open, close] of VIEWS) {
          await open();
          for (const p of await exec(AUDIT)) problems.push(`${width}×${height} ${view}: ${p}`);
          await shot(`${width}x${height}-${view}`);
          if (close) await close();
        }
        assert.equal(await exec(`() => document.querySelectorAll('.vui-modal').length`), 0, 'every dialog closed');
      }
      assert.deepEqual(problems, []);
    });

    test('every stylesheet rule that draws a ::before or ::after sizes it with border-box', async () => {
      // The reset names elements only (see base.css), so each drawing rule says it itself.
      const r = await exec(`() => {
        const rules = [];
        const walk = (list) => {
          for (const rule of list) {
            if (rule.styleSheet) walk(rule.styleSheet.cssRules);
            if (rule.cssRules) walk(rule.cssRules);
            if (rule.selectorText && /::?(before|after)/.test(rule.selectorText) && rule.style.content) {
              rules.push({ selector: rule.selectorText, boxSizing: rule.style.boxSizing });
            }
          }
        };
        for (const sheet of document.styleSheets) walk(sheet.cssRules);
        return rules;
      }`);
      assert.ok(r.some((x) => x.selector === '.vui-toggle::after'), JSON.stringify(r));
      assert.deepEqual(r.filter((x) => x.boxSizing !== 'border-box'), []);
    });

    test('a very wide window keeps the editor\'s steps at a readable width, centred', async () => {
      await resize(...WIDE);
      await openEditor();
      // The name row, the legend and the steps: each at most 1,040 px, with equal room either side.
      const r = await exec(`() => {
        const pane = document.querySelector('.editor-left-pane');
        const p = pane.getBoundingClientRect();
        return {
          pane: p.width,
          parts: [...pane.children].map((el) => {
            const b = el.getBoundingClientRect();
            return { cls: el.className, width: b.width, left: b.left - p.left, right: p.right - b.right };
          }),
        };
      }`);
      assert.ok(r.pane > 1300, `the pane is wide: ${r.pane}`);
      assert.ok(r.parts.some((x) => x.cls.includes('editor-steps-flow')), 'the steps are in the pane');
      for (const x of r.parts) {
        assert.ok(x.width <= 1040 && Math.abs(x.left - x.right) < 1, `${x.cls}: ${JSON.stringify(x)}`);
      }
      await shot(`${WIDE.join('x')}-editor-steps`);
    });

    test('action library: groups keep their height, the list scrolls as one, every row and every hit can be reached and clicked', async () => {
      await openEditor();
      for (const [width, height] of SIZES) {
        await resize(width, height);
        await openAllGroups();
        const shape = await exec(`() => {
          const list = document.querySelector('.library-actions-list');
          const groups = [...list.querySelectorAll('.library-category-group')];
          return {
            scrolls: list.scrollHeight > list.clientHeight,
            squashed: groups.filter((g) => g.getBoundingClientRect().height + 1 < g.scrollHeight)
              .map((g) => g.querySelector('.category-header-label').textContent),
            headers: groups.map((g) => Math.round(g.querySelector('.library-category-header').getBoundingClientRect().height)),
            rows: list.querySelectorAll('.library-action-item').length,
          };
        }`);
        assert.deepEqual(shape.squashed, [], `${width}×${height}: groups squashed`);
        assert.ok(shape.scrolls, 'the list scrolls');
        assert.equal(shape.rows, 62);
        assert.ok(shape.headers.every((h) => h >= 50), `header heights ${shape.headers}`);

        // The last row of the last group, scrolled to as a wheel would, takes a real click.
        const steps = () => exec(`() => document.querySelectorAll('.editor-step-card').length`);
        const before = await steps();
        const at = await exec(`() => {
          const list = document.querySelector('.library-actions-list');
          list.scrollTop = list.scrollHeight;
          const rows = list.querySelectorAll('.library-action-item');
          const add = rows[rows.length - 1].querySelector('.lib-add-btn');
          const r = add.getBoundingClientRect();
          const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
          return { x, y, hit: add.contains(document.elementFromPoint(x, y)), title: rows[rows.length - 1].querySelector('.lib-action-title').textContent };
        }`);
        assert.ok(at.hit, `the last row's add button is covered at ${at.x},${at.y}`);
        await clickAt(app, at.x, at.y);
        await until(() => steps().then((n) => n === before + 1));
        await shot(`${width}x${height}-library-open`);

        // Every hit of a search can be brought into the list's view and is what a click there hits
        // (once the "Added" toast, which floats over the pane's corner, is dismissed).
        await exec(`() => { for (const b of document.querySelectorAll('.vui-toast button[aria-label="Dismiss"]')) b.click(); }`);
        await until(() => exec(`() => !document.querySelector('.vui-toast')`));
        await type(app, '.library-search-input', 'text', { clear: true });
        await until(() => exec(`() => document.querySelectorAll('.library-action-item').length > 20`));
        await settle();
        const unreachable = await exec(`() => {
          const list = document.querySelector('.library-actions-list');
          const box = list.getBoundingClientRect();
          const out = [];
          for (const row of list.querySelectorAll('.library-action-item')) {
            row.scrollIntoView({ block: 'nearest' });
            const r = row.getBoundingClientRect();
            const x = r.left + r.width / 2, y = r.top + r.height / 2;
            if (r.top < box.top - 1 || r.bottom > box.bottom + 1 || !row.contains(document.elementFromPoint(x, y))) {
              out.push(row.querySelector('.lib-action-title').textContent);
            }
          }
          return out;
        }`);
        assert.deepEqual(unreachable, [], `${width}×${height}: search hits out of reach`);
        await shot(`${width}x${height}-library-search`);
        await type(app, '.library-search-input', ' ', { clear: true });
      }
    });

    // Runs in the page: each library row's title and "preview" badge as a user sees them.
    const LIBRARY_ROWS = `() => {
      const ctx = document.createElement('canvas').getContext('2d');
      const textWidth = (el, text) => {
        const cs = getComputedStyle(el);
        ctx.font = cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily;
        return ctx.measureText(text).width;
      };
      const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
      const out = { rows: 0, badges: 0, cut: [], problems: [] };
      for (const row of document.querySelectorAll('.library-action-item')) {
        out.rows++;
        const type = row.dataset.type;
        const name = row.querySelector('.lib-action-name');
        const n = name.getBoundingClientRect();
        const add = row.querySelector('.lib-add-btn').getBoundingClientRect();
        const title = name.textContent;
        if (name.scrollWidth > name.clientWidth) {
          out.cut.push(type);
          const cs = getComputedStyle(name);
          if (cs.textOverflow !== 'ellipsis' || cs.whiteSpace !== 'nowrap') out.problems.push(type + ': the title is cut without an ellipsis');
          // at least its first two characters and the ellipsis
          const need = textWidth(name, title.slice(0, 2) + '…');
          if (name.clientWidth + 0.5 < need) out.problems.push(type + ': the title is ' + name.clientWidth + ' px wide, under the ' + Math.ceil(need) + ' px of its start');
        }
        if (overlap(n, add)) out.problems.push(type + ': the "+" covers the title');
        const badge = row.querySelector('.badge-preview');
        if (!badge) continue;
        out.badges++;
        const b = badge.getBoundingClientRect();
        if (b.width === 0 || getComputedStyle(badge).visibility !== 'visible') {
          out.problems.push(type + ': the badge is not shown');
          continue;
        }
        if (badge.scrollWidth > badge.clientWidth) out.problems.push(type + ': the badge text is cut');
        // inside the row's padding, and inside every box that clips it
        const cs = getComputedStyle(row);
        const r = row.getBoundingClientRect();
        const inside = { left: r.left + parseFloat(cs.borderLeftWidth), right: r.right - parseFloat(cs.borderRightWidth) };
        for (let p = badge.parentElement; p && p !== row; p = p.parentElement) {
          if (getComputedStyle(p).overflowX === 'visible') continue;
          const pr = p.getBoundingClientRect();
          inside.left = Math.max(inside.left, pr.left);
          inside.right = Math.min(inside.right, pr.right);
        }
        if (b.left < inside.left - 0.5 || b.right > inside.right + 0.5) {
          out.problems.push(type + ': the badge is cut (' + Math.round(b.left) + '..' + Math.round(b.right) + ' in ' + Math.round(inside.left) + '..' + Math.round(inside.right) + ')');
        }
        if (overlap(b, n)) out.problems.push(type + ': the badge covers the title');
        if (overlap(b, add)) out.problems.push(type + ': the badge runs under the "+"');
      }
      return out;
    }`;

    test('action library: at the default pane width every title and "preview" badge shows whole; narrower, down to the splitter\'s minimum, each title keeps its start with an ellipsis and each badge stays whole', async () => {
      await openEditor();
      // The library dragged to `px` through the splitter, from its starting width.
      const libraryAt = async (px) => {
        assert.equal(await resetLibrary(), 320);
        if (px !== 320) assert.equal(await dragLibrary(320 - px), px);
        await settle();
      };
      const look = async (label) => {
        const r = await exec(LIBRARY_ROWS);
        await exec(`() => document.querySelector('.library-action-item[data-type="openai-image"]').scrollIntoView({ block: 'center' })`);
        await settle();
        await shot(`${label}-library-titles`);
        assert.equal(r.rows, 62, label);
        assert.equal(r.badges, 29, label);
        return r;
      };
      for (const [width, height] of SIZES) {
        await resize(width, height);
        await libraryAt(320);
        await openAllGroups();
        const whole = await look(`${width}x${height}-320`);
        assert.deepEqual(whole.problems, [], `${width}×${height} at 320 px`);
        assert.deepEqual(whole.cut, [], `${width}×${height}: titles cut at the default width`);
        const problems = [];
        let cut = 0;
        for (const px of [300, 260, 230, 200, 180, 158, 140, 136, 128, 120]) {
          await libraryAt(px);
          const r = await look(`${width}x${height}-${px}`);
          problems.push(...r.problems.map((p) => `${px} px: ${p}`));
          cut += r.cut.length;
        }
        assert.deepEqual(problems, [], `${width}×${height}`);
        assert.ok(cut > 0, 'the narrow widths did cut titles');
      }
      assert.equal(await resetLibrary(), 320);
    });

    test('a name with a line break is edited in one line 36 px high, as the one-line input shows a name', async () => {
      const FIELD = `() => {
        const n = document.querySelector('.sc-name-input');
        const cs = getComputedStyle(n);
        const line = parseFloat(cs.lineHeight);
        const top = parseFloat(cs.paddingTop) - n.scrollTop;
        return {
          tag: n.tagName,
          value: n.value,
          height: n.getBoundingClientRect().height,
          // what shows between the borders: the first line whole, nothing of the second
          firstLineWhole: top >= 0 && top + line <= n.clientHeight + 0.5,
          secondLineShows: top + line < n.clientHeight - 0.5,
          // the two lines are the only ones: no line wraps
          lines: Math.round((n.scrollHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom)) / line),
          look: ['fontFamily', 'fontSize', 'fontWeight', 'color', 'backgroundColor', 'borderTopLeftRadius', 'borderTopWidth', 'paddingLeft', 'textAlign']
            .map((k) => k + ' ' + cs[k]),
        };
      }`;
      for (const [width, height] of [...SIZES, WIDE]) {
        await resize(width, height);
        await openEditor();
        const input = await exec(FIELD);
        assert.equal(input.tag, 'INPUT');
        for (const [id, name] of [['sc-two-lines', TWO_LINES], ['sc-long-line', LONG_LINE]]) {
          await openShortcut(id, name);
          const area = await exec(FIELD);
          await shot(`${width}x${height}-name-${id.slice(3)}`);
          assert.deepEqual(
            { tag: area.tag, height: area.height, firstLineWhole: area.firstLineWhole, secondLineShows: area.secondLineShows, lines: area.lines },
            { tag: 'TEXTAREA', height: 36, firstLineWhole: true, secondLineShows: false, lines: 2 }, `${width}×${height} ${id}`);
          assert.deepEqual(area.look, input.look, `${width}×${height} ${id}: looks as the input does`);
        }
      }
    });

    test('the folder menu with a long folder name: the icon whole, the name cut with an ellipsis and named in full by its tooltip, no sideways scroll', async () => {
      for (const [width, height] of [...SIZES, WIDE]) {
        await resize(width, height);
        await openShortcut('sc-two-lines', TWO_LINES);
        await exec(`() => document.querySelector('.sc-category-dropdown .icon-dropdown-trigger').click()`);
        await settle();
        const r = await exec(`() => {
          const menu = document.querySelector('.sc-category-dropdown .vui-dropdown-menu');
          return {
            shown: !menu.classList.contains('vui-hidden'),
            scroll: [menu.scrollWidth, menu.clientWidth],
            items: [...menu.querySelectorAll('.vui-dropdown-item')].map((item) => {
              const svg = item.querySelector('svg').getBoundingClientRect();
              const label = item.querySelector('span');
              const l = label.getBoundingClientRect();
              const box = item.getBoundingClientRect();
              return {
                name: label.textContent, title: item.title,
                icon: [svg.width, svg.height],
                cut: label.scrollWidth > label.clientWidth, ellipsis: getComputedStyle(label).textOverflow,
                inside: l.left >= svg.right && l.right <= box.right - parseFloat(getComputedStyle(item).paddingRight) + 0.5,
              };
            }),
          };
        }`);
        await shot(`${width}x${height}-folder-menu`);
        await exec(`() => document.body.click()`);
        assert.ok(r.shown);
        assert.ok(r.scroll[0] <= r.scroll[1], `${width}×${height}: the menu scrolls sideways: ${r.scroll}`);
        const long = r.items.find((i) => i.name === LONG_FOLDER);
        assert.ok(long, JSON.stringify(r.items));
        assert.deepEqual([long.cut, long.ellipsis, long.title], [true, 'ellipsis', LONG_FOLDER], `${width}×${height}`);
        for (const item of r.items) {
          assert.deepEqual(item.icon, [14, 14], `${width}×${height} ${item.name}: the icon`);
          assert.ok(item.inside, `${width}×${height} ${item.name}: the name stays inside its item`);
          assert.equal(item.title, item.name);
        }
      }
    });

    test('every dialog opens at its top at 900×600, 1200×800 and 1920×1080', async () => {
      const openFromDashboard = (script, ready) => async () => {
        await showView('all');
        await exec(script);
        await until(() => exec(`(s) => !!document.querySelector(s)`, ready));
      };
      const DIALOGS = [
        ['about', openFromDashboard(`() => [...document.querySelectorAll('.vui-status-badge')].find((b) => b.textContent.includes('v1.2.0')).click()`,
          '.vui-modal .tavrin-about-modal')],
        ['settings', openFromDashboard(`() => document.querySelector('.vui-header-actions button[title="Settings"]').click()`,
          '.tavrin-settings-modal')],
        ['new folder', openFromDashboard(`() => document.querySelector('.vui-header-actions button[title="Folder"]').click()`,
          '.vui-modal.prompt-custom')],
        ['delete shortcut', openFromDashboard(`() => document.querySelector('[data-action="delete"][data-id="sc-ping"]').click()`,
          '.vui-modal [class*="danger"]')],
        ['delete folder', openFromDashboard(`() => {
          const item = document.querySelector('.vui-tree-item[data-id="folder-Work"]');
          item.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 40 }));
          [...document.querySelectorAll('.vui-menu-item')].find((b) => b.textContent.trim() === 'Delete Folder').click();
        }`, '.vui-modal [class*="danger"]')],
        ['palette', async () => {
          await showView('all');
          await keys(app, [
            { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: '\uE008' }, { type: 'keyDown', value: 'p' },
            { type: 'keyUp', value: 'p' }, { type: 'keyUp', value: '\uE008' }, { type: 'keyUp', value: '\uE009' },
          ]);
          await until(() => exec(`() => !!document.querySelector('.vui-palette input')`));
        }],
        ['icon picker', async () => {
          await openEditor();
          await exec(`() => document.querySelector('.icon-picker-trigger').click()`);
          await until(() => exec(`() => !!document.querySelector('.icon-picker-grid')`));
        }],
      ];
      // A run stacks its dialogs: the progress dialog, then each step's own over it.
      const RUN = [['alert', '.vui-modal-title'], ['output sheet', '.output-custom'], ['ask for input', '.prompt-custom']];

      const problems = [];
      const scrollable = new Set();
      const look = async (size, what) => {
        await settle();
        const r = await exec(DIALOG_SCROLL);
        assert.ok(r.dialogs > 0, `${size} ${what}: a dialog is open`);
        for (const p of r.scrolled) problems.push(`${size} ${what}: ${p}`);
        for (const p of r.scrollable) scrollable.add(`${size} ${what}: ${p}`);
        await shot(`${size}-dialog-${what.replace(/ /g, '-')}`);
      };
      const noDialog = () => exec(`() => !document.querySelector('.vui-scrim, .vui-palette-scrim')`);

      for (const [width, height] of [...SIZES, WIDE]) {
        const size = `${width}x${height}`;
        await resize(width, height);
        for (const [what, open] of DIALOGS) {
          await open();
          await look(size, what);
          await escape();
          await until(noDialog);
        }
        await showView('all');
        await exec(`() => document.querySelector('[data-action="run"][data-id="sc-dialogs"]').click()`);
        for (const [what, ready] of RUN) {
          await until(() => exec(`(s) => document.querySelectorAll('.vui-scrim').length === 2 && !!document.querySelector(s)`, ready));
          await look(size, what);
          await escape();
        }
        await until(noDialog, 10000);
      }
      assert.deepEqual(problems, []);
      // The checks saw dialogs that do scroll: the About box on the small window, the run's long texts.
      for (const part of ['900x600 about: div.tavrin-about-modal', '900x600 alert: div.vui-modal-body', '1920x1080 output sheet: div.output-custom-content']) {
        assert.ok(scrollable.has(part), `${part} in ${[...scrollable].join('; ')}`);
      }
    });

    test('a menu opened at the window\'s corner ends 8 px inside its right and bottom edges', async () => {
      for (const [width, height] of SIZES) {
        await resize(width, height);
        await showView('all');
        // A dispatched contextmenu: a WebDriver right-click leaves the button held.
        await exec(`() => {
          const item = document.querySelector('.vui-tree-item[data-id^="folder-"]');
          item.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: innerWidth - 10, clientY: innerHeight - 10 }));
        }`);
        await settle();
        const edges = await exec(`() => {
          const r = document.querySelector('.vui-menu').getBoundingClientRect();
          return { right: innerWidth - r.right, bottom: innerHeight - r.bottom };
        }`);
        assert.ok(Math.abs(edges.right - 8) < 0.5 && Math.abs(edges.bottom - 8) < 0.5, `${width}×${height}: ${JSON.stringify(edges)}`);
        await shot(`${width}x${height}-menu`);
        await escape();
        assert.equal(await exec(`() => document.querySelectorAll('.vui-menu').length`), 0);
      }
    });

    test('kit finish: focus ring corners, select field, palette matches, batch bar, About title row', async () => {
      await resize(1200, 800);
      await showView('all');
      const tokens = await exec(`() => {
        const probe = document.createElement('span');
        document.body.append(probe);
        const read = (name) => { probe.style.color = 'var(' + name + ')'; return getComputedStyle(probe).color; };
        const out = { brand: read('--brand'), bgSubtle: read('--bg-subtle'), stroke: read('--stroke'), textSecondary: read('--text-secondary') };
        const root = getComputedStyle(document.documentElement);
        out.radiusS = root.getPropertyValue('--radius-s').trim();
        out.radiusM = root.getPropertyValue('--radius-m').trim();
        probe.remove();
        return out;
      }`);

      // Keyboard focus on a kit button: the ring is the brand outline with the small corners.
      await exec(`() => document.activeElement?.blur()`);
      let ring = null;
      for (let i = 0; i < 20 && !ring; i++) {
        await keys(app, [{ type: 'keyDown', value: TAB }, { type: 'keyUp', value: TAB }]);
        ring = await exec(`() => {
          const el = document.activeElement;
          if (!el?.matches('.vui-btn:focus-visible')) return null;
          const cs = getComputedStyle(el);
          return { outline: [cs.outlineStyle, cs.outlineWidth, cs.outlineColor, cs.outlineOffset], radius: cs.borderTopLeftRadius };
        }`);
      }
      assert.ok(ring, 'Tab reaches a kit button');
      await settle();
      await shot('focus-ring');
      assert.deepEqual(ring, { outline: ['solid', '2px', tokens.brand, '2px'], radius: tokens.radiusS });

      // A select: the field look with a drawn arrow in the theme's secondary text colour.
      const select = await exec(`() => {
        const s = document.createElement('select');
        s.append(new Option('Starter Shortcuts'), new Option('Work'));
        document.querySelector('.vui-view:not(.vui-hidden)').append(s);
        const cs = getComputedStyle(s);
        const out = {
          appearance: cs.appearance || cs.webkitAppearance, background: cs.backgroundColor, border: [cs.borderTopWidth, cs.borderTopStyle, cs.borderTopColor],
          radius: cs.borderTopLeftRadius, padding: [cs.paddingTop, cs.paddingLeft], roomRight: parseFloat(cs.paddingRight),
          arrow: decodeURIComponent(cs.backgroundImage),
        };
        s.remove();
        return out;
      }`);
      const hex = (rgb) => '#' + rgb.match(/\d+/g).slice(0, 3).map((n) => Number(n).toString(16).padStart(2, '0')).join('');
      assert.deepEqual(
        [select.appearance, select.background, select.border, select.radius, select.padding],
        ['none', tokens.bgSubtle, ['1px', 'solid', tokens.stroke], tokens.radiusM, ['7px', '10px']]);
      assert.ok(select.roomRight >= 24, 'room for the arrow');
      assert.match(select.arrow, /^url\("data:image\/svg\+xml,<svg /);
      assert.ok(select.arrow.includes(`stroke='${hex(tokens.textSecondary)}'`), `arrow colour in ${select.arrow}`);

      // The palette marks a match with the accent at low opacity and keeps the label's colour.
      await keys(app, [
        { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: '\uE008' }, { type: 'keyDown', value: 'p' },
        { type: 'keyUp', value: 'p' }, { type: 'keyUp', value: '\uE008' }, { type: 'keyUp', value: '\uE009' },
      ]);
      await until(() => exec(`() => !!document.querySelector('.vui-palette input')`));
      await type(app, '.vui-palette input', 'editor');
      await until(() => exec(`() => !!document.querySelector('.vui-palette-item mark')`));
      const mark = await exec(`() => {
        const m = document.querySelector('.vui-palette-item mark');
        return { background: getComputedStyle(m).backgroundColor, color: getComputedStyle(m).color, label: getComputedStyle(m.parentElement).color };
      }`);
      await settle();
      await shot('palette');
      await escape();
      assert.equal(mark.color, mark.label, 'the text keeps its colour');
      const bg = mark.background.match(/[\d.]+/g).map(Number);
      const channels = mark.background.startsWith('color(srgb') ? bg.slice(0, 3).map((c) => Math.round(c * 255)) : bg.slice(0, 3);
      const alpha = bg[3];
      assert.deepEqual(channels, tokens.brand.match(/\d+/g).slice(0, 3).map(Number), `mark ground ${mark.background} is the accent`);
      assert.ok(alpha > 0 && alpha <= 0.35, `mark ground ${mark.background} at low opacity`);

      // The batch bar in a sidebar of the kit's width: one line of count, no button cut.
      const bar = await app.execAsync(`async () => {
        const { createSidebar } = await import('./vendor/vokit/shell/sidebar.js');
        const host = document.createElement('div');
        host.style.cssText = 'position: fixed; left: 0; top: 0; height: 360px; display: flex; z-index: 5000';
        document.body.append(host);
        const sb = createSidebar(host, { brand: { name: 'Tavrin' }, batchSelect: true });
        sb.batchActions = [{ label: 'Move', icon: 'folder', action: 'move' }, { label: 'Delete', icon: 'trash', action: 'del' }];
        sb.setTree([{ id: 'g', label: 'Folders', items: ['a', 'b', 'c', 'd'].map((id) => ({ id, label: id })) }]);
        for (const id of ['a', 'b', 'c', 'd']) {
          sb.element.querySelector('[data-id="' + id + '"]').dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }));
        }
        const el = sb.element.querySelector('.vui-batch-bar');
        const box = el.getBoundingClientRect();
        const right = box.right - parseFloat(getComputedStyle(el).paddingRight);
        const count = el.querySelector('span');
        const out = {
          width: sb.element.getBoundingClientRect().width,
          count: [count.textContent, count.getClientRects().length, count.getBoundingClientRect().height <= parseFloat(getComputedStyle(count).lineHeight) + 1],
          cut: [...el.querySelectorAll('button')].filter((b) => b.getBoundingClientRect().right > right + 0.5 || b.scrollWidth > b.clientWidth)
            .map((b) => b.textContent),
        };
        host.remove();
        return out;
      }`);
      assert.deepEqual(bar.ok, { width: 264, count: ['4 selected', 1, true], cut: [] });

      // The About dialog's title row starts where its body does.
      await exec(`() => [...document.querySelectorAll('.vui-status-badge')].find((b) => b.textContent.includes('v1.2.0')).click()`);
      await until(() => exec(`() => !!document.querySelector('.vui-modal .tavrin-about-modal')`));
      await settle();
      const about = await exec(`() => {
        const m = document.querySelector('.vui-modal');
        const left = (el) => Math.round(el.getBoundingClientRect().left);
        return { head: left(m.querySelector('.vui-modal-head > :first-child')), body: left(m.querySelector('.tavrin-about-modal > :first-child')) };
      }`);
      await escape();
      assert.equal(about.head, about.body);
    });

    test('no policy violation on the way', async () => {
      assert.deepEqual(await violations(app), []);
    });
  });
}
