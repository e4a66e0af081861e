// The page's glue to the core. Commands go to the core through the shell's script message
// handler, whose postMessage answers with a promise; events arrive through
// window.__pressborne_dispatch, which the core evaluates. The handler is looked up on every call
// so that a stand-in installed later is still found.
const listeners = new Map();

window.__pressborne_dispatch = (event, payload) => {
  for (const handler of listeners.get(event) ?? []) {
    try {
      handler({ event, payload });
    } catch (err) {
      console.error(err);
    }
  }
};

export function invoke(cmd, args = {}) {
  const channel = window.webkit?.messageHandlers?.pressborne;
  if (!channel) return Promise.reject(new Error('no bridge to the core'));
  try {
    return Promise.resolve(channel.postMessage({ cmd, args }));
  } catch (err) {
    return Promise.reject(err);
  }
}

export function listen(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(handler);
  return Promise.resolve(() => listeners.get(event)?.delete(handler));
}
