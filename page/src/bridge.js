// The page's glue to the core. Commands go to the core through the shell's script message
// handler, whose postMessage answers with a promise; events arrive through
// window.__pressborne_dispatch, which the core evaluates. The handler is looked up on every call
// so that a stand-in installed later is still found.
const listeners = new Map();
// The core hands a page that has just loaded the events it missed, before the page's start-up
// has listened for them: the last one of each kind waits for its first listener.
const unheard = new Map();

function deliver(handler, event, payload) {
  try {
    handler({ event, payload });
  } catch (err) {
    console.error(err);
  }
}

window.__pressborne_dispatch = (event, payload) => {
  const handlers = listeners.get(event);
  if (!handlers?.size) {
    unheard.set(event, payload);
    return;
  }
  for (const handler of handlers) deliver(handler, event, payload);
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
  if (unheard.has(event)) {
    const payload = unheard.get(event);
    unheard.delete(event);
    deliver(handler, event, payload);
  }
  return Promise.resolve(() => listeners.get(event)?.delete(handler));
}
