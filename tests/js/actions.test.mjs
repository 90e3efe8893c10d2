// The page's step catalogue, its type-flow rule and the data-flow derivation that
// the editor draws; and a comparison with the catalogue that `tavrin mcp` lists.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// No DOM is set up: importing the module at all shows that it needs none.
import {
  actionCategories, actionLibrary, typeMeta, legacyIcons, configFieldKeys,
  getActionDef, getActionIcon, getTypeMeta, checkTypeFlow, newStepFields,
  findTokens, knownVariables, deriveFlow, dataMenu, uiOnlyTypes,
} from '../../ui/modules/actions.js';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

// Texts left to the implementer, checked by what they must be.
const DOC_URL = { what: 'an https address of a documentation domain', ok: (v) => /^https:\/\/(www\.)?example\.(com|org|net)(\/\S*)?$/.test(v) };
const DOC_IMAGE = { what: 'a documentation image address + " or {input}"', ok: (v) => /^https:\/\/(www\.)?example\.(com|org|net)\/\S+ or \{input\}$/.test(v) };
const DOC_EMAIL = { what: 'an address at a documentation domain', ok: (v) => /^[^@\s]+@(\w+\.)?example\.(com|org|net)$/.test(v) };
const LOCAL = { what: 'plain http to the loopback host on port 11435, no path', ok: (v) => /^http:\/\/(127\.0\.0\.1|localhost|\[::1\]):11435$/.test(v) };

function same(actual, expected, where) {
  if (expected && typeof expected === 'object' && 'ok' in expected) {
    assert.ok(expected.ok(actual), `${where}: ${JSON.stringify(actual)} is not ${expected.what}`);
  } else {
    assert.equal(actual, expected, where);
  }
}

// type, title, category, icon, input>output, supported, defaultVal, defaultParam (undefined = absent), flags
const ROWS = [
  ['show-result', 'Show Result', 'Scripting', 'info', 'any>text', true, '', undefined, ''],
  ['ask-input', 'Ask for Input', 'Scripting', 'edit', 'none>text', true, 'What do you want to enter?', 'Text', ''],
  ['alert', 'Show Alert', 'Scripting', 'alert', 'none>none', true, 'Hello from Tavrin.', undefined, ''],
  ['comment', 'Comment', 'Scripting', 'help', 'none>none', true, 'Document this part of the shortcut...', undefined, ''],
  ['set-variable', 'Set Variable', 'Scripting', 'tag', 'any>none', true, 'Variable Name', '', ''],
  ['get-variable', 'Get Variable', 'Scripting', 'tag', 'none>text', true, 'Variable Name', undefined, ''],
  ['if', 'If', 'Scripting', 'filter', 'any>none', false, 'Input contains text', 'Continue', ''],
  ['repeat', 'Repeat', 'Scripting', 'refresh', 'none>none', false, '3', undefined, ''],
  ['repeat-each', 'Repeat with Each', 'Scripting', 'refresh', 'list>none', false, '', undefined, ''],
  ['choose-menu', 'Choose from Menu', 'Scripting', 'checklist', 'none>text', false, 'Option A\nOption B\nOption C', undefined, ''],
  ['choose-list', 'Choose from List', 'Scripting', 'checklist', 'list>text', false, 'First item\nSecond item\nThird item', undefined, ''],
  ['get-list-item', 'Get Item from List', 'Scripting', 'layers', 'list>text', true, 'First Item', undefined, 'reads'],
  ['count', 'Count', 'Scripting', 'graph', 'any>number', true, '', 'Items', ''],
  ['wait', 'Wait', 'Scripting', 'clock', 'none>none', true, '1', undefined, ''],
  ['text', 'Text', 'Text', 'document', 'none>text', true, 'Enter text here', undefined, ''],
  ['get-text', 'Get Text from Input', 'Text', 'document', 'any>text', true, '', undefined, ''],
  ['combine-text', 'Combine Text', 'Text', 'layers', 'list>text', true, '', 'New Lines', ''],
  ['replace-text', 'Replace Text', 'Text', 'edit', 'text>text', true, 'Find text', 'Replacement', 'reads'],
  ['split', 'Split Text', 'Text', 'layers', 'text>list', true, '', 'New Lines', ''],
  ['change-case', 'Change Case', 'Text', 'edit', 'text>text', true, '', 'Title Case', ''],
  ['trim-whitespace', 'Trim Whitespace', 'Text', 'minus', 'text>text', true, '', undefined, ''],
  ['speak', 'Speak Text', 'Text', 'play', 'text>none', true, 'This is a voice narration.', undefined, ''],
  ['translate-text', 'Translate Text', 'Text', 'external', 'text>text', false, 'Text to translate', 'English', ''],
  ['openai-response', 'OpenAI Text Response', 'OpenAI', 'sparkles', 'text>text', true, 'Write a concise answer.', undefined, 'fields'],
  ['openai-vision', 'OpenAI Vision', 'OpenAI', 'image', 'any>text', false, '', undefined, 'fields'],
  ['openai-tts', 'OpenAI Text to Speech', 'OpenAI', 'volume', 'text>audio', false, '', undefined, 'fields'],
  ['openai-transcribe', 'OpenAI Transcribe Audio', 'OpenAI', 'mic', 'any>text', false, '', undefined, 'fields'],
  ['openai-translate-audio', 'OpenAI Translate Audio', 'OpenAI', 'mic', 'any>text', false, '', undefined, 'fields'],
  ['openai-image', 'OpenAI Image Generation', 'OpenAI', 'image', 'text>image', false, '', undefined, 'fields'],
  ['openai-embedding', 'OpenAI Embedding', 'OpenAI', 'graph', 'text>text', false, '', undefined, 'fields'],
  ['openai-custom', 'OpenAI Custom Endpoint', 'OpenAI', 'code', 'any>text', false, '', undefined, 'fields'],
  ['nimbra-response', 'Nimbra Text Response', 'Nimbra', 'sparkles', 'text>text', true, 'Write a concise answer.', undefined, 'fields'],
  ['nimbra-chat', 'Nimbra Chat', 'Nimbra', 'help', 'text>text', true, '', undefined, 'fields'],
  ['nimbra-embedding', 'Nimbra Embedding', 'Nimbra', 'graph', 'text>text', false, '', undefined, 'fields'],
  ['find-media', 'Find Media', 'Media', 'search', 'none>list', false, 'Images', 'All', ''],
  ['get-latest-media', 'Get Latest Media', 'Media', 'clock', 'none>list', false, '5', 'Images', ''],
  ['save-media', 'Save Media', 'Media', 'save', 'list>none', false, 'Output folder', undefined, ''],
  ['resize-image', 'Resize Image', 'Media', 'maximize', 'any>any', false, '1024', 'Width', ''],
  ['crop-image', 'Crop Image', 'Media', 'minimize', 'any>any', false, '16:9', undefined, ''],
  ['play-audio', 'Play Audio', 'Media', 'play', 'text>none', false, 'Audio file', undefined, ''],
  ['transcribe-audio', 'Transcribe Audio', 'Media', 'document', 'any>text', false, 'Audio file', undefined, ''],
  ['send-email', 'Send Email', 'Apps', 'external', 'none>none', true, '', undefined, 'fields'],
  ['add-calendar-event', 'Add Calendar Event', 'Apps', 'calendar', 'none>none', false, 'New event', undefined, ''],
  ['add-reminder', 'Add Reminder', 'Apps', 'checklist', 'none>none', false, 'New reminder', undefined, ''],
  ['open-app', 'Open App', 'Apps', 'external', 'none>none', false, 'App name', undefined, ''],
  ['create-note', 'Create Note', 'Apps', 'document', 'none>none', false, 'Note title', 'Note body', ''],
  ['web-request', 'Get Contents of URL', 'Apps', 'external', 'none>text', true, '', undefined, 'fields'],
  ['open-url', 'Open URL', 'Apps', 'external', 'text>none', true, DOC_URL, undefined, ''],
  ['device-details', 'Get Device Details', 'Apps', 'info', 'none>text', true, 'Platform', undefined, ''],
  ['notification', 'Show Notification', 'Apps', 'info', 'none>none', false, 'Task completed successfully.', undefined, ''],
  ['copy-clipboard', 'Copy to Clipboard', 'Apps', 'copy', 'text>none', true, '', undefined, ''],
  ['save-file', 'Save File', 'Files', 'save', 'text>none', true, 'output.txt', '', 'reads'],
  ['list-folder', 'Get Contents of Folder', 'Files', 'folder', 'none>list', true, '', undefined, ''],
  ['create-folder', 'Create Folder', 'Files', 'folder', 'none>none', true, 'New Folder', undefined, ''],
  ['make-pdf', 'Make PDF', 'Files', 'document', 'text>none', false, '', undefined, ''],
  ['extract-pdf-text', 'Get Text from PDF', 'Files', 'document', 'any>text', false, 'PDF file', undefined, ''],
  ['run-shortcut', 'Run Shortcut', 'Utilities', 'command', 'none>text', true, 'Shortcut name', undefined, ''],
  ['run-shell-command', 'Run Shell Script', 'Utilities', 'command', 'text>text', true, '', undefined, 'fields'],
  ['calculate', 'Calculate', 'Utilities', 'graph', 'text>number', true, '2 + 2', undefined, ''],
  ['stop-shortcut', 'Stop This Shortcut', 'Utilities', 'stop', 'none>none', true, 'Stopped', undefined, ''],
  ['stop-output', 'Stop and Output', 'Utilities', 'stop', 'any>text', true, '', undefined, ''],
  ['summarize-text', 'Summarize Text', 'Utilities', 'document', 'text>text', false, 'Text to summarize', undefined, ''],
];

// type, key, label, placeholder, default (undefined = absent), multi-line
const FIELDS = [
  ['openai-response', 'apiKeyVariable', 'API Key Variable', 'OPENAI_API_KEY', 'OPENAI_API_KEY', false],
  ['openai-response', 'endpoint', 'Endpoint', '/v1/responses', '/v1/responses', false],
  ['openai-response', 'model', 'Model', 'Model id', 'gpt-4.1-mini', false],
  ['openai-response', 'prompt', 'Prompt', 'Prompt — use {input} to include the previous output', '{input}', true],
  ['openai-vision', 'apiKeyVariable', 'API Key Variable', 'OPENAI_API_KEY', 'OPENAI_API_KEY', false],
  ['openai-vision', 'endpoint', 'Endpoint', '/v1/responses', '/v1/responses', false],
  ['openai-vision', 'model', 'Model', 'Vision-capable model id', 'gpt-4.1-mini', false],
  ['openai-vision', 'image', 'Image URL or Path', DOC_IMAGE, undefined, false],
  ['openai-vision', 'prompt', 'Prompt', 'What should OpenAI look for?', 'Describe this image.', true],
  ['openai-tts', 'apiKeyVariable', 'API Key Variable', 'OPENAI_API_KEY', 'OPENAI_API_KEY', false],
  ['openai-tts', 'endpoint', 'Endpoint', '/v1/audio/speech', '/v1/audio/speech', false],
  ['openai-tts', 'model', 'Model', 'TTS model id', 'gpt-4o-mini-tts', false],
  ['openai-tts', 'voice', 'Voice', 'alloy, ash, coral, echo...', 'alloy', false],
  ['openai-tts', 'input', 'Input', 'Text to speak — use {input} for previous output', '{input}', true],
  ['openai-tts', 'outputPath', 'Output File', 'speech.mp3', 'speech.mp3', false],
  ['openai-transcribe', 'apiKeyVariable', 'API Key Variable', 'OPENAI_API_KEY', 'OPENAI_API_KEY', false],
  ['openai-transcribe', 'endpoint', 'Endpoint', '/v1/audio/transcriptions', '/v1/audio/transcriptions', false],
  ['openai-transcribe', 'model', 'Model', 'Transcription model id', 'gpt-4o-transcribe', false],
  ['openai-transcribe', 'file', 'Audio File', 'meeting.mp3 or {input}', undefined, false],
  ['openai-transcribe', 'prompt', 'Prompt', 'Optional vocabulary or context', undefined, true],
  ['openai-translate-audio', 'apiKeyVariable', 'API Key Variable', 'OPENAI_API_KEY', 'OPENAI_API_KEY', false],
  ['openai-translate-audio', 'endpoint', 'Endpoint', '/v1/audio/translations', '/v1/audio/translations', false],
  ['openai-translate-audio', 'model', 'Model', 'whisper-1', 'whisper-1', false],
  ['openai-translate-audio', 'file', 'Audio File', 'interview.m4a or {input}', undefined, false],
  ['openai-translate-audio', 'prompt', 'Prompt', 'Optional context in English', undefined, true],
  ['openai-image', 'apiKeyVariable', 'API Key Variable', 'OPENAI_API_KEY', 'OPENAI_API_KEY', false],
  ['openai-image', 'endpoint', 'Endpoint', '/v1/images/generations', '/v1/images/generations', false],
  ['openai-image', 'model', 'Model', 'Image model id', 'gpt-image-1', false],
  ['openai-image', 'prompt', 'Prompt', 'Image prompt — use {input} for previous output', '{input}', true],
  ['openai-image', 'size', 'Size', '1024x1024', '1024x1024', false],
  ['openai-image', 'outputPath', 'Output File', 'image.png', 'image.png', false],
  ['openai-embedding', 'apiKeyVariable', 'API Key Variable', 'OPENAI_API_KEY', 'OPENAI_API_KEY', false],
  ['openai-embedding', 'endpoint', 'Endpoint', '/v1/embeddings', '/v1/embeddings', false],
  ['openai-embedding', 'model', 'Model', 'Embedding model id', 'text-embedding-3-small', false],
  ['openai-embedding', 'input', 'Input', 'Text to embed — use {input} for previous output', '{input}', true],
  ['openai-custom', 'apiKeyVariable', 'API Key Variable', 'OPENAI_API_KEY', 'OPENAI_API_KEY', false],
  ['openai-custom', 'endpoint', 'Endpoint', '/v1/responses', '/v1/responses', false],
  ['openai-custom', 'method', 'Method', 'POST', 'POST', false],
  ['openai-custom', 'body', 'JSON Body', '{ "model": "...", "input": "{input}" }', '{\n  "model": "gpt-4.1-mini",\n  "input": "{input}"\n}', true],
  ['nimbra-response', 'baseUrl', 'Base URL', LOCAL, LOCAL, false],
  ['nimbra-response', 'endpoint', 'Endpoint', '/v1/chat/completions', '/v1/chat/completions', false],
  ['nimbra-response', 'model', 'Model', 'Local model id', 'llama3', false],
  ['nimbra-response', 'prompt', 'Prompt', 'Prompt — use {input} to include the previous output', '{input}', true],
  ['nimbra-chat', 'baseUrl', 'Base URL', LOCAL, LOCAL, false],
  ['nimbra-chat', 'endpoint', 'Endpoint', '/v1/chat/completions', '/v1/chat/completions', false],
  ['nimbra-chat', 'model', 'Model', 'Local model id', 'llama3', false],
  ['nimbra-chat', 'system', 'System Prompt', 'You are a helpful assistant.', 'You are a helpful assistant.', true],
  ['nimbra-chat', 'prompt', 'User Message', 'Message — use {input} to include the previous output', '{input}', true],
  ['nimbra-embedding', 'baseUrl', 'Base URL', LOCAL, LOCAL, false],
  ['nimbra-embedding', 'endpoint', 'Endpoint', '/v1/embeddings', '/v1/embeddings', false],
  ['nimbra-embedding', 'model', 'Model', 'Embedding model id', 'nomic-embed-text', false],
  ['nimbra-embedding', 'input', 'Input', 'Text to embed — use {input} for previous output', '{input}', true],
  ['send-email', 'to', 'To', DOC_EMAIL, undefined, false],
  ['send-email', 'subject', 'Subject', 'Subject', undefined, false],
  ['send-email', 'body', 'Body', 'Message body — use {variable} to insert saved values', undefined, true],
  ['web-request', 'url', 'URL', DOC_URL, DOC_URL, false],
  ['web-request', 'method', 'Method', 'GET or POST', 'GET', false],
  ['web-request', 'body', 'Body (POST only)', 'Optional request body', undefined, true],
  ['run-shell-command', 'command', 'Command', 'echo Hello from Tavrin', undefined, true],
  ['run-shell-command', 'workingDirectory', 'Working Directory', 'Optional — defaults to the vault folder', undefined, false],
  ['run-shell-command', 'timeoutSeconds', 'Timeout (seconds)', '30', '30', false],
];

// The page's own descriptions, where they differ from the back end's.
const OWN_DESCRIPTIONS = {
  'set-variable': 'Stores a value under a reusable name — leave the parameter empty to capture the previous output. Reference it later as {name}.',
  'if': 'Runs a branch only when a condition matches. Needs nested steps — not executable yet.',
  'repeat': 'Repeats the nested actions a fixed number of times. Needs nested steps — not executable yet.',
  'repeat-each': 'Runs the nested actions once for each item in a list. Needs nested steps — not executable yet.',
  'get-list-item': 'Gets the first, last, random, or indexed item from the previous output.',
  'replace-text': 'Finds and replaces text in the previous output.',
  'open-url': 'Opens a URL in the default browser.',
  'copy-clipboard': 'Copies text (or the previous output) to the system clipboard.',
  'save-file': 'Saves text output to a file (relative paths land in the vault).',
  'list-folder': 'Lists files and folders from a directory (relative paths resolve in the vault).',
  'create-folder': 'Creates a folder (relative paths land in the vault).',
  'run-shell-command': 'Runs a shell command (cmd on Windows, sh elsewhere) and passes along its output. Use {variable} to insert saved values.',
  'calculate': 'Evaluates a math expression — use {variable} to insert saved values.',
};

const ENTRY_KEYS = ['type', 'title', 'category', 'icon', 'description', 'defaultVal', 'defaultParam',
  'supported', 'input', 'output', 'alwaysReadsInput', 'fields'];
const FIELD_KEYS = ['key', 'label', 'placeholder', 'default', 'textarea'];

// Keys must come in the documented order; optional ones only when they apply.
const inOrder = (keys, order) => keys.every((k, i) => i === 0 || order.indexOf(keys[i - 1]) < order.indexOf(k))
  && keys.every((k) => order.includes(k));

describe('catalogue', () => {
  test('categories, grouping and order', () => {
    assert.deepEqual(actionCategories, ['Scripting', 'Text', 'OpenAI', 'Nimbra', 'Media', 'Apps', 'Files', 'Utilities']);
    assert.deepEqual(actionLibrary.map((d) => d.type), ROWS.map((r) => r[0]));
    assert.equal(new Set(actionLibrary.map((d) => d.type)).size, 62);
    const runs = [];
    for (const d of actionLibrary) {
      if (runs.at(-1)?.[0] !== d.category) runs.push([d.category, 0]);
      runs.at(-1)[1] += 1;
    }
    assert.deepEqual(runs, [['Scripting', 14], ['Text', 9], ['OpenAI', 8], ['Nimbra', 3], ['Media', 7],
      ['Apps', 10], ['Files', 5], ['Utilities', 6]]);
  });

  test('every entry: title, icon, data types, flags and defaults, with absent keys absent', () => {
    const urls = new Set();
    for (const [i, [type, title, category, icon, flow, supported, defaultVal, defaultParam, flags]] of ROWS.entries()) {
      const d = actionLibrary[i];
      const where = type;
      assert.ok(inOrder(Object.keys(d), ENTRY_KEYS), `${where}: keys ${Object.keys(d)}`);
      assert.deepEqual([d.type, d.title, d.category, d.icon, `${d.input}>${d.output}`, d.supported],
        [type, title, category, icon, flow, supported], where);
      same(d.defaultVal, defaultVal, `${where} defaultVal`);
      if (defaultVal === DOC_URL) urls.add(d.defaultVal);
      assert.equal('defaultParam' in d, defaultParam !== undefined, `${where}: defaultParam presence`);
      if (defaultParam !== undefined) assert.equal(d.defaultParam, defaultParam, `${where} defaultParam`);
      assert.equal('alwaysReadsInput' in d, flags === 'reads', `${where}: alwaysReadsInput presence`);
      if (flags === 'reads') assert.equal(d.alwaysReadsInput, true);
      assert.equal('fields' in d, flags === 'fields', `${where}: fields presence`);
      if (type in OWN_DESCRIPTIONS) assert.equal(d.description, OWN_DESCRIPTIONS[type], where);
      else assert.ok(typeof d.description === 'string' && d.description.length > 0, `${where}: description`);
      assert.ok(getTypeMeta(d.input) === typeMeta[d.input] && getTypeMeta(d.output) === typeMeta[d.output],
        `${where}: data types are typeMeta keys`);
    }
    const web = getActionDef('web-request').fields.find((f) => f.key === 'url');
    urls.add(web.default).add(web.placeholder);
    assert.equal(urls.size, 1, 'one example web address throughout');
    const counts = {
      supported: actionLibrary.filter((d) => d.supported).length,
      fields: actionLibrary.filter((d) => d.fields).length,
      reads: actionLibrary.filter((d) => d.alwaysReadsInput).map((d) => d.type),
      defaultParam: actionLibrary.filter((d) => 'defaultParam' in d).length,
    };
    assert.deepEqual(counts, { supported: 33, fields: 14, reads: ['get-list-item', 'replace-text', 'save-file'], defaultParam: 14 });
  });

  test('named fields: labels, placeholders, defaults present or absent, multi-line', () => {
    const actual = actionLibrary.flatMap((d) => (d.fields ?? []).map((f) => [d.type, f]));
    assert.deepEqual(actual.map(([t, f]) => `${t}.${f.key}`), FIELDS.map(([t, k]) => `${t}.${k}`));
    for (const [i, [type, key, label, placeholder, dflt, multi]] of FIELDS.entries()) {
      const f = actual[i][1];
      const where = `${type}.${key}`;
      assert.ok(inOrder(Object.keys(f), FIELD_KEYS), `${where}: keys ${Object.keys(f)}`);
      assert.equal(f.label, label, where);
      same(f.placeholder, placeholder, `${where} placeholder`);
      assert.equal('default' in f, dflt !== undefined, `${where}: default presence`);
      if (dflt !== undefined) same(f.default, dflt, `${where} default`);
      assert.equal(f.textarea === true, multi, `${where}: textarea`);
      if (!multi) assert.ok(!('textarea' in f), `${where}: textarea absent`);
    }
  });

  test('a new step takes the defaults; an empty default parameter is kept, not nulled', () => {
    const cases = [
      ['alert', { value: 'Hello from Tavrin.', parameter: null, params: {} }],
      ['show-result', { value: '', parameter: null, params: {} }],
      ['ask-input', { value: 'What do you want to enter?', parameter: 'Text', params: {} }],
      ['set-variable', { value: 'Variable Name', parameter: '', params: {} }],
      ['save-file', { value: 'output.txt', parameter: '', params: {} }],
      ['run-shell-command', { value: '', parameter: null, params: { command: '', workingDirectory: '', timeoutSeconds: '30' } }],
      ['send-email', { value: '', parameter: null, params: { to: '', subject: '', body: '' } }],
    ];
    for (const [type, want] of cases) {
      const def = getActionDef(type);
      assert.deepEqual(newStepFields(def), { type, title: def.title, ...want }, type);
    }
    const body = newStepFields(getActionDef('openai-custom')).params.body;
    assert.equal(body.split('\n').length, 4);
    assert.ok(body.includes('{input}'));
    assert.deepEqual(JSON.parse(body), { model: 'gpt-4.1-mini', input: '{input}' });
    // The new step's params are its own, not the catalogue's.
    const a = newStepFields(getActionDef('web-request'));
    a.params.url = 'changed';
    assert.notEqual(newStepFields(getActionDef('web-request')).params.url, 'changed');
  });

  test('lookups are exact and never reach inherited names', () => {
    const defs = [
      ['show-result', 'show-result'], ['Show-Result', null], [' text', null], ['text ', null],
      ['applescript', null], ['', null], [undefined, null], ['constructor', null], ['__proto__', null],
    ];
    for (const [type, want] of defs) assert.equal(getActionDef(type)?.type ?? null, want, String(type));
    const icons = [
      ['calculate', 'graph'], ['applescript', 'code'], ['get-url', 'external'], ['make-markdown', 'document'],
      ['end-repeat', 'refresh'], ['nope', 'play'], ['', 'play'], [undefined, 'play'], [null, 'play'],
      ['toString', 'play'], ['__proto__', 'play'], ['hasOwnProperty', 'play'],
    ];
    for (const [type, want] of icons) assert.equal(getActionIcon(type), want, String(type));
    assert.deepEqual(Object.keys(legacyIcons), ['applescript', 'get-url', 'make-markdown', 'end-repeat']);
    const metas = [
      ['text', 'Text', '#ff9500'], ['list', 'List', '#af52de'], ['number', 'Number', '#007aff'],
      ['audio', 'Audio', '#34c759'], ['image', 'Image', '#ff2d55'], ['any', 'Any', '#8e8e93'],
      ['none', 'None', '#8e8e93'], ['video', 'Any', '#8e8e93'], [null, 'Any', '#8e8e93'],
      [undefined, 'Any', '#8e8e93'], ['constructor', 'Any', '#8e8e93'], ['Text', 'Any', '#8e8e93'],
    ];
    for (const [t, label, color] of metas) assert.deepEqual(getTypeMeta(t), { label, color }, String(t));
    assert.deepEqual(Object.keys(typeMeta), ['text', 'list', 'number', 'audio', 'image', 'any', 'none']);
  });

  test('every icon is one the kit can draw', async (t) => {
    const file = join(ROOT, 'ui/vendor/vokit/icons.js');
    if (!existsSync(file)) return t.skip('the kit has no icons.js yet');
    const { iconNames } = await import(file);
    const used = new Set([...actionLibrary.map((d) => d.icon), ...Object.values(legacyIcons), 'play']);
    for (const name of used) assert.ok(iconNames.includes(name), name);
  });
});

describe('checkTypeFlow', () => {
  const T = ['text', 'list', 'number', 'audio', 'image', 'any', 'none'];
  // rows: output of the producer; columns: input of the consumer, in the order of T
  const MATRIX = {
    text: 'ok coerce coerce coerce coerce ok ignored',
    list: 'coerce ok coerce coerce coerce ok ignored',
    number: 'coerce coerce ok coerce coerce ok ignored',
    audio: 'coerce coerce coerce ok coerce ok ignored',
    image: 'coerce coerce coerce coerce ok ok ignored',
    any: 'ok ok ok ok ok ok ignored',
    none: 'mismatch mismatch mismatch mismatch mismatch mismatch ignored',
  };
  test('every pair of data types', () => {
    for (const out of T) {
      const want = MATRIX[out].split(' ');
      assert.deepEqual(T.map((inn) => checkTypeFlow(out, inn)), want, `from ${out}`);
    }
  });
  test('every adjacent pair of catalogue types gives one of the four answers', () => {
    const seen = new Set();
    for (const a of actionLibrary) for (const b of actionLibrary) seen.add(checkTypeFlow(a.output, b.input));
    assert.deepEqual([...seen].sort(), ['coerce', 'ignored', 'mismatch', 'ok']);
  });
});

describe('data flow', () => {
  const step = (type, value = '', extra = {}) => ({ type, title: getActionDef(type)?.title ?? type, value, ...extra });
  const withDefaults = (type, over = {}) => {
    const s = newStepFields(getActionDef(type));
    return { ...s, params: { ...s.params, ...over } };
  };
  const LITERAL = 'This step can read the previous output, but you filled its value, so it uses that instead. Clear the value (or insert {input}) to pass data through.';
  const SAVED = "This step reads a saved variable instead of the previous step's output.";

  // name, steps, index of the card under test, expected wire state, label, input caption, (tooltip)
  const CASES = [
    ['literal text into an empty show-result', [step('text', 'Enter text here'), step('show-result')], 1,
      'ok', 'passes Text', 'from Text', "The previous step's Text output flows into this step."],
    ['show-result with its own value', [step('text', 'x'), step('show-result', 'Hello')], 1,
      'literal', 'uses its own value', 'fixed value', LITERAL],
    ['a blank value counts as empty', [step('text', 'x'), step('show-result', ' \n\t')], 1,
      'ok', 'passes Text', 'from Text'],
    ['{input} inside a value', [step('text', 'x'), step('show-result', '{input} world')], 1,
      'ok', 'passes Text', 'from Text'],
    ['a saved variable', [step('set-variable', ' city ', { parameter: 'Oslo' }), step('text', 'x'), step('show-result', '{city}')], 2,
      'literal', 'uses its own value', 'fixed value', SAVED],
    ['a variable defined after the step does not count', [step('text', 'x'), step('show-result', '{city}'), step('set-variable', 'city')], 1,
      'ok', 'passes Text', 'from Text'],
    ['a token no earlier step defines refers upstream', [step('text', 'x'), step('show-result', '{town}')], 1,
      'ok', 'passes Text', 'from Text'],
    ['a known variable beside an unknown one', [step('set-variable', 'a', { parameter: '1' }), step('text', 'x'), step('show-result', '{a} {b}')], 2,
      'ok', 'passes Text', 'from Text'],
    ['after a set-variable, which passes nothing on', [step('set-variable', 'a', { parameter: '1' }), step('show-result')], 1,
      'mismatch', 'needs Any, none above', 'from Set Variable'],
    ['variable names compare exactly', [step('set-variable', 'city', { parameter: '1' }), step('text', 'x'), step('show-result', '{ city }')], 2,
      'ok', 'passes Text', 'from Text'],
    ['{step:} reference', [step('text', 'x'), step('alert'), step('show-result', 'see {step:step-1}')], 2,
      'mismatch', 'needs Any, none above', 'from Show Alert',
      'This step reads input, but the step above produces no output. Give the step above an output, or set a value here.'],
    ['alert then an empty show-result', [step('alert', 'Hi'), step('show-result')], 1,
      'mismatch', 'needs Any, none above', 'from Show Alert'],
    ['a step that never reads', [step('text', 'x'), step('wait', '1')], 1,
      'sequential', 'runs next', 'fixed value',
      'This step type does not read the previous output — it just runs after the step above.'],
    ['always reads, even with a value', [step('split'), step('replace-text', 'a', { parameter: 'b' })], 1,
      'coerce', 'converts List → Text', 'from Split Text',
      "The previous step's List output is converted to Text for this step."],
    ['number into text', [step('calculate', '2+2'), step('change-case')], 1, 'coerce', 'converts Number → Text', 'from Calculate'],
    ['model step with its default fields', [step('text', 'x'), withDefaults('openai-response')], 1,
      'ok', 'passes Text', 'from Text'],
    ['model step with a plain prompt', [step('text', 'x'), withDefaults('openai-response', { prompt: 'Say hi' })], 1,
      'literal', 'uses its own value', 'fixed value'],
    ['configuration fields are not payload', [step('text', 'x'), withDefaults('openai-response', { prompt: '' })], 1,
      'ok', 'passes Text', 'from Text'],
    ['a token in a configuration field still refers upstream', [step('text', 'x'), withDefaults('nimbra-chat', { prompt: 'hi', system: 'x', model: '{input}' })], 1,
      'ok', 'passes Text', 'from Text'],
    ['field values come from params, not the value', [step('text', 'x'), { ...withDefaults('run-shell-command'), value: 'ignored' }], 1,
      'ok', 'passes Text', 'from Text'],
    ['absent params of a field type', [step('text', 'x'), step('run-shell-command')], 1, 'ok', 'passes Text', 'from Text'],
    ['unknown type after alert', [step('alert'), { type: 'get-url', title: 'Fetch', value: '' }], 1,
      'mismatch', 'needs Any, none above', 'from Show Alert'],
    ['unknown type after text', [step('text', 'x'), { type: 'get-url', title: 'Fetch', value: '' }], 1,
      'ok', 'passes Text', 'from Text'],
    ['unknown type with a value', [step('text', 'x'), { type: 'get-url', title: 'Fetch', value: 'u' }], 1,
      'literal', 'uses its own value', 'fixed value'],
    ['caption names an unknown step above by its title', [{ type: 'get-url', title: 'Fetch', value: 'u' }, step('show-result')], 1,
      'ok', 'passes Any', 'from Fetch'],
    ['an untitled unknown step above is named by its type', [{ type: 'get-url', title: '', value: 'u' }, step('show-result')], 1,
      'ok', 'passes Any', 'from get-url'],
    // A set-variable stores its parameter, or the previous output when that is blank.
    ['set-variable with an empty parameter captures the output', [step('text', 'x'), step('set-variable', 'name', { parameter: '' })], 1,
      'ok', 'passes Text', 'from Text'],
    ['set-variable with an absent parameter captures the output', [step('text', 'x'), step('set-variable', 'name')], 1,
      'ok', 'passes Text', 'from Text'],
    ['set-variable with a parameter stores that', [step('text', 'x'), step('set-variable', 'name', { parameter: 'Oslo' })], 1,
      'literal', 'uses its own value', 'fixed value'],
    ['set-variable parameter referring upstream', [step('text', 'x'), step('set-variable', 'name', { parameter: 'at {input}' })], 1,
      'ok', 'passes Text', 'from Text'],
  ];

  test('wire, label, tooltip and caption', () => {
    for (const [name, steps, index, state, label, inSrc, title] of CASES) {
      const f = deriveFlow(steps, index);
      assert.deepEqual([f.wireState, f.wireLabel, f.inSrc], [state, label, inSrc], name);
      if (title) assert.equal(f.wireTitle, title, name);
      assert.equal(f.prevStep, steps[index - 1], name);
    }
  });

  test('the first card has no wire; its caption depends on reading', () => {
    const cases = [
      [step('show-result'), true, 'shortcut input'],
      [step('show-result', 'Hi'), false, 'fixed value'],
      [step('text', 'x'), false, 'fixed value'],
      [{ type: 'legacy', title: 'Old' }, true, 'shortcut input'],
    ];
    for (const [s, reads, inSrc] of cases) {
      const f = deriveFlow([s, step('text')], 0);
      assert.deepEqual([f.wireState, f.reads, f.inSrc], [null, reads, inSrc], s.type);
      assert.ok(!('prevStep' in f) && !('prevOut' in f));
    }
  });

  test('types, reading and catalogue entry of the step', () => {
    let f = deriveFlow([step('text', 'x'), step('wait', '1')], 1);
    assert.deepEqual([f.actionDef.type, f.inType, f.outType, f.readsInput, f.reads, f.prevOut, f.prevDef.type],
      ['wait', 'none', 'none', false, false, 'text', 'text']);
    f = deriveFlow([{ type: 'nope', value: 'v' }, { type: 'nope2', value: '' }], 1);
    assert.deepEqual([f.actionDef, f.inType, f.outType, f.readsInput, f.reads, f.prevDef, f.prevOut],
      [null, 'any', 'any', true, true, null, 'any']);
  });

  test('no step at the index gives no flow', () => {
    for (const [steps, index] of [[[], 0], [[step('text')], 1], [[step('text')], -1], [null, 0], [[step('text')], 0.5]]) {
      assert.equal(deriveFlow(steps, index), null, JSON.stringify([steps, index]));
    }
  });

  test('tokens and known variables', () => {
    assert.deepEqual(findTokens('a {input} {step:step-2} {} {x}{y} {{z}}'), ['input', 'step:step-2', 'x', 'y', '{z']);
    assert.deepEqual(findTokens(null), []);
    // A "{" that no "}" follows opens nothing; one inside a token belongs to it.
    for (const [s, tokens] of [['{a', []], ['{a {b', []], ['{a {b}', ['a {b']], ['}{a}{', ['a']], ['{}{}}', []], ['{\n}', ['\n']]]) {
      assert.deepEqual(findTokens(s), tokens, JSON.stringify(s));
    }
    // A pasted document of unclosed braces is scanned once, not once per brace.
    assert.deepEqual(findTokens('x{'.repeat(1 << 19)), []);
    const steps = [step('set-variable', ' b '), step('set-variable', '  '), step('set-variable', 'a'),
      step('text', 'c'), step('set-variable', 'b'), step('set-variable', 'late')];
    assert.deepEqual(knownVariables(steps, 5), ['b', 'a']);
    assert.deepEqual(configFieldKeys, ['apiKeyVariable', 'baseUrl', 'endpoint', 'model', 'method', 'voice',
      'size', 'outputPath', 'workingDirectory', 'timeoutSeconds']);
  });

  test('data menu: previous output, earlier producing steps by position, variables', () => {
    const steps = [step('text', 'x'), step('set-variable', ' city '), step('wait'), { type: 'old-one', value: '' },
      step('set-variable', 'city'), step('show-result')];
    const m = dataMenu(steps, 5);
    assert.equal(m.shown, true);
    assert.equal(m.previous, null, 'the step above passes nothing');
    assert.deepEqual(m.steps, [
      { position: 1, label: 'Text', outType: 'text', token: '{step:step-1}' },
      { position: 4, label: 'old-one', outType: 'any', token: '{step:step-4}' },
    ]);
    assert.deepEqual(m.variables, [{ name: 'city', token: '{city}' }]);
    assert.deepEqual(dataMenu(steps, 1).previous, { label: 'Previous output', token: '{input}' });
  });

  test('data menu offers positional ids, whatever the steps own ids are', () => {
    const steps = [{ ...step('text', 'a'), id: 'step-1' }, { ...step('text', 'b'), id: 'step-170000-ab' },
      { ...step('text', 'c'), id: 'step-2' }, step('show-result')];
    assert.deepEqual(dataMenu(steps, 3).steps.map((s) => s.token), ['{step:step-1}', '{step:step-2}', '{step:step-3}']);
  });

  test('data menu is hidden on the first card, on comments, and with nothing to offer', () => {
    assert.equal(dataMenu([step('show-result')], 0).shown, false);
    assert.equal(dataMenu([step('text', 'x'), step('comment')], 1).shown, false);
    assert.equal(dataMenu([step('alert'), step('wait'), step('show-result')], 2).shown, false);
    assert.equal(dataMenu([step('set-variable', 'v'), step('show-result')], 1).shown, true);
  });
});
