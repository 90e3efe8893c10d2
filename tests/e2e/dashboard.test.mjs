// The dashboard in the real window: boot against a fixture vault, the keyboard's
// way through the cards, runs from the cards, the prompt and the progress dialog,
// reloads on changes made outside the app, and the folder actions on disk.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { artifacts, hasDesktopHost, until } from './harness.mjs';
import { clickNth, hasXdotool, keys as typeKeys, launchOnVault, pointerTo, violations, xkey } from './page.mjs';

const desktopHost = hasDesktopHost();

const ESC = '\uE00C';
const ENTER = '\uE007';

// One fixture vault: three folders (one empty) and shortcuts whose steps
// exercise the page's and the back end's sides of a run.
// The slow step runs until the test writes this file beside the vault.
const releaseFile = (vault) => join(vault, '..', '..', 'release-slow-step');

function writeVault(vault) {
  const file = (folder, name, text) => {
    mkdirSync(join(vault, folder), { recursive: true });
    writeFileSync(join(vault, folder, name), text);
  };
  file('Starter Shortcuts', 'mixed.tv', [
    'id: sc-mixed', 'name: Mixed Run', 'icon: play', 'color: green', 'description: text, shell and a sheet',
    'steps:',
    '- type: text', '  title: Greeting', '  value: hello world',
    '- type: run-shell-command', '  title: Shout', '  value: ""', '  params:', '    command: printf "%s" "{input}" | tr a-z A-Z',
    '- type: show-result', '  title: Show', '  value: "{input}"',
    '',
  ].join('\n'));
  file('Starter Shortcuts', 'notes.tv', [
    'id: sc-notes', 'name: Notes <b>bold</b>', 'icon: no-such-icon', 'color: "red x"', 'description: plain <i>markup</i>',
    'steps: []', '',
  ].join('\n'));
  file('Work', 'ask.tv', [
    'id: sc-ask', 'name: Ask Name', 'icon: help', 'color: purple',
    'steps:',
    '- type: ask-input', '  title: Name', '  value: Your name?', '  parameter: Text',
    '- type: text', '  title: Greet', '  value: "Hi {input}!"',
    '- type: show-result', '  title: Show', '  value: "{input}"',
    '',
  ].join('\n'));
  file('Work', 'slow.tv', [
    'id: sc-slow', 'name: Slow Step', 'icon: clock', 'color: orange',
    'steps:',
    '- type: run-shell-command', '  title: Nap', '  value: ""', '  params:', `    command: until [ -e '${releaseFile(vault)}' ]; do sleep 0.05; done; echo rested`,
    '- type: text', '  title: After', '  value: after',
    '',
  ].join('\n'));
  mkdirSync(join(vault, 'Empty'), { recursive: true });
}

describe('dashboard', { skip: !desktopHost && 'the executable has no desktop host yet' }, () => {
  let sandbox;
  let app;

  const click = (selector, options) => clickNth(app, selector, options);
  const keys = (text) => typeKeys(app, text);

  // A press on the topmost scrim, beside its dialog (Esc would reach the progress dialog below too).
  async function pressBeside() {
    await app.post('/actions', {
      actions: [{
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', duration: 0, x: 12, y: 12 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
      }],
    });
  }


  // Runs one shortcut from its card: hover the card so its run button shows, then click it.
  async function runFromCard(id) {
    await app.exec(`() => { const s = document.querySelector('.tavrin-header-search'); s.value = ''; s.dispatchEvent(new Event('input')); }`);
    await until(() => app.exec(`(id) => !!document.querySelector('.tavrin-card[data-id="' + id + '"]')`, id));
    const card = await app.exec(`(id) => {
      const el = document.querySelector('.tavrin-card[data-id="' + id + '"]');
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + 20), y: Math.round(r.top + r.height / 2) };
    }`, id);
    const index = await app.exec(`(id) => [...document.querySelectorAll('.card-play-btn')].findIndex((b) => b.dataset.id === id)`, id);
    // The hovered card lifts and its play button grows in: press it once both have stopped.
    await app.post('/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', duration: 0, x: card.x, y: card.y, origin: 'viewport' }] }] });
    await until(() => app.exec(`(id) => {
      const el = document.querySelector('.tavrin-card[data-id="' + id + '"]');
      return el.matches(':hover') && !el.getAnimations({ subtree: true }).some((a) => a.playState === 'running');
    }`, id));
    await click('.card-play-btn', { index, hover: card });
  }

  const toasts = () => app.exec(`() => [...document.querySelectorAll('.vui-toast')].map((t) => t.textContent.trim())`);
  const consoleLines = () => app.exec(`() => [...document.querySelectorAll('.vui-console-line')].map((l) =>
    l.querySelector('.vui-console-scope').textContent + ' ' + l.querySelector('.vui-console-msg').textContent)`);
  const clearToasts = () => app.exec(`() => document.querySelectorAll('.vui-toast').forEach((t) => t.remove())`);
  const showConsole = () => app.exec(`() => { const c = document.querySelector('.vui-console'); if (!c.classList.contains('open')) document.querySelector('.vui-statusbar [title="Toggle console"]').click(); }`);

  before(async () => {
    ({ sandbox, app } = await launchOnVault(writeVault));
    await until(() => app.exec(`() => document.querySelectorAll('.tavrin-card').length > 0`), 15000);
    await showConsole();
  });

  after(async () => {
    await app?.close();
    sandbox?.remove();
  });

  test('boot: the cards, the count badge and the folder tree match the vault; the search filters and keeps the focus', async () => {
    const page = await app.exec(`() => ({
      cards: [...document.querySelectorAll('.tavrin-card')].map((c) => c.dataset.id).sort(),
      titles: [...document.querySelectorAll('.card-title')].map((t) => t.textContent).sort(),
      count: document.querySelector('.vui-status-badge:nth-of-type(3)')?.textContent.trim()
        ?? [...document.querySelectorAll('.vui-status-badge')].map((b) => b.textContent.trim()).find((t) => /shortcut/.test(t)),
      tree: [...document.querySelectorAll('.vui-tree-item')].map((b) => [b.dataset.id, b.querySelector('.vui-tree-item-meta')?.textContent ?? null]),
      header: document.querySelector('.vui-header-title').textContent,
      markup: document.querySelectorAll('.tavrin-card b, .tavrin-card i').length,
      colourless: document.querySelector('.tavrin-card[data-id="sc-notes"]').className,
      booted: [...document.querySelectorAll('.vui-console-msg')].some((m) => m.textContent === 'Tavrin booted on vokit 0.1.1'),
    })`);
    assert.deepEqual(page.cards, ['sc-ask', 'sc-mixed', 'sc-notes', 'sc-slow']);
    assert.ok(page.titles.includes('Notes <b>bold</b>'), 'markup in a name shows as text');
    assert.equal(page.markup, 0);
    assert.equal(page.colourless, 'tavrin-card');
    assert.equal(page.count, '4 shortcuts');
    assert.equal(page.header, 'All Shortcuts');
    assert.ok(page.booted);
    assert.deepEqual(page.tree, [
      ['gallery', null], ['about', null], ['all', '4'],
      ['folder-Empty', '0'], ['folder-Starter Shortcuts', '2'], ['folder-Work', '2'],
    ]);

    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, 'dashboard-grid.png'), Buffer.from(await app.get('/screenshot'), 'base64'));

    await click('.tavrin-header-search');
    const seen = [];
    for (const ch of 'ASK') {
      await keys(ch);
      // A store change is drawn in the next animation frame.
      seen.push((await app.execAsync(`async () => {
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return {
          focused: document.activeElement?.classList.contains('tavrin-header-search'),
          value: document.activeElement?.value,
          cards: document.querySelectorAll('.tavrin-card').length,
        };
      }`)).ok);
    }
    assert.ok(seen.every((s) => s.focused), JSON.stringify(seen));
    assert.equal(seen.at(-1).value.toLowerCase(), 'ask');
    assert.deepEqual(seen.map((s) => s.cards), [3, 1, 1]);
    assert.equal(await app.exec(`() => document.querySelector('.tavrin-card').dataset.id`), 'sc-ask');

    // The list layout through the header's overflow menu; the description matches too.
    await app.exec(`() => { const s = document.querySelector('.tavrin-header-search'); s.value = 'markup'; s.dispatchEvent(new Event('input')); }`);
    await until(() => app.exec(`() => document.querySelector('.tavrin-card')?.dataset.id !== 'sc-ask'`));
    assert.deepEqual(await app.exec(`() => [...document.querySelectorAll('.tavrin-card')].map((c) => c.dataset.id)`), ['sc-notes']);
    await app.exec(`() => { const s = document.querySelector('.tavrin-header-search'); s.value = ''; s.dispatchEvent(new Event('input')); }`);
    await click('.vui-header-actions [title="More actions"]');
    await until(() => app.exec(`() => !!document.querySelector('.vui-menu')`));
    const listIndex = await app.exec(`() => [...document.querySelectorAll('.vui-menu-item')].findIndex((b) => b.textContent.trim() === 'List')`);
    await click('.vui-menu-item', { index: listIndex });
    await until(() => app.exec(`() => document.querySelectorAll('.tavrin-list-item').length === 4`));
    assert.equal(await app.exec(`() => localStorage.getItem('tavrin-viewmode')`), 'list');
    writeFileSync(join(artifacts, 'dashboard-list.png'), Buffer.from(await app.get('/screenshot'), 'base64'));
    await app.exec(`() => document.querySelector('.vui-header-actions [title="More actions"]').click()`);
    await app.exec(`() => [...document.querySelectorAll('.vui-menu-item')].find((b) => b.textContent.trim() === 'Grid').click()`);
    await until(() => app.exec(`() => document.querySelectorAll('.tavrin-card').length === 4`));
    assert.deepEqual(await violations(app), []);
  });

  test('Tab and Shift+Tab through the cards: the focused button shows inside its card, nothing inside a card moves', {
    skip: !hasXdotool() && 'xdotool is missing (scripts/setup --tests installs it)',
  }, async () => {
    const TAB = '\uE004';
    await app.exec(`() => { const s = document.querySelector('.tavrin-header-search'); s.value = ''; s.dispatchEvent(new Event('input')); }`);
    await until(() => app.exec(`() => document.querySelectorAll('.tavrin-card').length === 4`));
    // The pointer rests on the status bar: only the focus may show a card's buttons.
    const rest = await app.exec(`() => {
      const r = document.querySelector('.vui-statusbar').getBoundingClientRect();
      return { x: Math.round(r.right - 40), y: Math.round(r.top + r.height / 2) };
    }`);
    await app.post('/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', duration: 0, x: rest.x, y: rest.y, origin: 'viewport' }] }] });
    // The real pointer too: the real keys below go to the window under it.
    await pointerTo(app, rest);
    // Each card's parts where they lie in it, anything scrolled inside it, and how its
    // focused button shows, once the card's transitions have ended.
    const look = (index) => app.execAsync(`async (index) => {
      const card = document.querySelectorAll('.tavrin-card')[index];
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      for (let i = 0; i < 120 && card.getAnimations({ subtree: true }).some((a) => a.playState === 'running'); i++) await frame();
      await frame();
      const c = card.getBoundingClientRect();
      const at = (el) => { const r = el.getBoundingClientRect(); return [r.left - c.left, r.top - c.top, r.width, r.height].map(Math.round); };
      const focused = document.activeElement;
      let shown = null;
      if (card.contains(focused)) {
        const r = focused.getBoundingClientRect();
        const x = r.left + r.width / 2, y = r.top + r.height / 2;
        shown = {
          button: focused.dataset.action,
          opacity: getComputedStyle(focused).opacity,
          inside: r.left >= c.left - 0.5 && r.right <= c.right + 0.5 && r.top >= c.top - 0.5 && r.bottom <= c.bottom + 0.5,
          onTop: document.elementFromPoint(x, y) === focused,
        };
      }
      const bar = card.querySelector('.card-hover-actions');
      const b = bar.getBoundingClientRect();
      const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
      return {
        id: card.dataset.id,
        scrolled: [card, ...card.querySelectorAll('*')].filter((el) => el.scrollTop !== 0 || el.scrollLeft !== 0).map((el) => el.className),
        parts: { top: at(card.querySelector('.card-top')), icon: at(card.querySelector('.card-icon-badge')), info: at(card.querySelector('.card-info')) },
        run: getComputedStyle(card.querySelector('.card-play-btn')).opacity,
        // Out of sight: below the card and cut off by it.
        barOut: b.top >= c.bottom - 0.5 && !bar.contains(hit),
        shown,
      };
    }`, index).then((r) => r.ok);

    const cards = await app.exec(`() => document.querySelectorAll('.tavrin-card').length`);
    const rested = [];
    for (let i = 0; i < cards; i++) rested.push(await look(i));
    for (const r of rested) {
      assert.deepEqual([r.scrolled, r.run, r.barOut, r.shown], [[], '0', true, null], `${r.id} at rest`);
    }

    await app.exec(`() => { document.activeElement?.blur(); document.querySelector('.tavrin-header-search').focus(); }`);
    const onRun = () => app.exec(`() => document.activeElement?.matches('.tavrin-card .card-play-btn') ?? false`);
    for (let i = 0; i < 30 && !(await onRun()); i++) await keys(TAB);
    assert.ok(await onRun(), 'Tab reaches the first card\'s Run button');

    // The focused button shows inside its card; the card's parts stay where they were.
    const focusedOn = async ([i, button], way) => {
      const r = await look(i);
      const where = `${rested[i].id}, ${button} reached by ${way}`;
      assert.deepEqual(r.shown, { button, opacity: { run: '1', edit: '0.8', delete: '0.8' }[button], inside: true, onTop: true }, where);
      assert.deepEqual(r.scrolled, [], `${where}: scrolled inside`);
      assert.deepEqual(r.parts, rested[i].parts, `${where}: the card's parts moved`);
      if (button !== 'run') assert.equal(r.barOut, false, `${where}: the bar shows`);
    };
    // A card the focus has left is as it was at rest.
    const atRest = async (i, where) => {
      const r = await look(i);
      assert.deepEqual([r.scrolled, r.parts, r.run, r.barOut, r.shown], [[], rested[i].parts, '0', true, null], `${r.id} ${where}`);
    };
    const stops = [];
    for (let i = 0; i < cards; i++) for (const button of ['run', 'edit', 'delete']) stops.push([i, button]);

    for (const [n, stop] of stops.entries()) {
      if (n > 0) await keys(TAB);
      await focusedOn(stop, 'Tab');
      if (n < 2) writeFileSync(join(artifacts, `dashboard-card-focus-${stop[1]}.png`), Buffer.from(await app.get('/screenshot'), 'base64'));
      if (stop[1] === 'run' && stop[0] > 0) await atRest(stop[0] - 1, 'after Tab left it');
    }
    await keys(TAB);
    await atRest(cards - 1, 'after Tab left it');

    // Backwards with a real Shift+Tab: the focus enters each card at Delete, its bar still out of sight.
    for (const stop of [...stops].reverse()) {
      xkey(app, 'shift+Tab');
      await until(() => app.exec(`([i, button]) => document.activeElement === document.querySelectorAll('.tavrin-card')[i].querySelector('[data-action="' + button + '"]')`, stop));
      await focusedOn(stop, 'Shift+Tab');
      if (stop[1] === 'delete' && stop[0] < cards - 1) await atRest(stop[0] + 1, 'after Shift+Tab left it');
    }

    // Tab held down: each press comes while the last one's buttons are still sliding in.
    await keys(Array(stops.length - 1).fill([{ type: 'keyDown', value: TAB }, { type: 'keyUp', value: TAB }]).flat());
    await focusedOn(stops.at(-1), 'Tab held down');
    for (let i = 0; i < cards - 1; i++) await atRest(i, 'after Tab held down');
    assert.deepEqual(await violations(app), []);
  });

  test('a mixed run: back-end text and shell steps feed the sheet; the summary toast and console line follow', async () => {
    await clearToasts();
    await runFromCard('sc-mixed');
    await until(() => app.exec(`() => !!document.querySelector('.output-custom')`), 15000);
    const sheet = await app.exec(`() => document.querySelector('.output-custom-content').textContent.trim()`);
    assert.equal(sheet, 'HELLO WORLD');
    await pressBeside();
    await until(async () => (await toasts()).some((t) => t.includes('Run finished: 3 ok, 0 skipped, 0 failed')), 10000)
      .catch(async () => assert.fail(JSON.stringify(await toasts())));
    const lines = await consoleLines();
    assert.ok(lines.includes('executor Run finished: 3 ok, 0 skipped, 0 failed'), JSON.stringify(lines.slice(-8)));
    assert.ok(lines.includes('executor Step 2 Shout: HELLO WORLD'), JSON.stringify(lines.slice(-8)));
    assert.ok((await toasts()).includes('Running "Mixed Run"...'));
    await until(() => app.exec(`() => !document.querySelector('.vui-scrim')`), 5000);
    assert.deepEqual(await violations(app), []);
  });

  test('ask-input feeds the next step; Esc on the prompt ends the run as cancelled without a summary', async () => {
    await until(() => app.exec(`() => !document.querySelector('.vui-scrim')`), 5000);
    await clearToasts();
    await runFromCard('sc-ask');
    await until(() => app.exec(`() => document.activeElement?.classList.contains('prompt-textarea')`), 10000);
    await keys('Ada');
    await keys(ENTER);
    await until(() => app.exec(`() => !!document.querySelector('.output-custom')`), 15000);
    assert.equal(await app.exec(`() => document.querySelector('.output-custom-content').textContent.trim()`), 'Hi Ada!');
    await pressBeside();
    await until(async () => (await toasts()).includes('Run finished: 3 ok, 0 skipped, 0 failed'), 10000);
    await until(() => app.exec(`() => !document.querySelector('.vui-scrim')`), 5000);

    await clearToasts();
    const before = (await consoleLines()).length;
    await runFromCard('sc-ask');
    await until(() => app.exec(`() => document.activeElement?.classList.contains('prompt-textarea')`), 10000);
    await keys(ESC);
    await until(async () => (await toasts()).includes('Shortcut run cancelled.'), 5000);
    // The executor's last word on a cancelled run; nothing may follow it.
    await until(async () => (await consoleLines()).slice(before).includes('executor Execution cancelled by user'), 5000);
    const lines = (await consoleLines()).slice(before);
    assert.ok(!lines.some((l) => l.includes('Run finished')), JSON.stringify(lines));
    assert.ok(!(await toasts()).some((t) => t.startsWith('Run finished')));
    assert.equal(await app.exec(`() => document.querySelectorAll('.progress-custom').length`), 0);
    assert.deepEqual(await violations(app), []);
    // The prompt has left for good before the next test presses a card.
    await until(() => app.exec(`() => !document.querySelector('.vui-scrim, .vui-modal')`), 5000);
  });

  test('Cancel during a slow shell step closes the dialog at once; the page and other commands stay responsive', async () => {
    await clearToasts();
    const before = (await consoleLines()).length;
    await runFromCard('sc-slow');
    await until(() => app.exec(`() => /Step 1 of 2/.test(document.querySelector('.progress-status-text')?.textContent ?? '')`), 5000);
    await click('.progress-foot .vui-btn');
    assert.equal(await app.exec(`() => document.querySelectorAll('.progress-custom').length`), 0);
    // The step runs in the back end until released; a folder command answers meanwhile.
    const r = await app.execAsync(`() => window.__TAVRIN__.invoke('list_folders')`);
    assert.ok(Array.isArray(r.ok), JSON.stringify(r));
    assert.ok(!(await toasts()).includes('Shortcut run cancelled.'), 'the step was still running');
    writeFileSync(releaseFile(sandbox.vault), '');
    await until(async () => (await toasts()).includes('Shortcut run cancelled.'), 8000);
    const lines = (await consoleLines()).slice(before);
    assert.ok(lines.includes('executor Execution cancelled by user'), JSON.stringify(lines));
    assert.ok(lines.includes('executor Run finished: 1 ok, 0 skipped, 0 failed'), JSON.stringify(lines));
    assert.ok(!lines.some((l) => l.includes('Step 2/2')), 'no further step started');
    assert.deepEqual(await violations(app), []);
  });

  // How long each takes: bench/page_timings.mjs.
  test('a shortcut file written from outside shows up as a card; a removed one disappears', async () => {
    const path = join(sandbox.vault, 'Work', 'outside.tv');
    writeFileSync(path, 'id: sc-outside\nname: From Outside\nsteps: []\n');
    await until(() => app.exec(`() => !!document.querySelector('.tavrin-card[data-id="sc-outside"]')`), 15000);
    rmSync(path);
    await until(() => app.exec(`() => !document.querySelector('.tavrin-card[data-id="sc-outside"]')`), 15000);
    const lines = await consoleLines();
    assert.ok(lines.includes('vault Vault changed on disk; refreshing shortcuts'));
  });

  test('folders: create, rename and delete through the page change the vault on disk', async () => {
    const folders = () => readdirSync(sandbox.vault, { withFileTypes: true }).filter((d) => d.isDirectory()).map((d) => d.name).sort();
    await clearToasts();
    await click('.vui-header-actions [title="Folder"]');
    await until(() => app.exec(`() => document.activeElement?.classList.contains('prompt-textarea')`), 5000);
    await keys('work');
    await keys(ENTER);
    assert.equal(await app.exec(`() => document.querySelector('.prompt-custom .vui-modal-error')?.textContent`),
      'A folder with this name already exists');
    await app.exec(`() => { const t = document.querySelector('.prompt-textarea'); t.value = ''; }`);
    await keys('  Projects ');
    await keys(ENTER);
    await until(() => existsSync(join(sandbox.vault, 'Projects')), 5000);
    await until(() => app.exec(`() => document.querySelector('.vui-tree-item.selected')?.dataset.id === 'folder-Projects'`));
    assert.equal(await app.exec(`() => document.querySelector('.vui-header-title').textContent`), 'Projects');
    assert.ok((await toasts()).includes('Created folder "Projects"'));

    // Rename Work (two shortcut files) to Jobs through the folder's context menu.
    const openMenu = (id) => app.exec(`(id) => {
      const item = document.querySelector('.vui-tree-item[data-id="' + id + '"]');
      const r = item.getBoundingClientRect();
      item.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 5 }));
      return [...document.querySelectorAll('.vui-menu-item')].map((b) => b.textContent.trim());
    }`, id);
    assert.deepEqual(await openMenu('all'), []);
    assert.deepEqual(await openMenu('folder-Work'), ['Rename Folder', 'Delete Folder']);
    await click('.vui-menu-item', { index: 0 });
    await until(() => app.exec(`() => document.activeElement?.classList.contains('prompt-textarea')`), 5000);
    assert.equal(await app.exec(`() => document.activeElement.value`), 'Work');
    await keys('Jobs');
    await keys(ENTER);
    await until(() => existsSync(join(sandbox.vault, 'Jobs')), 5000);
    assert.deepEqual(folders(), ['Empty', 'Jobs', 'Projects', 'Starter Shortcuts']);
    assert.deepEqual(readdirSync(join(sandbox.vault, 'Jobs')).sort(), ['ask.tv', 'slow.tv']);
    await until(() => app.exec(`() => document.querySelector('.vui-tree-item.selected')?.dataset.id === 'folder-Jobs'`));
    await until(() => app.exec(`() => [...document.querySelectorAll('.tavrin-card')].map((c) => c.dataset.id).sort().join() === 'sc-ask,sc-slow'`));
    assert.ok((await toasts()).includes('Renamed "Work" to "Jobs"'));

    // Delete Jobs with its two shortcuts.
    await openMenu('folder-Jobs');
    await click('.vui-menu-item', { index: 1 });
    await until(() => app.exec(`() => !!document.querySelector('.vui-modal .vui-btn.danger')`), 5000);
    assert.equal(await app.exec(`() => document.querySelector('.vui-modal-body').textContent.trim()`),
      'Delete "Jobs"? 2 shortcuts inside will be deleted.');
    await click('.vui-modal .vui-btn.danger');
    await until(() => !existsSync(join(sandbox.vault, 'Jobs')), 5000);
    assert.deepEqual(folders(), ['Empty', 'Projects', 'Starter Shortcuts']);
    await until(() => app.exec(`() => document.querySelector('.vui-tree-item.selected')?.dataset.id === 'all'`));
    await until(() => app.exec(`() => document.querySelectorAll('.tavrin-card').length === 2`));
    assert.ok((await toasts()).includes('Deleted folder "Jobs"'));
    assert.deepEqual(await violations(app), []);
  });
});
