// The page's only way to the backend and the shell. The shell injects the bridge (always) and the
// global API object (when its configuration enables it) before this script runs.

const BRIDGE = '__DUPLISCOPE_BRIDGE__';
const API = '__DUPLISCOPE__';

function bridge() {
  const b = window[BRIDGE];
  if (!b) throw new Error('The window bridge is missing');
  return b;
}

// The shell's global API object, or undefined when the page runs without it.
export function shellApi() {
  return window[API];
}

// Calls one of the program's commands; rejects with the command's error text.
export function callCommand(name, args = {}) {
  return bridge().invoke(name, args);
}

// Subscribes `handler` to a backend event; resolves to the function that unsubscribes it.
export async function listenEvent(name, handler) {
  const b = bridge();
  const callback = b.transformCallback(handler);
  const listenerId = await b.invoke('shell:event/listen', { event: name, target: { kind: 'Any' }, handler: callback });
  return async () => {
    b.unregisterCallback(callback);
    await b.invoke('shell:event/unlisten', { event: name, eventId: listenerId });
  };
}

// Opens a native file or folder picker; resolves to null, a path, or a list of paths.
export function openDialog(options) {
  return bridge().invoke('shell:dialog/open', { options: Object.freeze({ ...options }) });
}

// Opens an address with the user's default handler. Only when the shell's API object is missing
// does the page open it itself, and then only web addresses: a refusal by the shell's opener
// stays a refusal.
export async function openExternalUrl(url) {
  const api = shellApi();
  if (api && api.opener) return api.opener.openUrl(url);
  if (/^https?:\/\//i.test(String(url))) window.open(String(url), '_blank', 'noopener');
  return null;
}
