// Drives the real executable under its own Xvfb through WebKitWebDriver's W3C
// HTTP API. Every process is started in a group of its own and killed by group.
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, mkdtempSync, mkdirSync, openSync, rmSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:net';
import { constants, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const root = resolve(new URL('../..', import.meta.url).pathname);
export const binary = process.env.TAVRIN_BINARY || join(root, 'build/tavrin');
export const artifacts = join(root, 'test-artifacts');

const FETCH_TIMEOUT = 20000;

const live = new Set();

// The whole group: the leader may be gone while the app it started lives on.
function killGroup(child) {
  if (!child || !live.delete(child)) return;
  try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
}

// A runner that ends early (an interrupted run) still takes its groups along.
const killAll = () => { for (const child of [...live]) killGroup(child); };
process.on('exit', killAll);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => { killAll(); process.exit(128 + constants.signals[signal]); });
}

function track(child) {
  live.add(child);
  return child;
}

// -noreset: a server whose last client leaves resets, and refuses whoever connects meanwhile.
export async function startXvfb() {
  const xvfb = track(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp', '-noreset'], {
    detached: true,
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  }));
  const display = await new Promise((res, rej) => {
    let text = '';
    const timer = setTimeout(() => rej(new Error('Xvfb did not report a display')), 10000);
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) { clearTimeout(timer); res(':' + text.trim()); }
    });
    xvfb.on('exit', (code) => { clearTimeout(timer); rej(new Error(`Xvfb exited with ${code}`)); });
  });
  return { display, stop: () => killGroup(xvfb) };
}

async function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => res(port)); });
    srv.on('error', rej);
  });
}

export async function request(url, method = 'GET', body, timeout = FETCH_TIMEOUT) {
  const res = await fetch(url, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeout),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${JSON.stringify(json.value)}`);
  return json.value;
}

// A fresh configuration folder (XDG_CONFIG_HOME) and home folder per run.
export function makeSandbox() {
  const dir = mkdtempSync(join(tmpdir(), 'tavrin-e2e-'));
  const home = join(dir, 'home');
  const config = join(dir, 'config');
  mkdirSync(home);
  mkdirSync(join(config, 'tavrin'), { recursive: true });
  return { dir, home, config, vault: join(config, 'tavrin'), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Whether the driver answers its status request while it still runs.
async function driverAnswers(driver, base) {
  const exited = () => driver.exitCode !== null || driver.signalCode !== null;
  for (let i = 0; i <= 100 && !exited(); i++) {
    try {
      await request(`${base}/status`, 'GET', undefined, 1000);
      return !exited();
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  return false;
}

// Starts Xvfb, the driver and a session on our binary; returns a small client.
// `program` stands in for the binary (a wrapper that starts it, say).
// `stderr`: a file that gets the driver's, and so the app's, standard error.
export async function launch(sandbox, extraEnv = {}, { sessionTimeout = 30000, program = binary, stderr = null } = {}) {
  const xvfb = await startXvfb();
  const env = {
    PATH: process.env.PATH,
    HOME: sandbox.home,
    XDG_CONFIG_HOME: sandbox.config,
    XDG_RUNTIME_DIR: sandbox.dir,
    DISPLAY: xvfb.display,
    TAVRIN_ALLOW_AUTOMATION: '1',
    ...extraEnv,
  };
  let driver = null;
  const stop = () => { killGroup(driver); xvfb.stop(); };
  try {
    let base;
    // Files run side by side, so a free port can be taken before the driver binds it;
    // such a driver exits, and whatever answers on that port then is not ours.
    for (let attempt = 0; ; attempt++) {
      const port = await freePort();
      const err = stderr ? openSync(stderr, 'a') : 'ignore';
      driver = track(spawn('WebKitWebDriver', [`--port=${port}`], { detached: true, stdio: ['ignore', 'ignore', err], env }));
      if (stderr) closeSync(err);
      base = `http://127.0.0.1:${port}`;
      if (await driverAnswers(driver, base)) break;
      killGroup(driver);
      if (attempt === 2) throw new Error('WebKitWebDriver did not come up');
    }
    const startedAt = Date.now();
    const session = await request(`${base}/session`, 'POST', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: [] } } },
    }, sessionTimeout);
    const url = `${base}/session/${session.sessionId}`;
    const client = {
      startedAt,
      display: xvfb.display,
      driverPid: driver.pid,
      get: (path) => request(url + path),
      post: (path, body = {}) => request(url + path, 'POST', body),
      // Runs `fn` (a function's source) in the page with the given arguments.
      exec: (fn, ...args) => request(`${url}/execute/sync`, 'POST', { script: `return (${fn})(...arguments)`, args }),
      // Like exec, for a function returning a promise.
      execAsync: (fn, ...args) => request(`${url}/execute/async`, 'POST', {
        script: `const done = arguments[arguments.length - 1];
          Promise.resolve((${fn})(...Array.prototype.slice.call(arguments, 0, -1)))
            .then((v) => done({ ok: v }), (e) => done({ err: typeof e === 'string' ? e : String(e), type: typeof e }));`,
        args,
      }),
      async close() {
        try { await request(url, 'DELETE', undefined, 5000); } catch { /* killed below */ }
        stop();
      },
      stop,
    };
    return client;
  } catch (e) {
    stop();
    throw e;
  }
}

// Waits until `fn` (async) returns a truthy value.
export async function until(fn, timeout = 10000, step = 50) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, step));
  }
}

// A shortcut file's text: each step's type, title and value, its `parameter`
// and `params` when it has them; `extra` lines go before the steps.
const quoted = (s) => JSON.stringify(s);
export function tvText(id, name, steps, extra = []) {
  const lines = [`id: ${id}`, `name: ${quoted(name)}`, 'icon: play', 'color: blue', ...extra, 'steps:'];
  for (const s of steps) {
    lines.push(`- type: ${s.type}`, `  title: ${quoted(s.title)}`, `  value: ${quoted(s.value ?? '')}`);
    if (s.parameter != null) lines.push(`  parameter: ${quoted(s.parameter)}`);
    if (s.params) {
      lines.push('  params:');
      for (const [k, v] of Object.entries(s.params)) lines.push(`    ${k}: ${quoted(v)}`);
    }
  }
  return `${lines.join('\n')}\n`;
}

export function listFiles(dir, prefix = '') {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...listFiles(p, `${prefix}/${name}`));
    else out.push(`${prefix}/${name}`);
  }
  return out;
}

// The processes below the driver: the app and WebKit's helpers.
export function childPids(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSyncSafe(`/proc/${entry}/stat`);
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch { /* gone */ }
  }
  return out;
}

import { readFileSync } from 'node:fs';
function readFileSyncSafe(p) { return readFileSync(p, 'utf8'); }

export function processInfo(pid) {
  const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (key) => Number((rollup.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm')) || [])[1] || 0);
  return { pid, comm, rssKb: kb('Rss'), pssKb: kb('Pss') };
}

// When the process started, in epoch milliseconds (10 ms resolution).
export function processStartedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - ticks / 100) * 1000;
}

// Started without a display, an executable that holds the window host says it cannot open one.
export function hasDesktopHost() {
  const sandbox = makeSandbox();
  try {
    const env = { PATH: process.env.PATH, HOME: sandbox.home, XDG_CONFIG_HOME: sandbox.config };
    const r = spawnSync(binary, [], { env, encoding: 'utf8', timeout: 10000 });
    return /cannot open the display/.test(r.stderr ?? '');
  } finally {
    sandbox.remove();
  }
}
