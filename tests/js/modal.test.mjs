// Dialogs: results for every way of closing, focus return, the Tab trap, the
// prompt's dismissal rules, the progress tracker, stacking and the output viewer.
import { after, afterEach, beforeEach, describe, mock, test } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom } from './env.mjs';

setupDom();
const { Modal, SHEET_LIMIT, SHEET_JSON_LIMIT } = await import('../../ui/vendor/vokit/components/modal.js');

const flush = () => new Promise((r) => setImmediate(r));
const key = (target, name, opts = {}) => {
  const e = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...opts });
  target.dispatchEvent(e);
  return e;
};
const press = (el) => el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
const scrims = () => document.querySelectorAll('.vui-scrim');
const topBox = () => [...scrims()].at(-1)?.querySelector('.vui-modal');
// Tracks a promise so a test can ask whether it has settled yet.
function watch(p) {
  const s = { done: false, value: undefined };
  p.then((v) => { s.done = true; s.value = v; });
  return s;
}

let opener;
beforeEach(() => {
  document.body.replaceChildren();
  opener = document.createElement('button');
  opener.textContent = 'opener';
  document.body.append(opener);
  opener.focus();
  mock.timers.enable({ apis: ['setTimeout'] });
});
afterEach(() => {
  mock.timers.reset();
  assert.equal(scrims().length, 0, 'every test closes its dialogs');
});
after(() => mock.timers.reset());

// The ways of dismissing or answering a dialog, each with the box as argument.
const ways = {
  button: (label) => (box) => [...box.querySelectorAll('button')].find((b) => b.textContent === label).click(),
  esc: () => key(document.activeElement, 'Escape'),
  scrim: (box) => press(box.parentElement),
};

describe('alert and confirm', () => {
  test('alert resolves with no value however it closes, and the focus goes back', async () => {
    for (const [name, close] of Object.entries({ ok: ways.button('OK'), esc: ways.esc, scrim: ways.scrim })) {
      const p = Modal.alert('Saved <b>x</b>');
      const box = topBox();
      assert.equal(box.querySelector('.vui-modal-title').textContent, 'Notice', name);
      assert.equal(box.querySelector('.vui-modal-body').textContent, 'Saved <b>x</b>', 'message as text');
      assert.equal(document.activeElement.textContent, 'OK', name);
      close(box);
      assert.equal(await p, undefined, name);
      assert.equal(scrims().length, 0, name);
      assert.equal(document.activeElement, opener, name);
    }
  });

  test('confirm resolves true only for OK', async () => {
    const cases = [['OK', ways.button('OK'), true], ['Cancel', ways.button('Cancel'), false],
      ['Esc', ways.esc, false], ['scrim', ways.scrim, false]];
    for (const [name, close, expected] of cases) {
      const p = Modal.confirm('Sure?');
      close(topBox());
      assert.equal(await p, expected, name);
      assert.equal(document.activeElement, opener, name);
    }
  });

  test('a danger confirm shows the alert icon and a focused red OK button', async () => {
    const p = Modal.confirm('Delete it?', { danger: true, okLabel: 'Delete', title: 'Delete shortcut' });
    const box = topBox();
    assert.equal(document.activeElement.className, 'vui-btn danger');
    assert.equal(document.activeElement.textContent, 'Delete');
    assert.equal(box.querySelector('.vui-modal-title').textContent, 'Delete shortcut');
    assert.match(box.querySelector('.vui-modal-head svg').innerHTML, /M10\.29 3\.86/, 'alert triangle');
    key(document.activeElement, 'Escape');
    assert.equal(await p, false);
  });

  test('a DOM message is inserted as it is', async () => {
    const msg = document.createElement('strong');
    msg.textContent = 'bold';
    const p = Modal.alert(msg, 'T');
    assert.equal(topBox().querySelector('.vui-modal-body strong'), msg);
    key(document.activeElement, 'Escape');
    await p;
  });

  test('closing happens once: a second answer changes nothing', async () => {
    const p = Modal.confirm('x');
    const box = topBox();
    const [cancel, ok] = box.querySelectorAll('button');
    ok.click();
    cancel.click();
    assert.equal(await p, true);
  });
});

describe('focus trap', () => {
  test('Tab wraps from last to first and Shift+Tab from first to last', async () => {
    const p = Modal.confirm('Trap');
    const [cancel, ok] = topBox().querySelectorAll('button');
    assert.equal(document.activeElement, ok);
    const forward = key(ok, 'Tab');
    assert.ok(forward.defaultPrevented);
    assert.equal(document.activeElement, cancel);
    const inner = key(cancel, 'Tab');
    assert.ok(!inner.defaultPrevented, 'Tab between inner elements is left to the browser');
    const back = key(cancel, 'Tab', { shiftKey: true });
    assert.ok(back.defaultPrevented);
    assert.equal(document.activeElement, ok);
    // Focus that somehow got outside is pulled back in.
    opener.focus();
    key(opener, 'Tab');
    assert.equal(document.activeElement, cancel);
    ok.click();
    await p;
  });

  test('a custom dialog with nothing focusable leaves Tab alone', async () => {
    const p = Modal.custom((box) => { box.append('just text'); }, { title: 'Info' });
    const e = key(document.body, 'Tab');
    assert.ok(!e.defaultPrevented);
    key(document.body, 'Escape');
    assert.equal(await p, null);
  });

  test('focus goes first to data-autofocus, else a field, else a button', async () => {
    const builds = [
      [(box) => box.append(h('button', 'b'), h('input'), h('button', 'auto', { 'data-autofocus': '' })), 'auto'],
      [(box) => box.append(h('button', 'b'), h('select')), 'SELECT'],
      [(box) => box.append(h('button', 'b1'), h('button', 'b2')), 'b1'],
    ];
    for (const [build, expected] of builds) {
      const p = Modal.custom(build);
      const a = document.activeElement;
      assert.equal(a.tagName === 'SELECT' ? 'SELECT' : a.textContent, expected);
      key(a, 'Escape');
      await p;
      assert.equal(document.activeElement, opener);
    }
  });
});

function h(tag, text, attrs = {}) {
  const el = document.createElement(tag);
  if (typeof text === 'string') el.textContent = text;
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  return el;
}

describe('prompt', () => {
  const refuseEmpty = (t) => (t.trim() === '' ? 'Please enter something' : null);

  test('Enter validates; Shift+Enter is a line break; the text comes back untrimmed', async () => {
    const p = Modal.prompt('Folder name?', { validate: refuseEmpty, title: 'ignored', placeholder: 'Name' });
    const box = topBox();
    assert.ok(box.classList.contains('prompt-custom'));
    assert.equal(box.querySelector('.vui-modal-head'), null, 'no title row');
    assert.equal(box.querySelector('.prompt-message').textContent, 'Folder name?');
    const area = box.querySelector('.prompt-textarea');
    assert.equal(document.activeElement, area);
    assert.equal(area.placeholder, 'Name');
    const s = watch(p);

    assert.ok(key(area, 'Enter').defaultPrevented);
    await flush();
    assert.equal(s.done, false);
    assert.equal(box.querySelector('.vui-modal-error').textContent, 'Please enter something');

    assert.ok(!key(area, 'Enter', { shiftKey: true }).defaultPrevented, 'Shift+Enter inserts a line');
    await flush();
    assert.equal(s.done, false);

    area.value = 'notes ';
    key(area, 'Enter');
    assert.equal(await p, 'notes ');
    assert.equal(document.activeElement, opener);
  });

  test('the initial value is selected and the send button submits', async () => {
    const p = Modal.prompt('', { value: 'Inbox' });
    const box = topBox();
    assert.equal(box.querySelector('.prompt-message'), null, 'no empty message line');
    const area = box.querySelector('.prompt-textarea');
    assert.deepEqual([area.selectionStart, area.selectionEnd], [0, 5]);
    const send = box.querySelector('.prompt-send-btn');
    assert.equal(send.title, 'Send');
    send.click();
    assert.equal(await p, 'Inbox');
  });

  test('Esc, a scrim press and switching windows dismiss with null', async () => {
    const dismissals = { esc: ways.esc, scrim: ways.scrim, windowBlur: () => window.dispatchEvent(new Event('blur')) };
    for (const [name, dismiss] of Object.entries(dismissals)) {
      const p = Modal.prompt('Q');
      dismiss(topBox());
      assert.equal(await p, null, name);
      assert.equal(document.activeElement, opener, name);
    }
  });

  test('focus leaving the dialog dismisses it 120 ms later; a press inside does not', async () => {
    const outside = h('input');
    document.body.append(outside);
    const p = Modal.prompt('Q');
    const box = topBox();
    const area = box.querySelector('.prompt-textarea');
    const s = watch(p);

    // A press on the message takes the focus off the text area but stays inside.
    const message = box.querySelector('.prompt-message');
    message.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    area.blur();
    mock.timers.tick(500);
    await flush();
    assert.equal(s.done, false);
    document.dispatchEvent(new Event('pointerup', { bubbles: true }));

    // Moving within the dialog (to the send button) keeps it open too.
    area.focus();
    box.querySelector('.prompt-send-btn').focus();
    mock.timers.tick(500);
    await flush();
    assert.equal(s.done, false);

    area.focus();
    outside.focus();
    mock.timers.tick(119);
    await flush();
    assert.equal(s.done, false);
    mock.timers.tick(1);
    assert.equal(await p, null);
    outside.remove();
  });

  test('the blur check does nothing once the prompt has closed', async () => {
    const outside = h('input');
    document.body.append(outside);
    const p = Modal.prompt('Q');
    outside.focus();
    key(document.body, 'Escape');
    assert.equal(await p, null);
    // The prompt's listeners are gone: a later blur or a window switch has no effect.
    const next = Modal.confirm('next');
    const s = watch(next);
    mock.timers.tick(200);
    window.dispatchEvent(new Event('blur'));
    await flush();
    assert.equal(s.done, false);
    topBox().querySelector('.vui-btn.primary').click();
    assert.equal(await next, true);
    outside.remove();
  });
});

describe('progress', () => {
  const parts = () => {
    const box = topBox();
    return {
      box,
      percent: box.querySelector('.progress-percent-text'),
      status: box.querySelector('.progress-status-text'),
      fill: box.querySelector('.vui-progress-bar-fill'),
      spinner: box.querySelector('.progress-spinner'),
      button: box.querySelector('.progress-foot button'),
    };
  };

  test('updates show rounded percentages; finish shows Done and closes 1200 ms later', () => {
    const t = Modal.progress({ name: 'Morning', stepsCount: 3, color: 'green', iconName: 'sun' });
    const p = parts();
    assert.equal(document.activeElement, opener, 'no autofocus');
    assert.equal(p.box.querySelector('.progress-shortcut-title').textContent, 'Morning');
    assert.ok(p.box.querySelector('.progress-icon-badge').classList.contains('card-color-green'));
    assert.deepEqual([p.percent.textContent, p.status.textContent, p.fill.style.width, p.button.textContent],
      ['0%', 'Preparing...', '0%', 'Cancel']);
    t.update(1, 'Step 1');
    assert.deepEqual([p.percent.textContent, p.fill.style.width, p.status.textContent], ['33%', '33%', 'Step 1']);
    t.update(2, 'Step 2');
    assert.equal(p.percent.textContent, '67%');
    t.update(7, 'over');
    assert.equal(p.percent.textContent, '100%', 'kept within 0 to 100');
    t.finish();
    assert.deepEqual([p.percent.textContent, p.status.textContent, p.button.textContent, p.button.className],
      ['100%', 'Finished running shortcut', 'Done', 'vui-btn primary']);
    assert.equal(p.spinner.style.display, 'none');
    mock.timers.tick(1199);
    assert.equal(scrims().length, 1);
    mock.timers.tick(1);
    assert.equal(scrims().length, 0);
    assert.equal(t.isCancelled, false);
    assert.equal(document.activeElement, opener);
  });

  test('with no steps every update shows 0%', () => {
    const t = Modal.progress();
    t.update(1, 'a');
    assert.equal(parts().percent.textContent, '0%');
    assert.equal(parts().box.querySelector('.progress-shortcut-title').textContent, 'Shortcut');
    t.close();
    assert.equal(t.isCancelled, false);
  });

  test('Cancel, Esc and a scrim press cancel in every open state', () => {
    const dismissals = { cancelButton: (p) => p.button.click(), esc: () => key(document.body, 'Escape'), scrim: (p) => press(p.box.parentElement) };
    for (const [name, dismiss] of Object.entries(dismissals)) {
      const t = Modal.progress({ stepsCount: 2 });
      t.update(1, 'x');
      dismiss(parts());
      assert.equal(t.isCancelled, true, name);
      assert.equal(scrims().length, 0, name);
      t.update(2, 'after');
      t.finish();
      t.fail();
      assert.equal(t.isCancelled, true);
    }
    // Esc while finished still counts as cancelling.
    const t = Modal.progress({ stepsCount: 1 });
    t.finish('All done');
    key(document.body, 'Escape');
    assert.equal(t.isCancelled, true);
    // The finished state's Done button does not.
    const t2 = Modal.progress({ stepsCount: 1 });
    t2.finish();
    parts().button.click();
    assert.equal(t2.isCancelled, false);
  });

  test('fail shows Error in red with a full red bar and stays open', () => {
    const t = Modal.progress({ stepsCount: 4, color: 'purple' });
    t.update(1, 'one');
    t.finish();
    t.fail('Step 2 failed: boom');
    const p = parts();
    assert.deepEqual([p.percent.textContent, p.status.textContent, p.fill.className, p.fill.style.width],
      ['Error', 'Step 2 failed: boom', 'vui-progress-bar-fill card-color-red', '100%']);
    assert.equal(p.percent.style.color, 'var(--danger)');
    assert.equal(p.status.style.color, 'var(--danger)');
    assert.deepEqual([p.button.textContent, p.button.className], ['Close', 'vui-btn danger']);
    mock.timers.tick(5000);
    assert.equal(scrims().length, 1, 'the pending auto-close of finish was dropped');
    t.update(2, 'redraw');
    assert.equal(p.percent.textContent, '50%');
    assert.equal(p.fill.className, 'vui-progress-bar-fill card-color-red');
    p.button.click();
    assert.equal(scrims().length, 0);
    assert.equal(t.isCancelled, false);
  });

  test('fail with no text uses the default', () => {
    const t = Modal.progress();
    t.fail();
    assert.equal(parts().status.textContent, 'Execution failed');
    t.close();
    t.close();
  });
});

describe('stacked dialogs', () => {
  test('Esc reaches only the topmost dialog; a dismissed prompt still resolves null', async () => {
    const t = Modal.progress({ stepsCount: 2 });
    const p = Modal.prompt('Your name?');
    key(document.activeElement, 'Escape');
    assert.equal(await p, null);
    assert.equal(t.isCancelled, false, 'the run beneath is not cancelled by the same key');
    assert.equal(scrims().length, 1);
    key(document.body, 'Escape');
    assert.equal(t.isCancelled, true);
  });

  test('a viewer over a confirm: Esc closes the viewer; the trap then belongs to the confirm', async () => {
    const c = Modal.confirm('Below');
    const s = Modal.sheet('Hello');
    const cs = watch(c);
    // The sheet has no trap and the confirm is not on top: Tab is left alone.
    assert.ok(!key(document.activeElement, 'Tab').defaultPrevented);
    key(document.activeElement, 'Escape');
    assert.equal(await s, false);
    await flush();
    assert.equal(cs.done, false);
    const [cancel, ok] = topBox().querySelectorAll('button');
    ok.focus();
    key(ok, 'Tab');
    assert.equal(document.activeElement, cancel);
    key(cancel, 'Escape');
    assert.equal(await c, false);
    assert.equal(document.activeElement, opener);
  });

  test('a dialog settles after it has left and the focus is back, so the next may open at once', async () => {
    const seen = [];
    const p = Modal.confirm('One').then((v) => {
      seen.push(v, scrims().length, document.activeElement === opener);
      return Modal.alert('Two');
    });
    topBox().querySelector('.vui-btn.primary').click();
    await flush();
    assert.deepEqual(seen, [true, 0, true]);
    assert.equal(document.activeElement.textContent, 'OK');
    key(document.activeElement, 'Escape');
    await p;
    assert.equal(document.activeElement, opener);
  });
  test('a dialog over the progress dialog hides it and its dimming until it is on top again', async () => {
    const t = Modal.progress({ stepsCount: 1 });
    const progressScrim = scrims()[0];
    assert.equal(progressScrim.classList.contains('vui-covered'), false);
    for (const open of [() => Modal.sheet('Result'), () => Modal.alert('Note'), () => Modal.prompt('Name?')]) {
      const p = open();
      assert.equal(progressScrim.classList.contains('vui-covered'), true);
      assert.equal(scrims()[1].classList.contains('vui-covered'), false);
      key(document.activeElement, 'Escape');
      await p;
      assert.equal(progressScrim.classList.contains('vui-covered'), false);
    }
    // Other dialogs stay in sight under a dialog of their own.
    const c = Modal.confirm('Below');
    const s = Modal.sheet('Above');
    assert.equal(scrims()[1].classList.contains('vui-covered'), false);
    key(document.activeElement, 'Escape');
    await s;
    key(document.activeElement, 'Escape');
    await c;
    t.close();
  });
});

describe('custom', () => {
  test('resolves with what the build passes to close, or its __escValue on dismissal', async () => {
    const p = Modal.custom((box, close) => {
      box.append(h('button', 'Pick'));
      box.querySelector('button').addEventListener('click', () => close({ picked: 1 }));
    }, { title: 'Icons', icon: 'image' });
    const box = topBox();
    assert.ok(box.classList.contains('wide'));
    assert.equal(box.querySelector('.vui-modal-title').textContent, 'Icons');
    box.querySelector('button').click();
    assert.deepEqual(await p, { picked: 1 });

    const q = Modal.custom((b) => { b.__escValue = 'esc'; }, { wide: false });
    assert.ok(!topBox().classList.contains('wide'));
    assert.equal(topBox().querySelector('.vui-modal-head'), null, 'no title, no title row');
    press(topBox().parentElement);
    assert.equal(await q, 'esc');

    const r = Modal.custom(() => {});
    key(document.body, 'Escape');
    assert.equal(await r, null);
  });

  test('a press that starts inside the box is not a scrim press', async () => {
    const p = Modal.custom((box) => box.append(h('button', 'x')));
    const s = watch(p);
    press(topBox().querySelector('button'));
    await flush();
    assert.equal(s.done, false);
    key(document.body, 'Escape');
    await p;
  });

  test('a build that throws takes its dialog down and rejects', async () => {
    await assert.rejects(Modal.custom(() => { throw new Error('bad build'); }), /bad build/);
    assert.equal(document.activeElement, opener);
  });
});

describe('output viewer', () => {
  const content = () => topBox().querySelector('.output-custom-content');
  const closeViewer = async (p) => { key(document.activeElement, 'Escape'); assert.equal(await p, false); };

  test('JSON is re-indented and coloured by token kind', async () => {
    const p = Modal.sheet('{"a":1,"b":[true,null]}');
    const code = content().querySelector('pre > code');
    assert.equal(code.textContent, '{\n  "a": 1,\n  "b": [\n    true,\n    null\n  ]\n}');
    const kinds = [...code.querySelectorAll('span')].map((s) => [s.className, s.textContent]);
    assert.deepEqual(kinds, [
      ['output-json-key', '"a":'], ['output-json-number', '1'], ['output-json-key', '"b":'],
      ['output-json-boolean', 'true'], ['output-json-null', 'null'],
    ]);
    assert.equal(document.activeElement, topBox().querySelector('.output-copy-btn'), 'focus starts on Copy');
    await closeViewer(p);
    assert.equal(document.activeElement, opener);
  });

  test('JSON of every shape is indented as JSON.stringify indents it', async () => {
    const texts = [
      '{}', '[]', '[[],{},[[]],{"a":{}}]', '{"b":1,"a":[1,"two",null,true,{"c":-0}]}', '1e21', '-0.5',
      '"tab\\t quote\\" \\u00e9 \\ud83d\\ude00"', '{"2":"x","1":"y","k":"z"}', '{"مفتاح":["قيمة"]}',
      JSON.stringify(JSON.parse(`[${'['.repeat(40)}1${']'.repeat(40)}]`)),
    ];
    for (const text of texts) {
      const p = Modal.sheet(text);
      assert.equal(content().querySelector('pre > code').textContent, JSON.stringify(JSON.parse(text), null, 2), text);
      await closeViewer(p);
    }
  });

  test('bare JSON values are coloured too; other text is Markdown', async () => {
    const cases = [
      ['42', 'span.output-json-number', '42'],
      ['"hi"', 'span.output-json-string', '"hi"'],
      ['Hello', '.output-markdown-body > p', 'Hello'],
    ];
    for (const [text, selector, shown] of cases) {
      const p = Modal.sheet({ body: text, title: 'ignored' });
      assert.equal(content().querySelector(selector)?.textContent, shown, text);
      await closeViewer(p);
    }
    const empty = Modal.sheet({});
    assert.equal(content().textContent, '');
    press(topBox().parentElement);
    assert.equal(await empty, false);
  });

  test('the Markdown subset', async () => {
    const text = [
      '# Title', '', '* **one**', '* **two**', '', '```js', 'if (a < b) x = 1;', '```', '',
      'Some `code` and *em* and snake_case_name', 'next line', '', '> quoted', '', '## Sub', '### Small',
    ].join('\n');
    const p = Modal.sheet(text);
    const md = content().querySelector('.output-markdown-body');
    assert.equal(md.querySelector('h1').textContent, 'Title');
    const items = md.querySelectorAll('ul > li');
    assert.equal(md.querySelectorAll('ul').length, 1);
    assert.deepEqual([...items].map((li) => li.innerHTML), ['<strong>one</strong>', '<strong>two</strong>']);
    assert.equal(md.querySelector('em')?.textContent, 'em', 'no emphasis across the list lines');
    assert.equal(md.querySelector('pre code').textContent, 'js\nif (a < b) x = 1;');
    const para = [...md.querySelectorAll('p')].find((el) => el.textContent.startsWith('Some'));
    assert.equal(para.innerHTML, 'Some <code>code</code> and <em>em</em> and snake<em>case</em>name<br>next line');
    assert.equal(md.querySelector('blockquote').textContent, 'quoted');
    assert.equal(md.querySelector('h2').textContent, 'Sub');
    assert.equal(md.querySelector('h3').textContent, 'Small');
    await closeViewer(p);
  });

  test('markup in the text is shown, never run', async () => {
    for (const text of ['<img src=x onerror="window.__x=1"> & <b>bold</b>', '{"k":"<script>alert(1)</script>"}']) {
      const p = Modal.sheet(text);
      assert.equal(content().querySelector('img, b, script'), null, text);
      assert.ok(content().textContent.includes('<'), text);
      await closeViewer(p);
    }
    const p = Modal.sheet('**<i>x</i>**');
    assert.equal(content().querySelector('strong').textContent, '<i>x</i>');
    await closeViewer(p);
  });

  test('a text past the limit shows its start and says so; Copy copies it whole', async () => {
    const written = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true, value: { writeText: async (t) => { written.push(t); } },
    });
    const long = 'a'.repeat(SHEET_LIMIT * 3);
    const json = JSON.stringify(Array.from({ length: SHEET_LIMIT }, (_, i) => ({ i })));
    const pretty = JSON.stringify(JSON.parse(json), null, 2);
    // A pair of surrogates across the limit is kept whole: cut before it.
    const pair = `${'b'.repeat(SHEET_LIMIT - 1)}\u{1F600}tail`;
    const bigJson = `[${'1,'.repeat(SHEET_JSON_LIMIT / 2)}1]`;
    const note = (total) => `This text is too long to show whole: here is its start. Copy copies all ${total} characters.`;
    // Compact JSON shorter than the limit whose indented form is longer.
    const small = JSON.stringify(Array.from({ length: SHEET_LIMIT / 10 }, (_, i) => [i]));
    const cases = [
      // [text, what is drawn, its text, the note]
      ['a'.repeat(SHEET_LIMIT), '.output-markdown-body > p', 'a'.repeat(SHEET_LIMIT), null],
      [long, '.output-markdown-body > p', `${'a'.repeat(SHEET_LIMIT)}…`, note('150,000')],
      [json, 'pre > code', `${pretty.slice(0, SHEET_LIMIT)}…`, note(json.length.toLocaleString('en'))],
      [small, 'pre > code', `${JSON.stringify(JSON.parse(small), null, 2).slice(0, SHEET_LIMIT)}…`, note(small.length.toLocaleString('en'))],
      [pair, '.output-markdown-body > p', `${'b'.repeat(SHEET_LIMIT - 1)}…`, note('50,005')],
      // Too long to be tried as JSON: its start as text.
      [bigJson, '.output-markdown-body > p', `${bigJson.slice(0, SHEET_LIMIT)}…`, note(bigJson.length.toLocaleString('en'))],
    ];
    for (const [text, selector, shown, said] of cases) {
      written.length = 0;
      const p = Modal.sheet(text);
      const where = `${text.slice(0, 12)}… (${text.length})`;
      assert.equal(content().querySelector(selector)?.textContent, shown, where);
      assert.equal(topBox().querySelector('.output-cut-note')?.textContent ?? null, said, where);
      topBox().querySelector('.output-copy-btn').click();
      await flush();
      assert.ok(written.length === 1 && written[0] === text, `${where}: Copy copies the whole text`);
      await closeViewer(p);
    }
  });

  test('text blocks take their direction from their own text; code stays as written', async () => {
    const p = Modal.sheet(['# عنوان', '', 'مرحبا بالعالم', '', '- one', '', '> quote', '', '```', 'code', '```'].join('\n'));
    const md = content().querySelector('.output-markdown-body');
    assert.deepEqual([...md.children].map((el) => [el.tagName, el.getAttribute('dir')]),
      [['H1', 'auto'], ['P', 'auto'], ['UL', 'auto'], ['BLOCKQUOTE', 'auto'], ['PRE', null]]);
    await closeViewer(p);
  });

  test('Copy writes the text as given and reads Copied! for two seconds', async () => {
    const written = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true, value: { writeText: async (t) => { written.push(t); } },
    });
    const p = Modal.sheet('{"a":1}');
    const btn = topBox().querySelector('.output-copy-btn');
    assert.equal(btn.textContent, 'Copy');
    btn.click();
    await flush();
    assert.deepEqual(written, ['{"a":1}']);
    assert.equal(btn.textContent, 'Copied!');
    assert.ok(btn.classList.contains('copied'));
    mock.timers.tick(1999);
    assert.equal(btn.textContent, 'Copied!');
    mock.timers.tick(1);
    assert.equal(btn.textContent, 'Copy');
    assert.ok(!btn.classList.contains('copied'));
    assert.equal(scrims().length, 1, 'the press is not a scrim press');
    await closeViewer(p);
  });

  test('a failed copy logs and leaves the button as it was', async (t) => {
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true, value: { writeText: async () => { throw new Error('denied'); } },
    });
    const logged = t.mock.method(console, 'error', () => {});
    const p = Modal.sheet('x');
    const btn = topBox().querySelector('.output-copy-btn');
    btn.click();
    await flush();
    assert.equal(logged.mock.calls.length, 1);
    assert.equal(logged.mock.calls[0].arguments[0], 'Failed to copy text: ');
    assert.equal(btn.textContent, 'Copy');
    await closeViewer(p);
  });
});

test('the module adds its style block once', () => {
  const blocks = document.head.querySelectorAll('style[data-vokit="modal"]');
  assert.equal(blocks.length, 1);
  assert.match(blocks[0].textContent, /@keyframes prompt-pop/);
});
