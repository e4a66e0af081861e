// A stand-in for the core behind the page bridge: answers the eleven commands the way the core
// does, from a small state the tests can change. It must stay self-contained (no imports, no
// outer variables): the browser test hands its source to the page as an init script.
export function installStandIn(win, overrides = {}) {
  const two = (n) => String(n).padStart(2, '0');
  const dayKey = (d) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
  const clock = (d) => `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  const now = new Date();
  const daysAgo = (k) => {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - k, 12);
    return dayKey(d);
  };

  const today = { date: dayKey(now), keypresses: 12345, clicks: 2345, words: 1890 };
  // Thirteen earlier days, one of them without a key press, newest first like the core's reply.
  const earlier = [8210, 10422, 0, 6120, 9876, 11034, 4301, 7788, 10020, 5230, 9120, 3004, 6789];
  const history = [
    { ...today },
    ...earlier.map((keypresses, k) => ({
      date: daysAgo(k + 1),
      keypresses,
      clicks: Math.round(keypresses / 5),
      words: Math.round(keypresses / 6.5),
    })),
  ];

  const state = {
    today,
    history,
    topKeys: [
      { key: 'Space', count: 2101 },
      { key: 'E', count: 1302 },
      { key: 'Backspace', count: 977 },
      { key: 'Enter', count: 412 },
    ],
    deviceId: '3f2a9c1e-7b4d-4c2a-9e8f-5a6b7c8d9e0f',
    apiHost: 'stats.pressborne.example',
    username: '',
    version: '0.2.0',
    autostart: true,
    update: {
      current: '0.2.0',
      latest: '0.3.0',
      url: 'https://downloads.pressborne.example/pressborne-0.3.0',
      notes: 'Faster start-up and a sharper tray icon.',
      mandatory: false,
      available: true,
    },
    // Commands named here are rejected; a function value answers instead of the default.
    fail: new Set(),
    replies: {},
    calls: [],
    ...overrides,
  };

  const copy = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));

  const answer = (cmd, args) => {
    switch (cmd) {
      case 'get_today':
        return state.today;
      case 'get_status':
        return {
          listening: true,
          date: state.today.date,
          seconds_to_midnight: Math.floor((new Date(now).setHours(24, 0, 0, 0) - Date.now()) / 1000),
          device_id: state.deviceId,
        };
      case 'get_settings':
        return {
          api_host: state.apiHost,
          device_id: state.deviceId,
          locked: true,
          username: state.username,
          version: state.version,
        };
      case 'get_history':
        return state.history.slice(0, Math.min(Math.max(args.days ?? 14, 1), 365));
      case 'get_top_keys':
        return state.topKeys.slice(0, 4);
      case 'save_settings': {
        const name = String(args.username).trim();
        const length = Array.from(name).length;
        if (length < 2 || length > 24) return { error: 'Name must be 2–24 characters', ok: false };
        state.username = name;
        return { ok: true };
      }
      case 'sync_now':
        return {
          at: clock(new Date()),
          status: state.username ? '200 OK' : 'skipped (no leaderboard name)',
          keypresses: state.today.keypresses,
          clicks: state.today.clicks,
          words: state.today.words,
        };
      case 'get_autostart':
        return state.autostart;
      case 'set_autostart':
        state.autostart = args.on;
        return state.autostart;
      case 'open_url':
        if (!/^https?:\/\//.test(args.url)) throw new Error('invalid update URL');
        return null;
      case 'check_update':
        return state.update;
      default:
        throw new Error(`command ${cmd} not found`);
    }
  };

  const postMessage = (message) => {
    const { cmd, args } = message;
    state.calls.push({ cmd, args: copy(args) });
    // Answered asynchronously like the real bridge, but on a microtask so that tests with a
    // fake clock need not advance it for every reply.
    return Promise.resolve().then(() => {
      if (state.fail.has(cmd)) throw new Error(`${cmd} failed`);
      const custom = state.replies[cmd];
      return copy(custom ? custom(args) : answer(cmd, args));
    });
  };

  win.webkit = { messageHandlers: { pressborne: { postMessage } } };
  win.__standIn = state;
  return state;
}
