// Promise-based dialogs on a scrim: alert, confirm, prompt, the run-progress
// dialog, custom dialogs and the output viewer. Every dialog gives the focus back
// to where it was, however it closes.
import { h, raw, clipText } from '../dom.js';
import { icon } from '../icons.js';

const STYLES = `
@keyframes prompt-pop {
  from { opacity: 0; transform: translateY(16px) scale(0.96); }
  to { opacity: 1; transform: none; }
}
@keyframes progress-spin { to { transform: rotate(360deg); } }
.vui-modal.prompt-custom {
  width: min(500px, calc(100vw - 32px)); padding: 16px; background: var(--bg-surface);
  border-radius: var(--radius-l); border: 1px solid color-mix(in srgb, var(--stroke) 40%, transparent);
  box-shadow: 0 20px 40px rgba(0, 0, 0, 0.25);
  animation: prompt-pop 0.3s cubic-bezier(0.34, 1.56, 0.64, 1);
}
.prompt-body-custom { display: flex; flex-direction: column; gap: 12px; padding: 0; }
.prompt-message { font-size: 14.5px; font-weight: 600; color: var(--text); line-height: 1.4; font-family: var(--font-display); }
.prompt-textarea-wrapper { position: relative; width: 100%; }
.vui-modal .prompt-textarea {
  display: block; width: 100%; height: 140px; min-height: 110px; max-height: 350px; resize: vertical;
  padding: 12px 42px 12px 14px; font: inherit; font-size: 13.5px; line-height: 1.5; color: var(--text);
  background: color-mix(in srgb, var(--text) 3%, var(--bg-surface));
  border: 1px solid color-mix(in srgb, var(--stroke) 50%, transparent); border-radius: 12px; outline: none;
  transition: border-color 0.2s, box-shadow 0.2s, background 0.2s;
}
.vui-modal .prompt-textarea:focus {
  border-color: var(--brand); background: var(--bg-surface);
  box-shadow: 0 0 0 3px color-mix(in srgb, var(--brand) 15%, transparent);
}
.prompt-send-btn {
  position: absolute; right: 8px; bottom: 8px; width: 32px; height: 32px; border-radius: 8px;
  display: flex; align-items: center; justify-content: center; color: #ffffff; background: var(--brand);
  border: none; box-shadow: 0 2px 8px color-mix(in srgb, var(--brand) 30%, transparent);
  transition: background 0.2s cubic-bezier(0.16, 1, 0.3, 1), transform 0.2s cubic-bezier(0.16, 1, 0.3, 1), box-shadow 0.2s cubic-bezier(0.16, 1, 0.3, 1);
}
.prompt-send-btn:hover {
  background: color-mix(in srgb, var(--brand) 85%, black); transform: scale(1.05);
  box-shadow: 0 4px 12px color-mix(in srgb, var(--brand) 40%, transparent);
}
.prompt-send-btn:active { transform: scale(0.95); }
.vui-modal.prompt-custom .vui-modal-error { min-height: 18px; font-size: 12px; color: var(--danger); margin-top: -4px; }
.vui-modal.output-custom {
  width: min(640px, calc(100vw - 32px)); max-height: 80vh; background: var(--bg-surface);
  border-radius: var(--radius-l); border: 1px solid color-mix(in srgb, var(--stroke) 40%, transparent);
  box-shadow: var(--shadow-3); padding: 0; overflow: hidden; display: flex; flex-direction: column;
  animation: prompt-pop 0.3s cubic-bezier(0.34, 1.56, 0.64, 1);
}
/* The copy button has a row of its own above the scrolling text: laid over the
   text, long or scrolled lines would run under it. */
.output-custom-container { position: relative; display: flex; flex-direction: column; flex: 1 1 auto; min-height: 0; }
/* Long words wrap: one unbroken word must not scroll the whole text sideways
   past the padding. Code blocks keep their lines and scroll in their own box. */
.output-custom-content {
  flex: 1 1 auto; min-height: 0; padding: 16px 32px 32px; overflow-x: hidden; overflow-y: auto;
  overflow-wrap: anywhere; font-size: 14.5px; line-height: 1.6; color: var(--text);
}
.output-cut-note { flex: none; margin: 10px 32px 0; font-size: 12px; line-height: 1.4; color: var(--text-secondary); }
.output-copy-btn {
  flex: none; align-self: flex-end; margin: 16px 16px 0; display: inline-flex; align-items: center; gap: 6px;
  color: var(--text-secondary); background: color-mix(in srgb, var(--text) 4%, var(--bg-surface));
  border: 1px solid color-mix(in srgb, var(--stroke) 40%, transparent); border-radius: 6px;
  padding: 6px 12px; font-size: 12px; font-weight: 600; box-shadow: var(--shadow-1);
  transition: background var(--transition-fast), border-color var(--transition-fast), color var(--transition-fast), transform var(--transition-fast);
}
.output-copy-btn span { display: inline-flex; }
.output-copy-btn svg { width: 13px; height: 13px; }
.output-copy-btn:hover {
  background: color-mix(in srgb, var(--text) 8%, transparent);
  border-color: color-mix(in srgb, var(--stroke) 70%, transparent); color: var(--text); transform: translateY(-1px);
}
.output-copy-btn.copied { color: var(--brand-text); background: var(--brand-tint); border-color: var(--brand); }
.output-markdown-body h1, .output-markdown-body h2, .output-markdown-body h3 {
  font-family: var(--font-display); font-weight: 800; color: var(--text); margin: 1.5em 0 0.5em;
}
.output-markdown-body h1 { font-size: 22px; border-bottom: 1px solid var(--stroke); padding-bottom: 8px; }
.output-markdown-body h2 { font-size: 18px; }
.output-markdown-body h3 { font-size: 15.5px; }
.output-markdown-body p { color: var(--text-secondary); margin: 0 0 1em; }
.output-markdown-body strong { color: var(--text); font-weight: 700; }
.output-markdown-body blockquote {
  margin: 1.5em 0; padding: 4px 0 4px 16px; border-left: 4px solid var(--brand);
  color: var(--text-secondary); font-style: italic;
  background: color-mix(in srgb, var(--text) 2%, var(--bg-surface));
  border-radius: 0 var(--radius-s) var(--radius-s) 0;
}
.output-markdown-body code {
  font-family: var(--font-mono); font-size: 85%; background: color-mix(in srgb, var(--text) 6%, var(--bg-surface));
  border: 1px solid color-mix(in srgb, var(--stroke) 30%, transparent); border-radius: 4px; padding: 2px 5px; color: var(--text);
}
.output-custom-content pre {
  margin: 1.5em 0; padding: 16px; background: color-mix(in srgb, var(--text) 4%, var(--bg-surface));
  border: 1px solid color-mix(in srgb, var(--stroke) 40%, transparent); border-radius: 8px; overflow-x: auto;
  font-family: var(--font-mono); font-size: 13px; line-height: 1.5;
}
.output-custom-content pre code { background: none; border: none; padding: 0; font-size: inherit; }
.output-markdown-body ul { margin: 0 0 1em; padding-left: 20px; color: var(--text-secondary); }
.output-markdown-body li + li { margin-top: 0.25em; }
.output-json-key { color: #007aff; font-weight: 600; }
.output-json-string { color: #34c759; }
.output-json-number { color: #ff9500; }
.output-json-boolean { color: #af52de; font-weight: 600; }
.output-json-null { color: #8e8e93; font-style: italic; }
:root[data-theme="dark"] .output-json-key { color: #5ac8fa; }
:root[data-theme="dark"] .output-json-string { color: #30d158; }
:root[data-theme="dark"] .output-json-number { color: #ff9f0a; }
:root[data-theme="dark"] .output-json-boolean { color: #bf5af2; }
/* A step's own dialog over the progress dialog (a result, a question) hides it
   and its dimming until it is on top again. */
.vui-scrim.vui-covered { background: transparent; }
.vui-scrim.vui-covered > .progress-custom { visibility: hidden; }
.vui-modal.progress-custom {
  width: min(400px, calc(100vw - 32px)); padding: 24px; background: var(--bg-surface);
  border-radius: var(--radius-l); border: 1px solid color-mix(in srgb, var(--stroke) 40%, transparent);
  box-shadow: var(--shadow-3); display: flex; flex-direction: column; gap: 20px;
  animation: prompt-pop 0.3s cubic-bezier(0.34, 1.56, 0.64, 1);
}
.progress-header { display: flex; align-items: center; gap: 12px; }
.progress-icon-badge {
  width: 40px; height: 40px; border-radius: 10px; display: flex; align-items: center; justify-content: center;
  color: #ffffff; flex-shrink: 0; box-shadow: 0 4px 10px rgba(0, 0, 0, 0.15);
}
.progress-icon-badge svg { width: 22px; height: 22px; stroke-width: 2.5; }
.progress-info { display: flex; flex-direction: column; gap: 2px; min-width: 0; }
.progress-subtitle { font-size: 11px; font-weight: 500; color: var(--text-secondary); text-transform: uppercase; letter-spacing: 0.5px; }
.progress-shortcut-title {
  font-size: 15px; font-weight: 700; color: var(--text); font-family: var(--font-display);
  white-space: nowrap; overflow: hidden; text-overflow: ellipsis;
}
.progress-body { display: flex; flex-direction: column; gap: 12px; }
.progress-status-container { display: flex; justify-content: space-between; align-items: center; font-size: 13px; color: var(--text-secondary); }
.progress-status-left { display: flex; align-items: center; min-width: 0; flex: 1 1 auto; }
.progress-status-text { font-weight: 500; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; max-width: 80%; }
.progress-percent-text { font-family: var(--font-mono); font-weight: 600; color: var(--text); }
.vui-progress-bar-container {
  width: 100%; height: 8px; background: color-mix(in srgb, var(--text) 8%, var(--bg-surface));
  border-radius: 4px; overflow: hidden;
}
.vui-progress-bar-fill { height: 100%; width: 0%; border-radius: 4px; transition: width 0.25s cubic-bezier(0.4, 0, 0.2, 1); }
.progress-spinner {
  display: inline-block; width: 14px; height: 14px; margin-right: 8px; vertical-align: middle; border-radius: 50%;
  border: 2px solid color-mix(in srgb, var(--text) 20%, transparent); border-top-color: var(--brand);
  animation: progress-spin 0.8s linear infinite;
}
.progress-foot { display: flex; justify-content: flex-end; }
.progress-foot .vui-btn { padding: 8px 16px; font-size: 13px; font-weight: 600; border-radius: 6px; }
`;

if (typeof document !== 'undefined' && document.head) {
  document.head.append(h('style', { 'data-vokit': 'modal' }, STYLES));
}

// Feather's "send" drawing, drawn heavier for the small send button.
const SEND_ICON = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round" width="16" height="16" aria-hidden="true"><line x1="22" y1="2" x2="11" y2="13"></line><polygon points="22 2 15 22 11 13 2 9 22 2"></polygon></svg>';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

// Open kit dialogs, lowest first. Keys go to the topmost only: one Esc closes one dialog.
const stack = [];
const handledKeys = new WeakSet();

const isTop = (entry) => stack[stack.length - 1] === entry;

// A progress dialog stays hidden while any other dialog lies over it.
function markCovered() {
  for (const entry of stack) entry.scrim.classList.toggle('vui-covered', entry.hideCovered && !isTop(entry));
}

// A message or body part: a DOM node as it is, anything else as plain text.
const content = (m) => (m instanceof Node ? m : String(m ?? ''));

function restoreFocus(el) {
  if (el && el.isConnected && typeof el.focus === 'function') el.focus();
}

// Without preventScroll a control low in a tall dialog (the About box's Close) would
// scroll the dialog's body, and it would open out of its top.
function initialFocus(box) {
  const target = box.querySelector('[data-autofocus]')
    || box.querySelector('input, textarea, select')
    || box.querySelector('button');
  if (target) target.focus({ preventScroll: true });
}

function trapTab(box, e) {
  const items = [...box.querySelectorAll(FOCUSABLE)];
  if (!items.length) return;
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  if (!box.contains(active)) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  } else if (e.shiftKey && active === first) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && active === last) {
    e.preventDefault();
    first.focus();
  }
}

/**
 * Puts a box on a scrim and wires dismissal, the optional Tab trap and the one-time
 * close. `onDismiss` gives the value for Esc and a scrim press; `onClosed` runs
 * after the scrim is gone, before the focus returns.
 */
function openLayer(box, { trap, onDismiss, onClosed, hideCovered = false }) {
  const previous = document.activeElement;
  const scrim = h('div', { class: 'vui-scrim' }, box);
  const entry = { scrim, hideCovered };
  let closed = false;
  let settle;
  const promise = new Promise((resolve) => { settle = resolve; });

  const close = (value) => {
    if (closed) return;
    closed = true;
    scrim.remove();
    document.removeEventListener('keydown', onKey, true);
    const at = stack.indexOf(entry);
    if (at !== -1) stack.splice(at, 1);
    markCovered();
    if (onClosed) onClosed(value);
    restoreFocus(previous);
    settle(value);
  };
  const dismiss = () => close(onDismiss());

  function onKey(e) {
    if (closed || handledKeys.has(e) || !isTop(entry)) return;
    if (e.key === 'Escape' || e.key === 'Esc') {
      handledKeys.add(e);
      e.stopPropagation();
      dismiss();
    } else if (e.key === 'Tab' && trap) {
      trapTab(box, e);
    }
  }

  scrim.addEventListener('mousedown', (e) => {
    if (e.target !== scrim) return;
    // Keep the press from moving the focus after it has been given back.
    e.preventDefault();
    dismiss();
  });
  document.addEventListener('keydown', onKey, true);
  stack.push(entry);
  markCovered();
  document.body.append(scrim);
  return { scrim, close, dismiss, promise, isClosed: () => closed };
}

function makeBox(extraClass, role = 'dialog') {
  return h('div', { class: `vui-modal${extraClass ? ` ${extraClass}` : ''}`, role, 'aria-modal': 'true' });
}

function headRow(iconName, title) {
  return h('div', { class: 'vui-modal-head' }, raw(icon(iconName, 16)),
    h('span', { class: 'vui-modal-title' }, String(title)));
}

// The frame shared by alert, confirm, prompt and custom: title row, fill, trap, focus.
function frame({ wide = false, extraClass = '', title, iconName, fill, dismissValue, onClosed }) {
  const box = makeBox([wide ? 'wide' : '', extraClass].filter(Boolean).join(' '));
  if (title !== undefined && title !== null && title !== '') box.append(headRow(iconName, title));
  const onDismiss = dismissValue || (() => (box.__escValue !== undefined ? box.__escValue : null));
  const layer = openLayer(box, { trap: true, onDismiss, onClosed });
  let afterFocus;
  try {
    afterFocus = fill(box, layer.close);
  } catch (e) {
    // A half-built dialog would cover the page for good.
    layer.close(undefined);
    return Promise.reject(e);
  }
  if (!layer.isClosed()) {
    initialFocus(box);
    if (typeof afterFocus === 'function') afterFocus();
  }
  return layer.promise;
}

function alert(message, title = 'Notice') {
  return frame({
    title: title ?? 'Notice',
    iconName: 'info',
    dismissValue: () => undefined,
    fill(box, close) {
      box.append(
        h('div', { class: 'vui-modal-body', dir: 'auto' }, content(message)),
        h('div', { class: 'vui-modal-foot' },
          h('button', { class: 'vui-btn primary', 'data-autofocus': '', onClick: () => close(undefined) }, 'OK')),
      );
    },
  }).then(() => undefined);
}

function confirm(message, options = {}) {
  const { title = 'Confirm', okLabel = 'OK', cancelLabel = 'Cancel', danger = false } = options || {};
  return frame({
    title,
    iconName: danger ? 'alert' : 'help',
    dismissValue: () => false,
    fill(box, close) {
      box.append(
        h('div', { class: 'vui-modal-body' }, content(message)),
        h('div', { class: 'vui-modal-foot' },
          h('button', { class: 'vui-btn', onClick: () => close(false) }, String(cancelLabel)),
          h('button', { class: danger ? 'vui-btn danger' : 'vui-btn primary', 'data-autofocus': '', onClick: () => close(true) },
            String(okLabel))),
      );
    },
  });
}

function prompt(message, options = {}) {
  const { value = '', placeholder = '', validate } = options || {};
  let cleanup = () => {};
  return frame({
    extraClass: 'prompt-custom',
    dismissValue: () => null,
    onClosed: () => cleanup(),
    fill(box, close) {
      const textarea = h('textarea', { class: 'prompt-textarea', dir: 'auto', placeholder: String(placeholder ?? ''), 'data-autofocus': '' });
      textarea.value = String(value ?? '');
      const error = h('div', { class: 'vui-modal-error' });
      const submit = () => {
        const text = textarea.value;
        const problem = typeof validate === 'function' ? validate(text) : null;
        if (problem) {
          error.textContent = String(problem);
          textarea.focus();
          return;
        }
        close(text);
      };
      const send = h('button', { class: 'prompt-send-btn', title: 'Send', 'aria-label': 'Send', onClick: submit }, raw(SEND_ICON));
      const hasMessage = message !== undefined && message !== null && message !== '';
      box.append(h('div', { class: 'prompt-body-custom' },
        hasMessage ? h('div', { class: 'prompt-message', dir: 'auto' }, content(message)) : null,
        h('div', { class: 'prompt-textarea-wrapper' }, textarea, send),
        error));

      textarea.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
          e.preventDefault();
          submit();
        }
      });

      // Leaving the dialog (another window, or the focus moving out) dismisses it;
      // a press inside it (message, margins, send button) does not.
      let pressing = false;
      let blurTimer = null;
      const onWindowBlur = () => close(null);
      const onPress = () => { pressing = true; };
      const onRelease = () => { pressing = false; };
      const onAreaBlur = () => {
        if (pressing) return;
        clearTimeout(blurTimer);
        blurTimer = setTimeout(() => {
          blurTimer = null;
          if (!box.contains(document.activeElement)) close(null);
        }, 120);
      };
      window.addEventListener('blur', onWindowBlur);
      box.addEventListener('pointerdown', onPress);
      box.addEventListener('mousedown', onPress);
      document.addEventListener('pointerup', onRelease, true);
      document.addEventListener('mouseup', onRelease, true);
      textarea.addEventListener('blur', onAreaBlur);
      cleanup = () => {
        clearTimeout(blurTimer);
        window.removeEventListener('blur', onWindowBlur);
        box.removeEventListener('pointerdown', onPress);
        box.removeEventListener('mousedown', onPress);
        document.removeEventListener('pointerup', onRelease, true);
        document.removeEventListener('mouseup', onRelease, true);
        textarea.removeEventListener('blur', onAreaBlur);
      };
      return () => textarea.select();
    },
  });
}

function custom(build, options = {}) {
  const { title, icon: iconName = 'layers', wide = true } = options || {};
  return frame({
    wide: wide !== false,
    title,
    iconName,
    fill(box, close) { build(box, close); },
  });
}

function progress(options = {}) {
  const { name = 'Shortcut', stepsCount = 0, iconName = 'play', color = 'blue' } = options || {};
  const box = makeBox('progress-custom');
  const spinner = h('span', { class: 'progress-spinner' });
  const status = h('span', { class: 'progress-status-text' }, 'Preparing...');
  const percent = h('span', { class: 'progress-percent-text' }, '0%');
  const fill = h('div', { class: `vui-progress-bar-fill card-color-${color}`, style: { width: '0%' } });
  const button = h('button', { class: 'vui-btn' }, 'Cancel');
  box.append(
    h('div', { class: 'progress-header' },
      h('div', { class: `progress-icon-badge card-color-${color}` }, raw(icon(iconName, 22))),
      h('div', { class: 'progress-info' },
        h('span', { class: 'progress-subtitle' }, 'Running Shortcut'),
        h('h3', { class: 'progress-shortcut-title', dir: 'auto' }, String(name)))),
    h('div', { class: 'progress-body' },
      h('div', { class: 'progress-status-container' },
        h('div', { class: 'progress-status-left' }, spinner, status),
        percent),
      h('div', { class: 'vui-progress-bar-container' }, fill)),
    h('div', { class: 'progress-foot' }, button),
  );

  let state = 'running';
  let cancelled = false;
  let autoClose = null;
  const layer = openLayer(box, {
    trap: false,
    hideCovered: true,
    onDismiss: () => { cancelled = true; },
    onClosed: () => { state = 'closed'; clearTimeout(autoClose); },
  });
  const cancel = () => { cancelled = true; layer.close(); };
  button.addEventListener('click', () => {
    if (state === 'running') cancel();
    else layer.close();
  });

  const setButton = (label, cls) => {
    button.textContent = label;
    button.className = cls;
  };
  const setDanger = (on) => {
    for (const el of [percent, status]) el.style.color = on ? 'var(--danger)' : '';
  };

  return {
    get isCancelled() { return cancelled; },
    update(stepIndex, statusText) {
      if (state === 'closed' || cancelled) return;
      const n = Number(stepsCount);
      let pct = n > 0 ? Math.round((Number(stepIndex) / n) * 100) : 0;
      if (!Number.isFinite(pct)) pct = 0;
      pct = Math.min(100, Math.max(0, pct));
      fill.style.width = `${pct}%`;
      percent.textContent = `${pct}%`;
      status.textContent = String(statusText ?? '');
    },
    finish(summaryText = 'Finished running shortcut') {
      if (state === 'closed') return;
      state = 'finished';
      fill.style.width = '100%';
      percent.textContent = '100%';
      status.textContent = String(summaryText ?? 'Finished running shortcut');
      setDanger(false);
      spinner.style.display = 'none';
      setButton('Done', 'vui-btn primary');
      clearTimeout(autoClose);
      autoClose = setTimeout(() => layer.close(), 1200);
    },
    fail(errorText = 'Execution failed') {
      if (state === 'closed') return;
      state = 'failed';
      // A failed run stays on screen until the user closes it.
      clearTimeout(autoClose);
      fill.className = 'vui-progress-bar-fill card-color-red';
      fill.style.width = '100%';
      percent.textContent = 'Error';
      status.textContent = String(errorText ?? 'Execution failed');
      setDanger(true);
      spinner.style.display = 'none';
      setButton('Close', 'vui-btn danger');
    },
    close() {
      layer.close();
    },
  };
}

const escapeText = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

const JSON_TOKEN = /("(?:\\u[0-9a-fA-F]{4}|\\[^u]|[^\\"])*"(?:\s*:)?|\b(?:true|false|null)\b|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)/g;

// Colours the tokens of a JSON text as JSON.stringify indents it (or the start
// of one, cut anywhere).
function colouredJson(pretty) {
  const body = escapeText(pretty).replace(JSON_TOKEN, (tok) => {
    let cls = 'output-json-number';
    if (tok.startsWith('"')) cls = /:$/.test(tok) ? 'output-json-key' : 'output-json-string';
    else if (tok === 'true' || tok === 'false') cls = 'output-json-boolean';
    else if (tok === 'null') cls = 'output-json-null';
    return `<span class="${cls}">${tok}</span>`;
  });
  return `<pre><code>${body}</code></pre>`;
}

// What JSON.stringify(value, null, 2) gives, but only up to a little past `max`
// characters: re-indenting a large value whole costs as much as parsing it.
function prettyStart(value, max) {
  const out = [];
  let length = 0;
  const put = (s) => {
    out.push(s);
    length += s.length;
    return length <= max;
  };
  const walk = (v, indent) => {
    if (v === null || typeof v !== 'object') return put(JSON.stringify(v));
    const keys = Array.isArray(v) ? null : Object.keys(v);
    const size = keys ? keys.length : v.length;
    if (!size) return put(keys ? '{}' : '[]');
    const inner = `${indent}  `;
    if (!put(keys ? '{' : '[')) return false;
    for (let i = 0; i < size; i++) {
      if (!put(`\n${inner}`)) return false;
      if (keys && !put(`${JSON.stringify(keys[i])}: `)) return false;
      if (!walk(keys ? v[keys[i]] : v[i], inner)) return false;
      if (i < size - 1 && !put(',')) return false;
    }
    return put(`\n${indent}${keys ? '}' : ']'}`);
  };
  walk(value, '');
  return out.join('');
}

/** The coloured, re-indented markup of a JSON text, or null when it is not JSON. */
export function jsonMarkup(text) {
  let value;
  try { value = JSON.parse(text); } catch { return null; }
  return colouredJson(prettyStart(value, Infinity));
}

// Stands in for list-marker asterisks while emphasis is found; user text cannot hold
// it, since every "<" of the text is a character reference by then.
const MARKER = '<m>';

/** The markup of the viewer's Markdown subset. The text is escaped before any tag is added. */
export function markdownMarkup(text) {
  let s = escapeText(String(text));
  s = s.replace(/```([\s\S]*?)```/g, (_, code) => `<pre><code>${code.trim()}</code></pre>`);
  s = s.replace(/`([^`\n]+)`/g, '<code>$1</code>');
  s = s.replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>');
  s = s.replace(/^([ \t]*)\*(?=[ \t])/gm, `$1${MARKER}`);
  s = s.replace(/\*([^*]+)\*/g, '<em>$1</em>');
  s = s.split(MARKER).join('*');
  s = s.replace(/_([^_]+)_/g, '<em>$1</em>');
  s = s.replace(/^&gt;[ \t]+(.+)$/gm, '<blockquote dir="auto">$1</blockquote>');
  s = s.replace(/^###[ \t]+(.*)$/gm, '<h3 dir="auto">$1</h3>');
  s = s.replace(/^##[ \t]+(.*)$/gm, '<h2 dir="auto">$1</h2>');
  s = s.replace(/^#[ \t]+(.*)$/gm, '<h1 dir="auto">$1</h1>');
  s = s.replace(/^[ \t]*[-*][ \t]+(.+)$/gm, '<li>$1</li>');
  const lines = s.split('\n');
  const out = [];
  for (let i = 0; i < lines.length; i++) {
    const item = (l) => /^<li>.*<\/li>$/.test(l);
    if (item(lines[i]) && (i === 0 || !item(lines[i - 1]))) out.push('<ul dir="auto">');
    out.push(lines[i]);
    if (item(lines[i]) && (i === lines.length - 1 || !item(lines[i + 1]))) out.push('</ul>');
  }
  s = out.join('\n');
  return s.split(/\n{2,}/)
    .map((block) => block.trim())
    .filter((block) => block !== '')
    .map((block) => (/^<(h|ul|ol|pre|blockquote)/.test(block) ? block : `<p dir="auto">${block.replace(/\n/g, '<br>')}</p>`))
    .join('\n');
}

// The most of a text the viewer draws: past it layout alone holds the page for
// seconds (a million characters without a space take over ten). A note says
// when the text is cut; Copy copies it whole.
export const SHEET_LIMIT = 50000;
// Longer texts are not tried as JSON: parsing 50 MB takes seconds.
export const SHEET_JSON_LIMIT = 6 * 1024 * 1024;

function parsedJson(text) {
  if (text.length > SHEET_JSON_LIMIT) return null;
  try { return { value: JSON.parse(text) }; } catch { return null; }
}

function sheet(options) {
  let text;
  if (typeof options === 'string') text = options;
  else if (options !== null && typeof options === 'object') text = options.body === undefined || options.body === null ? '' : String(options.body);
  else text = options === undefined || options === null ? '' : String(options);

  const box = makeBox('output-custom');
  const json = parsedJson(text);
  // What would be drawn, or a little more than is: past the limit it is cut.
  const drawn = json ? prettyStart(json.value, SHEET_LIMIT) : text;
  const part = clipText(drawn, SHEET_LIMIT);
  const body = h('div', { class: 'output-custom-content' },
    json ? raw(colouredJson(part)) : h('div', { class: 'output-markdown-body' }, raw(markdownMarkup(part))));
  const note = drawn.length > SHEET_LIMIT ? h('div', { class: 'output-cut-note' },
    `This text is too long to show whole: here is its start. Copy copies all ${text.length.toLocaleString('en')} characters.`) : null;
  const copy = h('button', { class: 'output-copy-btn' });
  const label = (copied) => {
    copy.replaceChildren();
    copy.append(h('span', null, raw(icon(copied ? 'check' : 'copy', 13))), copied ? 'Copied!' : 'Copy');
    copy.classList.toggle('copied', copied);
  };
  label(false);
  let copiedTimer = null;
  copy.addEventListener('click', () => {
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(() => {
        label(true);
        clearTimeout(copiedTimer);
        copiedTimer = setTimeout(() => label(false), 2000);
      }, (err) => { console.error('Failed to copy text: ', err); });
  });
  box.append(h('div', { class: 'output-custom-container' }, copy, note, body));
  const layer = openLayer(box, { trap: false, onDismiss: () => false });
  copy.focus();
  return layer.promise;
}

export const Modal = { alert, confirm, prompt, progress, custom, sheet };
