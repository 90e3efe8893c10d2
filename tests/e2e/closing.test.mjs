// Closing the real window while the editor's saves still wait behind a running
// step: the page's window.close() and SIGTERM both let the saves the back end
// has accepted run first, so the file holds the newest text, then the app ends.
// A close that waits in vain gives up after its 10 s; a page slow to handle its
// keys has each one saved; an open folder picker is answered as cancelled.
import { spawnSync } from 'node:child_process';
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { binary, childPids, hasDesktopHost, launch, makeSandbox, until } from './harness.mjs';
import { alive, appPid, clickNth, hasXdotool, keys, pageLoaded } from './page.mjs';

const desktopHost = hasDesktopHost();

// A shortcut to type into, and one whose shell step holds the serial lane
// until the test writes the release file.
function writeVault(sandbox) {
  const started = join(sandbox.dir, 'hold-started');
  const release = join(sandbox.dir, 'hold-release');
  const shellPid = join(sandbox.dir, 'hold-pid');
  mkdirSync(join(sandbox.vault, 'Work'), { recursive: true });
  writeFileSync(join(sandbox.vault, 'Work', 'typed.tv'),
    'id: sc-typed\nname: Typed\nicon: play\ncolor: blue\nsteps:\n- type: text\n  title: Typed\n  value: start-\n');
  writeFileSync(join(sandbox.vault, 'Work', 'hold.tv'), [
    'id: sc-hold', 'name: Hold', 'icon: play', 'color: blue', 'steps:',
    '- type: run-shell-command', '  title: Hold', '  value: ""', '  params:',
    `    command: ${JSON.stringify(`echo $$ > '${shellPid}'; touch '${started}'; until [ -e '${release}' ]; do sleep 0.05; done`)}`,
    '    timeoutSeconds: "120"', '',
  ].join('\n'));
  return { started, release, shellPid };
}

// The page loaded, and the editor open on the shortcut to type into.
async function openTypedShortcut(app) {
  await pageLoaded(app);
  await until(() => app.exec(`() => !!document.querySelector('.card-action-edit[data-id="sc-typed"]')`), 15000);
  await app.exec(`() => document.querySelector('.card-action-edit[data-id="sc-typed"]').click()`);
  await until(() => app.exec(`() => document.querySelectorAll('.editor-step-card .step-textarea').length === 1`));
}

describe('closing the window', { skip: !desktopHost && 'the executable has no desktop host yet' }, () => {
  const ways = {
    'window.close()': (app) => app.exec(`() => { setTimeout(() => window.close(), 0); return true; }`),
    SIGTERM: (app, pid) => process.kill(pid, 'SIGTERM'),
  };
  for (const [way, close] of Object.entries(ways)) {
    test(`${way} with saves queued behind a running step writes the newest text, then ends`, async () => {
      const sandbox = makeSandbox();
      const { started, release } = writeVault(sandbox);
      const app = await launch(sandbox);
      try {
        await openTypedShortcut(app);
        await clickNth(app, '.editor-step-card .step-textarea');
        await app.exec(`() => { const t = document.querySelector('.editor-step-card .step-textarea'); t.setSelectionRange(t.value.length, t.value.length); }`);

        // The serial lane is held: every keystroke's save waits behind the step.
        await app.exec(`() => { window.__TAVRIN__.invoke('run_shortcut_step_by_id', { id: 'sc-hold', stepId: 'step-1' }); return true; }`);
        await until(() => existsSync(started), 10000);
        await keys(app, 'hello');
        const shown = await app.exec(`() => document.querySelector('.editor-step-card .step-textarea').value`);
        assert.equal(shown, 'start-hello');

        const pid = appPid(app);
        assert.ok(pid, 'the app runs under the driver');
        await close(app, pid);
        // Closing hides the window; the app stays until the saves have run.
        const hidden = () => app.exec(`() => document.visibilityState === 'hidden'`).catch(() => false);
        await until(async () => !alive(pid) || await hidden(), 10000);
        assert.ok(alive(pid), 'the app waits for the accepted calls');
        writeFileSync(release, '');
        await until(() => !alive(pid), 20000);
        const file = readFileSync(join(sandbox.vault, 'Work', 'typed.tv'), 'utf8');
        assert.match(file, /^ {2}value: start-hello$/m);
      } finally {
        app.stop();
        sandbox.remove();
      }
    });
  }
});

// A page slow to handle each key (60 ms of work in a keydown listener) still
// holds most of a burst when the window closes: WebKit hands it the keys one by
// one. The close lets the page turn every one of them into its save first.
describe('closing while the page still holds typed keys', { skip: !desktopHost && 'the executable has no desktop host yet' }, () => {
  const typed = 'thequickbrownfoxjumpsoverthelazydog';
  const ways = {
    'window.close()': (app) => app.exec(`() => { setTimeout(() => window.close(), 0); return true; }`),
    SIGTERM: (app, pid) => process.kill(pid, 'SIGTERM'),
  };
  for (const [way, close] of Object.entries(ways)) {
    test(`${way} saves every key the page had received`, async () => {
      const sandbox = makeSandbox();
      writeVault(sandbox);
      const app = await launch(sandbox);
      try {
        await openTypedShortcut(app);
        const field = await app.exec(`() => {
          const t = document.querySelector('.editor-step-card .step-textarea');
          window.__keys = 0;
          t.addEventListener('keydown', () => {
            window.__keys += 1;
            const end = performance.now() + 60;
            while (performance.now() < end) { /* a page slow to handle its keys */ }
          });
          return t;
        }`);
        const pid = appPid(app);
        assert.ok(pid, 'the app runs under the driver');

        // The whole burst goes to WebKit at once; its answer comes only once every
        // key has been handled, so it is not waited for.
        const elementId = Object.values(field)[0];
        const sent = app.post(`/element/${elementId}/value`, { text: typed }).catch(() => null);
        await until(() => app.exec(`() => window.__keys >= 2`), 10000, 10);
        const handled = await app.exec(`() => window.__keys`);
        assert.ok(handled < typed.length / 2, `the page still holds most keys at the close (handled ${handled})`);
        await close(app, pid);
        await until(() => !alive(pid), 20000);
        await sent;
        const file = readFileSync(join(sandbox.vault, 'Work', 'typed.tv'), 'utf8');
        assert.match(file, new RegExp(`^ {2}value: start-${typed}$`, 'm'));
      } finally {
        app.stop();
        sandbox.remove();
      }
    });
  }
});

// The app started by a wrapper that keeps its standard error and exit status.
function wrapped(sandbox) {
  const files = { program: join(sandbox.dir, 'wrapped-app'), stderr: join(sandbox.dir, 'stderr'), status: join(sandbox.dir, 'status') };
  const q = (s) => `'${s}'`;
  writeFileSync(files.program, `#!/bin/sh\n${q(binary)} "$@" 2>${q(files.stderr)}\necho $? >${q(files.status)}.part\nmv ${q(files.status)}.part ${q(files.status)}\n`, { mode: 0o755 });
  return files;
}

describe('a close that waits in vain', { skip: !desktopHost && 'the executable has no desktop host yet' }, () => {
  test('gives up after 10 s, says so, ends the step\'s process and exits with status 1', async () => {
    const sandbox = makeSandbox();
    const { started, release, shellPid } = writeVault(sandbox);
    const files = wrapped(sandbox);
    const app = await launch(sandbox, {}, { program: files.program });
    try {
      await pageLoaded(app);
      await app.exec(`() => { window.__TAVRIN__.invoke('run_shortcut_step_by_id', { id: 'sc-hold', stepId: 'step-1' }); return true; }`);
      await until(() => existsSync(started), 10000);
      const shell = Number(readFileSync(shellPid, 'utf8'));
      const tavrinPid = childPids(app.driverPid).flatMap((p) => childPids(p))
        .find((p) => readFileSync(`/proc/${p}/comm`, 'utf8').trim() === 'tavrin');
      assert.ok(tavrinPid, 'the app runs below its wrapper');
      const closedAt = Date.now();
      process.kill(tavrinPid, 'SIGTERM');
      await until(() => existsSync(files.status), 20000);
      const took = Date.now() - closedAt;
      assert.ok(took >= 9500 && took < 15000, `ended ${took} ms after the close`);
      assert.equal(readFileSync(files.status, 'utf8').trim(), '1');
      assert.match(readFileSync(files.stderr, 'utf8'), /^tavrin: closing with 1 command unfinished after 10 s; its outcome is lost$/m);
      assert.ok(!alive(shell), 'the step\'s shell ended with the app');
    } finally {
      writeFileSync(release, '');
      app.stop();
      sandbox.remove();
    }
  });
});

// A real folder picker (no scripted dialogs here) holds choose_vault_dir, and
// the save the page sends after it runs meanwhile, in the vault not switched.
// The close answers the picker as cancelled: nothing is switched, and the app
// ends as a normal close does.
describe('closing while the folder picker is open', {
  skip: (!desktopHost && 'the executable has no desktop host yet')
    || (!hasXdotool() && 'xdotool is missing (scripts/setup --tests installs it)'),
}, () => {
  const ways = {
    'window.close()': (app) => app.exec(`() => { setTimeout(() => window.close(), 0); return true; }`),
    SIGTERM: (app, pid) => process.kill(pid, 'SIGTERM'),
  };
  for (const [way, close] of Object.entries(ways)) {
    test(`${way} cancels the picker, after the save sent behind it ran in the old vault, and exits 0`, async () => {
      const sandbox = makeSandbox();
      writeVault(sandbox);
      const files = wrapped(sandbox);
      const app = await launch(sandbox, {}, { program: files.program });
      try {
        await pageLoaded(app);
        const tavrinPid = childPids(app.driverPid).flatMap((p) => childPids(p))
          .find((p) => readFileSync(`/proc/${p}/comm`, 'utf8').trim() === 'tavrin');
        assert.ok(tavrinPid, 'the app runs below its wrapper');
        // Read before the choice.
        const got = await app.execAsync(`async () => {
          window.__shortcut = (await window.__TAVRIN__.invoke('get_shortcuts')).find((s) => s.id === 'sc-typed');
          return !!window.__shortcut;
        }`);
        assert.deepEqual(got, { ok: true });
        await app.exec(`() => {
          window.__chosen = 'pending';
          window.__TAVRIN__.invoke('choose_vault_dir').then((v) => { window.__chosen = v; }, (e) => { window.__chosen = 'err ' + e; });
          return true;
        }`);
        const picker = () => spawnSync('xdotool', ['search', '--name', '^Choose Tavrin vault$'],
          { env: { PATH: process.env.PATH, DISPLAY: app.display } }).status === 0;
        await until(picker, 15000);
        assert.equal(await app.exec(`() => window.__chosen`), 'pending');

        await app.exec(`() => {
          const shortcut = window.__shortcut;
          shortcut.steps[0].value = 'saved-while-picking';
          window.__saved = 'pending';
          window.__TAVRIN__.invoke('save_shortcut', { shortcut }).then((v) => { window.__saved = v; }, (e) => { window.__saved = 'err ' + e; });
          return true;
        }`);
        await until(async () => (await app.exec(`() => window.__saved`)) !== 'pending');
        assert.equal(await app.exec(`() => window.__saved`), null, 'the save answers while the picker is open');
        assert.equal(await app.exec(`() => window.__chosen`), 'pending');

        await close(app, tavrinPid);
        await until(() => existsSync(files.status), 20000);
        assert.equal(readFileSync(files.status, 'utf8').trim(), '0', readFileSync(files.stderr, 'utf8'));
        const file = readFileSync(join(sandbox.vault, 'Work', 'typed.tv'), 'utf8');
        assert.match(file, /^ {2}value: saved-while-picking$/m);
        assert.ok(!existsSync(join(sandbox.vault, 'settings.json')), 'the cancelled choice switched nothing');
      } finally {
        app.stop();
        sandbox.remove();
      }
    });
  }
});
