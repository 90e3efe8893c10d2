// The dashboard: the shortcut grid and list, the header search, create, delete
// and refresh, the folder tree in the sidebar and the settings dialog. Two
// sections serve every view and touch none of the dashboard's state: saving
// (every change the page makes to the shortcut list) and the run driver.
import { invoke, listen, isWeb, h, escapeHtml, clipText, icon, iconNames, Modal, toast, theme } from 'vokit';
import { uiOnlyTypes, positionalStepId } from './actions.js';

// Set by init; the settings dialog at the end of this file uses them too.
let shell = null;
let store = null;

export const SHORTCUT_COLORS = ['blue', 'green', 'orange', 'yellow', 'red', 'purple', 'indigo', 'pink', 'violet'];
export const DEFAULT_FOLDER = 'Starter Shortcuts';
const BUILT_IN_FOLDERS = [
  DEFAULT_FOLDER, 'AI', 'Favourites', 'AI and financial', 'Finances', 'Widget', 'Primary Shortcuts',
];
const KEY_VIEWMODE = 'tavrin-viewmode';
const KEY_CATEGORY = 'tavrin-activecategory';
const KEY_SHORTCUTS = 'tavrin-shortcuts';
const KEY_FOLDERS = 'tavrin-folders';
const RELOAD_DELAY_MS = 150;

let vaultFolders = [];
let listEl = null;
let searchWrap = null;
let rendered = [];
let reloadTimer = null;
let listMarked = false;
let cardsDrawn = false;
let renderFrame = 0;
let renderPending = false;
let bootLoading = false;

// ---------------------------------------------------------------- helpers

const log = (level, scope, message) => shell?.console?.log(level, scope, message);
const errText = (e) => (typeof e === 'string' ? e : e && e.message ? e.message : String(e));
const esc = (v) => escapeHtml(v == null ? '' : String(v));
// A vault text as drawn: bounded, then escaped.
const escText = (v) => escapeHtml(clipText(v));
const isObject = (v) => v !== null && typeof v === 'object';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shortcutsNow = () => {
  const list = store?.get('shortcuts');
  return Array.isArray(list) ? list : [];
};

function readStorage(key) {
  try { return localStorage.getItem(key); } catch { return null; }
}
function writeStorage(key, value) {
  try { localStorage.setItem(key, value); } catch (e) { console.error(`could not store ${key}`, e); }
}

// ---------------------------------------------------------------- saving
//
// Every change the page makes to the shortcut list, from every view, goes
// through here: the store gets the new list, then the vault gets the changed
// shortcut (web mode: local storage gets the whole list). Besides these, the
// store's list is only replaced by what the vault holds (loadShortcuts, and
// the folder commands' reload after the vault changed the folders) or set
// empty by init. A step's last run output (`_lastOutput`) lives on the step
// object for display only and never leaves the page.

function storedForm(shortcut) {
  if (!isObject(shortcut) || !Array.isArray(shortcut.steps)) return shortcut;
  return {
    ...shortcut,
    steps: shortcut.steps.map((step) => {
      if (!isObject(step)) return step;
      const { _lastOutput, ...rest } = step;
      return rest;
    }),
  };
}

const persistList = (list) => localStorage.setItem(KEY_SHORTCUTS, JSON.stringify(list.map(storedForm)));

/** Puts `list` (which holds `shortcut`) into the store and saves the shortcut; rejects when the save fails. */
export async function saveShortcut(targetStore, shortcut, list) {
  targetStore.set('shortcuts', list);
  if (isWeb) persistList(list);
  else await invoke('save_shortcut', { shortcut: storedForm(shortcut) });
}

// Web mode: a list that lost or moved shortcuts is stored whole; a failure only reaches the console.
function storeShortcutList(list) {
  store.set('shortcuts', list);
  if (!isWeb) return;
  try { persistList(list); } catch (e) { console.error(`could not store ${KEY_SHORTCUTS}`, e); }
}

// Only the nine known colours get a class; anything else must not reach the class list.
export function colorClass(prefix, color) {
  return SHORTCUT_COLORS.includes(color) ? ` ${prefix}${color}` : '';
}

const iconCache = new Map();
function iconHtml(name, size) {
  const key = `${name}\u0000${size}`;
  let svg = iconCache.get(key);
  if (svg === undefined) {
    svg = icon(name, size);
    iconCache.set(key, svg);
  }
  return svg;
}

const actionCount = (n) => `${n} action${n === 1 ? '' : 's'}`;
const idOf = (s) => (s.id == null ? '' : String(s.id));

// ---------------------------------------------------------------- render

function titleRule() {
  const active = store?.get('activeCategory');
  if (active === 'all') return 'All Shortcuts';
  if (typeof active === 'string' && active.startsWith('folder-')) return active.slice('folder-'.length);
  return 'Shortcuts';
}

function visibleShortcuts() {
  const active = store.get('activeCategory');
  const query = String(store.get('searchQuery') ?? '').toLowerCase();
  let list = shortcutsNow().filter(isObject);
  if (typeof active === 'string' && active.startsWith('folder-')) {
    const folder = active.slice('folder-'.length);
    list = list.filter((s) => s.category === folder);
  }
  if (query) {
    list = list.filter((s) => String(s.name ?? '').toLowerCase().includes(query)
      || (s.description != null && String(s.description).toLowerCase().includes(query)));
  }
  return list;
}

const PLAY_FILL = '<svg viewBox="0 0 24 24" width="14" height="14" fill="currentColor" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><polygon points="5 3 19 12 5 21 5 3"></polygon></svg>';
const PLAY_LINE = '<svg viewBox="0 0 24 24" width="13" height="13" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><polygon points="5 3 19 12 5 21 5 3"></polygon></svg>';

// Rows draw each icon as one element filled with the text colour
// through a mask of the kit's drawing. An inline <svg> is two to five elements
// per icon: at 1,000 cards half a render's parsing and a third of its style time. (A
// <use> of a shared symbol is worse: WebKit clones the symbol into each.)
let maskSheet = null;
const ruled = new Set();
function addRule(key, rule) {
  if (ruled.has(key)) return;
  ruled.add(key);
  if (!maskSheet) {
    const el = document.createElement('style');
    document.head.append(el);
    maskSheet = el.sheet;
  }
  maskSheet.insertRule(rule(), maskSheet.cssRules.length);
}
const svgUrl = (svg) => `url("data:image/svg+xml,${encodeURIComponent(svg.replace('<svg ', '<svg xmlns="http://www.w3.org/2000/svg" '))}")`;
function maskMark(cls, svg) {
  addRule(cls, () => {
    const url = svgUrl(svg);
    return `.ti.${cls}{-webkit-mask-image:${url};mask-image:${url}}`;
  });
  return `<span class="ti ${cls}"></span>`;
}
// The grid's icon badge and run button have a fixed icon colour: there the
// drawing, in that colour, is the box's own background, one element fewer
// each (a sixth of the card's style time).
function pictureRule(selector, svg, color) {
  addRule(selector, () => `${selector}{background-image:${svgUrl(svg.replaceAll('currentColor', color))}}`);
}
const drawnName = (name) => (iconNames.includes(name) ? name : (icon(name), 'file'));
const marks = new Map();
function iconUse(name) {
  let mark = marks.get(name);
  if (mark === undefined) {
    // An unknown name draws the kit's fallback, and icon() warns about it once.
    const drawn = drawnName(name);
    mark = maskMark(`ti-${drawn}`, icon(drawn, 24));
    marks.set(name, mark);
  }
  return mark;
}
const badgeClasses = new Map();
function badgeClass(name) {
  let cls = badgeClasses.get(name);
  if (cls === undefined) {
    const drawn = drawnName(name);
    cls = `tb-${drawn}`;
    pictureRule(`.card-icon-badge.${cls}`, icon(drawn, 24), '#fff');
    badgeClasses.set(name, cls);
  }
  return cls;
}

// A grid render writes the cards from the grid's start to a screen below the
// view, and the others follow in slices, one a frame, sized after how long the
// frames take; until the last, the grid is marked busy. WebKit parses and
// styles every element, also those content-visibility skips, so at 1,000 cards
// the cards out of sight are most of a render's work, even written empty. Which
// cards are near comes from what the page already knows of the view (its size
// after the last layout, its scroll), never from a layout of the new grid, and
// counts generously: every row is at least a card's least height and a gap
// tall, every column at least a card's least width and a gap wide (app.css).
const CARD_MIN_WIDTH = 220;
const CARD_MIN_HEIGHT = 140;
const GRID_GAP = 20;
const VIEW_PADDING = 24;
const FRAME_MS = 1000 / 60;

let viewWidth = 0;
let viewHeight = 0;
let viewScroll = 0;

function watchView(el) {
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(() => {
      viewWidth = el.clientWidth;
      viewHeight = el.clientHeight;
    }).observe(el);
  }
  el.addEventListener('scroll', () => { viewScroll = el.scrollTop; }, { passive: true });
}

// The cards from the grid's start to a screen below the view. Before the view
// has been laid out, the window stands for it.
function nearCardCount() {
  const width = (viewWidth || window.innerWidth) - 2 * VIEW_PADDING;
  const height = viewHeight || window.innerHeight;
  const columns = Math.max(1, Math.floor((width + GRID_GAP) / (CARD_MIN_WIDTH + GRID_GAP)));
  return columns * Math.ceil((viewScroll + 2 * height) / (CARD_MIN_HEIGHT + GRID_GAP));
}

// Cards added a frame; a frame that ran long halves it, one well within its
// budget doubles it. Parsing and styling 64 cards takes 6-12 ms here, and the
// grid's layout of every card it holds comes on top of any slice: fewer would
// only drag the rest out on a machine whose frames are all late.
const MIN_SLICE = 64;
let sliceSize = MIN_SLICE;
function addLaterCards(grid, list, from) {
  let last = 0;
  const slice = (now) => {
    if (!grid.isConnected) return;
    if (last) {
      const took = now - last;
      if (took > 1.5 * FRAME_MS) sliceSize = Math.max(MIN_SLICE, Math.floor(sliceSize / 2));
      else if (took < 1.2 * FRAME_MS) sliceSize = Math.min(1024, sliceSize * 2);
    }
    last = now;
    const to = Math.min(list.length, from + sliceSize);
    grid.insertAdjacentHTML('beforeend', cardsMarkup(list, from, to));
    from = to;
    if (from < list.length) nextFrame(slice);
    else grid.removeAttribute('aria-busy');
  };
  nextFrame(slice);
}

function cardsMarkup(list, from, to) {
  let out = '';
  for (let i = from; i < to; i++) {
    const s = list[i];
    const id = esc(s.id);
    out += `<div class="tavrin-card${colorClass('card-color-', s.color)}" data-id="${id}">`
      + '<div class="card-top">'
      + `<div class="card-icon-badge ${badgeClass(s.icon || 'play')}"></div>`
      + `<button type="button" class="card-play-btn" title="Run shortcut" aria-label="Run shortcut" data-action="run" data-id="${id}"></button>`
      + '</div>'
      + '<div class="card-info">'
      + `<h3 class="card-title" dir="auto">${escText(s.name)}</h3>`
      + `<div class="card-meta">${esc(actionCount(s.actionsCount))}</div>`
      + '</div>'
      + '<div class="card-hover-actions">'
      + `<button type="button" class="card-action-edit" title="Edit Shortcut" data-action="edit" data-id="${id}">Edit</button>`
      + `<button type="button" class="card-action-delete" title="Delete Shortcut" data-action="delete" data-id="${id}">Delete</button>`
      + '</div>'
      + '</div>';
  }
  return out;
}

// The first `near` cards; the grid is busy while more are to come.
function gridMarkup(list, near) {
  pictureRule('.tavrin-card .card-play-btn', PLAY_FILL, '#0f172a');
  const count = Math.min(near, list.length);
  return `<div class="tavrin-grid"${count < list.length ? ' aria-busy="true"' : ''}>${cardsMarkup(list, 0, count)}</div>`;
}

function listMarkup(list) {
  const play = maskMark('ti-play-line', PLAY_LINE);
  let out = '<div class="tavrin-list">';
  for (const s of list) {
    const id = esc(s.id);
    out += `<div class="tavrin-list-item" data-id="${id}">`
      + `<div class="list-item-badge${colorClass('color-', s.color)}">${iconUse(s.icon || 'play')}</div>`
      + '<div class="list-item-content">'
      + `<div class="list-item-name" dir="auto">${escText(s.name)}</div>`
      + `<div class="list-item-desc" dir="auto">${escText(s.description)}</div>`
      + '</div>'
      + '<div class="list-item-actions">'
      + `<span class="list-item-count">${esc(actionCount(s.actionsCount))}</span>`
      + `<button type="button" class="vui-btn icon subtle run-list-btn" title="Run shortcut" aria-label="Run shortcut" data-action="run" data-id="${id}">${play}</button>`
      + `<button type="button" class="vui-btn icon subtle edit-list-btn" title="Edit shortcut" aria-label="Edit shortcut" data-action="edit" data-id="${id}">${iconUse('edit')}</button>`
      + `<button type="button" class="vui-btn icon subtle delete-list-btn" title="Delete shortcut" aria-label="Delete shortcut" data-action="delete" data-id="${id}">${iconUse('trash')}</button>`
      + '</div>'
      + '</div>';
  }
  return out + '</div>';
}

function emptyMarkup(searching) {
  return '<div class="tavrin-empty-state">'
    + `<div class="empty-icon">${iconHtml('layers', 28)}</div>`
    + '<h3>No Shortcuts Found</h3>'
    + `<p>${searching ? 'Try searching for something else' : 'Create a new shortcut to get started!'}</p>`
    + '</div>';
}

// Draws the dashboard now, from the store as it is.
function render() {
  installHeaderSearch();
  if (!listEl) return;
  renderPending = false;
  const list = visibleShortcuts();
  rendered = list;
  if (!list.length) {
    listEl.innerHTML = emptyMarkup(String(store.get('searchQuery') ?? '') !== '');
  } else if (store.get('viewMode') === 'grid') {
    const near = nearCardCount();
    listEl.innerHTML = gridMarkup(list, near);
    if (near < list.length) addLaterCards(listEl.firstElementChild, list, near);
  } else {
    listEl.innerHTML = listMarkup(list);
  }
  cardsDrawn = list.length > 0;
  markRender(list.length > 0);
}

const nextFrame = (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : setTimeout(fn, 16));
const dashboardShown = () => (shell?.views?.current ? shell.views.current() === 'home' : true);

// Store changes within one frame give one render, in the next frame; while
// another view is shown the render waits for the dashboard's next show.
function requestRender() {
  installHeaderSearch();
  renderPending = true;
  if (renderFrame) return;
  renderFrame = nextFrame(() => {
    renderFrame = 0;
    if (renderPending && dashboardShown()) render();
  });
}

// Marks for measuring: the latest render, the frame after it was painted, the
// first list asked for and answered, and the first render that showed
// shortcuts with the frame after it.
const canMark = () => typeof performance !== 'undefined' && typeof performance.mark === 'function';
const marked = new Set();
function markOnce(name) {
  if (marked.has(name) || !canMark()) return;
  marked.add(name);
  performance.mark(name);
}
function markRender(shown) {
  if (!canMark()) return;
  performance.clearMarks('tavrin-render');
  performance.mark('tavrin-render');
  nextFrame(() => nextFrame(() => {
    performance.clearMarks('tavrin-render-painted');
    performance.mark('tavrin-render-painted');
  }));
  if (shown && !listMarked) {
    listMarked = true;
    performance.mark('tavrin-first-list-render');
    nextFrame(() => nextFrame(() => markOnce('tavrin-first-list-painted')));
    markFrames(12);
  }
}
// A mark at each of the next n frames: their gaps are what the frames cost.
function markFrames(n) {
  if (n > 0) nextFrame(() => { performance.mark('tavrin-frame'); markFrames(n - 1); });
}

const findRendered = (id) => rendered.find((s) => idOf(s) === id);

// One listener pair on the container serves every render's buttons and cards.
function attachHandlers(container) {
  container.addEventListener('click', (e) => {
    const btn = e.target.closest('button[data-action]');
    if (!btn || !container.contains(btn)) return;
    e.stopPropagation();
    const s = findRendered(btn.dataset.id);
    if (!s) return;
    if (btn.dataset.action === 'run') runShortcut(s);
    else if (btn.dataset.action === 'edit') openEditor(s);
    else if (btn.dataset.action === 'delete') deleteShortcut(s);
  });
  // The browser scrolls a focused button into view where it stands as it gets
  // the focus: a card's hover bar then still lies below the card and slides up
  // after, out of view when the focus came up from the row below, and a run
  // button still has to grow. The whole card, where its buttons end up, is
  // brought into view instead.
  container.addEventListener('focusin', (e) => {
    if (!e.target.matches(':focus-visible')) return;
    const item = e.target.closest('.tavrin-card, .tavrin-list-item');
    if (item && container.contains(item)) item.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  });
  container.addEventListener('dblclick', (e) => {
    if (e.target.closest('button')) return;
    const card = e.target.closest('.tavrin-card');
    if (!card || !container.contains(card)) return;
    const s = findRendered(card.dataset.id);
    if (s) openEditor(s);
  });
}

function installHeaderSearch() {
  const slot = shell?.header?.rightSlot;
  if (!slot) return;
  if (searchWrap && searchWrap.parentNode === slot) return;
  const input = h('input', {
    type: 'search',
    class: 'tavrin-header-search',
    dir: 'auto',
    placeholder: 'Search shortcuts',
    'aria-label': 'Search shortcuts',
  });
  input.value = String(store.get('searchQuery') ?? '');
  input.addEventListener('input', () => store.set('searchQuery', input.value));
  const glyph = h('span', { class: 'tavrin-header-search-icon' });
  glyph.innerHTML = iconHtml('search', 14);
  searchWrap = h('div', { class: 'tavrin-header-search-wrap' }, glyph, input);
  slot.textContent = '';
  slot.append(searchWrap);
}

function openEditor(s) {
  store.set('editingShortcut', s);
  shell.views.show('editor');
}

// ---------------------------------------------------------------- list actions

/** Loads the list into the store and the sidebar; resolves {ok, error}, never rejects. */
export async function loadShortcuts({ silent = false } = {}) {
  try {
    let list;
    if (isWeb) {
      const raw = readStorage(KEY_SHORTCUTS);
      list = raw == null ? [] : JSON.parse(raw);
      if (!Array.isArray(list)) throw new Error('stored shortcuts are not a list');
      list = list.filter(isObject);
    } else {
      markOnce('tavrin-list-asked');
      // The folders are asked for alongside, and taken once the list is here.
      const asked = invoke('get_shortcuts');
      const folders = askFolders();
      list = await asked;
      markOnce('tavrin-list-answered');
      if (!Array.isArray(list)) throw new Error('the shortcut list is not a list');
      takeFolders(await folders);
    }
    store.set('shortcuts', list);
    updateSidebar(list);
    // The first cards are drawn now, not in the frame after the one under way.
    if (!cardsDrawn && renderPending && dashboardShown()) render();
    return { ok: true };
  } catch (e) {
    const text = errText(e);
    console.error('Failed to load shortcuts', e);
    log('error', 'backend', `Failed to load shortcuts: ${text}`);
    if (!silent) toast.error(`Failed to load: ${text}`);
    return { ok: false, error: text };
  }
}

function nextShortcutName(list, base = 'New Shortcut') {
  let name = base;
  let counter = 1;
  while (list.some((s) => s && s.name === name)) {
    counter += 1;
    name = `${base} ${counter}`;
  }
  return name;
}

async function createShortcut() {
  const list = shortcutsNow();
  const name = nextShortcutName(list);
  const active = store.get('activeCategory');
  const category = typeof active === 'string' && active.startsWith('folder-')
    ? active.slice('folder-'.length) : DEFAULT_FOLDER;
  const record = {
    id: `sc-${Date.now()}`,
    name,
    icon: 'play',
    color: SHORTCUT_COLORS[Math.floor(Math.random() * SHORTCUT_COLORS.length)],
    actionsCount: 0,
    description: 'Created custom shortcut',
    category,
    steps: [],
  };
  let saved = true;
  try {
    await saveShortcut(store, record, [...list, record]);
  } catch (e) {
    saved = false;
    toast.error(`Save failed: ${errText(e)}`);
  }
  // A failed save is not reported as a creation; the record still opens for editing.
  if (saved) {
    toast.ok(`Created "${name}"`);
    log('info', 'shortcuts', `Created shortcut "${name}"`);
  }
  store.set('editingShortcut', record);
  // The Create button is gone with the dashboard's header: the name is what to type next.
  shell.views.show('editor', { focus: 'name' });
}

async function deleteShortcut(s) {
  const confirmed = await Modal.confirm(
    `Are you sure you want to delete "${clipText(s.name)}"? This action cannot be undone.`,
    { title: 'Delete Shortcut', okLabel: 'Delete', cancelLabel: 'Cancel', danger: true },
  );
  if (!confirmed) return;
  const id = s.id;
  storeShortcutList(shortcutsNow().filter((x) => !(isObject(x) && x.id === id)));
  if (!isWeb) {
    try {
      await invoke('delete_shortcut', { id });
    } catch (e) {
      toast.error(`Delete failed: ${errText(e)}`);
      return;
    }
  }
  toast.ok(`Deleted "${s.name}"`);
  log('info', 'shortcuts', `Deleted shortcut "${s.name}"`);
}

async function refreshShortcuts() {
  const result = await loadShortcuts();
  if (result.ok) toast.ok('Vault synchronized');
  else toast.error(`Sync failed: ${result.error}`);
}

function scheduleReload() {
  clearTimeout(reloadTimer);
  reloadTimer = setTimeout(() => {
    reloadTimer = null;
    log('info', 'vault', 'Vault changed on disk; refreshing shortcuts');
    loadShortcuts({ silent: true });
  }, RELOAD_DELAY_MS);
}

// ---------------------------------------------------------------- folders

export function readFolders() {
  if (!isWeb) return vaultFolders.slice();
  try {
    const value = JSON.parse(readStorage(KEY_FOLDERS));
    return Array.isArray(value) ? value.filter(Boolean) : [];
  } catch {
    return [];
  }
}

const byLocale = (a, b) => a.localeCompare(b);

function writeFolders(folders) {
  const result = [];
  for (const f of folders) {
    const name = String(f).trim();
    if (name && !result.includes(name)) result.push(name);
  }
  result.sort(byLocale);
  writeStorage(KEY_FOLDERS, JSON.stringify(result));
  store.set('folders', getFolderNames(shortcutsNow(), result));
  return result;
}

export function getFolderNames(shortcuts = shortcutsNow(), custom = readFolders()) {
  const names = [];
  const add = (n) => { if (!names.includes(n)) names.push(n); };
  (isWeb ? BUILT_IN_FOLDERS : [DEFAULT_FOLDER]).forEach(add);
  custom.forEach((n) => add(String(n)));
  for (const s of shortcuts) {
    if (isObject(s) && typeof s.category === 'string' && s.category !== '') add(s.category);
  }
  return names.sort(byLocale);
}

// The vault's folder list, asked for now; resolves with its reply or its failure.
async function askFolders() {
  try {
    return { reply: await invoke('list_folders') };
  } catch (error) {
    return { error };
  }
}

function takeFolders({ reply, error }) {
  try {
    if (error !== undefined) throw error;
    if (!Array.isArray(reply)) throw new Error('the folder list is not a list');
    vaultFolders = reply;
    store.set('folders', getFolderNames());
  } catch (e) {
    log('warn', 'folders', `Could not list vault folders: ${errText(e)}`);
  }
}

export async function refreshVaultFolders() {
  if (isWeb) return;
  takeFolders(await askFolders());
}

export function updateSidebar(shortcuts) {
  const sidebar = shell?.sidebar;
  if (!sidebar) return;
  const list = (Array.isArray(shortcuts) ? shortcuts : []).filter(isObject);
  const names = readFolders().map(String);
  const counts = new Map();
  for (const s of list) {
    const c = s.category;
    if (typeof c !== 'string') continue;
    counts.set(c, (counts.get(c) ?? 0) + 1);
    if (c !== '' && !names.includes(c)) names.push(c);
  }
  const active = store.get('activeCategory');
  if (typeof active === 'string' && active.startsWith('folder-') && !names.includes(active.slice('folder-'.length))) {
    store.set('activeCategory', 'all');
  }
  sidebar.setTree([
    {
      id: 'gallery-group',
      label: 'Gallery',
      items: [
        { id: 'gallery', label: 'Gallery', icon: 'search' },
        { id: 'about', label: 'About Tavrin', icon: 'info' },
      ],
    },
    {
      id: 'my-shortcuts',
      label: 'My Shortcuts',
      items: [{ id: 'all', label: 'All Shortcuts', icon: 'layers', meta: String(list.length) }],
    },
    {
      id: 'folders',
      label: 'Folders',
      items: names.map((n) => ({ id: `folder-${n}`, label: n, icon: 'folder-apple', meta: String(counts.get(n) ?? 0) })),
    },
  ]);
  sidebar.select(store.get('activeCategory'));
}

function folderNameCheck(current) {
  const lower = current.map((n) => String(n).toLowerCase());
  return (text) => {
    const name = String(text ?? '').trim();
    if (!name) return 'Folder name is required';
    if (lower.includes(name.toLowerCase())) return 'A folder with this name already exists';
    return undefined;
  };
}

function selectFolder(id) {
  store.set('activeCategory', id);
  shell.sidebar?.select(id);
}

export async function addFolder() {
  const entered = await Modal.prompt('Name the shortcut folder.', {
    placeholder: 'Personal Automations',
    validate: folderNameCheck(getFolderNames()),
  });
  if (!entered) return;
  const name = entered.trim();
  if (isWeb) {
    writeFolders([...readFolders(), name]);
  } else {
    try {
      vaultFolders = await invoke('create_vault_folder', { name });
      store.set('folders', getFolderNames());
    } catch (e) {
      toast.error(`Could not create folder: ${errText(e)}`);
      return;
    }
  }
  updateSidebar(shortcutsNow());
  selectFolder(`folder-${name}`);
  shell.views.show('home');
  toast.ok(`Created folder "${name}"`);
  log('info', 'folders', `Created folder "${name}"`);
}

export async function renameFolder(oldName) {
  const entered = await Modal.prompt('Rename this shortcut folder.', {
    value: oldName,
    validate: folderNameCheck(getFolderNames().filter((n) => n !== oldName)),
  });
  if (!entered) return;
  const newName = entered.trim();
  let list;
  if (isWeb) {
    list = shortcutsNow().map((s) => (isObject(s) && s.category === oldName ? { ...s, category: newName } : s));
    const names = readFolders().map((n) => (n === oldName ? newName : n));
    if (!names.includes(newName)) names.push(newName);
    writeFolders(names);
    storeShortcutList(list);
  } else {
    try {
      vaultFolders = await invoke('rename_vault_folder', { oldName, newName });
      list = await invoke('get_shortcuts');
      store.set('shortcuts', list);
      store.set('folders', getFolderNames());
    } catch (e) {
      toast.error(`Could not rename folder: ${errText(e)}`);
      return;
    }
  }
  store.set('activeCategory', `folder-${newName}`);
  updateSidebar(list);
  toast.ok(`Renamed "${oldName}" to "${newName}"`);
}

export async function deleteFolder(folderName) {
  const n = shortcutsNow().filter((s) => isObject(s) && s.category === folderName).length;
  const tail = n === 0 ? 'The empty folder will be deleted.' : `${n} shortcut${n === 1 ? '' : 's'} inside will be deleted.`;
  const confirmed = await Modal.confirm(`Delete "${clipText(folderName)}"? ${tail}`, {
    title: 'Delete Folder', okLabel: 'Delete Folder', cancelLabel: 'Cancel', danger: true,
  });
  if (!confirmed) return;
  let list;
  if (isWeb) {
    list = shortcutsNow().filter((s) => !(isObject(s) && s.category === folderName));
    writeFolders(readFolders().filter((f) => f !== folderName));
    storeShortcutList(list);
  } else {
    try {
      vaultFolders = await invoke('delete_vault_folder', { name: folderName });
      list = await invoke('get_shortcuts');
      store.set('shortcuts', list);
      store.set('folders', getFolderNames());
    } catch (e) {
      toast.error(`Could not delete folder: ${errText(e)}`);
      return;
    }
  }
  store.set('activeCategory', 'all');
  updateSidebar(list);
  toast.ok(`Deleted folder "${folderName}"`);
}

function folderMenu(id) {
  if (typeof id !== 'string' || !id.startsWith('folder-')) return null;
  const name = id.slice('folder-'.length);
  return [
    { icon: 'edit', label: 'Rename Folder', onClick: () => renameFolder(name) },
    { icon: 'trash', label: 'Delete Folder', danger: true, onClick: () => deleteFolder(name) },
  ];
}

// ---------------------------------------------------------------- run driver
//
// Shared by the dashboard and the editor, and bound to neither: it reads no
// dashboard state and draws nothing of either view; the editor's marks come in
// through the options below. It writes to the shell's console only.
//
// runShortcut(shortcut, options) is the whole run. Without options it is the
// dashboard's run (stops at the first failure). The editor passes
// { mode: 'editor', prepare, onStepStart, onResult, onOutput, onStepEnd }:
//   prepare()                 awaited before the run (save, clear the marks)
//   onStepStart(i, step)      the card gets `executing`
//   onResult(i, status, text) a result line ("ok", "error" or "skipped")
//   onOutput(i, value)        a present output for the card's port
//   onStepEnd(i)              the card loses `executing`
// runSingleStep(shortcut, index, hooks) is the node run, with the same hooks.

const STEP_PAUSE_MS = 450;
// setTimeout fires at once for delays beyond a signed 32-bit millisecond count.
const MAX_TIMER_MS = 2147483647;

const freshState = () => ({ variables: {}, stepOutputs: {}, output: null, stopped: false });
let runSteps = [];

const lastOutputText = (step) => (step && step._lastOutput != null && step._lastOutput !== ''
  ? String(step._lastOutput) : '');

export function interpolateWeb(text, steps, currentIndex) {
  if (text == null || text === '') return '';
  const list = Array.isArray(steps) ? steps : [];
  let out = String(text);
  const previous = currentIndex > 0 ? lastOutputText(list[currentIndex - 1]) : '';
  out = out.split('{input}').join(previous);
  out = out.replace(/\{step:([^}]+)\}/g, (token, ref) => {
    const m = /^step-(\d+)$/.exec(ref);
    if (m) {
      const n = Number(m[1]);
      if (n >= 1 && n <= list.length) return lastOutputText(list[n - 1]);
    }
    const byId = list.find((s) => s && s.id === ref);
    return byId ? lastOutputText(byId) : token;
  });
  const vars = new Map();
  for (let i = 0; i < currentIndex && i < list.length; i++) {
    const s = list[i];
    if (!s || s.type !== 'set-variable') continue;
    const name = String(s.value ?? '').trim();
    if (!name) continue;
    const param = s.parameter == null ? '' : String(s.parameter);
    vars.set(name, param.trim() !== '' ? param : (i > 0 ? lastOutputText(list[i - 1]) : ''));
  }
  if (vars.size) out = out.replace(/\{([^}]+)\}/g, (token, name) => (vars.has(name) ? vars.get(name) : token));
  return out;
}

export function interpolateSingleStep(text) {
  if (text == null || text === '') return '';
  return String(text).split('{input}').join('').replace(/\{step:[^}]+\}/g, '');
}

// The run's state with the step's output added.
function injectOutputIntoEngineState(engineState, step, output, index) {
  if (output === undefined || output === null) return engineState;
  const value = String(output);
  const stepOutputs = { ...(isObject(engineState.stepOutputs) ? engineState.stepOutputs : {}) };
  if (step && step.id != null) stepOutputs[step.id] = value;
  stepOutputs[positionalStepId(index)] = value;
  return { ...engineState, output: value, stepOutputs };
}

function askValidator(kind) {
  if (kind === 'number') {
    return (t) => (t !== '' && Number.isNaN(Number(t)) ? 'Please enter a valid number.' : undefined);
  }
  if (kind === 'url') {
    return (t) => {
      if (t === '') return undefined;
      try { new URL(t); return undefined; } catch { return 'Please enter a valid URL.'; }
    };
  }
  return undefined;
}

const speechAvailable = () => typeof window !== 'undefined' && !!window.speechSynthesis
  && typeof window.SpeechSynthesisUtterance === 'function';

async function performPageStep(step, fill, single) {
  const valueOr = (fallback) => (step.value == null || step.value === '' ? fallback : String(step.value));
  switch (step.type) {
    case 'ask-input': {
      const message = fill(valueOr('What do you want to enter?'));
      const kind = step.parameter == null || step.parameter === '' ? 'text' : String(step.parameter).toLowerCase();
      const answer = await Modal.prompt(message, {
        value: '', placeholder: `Enter ${kind}...`, validate: askValidator(kind),
      });
      if (answer == null) return { status: 'skipped', note: 'cancelled', output: '' };
      return { status: 'ok', note: `entered: ${answer}`, output: answer };
    }
    case 'show-result': {
      const text = fill(valueOr('{input}'));
      await Modal.sheet(text);
      return { status: 'ok', note: 'result shown', output: text };
    }
    case 'alert':
      await Modal.alert(fill(valueOr('Hello from Tavrin.')), 'Notice');
      return { status: 'ok', note: 'alert acknowledged' };
    case 'notification':
      toast.ok(fill(valueOr('Task completed successfully.')));
      return { status: 'ok', note: 'notification shown' };
    case 'speak': {
      const text = fill(valueOr('This is a voice narration.'));
      if (!speechAvailable()) return { status: 'skipped', note: 'speech synthesis is not available on this platform' };
      window.speechSynthesis.speak(new window.SpeechSynthesisUtterance(text));
      return { status: 'ok', note: 'narration requested' };
    }
    default:
      break;
  }
  if (!isWeb) return { status: 'skipped', note: 'only runs in the desktop app engine' };
  switch (step.type) {
    case 'comment':
      return { status: 'ok', note: 'comment (not executed)' };
    case 'wait': {
      let s = Number(fill(step.value));
      if (Number.isNaN(s) || s < 0) s = 0;
      await sleep(Math.min(s * 1000, MAX_TIMER_MS));
      return { status: 'ok', note: `waited ${s} second${s === 1 ? '' : 's'}` };
    }
    case 'open-url': {
      const url = fill(step.value);
      if (url === '') return { status: 'error', note: 'url is empty' };
      window.open(url, '_blank', 'noopener,noreferrer');
      return { status: 'ok', note: `opened ${url}` };
    }
    case 'copy-clipboard': {
      const text = fill(valueOr('{input}'));
      const clip = typeof navigator !== 'undefined' ? navigator.clipboard : null;
      if (!clip || typeof clip.writeText !== 'function') return { status: 'skipped', note: 'clipboard is not available here' };
      await clip.writeText(text);
      return single ? { status: 'ok', note: 'copied to clipboard', output: text } : { status: 'ok', note: 'copied to clipboard' };
    }
    default:
      return { status: 'skipped', note: 'only runs in the desktop app engine' };
  }
}

export function simulateStep(step, index, steps = runSteps) {
  return performPageStep(step, (t) => interpolateWeb(t, steps, index), false);
}

export function simulateSingleStep(step) {
  return performPageStep(step, interpolateSingleStep, true);
}

const pageRuns = (step) => isWeb || uiOnlyTypes.includes(step.type);

async function prepareQuietly(prepare) {
  if (typeof prepare !== 'function') return;
  try { await prepare(); } catch (e) { console.error('prepare before run failed', e); }
}

export async function runShortcut(shortcut, options = {}) {
  const editor = options.mode === 'editor';
  if (!shortcut) return;
  const steps = Array.isArray(shortcut.steps) ? shortcut.steps : [];
  const name = shortcut.name;
  if (editor) {
    if (!steps.length) { toast.error('This shortcut has no steps to run.'); return; }
    await prepareQuietly(options.prepare);
    for (const s of steps) delete s._lastOutput;
  } else {
    toast.ok(`Running "${name}"...`);
    log('info', 'shortcuts', `Executing shortcut "${name}"...`);
    if (!steps.length) { toast.warn(`Shortcut "${name}" has no actions to run.`); return; }
  }
  const n = steps.length;
  const tracker = Modal.progress({
    name: clipText(name),
    stepsCount: n,
    iconName: shortcut.icon || 'play',
    color: SHORTCUT_COLORS.includes(shortcut.color) ? shortcut.color : '',
  });
  if (editor) {
    toast.ok(`Running "${name}"...`);
    log('info', 'editor', `Running "${name}"`);
  } else {
    for (const s of steps) delete s._lastOutput;
  }
  // Each run holds its own: a cancelled run's late reply must not reach the next run.
  let engineState = freshState();
  runSteps = steps;
  let ok = 0;
  let skipped = 0;
  let failed = 0;
  const result = (i, status, text) => { if (editor) options.onResult?.(i, status, text); };
  const output = (step, i, value) => {
    if (!editor) { step._lastOutput = value; return; }
    if (value == null) return;
    step._lastOutput = value;
    options.onOutput?.(i, value);
  };

  for (let i = 0; i < n; i++) {
    if (tracker.isCancelled) { log('info', 'executor', 'Execution cancelled by user'); break; }
    const step = steps[i];
    tracker.update(i, clipText(`Step ${i + 1} of ${n}: ${step.title || step.type}`));
    if (editor) options.onStepStart?.(i, step);
    else log('info', 'shortcuts', `Step ${i + 1}/${n}: [${step.type}] ${step.title}`);
    let stop = false;
    try {
      if (pageRuns(step)) {
        const outcome = await simulateStep(step, i, steps);
        if (outcome.status === 'ok') {
          ok++;
          output(step, i, outcome.output);
          engineState = injectOutputIntoEngineState(engineState, step, outcome.output, i);
        } else if (outcome.status === 'error') {
          failed++;
          if (!editor) { toast.error(`Step ${i + 1} failed: ${outcome.note}`); stop = true; }
        } else {
          skipped++;
          if (outcome.note === 'cancelled') {
            tracker.close();
            toast.warn('Shortcut run cancelled.');
            log('info', 'executor', 'Execution cancelled by user');
            if (editor) options.onStepEnd?.(i);
            return;
          }
        }
        result(i, outcome.status, outcome.note);
      } else {
        const reply = await invoke('run_shortcut_step_with_state', {
          id: shortcut.id, stepId: positionalStepId(i), runtimeState: engineState,
        });
        if (isObject(reply) && isObject(reply.state)) engineState = reply.state;
        const r = isObject(reply) && isObject(reply.result) ? reply.result : null;
        if (r && r.status === 'ok') {
          ok++;
          output(step, i, r.output);
          engineState = injectOutputIntoEngineState(engineState, step, r.output, i);
          if (r.output != null && r.output !== '') log('info', 'executor', `Step ${i + 1} ${step.title}: ${r.output}`);
          result(i, 'ok', r.output != null && r.output !== '' ? String(r.output) : 'done');
        } else if (r && r.status === 'error') {
          failed++;
          const message = r.message ?? '';
          log('error', 'executor', `Step ${i + 1} ${step.title} failed: ${message}`);
          if (!editor) { toast.error(`Step ${i + 1} failed: ${message}`); stop = true; }
          result(i, 'error', message || 'failed');
        } else {
          skipped++;
          result(i, 'skipped', (r && r.message) || 'skipped');
        }
      }
    } catch (e) {
      failed++;
      const text = errText(e);
      log('error', 'executor', `Step ${i + 1} failed: ${text}`);
      if (!editor) { toast.error(`Step ${i + 1} failed: ${text}`); stop = true; }
      result(i, 'error', text);
    }
    if (editor) options.onStepEnd?.(i);
    if (stop) break;
    await sleep(STEP_PAUSE_MS);
  }

  const summary = `Run finished: ${ok} ok, ${skipped} skipped, ${failed} failed`;
  if (tracker.isCancelled) {
    toast.warn('Shortcut run cancelled.');
  } else if (failed > 0) {
    tracker.fail(summary);
    toast.error(summary);
  } else {
    tracker.finish(summary);
    toast.ok(summary);
  }
  log(failed > 0 ? 'error' : 'info', 'executor', summary);
}

export async function runSingleStep(shortcut, index, hooks = {}) {
  const step = shortcut && Array.isArray(shortcut.steps) ? shortcut.steps[index] : undefined;
  if (!step) return;
  delete step._lastOutput;
  hooks.onStepStart?.(index, step);
  toast.ok(`Running node "${step.title}"...`);
  log('info', 'executor', `Running node ${index + 1}: ${step.title}`);
  try {
    await prepareQuietly(hooks.prepare);
    let outcome;
    if (pageRuns(step)) {
      outcome = await simulateSingleStep(step);
    } else {
      const results = await invoke('run_shortcut_step_by_id', { id: shortcut.id, stepId: positionalStepId(index) });
      const r = Array.isArray(results) && isObject(results[0]) ? results[0] : null;
      const present = (v) => v != null && v !== '';
      if (r && r.status === 'ok') outcome = { status: 'ok', note: present(r.output) ? String(r.output) : 'done', output: r.output };
      else if (r && r.status === 'error') outcome = { status: 'error', note: present(r.message) ? String(r.message) : 'failed' };
      else outcome = { status: 'skipped', note: r && present(r.message) ? String(r.message) : 'not supported yet' };
    }
    hooks.onResult?.(index, outcome.status, outcome.note);
    if (outcome.status === 'ok') {
      if (outcome.output != null) {
        step._lastOutput = outcome.output;
        hooks.onOutput?.(index, outcome.output);
      }
      toast.ok(`Node finished: ${step.title}`);
    } else if (outcome.status === 'error') {
      toast.error(`Node failed: ${outcome.note}`);
    } else {
      toast.ok(`Node skipped: ${outcome.note}`);
    }
  } catch (e) {
    const text = errText(e);
    hooks.onResult?.(index, 'error', text);
    toast.error(`Node failed: ${text}`);
    log('error', 'executor', `Node ${index + 1} failed: ${text}`);
  } finally {
    hooks.onStepEnd?.(index);
  }
}

// ---------------------------------------------------------------- the module

function storedViewMode() {
  return readStorage(KEY_VIEWMODE) || 'grid';
}

function storedCategory() {
  const v = readStorage(KEY_CATEGORY);
  return !v || v === 'quick' || v === 'menubar' ? 'all' : v;
}

function onStoreChange(key, value) {
  if (!['shortcuts', 'activeCategory', 'viewMode', 'searchQuery', 'folders'].includes(key)) return;
  requestRender();
  if (key === 'shortcuts') {
    updateSidebar(value);
    store.set('folders', getFolderNames(Array.isArray(value) ? value : []));
  } else if (key === 'folders') {
    updateSidebar(shortcutsNow());
  } else if (key === 'viewMode') {
    writeStorage(KEY_VIEWMODE, String(value));
  } else if (key === 'activeCategory') {
    writeStorage(KEY_CATEGORY, String(value));
    if (shell.views.current?.() === 'home') shell.header?.setTitle?.(titleRule());
  }
}

export const home = {
  id: 'home',
  init(shellArg, storeArg) {
    shell = shellArg;
    store = storeArg;
    store.set('viewMode', storedViewMode());
    store.set('activeCategory', storedCategory());
    if (store.get('shortcuts') === undefined) store.set('shortcuts', []);
    store.set('folders', getFolderNames());
    refreshVaultFolders();
    shell.views.register('home', {
      title: titleRule,
      icon: 'layers',
      headerActions: [
        { icon: 'plus', label: 'Create', primary: true, onClick: () => createShortcut() },
        { icon: 'folder', label: 'Folder', onClick: () => addFolder() },
        { icon: 'settings', label: 'Settings', onClick: () => openSettings() },
        { icon: 'dashboard', label: 'Grid', onClick: () => store.set('viewMode', 'grid') },
        { icon: 'checklist', label: 'List', onClick: () => store.set('viewMode', 'list') },
        { icon: 'refresh', label: 'Refresh', onClick: () => refreshShortcuts() },
      ],
      mount(el) {
        el.classList.add('tavrin-dashboard');
        listEl = h('div', { class: 'tavrin-list-container' });
        el.append(listEl);
        attachHandlers(listEl);
        watchView(el);
        store.onChange(onStoreChange);
        render();
      },
      show() {
        installHeaderSearch();
        if (renderPending) render();
        log('info', 'shortcuts', `Showing shortcuts category: ${store.get('activeCategory')}`);
        // The first show comes while the load started by init is still under way.
        if (bootLoading) bootLoading = false;
        else loadShortcuts();
      },
    });
    const sidebar = shell.sidebar;
    if (sidebar) {
      sidebar.onSelect = (id) => {
        if (id === 'gallery' || id === 'about') { shell.views.show(id); return; }
        store.set('activeCategory', id);
        shell.views.show('home');
      };
      sidebar.onContext = folderMenu;
    }
    if (!isWeb) {
      const warn = (e) => log('warn', 'vault', `Could not listen for vault changes: ${errText(e)}`);
      try {
        Promise.resolve(listen('vault-changed', scheduleReload)).catch(warn);
      } catch (e) {
        warn(e);
      }
    }
    bootLoading = true;
    loadShortcuts();
  },
};

export default home;

// --- settings dialog ---
// Theme and default layout, where the vault lies, and the secure variables. A
// stored secret's value never comes back to the page: saved rows show the back
// end's mask as a placeholder over an empty field.
const SETTINGS_TABS = [
  { id: 'general', label: 'General', icon: 'settings', title: 'General' },
  { id: 'vault', label: 'Vault Storage', icon: 'folder-apple', title: 'Vault Storage' },
  { id: 'security', label: 'API Keys', icon: 'shield', title: 'API Keys' },
];
const DEFAULT_SECRET_NAME = 'OPENAI_API_KEY';
const EXPORT_FILE_NAME = 'tavrin-shortcuts.json';

// The kit's icon markup as a node for `h`.
function settingsIcon(name, size) {
  const t = document.createElement('template');
  t.innerHTML = icon(name, size);
  return t.content;
}

const settingsSection = (...groups) => h('div', { class: 'macos-section' }, groups);
const settingsGroup = (...rows) => h('div', { class: 'macos-group' }, rows);

function settingsRow(title, description, control, { breakDescription = false } = {}) {
  return h('div', { class: 'macos-row' },
    h('div', { class: 'macos-row-label' },
      h('div', { class: 'macos-row-title' }, title),
      h('div', { class: 'macos-row-desc', style: breakDescription ? { wordBreak: 'break-all' } : null }, description)),
    control == null ? null : h('div', { class: 'macos-row-control' }, control));
}

function settingsSegmented(options, active, onPick) {
  return h('div', { class: 'macos-segmented', role: 'group' },
    options.map(([value, label]) => h('button', {
      type: 'button',
      class: `macos-segment${value === active ? ' active' : ''}`,
      'aria-pressed': String(value === active),
      onClick: () => onPick(value),
    }, label)));
}

function settingsButton(iconName, text, onClick, primary = false) {
  return h('button', { type: 'button', class: `vui-btn${primary ? ' primary' : ''} macos-row-btn`, onClick },
    settingsIcon(iconName, 13), text);
}

function settingsCount(key) {
  const list = store?.get(key);
  return Array.isArray(list) ? list.length : 0;
}

// A failed vault action leaves the dialog open and says what failed.
function settingsFailure(what, e) {
  const text = errText(e);
  log('error', 'settings', `${what}: ${text}`);
  toast.error(`${what}: ${text}`);
}

/** The settings dialog; resolves when it closes. */
export async function openSettings() {
  let info = null;
  let secureVars = [];
  if (!isWeb) {
    try {
      info = await invoke('get_vault_info');
    } catch (e) {
      toast.error(`Settings unavailable: ${errText(e)}`);
      return;
    }
    try {
      const reply = await invoke('get_secure_variables');
      secureVars = Array.isArray(reply) ? reply : [];
    } catch (e) {
      log('warn', 'settings', `Could not load secure variables: ${errText(e)}`);
    }
  }

  await Modal.custom((box, close) => {
    box.classList.add('tavrin-settings-modal');
    let activeTab = 'general';
    const titleEl = h('div', { class: 'macos-settings-title' });
    const content = h('div', { class: 'macos-settings-content' });
    const tabButtons = new Map();

    const dot = (kind, tooltip) => h('button', {
      type: 'button', class: `control-btn ${kind}`, title: tooltip, 'aria-label': tooltip ?? null,
      onClick: () => close(true),
    });
    const sidebar = h('div', { class: 'macos-settings-sidebar' },
      h('div', { class: 'macos-window-controls' },
        dot('close', 'Close settings'), dot('minimize'), dot('maximize')),
      h('div', { class: 'macos-tab-list', role: 'tablist' },
        SETTINGS_TABS.map((tab) => {
          const button = h('button', {
            type: 'button', class: 'macos-tab-btn', role: 'tab', dataset: { tab: tab.id },
            onClick: () => { activeTab = tab.id; drawTab(); },
          }, settingsIcon(tab.icon, 15), h('span', null, tab.label));
          tabButtons.set(tab.id, button);
          return button;
        })));
    const main = h('div', { class: 'macos-settings-main' },
      h('div', { class: 'macos-settings-header' }, titleEl),
      content,
      h('div', { class: 'macos-settings-footer' },
        h('button', { type: 'button', class: 'vui-btn primary macos-done-btn', onClick: () => close(true) }, 'Done')));
    box.append(sidebar, main);

    function drawTab() {
      const tab = SETTINGS_TABS.find((t) => t.id === activeTab);
      for (const [id, button] of tabButtons) {
        button.classList.toggle('active', id === activeTab);
        button.setAttribute('aria-selected', String(id === activeTab));
      }
      content.replaceChildren();
      titleEl.textContent = tab.title;
      if (activeTab === 'general') content.append(generalTab());
      else if (activeTab === 'vault') content.append(isWeb ? webVaultTab() : vaultTab());
      else content.append(isWeb ? webSecurityTab() : securityTab());
    }

    function generalTab() {
      const viewMode = store?.get('viewMode') === 'list' ? 'list' : 'grid';
      return settingsSection(
        settingsGroup(
          settingsRow('Appearance', 'Choose between light, dark, or system mode styles.',
            settingsSegmented([['light', 'Light'], ['dark', 'Dark'], ['system', 'System']], theme.preference(),
              (mode) => { theme.set(mode); drawTab(); })),
          settingsRow('Default View', 'Select grid or list view layouts for your dashboard.',
            settingsSegmented([['grid', 'Grid'], ['list', 'List']], viewMode,
              (mode) => { store.set('viewMode', mode); drawTab(); }))),
        settingsGroup(
          settingsRow('Loaded Shortcuts', 'Total shortcuts in database', h('span', null, `${settingsCount('shortcuts')} shortcuts`)),
          settingsRow('Folders List', 'Total folders in sidebar', h('span', null, `${settingsCount('folders')} folders`))),
        h('div', { style: { marginTop: '24px', textAlign: 'center', fontSize: '11px', opacity: '0.45' } },
          'Tavrin Editor v1.2.0 • Powered by VoKit'));
    }

    function vaultTab() {
      const choose = async () => {
        let chosen;
        try {
          chosen = await invoke('choose_vault_dir');
        } catch (e) {
          settingsFailure('Could not change vault directory', e);
          return;
        }
        if (chosen === null) return;
        try {
          info = await invoke('get_vault_info');
        } catch (e) {
          settingsFailure('Could not read vault information', e);
        }
        await loadShortcuts();
        toast.ok('Vault directory changed');
        drawTab();
      };
      const reveal = async () => {
        try {
          await invoke('open_vault_location');
        } catch (e) {
          settingsFailure('Could not open vault directory', e);
          return;
        }
        toast.ok('Opened vault directory');
      };
      const exportVault = async () => {
        let written;
        try {
          written = await invoke('export_vault');
        } catch (e) {
          settingsFailure('Export failed', e);
          return;
        }
        if (written !== null) toast.ok('Vault exported successfully');
      };
      return settingsSection(
        settingsGroup(
          settingsRow('Vault Folder', info?.vaultDir ?? '', null, { breakDescription: true }),
          settingsRow('Shortcuts File', info?.shortcutsPath ?? '', null, { breakDescription: true })),
        settingsGroup(
          settingsRow('Change Vault Location', 'Select a different directory as your shortcuts vault.',
            settingsButton('folder-apple', ' Choose...', choose)),
          settingsRow('Show in File Manager', 'Open the vault directory location in explorer.',
            settingsButton('external', ' Reveal Finder', reveal)),
          settingsRow('Export/Backup Vault', 'Back up your shortcuts configuration.',
            settingsButton('save', ' Export', exportVault, true))));
    }

    function webVaultTab() {
      const blobUrl = () => URL.createObjectURL(new Blob(
        [JSON.stringify(store?.get('shortcuts') ?? [], null, 2)], { type: 'application/json' }));
      const link = h('a', {
        class: 'vui-btn primary macos-row-btn', href: blobUrl(), download: EXPORT_FILE_NAME,
      }, settingsIcon('save', 13), ' Export JSON');
      let released = false;
      link.addEventListener('click', () => {
        // Each download takes the list as it is now; a released address would download nothing.
        if (released) link.href = blobUrl();
        const url = link.href;
        released = false;
        setTimeout(() => { URL.revokeObjectURL(url); released = true; }, 100);
      });
      return settingsSection(
        settingsGroup(
          settingsRow('Vault Path', 'Web vault: browser local storage',
            h('span', { style: { fontSize: '12px', color: 'var(--text-disabled)' } }, 'In-Browser'))),
        settingsGroup(
          settingsRow('Backup Shortcuts', 'Download a copy of your shortcuts data to a JSON file.', link)));
    }

    function secureRow(name, mask) {
      const nameInput = h('input', {
        type: 'text', class: 'macos-secure-input name-input', dir: 'auto', placeholder: DEFAULT_SECRET_NAME,
        autocomplete: 'off', spellcheck: 'false', 'aria-label': 'Variable name',
      });
      nameInput.value = name;
      const valueInput = h('input', {
        type: 'password', class: 'macos-secure-input value-input',
        placeholder: mask ? `${mask} saved` : 'Paste key value...',
        autocomplete: 'new-password', spellcheck: 'false', 'aria-label': 'Variable value',
      });
      const row = h('div', { class: 'macos-secure-row' }, nameInput, valueInput);
      row.append(h('button', {
        type: 'button', class: 'macos-secure-remove', title: 'Remove variable', 'aria-label': 'Remove variable',
        onClick: () => {
          const list = row.parentElement;
          row.remove();
          if (list && !list.querySelector('.macos-secure-row')) drawTab();
        },
      }, settingsIcon('trash', 13)));
      return row;
    }

    function securityTab() {
      const rows = secureVars.length
        ? secureVars.map((v) => secureRow(String(v?.name ?? ''), v?.maskedValue ? String(v.maskedValue) : null))
        : [secureRow(DEFAULT_SECRET_NAME, null)];
      const list = h('div', { class: 'macos-secure-list' }, rows);
      const save = async () => {
        const variables = [...list.querySelectorAll('.macos-secure-row')]
          .map((row) => ({
            name: row.querySelector('.name-input').value.trim(),
            value: row.querySelector('.value-input').value,
          }))
          .filter((v) => v.name !== '');
        let reply;
        try {
          reply = await invoke('save_secure_variables', { variables });
        } catch (e) {
          toast.error(`Save failed: ${errText(e)}`);
          return;
        }
        secureVars = Array.isArray(reply) ? reply : [];
        toast.ok('Secure variables saved');
        if (activeTab === 'security') drawTab();
      };
      return settingsSection(
        h('div', { style: { fontSize: '12px', color: 'var(--text-secondary)' } },
          'Add environment variables and API keys required by your automated shortcuts.'),
        h('div', null,
          list,
          h('div', { class: 'macos-secure-bar' },
            settingsButton('plus', ' Add Variable', () => list.append(secureRow('', null))),
            settingsButton('save', ' Save Keys', save, true))));
    }

    function webSecurityTab() {
      return settingsSection(
        h('div', { class: 'macos-web-notice' },
          h('div', { style: { fontSize: '20px' } }, '🔒'),
          h('div', { style: { fontWeight: '700' } }, 'API Keys Stored in Desktop Mode'),
          h('div', { style: { fontSize: '12px', color: 'var(--text-secondary)' } },
            'Secure environment variables and API keys are only supported in Desktop mode to ensure encryption and safety.')));
    }

    drawTab();
  }, { wide: true });
}
// --- end settings dialog ---
