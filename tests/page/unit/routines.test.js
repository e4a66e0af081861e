import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  applyUpdateInfo,
  checkForUpdate,
  formatCount,
  refreshPanel,
  renderChart,
  renderHistory,
  renderTopKeys,
  setNumber,
  showSyncResult,
  updateCountdown,
} from '../../../page/src/main.js';
import { $, freshPanel, text } from './dom.js';

let core;
beforeEach(() => {
  core = freshPanel();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
});

describe('counts', () => {
  test.each([
    [0, '0'],
    [999, '999'],
    [1000, '1,000'],
    [1234567, '1,234,567'],
    ['42', '42'],
  ])('formatCount(%j) is %s', (value, expected) => {
    expect(formatCount(value)).toBe(expected);
  });

  test.each([
    [999, '999', 'today'],
    [1000, '1,000', '1.0k today'],
    [12345, '12,345', '12.3k today'],
  ])('%i key presses show as %s with the caption "%s"', async (keypresses, number, caption) => {
    core.today = { date: '2026-12-16', keypresses, clicks: 3, words: 4 };
    await refreshPanel();
    expect(text('keys')).toBe(number);
    expect(text('keysSub')).toBe(caption);
    expect(text('dateLine')).toBe('2026-12-16 · 00:00 → 23:59 local');
  });

  test('setNumber bumps a changed number and leaves an unchanged one alone', () => {
    const keys = $('keys');
    setNumber('keys', 1500);
    expect(keys.textContent).toBe('1,500');
    expect(keys.classList.contains('bump')).toBe(true);

    keys.classList.remove('bump');
    setNumber('keys', 1500);
    expect(keys.classList.contains('bump')).toBe(false);
  });
});

// The style object reads back widths in their shortest form ("100.00%" as "100%").
describe('countdown to midnight', () => {
  test.each([
    ['half a second before midnight', [2026, 11, 16, 23, 59, 59, 500], '00:00:00', '100%'],
    ['one second after midnight', [2026, 11, 17, 0, 0, 1, 0], '23:59:59', '0%'],
    ['noon', [2026, 11, 17, 12, 0, 0, 0], '12:00:00', '50%'],
    ['a quarter past nine in the morning', [2026, 11, 17, 9, 15, 0, 0], '14:45:00', '38.54%'],
  ])('at %s', (_, parts, countdown, width) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(...parts));
    updateCountdown();
    expect(text('countdown')).toBe(countdown);
    expect($('dayProgress').style.width).toBe(width);
  });
});

// Oldest first: a day without key presses, a 47.5-high bar, and a sum whose average ends in .5.
const OLDEST_FIRST = [0, 405, 940, 1000, 1880, 2000, 3000, 4000, 4750, 5000, 6000, 7000, 8000, 9400];
function fourteenDays() {
  const rows = OLDEST_FIRST.map((keypresses, i) => ({
    date: `2026-12-${String(3 + i).padStart(2, '0')}`,
    keypresses,
    clicks: keypresses / 5,
    words: 10 * i,
  }));
  delete rows[2].clicks; // a row from before clicks were counted
  return rows.reverse();
}

describe('activity chart', () => {
  test('fourteen days: geometry, labels, fills, tooltips and totals', () => {
    renderChart(fourteenDays());
    const bars = [...document.querySelectorAll('#chart rect')];
    expect(bars).toHaveLength(14);
    expect(new Set(bars.map((b) => b.getAttribute('width')))).toEqual(new Set(['18.7']));

    const attrs = (b) => ['x', 'y', 'height'].map((a) => b.getAttribute(a));
    expect(attrs(bars[0])).toEqual(['0.0', '108.0', '4']);
    expect(attrs(bars[2])).toEqual(['49.4', '102.6', '9.4']);
    expect(attrs(bars[8])).toEqual(['197.7', '64.5', '47.5']);
    expect(attrs(bars[13])).toEqual(['321.3', '18.0', '94']);

    expect(bars[13].getAttribute('fill')).toBe('url(#barToday)');
    for (const bar of bars.slice(0, 13)) {
      expect(bar.getAttribute('fill')).toBe('currentColor');
      expect(bar.parentNode.getAttribute('class')).toBe('text-zinc-300 dark:text-zinc-700');
    }
    const stops = [...document.querySelectorAll('#chart #barToday stop')];
    expect(stops.map((s) => [s.getAttribute('offset'), s.getAttribute('stop-color')])).toEqual([
      ['0', '#8b5cf6'],
      ['1', '#d946ef'],
    ]);

    expect(bars[2].parentNode.querySelector('title').textContent).toBe(
      '2026-12-05: 940 keys · 0 clicks · 20 words',
    );
    expect(bars[13].parentNode.querySelector('title').textContent).toBe(
      '2026-12-16: 9,400 keys · 1,880 clicks · 130 words',
    );

    const labels = [...document.querySelectorAll('#chart text')].map((t) => [t.getAttribute('x'), t.textContent]);
    expect(labels).toEqual([
      ['9.4', '03/12'],
      ['58.8', '05/12'],
      ['108.2', '07/12'],
      ['157.6', '09/12'],
      ['207.1', '11/12'],
      ['256.5', '13/12'],
      ['305.9', '15/12'],
      ['330.6', '16/12'],
    ]);

    expect(text('statTotalKeys')).toBe('53,375');
    expect(text('statTotalClicks')).toBe('10,487');
    expect(text('statTotalWords')).toBe('910');
    expect(text('statAvg')).toBe('3,813');
  });

  test('one day: a single full-width bar, labelled and filled with the gradient', () => {
    renderChart([{ date: '2026-12-16', keypresses: 7, clicks: 1, words: 2 }]);
    const bars = document.querySelectorAll('#chart rect');
    expect(bars).toHaveLength(1);
    expect(['x', 'y', 'width', 'height', 'fill'].map((a) => bars[0].getAttribute(a))).toEqual([
      '0.0',
      '18.0',
      '340.0',
      '94',
      'url(#barToday)',
    ]);
    const labels = document.querySelectorAll('#chart text');
    expect([...labels].map((t) => [t.getAttribute('x'), t.textContent])).toEqual([['170.0', '16/12']]);
    expect(text('statAvg')).toBe('7');
  });

  test('no days: an empty chart, zero totals and the empty history line', () => {
    renderChart([{ date: '2026-12-15', keypresses: 5, clicks: 5, words: 5 }]);
    renderChart([]);
    renderHistory([]);
    expect(document.querySelectorAll('#chart rect, #chart text')).toHaveLength(0);
    for (const id of ['statTotalKeys', 'statTotalClicks', 'statTotalWords', 'statAvg']) expect(text(id)).toBe('0');
    expect([...document.querySelectorAll('#history li')].map((li) => li.textContent)).toEqual([
      'No data yet — start typing!',
    ]);
  });

  test('a day of only zeros still draws 4-high bars', () => {
    renderChart([
      { date: '2026-12-16', keypresses: 0, clicks: 0, words: 0 },
      { date: '2026-12-15', keypresses: 0, clicks: 0, words: 0 },
    ]);
    expect([...document.querySelectorAll('#chart rect')].map((b) => b.getAttribute('height'))).toEqual(['4', '4']);
  });
});

describe('history and top keys', () => {
  test('the newest three days, each with its share of the busiest day', () => {
    const rows = fourteenDays();
    rows.unshift({ date: '2026-12-17', keypresses: 94000, clicks: 12, words: 3000 });
    renderHistory(rows);
    const items = [...document.querySelectorAll('#history li')];
    expect(items).toHaveLength(3);
    expect(items.map((li) => li.querySelector('span').textContent)).toEqual(['2026-12-17', '2026-12-16', '2026-12-15']);
    expect(items[0].querySelectorAll('span')[1].textContent).toBe('94,000 keys · 12 clicks · 3,000 words');
    expect(items.map((li) => li.querySelector('li > div:last-child > div').style.width)).toEqual(['100%', '10%', '8.5%']);
  });

  test('a tiny day still shows a 3 % bar', () => {
    renderHistory([
      { date: '2026-12-16', keypresses: 1, clicks: 0, words: 0 },
      { date: '2026-12-15', keypresses: 1000, clicks: 0, words: 0 },
    ]);
    const widths = [...document.querySelectorAll('#history li > div:last-child > div')].map((d) => d.style.width);
    expect(widths).toEqual(['3%', '100%']);
  });

  test('chips in the order given, the first highlighted, with their tooltips', () => {
    renderTopKeys([
      { key: 'Space', count: 2101 },
      { key: 'E', count: 77 },
    ]);
    const chips = [...document.querySelectorAll('#topKeys > span')];
    expect(chips.map((c) => [...c.children].map((s) => s.textContent))).toEqual([
      ['Space', '2,101'],
      ['E', '77'],
    ]);
    expect(chips.map((c) => c.title)).toEqual(['Space: 2,101 presses today', 'E: 77 presses today']);
    expect(chips[0].className).toContain('bg-violet-500/15');
    expect(chips[1].className).toContain('bg-zinc-100');
  });

  test.each([[[]], [null]])('no top keys (%j) shows a dash', (list) => {
    renderTopKeys(list);
    expect(text('topKeys')).toBe('—');
  });
});

describe('refresh', () => {
  test('fills every part of the panel from the core', async () => {
    core.username = 'tovan';
    await refreshPanel();
    expect(text('status')).toBe('device: 3f2a9c1e…');
    expect($('username').value).toBe('tovan');
    expect(text('apiHost')).toBe('stats.pressborne.example');
    expect(text('appVersion')).toBe('v0.2.0');
    expect(document.querySelectorAll('#chart rect')).toHaveLength(14);
    expect(document.querySelectorAll('#history li')).toHaveLength(3);
    expect(document.querySelectorAll('#topKeys > span')).toHaveLength(4);
    expect(text('countdown')).toMatch(/^\d\d:\d\d:\d\d$/);
    expect(core.calls.map((c) => c.cmd)).toEqual(['get_today', 'get_status', 'get_settings', 'get_history', 'get_top_keys']);
    expect(core.calls[3].args).toEqual({ days: 14 });
  });

  test('stops at the first rejected command and leaves the rest as it was', async () => {
    core.fail.add('get_settings');
    await refreshPanel();
    expect(text('keys')).toBe('12,345');
    expect(text('status')).toBe('device: 3f2a9c1e…');
    expect(text('apiHost')).toBe('…');
    expect(document.querySelectorAll('#chart rect')).toHaveLength(0);
    expect(text('countdown')).toBe('—');
    expect(core.calls.map((c) => c.cmd)).not.toContain('get_top_keys');
    expect(console.error).toHaveBeenCalled();
  });

  test('a rejected get_top_keys keeps the chips and the refresh goes on', async () => {
    await refreshPanel();
    core.fail.add('get_top_keys');
    core.today = { ...core.today, keypresses: 20000 };
    await refreshPanel();
    expect(document.querySelectorAll('#topKeys > span')).toHaveLength(4);
    expect(text('keys')).toBe('20,000');
    expect(text('countdown')).toMatch(/^\d\d:\d\d:\d\d$/);
  });

  test('empty api_host and version keep what the panel shows', async () => {
    core.apiHost = '';
    core.version = '';
    await refreshPanel();
    expect(text('apiHost')).toBe('…');
    expect(text('appVersion')).toBe('v0.2.0');
  });
});

describe('sync report', () => {
  const report = (status, extra = {}) => ({ at: '14:03:09', status, keypresses: 12345, clicks: 678, words: 9, ...extra });

  test.each([
    ['200 OK', false, '✓ synced 14:03:09 · 200 OK · 12,345 keys · 678 clicks'],
    ['failed (error sending request: status 200 ms late)', false, '✓ synced 14:03:09 · failed (error sending request: status 200 ms late) · 12,345 keys · 678 clicks'],
    ['skipped (no leaderboard name)', false, '○ synced 14:03:09 · skipped (no leaderboard name) · 12,345 keys · 678 clicks'],
    ['failed (username taken)', false, '✗ synced 14:03:09 · failed (username taken) · 12,345 keys · 678 clicks'],
    ['500 Internal Server Error', true, '✗ last sync 14:03:09 · 500 Internal Server Error · 12,345 keys · 678 clicks'],
  ])('"%s" (cached %s)', (status, cached, line) => {
    showSyncResult(report(status), cached);
    expect(text('syncStatus')).toBe(line);
    expect(JSON.parse(window.localStorage.getItem('pb-last-sync'))).toEqual(report(status));
  });

  test('a report without clicks counts them as 0', () => {
    const r = report('200 OK');
    delete r.clicks;
    showSyncResult(r, false);
    expect(text('syncStatus')).toBe('✓ synced 14:03:09 · 200 OK · 12,345 keys · 0 clicks');
  });
});

describe('update banner', () => {
  const info = (extra) => ({ current: '0.2.0', latest: '0.3.1', url: 'https://dl.example/p', notes: 'Notes.', mandatory: false, available: true, ...extra });

  test('with a download link', () => {
    applyUpdateInfo(info({ current: '0.2.1' }));
    expect($('updateBox').classList.contains('hidden')).toBe(false);
    expect(text('updateVersion')).toBe('v0.2.1 → v0.3.1');
    expect(text('updateNotes')).toBe('Notes.');
    expect(text('appVersion')).toBe('v0.2.1');
    expect(text('updateBtn')).toBe('Download update');
    expect($('updateBtn').disabled).toBe(false);
    expect($('updateBtn').classList.contains('opacity-50')).toBe(false);
  });

  test('without a link or notes', () => {
    applyUpdateInfo(info({ url: '', notes: '' }));
    expect(text('updateNotes')).toBe('A new version of Pressborne is ready.');
    expect(text('updateBtn')).toBe('No download link yet');
    expect($('updateBtn').disabled).toBe(true);
    expect($('updateBtn').classList.contains('opacity-50')).toBe(true);
  });

  test('a later link enables the button again, and no update hides the banner', () => {
    applyUpdateInfo(info({ url: '' }));
    applyUpdateInfo(info());
    expect($('updateBtn').disabled).toBe(false);
    expect($('updateBtn').classList.contains('opacity-50')).toBe(false);
    applyUpdateInfo(info({ available: false }));
    expect($('updateBox').classList.contains('hidden')).toBe(true);
    applyUpdateInfo(null);
    expect($('updateBox').classList.contains('hidden')).toBe(true);
  });

  test.each([
    ['available', { available: true, latest: '0.3.0' }, true, 'Update available: v0.3.0'],
    ['up to date', { available: false }, true, "You're up to date (v0.2.0)"],
    ['automatic', { available: false }, false, 'Not synced yet'],
  ])('check for updates: %s', async (_, extra, manual, line) => {
    core.update = info(extra);
    await checkForUpdate(manual);
    expect(text('syncStatus')).toBe(line);
  });

  test.each([
    [true, 'Could not check for updates (offline)'],
    [false, 'Not synced yet'],
  ])('a rejected check (manual %s)', async (manual, line) => {
    core.fail.add('check_update');
    await checkForUpdate(manual);
    expect(text('syncStatus')).toBe(line);
    expect($('updateBox').classList.contains('hidden')).toBe(true);
  });
});
