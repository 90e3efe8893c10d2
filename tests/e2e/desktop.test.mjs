// The desktop app end to end: the real executable in its own Xvfb, driven by
// WebKitWebDriver, with a fresh configuration folder and home.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { artifacts, binary, childPids, launch, listFiles, makeSandbox, processInfo, root, until } from './harness.mjs';
import { pageLoaded } from './page.mjs';

const uiDir = join(root, 'ui');
const icon = join(root, 'config/icons/32x32.png');

const mediaTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.md': 'text/markdown; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.png': 'image/png',
  '.ttf': 'font/ttf',
};
const mediaType = (path) => {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? 'text/plain; charset=utf-8' : mediaTypes[name.slice(dot)];
};

// Without a display the desktop host stops at once with its fatal message;
// an executable that says anything else has no desktop host built in yet.
function startWithoutDisplay() {
  const sandbox = makeSandbox();
  try {
    const env = { PATH: process.env.PATH, HOME: sandbox.home, XDG_CONFIG_HOME: sandbox.config };
    return spawnSync(binary, [], { env, encoding: 'utf8', timeout: 10000 });
  } finally {
    sandbox.remove();
  }
}
const headless = startWithoutDisplay();
const hasDesktopHost = /cannot open the display/.test(headless.stderr ?? '');

// Without the opt-in no session comes, which shows only as the session request timing
// out; that wait runs beside the other tests. Settles with the error, or null.
function refusedLaunch() {
  const sandbox = makeSandbox();
  return launch(sandbox, { TAVRIN_ALLOW_AUTOMATION: '' }, { sessionTimeout: 4000 })
    .then(async (app) => { await app.close(); return null; }, (e) => e)
    .finally(() => sandbox.remove());
}
const refusal = hasDesktopHost ? refusedLaunch() : null;

test('without a display the app stops with a fatal message and a failure status', { skip: !hasDesktopHost && 'the executable has no desktop host yet' }, () => {
  assert.equal(headless.status, 1);
  assert.equal(headless.stderr, 'tavrin: error while running the application: cannot open the display\n');
});

describe('desktop app', { skip: !hasDesktopHost && 'the executable has no desktop host yet' }, () => {
  let sandbox;
  let app;

  before(async () => {
    sandbox = makeSandbox();
    copyFileSync(icon, join(sandbox.home, 'picture.png'));
    mkdirSync(join(sandbox.home, 'sub'));
    copyFileSync(icon, join(sandbox.dir, 'outside.png'));
    symlinkSync(join(sandbox.dir, 'outside.png'), join(sandbox.home, 'link-out.png'));
    symlinkSync(join(sandbox.home, 'picture.png'), join(sandbox.home, 'sub', 'link-in.png'));
    app = await launch(sandbox);
    await pageLoaded(app);
  });

  after(async () => {
    await app?.close();
    sandbox?.remove();
  });

  // Start-up time and memory: bench/app_startup.mjs.
  test('the app runs below the driver with its web process, which paints on the CPU where there is no GPU', () => {
    const appPid = childPids(app.driverPid).map(processInfo).find((p) => p.comm === 'tavrin');
    assert.ok(appPid, 'the app runs below the driver');
    const procs = childPids(appPid.pid).map(processInfo);
    const web = procs.find((p) => p.comm.startsWith('WebKitWebProces'));
    assert.ok(web, 'a web process runs');
    // Without a GPU render node the page is painted on the CPU; with one, WebKit chooses.
    const gpu = existsSync('/dev/dri') && readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
    const environ = readFileSync(`/proc/${web.pid}/environ`, 'utf8').split('\0');
    assert.equal(environ.includes('WEBKIT_SKIA_ENABLE_CPU_RENDERING=1'), !gpu);
  });

  test('serves every embedded file with its media type, and 404 for any other path', async () => {
    const paths = listFiles(uiDir);
    assert.ok(paths.includes('/index.html'));
    const served = await app.execAsync(`async (paths) => {
      const out = {};
      for (const p of [...paths, '/missing.js', '/vendor/vokit/none.css', '/', '/index.html/']) {
        const r = await fetch(p.slice(1) || './');
        const bytes = new Uint8Array(await r.arrayBuffer());
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
        out[p] = { status: r.status, type: r.headers.get('content-type'),
                   sha: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
      }
      return out;
    }`, paths);
    assert.ok(served.ok, served.err);
    for (const p of paths) {
      const sha = createHash('sha256').update(readFileSync(join(uiDir, p))).digest('hex');
      assert.deepEqual(served.ok[p], { status: 200, type: mediaType(p), sha }, p);
    }
    for (const p of ['/missing.js', '/vendor/vokit/none.css', '/', '/index.html/'])
      assert.equal(served.ok[p].status, 404, p);
  });

  test('loads the page under the content security policy with the import map admitted by hash', async () => {
    const html = readFileSync(join(uiDir, 'index.html'), 'utf8');
    const map = html.match(/<script type="importmap">([\s\S]*?)<\/script>/)[1];
    const hash = createHash('sha256').update(map).digest('base64');
    const policy = await app.execAsync(`() => fetch('index.html').then((r) => r.headers.get('content-security-policy'))`);
    assert.equal(policy.ok,
      "default-src 'self'; img-src 'self' asset: http://asset.localhost https: data:; " +
      "style-src 'self' 'unsafe-inline'; font-src 'self'; " +
      `script-src 'self' 'sha256-${hash}'`);
    // The map applies: a bare "vokit" resolves (an unmapped one fails to resolve at all).
    const imported = await app.execAsync(`() => import('vokit').then(() => 'loaded', (e) => String(e))`);
    assert.doesNotMatch(imported.ok, /resolve/);
    const page = await app.exec(`() => ({
      title: document.title,
      sheets: Array.from(document.styleSheets, (s) => s.cssRules.length),
      bridgeFrozen: Object.isFrozen(window.__TAVRIN__),
      bridgeFixed: !Object.getOwnPropertyDescriptor(window, '__TAVRIN__').writable,
    })`);
    assert.equal(page.title, 'Tavrin');
    assert.ok(page.sheets.length > 0 && page.sheets.every((n) => n > 0), 'stylesheets applied');
    assert.ok(page.bridgeFrozen && page.bridgeFixed);
  });

  test('inline scripts and inline event handlers do not run; images from data URLs do', async () => {
    const r = await app.execAsync(`() => new Promise((resolve) => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
      const box = document.createElement('div');
      box.innerHTML = '<button onclick="window.__clicked = 1">x</button><img id="d" style="width: 3px">';
      document.body.append(box);
      box.querySelector('button').click();
      const s = document.createElement('script');
      s.textContent = 'window.__inline = 1';
      document.body.append(s);
      const img = box.querySelector('#d');
      img.onload = () => setTimeout(() => {
        const inlineStyle = getComputedStyle(img).width;
        box.remove();
        resolve({ clicked: window.__clicked, inline: window.__inline, violations,
                  dataImage: img.naturalWidth, inlineStyle });
      }, 100);
      img.onerror = () => resolve({ dataImage: 'error' });
      img.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
    })`);
    assert.equal(r.ok.clicked ?? null, null);
    assert.equal(r.ok.inline ?? null, null);
    assert.ok(r.ok.violations.length >= 2, JSON.stringify(r.ok.violations));
    assert.equal(r.ok.dataImage, 1);
    assert.equal(r.ok.inlineStyle, '3px');
    // Fonts only from the app's origin.
    const font = await app.execAsync(`() => new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective), { once: true });
      new FontFace('Elsewhere', 'url(data:font/ttf;base64,AAEAAAALAIAAAwAwT1MvMg==)').load().catch(() => {});
    })`);
    assert.equal(font.ok, 'font-src');
  });

  test('invoke rejects with the error text itself; listen and the version work', async () => {
    const cases = [
      ['no_such_command', {}, 'command no_such_command not found'],
      ['Get_shortcuts ', {}, 'command Get_shortcuts  not found'],
      ['no_such_command', 5, 'command no_such_command expects an object of arguments'],
      ['log_to_host', { level: 'info', message: 'x' }, 'command log_to_host missing required key scope'],
    ];
    for (const [name, args, text] of cases) {
      const r = await app.execAsync(`(n, a) => window.__TAVRIN__.invoke(n, a)`, name, args);
      assert.deepEqual(r, { err: text, type: 'string' }, name);
    }
    const listen = await app.execAsync(`() => window.__TAVRIN__.listen('vault-changed', () => {}).then((u) => typeof u)`);
    assert.deepEqual(listen, { ok: 'function' });
    assert.deepEqual(await app.execAsync(`() => window.__TAVRIN__.getVersion()`), { ok: '0.1.0' });
    // The bridge speaks only JSON text with a call id; anything else is refused, saying why.
    const post = (m) => app.execAsync(`(m) => window.webkit.messageHandlers.tavrin.postMessage(m)`, m);
    assert.deepEqual(await post({ kind: 'invoke' }), { err: 'Error: invalid bridge message: not a string', type: 'object' });
    assert.deepEqual(await post('{"kind":"invoke","cmd":"get_vault_info"}'),
      { err: 'Error: invalid bridge message: no call `id` text', type: 'object' });
    // A message with an id is answered to that id, through the page's bridge, never as the message's value.
    assert.deepEqual(await post('{"kind":"invoke","id":"elsewhere","cmd":"get_vault_info"}'), { ok: null });
    // Half an emoji pasted into a text reads as U+FFFD instead of failing the call.
    const mended = await app.execAsync(`() => window.__TAVRIN__.invoke('log_to_host',
      { level: 'info', scope: 'page', message: 'half \\ud83d of \\ud83d\\ude00' })`);
    assert.deepEqual(mended, { ok: null });
    const folders = await app.execAsync(`async () => {
      const made = await window.__TAVRIN__.invoke('create_vault_folder', { name: 'Half \\ud83d' });
      await window.__TAVRIN__.invoke('delete_vault_folder', { name: 'Half \\ufffd' });
      return made;
    }`);
    assert.ok(folders.ok.includes('Half \ufffd'), JSON.stringify(folders));
  });

  test('log_to_host reaches the page as one console-log event before its reply', async () => {
    const r = await app.execAsync(`async () => {
      const seen = [];
      const unlisten = await window.__TAVRIN__.listen('console-log', (e) => seen.push(JSON.stringify(e)));
      const reply = await window.__TAVRIN__.invoke('log_to_host', { scope: 'page', message: 'x', level: 'error' });
      unlisten();
      // A listener that stays hears the next line; by then the removed one would have too.
      let heard;
      const next = new Promise((r) => { heard = r; });
      await window.__TAVRIN__.listen('console-log', (e) => { if (e.payload.message === 'after') heard(); });
      await window.__TAVRIN__.invoke('log_to_host', { scope: 'page', message: 'after', level: 'info' });
      await next;
      return { reply, seen };
    }`);
    assert.deepEqual(r.ok, {
      reply: null,
      seen: ['{"event":"console-log","payload":{"level":"error","message":"x","scope":"page"}}'],
    });
  });

  test('cache commands run in the order the page sent them', async () => {
    const r = await app.execAsync(`async () => {
      const shortcut = { id: 'sc-order', name: 'Order', icon: 'bolt', color: 'blue', actionsCount: 0,
                         category: 'Tests', steps: [] };
      const { invoke } = window.__TAVRIN__;
      // Sent together, without waiting: each must see the one before it done.
      const calls = [invoke('save_shortcut', { shortcut }), invoke('get_shortcuts'),
                     invoke('delete_shortcut', { id: 'sc-order' }), invoke('get_shortcuts'),
                     invoke('list_folders')];
      const [, afterSave, , afterDelete, folders] = await Promise.all(calls);
      return { afterSave: afterSave.map((s) => s.id), afterDelete: afterDelete.map((s) => s.id), folders };
    }`);
    assert.ok(r.ok, r.err);
    assert.ok(r.ok.afterSave.includes('sc-order'));
    assert.ok(!r.ok.afterDelete.includes('sc-order'));
    assert.ok(Array.isArray(r.ok.folders));
  });

  test('a clipboard step copies on the window\'s loop, and the page pastes the text', async () => {
    const text = 'Tavrin ✓ clipboard';
    const run = await app.execAsync(`async (t) => {
      const { invoke } = window.__TAVRIN__;
      const shortcut = { id: 'sc-clip', name: 'Clip', icon: 'copy', color: 'blue', actionsCount: 1, category: 'Tests',
                         steps: [{ id: 'step-1', type: 'copy-clipboard', title: 'Copy', value: t, params: {} }] };
      await invoke('save_shortcut', { shortcut });
      const results = await invoke('run_shortcut_by_id', { id: 'sc-clip' });
      await invoke('delete_shortcut', { id: 'sc-clip' });
      return results.map((r) => r.status);
    }`, text);
    assert.deepEqual(run, { ok: ['ok'] });
    await app.exec(`() => {
      const area = document.createElement('textarea');
      area.id = 'paste-target';
      document.body.append(area);
    }`);
    const id = Object.values(await app.post('/element', { using: 'css selector', value: '#paste-target' }))[0];
    const paste = async () => {
      await app.exec(`() => { document.getElementById('paste-target').value = ''; }`);
      await app.post(`/element/${id}/value`, { text: '\uE009v\uE000' });
      return until(async () => app.exec(`() => document.getElementById('paste-target').value`));
    };
    assert.equal(await paste(), text);
    // The command copies through the same clipboard.
    assert.deepEqual(await app.execAsync(`() => window.__TAVRIN__.invoke('copy_to_clipboard', { text: 'second' })`), { ok: null });
    assert.equal(await paste(), 'second');
    await app.exec(`() => document.getElementById('paste-target').remove()`);
  });

  test('editing a shortcut file on disk gives one vault-changed', async () => {
    // Events go out in order, each after a quiet spell. A change made once a count is
    // reached is reported after every change made before it; so when its own event is
    // in, nothing earlier is still on the way.
    await app.execAsync(`() => {
      window.__vaultChanges = 0;
      return window.__TAVRIN__.listen('vault-changed', () => { window.__vaultChanges++; });
    }`);
    const changes = () => app.exec(`() => window.__vaultChanges`);
    const marker = (n) => writeFileSync(join(sandbox.vault, `marker-${n}.tv`), `name: Marker ${n}\nsteps: []\n`);
    // Whatever the earlier tests' saves still have on the way lands before this one.
    marker(1);
    await until(async () => await changes() >= 1);
    await app.exec(`() => { window.__vaultChanges = 0; }`);
    mkdirSync(join(sandbox.vault, 'Edited'), { recursive: true });
    const file = join(sandbox.vault, 'Edited', 'note.tv');
    writeFileSync(file, 'name: Note\nsteps: []\n');
    writeFileSync(file, 'name: Note 2\nsteps: []\n');
    writeFileSync(join(sandbox.vault, 'Edited', 'ignored.json'), '{}');
    await until(async () => await changes() >= 1);
    marker(2);
    await until(async () => await changes() >= 2);
    assert.equal(await changes(), 2, 'the burst gave one event, the marker one more');
  });

  test('the asset protocol serves regular files inside the home folder only', async () => {
    const cases = [
      [join(sandbox.home, 'picture.png'), 'load'],
      [join(sandbox.home, 'sub', 'link-in.png'), 'load'],
      [join(sandbox.home, 'link-out.png'), 'error'],
      [join(sandbox.home, '..', 'outside.png'), 'error'],
      [join(sandbox.dir, 'outside.png'), 'error'],
      [join(sandbox.home, 'sub'), 'error'],
      [join(sandbox.home, 'missing.png'), 'error'],
    ];
    for (const [path, want] of cases) {
      const r = await app.execAsync(`(p) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('load');
        img.onerror = () => resolve('error');
        img.src = window.__TAVRIN__.convertFileSrc(p);
      })`, path);
      assert.equal(r.ok, want, path);
    }
  });

  test('the view stays on the app origin and opens no windows', async () => {
    const r = await app.execAsync(`() => {
      const opened = window.open('https://example.com/');
      location.href = 'https://example.com/';
      return new Promise((resolve) => setTimeout(() => resolve({ opened: String(opened), at: location.href }), 500));
    }`);
    assert.deepEqual(r.ok, { opened: 'null', at: 'tavrin://localhost/index.html' });
    // A frame, even one of our own pages, gets no bridge.
    const framed = await app.execAsync(`() => new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.onload = () => { const v = typeof f.contentWindow.__TAVRIN__; f.remove(); resolve(v); };
      f.src = 'index.html';
      document.body.append(f);
    })`);
    assert.equal(framed.ok, 'undefined');
    assert.equal(await app.get('/url'), 'tavrin://localhost/index.html');
  });

  test('the window opens at 1200 by 800 titled Tavrin and keeps its minimum size', async (t) => {
    assert.deepEqual(await app.get('/window/rect'), { x: 0, y: 0, width: 1200, height: 800 });
    let tree = null;
    try {
      tree = execFileSync('xwininfo', ['-root', '-tree', '-display', app.display], { encoding: 'utf8', timeout: 5000 });
    } catch {
      t.diagnostic('xwininfo unavailable: window title not checked at the X level');
    }
    if (tree) assert.match(tree, /"Tavrin": \("tavrin" "Tavrin"\)\s+1200x800/);
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, 'desktop.png'), Buffer.from(await app.get('/screenshot'), 'base64'));
    await app.post('/window/rect', { width: 500, height: 400 });
    assert.deepEqual(await app.get('/window/rect'), { x: 0, y: 0, width: 900, height: 600 });
  });

  // Last: the dialogs stay open until the app is closed.
  test('a command waiting on its dialog blocks no other command', async (t) => {
    await app.exec(`() => {
      window.__exported = 'pending';
      window.__TAVRIN__.invoke('export_vault').then((v) => { window.__exported = v; }, (e) => { window.__exported = 'err ' + e; });
      window.__chosen = 'pending';
      window.__TAVRIN__.invoke('choose_vault_dir').then((v) => { window.__chosen = v; }, (e) => { window.__chosen = 'err ' + e; });
      window.__picked = 'pending';
      window.__TAVRIN__.dialog.open({ directory: true, title: 'Pick a test folder' }).then((v) => { window.__picked = v; });
    }`);
    const folders = await app.execAsync(`() => window.__TAVRIN__.invoke('list_folders')`);
    assert.ok(Array.isArray(folders.ok), JSON.stringify(folders));
    // The serial commands too: a save, the list and a single step, in the vault not switched.
    const serial = await app.execAsync(`async () => {
      const { invoke } = window.__TAVRIN__;
      const shortcut = { id: 'sc-open', name: 'While open', icon: 'bolt', color: 'blue', actionsCount: 1,
        description: null, category: 'Work',
        steps: [{ id: 's1', type: 'text', title: 'Text', value: 'meanwhile', parameter: null }] };
      await invoke('save_shortcut', { shortcut });
      const listed = (await invoke('get_shortcuts')).some((s) => s.id === 'sc-open');
      const [result] = await invoke('run_shortcut_step_by_id', { id: 'sc-open', stepId: 'step-1' });
      return [listed, result.status, result.output];
    }`);
    assert.deepEqual(serial, { ok: [true, 'ok', 'meanwhile'] });
    assert.deepEqual(await app.exec(`() => [window.__exported, window.__chosen, window.__picked]`),
      ['pending', 'pending', 'pending']);
    try {
      execFileSync('xwininfo', ['-version'], { stdio: 'ignore' });
    } catch {
      t.diagnostic('xwininfo unavailable: the dialog windows are not checked');
      return;
    }
    await until(() => {
      const tree = execFileSync('xwininfo', ['-root', '-tree', '-display', app.display], { encoding: 'utf8', timeout: 5000 });
      return ['"Export Tavrin vault"', '"Choose Tavrin vault"', '"Pick a test folder"'].every((t) => tree.includes(t));
    });
  });
});

describe('start-up with a vault that cannot be created', { skip: !hasDesktopHost && 'the executable has no desktop host yet' }, () => {
  test('opens the window and the page hears the watcher warning sent before it listened', async () => {
    const sandbox = makeSandbox();
    writeFileSync(join(sandbox.dir, 'plain-file'), '');
    const vault = join(sandbox.dir, 'plain-file', 'vault');
    writeFileSync(join(sandbox.vault, 'settings.json'), JSON.stringify({ vaultDir: vault }));
    const app = await launch(sandbox);
    try {
      const want = `Could not create vault '${vault}': Not a directory (os error 20)`;
      const text = await until(async () => {
        const t = await app.exec(`() => document.body.textContent`);
        return t.includes(want) && t;
      });
      assert.equal(text.split(want).length - 1, 1, 'shown once');
      assert.equal(await app.exec(`() => document.title`), 'Tavrin');
    } finally {
      await app.close();
      sandbox.remove();
    }
  });
});

describe('automation', { skip: !hasDesktopHost && 'the executable has no desktop host yet' }, () => {
  test('is refused unless the opt-in variable is set', async () => {
    assert.ok(await refusal instanceof Error, 'a session was created without the opt-in');
  });
});
