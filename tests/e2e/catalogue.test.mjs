// The page's step catalogue against the one `tavrin mcp` lists, whose supported
// column is the engine's dispatch table. Never skipped: without the executable
// the test fails and says where it looked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { actionLibrary, uiOnlyTypes } from '../../ui/modules/actions.js';
import { binary } from './harness.mjs';

// The rows where the page shows its own description rather than the back end's.
const OWN_DESCRIPTIONS = ['set-variable', 'if', 'repeat', 'repeat-each', 'get-list-item', 'replace-text',
  'open-url', 'copy-clipboard', 'save-file', 'list-folder', 'create-folder', 'run-shell-command', 'calculate'];

function listActions() {
  return new Promise((resolvePromise, reject) => {
    const xdg = mkdtempSync(join(tmpdir(), 'tavrin-catalogue-'));
    const child = spawn(binary, ['mcp'], {
      env: { PATH: process.env.PATH || '/usr/bin:/bin', LANG: 'C.UTF-8', XDG_CONFIG_HOME: xdg, HOME: xdg },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    // Only ends a server that never answers.
    const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
    child.on('error', reject);
    child.on('close', (status) => {
      clearTimeout(timer);
      rmSync(xdg, { recursive: true, force: true });
      try {
        assert.equal(status, 0, err);
        const reply = out.trim().split('\n').map((l) => JSON.parse(l)).find((r) => r.id === 2);
        assert.ok(reply?.result, out);
        resolvePromise(JSON.parse(reply.result.content[0].text));
      } catch (e) { reject(e); }
    });
    child.stdin.end([
      { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'catalogue-test', version: '1' } } },
      { jsonrpc: '2.0', method: 'notifications/initialized' },
      { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'list_actions', arguments: {} } },
    ].map((m) => JSON.stringify(m)).join('\n') + '\n');
  });
}

test('the page and the back end list the same catalogue', async () => {
  assert.ok(existsSync(binary), `no executable at ${binary}: run ./scripts/build or set TAVRIN_BINARY`);
  const rows = await listActions();
  assert.deepEqual(rows.map((r) => [r.type, r.title, r.category]),
    actionLibrary.map((d) => [d.type, d.title, d.category]));
  const supportDiffers = actionLibrary.filter((d, i) => d.supported !== rows[i].supported).map((d) => d.type);
  assert.deepEqual(supportDiffers, ['ask-input', 'alert', 'speak']);
  // Only a step the page performs itself may count as executable on the page alone.
  for (const type of supportDiffers) {
    assert.ok(uiOnlyTypes.includes(type), type);
    assert.equal(rows.find((r) => r.type === type).supported, false, type);
  }
  const descriptionDiffers = actionLibrary.filter((d, i) => d.description !== rows[i].description).map((d) => d.type);
  assert.deepEqual(descriptionDiffers, OWN_DESCRIPTIONS);
});
