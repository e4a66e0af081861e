import './style.css';

// The page bridge: commands go to the core through the shell's script message handler and come
// back as a promise; events arrive through window.__pressborne_dispatch.
const channel = window.webkit?.messageHandlers?.pressborne;
const listeners = new Map();

window.__pressborne_dispatch = (event, payload) => {
  for (const handler of listeners.get(event) ?? []) handler({ event, payload });
};

export function invoke(cmd, args = {}) {
  if (!channel) return Promise.reject(new Error('no bridge to the core'));
  return channel.postMessage({ cmd, args });
}

export function listen(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(handler);
  return Promise.resolve(() => listeners.get(event)?.delete(handler));
}

function show(stats) {
  for (const id of ['keys', 'clicks', 'words']) {
    const key = id === 'keys' ? 'keypresses' : id;
    document.getElementById(id).textContent = String(stats[key]);
  }
}

document.addEventListener('DOMContentLoaded', () => {
  listen('stats://today', (e) => show(e.payload));
  invoke('get_today', {}).then(show).catch((err) => console.error(err));
});
