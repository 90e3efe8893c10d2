// The page's catalogue of step types and the data that flows between steps.
// Data and pure functions only: no state, no imports, no DOM, no commands.
// The back end keeps its own table; the two agree on types, order, titles and
// categories, and differ in a few flags and descriptions on purpose.

export const actionCategories = ['Scripting', 'Text', 'OpenAI', 'Nimbra', 'Media', 'Apps', 'Files', 'Utilities'];

// The colours of the editor's data types and step categories, each written once.
export const palette = {
  red: '#ff3b30',
  orange: '#ff9500',
  green: '#34c759',
  blue: '#007aff',
  purple: '#af52de',
  pink: '#ff2d55',
  grey: '#8e8e93',
  openai: '#10a37f',
  nimbra: '#6d3bd6',
};

export const typeMeta = {
  text: { label: 'Text', color: palette.orange },
  list: { label: 'List', color: palette.purple },
  number: { label: 'Number', color: palette.blue },
  audio: { label: 'Audio', color: palette.green },
  image: { label: 'Image', color: palette.pink },
  any: { label: 'Any', color: palette.grey },
  none: { label: 'None', color: palette.grey },
};

// The step types the page performs itself in every mode (they need a surface:
// a dialog, a toast, speech); the run driver hands every other type to the
// back end. The catalogue below states only what the back end runs.
export const uiOnlyTypes = ['alert', 'notification', 'speak', 'ask-input', 'show-result'];
// Performed by the page, yet still shown as planned.
const PREVIEW_ON_PAGE = ['notification'];

// A run names a step to the back end by its 1-based position in the saved file,
// and the data picker refers to earlier outputs the same way.
export const positionalStepId = (index) => `step-${index + 1}`;

// Icons of retired step types that stored shortcuts may still hold.
export const legacyIcons = {
  applescript: 'code',
  'get-url': 'external',
  'make-markdown': 'document',
  'end-repeat': 'refresh',
};

// Addresses of domains reserved for documentation.
const EXAMPLE_URL = 'https://example.com';
const EXAMPLE_IMAGE = 'https://example.com/photo.jpg';
const EXAMPLE_RECIPIENT = 'someone@example.com';
// Same default as the back end's local chat steps.
const LOCAL_SERVER = 'http://127.0.0.1:11435';

// A named parameter; `default` and `textarea` only where they apply, since an
// absent default and an empty one are told apart by presence.
function field(key, label, placeholder, dflt, textarea) {
  const f = { key, label, placeholder };
  if (dflt !== undefined) f.default = dflt;
  if (textarea) f.textarea = true;
  return f;
}

const MULTI = true;
const apiKeyField = () => field('apiKeyVariable', 'API Key Variable', 'OPENAI_API_KEY', 'OPENAI_API_KEY');
const endpointField = (path) => field('endpoint', 'Endpoint', path, path);
const baseUrlField = () => field('baseUrl', 'Base URL', LOCAL_SERVER, LOCAL_SERVER);

// One entry, keys in catalogue order; the optional keys appear only when given.
// `engine`: the back end runs the type. A type counts as executable (no
// "preview" badge) when the back end or the page performs it.
function action(category, type, title, icon, flow, engine, defaultVal, description, opts = {}) {
  const [input, output] = flow.split('>');
  const def = { type, title, category, icon, description, defaultVal };
  if (opts.param !== undefined) def.defaultParam = opts.param;
  def.supported = engine || (uiOnlyTypes.includes(type) && !PREVIEW_ON_PAGE.includes(type));
  def.input = input;
  def.output = output;
  if (opts.reads) def.alwaysReadsInput = true;
  if (opts.fields) def.fields = opts.fields;
  return def;
}

const Y = true;
const N = false;

export const actionLibrary = [
  // Scripting
  ...[
    ['show-result', 'Show Result', 'info', 'any>text', Y, '',
      'Displays the current output in the runner.'],
    ['ask-input', 'Ask for Input', 'edit', 'none>text', N, 'What do you want to enter?',
      'Prompts the user for text, a number, or a URL.', { param: 'Text' }],
    ['alert', 'Show Alert', 'alert', 'none>none', N, 'Hello from Tavrin.',
      'Displays a modal message that needs acknowledgement.'],
    ['comment', 'Comment', 'help', 'none>none', Y, 'Document this part of the shortcut...',
      'Adds a note that does not run.'],
    ['set-variable', 'Set Variable', 'tag', 'any>none', Y, 'Variable Name',
      'Stores a value under a reusable name — leave the parameter empty to capture the previous output. Reference it later as {name}.',
      { param: '' }],
    ['get-variable', 'Get Variable', 'tag', 'none>text', Y, 'Variable Name',
      'Reads a value saved earlier in the shortcut.'],
    ['if', 'If', 'filter', 'any>none', N, 'Input contains text',
      'Runs a branch only when a condition matches. Needs nested steps — not executable yet.',
      { param: 'Continue' }],
    ['repeat', 'Repeat', 'refresh', 'none>none', N, '3',
      'Repeats the nested actions a fixed number of times. Needs nested steps — not executable yet.'],
    ['repeat-each', 'Repeat with Each', 'refresh', 'list>none', N, '',
      'Runs the nested actions once for each item in a list. Needs nested steps — not executable yet.'],
    ['choose-menu', 'Choose from Menu', 'checklist', 'none>text', N, 'Option A\nOption B\nOption C',
      'Presents named options and continues from the selected option.'],
    ['choose-list', 'Choose from List', 'checklist', 'list>text', N, 'First item\nSecond item\nThird item',
      'Lets the user select one or more items from a list.'],
    ['get-list-item', 'Get Item from List', 'layers', 'list>text', Y, 'First Item',
      'Gets the first, last, random, or indexed item from the previous output.', { reads: true }],
    ['count', 'Count', 'graph', 'any>number', Y, '',
      'Counts items, characters, words, or lines.', { param: 'Items' }],
    ['wait', 'Wait', 'clock', 'none>none', Y, '1',
      'Pauses execution for a number of seconds.'],
  ].map((row) => action('Scripting', ...row)),
  // Text
  ...[
    ['text', 'Text', 'document', 'none>text', Y, 'Enter text here',
      'Provides plain text to the next action.'],
    ['get-text', 'Get Text from Input', 'document', 'any>text', Y, '',
      'Extracts readable text from the current input.'],
    ['combine-text', 'Combine Text', 'layers', 'list>text', Y, '',
      'Joins a list of text values with a separator.', { param: 'New Lines' }],
    ['replace-text', 'Replace Text', 'edit', 'text>text', Y, 'Find text',
      'Finds and replaces text in the previous output.', { param: 'Replacement', reads: true }],
    ['split', 'Split Text', 'layers', 'text>list', Y, '',
      'Divides text into a list by lines, spaces, commas, or custom text.', { param: 'New Lines' }],
    ['change-case', 'Change Case', 'edit', 'text>text', Y, '',
      'Converts text to uppercase, lowercase, or title case.', { param: 'Title Case' }],
    ['trim-whitespace', 'Trim Whitespace', 'minus', 'text>text', Y, '',
      'Removes extra spaces and blank lines from text.'],
    ['speak', 'Speak Text', 'play', 'text>none', N, 'This is a voice narration.',
      'Reads text aloud using the system speech engine when available.'],
    ['translate-text', 'Translate Text', 'external', 'text>text', N, 'Text to translate',
      'Translates text through the configured translation provider.', { param: 'English' }],
  ].map((row) => action('Text', ...row)),
  // OpenAI
  ...[
    ['openai-response', 'OpenAI Text Response', 'sparkles', 'text>text', Y, 'Write a concise answer.',
      'Calls the OpenAI Responses endpoint with a prompt and optional previous output.', { fields: [
        apiKeyField(),
        endpointField('/v1/responses'),
        field('model', 'Model', 'Model id', 'gpt-4.1-mini'),
        field('prompt', 'Prompt', 'Prompt — use {input} to include the previous output', '{input}', MULTI),
      ] }],
    ['openai-vision', 'OpenAI Vision', 'image', 'any>text', N, '',
      'Analyzes an image URL or file reference through a vision-capable OpenAI model.', { fields: [
        apiKeyField(),
        endpointField('/v1/responses'),
        field('model', 'Model', 'Vision-capable model id', 'gpt-4.1-mini'),
        field('image', 'Image URL or Path', `${EXAMPLE_IMAGE} or {input}`),
        field('prompt', 'Prompt', 'What should OpenAI look for?', 'Describe this image.', MULTI),
      ] }],
    ['openai-tts', 'OpenAI Text to Speech', 'volume', 'text>audio', N, '',
      'Generates speech audio from text through the OpenAI audio speech endpoint.', { fields: [
        apiKeyField(),
        endpointField('/v1/audio/speech'),
        field('model', 'Model', 'TTS model id', 'gpt-4o-mini-tts'),
        field('voice', 'Voice', 'alloy, ash, coral, echo...', 'alloy'),
        field('input', 'Input', 'Text to speak — use {input} for previous output', '{input}', MULTI),
        field('outputPath', 'Output File', 'speech.mp3', 'speech.mp3'),
      ] }],
    ['openai-transcribe', 'OpenAI Transcribe Audio', 'mic', 'any>text', N, '',
      'Transcribes an audio file through the OpenAI audio transcription endpoint.', { fields: [
        apiKeyField(),
        endpointField('/v1/audio/transcriptions'),
        field('model', 'Model', 'Transcription model id', 'gpt-4o-transcribe'),
        field('file', 'Audio File', 'meeting.mp3 or {input}'),
        field('prompt', 'Prompt', 'Optional vocabulary or context', undefined, MULTI),
      ] }],
    ['openai-translate-audio', 'OpenAI Translate Audio', 'mic', 'any>text', N, '',
      'Translates an audio file into English through the OpenAI audio translations endpoint.', { fields: [
        apiKeyField(),
        endpointField('/v1/audio/translations'),
        field('model', 'Model', 'whisper-1', 'whisper-1'),
        field('file', 'Audio File', 'interview.m4a or {input}'),
        field('prompt', 'Prompt', 'Optional context in English', undefined, MULTI),
      ] }],
    ['openai-image', 'OpenAI Image Generation', 'image', 'text>image', N, '',
      'Creates an image from a prompt through the OpenAI image generation endpoint.', { fields: [
        apiKeyField(),
        endpointField('/v1/images/generations'),
        field('model', 'Model', 'Image model id', 'gpt-image-1'),
        field('prompt', 'Prompt', 'Image prompt — use {input} for previous output', '{input}', MULTI),
        field('size', 'Size', '1024x1024', '1024x1024'),
        field('outputPath', 'Output File', 'image.png', 'image.png'),
      ] }],
    ['openai-embedding', 'OpenAI Embedding', 'graph', 'text>text', N, '',
      'Creates vector embeddings from text through the OpenAI embeddings endpoint.', { fields: [
        apiKeyField(),
        endpointField('/v1/embeddings'),
        field('model', 'Model', 'Embedding model id', 'text-embedding-3-small'),
        field('input', 'Input', 'Text to embed — use {input} for previous output', '{input}', MULTI),
      ] }],
    ['openai-custom', 'OpenAI Custom Endpoint', 'code', 'any>text', N, '',
      'Prepares a custom OpenAI API call with an endpoint path and JSON body.', { fields: [
        apiKeyField(),
        endpointField('/v1/responses'),
        field('method', 'Method', 'POST', 'POST'),
        field('body', 'JSON Body', '{ "model": "...", "input": "{input}" }',
          '{\n  "model": "gpt-4.1-mini",\n  "input": "{input}"\n}', MULTI),
      ] }],
  ].map((row) => action('OpenAI', ...row)),
  // Nimbra
  ...[
    ['nimbra-response', 'Nimbra Text Response', 'sparkles', 'text>text', Y, 'Write a concise answer.',
      'Calls a local Nimbra (OpenAI-compatible) server with a prompt and optional previous output.', { fields: [
        baseUrlField(),
        endpointField('/v1/chat/completions'),
        field('model', 'Model', 'Local model id', 'llama3'),
        field('prompt', 'Prompt', 'Prompt — use {input} to include the previous output', '{input}', MULTI),
      ] }],
    ['nimbra-chat', 'Nimbra Chat', 'help', 'text>text', Y, '',
      'Sends a system prompt and user message to a local Nimbra (OpenAI-compatible) chat endpoint.', { fields: [
        baseUrlField(),
        endpointField('/v1/chat/completions'),
        field('model', 'Model', 'Local model id', 'llama3'),
        field('system', 'System Prompt', 'You are a helpful assistant.', 'You are a helpful assistant.', MULTI),
        field('prompt', 'User Message', 'Message — use {input} to include the previous output', '{input}', MULTI),
      ] }],
    ['nimbra-embedding', 'Nimbra Embedding', 'graph', 'text>text', N, '',
      'Creates vector embeddings from text through a local Nimbra (OpenAI-compatible) embeddings endpoint.', { fields: [
        baseUrlField(),
        endpointField('/v1/embeddings'),
        field('model', 'Model', 'Embedding model id', 'nomic-embed-text'),
        field('input', 'Input', 'Text to embed — use {input} for previous output', '{input}', MULTI),
      ] }],
  ].map((row) => action('Nimbra', ...row)),
  // Media
  ...[
    ['find-media', 'Find Media', 'search', 'none>list', N, 'Images',
      'Searches images, videos, or audio from a selected folder or library.', { param: 'All' }],
    ['get-latest-media', 'Get Latest Media', 'clock', 'none>list', N, '5',
      'Gets the most recent images, videos, or audio items.', { param: 'Images' }],
    ['save-media', 'Save Media', 'save', 'list>none', N, 'Output folder',
      'Saves generated or selected media to a folder.'],
    ['resize-image', 'Resize Image', 'maximize', 'any>any', N, '1024',
      'Resizes an image to a target width, height, or percentage.', { param: 'Width' }],
    ['crop-image', 'Crop Image', 'minimize', 'any>any', N, '16:9',
      'Crops an image to a rectangle or aspect ratio.'],
    ['play-audio', 'Play Audio', 'play', 'text>none', N, 'Audio file',
      'Plays an audio file or stream.'],
    ['transcribe-audio', 'Transcribe Audio', 'document', 'any>text', N, 'Audio file',
      'Turns speech in an audio file into text.'],
  ].map((row) => action('Media', ...row)),
  // Apps
  ...[
    ['send-email', 'Send Email', 'external', 'none>none', Y, '',
      'Opens the default mail client with recipient, subject, and body prefilled.', { fields: [
        field('to', 'To', EXAMPLE_RECIPIENT),
        field('subject', 'Subject', 'Subject'),
        field('body', 'Body', 'Message body — use {variable} to insert saved values', undefined, MULTI),
      ] }],
    ['add-calendar-event', 'Add Calendar Event', 'calendar', 'none>none', N, 'New event',
      'Creates a calendar event through a configured calendar provider.'],
    ['add-reminder', 'Add Reminder', 'checklist', 'none>none', N, 'New reminder',
      'Creates a task in the configured reminders provider.'],
    ['open-app', 'Open App', 'external', 'none>none', N, 'App name',
      'Launches an installed app by name or path.'],
    ['create-note', 'Create Note', 'document', 'none>none', N, 'Note title',
      'Creates a note in the configured notes provider.', { param: 'Note body' }],
    ['web-request', 'Get Contents of URL', 'external', 'none>text', Y, '',
      'Runs a GET or POST request and passes along the response.', { fields: [
        field('url', 'URL', EXAMPLE_URL, EXAMPLE_URL),
        field('method', 'Method', 'GET or POST', 'GET'),
        field('body', 'Body (POST only)', 'Optional request body', undefined, MULTI),
      ] }],
    ['open-url', 'Open URL', 'external', 'text>none', Y, EXAMPLE_URL,
      'Opens a URL in the default browser.'],
    ['device-details', 'Get Device Details', 'info', 'none>text', Y, 'Platform',
      'Returns platform, architecture, and app environment details.'],
    ['notification', 'Show Notification', 'info', 'none>none', N, 'Task completed successfully.',
      'Shows a local in-app notification.'],
    ['copy-clipboard', 'Copy to Clipboard', 'copy', 'text>none', Y, '',
      'Copies text (or the previous output) to the system clipboard.'],
  ].map((row) => action('Apps', ...row)),
  // Files
  ...[
    ['save-file', 'Save File', 'save', 'text>none', Y, 'output.txt',
      'Saves text output to a file (relative paths land in the vault).', { param: '', reads: true }],
    ['list-folder', 'Get Contents of Folder', 'folder', 'none>list', Y, '',
      'Lists files and folders from a directory (relative paths resolve in the vault).'],
    ['create-folder', 'Create Folder', 'folder', 'none>none', Y, 'New Folder',
      'Creates a folder (relative paths land in the vault).'],
    ['make-pdf', 'Make PDF', 'document', 'text>none', N, '',
      'Converts supported text, HTML, or images into a PDF.'],
    ['extract-pdf-text', 'Get Text from PDF', 'document', 'any>text', N, 'PDF file',
      'Extracts searchable text from a PDF.'],
  ].map((row) => action('Files', ...row)),
  // Utilities
  ...[
    ['run-shortcut', 'Run Shortcut', 'command', 'none>text', Y, 'Shortcut name',
      'Calls another saved Tavrin shortcut.'],
    ['run-shell-command', 'Run Shell Script', 'command', 'text>text', Y, '',
      'Runs a shell command (cmd on Windows, sh elsewhere) and passes along its output. Use {variable} to insert saved values.',
      { fields: [
        field('command', 'Command', 'echo Hello from Tavrin', undefined, MULTI),
        field('workingDirectory', 'Working Directory', 'Optional — defaults to the vault folder'),
        field('timeoutSeconds', 'Timeout (seconds)', '30', '30'),
      ] }],
    ['calculate', 'Calculate', 'graph', 'text>number', Y, '2 + 2',
      'Evaluates a math expression — use {variable} to insert saved values.'],
    ['stop-shortcut', 'Stop This Shortcut', 'stop', 'none>none', Y, 'Stopped',
      'Stops execution immediately.'],
    ['stop-output', 'Stop and Output', 'stop', 'any>text', Y, '',
      'Stops execution and returns the current value.'],
    ['summarize-text', 'Summarize Text', 'document', 'text>text', N, 'Text to summarize',
      'Summarizes text using the configured AI provider.'],
  ].map((row) => action('Utilities', ...row)),
];

// A Map, so that names like "constructor" find nothing.
const byType = new Map(actionLibrary.map((def) => [def.type, def]));
const has = (obj, key) => typeof key === 'string' && Object.prototype.hasOwnProperty.call(obj, key);

export function getActionDef(type) {
  return byType.get(type) ?? null;
}

export function getActionIcon(type) {
  const def = byType.get(type);
  if (def) return def.icon;
  return has(legacyIcons, type) ? legacyIcons[type] : 'play';
}

export function getTypeMeta(t) {
  return has(typeMeta, t) ? typeMeta[t] : typeMeta.any;
}

// How a producer's output type meets the next step's input type. The input
// side is tested first: a step that does not read is never a mismatch.
export function checkTypeFlow(outType, inType) {
  if (inType === 'none') return 'ignored';
  if (outType === 'none') return 'mismatch';
  if (outType === 'any' || inType === 'any') return 'ok';
  if (outType === inType) return 'ok';
  return 'coerce';
}

// The value, parameter and named parameters of a new step of this type (the
// caller gives it an id). An empty default parameter is a parameter.
export function newStepFields(def) {
  const params = {};
  for (const f of def.fields ?? []) params[f.key] = f.default ?? '';
  return {
    type: def.type,
    title: def.title,
    value: def.defaultVal,
    parameter: def.defaultParam ?? null,
    params,
  };
}

// ---- Data flow between steps (advisory: drawn on the editor's cards) ----

// Named parameters that configure a request rather than carry its payload.
export const configFieldKeys = [
  'apiKeyVariable', 'baseUrl', 'endpoint', 'model', 'method', 'voice', 'size', 'outputPath',
  'workingDirectory', 'timeoutSeconds',
];

const text = (v) => (v == null ? '' : String(v));

// The texts a step's inputs hold: its named parameters in field order, or its
// value. A set-variable's parameter is where its stored text lives, so it
// counts too.
export function stepFieldValues(step, def = getActionDef(step?.type)) {
  if (def?.fields) return def.fields.map((f) => text(step?.params?.[f.key]));
  if (step?.type === 'set-variable') return [text(step?.value), text(step?.parameter)];
  return [text(step?.value)];
}

// The texts that are the step's own data, without its configuration. For
// set-variable the value is the variable's name and the parameter its data.
export function stepPayloadValues(step, def = getActionDef(step?.type)) {
  if (def?.fields) {
    return def.fields.filter((f) => !configFieldKeys.includes(f.key)).map((f) => text(step?.params?.[f.key]));
  }
  if (step?.type === 'set-variable') return [text(step?.parameter)];
  return [text(step?.value)];
}

// Inner texts of the "{...}" tokens in a text, in order: each "{" up to the next
// "}", the same tokens as /\{([^}]+)\}/g. Scanned by hand because that pattern
// backtracks over the rest of the text at every "{" that no "}" follows, which
// freezes the page on a pasted document.
export function findTokens(s) {
  const str = text(s);
  const tokens = [];
  let from = 0;
  for (;;) {
    const open = str.indexOf('{', from);
    if (open < 0) break;
    const close = str.indexOf('}', open + 1);
    if (close < 0) break; // no "}" after this point: no more tokens
    if (close === open + 1) {
      from = open + 1; // "{}" is no token; a "{" inside it may still open one
      continue;
    }
    tokens.push(str.slice(open + 1, close));
    from = close + 1;
  }
  return tokens;
}

// Names that the set-variable steps before `index` define: trimmed, distinct,
// in order of first appearance.
export function knownVariables(steps, index) {
  const names = [];
  const list = Array.isArray(steps) ? steps : [];
  for (let i = 0; i < index && i < list.length; i++) {
    const s = list[i];
    if (s?.type !== 'set-variable') continue;
    const name = text(s.value).trim();
    if (name && !names.includes(name)) names.push(name);
  }
  return names;
}

// Whether the step will use the previous output, and whether its tokens name
// saved variables only. `known` is the list from knownVariables.
export function stepReads(step, known = []) {
  const def = getActionDef(step?.type);
  const inType = def ? def.input : 'any';
  const readsInput = inType !== 'none';
  const tokens = findTokens(stepFieldValues(step, def).join('\n'));
  const refsOnlyKnownVars = tokens.length > 0 && tokens.every((t) => known.includes(t));
  const valueRefsUpstream = tokens.length > 0 && !refsOnlyKnownVars;
  const hasPayloadValue = stepPayloadValues(step, def).some((v) => v.trim() !== '');
  const reads = readsInput && (def?.alwaysReadsInput === true || valueRefsUpstream || !hasPayloadValue);
  return { readsInput, reads, refsOnlyKnownVars, valueRefsUpstream, hasPayloadValue };
}

const outputOf = (def) => (def ? def.output : 'any');

// The flow of the step at `index`: how the step above feeds it, for its wire
// and ports. Null when there is no step there.
export function deriveFlow(steps, index) {
  const list = Array.isArray(steps) ? steps : [];
  if (!Number.isInteger(index) || index < 0 || index >= list.length) return null;
  const step = list[index];
  const actionDef = getActionDef(step?.type);
  const inType = actionDef ? actionDef.input : 'any';
  const outType = outputOf(actionDef);
  const r = stepReads(step, knownVariables(list, index));
  const flow = {
    actionDef, inType, outType, readsInput: r.readsInput, reads: r.reads,
    wireState: null, wireLabel: null, wireTitle: null, inSrc: '',
  };
  if (index === 0) {
    flow.inSrc = r.reads ? 'shortcut input' : 'fixed value';
    return flow;
  }
  const prevStep = list[index - 1];
  const prevDef = getActionDef(prevStep?.type);
  const prevOut = outputOf(prevDef);
  Object.assign(flow, { prevStep, prevDef, prevOut });

  let state;
  if (!r.readsInput) state = 'sequential';
  else if (!r.reads) state = 'literal';
  else state = checkTypeFlow(prevOut, inType);
  const out = getTypeMeta(prevOut).label;
  const inn = getTypeMeta(inType).label;
  const wires = {
    ok: [`passes ${out}`, `The previous step's ${out} output flows into this step.`],
    coerce: [`converts ${out} → ${inn}`,
      `The previous step's ${out} output is converted to ${inn} for this step.`],
    mismatch: [`needs ${inn}, none above`,
      'This step reads input, but the step above produces no output. Give the step above an output, or set a value here.'],
    literal: ['uses its own value', r.refsOnlyKnownVars
      ? "This step reads a saved variable instead of the previous step's output."
      : 'This step can read the previous output, but you filled its value, so it uses that instead. Clear the value (or insert {input}) to pass data through.'],
    sequential: ['runs next',
      'This step type does not read the previous output — it just runs after the step above.'],
  };
  flow.wireState = state;
  [flow.wireLabel, flow.wireTitle] = wires[state];
  // An unknown type shows its own title; an untitled one its type.
  const prevTitle = prevDef ? prevDef.title : (text(prevStep?.title) || text(prevStep?.type));
  flow.inSrc = r.reads ? `from ${prevTitle}` : 'fixed value';
  return flow;
}

// What the "Insert data" menu of the card at `index` offers, grouped. `shown`
// is false for comment steps and when there is nothing to offer.
export function dataMenu(steps, index) {
  const list = Array.isArray(steps) ? steps : [];
  const end = Math.min(Math.max(0, index), list.length);
  const previous = end > 0 && outputOf(getActionDef(list[end - 1]?.type)) !== 'none'
    ? { label: 'Previous output', token: '{input}' } : null;
  const sources = [];
  for (let i = 0; i < end; i++) {
    const def = getActionDef(list[i]?.type);
    const outType = outputOf(def);
    if (outType === 'none') continue;
    sources.push({ position: i + 1, label: def ? def.title : text(list[i]?.type), outType, token: `{step:${positionalStepId(i)}}` });
  }
  const variables = knownVariables(list, end).map((name) => ({ name, token: `{${name}}` }));
  const shown = list[index]?.type !== 'comment' && (previous !== null || sources.length > 0 || variables.length > 0);
  return { shown, previous, steps: sources, variables };
}
