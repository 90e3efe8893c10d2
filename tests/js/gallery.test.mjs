import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { setupDom, fakeHost, settle } from './env.mjs';

const replies = {};
const host = fakeHost(replies);
setupDom({ host });
const { createStore, icon } = await import('vokit');
const { gallery, featuredTemplates, nextTemplateName } = await import('../../ui/modules/gallery.js');

const views = new Map();
const shown = [];
const consoleLines = [];
const shell = {
  views: {
    register: (name, def) => views.set(name, def),
    show: (name) => shown.push(name),
    icon: (name, size) => icon(name, size),
  },
  console: { log: (level, scope, message) => consoleLines.push({ level, scope, message }) },
};
const store = createStore({ shortcuts: [], activeCategory: 'folder-Work' });
gallery.init(shell, store);
const def = views.get('gallery');
const el = document.createElement('section');
document.body.append(el);
def.mount(el, store);

const toasts = () => [...document.querySelectorAll('.vui-toast')].map((t) => t.textContent.trim());
const getButton = (id) => el.querySelector(`.add-template-btn[data-id="${id}"]`);
const saved = () => host.calls.filter((c) => c.cmd === 'save_shortcut').map((c) => c.args.shortcut);

beforeEach(() => {
  for (const k of Object.keys(replies)) delete replies[k];
  host.calls.length = 0;
  shown.length = 0;
  consoleLines.length = 0;
  store.set('shortcuts', []);
  store.set('activeCategory', 'folder-Work');
  document.querySelector('.vui-toast-region')?.replaceChildren();
});

test('the view is registered with its title, icon, Shortcuts action and show line', () => {
  assert.equal(gallery.id, 'gallery');
  assert.equal(def.title, 'Gallery');
  assert.equal(def.icon, 'search');
  assert.deepEqual(def.headerActions.map((a) => [a.icon, a.label]), [['layers', 'Shortcuts']]);
  def.headerActions[0].onClick();
  assert.equal(store.get('activeCategory'), 'all');
  assert.deepEqual(shown, ['home']);
  def.show(store);
  assert.deepEqual(consoleLines, [{ level: 'info', scope: 'gallery', message: 'Showing gallery templates' }]);
});

test('the page shows the welcome, three philosophy cards and the four templates in order', () => {
  assert.ok(el.classList.contains('tavrin-gallery'));
  assert.equal(el.querySelector('.gallery-welcome h1').textContent, 'Discover Tavrin 🌸');
  assert.equal(el.querySelectorAll('.gallery-philosophy-section .philosophy-card').length, 3);
  const logo = el.querySelector('.logo-card .logo-wrapper img.gallery-logo-img');
  assert.equal(logo.getAttribute('src'), 'logo.png');
  assert.equal(logo.alt, 'Tavrin Logo');
  const cards = [...el.querySelectorAll('.gallery-grid .gallery-card')].map((c) => ({
    cls: c.className,
    title: c.querySelector('.gallery-card-title').textContent,
    count: c.querySelector('.gallery-card-actions').textContent,
    id: c.querySelector('.add-template-btn').dataset.id,
    badge: !!c.querySelector('.gallery-icon-badge svg[width="20"]'),
  }));
  assert.deepEqual(cards, [
    { cls: 'gallery-card card-color-purple', title: 'Daily AI Standup Summary', count: '3 actions', id: 'tpl-standup', badge: true },
    { cls: 'gallery-card card-color-blue', title: 'Batch Image Resizer', count: '3 actions', id: 'tpl-resize', badge: true },
    { cls: 'gallery-card card-color-orange', title: 'Smart Clipboard Cleaner', count: '2 actions', id: 'tpl-clean', badge: true },
    { cls: 'gallery-card card-color-green', title: 'Markdown to PDF Builder', count: '2 actions', id: 'tpl-pdf', badge: true },
  ]);
  assert.deepEqual(featuredTemplates.flatMap((t) => t.steps.map((s) => s.type)).filter((t, i, a) => a.indexOf(t) === i),
    ['comment', 'speak', 'notification']);
});

test('names count up from 2 past the names already taken', () => {
  const named = (...names) => names.map((name) => ({ name }));
  const cases = [
    [[], 'T'],
    [named('T'), 'T 2'],
    [named('T', 'T 2'), 'T 3'],
    [named('T 2'), 'T'],
    [named('T', 'T 3'), 'T 2'],
    [named('t'), 'T'],
  ];
  for (const [list, want] of cases) assert.equal(nextTemplateName('T', list), want, JSON.stringify(list));
});

test('Get Shortcut three times saves three copies into Starter Shortcuts and shows that folder', async () => {
  store.set('shortcuts', [{ id: 'sc-1', name: 'Mine', category: 'Work', steps: [] }]);
  for (let i = 0; i < 3; i++) {
    getButton('tpl-standup').click();
    await settle();
  }
  const records = saved();
  assert.deepEqual(records.map((s) => s.name),
    ['Daily AI Standup Summary', 'Daily AI Standup Summary 2', 'Daily AI Standup Summary 3']);
  const template = featuredTemplates[0];
  for (const s of records) {
    assert.deepEqual(Object.keys(s), ['id', 'name', 'icon', 'color', 'actionsCount', 'description', 'category', 'steps']);
    assert.match(s.id, /^sc-\d+$/);
    assert.deepEqual([s.icon, s.color, s.actionsCount, s.description, s.category],
      ['play', 'purple', 3, template.description, 'Starter Shortcuts']);
    s.steps.forEach((step, i) => {
      assert.deepEqual(Object.keys(step), ['id', 'type', 'title', 'value'], 'no parameter, no named parameters');
      assert.match(step.id, new RegExp(`^step-\\d+-${i}$`));
      assert.deepEqual([step.type, step.title, step.value], [template.steps[i].type, template.steps[i].title, template.steps[i].value]);
    });
  }
  assert.deepEqual(store.get('shortcuts').map((s) => s.name), ['Mine', ...records.map((s) => s.name)]);
  assert.equal(toasts()[0], 'Added "Daily AI Standup Summary" to Starter Shortcuts!');
  assert.deepEqual(consoleLines.map((l) => l.message).slice(0, 1), ['Added template "Daily AI Standup Summary" to shortcuts list']);
  assert.equal(store.get('activeCategory'), 'folder-Starter Shortcuts');
  assert.deepEqual(shown, ['home', 'home', 'home']);
});

test('a failed save shows the error and stays on the gallery, keeping the copy in the list', async () => {
  replies.save_shortcut = () => { throw 'failed to write shortcut: Permission denied (os error 13)'; };
  getButton('tpl-clean').click();
  await settle();
  assert.deepEqual(toasts(), ['Save failed: failed to write shortcut: Permission denied (os error 13)']);
  assert.deepEqual(shown, []);
  assert.equal(store.get('activeCategory'), 'folder-Work');
  assert.deepEqual(store.get('shortcuts').map((s) => [s.name, s.actionsCount]), [['Smart Clipboard Cleaner', 2]]);
});
