// Drives the real `tavrin mcp` binary: through the official MCP SDK client in both
// modes, and by hand where the protocol stream itself is under test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const BINARY = resolve(process.env.TAVRIN_BINARY || 'build/tavrin');

function tempDir() {
  return mkdtempSync(join(tmpdir(), 'tavrin-mcp-e2e-'));
}

function baseEnv(extra) {
  const env = { PATH: process.env.PATH || '/usr/bin:/bin', LANG: 'C.UTF-8' };
  return { ...env, ...extra };
}

async function connect(args, env) {
  const transport = new StdioClientTransport({ command: BINARY, args, env, stderr: 'pipe' });
  const client = new Client({ name: 'tavrin-e2e', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

// Runs the binary with `input` on stdin; resolves with status, signal and output.
function runRaw(args, env, input, { closeStdout = false, timeoutMs = 15000 } = {}) {
  return new Promise((resolvePromise) => {
    const child = spawn(BINARY, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    if (closeStdout) child.stdout.destroy();
    else child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.stdin.on('error', () => {});
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolvePromise({ status, signal, stdout, stderr });
    });
    child.stdin.end(input);
  });
}

test('read-only mode through the SDK client', async (t) => {
  const xdg = tempDir();
  t.after(() => rmSync(xdg, { recursive: true, force: true }));
  mkdirSync(join(xdg, 'tavrin', 'Work'), { recursive: true });
  const client = await connect(['mcp'], baseEnv({ XDG_CONFIG_HOME: xdg, HOME: '/nonexistent' }));
  t.after(() => client.close());

  assert.deepEqual(client.getServerVersion(), { name: 'tavrin-mcp', version: '0.1.0' });
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name),
    ['list_shortcuts', 'get_shortcut', 'list_folders', 'list_actions']);

  assert.equal(textOf(await client.callTool({ name: 'list_shortcuts', arguments: {} })), '[]');
  assert.equal(textOf(await client.callTool({ name: 'list_folders', arguments: {} })), '[\n  "Work"\n]');
  const actions = JSON.parse(textOf(await client.callTool({ name: 'list_actions', arguments: {} })));
  assert.equal(actions.length, 62);

  const refused = await client.callTool({ name: 'create_shortcut', arguments: { name: 'X' } });
  assert.equal(refused.isError, true);
  assert.equal(textOf(refused),
    'Error: Write operations are disabled because this MCP server is in read-only mode.');

  await assert.rejects(client.callTool({ name: 'get_shortcut', arguments: {} }),
    (err) => err.code === -32602 && /Missing 'id' argument/.test(err.message));
  await assert.rejects(client.callTool({ name: 'nope', arguments: {} }),
    (err) => err.code === -32601 && /Tool not found: nope/.test(err.message));
  assert.deepEqual(readdirSync(join(xdg, 'tavrin')), ['Work'], 'read-only use writes nothing');
});

test('read-write mode: create, read, execute, delete', async (t) => {
  const xdg = tempDir();
  t.after(() => rmSync(xdg, { recursive: true, force: true }));
  const client = await connect(['mcp', '--read-write'], baseEnv({ XDG_CONFIG_HOME: xdg }));
  t.after(() => client.close());

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), ['list_shortcuts', 'get_shortcut', 'list_folders',
    'list_actions', 'create_shortcut', 'delete_shortcut', 'execute_shortcut']);
  assert.deepEqual(tools[4].inputSchema.required, ['name', 'steps']);

  const created = textOf(await client.callTool({
    name: 'create_shortcut',
    arguments: {
      name: 'Shout',
      category: 'Work',
      steps: [
        { type: 'text', value: 'hello' },
        { type: 'change-case', parameter: 'Uppercase' },
      ],
    },
  }));
  const match = /^Successfully created shortcut 'Shout' \(id: (shortcut-\d+)\)$/.exec(created);
  assert.ok(match, created);
  const id = match[1];

  const listed = JSON.parse(textOf(await client.callTool({ name: 'list_shortcuts', arguments: { category: 'work' } })));
  assert.deepEqual(listed, [{ actionsCount: 2, category: 'Work', description: null, id, name: 'Shout' }]);
  const full = JSON.parse(textOf(await client.callTool({ name: 'get_shortcut', arguments: { id: 'Shout' } })));
  assert.equal(full.id, id);
  assert.deepEqual(full.steps.map((s) => s.id), ['step-1', 'step-2']);
  assert.deepEqual(readdirSync(join(xdg, 'tavrin')).filter((n) => !n.startsWith('.')), ['Work']);

  const run = await client.callTool({ name: 'execute_shortcut', arguments: { id } });
  assert.equal(run.isError, undefined);
  const results = JSON.parse(textOf(run));
  assert.equal(results.length, 2);
  assert.deepEqual(Object.keys(results[0]), ['stepId', 'type', 'status', 'output', 'message']);
  assert.deepEqual(results[1], { stepId: 'step-2', type: 'change-case', status: 'ok', output: 'HELLO', message: null });
  assert.equal(textOf(await client.callTool({ name: 'delete_shortcut', arguments: { id: 'Shout' } })),
    "Shortcut 'Shout' not found");
  assert.equal(textOf(await client.callTool({ name: 'delete_shortcut', arguments: { id } })),
    `Successfully deleted shortcut '${id}'`);
  assert.equal(textOf(await client.callTool({ name: 'list_shortcuts', arguments: {} })), '[]');
});

test('a program a step starts can neither write replies nor read requests', async (t) => {
  const dir = tempDir();
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  // The opener inherits the server's standard descriptors: it writes to its
  // standard output and reads its standard input to the end.
  const bin = join(dir, 'bin');
  mkdirSync(bin);
  const opener = join(bin, 'xdg-open');
  writeFileSync(opener, '#!/bin/sh\necho garbage-from-opener\ncat\necho "$1" > "$0.called"\n');
  chmodSync(opener, 0o755);
  const request = (id, name, args) => JSON.stringify(
    { jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });
  const input = [
    request(1, 'create_shortcut', {
      name: 'Noisy',
      steps: [
        { type: 'run-shell-command', value: 'echo noise; cat; echo done' },
        { type: 'open-url', value: 'https://example.com/' },
      ],
    }),
    request(2, 'execute_shortcut', { id: 'Noisy' }),
    '{"jsonrpc":"2.0","id":3,"method":"ping"}',
  ].join('\n') + '\n';
  const env = baseEnv({ XDG_CONFIG_HOME: join(dir, 'config'), PATH: `${bin}:/usr/bin:/bin` });
  const out = await runRaw(['mcp', '--read-write'], env, input);
  assert.equal(out.status, 0, out.stderr);
  const lines = out.stdout.split('\n');
  assert.equal(lines.pop(), '');
  assert.deepEqual(lines.map((line) => JSON.parse(line).id), [1, 2, 3], out.stdout);
  const results = JSON.parse(JSON.parse(lines[1]).result.content[0].text);
  assert.equal(results[0].status, 'ok', JSON.stringify(results[0]));
  assert.match(results[0].output, /noise[\s\S]*done/);
  assert.equal(results[1].status, 'ok', JSON.stringify(results[1]));
  assert.equal(readFileSync(`${opener}.called`, 'utf8'), 'https://example.com/\n');
  assert.match(out.stderr, /garbage-from-opener/);
});

test('start-up creates nothing and finds the folder through HOME', async (t) => {
  const home = tempDir();
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const lines = [
    '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}',
    '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_folders"}}',
  ].join('\n');
  // A relative XDG_CONFIG_HOME is ignored; HOME/.config is used, and not created.
  const out = await runRaw(['mcp'], baseEnv({ HOME: home, XDG_CONFIG_HOME: 'relative' }), lines);
  assert.equal(out.status, 0, out.stderr);
  assert.equal(out.stdout.split('\n').length, 3);
  assert.deepEqual(readdirSync(home), []);

  mkdirSync(join(home, '.config', 'tavrin', 'Found'), { recursive: true });
  const again = await runRaw(['mcp'], baseEnv({ HOME: home }), lines);
  const reply = JSON.parse(again.stdout.split('\n')[1]);
  assert.equal(reply.result.content[0].text, '[\n  "Found"\n]');
});

test('byte-exact replies, notifications and the end of input', async (t) => {
  const xdg = tempDir();
  t.after(() => rmSync(xdg, { recursive: true, force: true }));
  const input = [
    '{"jsonrpc":"2.0","method":"notifications/initialized"}',
    '',
    '  {"jsonrpc":"2.0","id":"x","method":"initialize"}  \r',
    '["2.0",5,"tools/list"]',
    '{"jsonrpc":"2.0","id":9,"method":"ping"}',
    '{"jsonrpc":"2.0","id":10,"method":"prompts/list"}',
  ].join('\n'); // no final line feed
  const out = await runRaw(['mcp', 'other', '--read-write'], baseEnv({ XDG_CONFIG_HOME: xdg }), input);
  assert.equal(out.status, 0);
  assert.equal(out.stderr, '');
  assert.equal(out.stdout,
    '{"jsonrpc":"2.0","id":"x","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"tavrin-mcp","version":"0.1.0"}}}\n' +
    '{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: invalid length 3, expected struct JsonRpcRequest with 4 elements at line 1 column 22"}}\n' +
    '{"jsonrpc":"2.0","id":9,"result":{}}\n' +
    '{"jsonrpc":"2.0","id":10,"error":{"code":-32601,"message":"Method not found: prompts/list"}}\n');
});

test('a line that is not UTF-8 ends the server quietly', async (t) => {
  const xdg = tempDir();
  t.after(() => rmSync(xdg, { recursive: true, force: true }));
  const input = Buffer.concat([
    Buffer.from('{"jsonrpc":"2.0","id":1,"method":"ping"}\n"'),
    Buffer.from([0xff]),
    Buffer.from('"\n{"jsonrpc":"2.0","id":2,"method":"ping"}\n'),
  ]);
  const out = await runRaw(['mcp'], baseEnv({ XDG_CONFIG_HOME: xdg }), input);
  assert.equal(out.status, 0);
  assert.equal(out.stdout, '{"jsonrpc":"2.0","id":1,"result":{}}\n');
});

test('a closed reply stream ends the server with a failure status, not a signal', async (t) => {
  const xdg = tempDir();
  t.after(() => rmSync(xdg, { recursive: true, force: true }));
  const input = '{"jsonrpc":"2.0","id":1,"method":"initialize"}\n'.repeat(50);
  const out = await runRaw(['mcp'], baseEnv({ XDG_CONFIG_HOME: xdg }), input, { closeStdout: true });
  assert.equal(out.signal, null);
  assert.equal(out.status, 1);
  assert.match(out.stderr, /standard output.*\(os error 32\)/);
});

test('an argument that is not UTF-8 stops the program before any mode', async (t) => {
  const xdg = tempDir();
  t.after(() => rmSync(xdg, { recursive: true, force: true }));
  // Node passes arguments as UTF-8, so the raw byte goes through the shell.
  const out = await new Promise((resolvePromise) => {
    const child = spawn('/bin/sh', ['-c', `exec "$0" mcp "$(printf '\\377')"`, BINARY],
      { env: baseEnv({ XDG_CONFIG_HOME: xdg }), stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (status) => resolvePromise({ status, stdout, stderr }));
    // The program is meant to stop before it reads: a closed pipe is fine.
    child.stdin.on('error', () => {});
    child.stdin.end('{"jsonrpc":"2.0","id":1,"method":"initialize"}\n');
  });
  assert.notEqual(out.status, 0);
  assert.equal(out.stdout, '');
  assert.match(out.stderr, /UTF-8/);
});

// Several real servers on one vault at once: everything a server reported as
// created is there afterwards, exactly once.
const call = (id, name, args) => JSON.stringify(
  { jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });

// A server kept running: send lines, await replies one by one, then end it.
function startServer(args, env) {
  const child = spawn(BINARY, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let buffer = '';
  const waiting = [];
  const lines = [];
  child.stdout.on('data', (d) => {
    buffer += d;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      lines.push(JSON.parse(buffer.slice(0, nl)));
      buffer = buffer.slice(nl + 1);
      while (waiting.length && lines.length) waiting.shift()(lines.shift());
    }
  });
  const closed = new Promise((r) => child.on('close', (status, signal) => r({ status, signal })));
  child.stdin.on('error', () => {});
  return {
    send: (line) => child.stdin.write(line + '\n'),
    reply: () => new Promise((r) => (lines.length ? r(lines.shift()) : waiting.push(r))),
    kill: (signal) => child.kill(signal),
    end: () => { child.stdin.end(); return closed; },
  };
}

// Starts every server, waits until each answers, then gives each its requests
// at the same moment; resolves with each server's reply texts.
async function runTogether(servers, requestsOf) {
  await Promise.all(servers.map((s) => { s.send('{"jsonrpc":"2.0","id":0,"method":"initialize"}'); return s.reply(); }));
  servers.forEach((s, n) => requestsOf(n).forEach((line) => s.send(line)));
  const texts = await Promise.all(servers.map(async (s, n) => {
    const out = [];
    for (let i = 0; i < requestsOf(n).length; i += 1) out.push((await s.reply()).result.content[0].text);
    await s.end();
    return out;
  }));
  return texts;
}

async function listedIds(env) {
  const out = await runRaw(['mcp'], env, call(1, 'list_shortcuts', {}) + '\n');
  return JSON.parse(JSON.parse(out.stdout.split('\n')[0]).result.content[0].text).map((s) => s.id);
}

function createdIds(texts) {
  return texts.map((text) => {
    const match = /^Successfully created shortcut '.*' \(id: (shortcut-\d+)\)$/.exec(text);
    assert.ok(match, text);
    return match[1];
  });
}

test('stress: six writers creating at once in a vault folder that does not exist yet', async (t) => {
  const rounds = Number(process.env.TAVRIN_STRESS_ROUNDS || 6);
  for (let round = 0; round < rounds; round += 1) {
    const xdg = tempDir();
    t.after(() => rmSync(xdg, { recursive: true, force: true }));
    const env = baseEnv({ XDG_CONFIG_HOME: xdg });
    const servers = [0, 1, 2, 3, 4, 5].map(() => startServer(['mcp', '--read-write'], env));
    const texts = await runTogether(servers, (w) => [call(1, 'create_shortcut',
      { name: `W${w}`, category: `C${w % 2}`, steps: [] })]);
    const created = createdIds(texts.flat());
    assert.equal(created.length, 6);
    assert.deepEqual((await listedIds(env)).sort(), created.sort(), `round ${round}`);
  }
});

test('stress: the legacy import of a read-only lister races no writer', async (t) => {
  const legacy = JSON.stringify(Array.from({ length: 60 }, (_, i) => ({
    id: `legacy-${i}`, name: `Legacy ${i}`, icon: '', color: '', actionsCount: 0,
    category: `L${i % 3}`, steps: [],
  })));
  const rounds = Number(process.env.TAVRIN_STRESS_ROUNDS || 6);
  for (let round = 0; round < rounds; round += 1) {
    const xdg = tempDir();
    t.after(() => rmSync(xdg, { recursive: true, force: true }));
    mkdirSync(join(xdg, 'tavrin'));
    writeFileSync(join(xdg, 'tavrin', 'shortcuts.json'), legacy);
    const env = baseEnv({ XDG_CONFIG_HOME: xdg });
    const servers = [['mcp'], ['mcp', '--read-write'], ['mcp', '--read-write']].map((a) => startServer(a, env));
    const texts = await runTogether(servers, (n) => (n === 0
      ? [0, 1, 2].map((i) => call(i + 1, 'list_shortcuts', {}))
      : [0, 1, 2].map((i) => call(i + 1, 'create_shortcut', { name: `W${n} ${i}`, steps: [] }))));
    const created = createdIds(texts.slice(1).flat());
    const expected = [...created, ...Array.from({ length: 60 }, (_, i) => `legacy-${i}`)];
    assert.deepEqual((await listedIds(env)).sort(), expected.sort(), `round ${round}`);
  }
});

test('a signal that ends the server during a step ends the step\'s processes too', async (t) => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    const xdg = tempDir();
    t.after(() => rmSync(xdg, { recursive: true, force: true }));
    const pidFile = join(xdg, 'step.pid');
    const server = startServer(['mcp', '--read-write'], baseEnv({ XDG_CONFIG_HOME: xdg }));
    server.send(call(1, 'create_shortcut', {
      name: 'Long',
      steps: [{ type: 'run-shell-command', value: `echo $$ > '${pidFile}'; exec sleep 60` }],
    }));
    await server.reply();
    server.send(call(2, 'execute_shortcut', { id: 'Long' }));
    let pid = 0;
    for (let i = 0; i < 100 && !pid; i += 1) {
      await new Promise((r) => setTimeout(r, 50));
      try { pid = Number(readFileSync(pidFile, 'utf8')); } catch { /* not yet */ }
    }
    assert.ok(pid > 0, 'the step started');
    server.kill(signal);
    assert.equal((await server.end()).signal, signal);
    // Killed is enough: whoever adopts the orphan may reap it late.
    const running = () => {
      try { return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0] !== 'Z'; } catch { return false; }
    };
    let alive = true;
    for (let i = 0; i < 40 && alive; i += 1) {
      alive = running();
      if (alive) await new Promise((r) => setTimeout(r, 25));
    }
    if (alive) process.kill(pid, 'SIGKILL');
    assert.equal(alive, false, `${signal}: the step's sleep outlived the server`);
  }
});
