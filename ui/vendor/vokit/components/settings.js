// A settings form generated from a schema, inside a kit dialog. It edits a deep
// copy of the values and hands it back only after every field validates.
import { h } from '../dom.js';
import { isWeb } from '../bridge.js';
import { Modal } from './modal.js';

const TYPES = new Set(['text', 'number', 'select', 'toggle', 'path', 'keyvalue']);

let nextId = 0;

function deepCopy(v) {
  if (Array.isArray(v)) return v.map(deepCopy);
  if (v !== null && typeof v === 'object' && Object.getPrototypeOf(v) === Object.prototype) {
    const out = {};
    for (const [k, x] of Object.entries(v)) setMember(out, k, deepCopy(x));
    return out;
  }
  return v;
}

// Plain assignment would treat "__proto__" as the prototype instead of a member.
function setMember(obj, key, value) {
  Object.defineProperty(obj, key, { value, enumerable: true, writable: true, configurable: true });
}

/** "KEY=value" lines to an object; a later line with the same key wins. */
export function parseKeyValue(text) {
  const out = {};
  for (const line of String(text).split(/\r?\n/)) {
    const at = line.indexOf('=');
    if (at < 1) continue;
    const key = line.slice(0, at).trim();
    // " =x" has no name either.
    if (key === '') continue;
    setMember(out, key, line.slice(at + 1).trim());
  }
  return out;
}

function keyValueText(obj) {
  if (obj === null || typeof obj !== 'object') return '';
  return Object.entries(obj).map(([k, v]) => `${k}=${v}`).join('\n');
}

const typeOf = (field) => (TYPES.has(field.type) ? field.type : 'text');

function isMissing(value) {
  if (value === null || value === undefined) return true;
  // An emptied number field holds not-a-number: nothing was entered.
  if (typeof value === 'number' && Number.isNaN(value)) return true;
  return String(value).trim() === '';
}

/** The problem text of one field, or an empty text. */
export function fieldProblem(field, value) {
  if (field.required && isMissing(value)) return `${field.label} is required`;
  if (typeOf(field) === 'number' && !isMissing(value)) {
    const n = Number(value);
    if (field.min !== undefined && field.min !== null && n < field.min) return `Minimum is ${field.min}`;
    if (field.max !== undefined && field.max !== null && n > field.max) return `Maximum is ${field.max}`;
  }
  if (typeof field.validate === 'function') {
    const problem = field.validate(value);
    if (problem) return String(problem);
  }
  return '';
}

function folderDialog() {
  if (isWeb) return null;
  const host = window.__TAVRIN__;
  return host && host.dialog && typeof host.dialog.open === 'function' ? host.dialog : null;
}

function control(field, work, id) {
  const { key } = field;
  const current = work[key];
  const text = current === undefined || current === null ? '' : String(current);
  switch (typeOf(field)) {
    case 'toggle': {
      const button = h('button', {
        class: 'vui-toggle', role: 'switch', id, 'aria-label': String(field.label ?? ''),
      });
      const draw = () => {
        button.classList.toggle('on', !!work[key]);
        button.setAttribute('aria-checked', work[key] ? 'true' : 'false');
      };
      button.addEventListener('click', () => {
        setMember(work, key, !work[key]);
        draw();
      });
      draw();
      return [button];
    }
    case 'select': {
      const select = h('select', { id });
      for (const entry of field.options || []) {
        let value = entry;
        let label = entry;
        if (Array.isArray(entry)) [value, label = entry[0]] = entry;
        else if (entry !== null && typeof entry === 'object') ({ value, label = entry.value } = entry);
        const option = h('option', { value: String(value) }, String(label));
        if (value === current) option.selected = true;
        select.append(option);
      }
      select.addEventListener('change', () => setMember(work, key, select.value));
      return [select];
    }
    case 'number': {
      const input = h('input', { type: 'number', id, min: field.min, max: field.max });
      input.value = typeof current === 'number' && Number.isNaN(current) ? '' : text;
      input.addEventListener('input', () => {
        setMember(work, key, input.value.trim() === '' ? NaN : Number(input.value));
      });
      return [input];
    }
    case 'keyvalue': {
      const area = h('textarea', { rows: '4', id, placeholder: 'KEY=value, one per line' });
      area.value = keyValueText(current);
      area.addEventListener('input', () => setMember(work, key, parseKeyValue(area.value)));
      return [area];
    }
    case 'path': {
      const input = h('input', { type: 'text', id, placeholder: field.placeholder });
      input.value = text;
      input.addEventListener('input', () => setMember(work, key, input.value));
      const dialog = folderDialog();
      if (!dialog) return [input];
      const browse = h('button', {
        class: 'vui-btn',
        onClick: async () => {
          let picked;
          try {
            picked = await dialog.open({ directory: true });
          } catch (e) {
            console.error('vokit: folder picker failed:', e);
            return;
          }
          if (typeof picked !== 'string' || picked === '') return;
          input.value = picked;
          setMember(work, key, picked);
        },
      }, 'Browse…');
      return [input, browse];
    }
    default: {
      const input = h('input', { type: 'text', id, placeholder: field.placeholder });
      input.value = text;
      input.addEventListener('input', () => setMember(work, key, input.value));
      return [input];
    }
  }
}

export function settingsDialog(schema, values, options = {}) {
  const { title = 'Settings', okLabel = 'Save' } = options || {};
  const work = deepCopy(values ?? {});
  return Modal.custom((box, close) => {
    const rows = [];
    const body = h('div', { class: 'vui-modal-body' });
    for (const group of schema || []) {
      const block = h('div', { class: 'vui-settings-group' },
        group.group ? h('div', { class: 'vui-settings-group-title' }, String(group.group)) : null);
      for (const field of group.fields || []) {
        const id = `vui-field-${++nextId}`;
        const error = h('div', { class: 'vui-field-error' });
        block.append(h('div', { class: 'vui-field' },
          h('label', { class: 'vui-field-label', for: id }, String(field.label ?? '')),
          h('div', { class: 'vui-field-control' }, control(field, work, id)),
          error));
        rows.push({ field, error });
      }
      body.append(block);
    }
    const save = () => {
      let failed = false;
      for (const { field, error } of rows) {
        const problem = fieldProblem(field, work[field.key]);
        error.textContent = problem;
        if (problem) failed = true;
      }
      if (!failed) close(work);
    };
    box.append(body, h('div', { class: 'vui-modal-foot' },
      h('button', { class: 'vui-btn', onClick: () => close(null) }, 'Cancel'),
      h('button', { class: 'vui-btn primary', onClick: save }, String(okLabel))));
  }, { title, icon: 'settings', wide: true });
}
