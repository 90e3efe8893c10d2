// Schema settings form: layout, every problem shown at once, the working copy,
// each control type, key/value parsing and the desktop-only Browse button.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { fakeHost, setupDom } from './env.mjs';

const host = fakeHost();
setupDom({ host });
const { settingsDialog, fieldProblem, parseKeyValue } = await import('../../ui/vendor/vokit/components/settings.js');

const flush = () => new Promise((r) => setImmediate(r));
const box = () => document.querySelector('.vui-scrim .vui-modal');
const rows = () => [...box().querySelectorAll('.vui-field')];
const row = (label) => rows().find((r) => r.querySelector('.vui-field-label').textContent === label);
const errors = () => rows().map((r) => r.querySelector('.vui-field-error').textContent);
const type = (el, value) => { el.value = value; el.dispatchEvent(new Event('input', { bubbles: true })); };
const footButton = (label) => [...box().querySelectorAll('.vui-modal-foot button')].find((b) => b.textContent === label);

beforeEach(() => {
  document.body.replaceChildren();
  host.dialog = { open: () => Promise.resolve(null) };
});

const schema = [
  { group: 'General', fields: [
    { key: 'name', label: 'Name', type: 'text', required: true, placeholder: 'Your name' },
    { key: 'count', label: 'Count', type: 'number', min: 1, max: 10 },
  ] },
  { fields: [
    { key: 'dark', label: 'Dark mode', type: 'toggle' },
    { key: 'size', label: 'Size', type: 'select', options: [[1, 'Small'], [2, 'Medium'], 'Large'] },
    { key: 'env', label: 'Environment', type: 'keyvalue' },
    { key: 'dir', label: 'Folder', type: 'path', placeholder: '/home' },
    { key: 'note', label: 'Note', type: 'fancy' },
  ] },
];

test('layout: groups, rows, the foot, and the focus on the first field', async () => {
  const p = settingsDialog(schema, { name: 'Ann' });
  assert.equal(box().querySelector('.vui-modal-title').textContent, 'Settings');
  assert.ok(box().classList.contains('wide'));
  const groups = [...box().querySelectorAll('.vui-modal-body > .vui-settings-group')];
  assert.equal(groups.length, 2);
  assert.equal(groups[0].querySelector('.vui-settings-group-title').textContent, 'General');
  assert.equal(groups[1].querySelector('.vui-settings-group-title'), null);
  assert.deepEqual(rows().map((r) => r.querySelector('.vui-field-label').textContent),
    ['Name', 'Count', 'Dark mode', 'Size', 'Environment', 'Folder', 'Note']);
  assert.equal(document.activeElement, row('Name').querySelector('input'));
  assert.equal(document.activeElement.placeholder, 'Your name');
  assert.equal(row('Note').querySelector('input').type, 'text', 'an unknown type is text');
  assert.deepEqual([...box().querySelectorAll('.vui-modal-foot button')].map((b) => [b.textContent, b.className]),
    [['Cancel', 'vui-btn'], ['Save', 'vui-btn primary']]);
  footButton('Cancel').click();
  assert.equal(await p, null);
});

test('every problem shows at once; correcting them resolves with the working copy', async () => {
  const values = { name: '  ', count: 0, extra: { nested: [1] } };
  const p = settingsDialog(schema, values, { title: 'Options', okLabel: 'Apply' });
  let settled = false;
  p.then(() => { settled = true; });
  footButton('Apply').click();
  await flush();
  assert.equal(settled, false);
  assert.deepEqual(errors(), ['Name is required', 'Minimum is 1', '', '', '', '', '']);
  type(row('Name').querySelector('input'), 'Bo');
  type(row('Count').querySelector('input'), '3');
  footButton('Apply').click();
  const result = await p;
  assert.deepEqual(result, { name: 'Bo', count: 3, extra: { nested: [1] } });
  assert.notEqual(result.extra, values.extra, 'a deep copy');
  assert.deepEqual(values, { name: '  ', count: 0, extra: { nested: [1] } }, 'the given values are untouched');
});

test('problems in order: required, then minimum, then maximum, then validate', () => {
  const num = { label: 'Count', type: 'number', min: 1, max: 5 };
  const cases = [
    [{ label: 'Name', required: true }, undefined, 'Name is required'],
    [{ label: 'Name', required: true }, null, 'Name is required'],
    [{ label: 'Name', required: true }, ' \t', 'Name is required'],
    [{ label: 'Name', required: true, validate: () => 'never' }, 'x', 'never'],
    [{ label: 'Name', validate: (v) => (v === 'ok' ? undefined : 'Not ok') }, 'ok', ''],
    [num, 0, 'Minimum is 1'],
    [num, 6, 'Maximum is 5'],
    [num, 3, ''],
    [{ ...num, required: true }, NaN, 'Count is required'],
    [num, NaN, ''],
    [{ ...num, validate: () => 'odd' }, 9, 'Maximum is 5'],
    [{ label: 'On', type: 'toggle', required: true }, false, ''],
  ];
  for (const [field, value, expected] of cases) assert.equal(fieldProblem(field, value), expected, `${field.label} ${String(value)}`);
});

test('an emptied number field counts as missing when required', async () => {
  const p = settingsDialog([{ fields: [{ key: 'n', label: 'Retries', type: 'number', required: true }] }], { n: 2 });
  const input = row('Retries').querySelector('input');
  assert.equal(input.value, '2');
  type(input, '');
  footButton('Save').click();
  await flush();
  assert.deepEqual(errors(), ['Retries is required']);
  type(input, '4');
  footButton('Save').click();
  assert.deepEqual(await p, { n: 4 });
});

test('controls edit the working copy: toggle, select, number limits, text', async () => {
  const p = settingsDialog(schema, { name: 'A', count: 2, dark: false, size: 2 });
  const toggle = row('Dark mode').querySelector('.vui-toggle');
  assert.deepEqual([toggle.getAttribute('role'), toggle.getAttribute('aria-checked'), toggle.getAttribute('aria-label')],
    ['switch', 'false', 'Dark mode']);
  toggle.click();
  assert.ok(toggle.classList.contains('on'));
  assert.equal(toggle.getAttribute('aria-checked'), 'true');
  const select = row('Size').querySelector('select');
  assert.deepEqual([...select.options].map((o) => [o.value, o.textContent]), [['1', 'Small'], ['2', 'Medium'], ['Large', 'Large']]);
  assert.equal(select.value, '2', 'the identical value starts selected');
  select.value = 'Large';
  select.dispatchEvent(new Event('change', { bubbles: true }));
  const count = row('Count').querySelector('input');
  assert.deepEqual([count.type, count.min, count.max], ['number', '1', '10']);
  type(row('Note').querySelector('input'), 'hello');
  footButton('Save').click();
  assert.deepEqual(await p, { name: 'A', count: 2, dark: true, size: 'Large', note: 'hello' });
});

test('key/value lines: the text before the first "=" is the key, later lines win', async () => {
  assert.deepEqual(parseKeyValue('A=1\n=2\nB\nA = 3'), { A: '3' });
  assert.deepEqual(parseKeyValue('  =x\nURL=a=b\n\r\nK= v \r'), { URL: 'a=b', K: 'v' });
  const proto = parseKeyValue('__proto__=x');
  assert.equal(Object.getPrototypeOf(proto), Object.prototype);
  assert.equal(proto.__proto__, 'x');

  const p = settingsDialog(schema, { name: 'n', env: { HOME: '/h', LANG: 'C' } });
  const area = row('Environment').querySelector('textarea');
  assert.deepEqual([area.value, area.rows, area.placeholder], ['HOME=/h\nLANG=C', 4, 'KEY=value, one per line']);
  type(area, 'A=1\n=2\nB\nA = 3');
  footButton('Save').click();
  assert.deepEqual((await p).env, { A: '3' });
});

test('Browse… picks a folder in desktop mode; a cancelled picker changes nothing', async () => {
  const asked = [];
  const answers = ['/home/u/vault', null];
  host.dialog = { open: (opts) => { asked.push(opts); return Promise.resolve(answers.shift()); } };
  const p = settingsDialog(schema, { name: 'n', dir: '/old' });
  const [input, browse] = row('Folder').querySelector('.vui-field-control').children;
  assert.equal(browse.textContent, 'Browse…');
  assert.equal(input.value, '/old');
  browse.click();
  await flush();
  assert.equal(input.value, '/home/u/vault');
  browse.click();
  await flush();
  assert.equal(input.value, '/home/u/vault');
  assert.deepEqual(asked, [{ directory: true }, { directory: true }]);
  footButton('Save').click();
  assert.equal((await p).dir, '/home/u/vault');
});

test('no Browse… when the host offers no folder dialog', async () => {
  host.dialog = undefined;
  const p = settingsDialog(schema, { name: 'n' });
  assert.deepEqual([...row('Folder').querySelector('.vui-field-control').children].map((c) => c.tagName), ['INPUT']);
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(await p, null);
});

test('no Browse… in web mode', () => {
  // The mode is fixed at the bridge's first import, so web mode needs a page of its own.
  const env = new URL('./env.mjs', import.meta.url).href;
  const mod = new URL('../../ui/vendor/vokit/components/settings.js', import.meta.url).href;
  const out = execFileSync(process.execPath, ['--input-type=module', '-e', `
    const { setupDom } = await import(${JSON.stringify(env)});
    setupDom();
    const { settingsDialog } = await import(${JSON.stringify(mod)});
    settingsDialog([{ fields: [{ key: 'dir', label: 'Folder', type: 'path' }] }], {});
    process.stdout.write(String(document.querySelectorAll('.vui-field-control > *').length));
  `], { encoding: 'utf8' });
  assert.equal(out, '1');
});
