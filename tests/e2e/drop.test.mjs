// Drops in the editor with the real pointer (XTEST through xdotool): text dragged
// from one field onto another is inserted there, a library row still lands as a
// step, and the name's text area shows its text and takes a drop as one line.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { hasDesktopHost, launch, makeSandbox, tvText, until } from './harness.mjs';
import { hasXdotool, pageLoaded, pointerDrag, waitForToast } from './page.mjs';

const skip = (!hasDesktopHost() && 'the executable has no desktop host yet')
  || (!hasXdotool() && 'xdotool is missing (scripts/setup --tests installs it)');

describe('drops in the editor with the real pointer', { skip }, () => {
  let sandbox;
  let app;

  before(async () => {
    sandbox = makeSandbox();
    mkdirSync(join(sandbox.vault, 'Work'), { recursive: true });
    const file = (name, text) => writeFileSync(join(sandbox.vault, 'Work', name), text);
    file('drop.tv', tvText('sc-drop', 'Drop Here', [
      { type: 'text', title: 'Source', value: 'moved words' },
      { type: 'show-result', title: 'Show', value: 'x' },
    ]));
    file('lead.tv', tvText('sc-lead', '\nLeading name', [{ type: 'text', title: 'Only', value: 'Dropped\ntext' }]));
    file('lines.tv', tvText('sc-lines', 'First line\nSecond line', [{ type: 'text', title: 'Only', value: 'Dropped\ntext' }]));
    app = await launch(sandbox);
    await pageLoaded(app);
    await until(() => app.exec(`() => document.querySelectorAll('.tavrin-card').length === 3`), 15000);
  });

  after(async () => {
    await app?.close();
    sandbox?.remove();
  });

  async function openInEditor(id, count) {
    await app.exec(`() => document.querySelector('.vui-header-actions [title="Back"]')?.click()`);
    await until(() => app.exec(`(id) => !!document.querySelector('.card-action-edit[data-id="' + id + '"]')`, id), 15000);
    await app.exec(`(id) => document.querySelector('.card-action-edit[data-id="' + id + '"]').click()`, id);
    await until(() => app.exec(`(n) => document.querySelectorAll('.tavrin-editor-container .editor-step-card').length === n`, count));
  }

  // Selects the range in the field and returns a viewport point on the selected text:
  // the first characters of a line at the field's left edge.
  const selectIn = (selector, start, end) => app.exec(`(sel, start, end) => {
    const el = document.querySelector(sel);
    el.focus();
    el.setSelectionRange(start, end);
    const r = el.getBoundingClientRect();
    const cs = getComputedStyle(el);
    const line = parseFloat(cs.lineHeight) || 18;
    return { x: r.left + parseFloat(cs.paddingLeft) + 6, y: r.top + (el.tagName === 'TEXTAREA' ? parseFloat(cs.paddingTop) + line / 2 : r.height / 2) };
  }`, selector, start, end);
  // Near the field's right end, past its text: a drop there goes after the line shown.
  const endOf = (selector) => app.exec(`(sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return { x: r.right - 16, y: r.top + r.height / 2 };
  }`, selector);
  // The input events of that field from now on (a moved text also leaves its source by one).
  const inputsOn = (selector) => app.exec(`(sel) => {
    const field = document.querySelector(sel);
    window.__inputs = [];
    if (!window.__inputWatch) {
      window.__inputWatch = true;
      document.addEventListener('input', (e) => { if (e.target === window.__inputField) window.__inputs.push(e.inputType); }, true);
    }
    window.__inputField = field;
  }`, selector);
  const saved = async (id) => (await app.execAsync(`() => window.__TAVRIN__.invoke('get_shortcuts')`)).ok.find((s) => s.id === id);

  test('text dragged from one field onto another is inserted there and saved', async () => {
    await openInEditor('sc-drop', 2);
    const cases = [
      // [from, its selection, onto, the field's text after the drop, where it is saved]
      ['.editor-step-card .step-textarea', [0, 5], '.sc-name-input', 'Drop Heremoved', (sc) => sc.name],
      ['.sc-name-input', [0, 4], '.editor-step-card .step-input', 'xDrop', (sc) => sc.steps[1].value],
    ];
    for (const [from, [start, end], onto, text, where] of cases) {
      await inputsOn(onto);
      await pointerDrag(app, await selectIn(from, start, end), await endOf(onto));
      const after = await app.exec(`(sel) => ({ value: document.querySelector(sel).value, inputs: window.__inputs })`, onto);
      assert.deepEqual(after, { value: text, inputs: ['insertFromDrop'] }, `${from} onto ${onto}`);
      await until(async () => where(await saved('sc-drop')) === text, 10000).catch(() => {});
      assert.equal(where(await saved('sc-drop')), text);
    }
    assert.equal(await app.exec(`() => document.querySelectorAll('.editor-step-card').length`), 2, 'no step was added');
  });

  test('a library row dragged with the pointer onto the upper half of the second card lands there as a step', async () => {
    await app.exec(`() => { const s = document.querySelector('.library-search-input'); s.value = 'calculate'; s.dispatchEvent(new Event('input', { bubbles: true })); }`);
    const points = await app.exec(`() => {
      const row = document.querySelector('.library-action-item[data-type="calculate"] .lib-action-title');
      const card = document.querySelectorAll('.editor-step-card')[1];
      card.scrollIntoView({ block: 'center' });
      const a = row.getBoundingClientRect(), b = card.getBoundingClientRect();
      return [{ x: a.left + 10, y: a.top + a.height / 2 }, { x: b.left + b.width / 2, y: b.top + b.height / 4 }];
    }`);
    await pointerDrag(app, ...points);
    await waitForToast(app, 'Added "Calculate" step');
    assert.deepEqual(await app.exec(`() => [...document.querySelectorAll('.editor-step-card .step-label')].map((l) => l.textContent)`),
      ['Source', 'Calculate', 'Show']);
    assert.equal(await app.exec(`() => document.querySelector('.step-drop-indicator')`), null);
    await until(async () => (await saved('sc-drop')).steps.length === 3, 10000).catch(() => {});
    assert.deepEqual((await saved('sc-drop')).steps.map((s) => s.type), ['text', 'calculate', 'show-result']);
  });

  test('the name\'s text area shows its first line with text, and text dropped into it comes in as one line', async () => {
    const shownLine = () => app.execAsync(`async () => {
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const n = document.querySelector('.sc-name-input');
      return [n.tagName, n.scrollTop / parseFloat(getComputedStyle(n).lineHeight)];
    }`).then((r) => r.ok);
    await openInEditor('sc-lead', 1);
    assert.deepEqual(await shownLine(), ['TEXTAREA', 1], 'the line after the leading break');
    await openInEditor('sc-lines', 1);
    assert.deepEqual(await shownLine(), ['TEXTAREA', 0]);
    await inputsOn('.sc-name-input');
    await pointerDrag(app, await selectIn('.editor-step-card .step-textarea', 0, 12), await endOf('.sc-name-input'));
    const typed = 'First lineDropped text\nSecond line';
    assert.equal(await app.exec(`() => document.querySelector('.sc-name-input').value`), typed);
    await until(async () => (await saved('sc-lines')).name === typed, 10000).catch(() => {});
    assert.equal((await saved('sc-lines')).name, typed);
  });
});
