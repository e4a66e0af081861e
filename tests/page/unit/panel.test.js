import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { startPanel } from '../../../page/src/main.js';
import { $, freshPanel, settle, text } from './dom.js';

let core;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 16, 14, 30, 0));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

async function start(overrides = {}) {
  core = freshPanel(overrides);
  await startPanel();
  await settle();
  return core;
}

function type(id, value) {
  const input = $(id);
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

async function click(id) {
  $(id).click();
  await settle();
}

const calls = (cmd) => core.calls.filter((c) => c.cmd === cmd);

describe('start-up', () => {
  test('refreshes first, then reads the switch and checks for updates', async () => {
    await start({ autostart: false });
    expect(core.calls.map((c) => c.cmd)).toEqual([
      'get_today',
      'get_status',
      'get_settings',
      'get_history',
      'get_top_keys',
      'get_autostart',
      'check_update',
    ]);
    expect($('autostart').checked).toBe(false);
    expect(text('countdown')).toBe('09:30:00');
    expect($('updateBox').classList.contains('hidden')).toBe(false);
  });

  test('a stored last sync comes back marked as such', async () => {
    core = freshPanel();
    const stored = { at: '09:00:00', status: '200 OK', keypresses: 4000, clicks: 12, words: 800 };
    window.localStorage.setItem('pb-last-sync', JSON.stringify(stored));
    await startPanel();
    expect(text('syncStatus')).toBe('✓ last sync 09:00:00 · 200 OK · 4,000 keys · 12 clicks');
  });

  test.each(['', 'not json {', '42', 'null', '[1]'])('a stored last sync of %j is ignored', async (raw) => {
    core = freshPanel();
    window.localStorage.setItem('pb-last-sync', raw);
    await startPanel();
    expect(text('syncStatus')).toBe('Not synced yet');
  });

  test('a rejected get_autostart leaves the switch checked and start-up goes on', async () => {
    await start({ fail: new Set(['get_autostart']) });
    expect($('autostart').checked).toBe(true);
    window.__pressborne_dispatch('stats://today', { date: '2026-12-16', keypresses: 77777, clicks: 1, words: 2 });
    expect(text('keys')).toBe('77,777');
    expect(calls('check_update')).toHaveLength(1);
  });

  test('a failed first refresh still starts the timers, which recover', async () => {
    await start({ fail: new Set(['get_today']) });
    expect(text('keys')).toBe('0');
    core.fail.clear();
    await vi.advanceTimersByTimeAsync(2000);
    expect(text('keys')).toBe('12,345');
  });
});

describe('events and timers', () => {
  test('stats://today replaces only the three numbers', async () => {
    await start();
    window.__pressborne_dispatch('stats://today', { date: '2027-01-01', keypresses: 1, clicks: 2, words: 3 });
    expect([text('keys'), text('clicks'), text('words')]).toEqual(['1', '2', '3']);
    expect(text('dateLine')).toBe(`${core.today.date} · 00:00 → 23:59 local`);
    expect(text('keysSub')).toBe('12.3k today');
  });

  test('sync://done and update://available reach the panel', async () => {
    await start({ update: { current: '0.2.0', latest: '0.2.0', url: '', notes: '', mandatory: false, available: false } });
    expect($('updateBox').classList.contains('hidden')).toBe(true);

    window.__pressborne_dispatch('sync://done', { at: '14:31:00', status: 'skipped (no leaderboard name)', keypresses: 5, clicks: 6, words: 7 });
    expect(text('syncStatus')).toBe('○ synced 14:31:00 · skipped (no leaderboard name) · 5 keys · 6 clicks');

    window.__pressborne_dispatch('update://available', { current: '0.2.0', latest: '0.4.0', url: 'https://dl.example/p', notes: 'n', mandatory: true, available: true });
    expect($('updateBox').classList.contains('hidden')).toBe(false);
    expect(text('updateVersion')).toBe('v0.2.0 → v0.4.0');
  });

  test('the countdown ticks every second, the panel refreshes every 2 s, updates every 30 min', async () => {
    await start();
    await vi.advanceTimersByTimeAsync(1000);
    expect(text('countdown')).toBe('09:29:59');

    core.today = { ...core.today, keypresses: 12346 };
    await vi.advanceTimersByTimeAsync(1000);
    expect(text('keys')).toBe('12,346');
    expect(calls('get_today')).toHaveLength(2);

    expect(calls('check_update')).toHaveLength(1);
    core.fail.add('get_today'); // keeps the 900 refreshes of the next half hour short
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(calls('check_update')).toHaveLength(2);
  });

  test('a page made again within half an hour of the last update check shows its answer', async () => {
    const update = { current: '0.2.0', latest: '0.5.0', url: '', notes: '', mandatory: false, available: true };
    for (const [ago, asked] of [[60_000, 0], [1_800_000, 1]]) {
      core = freshPanel({ update: { ...update, latest: '0.6.0' } });
      window.localStorage.setItem('pb-update-check', JSON.stringify({ at: Date.now() - ago, info: update }));
      await startPanel();
      await settle();
      expect(calls('check_update')).toHaveLength(asked);
      expect(text('updateVersion')).toBe(asked ? 'v0.2.0 → v0.6.0' : 'v0.2.0 → v0.5.0');
    }
  });

  test('a name being typed survives later refreshes', async () => {
    await start({ username: 'stored' });
    expect($('username').value).toBe('stored');
    type('username', 'my new na');
    core.username = 'changed elsewhere';
    await vi.advanceTimersByTimeAsync(4000);
    expect($('username').value).toBe('my new na');
    expect($('username').dataset.touched).toBe('1');
  });
});

describe('while the panel is hidden', () => {
  let shown = 'visible';
  const see = (state) => {
    shown = state;
    document.dispatchEvent(new Event('visibilitychange'));
  };
  beforeEach(() => {
    shown = 'visible';
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => shown });
  });
  afterEach(() => {
    delete document.visibilityState;
  });

  test('no refresh and no countdown run, and coming into view brings both back at once', async () => {
    await start();
    see('hidden');
    const before = core.calls.length;
    vi.setSystemTime(new Date(2026, 11, 16, 15, 0, 0));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(core.calls.slice(before)).toEqual([]);
    expect(text('countdown')).toBe('09:30:00');

    core.today = { ...core.today, keypresses: 20000 };
    see('visible');
    // Before any timer fires: the countdown is current and the refresh is under way.
    expect(text('countdown')).toBe('08:59:50');
    expect(calls('get_today')).toHaveLength(2);
    await settle();
    expect(text('keys')).toBe('20,000');

    await vi.advanceTimersByTimeAsync(2000);
    expect(calls('get_today')).toHaveLength(3);
    expect(text('countdown')).toBe('08:59:48');
  });

  test('a page that starts hidden refreshes once and then waits to be seen', async () => {
    shown = 'hidden';
    await start();
    expect(calls('get_today')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls('get_today')).toHaveLength(1);
    see('visible');
    expect(calls('get_today')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls('get_today')).toHaveLength(3);
  });

  test('events and the update check still reach the hidden panel', async () => {
    shown = 'hidden';
    await start();
    window.__pressborne_dispatch('stats://today', { date: '2026-12-16', keypresses: 4, clicks: 5, words: 6 });
    expect([text('keys'), text('clicks'), text('words')]).toEqual(['4', '5', '6']);
    window.__pressborne_dispatch('sync://done', { at: '14:31:00', status: '200 OK', keypresses: 4, clicks: 5, words: 6 });
    expect(text('syncStatus')).toBe('✓ synced 14:31:00 · 200 OK · 4 keys · 5 clicks');
    window.__pressborne_dispatch('update://available', { ...core.update, latest: '0.9.0' });
    expect(text('updateVersion')).toBe('v0.2.0 → v0.9.0');
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(calls('check_update')).toHaveLength(2);
    expect(calls('get_today')).toHaveLength(1);
  });

  test('showing twice in a row starts one set of timers', async () => {
    await start();
    see('visible');
    await settle();
    const before = calls('get_today').length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls('get_today')).toHaveLength(before + 1);
  });
});

describe('saving the leaderboard name', () => {
  const taken = 'That name already exists — pick another one';
  const offline = 'Saved offline — the name will be reserved on the next sync';

  test.each([
    ['refused with an error', { error: taken, ok: false }, taken, 'text-red-500', false],
    ['refused without an error', { error: '', ok: false }, 'Could not save that name', 'text-red-500', false],
    ['stored with a warning', { ok: true, warning: offline }, offline, 'text-emerald-500', true],
    ['stored', { ok: true }, 'Name saved — it is yours now', 'text-emerald-500', true],
  ])('%s', async (_, reply, message, colour, stored) => {
    await start();
    core.replies.save_settings = (args) => {
      if (reply.ok) core.username = args.username;
      return reply;
    };
    type('username', '  tovan  ');
    await click('save');

    expect(calls('save_settings').map((c) => c.args)).toEqual([{ username: 'tovan' }]);
    expect(text('nameMsg')).toBe(message);
    expect($('nameMsg').classList.contains('hidden')).toBe(false);
    expect($('nameMsg').classList.contains(colour)).toBe(true);
    expect($('save').disabled).toBe(false);
    // Only a stored name clears the typing mark and reloads the input from the core.
    expect($('username').dataset.touched).toBe(stored ? '' : '1');
    expect($('username').value).toBe(stored ? 'tovan' : '  tovan  ');
  });

  test('a rejected save shows the generic message and enables Save again', async () => {
    await start({ fail: new Set(['save_settings']) });
    type('username', 'tovan');
    await click('save');
    expect(text('nameMsg')).toBe('Could not save that name');
    expect($('nameMsg').classList.contains('text-red-500')).toBe(true);
    expect($('save').disabled).toBe(false);
  });

  test('a name of blanks goes to the core as the empty text, and the core’s reply decides', async () => {
    await start();
    type('username', '   ');
    await click('save');
    expect(calls('save_settings').map((c) => c.args)).toEqual([{ username: '' }]);
    expect(text('nameMsg')).toBe('Name must be 2–24 characters');
    expect($('nameMsg').classList.contains('text-red-500')).toBe(true);
  });

  test('typing again hides the last message', async () => {
    await start();
    core.replies.save_settings = () => ({ error: 'Name must be 2–24 characters', ok: false });
    type('username', 'x');
    await click('save');
    expect($('nameMsg').classList.contains('hidden')).toBe(false);
    type('username', 'xy');
    expect($('nameMsg').classList.contains('hidden')).toBe(true);
    expect(text('nameMsg')).toBe('');
  });
});

describe('controls', () => {
  test('the switch takes the state the core reports, or keeps the user’s on a rejection', async () => {
    await start();
    core.replies.set_autostart = () => true; // enabling worked, disabling did not
    $('autostart').click();
    await settle();
    expect(calls('set_autostart').map((c) => c.args)).toEqual([{ on: false }]);
    expect($('autostart').checked).toBe(true);

    core.fail.add('set_autostart');
    $('autostart').click();
    await settle();
    expect($('autostart').checked).toBe(false);
  });

  test('Sync now shows progress, then the report or the failure', async () => {
    await start({ username: 'tovan' });
    $('sync').click();
    expect(text('syncStatus')).toBe('Syncing…');
    await settle();
    expect(text('syncStatus')).toMatch(/^✓ synced \d\d:\d\d:\d\d · 200 OK · 12,345 keys · 2,345 clicks$/);

    core.fail.add('sync_now');
    await click('sync');
    expect(text('syncStatus')).toBe('Sync failed to start');
    expect($('sync').disabled).toBe(false);
  });

  test('the download button opens the link, and says so when that fails', async () => {
    await start();
    await click('updateBtn');
    expect(calls('open_url').map((c) => c.args)).toEqual([{ url: core.update.url }]);

    core.fail.add('open_url');
    await click('updateBtn');
    expect(text('syncStatus')).toBe('Could not open the download link');
  });

  test('without a download link the button does nothing', async () => {
    await start({ update: { current: '0.2.0', latest: '0.3.0', url: '', notes: '', mandatory: false, available: true } });
    $('updateBtn').dispatchEvent(new MouseEvent('click')); // even a click that gets through
    await settle();
    expect(calls('open_url')).toEqual([]);
  });

  test('↻ checks by hand and reports the outcome', async () => {
    await start();
    await click('checkUpdate');
    expect(text('syncStatus')).toBe('Update available: v0.3.0');
    core.fail.add('check_update');
    await click('checkUpdate');
    expect(text('syncStatus')).toBe('Could not check for updates (offline)');
  });
});

describe('theme', () => {
  test('toggling twice returns to dark and stores each choice', async () => {
    await start();
    expect(text('themeBtn')).toBe('🌙');
    $('themeBtn').click();
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    expect(window.localStorage.getItem('pb-theme')).toBe('light');
    expect(text('themeBtn')).toBe('☀️');
    $('themeBtn').click();
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    expect(window.localStorage.getItem('pb-theme')).toBe('dark');
    expect(text('themeBtn')).toBe('🌙');
  });

  test('without storage the theme still toggles', async () => {
    await start();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('storage is off');
    });
    $('themeBtn').click();
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    expect(text('themeBtn')).toBe('☀️');
  });

  // The inline head script, run as the page delivers it.
  const markup = readFileSync(path.resolve(import.meta.dirname, '../../../page/index.html'), 'utf8');
  const headScript = new DOMParser()
    .parseFromString(markup, 'text/html')
    .querySelector('head script:not([type])').textContent;

  test.each([
    ['light', false],
    ['dark', true],
    ['Light', true],
    [null, true],
  ])('the head script with a stored %j: dark %s', (stored, dark) => {
    freshPanel();
    if (stored !== null) window.localStorage.setItem('pb-theme', stored);
    document.documentElement.className = stored === 'dark' ? '' : 'dark';
    new Function(headScript)();
    expect(document.documentElement.classList.contains('dark')).toBe(dark);
  });

  test('the head script swallows a storage error', () => {
    freshPanel();
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('storage is off');
    });
    expect(() => new Function(headScript)()).not.toThrow();
    expect(document.documentElement.classList.contains('dark')).toBe(true);
  });
});
