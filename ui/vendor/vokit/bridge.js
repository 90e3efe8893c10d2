// The one place the front end talks to the back end. Inside the desktop window the
// host's global bridge is handed through as it is; in a plain browser the same calls
// go to an /api/* server over HTTP and server-sent events.

const host = typeof window !== 'undefined' && window.__TAVRIN__ ? window.__TAVRIN__ : null;

/** True outside the desktop host; fixed for the page's life. */
export const isWeb = !host;

// Read at every use: the address may change after the kit loads.
function token() {
  try {
    const value = new URLSearchParams(window.location.search).get('token');
    return value ? value : null;
  } catch {
    return null;
  }
}

async function webInvoke(cmd, args) {
  const headers = { 'Content-Type': 'application/json' };
  const t = token();
  if (t) headers.Authorization = `Bearer ${t}`;
  const res = await fetch('/api/invoke', {
    method: 'POST',
    headers,
    body: JSON.stringify({ cmd, args: args || {} }),
  });
  const text = await res.text();
  let body = null;
  try { body = JSON.parse(text); } catch { body = null; }
  if (res.status < 200 || res.status > 299) {
    const err = body !== null && typeof body === 'object' ? body.error : undefined;
    throw err !== undefined && err !== null && err !== '' ? err : `request failed (${res.status})`;
  }
  return body;
}

// One stream per page, opened by the first listen; handlers live in one set per event.
let stream = null;
const handlers = new Map();

function openStream() {
  const t = token();
  const url = t ? `/api/events?token=${encodeURIComponent(t)}` : '/api/events';
  let source;
  try {
    source = new EventSource(url);
  } catch {
    return null;
  }
  source.onmessage = (msg) => {
    let data;
    try { data = JSON.parse(msg.data); } catch { return; }
    if (!data || typeof data !== 'object') return;
    const set = handlers.get(data.event);
    if (!set) return;
    for (const fn of [...set]) fn({ event: data.event, payload: data.payload });
  };
  // The browser reconnects by itself; the handlers stay registered.
  source.onerror = () => {};
  return source;
}

async function webListen(event, handler) {
  if (!stream) stream = openStream();
  if (!stream) return () => {};
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  return () => { set.delete(handler); };
}

function webConvertFileSrc(absPath) {
  let path = String(absPath);
  const at = path.indexOf('/Workspaces/');
  if (at !== -1) path = path.slice(at + '/Workspaces/'.length).split('/').slice(1).join('/');
  const query = new URLSearchParams({ path });
  const t = token();
  if (t) query.append('token', t);
  return `/api/asset?${query.toString()}`;
}

export const invoke = host ? host.invoke : webInvoke;
export const listen = host ? host.listen : webListen;
export const convertFileSrc = host ? host.convertFileSrc : webConvertFileSrc;
export const getVersion = host ? host.getVersion : () => Promise.resolve('web');
