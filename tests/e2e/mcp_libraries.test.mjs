// `tavrin mcp` loads the window's libraries and libcurl only when a step needs
// them: what the server process maps is read from /proc/<pid>/maps while it runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { startXvfb } from './harness.mjs';

const BINARY = resolve(process.env.TAVRIN_BINARY || 'build/tavrin');
const WINDOW_LIBRARY = /^lib(gtk|gdk|webkit|javascriptcore|soup|curl)|^tavrin-(desktop|clipboard)\.so$/;

function tempDir(t) {
  const dir = mkdtempSync(join(tmpdir(), 'tavrin-mcp-libs-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The file names mapped by the process that belong to the window, the clipboard or libcurl.
function loadedLibraries(pid) {
  const names = new Set();
  for (const line of readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')) {
    const path = line.split(/\s+/)[5];
    if (path && path.startsWith('/') && WINDOW_LIBRARY.test(basename(path))) {
      names.add(basename(path).replace(/\.so.*$/, ''));
    }
  }
  return [...names].sort();
}

// One read-write server spoken to line by line.
function startServer(t, env) {
  const child = spawn(BINARY, ['mcp', '--read-write'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let buffered = '';
  let stderr = '';
  const lines = [];
  const waiting = [];
  child.stdout.on('data', (d) => {
    buffered += d;
    let feed;
    while ((feed = buffered.indexOf('\n')) >= 0) {
      lines.push(JSON.parse(buffered.slice(0, feed)));
      buffered = buffered.slice(feed + 1);
    }
    while (lines.length && waiting.length) waiting.shift()(lines.shift());
  });
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((res) => child.on('close', (status, signal) => res({ status, signal })));
  t.after(() => child.kill('SIGKILL'));
  let id = 0;
  // Replies come in request order, one request at a time.
  const call = (method, params) => new Promise((res) => {
    waiting.push(res);
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: ++id, method, params }) + '\n');
  });
  // Runs a new shortcut of these steps; resolves with the step results.
  const runSteps = async (steps) => {
    const created = await call('tools/call', { name: 'create_shortcut', arguments: { name: `Steps ${id}`, steps } });
    const shortcut = /\(id: ([^)]+)\)$/.exec(created.result.content[0].text)[1];
    const run = await call('tools/call', { name: 'execute_shortcut', arguments: { id: shortcut } });
    return JSON.parse(run.result.content[0].text);
  };
  const end = async () => {
    child.stdin.end();
    const outcome = await exited;
    assert.deepEqual(outcome, { status: 0, signal: null }, stderr);
  };
  return { pid: child.pid, call, runSteps, end, stderr: () => stderr };
}

function env(xdg, extra = {}) {
  return { PATH: process.env.PATH || '/usr/bin:/bin', LANG: 'C.UTF-8', XDG_CONFIG_HOME: xdg, ...extra };
}

test('a session without clipboard or web steps maps none of the window libraries or libcurl', async (t) => {
  const server = startServer(t, env(tempDir(t)));
  await server.call('initialize', {});
  await server.call('tools/list');
  const results = await server.runSteps([
    { type: 'text', value: 'hello' },
    { type: 'change-case', parameter: 'Uppercase' },
  ]);
  assert.equal(results[1].output, 'HELLO');
  const listed = await server.call('tools/call', { name: 'list_shortcuts', arguments: {} });
  assert.equal(JSON.parse(listed.result.content[0].text).length, 1);
  assert.deepEqual(loadedLibraries(server.pid), []);
  await server.end();
});

test('a web step loads libcurl, and nothing of the window', async (t) => {
  const http = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
    res.end(`answer to ${req.method} ${req.url}`);
  });
  await new Promise((res) => http.listen(0, '127.0.0.1', res));
  t.after(() => http.close());
  const url = `http://127.0.0.1:${http.address().port}/page`;

  const server = startServer(t, env(tempDir(t)));
  await server.call('initialize', {});
  const results = await server.runSteps([{ type: 'web-request', value: url }]);
  assert.equal(results[0].status, 'ok', results[0].message);
  assert.equal(results[0].output, 'answer to GET /page');
  assert.deepEqual(loadedLibraries(server.pid), ['libcurl']);
  await server.end();
});

test('without a loadable libcurl a web step fails as a step, and the server goes on', async (t) => {
  const dir = tempDir(t);
  mkdirSync(join(dir, 'lib'));
  writeFileSync(join(dir, 'lib', 'libcurl.so.4'), 'not a library');
  const server = startServer(t, env(dir, { LD_LIBRARY_PATH: join(dir, 'lib') }));
  await server.call('initialize', {});
  const results = await server.runSteps([{ type: 'web-request', value: 'http://127.0.0.1:9/' }]);
  assert.equal(results[0].status, 'error');
  assert.match(results[0].message, /^failed to build http client: cannot load libcurl\.so\.4: .*libcurl\.so\.4: /);
  assert.equal((await server.runSteps([{ type: 'text', value: 'still here' }]))[0].output, 'still here');
  await server.end();
});

test('a clipboard step loads GTK through the clipboard module, not WebKit', async (t) => {
  const x = await startXvfb();
  t.after(() => x.stop());
  const server = startServer(t, env(tempDir(t), { DISPLAY: x.display }));
  await server.call('initialize', {});
  const results = await server.runSteps([{ type: 'copy-clipboard', value: 'copied from MCP' }]);
  assert.equal(results[0].status, 'ok', results[0].message);
  const loaded = loadedLibraries(server.pid);
  assert.ok(loaded.includes('tavrin-clipboard') && loaded.includes('libgtk-3') && loaded.includes('libgdk-3'), loaded.join());
  assert.deepEqual(loaded.filter((name) => /webkit|javascriptcore|soup|curl|desktop/.test(name)), []);

  let pasted;
  try {
    pasted = execFileSync('python3', ['-c',
      'import sys, tkinter\nr = tkinter.Tk(); r.withdraw()\nsys.stdout.write(r.clipboard_get())\n'],
    { env: { ...process.env, DISPLAY: x.display }, encoding: 'utf8', timeout: 10000, stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    t.diagnostic('python3 tkinter unavailable: the clipboard is not read back');
  }
  if (pasted !== undefined) assert.equal(pasted, 'copied from MCP');
  await server.end();
});

test('a clipboard step without a display fails as a step, and the server goes on', async (t) => {
  const server = startServer(t, env(tempDir(t)));
  await server.call('initialize', {});
  const results = await server.runSteps([{ type: 'copy-clipboard', value: 'x' }]);
  assert.equal(results[0].status, 'error');
  assert.equal(results[0].message, 'clipboard unavailable: no X11 display (DISPLAY is not set)');
  await server.end();
});

test('without a loadable module the desktop mode stops with one message and a failure status', async (t) => {
  const runAlone = (dir) => new Promise((res) => {
    const child = spawn(join(dir, 'tavrin'), [], { env: env(dir), stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (status, signal) => res({ status, signal, stderr }));
  });
  const missing = tempDir(t);
  const broken = tempDir(t);
  for (const dir of [missing, broken]) copyFileSync(BINARY, join(dir, 'tavrin'));
  execFileSync('chmod', ['+x', join(missing, 'tavrin'), join(broken, 'tavrin')]);
  writeFileSync(join(broken, 'tavrin-desktop.so'), 'not a library');
  const cases = [
    [missing, /^tavrin: cannot start the desktop window: the module tavrin-desktop\.so is missing \(looked for [^\n]*\)\n$/,
      `${missing}/tavrin-desktop.so or ${missing}/`],
    [broken, /^tavrin: cannot start the desktop window: cannot load the module [^\n]*tavrin-desktop\.so: [^\n]+\n$/,
      `${broken}/tavrin-desktop.so`],
  ];
  for (const [dir, message, path] of cases) {
    const out = await runAlone(dir);
    assert.equal(out.signal, null);
    assert.equal(out.status, 1);
    assert.match(out.stderr, message);
    assert.ok(out.stderr.includes(path), out.stderr);
  }
});
