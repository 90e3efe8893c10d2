// The shortcut files a real save writes, read by another YAML library: npm yaml, as a YAML 1.1
// reader (as PyYAML reads) and as a YAML 1.2 core-schema one (as js-yaml reads). Every text the
// shortcut holds must come back as that same text from both.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import YAML from 'yaml';

const BINARY = resolve(process.env.TAVRIN_BINARY || 'build/tavrin');
const VERSIONS = ['1.1', '1.2'];

// Plain, each of these is something else than a text to a YAML 1.1 or a YAML 1.2 core reader.
const TYPED = [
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

function parseBoth(text) {
  return VERSIONS.map((version) => {
    try {
      return YAML.parse(text, { version });
    } catch (err) {
      return `YAML ${version} refuses the file: ${err.message}`;
    }
  });
}

// Texts built from the pieces numbers and dates are made of; the same every run.
function numberLikeTexts(count) {
  const pieces = ['0', '1', '7', '9', '00', '12', '59', '60', '2024', '_', '.', ':', '-', '+', 'e', 'E',
    'x', 'o', 'b', '0x', '0o', '0b', 'T', ' ', 'Z', 'inf', 'NaN', 'a', 'F'];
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
  return readdirSync(folder).filter((n) => n.endsWith('.tv')).map((n) => readFileSync(join(folder, n), 'utf8'));
}

test('every text of a saved shortcut reads back as that text in YAML 1.1 and 1.2 readers', async (t) => {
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
  // Keys one reader would take for the same number or boolean stay three keys.
  add(await create(client, {
    name: 'Keys', icon: 'bolt', color: 'red', description: 'd',
    steps: [{ type: 'text', title: 'T', value: 'v', parameter: 'p', params: { '01': 'a', 1: 'b', true: 'c' } }],
  }));
  const many = Object.fromEntries(numberLikeTexts(1500).map((s) => [s, s]));
  add(await create(client, {
    name: 'Many', icon: 'bolt', color: 'red', description: 'd',
    steps: [{ type: 'text', title: 'T', value: 'v', parameter: 'p', params: many }],
  }));

  const files = filesOf(join(xdg, 'tavrin', 'Work'));
  assert.equal(files.length, expected.size);
  for (const text of files) {
    const [v11, v12] = parseBoth(text);
    const want = expected.get(v12?.id) ?? expected.get(v11?.id);
    assert.ok(want, `a file of no shortcut created:\n${text}`);
    assert.deepEqual(v11, want, `as YAML 1.1:\n${text}`);
    assert.deepEqual(v12, want, `as YAML 1.2:\n${text}`);
  }
});
