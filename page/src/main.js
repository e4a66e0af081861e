import './style.css';
import { invoke, listen } from './bridge.js';

const $ = (id) => document.getElementById(id);
const SVG_NS = 'http://www.w3.org/2000/svg';
const DAY_SECONDS = 86400;
const groupFormat = new Intl.NumberFormat('en-US');

let downloadUrl = '';

// An element with its classes and text, for the few the page makes without a template.
function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

// A fresh copy of a template's element, with its parts (marked data-part) by name.
function fromTemplate(id) {
  const node = $(id).content.firstElementChild.cloneNode(true);
  const parts = {};
  for (const part of node.querySelectorAll('[data-part]')) parts[part.dataset.part] = part;
  return { node, parts };
}

function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage may be unavailable; the value is then simply not remembered.
  }
}

export function formatCount(value) {
  return groupFormat.format(Number(value));
}

// The bump class is taken off and put back with a forced layout in between, so that the
// browser sees a fresh change of transform and the number grows again.
export function setNumber(id, value) {
  const node = $(id);
  if (!node) return;
  const text = formatCount(value);
  if (node.textContent === text) return;
  node.textContent = text;
  node.classList.remove('bump');
  void node.offsetWidth;
  node.classList.add('bump');
}

const two = (n) => String(n).padStart(2, '0');

export function updateCountdown() {
  const now = new Date();
  const midnight = new Date(now);
  midnight.setHours(24, 0, 0, 0);
  const s = Math.floor((midnight.getTime() - now.getTime()) / 1000);
  $('countdown').textContent = `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
  $('dayProgress').style.width = `${((1 - s / DAY_SECONDS) * 100).toFixed(2)}%`;
}

function keysCaption(keypresses) {
  const n = Number(keypresses);
  return n >= 1000 ? `${(n / 1000).toFixed(1)}k today` : 'today';
}

export async function refreshPanel() {
  try {
    const today = await invoke('get_today', {});
    setNumber('keys', today.keypresses);
    setNumber('clicks', today.clicks);
    setNumber('words', today.words);
    $('dateLine').textContent = `${today.date} · 00:00 → 23:59 local`;
    $('keysSub').textContent = keysCaption(today.keypresses);

    const status = await invoke('get_status', {});
    $('status').textContent = `device: ${Array.from(String(status.device_id ?? '')).slice(0, 8).join('')}…`;

    const settings = await invoke('get_settings', {});
    const input = $('username');
    // A name the user is typing must not be overwritten by the stored one.
    if (input.dataset.touched !== '1') input.value = settings.username ?? '';
    if (settings.api_host) $('apiHost').textContent = settings.api_host;
    if (settings.version) $('appVersion').textContent = `v${settings.version}`;

    const rows = await invoke('get_history', { days: 14 });
    renderChart(rows);
    renderHistory(rows);
  } catch (err) {
    console.error(err);
    return;
  }
  try {
    renderTopKeys(await invoke('get_top_keys', {}));
  } catch {
    // The chips keep what they showed; the rest of the refresh is still good.
  }
  updateCountdown();
}

function svgEl(name, attrs = {}) {
  const node = document.createElementNS(SVG_NS, name);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
}

// Rows from before clicks were counted have none.
function countsText(row) {
  return `${formatCount(row.keypresses)} keys · ${formatCount(row.clicks ?? 0)} clicks · ${formatCount(row.words)} words`;
}

function dayLabel(date) {
  // Noon keeps the day the same whatever the clock change of that date.
  const d = new Date(`${date}T12:00:00`);
  return `${two(d.getDate())}/${two(d.getMonth() + 1)}`;
}

const asRows = (rows) => (Array.isArray(rows) ? rows : []);

export function renderChart(rows) {
  const svg = $('chart');
  const days = [...asRows(rows)].reverse();
  const n = Math.max(days.length, 1);
  const top = Math.max(1, ...days.map((r) => Number(r.keypresses)));
  const gap = 6;
  const w = (340 - gap * (n - 1)) / n;

  svg.replaceChildren();
  const defs = svgEl('defs');
  const gradient = svgEl('linearGradient', { id: 'barToday', x1: 0, y1: 0, x2: 0, y2: 1 });
  gradient.append(svgEl('stop', { offset: 0, 'stop-color': '#8b5cf6' }), svgEl('stop', { offset: 1, 'stop-color': '#d946ef' }));
  defs.append(gradient);
  svg.append(defs);

  days.forEach((row, i) => {
    const newest = i === days.length - 1;
    const x = i * (w + gap);
    const height = Math.max(4, Math.round((Number(row.keypresses) / top) * 94 * 10) / 10);
    const y = 112 - height;

    const group = svgEl('g', newest ? {} : { class: 'text-zinc-300 dark:text-zinc-700' });
    const title = svgEl('title');
    title.textContent = `${row.date}: ${countsText(row)}`;
    const bar = svgEl('rect', {
      x: x.toFixed(1),
      y: y.toFixed(1),
      width: w.toFixed(1),
      height: String(height),
      rx: 4,
      fill: newest ? 'url(#barToday)' : 'currentColor',
    });
    group.append(title, bar);
    svg.append(group);

    if (i % 2 === 0 || newest) {
      const label = svgEl('text', {
        x: (x + w / 2).toFixed(1),
        y: 124,
        'text-anchor': 'middle',
        'font-size': 8,
        class: 'fill-zinc-400',
      });
      label.textContent = dayLabel(row.date);
      svg.append(label);
    }
  });

  const sum = (field) => days.reduce((acc, r) => acc + Number(r[field] ?? 0), 0);
  const totalKeys = sum('keypresses');
  $('statTotalKeys').textContent = formatCount(totalKeys);
  $('statTotalClicks').textContent = formatCount(sum('clicks'));
  $('statTotalWords').textContent = formatCount(sum('words'));
  $('statAvg').textContent = formatCount(Math.round(totalKeys / n));
}

export function renderHistory(rows) {
  const list = $('history');
  const all = asRows(rows);
  list.replaceChildren();
  if (all.length === 0) {
    list.append(el('li', 'text-sm text-zinc-400', 'No data yet — start typing!'));
    return;
  }
  const scale = Math.max(1, ...all.map((r) => Number(r.keypresses)));
  for (const row of all.slice(0, 3)) {
    const { node, parts } = fromTemplate('historyRow');
    parts.date.textContent = row.date;
    parts.counts.textContent = countsText(row);
    parts.bar.style.width = `${Math.max(3, (Number(row.keypresses) / scale) * 100).toFixed(1)}%`;
    list.append(node);
  }
}

export function renderTopKeys(list) {
  const row = $('topKeys');
  row.replaceChildren();
  if (!Array.isArray(list) || list.length === 0) {
    row.append(el('span', 'text-[10px] text-zinc-400', '—'));
    return;
  }
  const colours = $('keyChip').dataset;
  list.forEach((entry, i) => {
    const { node, parts } = fromTemplate('keyChip');
    node.classList.add(...(i === 0 ? colours.top : colours.rest).split(' '));
    node.title = `${entry.key}: ${formatCount(entry.count)} presses today`;
    parts.key.textContent = entry.key;
    parts.count.textContent = formatCount(entry.count);
    row.append(node);
  });
}

export function showSyncResult(report, cached) {
  const status = String(report.status ?? '');
  const mark = status.includes('200') ? '✓' : status.startsWith('skipped') ? '○' : '✗';
  const word = cached ? 'last sync' : 'synced';
  $('syncStatus').textContent =
    `${mark} ${word} ${report.at} · ${status} · ${formatCount(report.keypresses)} keys · ${formatCount(report.clicks ?? 0)} clicks`;
  storageSet('pb-last-sync', JSON.stringify(report));
}

export function showNameMessage(text, kind) {
  const node = $('nameMsg');
  if (!text) {
    node.classList.add('hidden');
    node.textContent = '';
    return;
  }
  node.textContent = text;
  node.classList.remove('hidden', 'text-emerald-500', 'text-red-500');
  node.classList.add(kind === 'ok' ? 'text-emerald-500' : 'text-red-500');
}

export function applyUpdateInfo(info) {
  if (info && info.current) $('appVersion').textContent = `v${info.current}`;
  const box = $('updateBox');
  if (!info || !info.available) {
    box.classList.add('hidden');
    return;
  }
  downloadUrl = info.url ?? '';
  $('updateVersion').textContent = `v${info.current} → v${info.latest}`;
  $('updateNotes').textContent = info.notes || 'A new version of Pressborne is ready.';
  const btn = $('updateBtn');
  if (downloadUrl) {
    btn.textContent = 'Download update';
    btn.disabled = false;
    btn.classList.remove('opacity-50');
  } else {
    btn.textContent = 'No download link yet';
    btn.disabled = true;
    btn.classList.add('opacity-50');
  }
  box.classList.remove('hidden');
}

// How often a page asks the server for a newer version while it lives.
const UPDATE_CHECK_EVERY_MS = 1_800_000;

export async function checkForUpdate(manual = false) {
  let info;
  try {
    info = await invoke('check_update', {});
  } catch {
    if (manual) $('syncStatus').textContent = 'Could not check for updates (offline)';
    return;
  }
  storageSet('pb-update-check', JSON.stringify({ at: Date.now(), info }));
  applyUpdateInfo(info);
  if (manual) {
    $('syncStatus').textContent = info?.available
      ? `Update available: v${info.latest}`
      : `You're up to date (v${info?.current})`;
  }
}

export function initTheme() {
  const btn = $('themeBtn');
  const root = document.documentElement;
  const showGlyph = () => {
    btn.textContent = root.classList.contains('dark') ? '🌙' : '☀️';
  };
  showGlyph();
  btn.addEventListener('click', () => {
    const dark = root.classList.toggle('dark');
    storageSet('pb-theme', dark ? 'dark' : 'light');
    showGlyph();
  });
}

async function onSave() {
  const input = $('username');
  const save = $('save');
  const name = input.value.trim();
  showNameMessage('', '');
  save.disabled = true;
  try {
    const reply = await invoke('save_settings', { username: name });
    if (reply?.ok === false) {
      showNameMessage(reply.error || 'Could not save that name', 'error');
      return;
    }
    showNameMessage(reply?.warning || 'Name saved — it is yours now', 'ok');
    input.dataset.touched = '';
    await refreshPanel();
  } catch {
    showNameMessage('Could not save that name', 'error');
  } finally {
    save.disabled = false;
  }
}

async function onSyncNow() {
  $('syncStatus').textContent = 'Syncing…';
  try {
    showSyncResult(await invoke('sync_now', {}), false);
  } catch {
    $('syncStatus').textContent = 'Sync failed to start';
  }
}

async function onDownload() {
  if (!downloadUrl) return;
  try {
    await invoke('open_url', { url: downloadUrl });
  } catch {
    $('syncStatus').textContent = 'Could not open the download link';
  }
}

async function onAutostartChange() {
  const box = $('autostart');
  try {
    box.checked = Boolean(await invoke('set_autostart', { on: box.checked }));
  } catch {
    // The switch keeps the state the user gave it.
  }
}

function readLastSync() {
  const raw = storageGet('pb-last-sync');
  if (!raw) return null;
  try {
    const report = JSON.parse(raw);
    return report && typeof report === 'object' && !Array.isArray(report) ? report : null;
  } catch {
    return null;
  }
}

// The 2 s refresh and the 1 s countdown run only while the panel can be seen: a hidden page
// would otherwise wake the core and the web process every second for nothing. Coming back into
// view brings the panel up to date at once; the events and the update check go on regardless.
const timers = { countdown: 0, refresh: 0 };

function startTimers() {
  if (!timers.countdown) timers.countdown = setInterval(updateCountdown, 1000);
  if (!timers.refresh) timers.refresh = setInterval(refreshPanel, 2000);
}

function stopTimers() {
  clearInterval(timers.countdown);
  clearInterval(timers.refresh);
  timers.countdown = 0;
  timers.refresh = 0;
}

function followVisibility() {
  if (document.visibilityState === 'hidden') {
    stopTimers();
    return;
  }
  if (timers.refresh) return;
  refreshPanel();
  updateCountdown();
  startTimers();
}

// The controls a Tab press can land on, in document order: enabled, not taken out of the order,
// and drawn (a hidden banner's button is none).
function tabStops() {
  const candidates = document.querySelectorAll('button, input, select, textarea, a[href], [tabindex]');
  return [...candidates].filter((node) => !node.disabled && node.tabIndex >= 0 && node.getClientRects().length > 0);
}

// Tab past the last control would leave the page for the window around it, where nothing shows
// the focus; it comes round to the first control instead, and Shift+Tab the other way.
export function keepTabInPage(event) {
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
  const stops = tabStops();
  if (stops.length === 0) return;
  const [first, last] = [stops[0], stops.at(-1)];
  const from = document.activeElement;
  const to = event.shiftKey ? (from === first ? last : null) : from === last ? first : null;
  if (!to) return;
  event.preventDefault();
  to.focus();
}

async function guarded(step) {
  try {
    await step();
  } catch {
    // A step that fails here costs only its own feature; start-up goes on.
  }
}

export async function startPanel() {
  initTheme();
  document.addEventListener('keydown', keepTabInPage);

  for (const input of document.querySelectorAll('input')) {
    input.addEventListener('input', () => {
      input.dataset.touched = '1';
      if (input.id === 'username') showNameMessage('', '');
    });
  }

  await refreshPanel();

  stopTimers();
  if (document.visibilityState !== 'hidden') startTimers();
  document.addEventListener('visibilitychange', followVisibility);

  await guarded(() =>
    listen('stats://today', ({ payload }) => {
      setNumber('keys', payload.keypresses);
      setNumber('clicks', payload.clicks);
      setNumber('words', payload.words);
    }),
  );

  await guarded(async () => {
    $('autostart').checked = Boolean(await invoke('get_autostart', {}));
  });

  $('autostart').addEventListener('change', onAutostartChange);
  $('save').addEventListener('click', onSave);
  $('sync').addEventListener('click', onSyncNow);
  $('updateBtn').addEventListener('click', onDownload);
  $('checkUpdate').addEventListener('click', () => checkForUpdate(true));

  await guarded(() => listen('sync://done', ({ payload }) => showSyncResult(payload, false)));
  await guarded(() => listen('update://available', ({ payload }) => applyUpdateInfo(payload)));
  await guarded(() => {
    const last = readLastSync();
    if (last) showSyncResult(last, true);
  });

  checkForUpdateWhenDue();
  setInterval(() => checkForUpdate(false), UPDATE_CHECK_EVERY_MS);
}

// The page is made again for a show after a long hide: its check at load asks the server only
// once the last answer, kept in the page's storage, is as old as the periodic check's period.
function checkForUpdateWhenDue() {
  let last = null;
  try {
    last = JSON.parse(storageGet('pb-update-check') ?? 'null');
  } catch {
    last = null;
  }
  const age = typeof last?.at === 'number' ? Date.now() - last.at : Infinity;
  if (age >= 0 && age < UPDATE_CHECK_EVERY_MS && last.info && typeof last.info === 'object') {
    applyUpdateInfo(last.info);
    return;
  }
  checkForUpdate(false);
}

if (import.meta.env.MODE !== 'test') {
  document.addEventListener('DOMContentLoaded', () => {
    startPanel();
  });
}
