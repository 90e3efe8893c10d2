// The workflow editor: one shortcut's metadata, its steps as cards with their
// data flow, and the action library pane. Every edit is saved at once.
import { h, clipText, icon, iconNames, Modal, toast, splitter } from 'vokit';
import {
  actionCategories, actionLibrary, getActionDef, getActionIcon, getTypeMeta,
  deriveFlow, dataMenu, newStepFields, palette,
} from './actions.js';
// The editor uses the shared sections of the dashboard's module only: saving,
// the run driver and the shortcut colours and default folder.
import {
  SHORTCUT_COLORS, DEFAULT_FOLDER, colorClass, saveShortcut, runShortcut, runSingleStep,
} from './home.js';

export const categoryMeta = {
  Scripting: { icon: 'command', color: palette.red },
  Text: { icon: 'document', color: palette.orange },
  OpenAI: { icon: 'sparkles', color: palette.openai },
  Nimbra: { icon: 'sparkles', color: palette.nimbra },
  Media: { icon: 'play', color: palette.green },
  Apps: { icon: 'dashboard', color: palette.blue },
  Files: { icon: 'folder', color: palette.purple },
  Utilities: { icon: 'settings', color: palette.grey },
};
const fallbackMeta = { icon: 'layers', color: palette.grey };
const COLLAPSED_KEY = 'tavrin-library-collapsed-categories';
const PREVIEW_TIP = 'Planned action — not executable by the engine yet';
const MULTILINE_TYPES = new Set(['comment', 'choose-menu', 'choose-list', 'text']);
// WebKit keeps at most this many UTF-16 units in an <input> and drops the rest
// without a word; an input drops line breaks too. A text either would cut is
// edited in a text area instead.
export const INPUT_LIMIT = 524288;
const LEGEND = [
  ['ok', 'passes data'], ['coerce', 'converts type'], ['mismatch', 'needs input'],
  ['literal', 'own value'], ['sequential', 'runs next'],
];

let shell = null;
let store = null;
let ui = null; // the view's elements, once mounted
let libraryQuery = '';
let libraryCategory = 'all';
let dragCounter = 0;
let libraryDrag = false; // a library row is being dragged
let failureShown = false; // a failed save was shown for the open shortcut; a success or another opening clears it
let nameEdited = false; // the user typed in the name input since it last showed the name
let nameShown = { stored: '', shown: '' }; // the name as stored, and as its field read it back
const rememberedInput = new WeakMap(); // card -> last focused value or field input

// Icons are parsed once per name and size, then cloned: a card holds several.
const iconCache = new Map();
function svg(name, size) {
  const key = `${name}@${size}`;
  let tpl = iconCache.get(key);
  if (!tpl) {
    tpl = document.createElement('template');
    tpl.innerHTML = icon(name, size); // kit markup only, never a user text
    iconCache.set(key, tpl);
  }
  return tpl.content.cloneNode(true);
}
const current = () => {
  const sc = store?.get('editingShortcut');
  return sc && typeof sc === 'object' ? sc : null;
};
const stepsOf = (sc) => (Array.isArray(sc.steps) ? sc.steps : (sc.steps = []));
const metaOf = (category) => categoryMeta[category] || fallbackMeta;
const errorText = (e) => (typeof e === 'string' ? e : e?.message ?? String(e));
const log = (level, scope, message) => shell?.console?.log(level, scope, message);

function setVar(el, name, value) {
  el.style.setProperty(name, value);
  return el;
}

const fitsInput = (s) => s.length <= INPUT_LIMIT && !s.includes('\n') && !s.includes('\r');

// Fills a field; a text over the input limit is drawn without kerning and
// ligatures, which cost seconds of layout at that size.
function fill(el, value) {
  const s = value == null ? '' : String(value);
  el.classList.toggle('huge-text', s.length > INPUT_LIMIT);
  if (el.value !== s) el.value = s; // a huge text is laid out again on every write
  return el;
}

// What a one-line input makes of inserted text: trailing line breaks dropped,
// the others turned into spaces.
const asOneLine = (s) => s.replace(/[\r\n]+$/, '').replace(/\r\n|\r|\n/g, ' ');

// A text area standing in for a one-line input (`oneLine`): it keeps the line
// breaks it was given, but Enter, like other line breaks typed, adds none, and
// a paste or a drop comes in as the input would take it.
function keepOneLine(area) {
  let beforeDrop = null;
  area.addEventListener('beforeinput', (e) => {
    if (e.inputType === 'insertLineBreak' || e.inputType === 'insertParagraph') e.preventDefault();
    if (e.inputType === 'insertFromDrop') beforeDrop = area.value;
  });
  // The dropped text goes in where the pointer was, a place only the browser
  // knows: its line breaks are taken out once it is in, before anyone reads it.
  area.addEventListener('input', (e) => {
    const before = beforeDrop;
    beforeDrop = null;
    if (e.inputType !== 'insertFromDrop' || before == null) return;
    const now = area.value;
    const added = now.length - before.length;
    if (added <= 0) return;
    let head = 0;
    while (head < before.length && before[head] === now[head]) head += 1;
    let tail = 0;
    while (tail < before.length && before[before.length - 1 - tail] === now[now.length - 1 - tail]) tail += 1;
    if (head + tail < before.length) return; // not an insertion alone
    // Where the insertion lies when the text around it repeats: the browser selects it.
    const start = Math.min(head, Math.max(before.length - tail, area.selectionEnd - added));
    const end = start + added;
    const dropped = now.slice(start, end);
    if (!/[\r\n]/.test(dropped)) return;
    const selected = area.selectionStart === start && area.selectionEnd === end;
    area.setRangeText(asOneLine(dropped), start, end, selected ? 'select' : 'end');
  });
  area.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) e.preventDefault();
  });
  area.addEventListener('paste', (e) => {
    const pasted = e.clipboardData?.getData('text/plain') ?? '';
    if (!/[\r\n]/.test(pasted)) return;
    e.preventDefault();
    area.setRangeText(asOneLine(pasted), area.selectionStart, area.selectionEnd, 'end');
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
  // The box is one line high: when the caret moves to another line, that line
  // fills it (WebKit would scroll only until the caret shows, leaving half of
  // each line), from its start unless the caret lies further on.
  let shownLine = 0;
  area.addEventListener('scroll', () => {
    const line = lineHeight(area);
    const at = Math.round(area.scrollTop / line);
    if (area.scrollTop !== at * line) area.scrollTop = at * line;
    if (at === shownLine) return;
    shownLine = at;
    if (document.activeElement !== area) return;
    const { selectionStart: start, selectionEnd: end, selectionDirection: dir } = area;
    area.scrollLeft = 0;
    area.setSelectionRange(start, end, dir); // shows the caret again, from the line's start
  });
  return area;
}

const lineHeight = (area) => parseFloat(getComputedStyle(area).lineHeight) || area.clientHeight;

// Shows a one-line field from the start of its first line with text: a text
// area would show a name that begins with a line break as its empty first line.
function showFirstText(field) {
  if (document.activeElement === field) return;
  const first = field.value.search(/\S/);
  const line = first < 0 ? 0 : field.value.slice(0, first).split('\n').length - 1;
  field.scrollLeft = 0;
  field.scrollTop = line * lineHeight(field);
}

// A one-line field holding `value`, or a text area when an input cannot hold it
// whole. `listen(el)` attaches the field's listeners, to the input and again to
// the text area that takes its place when a paste would pass the input's limit
// (WebKit would cut the pasted text silently).
function lineField(value, cls, attrs, listen, { oneLine = false } = {}) {
  const s = value == null ? '' : String(value);
  if (!fitsInput(s)) {
    const area = fill(h('textarea', { ...attrs, dir: 'auto', class: `${cls} long-text` }), s);
    if (oneLine) keepOneLine(area);
    listen(area);
    return area;
  }
  const el = fill(h('input', { ...attrs, dir: 'auto', type: 'text', class: cls }), s);
  el.addEventListener('paste', (e) => {
    let pasted = e.clipboardData?.getData('text/plain') ?? '';
    const start = el.selectionStart ?? el.value.length;
    const end = el.selectionEnd ?? start;
    if (el.value.length - (end - start) + pasted.length <= INPUT_LIMIT) return;
    e.preventDefault();
    if (oneLine) pasted = asOneLine(pasted);
    const area = lineField(el.value.slice(0, start) + pasted + el.value.slice(end), cls, attrs, listen, { oneLine });
    el.replaceWith(area);
    area.focus();
    area.setSelectionRange(start + pasted.length, start + pasted.length);
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
  listen(el);
  return el;
}

// Writes only what changed: an unchanged write still costs a style pass over the card.
function setText(el, value) {
  if (el.textContent !== value) el.textContent = value;
}

// ---------------------------------------------------------------- dropdowns

function makeDropdown(extraClass, { title, iconName, label }) {
  const labelEl = h('span', { class: 'trigger-label', dir: 'auto' }, label);
  const trigger = h('button', { type: 'button', class: 'icon-dropdown-trigger', title },
    svg(iconName, 14), labelEl, h('span', { class: 'trigger-chevron' }, svg('chevron-down', 12)));
  const menu = h('div', { class: 'vui-dropdown-menu vui-hidden' });
  const el = h('div', { class: `vui-dropdown ${extraClass}` }, trigger, menu);
  const dd = { el, trigger, labelEl, menu, value: null };
  trigger.addEventListener('click', () => {
    const wasHidden = menu.classList.contains('vui-hidden');
    hideDropdowns();
    if (wasHidden) menu.classList.remove('vui-hidden');
  });
  return dd;
}

// `tips`: each item carries its label as its tooltip (names that may be cut).
function fillDropdown(dd, items, selected, onChoose, { tips = false } = {}) {
  dd.menu.replaceChildren(...items.map(({ value, label, iconName }) => {
    const item = h('button', {
      type: 'button', class: `vui-dropdown-item${value === selected ? ' selected' : ''}`, title: tips ? clipText(label) : null,
    }, svg(iconName, 14), h('span', { dir: 'auto' }, clipText(label)));
    item.addEventListener('click', () => {
      dd.value = value;
      dd.labelEl.textContent = clipText(label);
      for (const other of dd.menu.children) other.classList.toggle('selected', other === item);
      dd.menu.classList.add('vui-hidden');
      onChoose(value);
    });
    return item;
  }));
}

function hideDropdowns() {
  for (const m of ui.root.querySelectorAll('.vui-dropdown-menu')) m.classList.add('vui-hidden');
}

function hideDataMenus(except) {
  for (const m of ui.steps.querySelectorAll('.data-menu')) if (m !== except) m.classList.add('vui-hidden');
}

function onDocumentClick(e) {
  if (!ui) return;
  const t = e.target instanceof Element ? e.target : null;
  if (!t?.closest('.vui-dropdown')) hideDropdowns();
  if (!t || (!ui.colorPopover.contains(t) && !ui.colorBtn.contains(t))) ui.colorPopover.classList.add('vui-hidden');
  if (!t?.closest('.data-picker')) hideDataMenus();
}

// ---------------------------------------------------------------- building the view

function buildView(el) {
  el.classList.add('tavrin-editor-container');

  const iconBtn = h('button', { type: 'button', class: 'icon-picker-trigger', title: 'Choose Icon' }, svg('play', 16));
  const nameInput = nameField('');
  const preview = h('span', { class: 'color-swatch-preview' });
  const colorBtn = h('button', { type: 'button', class: 'color-dropdown-trigger', title: 'Choose Color' }, preview);
  const swatches = SHORTCUT_COLORS.map((color) => {
    const b = h('button', { type: 'button', class: `color-swatch card-color-${color}`, title: color, dataset: { color } });
    b.addEventListener('click', () => chooseColor(color));
    return b;
  });
  const colorPopover = h('div', { class: 'color-dropdown-popover vui-hidden' }, swatches);
  const folder = makeDropdown('sc-category-dropdown', { title: 'Select Folder', iconName: 'folder-apple', label: DEFAULT_FOLDER });
  const metaRow = h('div', { class: 'editor-sc-metadata-row' },
    iconBtn, nameInput, h('div', { class: 'color-dropdown' }, colorBtn, colorPopover), folder.el);

  const legend = h('div', { class: 'flow-legend' },
    LEGEND.map(([state, text]) => h('span', { class: 'flow-legend-item' }, h('span', { class: `legend-dot ${state}` }), text)),
    h('span', { class: 'flow-legend-hint' }, 'Run to see each step\'s output on its port ↓'));

  const steps = h('div', { class: 'editor-steps-flow' },
    h('div', { class: 'empty-steps-info' },
      h('p', {}, 'No steps in this shortcut. Double-click or click an action from the library on the right to add it here.')));
  const left = h('div', { class: 'editor-left-pane' }, metaRow, legend, steps);

  const search = h('input', { type: 'text', class: 'library-search-input', dir: 'auto', placeholder: 'Search actions...' });
  const filter = makeDropdown('library-category-dropdown', { title: 'Filter Category', iconName: 'filter', label: 'All' });
  const list = h('div', { class: 'library-actions-list' });
  const right = h('div', { class: 'editor-right-pane' },
    h('div', { class: 'library-header' }, h('h3', {}, 'Action Library'),
      h('div', { class: 'library-filter-row' }, search, filter.el)),
    list);

  el.append(h('div', { class: 'editor-workspace' }, left, right));
  const indicator = h('div', { class: 'step-drop-indicator' });

  ui = { root: el, iconBtn, nameInput, preview, colorBtn, swatches, colorPopover, folder, legend, steps, left, right,
    search, filter, list, indicator };

  iconBtn.addEventListener('click', chooseIcon);
  colorBtn.addEventListener('click', () => colorPopover.classList.toggle('vui-hidden'));
  search.addEventListener('input', () => {
    libraryQuery = search.value.trim();
    updateLibrary();
  });
  bindDrop(left);
  // A file or link dropped anywhere but into a text field would make the web view load it.
  el.addEventListener('dragover', (e) => {
    if (!isTextField(e.target) && carriesExternal(e)) e.preventDefault();
  });
  el.addEventListener('drop', (e) => {
    if (!isTextField(e.target)) e.preventDefault();
  });

  splitter(left, right, { side: 'b', defaultSize: 320, min: 120, persistKey: 'editor-split' });
}

// ---------------------------------------------------------------- metadata row

export function renderShortcutFolderOptions(currentCategory) {
  if (!ui) return;
  const names = new Set();
  for (const f of store.get('folders') || []) if (typeof f === 'string' && f) names.add(f);
  for (const s of store.get('shortcuts') || []) if (s && typeof s.category === 'string' && s.category) names.add(s.category);
  if (typeof currentCategory === 'string' && currentCategory) names.add(currentCategory);
  const chosen = (typeof currentCategory === 'string' && currentCategory) || DEFAULT_FOLDER;
  const sorted = [...names].sort((a, b) => a.localeCompare(b));
  ui.folder.value = chosen;
  ui.folder.labelEl.textContent = clipText(chosen);
  fillDropdown(ui.folder, sorted.map((n) => ({ value: n, label: n, iconName: 'folder-apple' })), chosen,
    () => { saveCurrent({ eachFailure: true }); }, { tips: true });
}

function onNameInput() {
  nameEdited = true;
  saveCurrent();
}

function listenName(el) {
  if (ui) ui.nameInput = el;
  el.addEventListener('input', onNameInput);
}

const nameField = (name) => lineField(name, 'sc-name-input', { placeholder: 'Shortcut Name' }, listenName, { oneLine: true });

// The name's field, swapped for a text area and back as the name needs.
function showName(value) {
  const name = value == null ? '' : String(value);
  const el = ui.nameInput;
  if (fitsInput(name) !== (el.tagName === 'INPUT')) {
    el.replaceWith(nameField(name));
  } else {
    fill(el, name);
  }
  if (el !== ui.nameInput || name !== nameShown.stored) showFirstText(ui.nameInput); // another name shows from its start
  nameShown = { stored: name, shown: ui.nameInput.value };
}

// The stored name with the user's edit in it. A text area reads "\r\n" and "\r"
// back as "\n"; the parts around the edit are taken from the stored text, so
// that only what the user typed changes.
function typedName() {
  const now = ui.nameInput.value;
  const { stored, shown } = nameShown;
  if (stored === shown) return now;
  const most = Math.min(shown.length, now.length);
  let head = 0;
  while (head < most && shown[head] === now[head]) head += 1;
  let tail = 0;
  while (tail < most - head && shown[shown.length - 1 - tail] === now[now.length - 1 - tail]) tail += 1;
  // where a position of the shown text lies in the stored one
  const inStored = (i) => {
    let j = 0;
    for (let k = 0; k < i; k += 1) j += stored[j] === '\r' && stored[j + 1] === '\n' ? 2 : 1;
    return j;
  };
  return stored.slice(0, inStored(head)) + now.slice(head, now.length - tail) + stored.slice(inStored(shown.length - tail));
}

function renderMeta(sc) {
  showName(sc.name);
  nameEdited = false;
  renderShortcutFolderOptions(sc.category);
  for (const s of ui.swatches) s.classList.toggle('active', s.dataset.color === sc.color);
  ui.preview.className = 'color-swatch-preview';
  const cls = colorClass('card-color-', sc.color).trim();
  if (cls) ui.preview.classList.add(cls);
  // An unknown name draws the kit's fallback, never the name itself.
  ui.iconBtn.replaceChildren(svg(typeof sc.icon === 'string' && sc.icon ? sc.icon : 'play', 16));
}

function chooseColor(color) {
  const sc = current();
  ui.colorPopover.classList.add('vui-hidden');
  if (!sc) return;
  sc.color = color;
  saveCurrent({ eachFailure: true });
  renderSteps();
}

async function chooseIcon() {
  const sc = current();
  if (!sc) return;
  const name = await pickIcon(sc.icon);
  if (name == null || current() !== sc) return;
  sc.icon = name;
  saveCurrent({ eachFailure: true });
  renderSteps();
}

export function pickIcon(currentIcon) {
  return Modal.custom((box, close) => {
    const input = h('input', { type: 'text', class: 'icon-picker-search', placeholder: 'Search icons...', 'data-autofocus': '' });
    const grid = h('div', { class: 'icon-picker-grid' });
    const fill = () => {
      const q = input.value.trim().toLowerCase();
      grid.replaceChildren(...iconNames.filter((n) => n.toLowerCase().includes(q)).map((n) => {
        const b = h('button', { type: 'button', class: `icon-picker-item${n === currentIcon ? ' active' : ''}`, title: n }, svg(n, 18));
        b.addEventListener('click', () => close(n));
        return b;
      }));
    };
    input.addEventListener('input', fill);
    fill();
    const cancel = h('button', { type: 'button', class: 'vui-btn' }, 'Cancel');
    cancel.addEventListener('click', () => close(null));
    box.append(h('div', { class: 'vui-modal-body' }, input, grid), h('div', { class: 'vui-modal-foot' }, cancel));
  }, { title: 'Choose Icon', icon: 'play', wide: true });
}

// ---------------------------------------------------------------- step cards

export function renderSteps() {
  const sc = current();
  if (!ui || !sc) return;
  renderMeta(sc);
  const steps = stepsOf(sc);
  const nodes = [];
  if (!steps.length) {
    nodes.push(h('div', { class: 'empty-steps-info' }, h('h3', {}, 'Drag & Drop Actions'),
      h('p', {}, 'Select actions from the Library on the right. They will execute sequentially.')));
  }
  steps.forEach((step, i) => {
    const flow = deriveFlow(steps, i);
    if (i > 0 && flow?.wireState) nodes.push(buildWire(flow));
    nodes.push(buildCard(sc, step, i, flow));
  });
  ui.steps.replaceChildren(...nodes);
}

function buildWire(flow) {
  return h('div', { class: `step-wire ${flow.wireState}`, title: flow.wireTitle },
    h('span', { class: 'wire-arrow' }, svg('chevron-down', 14)),
    h('span', { class: 'wire-label' }, flow.wireLabel));
}

function port(kind, type, text, title) {
  const meta = getTypeMeta(type);
  return h('div', { class: `step-port ${kind}`, title },
    h('span', { class: 'port-dot', style: { background: meta.color } }),
    h('span', { class: 'port-type', style: { color: meta.color } }, `${meta.label} ${text}`));
}

function buildCard(sc, step, index, flow) {
  const steps = stepsOf(sc);
  const def = getActionDef(step?.type);
  const meta = metaOf(def ? def.category : 'Scripting');
  const card = setVar(h('div', { class: 'editor-step-card', dataset: { index: String(index) } }), '--category-color', meta.color);

  card.append(h('span', { class: 'step-index-tag' }, String(index + 1)));
  if (flow?.readsInput) {
    const p = port('input', flow.inType, 'in', `Expects ${getTypeMeta(flow.inType).label} input`);
    p.append(h('span', { class: 'port-src' }, clipText(flow.inSrc)));
    card.append(p);
  }

  const btn = (cls, iconName, title, onClick, disabled) => {
    const b = h('button', { type: 'button', class: `step-btn ${cls}`, title, disabled: disabled ? '' : null }, svg(iconName, 12));
    b.addEventListener('click', onClick);
    return b;
  };
  card.append(h('div', { class: 'step-card-header' },
    h('div', { class: 'step-card-title' },
      h('span', { class: 'step-icon-badge' }, svg(getActionIcon(step?.type), 14)),
      h('span', { class: 'step-label', dir: 'auto' }, clipText(step?.title)),
      def && !def.supported ? h('span', { class: 'badge-preview', title: PREVIEW_TIP }, 'preview') : null),
    h('div', { class: 'step-card-actions' },
      btn('run-step-btn', 'play', 'Run only this node', () => runNode(index)),
      btn('move-up-btn', 'chevron-up', 'Move up', () => moveStep(index, -1), index === 0),
      btn('move-down-btn', 'chevron-down', 'Move down', () => moveStep(index, 1), index === steps.length - 1),
      btn('delete-step-btn', 'x', 'Remove action', () => removeStep(index)))));

  const body = h('div', { class: 'step-card-body' }, buildInputs(card, step, def, flow));
  const menu = dataMenu(steps, index);
  if (menu.shown) body.append(buildPicker(card, sc, index));
  card.append(body);

  if (flow && flow.outType !== 'none') {
    const p = port('output', flow.outType, 'out', `Produces ${getTypeMeta(flow.outType).label}`);
    if (step._lastOutput != null) {
      p.append(h('span', { class: 'port-value', dir: 'auto', title: 'Output from the last run' }, clipText(String(step._lastOutput), 60)));
      card.classList.add('has-output');
    }
    card.append(p);
  }
  return card;
}

function buildInputs(card, step, def, flow) {
  const placeholder = flow?.readsInput
    ? 'Leave empty to use the previous output — or insert {variables} below'
    : 'Enter value — insert {variables} below';
  const remember = (el) => {
    el.addEventListener('focus', () => rememberedInput.set(card, el));
    return el;
  };
  const edited = () => {
    updateFlowVisuals();
    saveCurrent();
  };
  const valueInput = (tag, cls) => {
    const listen = (el) => {
      remember(el);
      el.addEventListener('input', () => { step.value = el.value; edited(); });
    };
    if (tag === 'input') return lineField(step.value, cls, { placeholder }, listen);
    const el = fill(h(tag, { class: cls, placeholder, dir: 'auto' }), step.value);
    listen(el);
    return el;
  };

  if (def?.fields) {
    return h('div', { class: 'step-fields-col' }, def.fields.flatMap((f) => {
      const params = step.params && typeof step.params === 'object' ? step.params : null;
      const attrs = { placeholder: f.placeholder ?? '', dataset: { key: f.key } };
      const listen = (el) => {
        remember(el);
        el.addEventListener('input', () => {
          if (!step.params || typeof step.params !== 'object') step.params = {};
          step.params[f.key] = el.value;
          edited();
        });
      };
      let el;
      if (f.textarea) {
        el = fill(h('textarea', { ...attrs, dir: 'auto', class: 'step-textarea step-field-control' }), params?.[f.key]);
        listen(el);
      } else {
        el = lineField(params?.[f.key], 'step-input step-field-control', attrs, listen);
      }
      return [h('label', { class: 'step-field-label' }, f.label), el];
    }));
  }
  if (MULTILINE_TYPES.has(step.type)) {
    return valueInput('textarea', step.type === 'comment' ? 'step-textarea comment-style' : 'step-textarea');
  }
  if (step.parameter != null) {
    const param = lineField(step.parameter, 'step-param-input', { placeholder: 'Parameter' }, (el) => {
      el.addEventListener('input', () => {
        step.parameter = el.value;
        // A set-variable step's wire depends on its parameter.
        updateFlowVisuals();
        saveCurrent();
      });
    });
    return h('div', { class: 'step-fields-row' }, valueInput('input', 'step-input'), param);
  }
  return valueInput('input', 'step-input');
}

// ---------------------------------------------------------------- data flow and picker

export function updateFlowVisuals() {
  const sc = current();
  if (!ui || !sc) return;
  const steps = stepsOf(sc);
  if (!steps.length) return;
  const wires = ui.steps.querySelectorAll(':scope > .step-wire');
  const cards = ui.steps.querySelectorAll(':scope > .editor-step-card');
  steps.forEach((_, i) => {
    const flow = deriveFlow(steps, i);
    if (!flow) return;
    if (i > 0 && wires[i - 1]) {
      const w = wires[i - 1];
      const cls = `step-wire ${flow.wireState}`;
      if (w.className !== cls) w.className = cls;
      if (w.title !== flow.wireTitle) w.title = flow.wireTitle;
      const label = w.querySelector('.wire-label');
      if (label) setText(label, flow.wireLabel);
    }
    const src = cards[i]?.querySelector('.step-port.input .port-src');
    if (src) setText(src, clipText(flow.inSrc));
  });
}

function buildPicker(card, sc, index) {
  const menu = h('div', { class: 'data-menu vui-hidden' });
  const trigger = h('button', { type: 'button', class: 'data-picker-trigger' },
    svg('layers', 12), h('span', {}, 'Insert data'), svg('chevron-down', 11));
  trigger.addEventListener('click', () => {
    hideDataMenus(menu);
    if (menu.classList.contains('vui-hidden')) {
      fillDataMenu(menu, card, sc, index);
      menu.classList.remove('vui-hidden');
    } else {
      menu.classList.add('vui-hidden');
    }
  });
  return h('div', { class: 'data-picker' }, trigger, menu);
}

// Filled on opening, so that names typed since the cards were built are offered.
function fillDataMenu(menu, card, sc, index) {
  const offer = dataMenu(stepsOf(sc), index);
  const item = (cls, token, ...children) => {
    const b = h('button', { type: 'button', class: `data-menu-item${cls ? ` ${cls}` : ''}` }, children);
    b.addEventListener('mousedown', (e) => {
      e.preventDefault();
      insertToken(card, token);
      menu.classList.add('vui-hidden');
    });
    return b;
  };
  const nodes = [];
  if (offer.previous) {
    nodes.push(item('prev', offer.previous.token, h('span', { class: 'dm-icon' }, '↑'), h('span', { class: 'dm-label' }, offer.previous.label)));
  }
  if (offer.steps.length) {
    nodes.push(h('div', { class: 'data-menu-group' }, 'Steps'));
    for (const s of offer.steps) {
      const meta = getTypeMeta(s.outType);
      nodes.push(item('', s.token, h('span', { class: 'dm-num' }, String(s.position)),
        h('span', { class: 'dm-label', dir: 'auto' }, clipText(s.label)), h('span', { class: 'dm-type', style: { color: meta.color } }, meta.label)));
    }
  }
  if (offer.variables.length) {
    nodes.push(h('div', { class: 'data-menu-group' }, 'Variables'));
    for (const v of offer.variables) nodes.push(item('', v.token, h('span', { class: 'dm-icon' }, '{ }'), h('span', { class: 'dm-label', dir: 'auto' }, clipText(v.name))));
  }
  menu.replaceChildren(...nodes);
}

function insertToken(card, token) {
  let target = rememberedInput.get(card);
  if (!target || !card.contains(target)) {
    target = card.querySelector('.step-card-body .step-input, .step-card-body .step-textarea');
  }
  if (!target) return;
  let caret;
  const { selectionStart: start, selectionEnd: end } = target;
  if (start == null || end == null) {
    target.value += token;
    caret = target.value.length;
  } else {
    target.setRangeText(token, start, end, 'end');
    caret = start + token.length;
  }
  target.focus();
  target.setSelectionRange?.(caret, caret);
  target.dispatchEvent(new Event('input', { bubbles: true }));
}

// ---------------------------------------------------------------- adding, moving, removing

function newStepId(steps) {
  const taken = new Set(steps.map((s) => s?.id));
  for (;;) {
    const id = `step-${Date.now()}${Math.random().toString(36).slice(2, 7)}`;
    if (!taken.has(id)) return id;
  }
}

// Adds a step of a catalogue type at `position` (default: the end); resolves after the save.
export async function addStep(type, position) {
  const sc = current();
  const def = getActionDef(type);
  if (!sc || !def) return;
  const steps = stepsOf(sc);
  const at = position == null ? steps.length : Math.max(0, Math.min(position, steps.length));
  steps.splice(at, 0, { id: newStepId(steps), ...newStepFields(def) });
  sc.actionsCount = steps.length;
  renderSteps();
  if (await saveCurrent({ eachFailure: true })) toast.ok(`Added "${def.title}" step`);
}

function moveStep(index, delta) {
  const sc = current();
  if (!sc) return;
  const steps = stepsOf(sc);
  const other = index + delta;
  if (index < 0 || index >= steps.length || other < 0 || other >= steps.length) return;
  [steps[index], steps[other]] = [steps[other], steps[index]];
  renderSteps();
  saveCurrent({ eachFailure: true });
}

function removeStep(index) {
  const sc = current();
  if (!sc) return;
  const steps = stepsOf(sc);
  if (index < 0 || index >= steps.length) return;
  steps.splice(index, 1);
  sc.actionsCount = steps.length;
  renderSteps();
  saveCurrent({ eachFailure: true });
}

// ---------------------------------------------------------------- drag and drop

const dragTypes = (e) => Array.from(e.dataTransfer?.types ?? []);
const carriesStepType = (e) => dragTypes(e).some((t) => t === 'text/plain' || t === 'text');
const carriesExternal = (e) => dragTypes(e).some((t) => t === 'Files' || t === 'text/uri-list');
const isTextField = (t) => t instanceof Element && !!t.closest('input, textarea, [contenteditable="true"]');

function cardsInList() {
  return [...ui.steps.querySelectorAll(':scope > .editor-step-card')];
}

// The first card whose vertical middle lies below the pointer, or -1.
function cardBelow(y) {
  return cardsInList().findIndex((c) => {
    const r = c.getBoundingClientRect();
    return r.top + r.height / 2 > y;
  });
}

function placeIndicator(y) {
  const cards = cardsInList();
  const { indicator, steps } = ui;
  if (!cards.length) {
    const empty = steps.querySelector(':scope > .empty-steps-info');
    if (empty) steps.insertBefore(indicator, empty); else steps.append(indicator);
    return;
  }
  const i = cardBelow(y);
  if (i >= 0) steps.insertBefore(indicator, cards[i]);
  else cards[cards.length - 1].after(indicator);
}

// The pane takes a library row wherever it is dropped, other text only outside
// the text fields: a field keeps its own drop (text dragged from another field).
const takesDrop = (e) => carriesStepType(e) && (libraryDrag || !isTextField(e.target));

function bindDrop(pane) {
  pane.addEventListener('dragenter', (e) => {
    if (takesDrop(e)) dragCounter += 1;
  });
  pane.addEventListener('dragover', (e) => {
    if (!takesDrop(e)) {
      ui.indicator.remove(); // over a field the drop is the field's
      return;
    }
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    placeIndicator(e.clientY);
  });
  pane.addEventListener('dragleave', (e) => {
    if (!takesDrop(e)) return;
    dragCounter -= 1;
    if (dragCounter <= 0) {
      dragCounter = 0;
      ui.indicator.remove();
    }
  });
  pane.addEventListener('drop', (e) => {
    if (!takesDrop(e)) return;
    libraryDrag = false;
    dragCounter = 0;
    ui.indicator.remove();
    const type = e.dataTransfer.getData('text/plain') || e.dataTransfer.getData('text');
    if (!type || !getActionDef(type) || !current()) return;
    e.preventDefault();
    const i = cardBelow(e.clientY);
    addStep(type, i >= 0 ? i : stepsOf(current()).length);
  });
}

// ---------------------------------------------------------------- saving

function saveFailed(e, eachFailure) {
  const text = errorText(e);
  console.error('Failed to save shortcut:', e);
  if (eachFailure || !failureShown) {
    failureShown = true;
    toast.error(`Save failed: ${text}`);
  }
  return text;
}

let lastSave = { ok: false, error: null };

// Saves the open shortcut; resolves true when it reached the vault (or local storage).
// Keystrokes save one after another, so their failures are shown once per shortcut
// until a save succeeds; `eachFailure` shows the failure of a single edit (a new
// step, a move) every time.
export async function saveCurrent({ eachFailure = false } = {}) {
  const sc = current();
  if (!sc) return (lastSave = { ok: false, error: 'no shortcut is open' }).ok;
  if (ui) {
    // The name is taken from its field only once the user typed in it, and
    // then changes only by what was typed (typedName).
    const name = nameEdited ? typedName().trim() : '';
    if (name) sc.name = name;
    sc.category = ui.folder.value || DEFAULT_FOLDER;
  }
  const list = store.get('shortcuts');
  const at = Array.isArray(list) ? list.findIndex((s) => s && s.id === sc.id) : -1;
  if (at < 0) return (lastSave = { ok: false, error: 'the shortcut is no longer in the list' }).ok;
  const next = list.slice();
  next[at] = sc;
  try {
    await saveShortcut(store, sc, next);
  } catch (e) {
    return (lastSave = { ok: false, error: saveFailed(e, eachFailure) }).ok;
  }
  failureShown = false;
  return (lastSave = { ok: true, error: null }).ok;
}

// ---------------------------------------------------------------- runs and their marks

function cardOf(step) {
  const sc = current();
  if (!ui || !sc) return null;
  const i = stepsOf(sc).indexOf(step);
  return i < 0 ? null : cardsInList()[i] ?? null;
}

function clearMarks(card) {
  for (const line of card.querySelectorAll('.step-run-result')) line.remove();
  card.querySelector('.step-port.output .port-value')?.remove();
  card.classList.remove('has-output');
}

function markOutput(card, value, tooltip) {
  const out = card?.querySelector('.step-port.output');
  if (!out || value == null) return;
  let el = out.querySelector('.port-value');
  if (!el) out.append(el = h('span', { class: 'port-value', dir: 'auto' }));
  el.textContent = clipText(String(value), 60);
  el.title = tooltip;
  card.classList.add('has-output');
}

// Hooks for the run driver; cards are found through their step objects, so a
// rebuild during a node run marks the right card.
function runHooks(steps, outputTip) {
  const stepAt = (i) => steps[i];
  return {
    onStepStart(i) {
      const card = cardOf(stepAt(i));
      if (!card) return;
      card.classList.add('executing');
      card.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
    },
    onStepEnd(i) { cardOf(stepAt(i))?.classList.remove('executing'); },
    onResult(i, status, text) {
      const card = cardOf(stepAt(i));
      if (card) card.append(h('div', { class: `step-run-result ${status}`, dir: 'auto' }, clipText(String(text ?? ''), 300)));
    },
    onOutput(i, value) { markOutput(cardOf(stepAt(i)), value, outputTip); },
  };
}

// Steps are named to the back end by their position in the saved file, so a
// run starts only once the shortcut as shown has been saved.
async function saveBeforeRun() {
  const ok = await saveCurrent();
  if (!ok) toast.error(`Run not started: ${lastSave.error}`);
  return ok;
}

export async function runEditor() {
  const sc = current();
  if (!sc) return;
  const steps = stepsOf(sc);
  if (steps.length && !(await saveBeforeRun())) return;
  if (current() !== sc) return;
  await runShortcut(sc, {
    mode: 'editor',
    prepare: () => { for (const card of cardsInList()) clearMarks(card); },
    ...runHooks(steps, 'Output from the last run'),
  });
}

export async function runNode(index) {
  const sc = current();
  const step = sc ? stepsOf(sc)[index] : undefined;
  const card = step ? cardOf(step) : null;
  if (!card) return;
  if (!(await saveBeforeRun())) return;
  const i = stepsOf(sc).indexOf(step);
  if (current() !== sc || i < 0) return;
  const shownCard = cardOf(step);
  if (shownCard) clearMarks(shownCard);
  await runSingleStep(sc, i, runHooks(stepsOf(sc), 'Output from this node run'));
}

// ---------------------------------------------------------------- action library

export function getCollapsedState() {
  let text;
  try {
    text = localStorage.getItem(COLLAPSED_KEY);
  } catch {
    return {};
  }
  if (text == null) return {};
  try {
    const v = JSON.parse(text);
    if (v && typeof v === 'object' && !Array.isArray(v)) return v;
    console.warn(`Ignoring stored library groups: ${COLLAPSED_KEY} is not a JSON object`);
  } catch (e) {
    console.warn(`Ignoring stored library groups: ${COLLAPSED_KEY} does not parse:`, e);
  }
  return {};
}

export function saveCollapsedState(state) {
  try {
    localStorage.setItem(COLLAPSED_KEY, JSON.stringify(state));
  } catch { /* the state lives on in the page */ }
}

const isCollapsed = (state, category) => state[category] !== false;

function matches(def, q, category) {
  if (category !== 'all' && def.category !== category) return false;
  if (!q) return true;
  return [def.title, def.description, def.category, def.type].some((s) => String(s).toLowerCase().includes(q));
}

export function renderLibrary(query, category) {
  if (!ui) return;
  const q = String(query ?? '').toLowerCase();
  const state = getCollapsedState();
  const groups = [];
  for (const cat of actionCategories) {
    if (category !== 'all' && cat !== category) continue;
    const entries = actionLibrary.filter((d) => d.category === cat && matches(d, q, category));
    if (entries.length) groups.push(buildGroup(cat, entries, q ? false : isCollapsed(state, cat)));
  }
  if (!groups.length) groups.push(h('div', { class: 'library-empty' }, 'No actions match search'));
  ui.list.replaceChildren(...groups);
}

export function updateLibrary() {
  renderLibrary(libraryQuery, libraryCategory);
}

function buildGroup(category, entries, collapsed) {
  const meta = metaOf(category);
  const caret = h('span', { class: 'category-caret' }, svg(collapsed ? 'chevron-right' : 'chevron-down', 13));
  const header = h('button', { type: 'button', class: 'library-category-header' },
    h('span', { class: 'category-header-main' },
      h('span', { class: 'category-header-icon', style: { color: meta.color, background: `${meta.color}24` } }, svg(meta.icon, 14)),
      h('span', { class: 'category-header-label' }, category)),
    h('span', { class: 'category-header-side' },
      h('span', { class: 'category-count', style: { color: meta.color, background: `${meta.color}1e` } }, String(entries.length)),
      caret));
  const items = h('div', { class: `library-category-items${collapsed ? ' vui-hidden' : ''}` }, entries.map((d) => buildRow(d, meta)));
  header.addEventListener('click', () => {
    if (libraryQuery) return;
    const state = getCollapsedState();
    const now = !isCollapsed(state, category);
    state[category] = now;
    saveCollapsedState(state);
    items.classList.toggle('vui-hidden', now);
    caret.replaceChildren(svg(now ? 'chevron-right' : 'chevron-down', 13));
  });
  return h('div', { class: 'library-category-group' }, header, items);
}

function buildRow(def, meta) {
  const add = h('button', { type: 'button', class: 'lib-add-btn', title: 'Add to workflow' }, '+');
  const row = setVar(h('div', { class: 'library-action-item', draggable: 'true', dataset: { type: def.type } },
    h('span', { class: 'lib-icon-badge' }, svg(getActionIcon(def.type), 14)),
    h('div', { class: 'lib-action-text' },
      h('div', { class: 'lib-action-title' }, h('span', { class: 'lib-action-name' }, def.title),
        def.supported ? null : h('span', { class: 'badge-preview', title: PREVIEW_TIP }, 'preview')),
      h('div', { class: 'lib-action-desc' }, def.description)),
    add), '--category-color', meta.color);
  // A double click on "+" is two clicks and a dblclick: one step, not three.
  add.addEventListener('click', (e) => {
    if (e.detail > 1) return;
    addStep(def.type);
  });
  add.addEventListener('dblclick', (e) => e.stopPropagation());
  row.addEventListener('dblclick', () => addStep(def.type));
  row.addEventListener('dragstart', (e) => {
    if (!e.dataTransfer) return;
    e.dataTransfer.setData('text/plain', def.type);
    e.dataTransfer.effectAllowed = 'copy';
    libraryDrag = true;
  });
  row.addEventListener('dragend', () => { libraryDrag = false; });
  return row;
}

export function renderFilterMenu() {
  if (!ui) return;
  const items = [{ value: 'all', label: 'All', iconName: 'layers' },
    ...actionCategories.map((c) => ({ value: c, label: c, iconName: 'folder-apple' }))];
  ui.filter.value = libraryCategory;
  fillDropdown(ui.filter, items, libraryCategory, (value) => {
    libraryCategory = value;
    updateLibrary();
  });
}

// ---------------------------------------------------------------- the view

function mount(el) {
  buildView(el);
  renderFilterMenu();
  renderSteps();
  updateLibrary();
  store.subscribe('editingShortcut', (sc) => {
    if (!sc) return;
    failureShown = false;
    renderSteps();
    updateLibrary();
  });
  document.addEventListener('click', onDocumentClick);
}

function show(_store, params) {
  const sc = current();
  if (sc) log('info', 'editor', `Editing shortcut "${sc.name}"`);
  // A hidden view scrolls nothing: the name opened meanwhile is put in view now.
  if (ui) showFirstText(ui.nameInput);
  // A new shortcut's name is what its maker types first.
  if (ui && sc && params?.focus === 'name') {
    ui.nameInput.focus({ preventScroll: true });
    ui.nameInput.select();
  }
}

export const id = 'editor';

export function init(shell_, store_) {
  shell = shell_;
  store = store_;
  if (!current()) store.set('editingShortcut', null);
  shell.views.register('editor', {
    title: 'Shortcut Editor',
    icon: 'edit',
    headerActions: [
      { icon: 'chevron-left', label: 'Back', onClick: () => shell.views.show('home') },
      { icon: 'play', label: 'Run', primary: true, onClick: () => { runEditor(); } },
    ],
    mount,
    show,
  });
}

export const editor = { id, init };
export default editor;
