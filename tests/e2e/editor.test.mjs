// The workflow editor in the real window: steps added from the library, dropped,
// moved and removed with the vault file following; fast typing across vault
// reloads; a name with a line break kept through typing; runs of the shortcut and
// of one step; the data picker; markup shown as text; a shortcut of 100 steps.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { artifacts, hasDesktopHost, listFiles, tvText, until } from './harness.mjs';
import { clickNth, KEY, keys as typeKeys, launchOnVault, violations } from './page.mjs';

const desktopHost = hasDesktopHost();

const q = (s) => JSON.stringify(s);

// The Shout step runs until the test writes this file beside the vault.
const releaseFile = (vault) => join(vault, '..', '..', 'release-shout');

function writeVault(vault) {
  const file = (folder, name, text) => {
    mkdirSync(join(vault, folder), { recursive: true });
    writeFileSync(join(vault, folder, name), text);
  };
  file('Starter Shortcuts', 'edit-me.tv', tvText('sc-edit', 'Edit Me', [
    { type: 'text', title: 'First', value: 'Alpha' },
    { type: 'wait', title: 'Pause', value: '1' },
  ]));
  file('Work', 'typing.tv', tvText('sc-type', 'Typing', [{ type: 'text', title: 'Typed', value: 'start-' }]));
  file('Work', 'lines.tv', tvText('sc-lines', 'First line\nSecond line', [{ type: 'text', title: 'Only', value: 'x' }]));
  file('Work', 'run.tv', tvText('sc-run', 'Run Me', [
    { type: 'text', title: 'Greeting', value: 'hello' },
    { type: 'run-shell-command', title: 'Shout', params: { command: `until [ -e '${releaseFile(vault)}' ]; do sleep 0.05; done; printf "%s!" "{input}" | tr a-z A-Z` } },
    { type: 'wait', title: 'Rest', value: '0' },
  ]));
  file('Work', 'picker.tv', tvText('sc-pick', 'Picker', [
    { type: 'text', title: 'Source', value: 'Alpha' },
    { type: 'show-result', title: 'Show', value: 'Hello world' },
  ]));
  file('Work', 'markup.tv', tvText('sc-markup', '<img src=x id=pwn>Evil & "quoted"', [
    { type: 'text', title: '<b id=bold>Bold</b>', value: '<script>window.__ran = 1</script>' },
    { type: 'ask-input', title: '<i>x</i>', value: '<svg onload="window.__ran = 2">', parameter: '<u>p</u>' },
  ]));
  const big = [];
  const kinds = ['text', 'change-case', 'set-variable', 'show-result', 'run-shell-command', 'wait', 'count', 'replace-text'];
  for (let i = 0; i < 100; i++) {
    const type = kinds[i % kinds.length];
    big.push({
      type, title: `Step ${i + 1}`, value: type === 'show-result' ? '{input}' : `v${i}`,
      parameter: ['change-case', 'set-variable', 'count', 'replace-text'].includes(type) ? 'x' : null,
      params: type === 'run-shell-command' ? { command: 'echo hi', timeoutSeconds: '30' } : null,
    });
  }
  file('Work', 'big.tv', tvText('sc-big', 'Hundred Steps', big));
}

describe('workflow editor', { skip: !desktopHost && 'the executable has no desktop host yet' }, () => {
  let sandbox;
  let app;

  const click = (selector, index = 0) => clickNth(app, selector, { index });
  const keys = (text) => typeKeys(app, text);
  const shot = async (name) => {
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, name), Buffer.from(await app.get('/screenshot'), 'base64'));
  };
  const toasts = () => app.exec(`() => [...document.querySelectorAll('.vui-toast')].map((t) => t.textContent.trim())`);

  // Opens a shortcut from the dashboard's card and waits for its cards.
  async function openInEditor(id, count) {
    await app.exec(`() => document.querySelector('.vui-header-actions [title="Back"]')?.click()`);
    await until(() => app.exec(`(id) => !!document.querySelector('.card-action-edit[data-id="' + id + '"]')`, id), 15000);
    await app.exec(`(id) => document.querySelector('.card-action-edit[data-id="' + id + '"]').click()`, id);
    await until(() => app.exec(`(n) => document.querySelectorAll('.tavrin-editor-container .editor-step-card').length === n`, count));
  }

  // What the editor shows: name, folder and every card's title and texts.
  const shown = () => app.exec(`() => ({
    name: document.querySelector('.sc-name-input').value,
    folder: document.querySelector('.sc-category-dropdown .trigger-label').textContent,
    steps: [...document.querySelectorAll('.editor-steps-flow > .editor-step-card')].map((c) => ({
      title: c.querySelector('.step-label').textContent,
      value: (c.querySelector('.step-card-body .step-input:not(.step-field-control), .step-card-body .step-textarea:not(.step-field-control)') || {}).value ?? '',
      fields: [...c.querySelectorAll('.step-field-control')].map((i) => i.value),
    })),
  })`);

  const vaultFile = (id) => listFiles(sandbox.vault).filter((p) => p.endsWith('.tv'))
    .map((p) => ({ path: p, text: readFileSync(join(sandbox.vault, p), 'utf8') }))
    .find((f) => f.text.startsWith(`id: ${id}\n`));

  // The back end's own reading of the vault file against what the page shows.
  async function onDisk(id) {
    const list = await app.execAsync(`() => window.__TAVRIN__.invoke('get_shortcuts')`);
    const sc = list.ok.find((s) => s.id === id);
    return sc && {
      name: sc.name,
      folder: sc.category,
      steps: sc.steps.map((s) => ({ title: s.title, value: s.value })),
      raw: sc,
    };
  }
  async function assertSavedAsShown(id) {
    const page = await shown();
    let disk;
    await until(async () => {
      disk = await onDisk(id);
      return disk && JSON.stringify(disk.steps.map((s) => [s.title, s.value])) === JSON.stringify(page.steps.map((s) => [s.title, s.value]))
        && disk.name === page.name;
    }, 10000).catch(() => {});
    assert.deepEqual(disk.steps.map((s) => [s.title, s.value]), page.steps.map((s) => [s.title, s.value]));
    assert.equal(disk.name, page.name);
    assert.equal(disk.folder, page.folder);
    const file = vaultFile(id);
    assert.ok(file, `a .tv file holds ${id}`);
    assert.ok(file.path.startsWith(`/${page.folder}/`), file.path);
    // the file lists the step titles in the page's order
    let from = 0;
    for (const s of page.steps) {
      const at = file.text.indexOf(`title: ${s.title}`, from);
      assert.ok(at >= from, `"${s.title}" in order in ${file.path}`);
      from = at;
    }
    assert.equal(file.text.match(/^- type: /gm).length, page.steps.length);
    return { page, disk, file };
  }

  before(async () => {
    ({ sandbox, app } = await launchOnVault(writeVault));
    await until(() => app.exec(`() => document.querySelectorAll('.tavrin-card').length === 7`), 15000);
  });

  after(async () => {
    await app?.close();
    sandbox?.remove();
  });

  test('add from the library, drop at a position, move and remove: the vault file follows the page', async () => {
    await openInEditor('sc-edit', 2);
    assert.deepEqual((await shown()).steps.map((s) => s.title), ['First', 'Pause']);
    // "+" on a library row, found by searching
    await app.exec(`() => { const s = document.querySelector('.library-search-input'); s.value = 'show alert'; s.dispatchEvent(new Event('input', { bubbles: true })); }`);
    await click('.library-action-item[data-type="alert"] .lib-add-btn');
    await until(() => app.exec(`() => document.querySelectorAll('.editor-step-card').length === 3`));
    assert.ok((await toasts()).includes('Added "Show Alert" step'));

    // A row dragged onto the upper half of the second card lands at position 2.
    await app.exec(`() => { const s = document.querySelector('.library-search-input'); s.value = 'calculate'; s.dispatchEvent(new Event('input', { bubbles: true })); }`);
    const dropped = await app.execAsync(`async () => {
      const row = document.querySelector('.library-action-item[data-type="calculate"]');
      const card = document.querySelectorAll('.editor-step-card')[1];
      card.scrollIntoView({ block: 'center' });
      const r = card.getBoundingClientRect();
      const y = r.top + r.height / 4;
      const dt = new DataTransfer();
      const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt, clientX: r.left + 40, clientY: y }));
      fire(row, 'dragstart');
      fire(card, 'dragenter');
      fire(card, 'dragover');
      const indicatorBefore = document.querySelector('.step-drop-indicator')?.nextElementSibling === card;
      fire(card, 'drop');
      fire(row, 'dragend');
      return { type: dt.getData('text/plain'), indicatorBefore };
    }`);
    assert.deepEqual(dropped.ok, { type: 'calculate', indicatorBefore: true });
    await until(() => app.exec(`() => document.querySelectorAll('.editor-step-card').length === 4`));
    assert.deepEqual((await shown()).steps.map((s) => s.title), ['First', 'Calculate', 'Pause', 'Show Alert']);

    // Move the alert up once, then remove the wait step.
    await click('.move-up-btn', 3);
    assert.deepEqual((await shown()).steps.map((s) => s.title), ['First', 'Calculate', 'Show Alert', 'Pause']);
    await click('.delete-step-btn', 3);
    const page = await shown();
    assert.deepEqual(page.steps.map((s) => s.title), ['First', 'Calculate', 'Show Alert']);
    assert.deepEqual(await app.exec(`() => [...document.querySelectorAll('.step-index-tag')].map((t) => t.textContent)`), ['1', '2', '3']);
    const { disk, file } = await assertSavedAsShown('sc-edit');
    assert.equal(disk.raw.actionsCount, 3);
    assert.deepEqual(disk.raw.steps.map((s) => s.type), ['text', 'calculate', 'alert']);
    assert.match(file.text, /^ {2}value: Hello from Tavrin\.$/m);
    await shot('editor-edited.png');
  });

  test('thirty fast keystrokes all reach the file in order; vault reloads keep the focus and the caret', async () => {
    await openInEditor('sc-type', 1);
    await click('.editor-step-card .step-textarea');
    await app.exec(`() => { const t = document.querySelector('.editor-step-card .step-textarea'); t.setSelectionRange(t.value.length, t.value.length); }`);
    const typed = 'abcdefghijklmnopqrstuvwxyz0123';
    const reloads = () => app.exec(`() => [...document.querySelectorAll('.vui-console-msg')]
      .filter((m) => m.textContent === 'Vault changed on disk; refreshing shortcuts').length`);
    const reloadsBefore = await reloads();
    // A change made beside the app while typing: the watcher reports it (and the
    // editor's own saves) and the dashboard reloads its list under the editor.
    writeFileSync(join(sandbox.vault, 'Work', 'touch.tv'), tvText('sc-touch', 'Touch', []));
    await keys(typed.slice(0, 15));
    await until(async () => await reloads() > reloadsBefore, 5000).catch(() => {});
    assert.ok(await reloads() > reloadsBefore, 'the dashboard reloaded during the typing');
    const midway = await app.exec(`() => {
      const t = document.querySelector('.editor-step-card .step-textarea');
      return { focused: document.activeElement === t, caret: t.selectionStart, length: t.value.length };
    }`);
    assert.deepEqual(midway, { focused: true, caret: 21, length: 21 });
    // The rest goes in two bursts with a change from outside landing between them: a
    // shortcut in a new folder, which the sidebar lists once the page reloaded its list.
    await keys(typed.slice(15, 22));
    mkdirSync(join(sandbox.vault, 'Outside'), { recursive: true });
    writeFileSync(join(sandbox.vault, 'Outside', 'outside.tv'), tvText('sc-outside', 'From Outside', []));
    await until(() => app.exec(`() => [...document.querySelectorAll('.vui-tree-item-label')].some((l) => l.textContent === 'Outside')`), 10000);
    const between = await app.exec(`() => {
      const t = document.querySelector('.editor-step-card .step-textarea');
      return { focused: document.activeElement === t, caret: t.selectionStart, length: t.value.length };
    }`);
    assert.deepEqual(between, { focused: true, caret: 28, length: 28 }, 'the reload landed between keystrokes');
    await keys(typed.slice(22));
    const expected = `start-${typed}`;
    const state = await app.exec(`() => {
      const t = document.querySelector('.editor-step-card .step-textarea');
      return { focused: document.activeElement === t, value: t.value, caret: [t.selectionStart, t.selectionEnd] };
    }`);
    assert.deepEqual(state, { focused: true, value: expected, caret: [expected.length, expected.length] });
    await until(() => vaultFile('sc-type')?.text.includes(`value: ${expected}\n`), 10000);
    const { disk } = await assertSavedAsShown('sc-type');
    assert.equal(disk.raw.steps[0].value, expected);
    // The dashboard reloads meanwhile (the touched shortcut gets listed, drawn when
    // the dashboard shows again); the last reload may still wait out its delay,
    // since the file was written from outside.
    await app.exec(`() => document.querySelector('.vui-header-actions [title="Back"]')?.click()`);
    await until(() => app.exec(`() => !!document.querySelector('.card-action-edit[data-id="sc-touch"]')`), 5000);
  });

  test('a name with a line break: Enter and Shift+Enter add nothing, typing changes only what is typed', async () => {
    await openInEditor('sc-lines', 1);
    const field = () => app.exec(`() => { const n = document.querySelector('.sc-name-input'); return [n.tagName, n.value]; }`);
    assert.deepEqual(await field(), ['TEXTAREA', 'First line\nSecond line']);
    await click('.sc-name-input');
    await app.exec(`() => document.querySelector('.sc-name-input').setSelectionRange(10, 10)`);
    const SHIFT = '\uE008';
    await keys([
      { type: 'keyDown', value: KEY.Enter }, { type: 'keyUp', value: KEY.Enter },
      { type: 'keyDown', value: SHIFT }, { type: 'keyDown', value: KEY.Enter }, { type: 'keyUp', value: KEY.Enter }, { type: 'keyUp', value: SHIFT },
    ]);
    await keys('!');
    const typed = 'First line!\nSecond line';
    await until(async () => (await onDisk('sc-lines'))?.name === typed, 10000).catch(() => {});
    assert.equal((await onDisk('sc-lines')).name, typed);
    assert.deepEqual(await field(), ['TEXTAREA', typed]);
    assert.equal(await app.exec(`() => document.querySelector('.sc-name-input').selectionStart`), 11);
    // Moving to the other line shows that line whole in the one-line box, from its start.
    const view = () => app.execAsync(`async () => {
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const n = document.querySelector('.sc-name-input');
      return [n.scrollTop / parseFloat(getComputedStyle(n).lineHeight), n.scrollLeft];
    }`).then((r) => r.ok);
    await keys([{ type: 'keyDown', value: '\uE015' }, { type: 'keyUp', value: '\uE015' }]);
    assert.deepEqual(await view(), [1, 0], 'the second line');
    await shot('editor-name-second-line.png');
    await keys([{ type: 'keyDown', value: '\uE013' }, { type: 'keyUp', value: '\uE013' }]);
    assert.deepEqual(await view(), [0, 0], 'the first line');
  });

  test('runs of the shortcut and of one step mark the cards, then show the outputs', async () => {
    await openInEditor('sc-run', 3);
    await app.exec(`() => {
      window.__marks = [];
      const cards = [...document.querySelectorAll('.editor-step-card')];
      new MutationObserver(() => window.__marks.push(cards.map((c) => c.classList.contains('executing')).join(','))).observe(
        document.querySelector('.editor-steps-flow'), { attributes: true, subtree: true, attributeFilter: ['class'] });
    }`);
    await click('.vui-header-actions [title="Run"]');
    // Shout holds until its card has been seen marked as the one running.
    await until(() => app.exec(`() => window.__marks.includes('false,true,false')`), 10000);
    writeFileSync(releaseFile(sandbox.vault), '');
    await until(() => app.exec(`() => document.querySelectorAll('.editor-step-card .step-run-result').length === 3`), 15000);
    const marks = await app.exec(`() => [...new Set(window.__marks)]`);
    for (const m of ['true,false,false', 'false,true,false', 'false,false,true']) assert.ok(marks.includes(m), `${m} in ${marks}`);
    const after = await app.exec(`() => [...document.querySelectorAll('.editor-step-card')].map((c) => ({
      executing: c.classList.contains('executing'),
      result: c.querySelector('.step-run-result')?.className + ' ' + c.querySelector('.step-run-result')?.textContent,
      port: c.querySelector('.port-value')?.textContent ?? null,
      tip: c.querySelector('.port-value')?.title ?? null,
    }))`);
    assert.deepEqual(after.map((c) => c.executing), [false, false, false]);
    assert.equal(after[0].result, 'step-run-result ok hello');
    assert.equal(after[1].result, 'step-run-result ok HELLO!');
    assert.equal(after[1].port, 'HELLO!');
    assert.equal(after[1].tip, 'Output from the last run');
    await until(async () => (await toasts()).includes('Run finished: 3 ok, 0 skipped, 0 failed'), 5000);
    await shot('editor-run.png');
    await until(() => app.exec(`() => !document.querySelector('.progress-custom')`), 5000);

    // One node: only its card is marked, and the back end ran it alone (no earlier output).
    await click('.run-step-btn', 1);
    await until(() => app.exec(`() => document.querySelectorAll('.editor-step-card')[1].querySelector('.port-value')?.title === 'Output from this node run'`), 10000);
    const node = await app.exec(`() => [...document.querySelectorAll('.editor-step-card')].map((c) => [
      c.classList.contains('executing'), [...c.querySelectorAll('.step-run-result')].map((r) => r.textContent), c.querySelector('.port-value')?.textContent ?? null])`);
    assert.deepEqual(node[1], [false, ['!'], '!']);
    assert.deepEqual(node[0][1], ['hello'], 'other cards keep their marks');
    assert.ok((await toasts()).includes('Node finished: Shout'));
  });

  test('the data picker inserts at the caret, saves, and the wire changes state', async () => {
    await openInEditor('sc-pick', 2);
    const wire = () => app.exec(`() => { const w = document.querySelector('.step-wire'); return [w.className, w.querySelector('.wire-label').textContent]; }`);
    assert.deepEqual(await wire(), ['step-wire literal', 'uses its own value']);
    await click('.editor-step-card .step-input');
    await app.exec(`() => document.querySelector('.editor-step-card .step-input').setSelectionRange(6, 6)`);
    await click('.data-picker-trigger');
    await until(() => app.exec(`() => !!document.querySelector('.data-menu:not(.vui-hidden)')`));
    assert.deepEqual(await app.exec(`() => [...document.querySelectorAll('.data-menu:not(.vui-hidden) .data-menu-item')].map((b) => b.textContent)`),
      ['↑Previous output', '1TextText']);
    await click('.data-menu:not(.vui-hidden) .data-menu-item.prev');
    const after = await app.exec(`() => {
      const i = document.querySelector('.editor-step-card .step-input');
      return { value: i.value, caret: i.selectionStart, focused: document.activeElement === i, menu: !!document.querySelector('.data-menu:not(.vui-hidden)') };
    }`);
    assert.deepEqual(after, { value: 'Hello {input}world', caret: 13, focused: true, menu: false });
    assert.deepEqual(await wire(), ['step-wire ok', 'passes Text']);
    assert.equal(await app.exec(`() => document.querySelectorAll('.port-src')[0].textContent`), 'from Text');
    await until(() => vaultFile('sc-pick')?.text.includes('Hello {input}world'), 10000);
    await assertSavedAsShown('sc-pick');
  });

  test('names and values holding markup show literally; no policy violations', async () => {
    await openInEditor('sc-markup', 2);
    const page = await app.exec(`() => ({
      injected: document.querySelectorAll('#pwn, #bold, .tavrin-editor-container b, .tavrin-editor-container i, .tavrin-editor-container u, .tavrin-editor-container script').length,
      ran: window.__ran ?? null,
      name: document.querySelector('.sc-name-input').value,
      titles: [...document.querySelectorAll('.step-label')].map((l) => l.textContent),
      values: [...document.querySelectorAll('.editor-step-card .step-textarea, .editor-step-card .step-input, .editor-step-card .step-param-input')].map((i) => i.value),
    })`);
    assert.deepEqual(page, {
      injected: 0, ran: null, name: '<img src=x id=pwn>Evil & "quoted"',
      titles: ['<b id=bold>Bold</b>', '<i>x</i>'],
      values: ['<script>window.__ran = 1</script>', '<svg onload="window.__ran = 2">', '<u>p</u>'],
    });
    await shot('editor-markup.png');
    assert.deepEqual(await violations(app), []);
  });

  // Its timings, with a keystroke's save and a library search: bench/editor_timings.mjs.
  test('a shortcut of 100 steps opens with its 100 cards and 99 wires', async () => {
    await openInEditor('sc-big', 100);
    assert.equal(await app.exec(`() => document.querySelectorAll('.editor-steps-flow > .step-wire').length`), 99);
  });

  // Its timings against a plain text area: bench/editor_huge.mjs.
  test('a shortcut of 1 MiB texts opens, answers, and keeps its name whole through typing', async () => {
    const unit = 'Café déjà vu — 🎉👩‍💻 <b>bold</b> & "quoted" \'single\' {"k": [1]} ';
    const huge = unit.repeat(Math.ceil((1 << 20) / unit.length));
    const doc = `${unit.trimEnd()}\n`.repeat(Math.ceil((1 << 20) / unit.length));
    writeFileSync(join(sandbox.vault, 'Work', 'huge.tv'), tvText('sc-huge', huge, [
      { type: 'text', title: huge, value: doc },
      { type: 'show-result', title: 'Show', value: '' },
    ], [`description: ${q(huge)}`]));
    await app.exec(`() => document.querySelector('.vui-header-actions [title="Back"]')?.click()`);
    await until(() => app.exec(`() => !!document.querySelector('.card-action-edit[data-id="sc-huge"]')`), 60000);
    await app.exec(`() => { setTimeout(() => document.querySelector('.card-action-edit[data-id="sc-huge"]').click(), 0); }`);
    await until(() => app.exec(`() => document.querySelectorAll('.tavrin-editor-container .editor-step-card').length === 2`), 60000);
    // the page runs a second script once the editor is up
    assert.equal(await app.execAsync(`() => new Promise((r) => requestAnimationFrame(() => r('answered')))`).then((v) => v.ok), 'answered');
    const fields = await app.exec(`() => [document.querySelector('.sc-name-input'), document.querySelector('.editor-step-card .step-textarea')]
      .map((el) => [el.tagName, el.value.length])`);
    assert.deepEqual(fields, [['TEXTAREA', huge.length], ['TEXTAREA', doc.length]]);
    await app.exec(`() => { const n = document.querySelector('.sc-name-input'); n.focus(); n.setSelectionRange(n.value.length, n.value.length); }`);
    await keys('!');
    await until(async () => (await onDisk('sc-huge'))?.name === `${huge}!`, 60000).catch(() => {});
    const disk = await onDisk('sc-huge');
    assert.equal(disk.name.length, huge.length + 1);
    assert.ok(disk.name === `${huge}!`, 'the typed name reached the vault whole');
    assert.deepEqual(disk.steps.map((st) => [st.title === huge, st.value === doc]), [[true, true], [false, false]]);
    assert.equal(disk.raw.description === huge, true);
  });
});
