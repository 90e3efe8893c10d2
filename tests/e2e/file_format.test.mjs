// The shortcut files a real save writes, read by other YAML libraries: npm yaml as a YAML 1.1 and
// as a YAML 1.2 core-schema reader, js-yaml, PyYAML (its C and its Python loader), ruamel and Ruby's
// Psych, the last ones taking more than YAML does. Every text the shortcut holds must come back
// as that same text from each, and every params key as a key of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import YAML from 'yaml';
import jsYaml from 'js-yaml';

const BINARY = resolve(process.env.TAVRIN_BINARY || 'build/tavrin');
// Debian's, where its python3-yaml and python3-ruamel.yaml are (scripts/setup --tests).
const PYTHON = '/usr/bin/python3';

// Plain, each of these is something else than a text to some YAML reader.
const TYPED = [
  'nULL', 'tRUE', 'yES', 'oN', 'oFF', '.iNF', '.Nan', '-.inF', '1,000', '1,5', '2001-12-14T21:59:43+0100',
  '2001-12-14 21:59:43.10 -0500', '0X10', '0O17', '0B101', '+_1', '0o_7', '+0o17', '+0o_7', '1.5e+_3', '...',
  'y', 'Y', 'yes', 'Yes', 'YES', 'n', 'N', 'no', 'No', 'NO', 'true', 'True', 'TRUE', 'false', 'False',
  'FALSE', 'on', 'On', 'ON', 'off', 'Off', 'OFF',
  '0', '30', '09', '0777', '0o17', '0x1F', '0x_1F', '0b101', '+0b1_0', '1_000', '12:30', '1:2:3',
  '+190:20:30',
  '3.10', '.5', '+.5', '1.', '.', '1e3', '1E+3', '1.5e-3', 'e3', '1_0.5', '190:20:30.15',
  '.inf', '+.Inf', '.INF', '.nan', '.NaN', '.NAN',
  '~', 'null', 'Null', 'NULL',
  '2024-01-02', '2024-1-2', '2024-01-02T10:00:00Z', '2024-01-02 10:00:00', '2001-12-14t21:59:43.10-05:00',
  '2001-12-14 21:59:43.10 -5',
  '=', '<<',
];

const PY_READERS = `
import json, sys, yaml
from ruamel.yaml import YAML
loaders = {
    'PyYAML C': lambda t: yaml.load(t, Loader=yaml.CSafeLoader),
    'PyYAML': lambda t: yaml.load(t, Loader=yaml.SafeLoader),
    'ruamel': lambda t: YAML(typ='safe', pure=True).load(t),
}
out = {}
for path in sys.argv[1:]:
    text = open(path, encoding='utf-8').read()
    for name, load in loaders.items():
        try:
            out.setdefault(path, {})[name] = {'ok': json.loads(json.dumps(load(text), allow_nan=False,
                default=lambda o: '<%s %s>' % (type(o).__name__, o)))}
        except Exception as e:
            out.setdefault(path, {})[name] = {'error': str(e)[:300]}
print(json.dumps(out))
`;

const RUBY_READER = `
require 'yaml'
require 'json'
out = {}
ARGV.each do |path|
  begin
    out[path] = { 'Ruby Psych' => JSON.parse(JSON.generate({ 'ok' => Psych.safe_load(File.read(path, encoding: 'UTF-8')) })) }
  rescue Exception => e
    out[path] = { 'Ruby Psych' => { 'error' => e.message[0, 300] } }
  end
end
puts JSON.generate(out)
`;

// Runs a reader script over the files; answers { path: { reader: { ok } or { error } } }.
function runReaders(command, args, paths) {
  const r = spawnSync(command, [...args, ...paths], { encoding: 'utf8', maxBuffer: 256 << 20 });
  assert.equal(r.status, 0, `${command} failed (scripts/setup --tests installs it): ${r.error ?? ''}${r.stderr}`);
  return JSON.parse(r.stdout);
}

// Every reader's view of each file: { reader: data or "<reader> refuses the file: ..." }.
function readAll(paths) {
  const views = new Map(paths.map((p) => [p, {}]));
  for (const path of paths) {
    const text = readFileSync(path, 'utf8');
    const view = views.get(path);
    for (const version of ['1.1', '1.2']) {
      try {
        view[`npm yaml ${version}`] = YAML.parse(text, { version, uniqueKeys: true });
      } catch (err) {
        view[`npm yaml ${version}`] = `refuses the file: ${err.message}`;
      }
    }
    try {
      view['js-yaml'] = jsYaml.load(text);
    } catch (err) {
      view['js-yaml'] = `refuses the file: ${err.message}`;
    }
  }
  for (const others of [runReaders(PYTHON, ['-c', PY_READERS], paths), runReaders('ruby', ['-e', RUBY_READER], paths)]) {
    for (const [path, byReader] of Object.entries(others)) {
      for (const [reader, r] of Object.entries(byReader)) {
        views.get(path)[reader] = 'ok' in r ? r.ok : `refuses the file: ${r.error}`;
      }
    }
  }
  return views;
}

// Texts built from the pieces numbers and dates are made of; the same every run.
function numberLikeTexts(count) {
  const pieces = ['0', '1', '7', '9', '00', '12', '59', '60', '2024', '_', '.', ':', '-', '+', 'e', 'E',
    'x', 'o', 'b', '0x', '0o', '0b', '0X', '0O', '0B', ',', 'T', ' ', 'Z', 'inf', 'NaN', 'a', 'F'];
  let seed = 20240611;
  const next = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const out = new Set();
  while (out.size < count) {
    let s = '';
    for (let n = 1 + next(5); n > 0; --n) s += pieces[next(pieces.length)];
    out.add(s);
  }
  return [...out];
}

async function connect(xdg) {
  const transport = new StdioClientTransport({
    command: BINARY,
    args: ['mcp', '--read-write'],
    env: { PATH: process.env.PATH || '/usr/bin:/bin', LANG: 'C.UTF-8', XDG_CONFIG_HOME: xdg },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'tavrin-e2e', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// Creates the shortcut through the server and answers what its file should read as.
async function create(client, fields) {
  const reply = await client.callTool({ name: 'create_shortcut', arguments: { category: 'Work', ...fields } });
  const text = reply.content[0].text;
  const id = /\(id: (shortcut-\d+)\)$/.exec(text)?.[1];
  assert.ok(id, text);
  const { name, icon, color, description, steps } = fields;
  return { id, name, icon, color, description, steps };
}

function filesOf(folder) {
  return readdirSync(folder).filter((n) => n.endsWith('.tv')).map((n) => join(folder, n));
}

test('every text of a saved shortcut reads back as that text in strict and loose YAML readers', async (t) => {
  const xdg = mkdtempSync(join(tmpdir(), 'tavrin-format-e2e-'));
  t.after(() => rmSync(xdg, { recursive: true, force: true }));
  const client = await connect(xdg);
  t.after(() => client.close());

  const expected = new Map();
  const add = (shortcut) => expected.set(shortcut.id, shortcut);
  for (const w of TYPED) {
    add(await create(client, {
      name: w, icon: w, color: w, description: w,
      steps: [{ type: w, title: w, value: w, parameter: w, params: { [w]: w } }],
    }));
  }
  // Keys one reader would take for the same number or boolean stay keys of their own.
  add(await create(client, {
    name: 'Keys', icon: 'bolt', color: 'red', description: 'd',
    steps: [{ type: 'text', title: 'T', value: 'v', parameter: 'p',
      params: { '01': 'a', 1: 'b', true: 'c', TRUE: 'd', tRUE: 'e', '0o_7': 'f', '+0o_7': 'g', '0o7': 'h', 7: 'i' } }],
  }));
  // A plain line that long fails in some readers; written quoted, it reads everywhere.
  const long = 'x'.repeat(100000);
  add(await create(client, {
    name: long, icon: 'bolt', color: 'red', description: 'd',
    steps: [{ type: 'text', title: 'T', value: long, parameter: 'p', params: { k: long } }],
  }));
  const many = Object.fromEntries(numberLikeTexts(1500).map((s) => [s, s]));
  add(await create(client, {
    name: 'Many', icon: 'bolt', color: 'red', description: 'd',
    steps: [{ type: 'text', title: 'T', value: 'v', parameter: 'p', params: many }],
  }));

  const files = filesOf(join(xdg, 'tavrin', 'Work'));
  assert.equal(files.length, expected.size);
  const views = readAll(files);
  for (const path of files) {
    const view = views.get(path);
    const text = readFileSync(path, 'utf8');
    const want = expected.get(view['npm yaml 1.2']?.id);
    assert.ok(want, `a file of no shortcut created:\n${text.slice(0, 2000)}`);
    assert.equal(Object.keys(view).length, 7);
    for (const [reader, got] of Object.entries(view)) {
      assert.deepEqual(got, want, `as ${reader} reads it:\n${text.slice(0, 2000)}`);
    }
  }
});
