// Placeholder boot module until the front end lands: shows whether the host
// bridge is present and echoes the back end's console lines.
const host = globalThis.__TAVRIN__;
const status = document.getElementById('status');

if (!host) {
  status.textContent = 'Running outside the desktop host.';
} else {
  host.listen('console-log', (e) => {
    const line = document.createElement('p');
    line.className = 'tavrin-console-line';
    line.textContent = `[${e.payload.level}] ${e.payload.scope}: ${e.payload.message}`;
    document.getElementById('app').append(line);
  });
  host.getVersion().then((v) => { status.textContent = `Back end ${v} connected.`; });
}
