// The built panel page in a real browser engine: Debian's chromium, driven by playwright-core,
// loads page/dist from a local server on 127.0.0.1 with a stand-in core behind the bridge. The
// server sends the content security policy that the page build wrote and the program sends.
//
//   node tests/page/browser.mjs [--out <dir>]    screenshots go to <dir>/page-screenshots
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import { mkdtemp, mkdir, readFile, rm, stat, readdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { installStandIn } from './stand-in.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = path.resolve(here, '../../page');
const distDir = path.join(pageDir, 'dist');
const outArg = process.argv.indexOf('--out');
const outDir = path.resolve(outArg > 0 ? process.argv[outArg + 1] : path.resolve(here, '../../build'));
const shotDir = path.join(outDir, 'page-screenshots');

const { chromium } = createRequire(path.join(pageDir, 'package.json'))('playwright-core');

async function newestSource() {
  const files = ['index.html', 'vite.config.js', 'package-lock.json'].map((f) => path.join(pageDir, f));
  for (const f of await readdir(path.join(pageDir, 'src'))) files.push(path.join(pageDir, 'src', f));
  let newest = 0;
  for (const f of files) newest = Math.max(newest, (await stat(f)).mtimeMs);
  return newest;
}

// Use the build that the CMake build made; build again only when it is missing or older than
// the sources (a run straight from a working tree).
async function ensureBuilt() {
  let built = 0;
  try {
    built = (await stat(path.join(distDir, 'index.html'))).mtimeMs;
  } catch {}
  if (built >= (await newestSource())) return;
  const run = spawnSync('npm', ['run', 'build'], { cwd: pageDir, stdio: 'inherit' });
  assert.equal(run.status, 0, 'npm run build failed');
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

function serve(policy) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const rel = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    const file = path.resolve(distDir, rel);
    try {
      if (!file.startsWith(distDir + path.sep)) throw new Error('outside dist');
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream',
        'content-security-policy': policy,
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const checks = [];
function check(name, fn) {
  checks.push({ name, fn });
}

let server;
let context;
let profile;
const requests = [];
const pageErrors = [];

async function main() {
  await ensureBuilt();
  await mkdir(shotDir, { recursive: true });
  const policy = (await readFile(path.join(distDir, 'content-security-policy.txt'), 'utf8')).trim();
  assert.ok(policy, 'the page build wrote no policy');
  server = await serve(policy);
  const origin = `http://127.0.0.1:${server.address().port}`;

  profile = await mkdtemp(path.join(tmpdir(), 'pb-page-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 440, height: 800 },
    deviceScaleFactor: 1,
  });
  // Every request is recorded; anything not bound for the local server is stopped here as well.
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(`${origin}/`)) return route.continue();
    return route.abort();
  });
  context.on('request', (req) => requests.push(req.url()));
  await context.addInitScript({ content: `(${installStandIn.toString()})(window, {});` });

  const page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (err) => pageErrors.push(String(err)));
  page.on('console', (msg) => {
    if (msg.type() === 'error') pageErrors.push(msg.text());
  });

  const text = (sel) => page.locator(sel).textContent();

  // How many pixels differ by more than a faint shade between two PNG screenshots of one size
  // (-1 when the sizes differ).
  function differingPixels(a, b) {
    return page.evaluate(
      async ([a, b]) => {
        const pixels = async (base64) => {
          const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
          const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
          const canvas = new OffscreenCanvas(image.width, image.height);
          const ctx = canvas.getContext('2d');
          ctx.drawImage(image, 0, 0);
          return ctx.getImageData(0, 0, image.width, image.height).data;
        };
        const [x, y] = [await pixels(a), await pixels(b)];
        if (x.length !== y.length) return -1;
        let differ = 0;
        for (let i = 0; i < x.length; i += 4) {
          const d = Math.max(...[0, 1, 2].map((c) => Math.abs(x[i + c] - y[i + c])));
          if (d > 32) differ += 1;
        }
        return differ;
      },
      [a.toString('base64'), b.toString('base64')],
    );
  }

  // How many pixels of an element differ from the same element with its text replaced by
  // `other` (by default nothing): with no font for its glyph, the element shows nothing, or the
  // same missing-glyph box that any character without a font gets.
  async function glyphPixels(locator, other = '') {
    const drawn = await locator.screenshot();
    const glyph = await locator.evaluate((el, o) => {
      const t = el.textContent;
      el.textContent = o;
      return t;
    }, other);
    const empty = await locator.screenshot();
    await locator.evaluate((el, t) => {
      el.textContent = t;
    }, glyph);
    return differingPixels(drawn, empty);
  }

  check('loads dark by default and fills the panel from the core', async () => {
    await page.goto(`${origin}/index.html`);
    await page.waitForFunction(() => document.getElementById('keys').textContent === '12,345');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    assert.equal(await text('#themeBtn'), '🌙');
    assert.equal(await text('#keysSub'), '12.3k today');
    assert.match(await text('#dateLine'), /^\d{4}-\d{2}-\d{2} · 00:00 → 23:59 local$/);
    assert.equal(await text('#status'), 'device: 3f2a9c1e…');
    assert.equal(await text('#apiHost'), 'stats.pressborne.example');
    assert.match(await text('#countdown'), /^\d{2}:\d{2}:\d{2}$/);
    assert.equal(await page.locator('#chart rect').count(), 14);
    assert.equal(await page.locator('#chart text').count(), 8);
    assert.equal(await page.locator('#history li').count(), 3);
    assert.equal(await page.locator('#topKeys > span').count(), 4);
    // The start-up update check brings the banner up.
    await page.locator('#updateBox').waitFor({ state: 'visible' });
    assert.equal(await text('#updateVersion'), 'v0.2.0 → v0.3.0');
  });

  check('the sans stack keeps the families the system has, in order, and the panel looks the same', async () => {
    // The clock moves the countdown and the day bar between two shots: they are masked.
    const shot = () =>
      page.screenshot({ animations: 'disabled', mask: [page.locator('#countdown'), page.locator('#dayProgress')] });
    const kept = await page.evaluate(() => document.documentElement.style.getPropertyValue('--font-sans'));
    const trimmed = await shot();
    const full = await page.evaluate(() => {
      const root = document.documentElement;
      root.style.removeProperty('--font-sans');
      return getComputedStyle(root).getPropertyValue('--font-sans');
    });
    const whole = await shot();
    await page.evaluate((k) => document.documentElement.style.setProperty('--font-sans', k), kept);
    const names = (list) => list.split(',').map((f) => f.trim()).filter(Boolean);
    const [keptNames, fullNames] = [names(kept), names(full)];
    // No Debian machine has the Windows and Apple faces of the stack.
    assert.ok(keptNames.length > 0 && keptNames.length < fullNames.length, `kept "${kept}" of "${full}"`);
    assert.ok(!keptNames.includes('"Segoe UI"'), `kept "${kept}"`);
    assert.equal(keptNames.at(-1), 'sans-serif', `kept "${kept}"`);
    let at = 0;
    for (const name of keptNames) {
      at = fullNames.indexOf(name, at);
      assert.ok(at >= 0, `"${name}" is not in the stack's order: "${full}"`);
      at += 1;
    }
    assert.equal(await differingPixels(trimmed, whole), 0);
  });

  // A private-use character of the last plane: no font draws it.
  const unfontable = '\u{10FFFD}';
  async function assertGlyphDrawn(name, locator) {
    const fromEmpty = await glyphPixels(locator);
    assert.ok(fromEmpty >= 20, `the ${name} is blank: ${fromEmpty} pixels differ from the empty one`);
    const fromMissing = await glyphPixels(locator, unfontable);
    assert.ok(fromMissing >= 20, `the ${name} shows a missing-glyph box (${fromMissing} pixels differ)`);
  }

  check('the logo tile and the theme button show their glyphs', async () => {
    await assertGlyphDrawn('logo tile', page.locator('header > div').first());
    await assertGlyphDrawn('theme button', page.locator('#themeBtn'));
  });

  check('the stylesheet gives the fixed sizes and hides what is hidden', async () => {
    const styles = await page.evaluate(() => {
      const cs = (id) => getComputedStyle(document.getElementById(id));
      return {
        number: [cs('keys').fontSize, cs('keys').fontWeight, cs('keys').fontVariantNumeric],
        cardRadius: getComputedStyle(document.getElementById('history').parentElement).borderTopLeftRadius,
        nameMsg: cs('nameMsg').display,
        dotAnimation: cs('statusDot').animationName,
        columnWidth: document.querySelector('main').getBoundingClientRect().width,
        // The upper-case captions: the day caption (11 px) and the top keys label (10 px).
        captionSpacing: [
          getComputedStyle(document.getElementById('countdown').previousElementSibling).letterSpacing,
          getComputedStyle(document.getElementById('topKeys').previousElementSibling).letterSpacing,
        ],
      };
    });
    assert.deepEqual(styles.number, ['24px', '800', 'tabular-nums']);
    assert.equal(styles.cardRadius, '16px');
    assert.equal(styles.nameMsg, 'none');
    assert.equal(styles.dotAnimation, 'pulse-dot');
    assert.equal(styles.columnWidth, 440);
    assert.deepEqual(styles.captionSpacing, ['0.55px', '0.5px']);
  });

  check('the activity chart fills its card with its bars, day labels at least 9 px on screen', async () => {
    await page.locator('main').evaluate((el) => el.scrollTo(0, 0));
    const chart = await page.evaluate(() => {
      const svg = document.getElementById('chart');
      const card = svg.parentElement.getBoundingClientRect();
      const padding = parseFloat(getComputedStyle(svg.parentElement).paddingLeft);
      const bars = [...svg.querySelectorAll('rect')].map((r) => r.getBoundingClientRect());
      const labels = [...svg.querySelectorAll('text')].map((t) => t.getBoundingClientRect());
      return {
        room: card.width - 2 * padding,
        svg: svg.getBoundingClientRect().width,
        bars: [bars[0].left - card.left - padding, bars.at(-1).right - card.left - padding],
        labelPx: 8 * svg.getScreenCTM().a,
        labelBoxes: labels.map((b) => b.height),
        // The first and the last label reach past the bars' ends: they must still be drawn whole,
        // inside the card.
        labelEnds: [labels[0].left - card.left, card.right - labels.at(-1).right],
        clipped: getComputedStyle(svg).overflow !== 'visible',
      };
    });
    assert.equal(chart.svg, chart.room, 'the chart is not as wide as its card');
    assert.ok(Math.abs(chart.bars[0]) < 1 && Math.abs(chart.bars[1] - chart.room) < 1,
      `the bars span ${chart.bars.join(' to ')} px of ${chart.room} px`);
    assert.ok(chart.labelPx >= 9, `day labels are ${chart.labelPx.toFixed(2)} px`);
    assert.ok(chart.labelBoxes.every((h) => h >= 9), `label boxes ${chart.labelBoxes.join(', ')} px high`);
    assert.ok(!chart.clipped && chart.labelEnds.every((e) => e >= 0),
      `the outer labels are cut: ${chart.labelEnds.join(', ')} px inside the card, overflow clipped: ${chart.clipped}`);
    await page.locator('#chart').locator('xpath=..').screenshot({ path: path.join(shotDir, 'activity-chart-1x.png') });
  });

  check('every Tab stop is a visible control, and Tab comes round from the last to the first', async () => {
    await page.locator('#updateBox').waitFor({ state: 'visible' });
    await page.evaluate(() => document.activeElement?.blur());
    const where = () =>
      page.evaluate(() => {
        const a = document.activeElement;
        const box = a?.getBoundingClientRect();
        const shown = Boolean(a) && a !== document.body && a !== document.documentElement &&
          box.width > 0 && box.height > 0;
        return { id: a?.id || a?.tagName || 'nothing', shown };
      });
    const stops = [];
    for (let i = 0; i < 16; i += 1) {
      await page.keyboard.press('Tab');
      stops.push(await where());
    }
    assert.ok(stops.every((s) => s.shown), `Tab stops: ${stops.map((s) => `${s.id}${s.shown ? '' : ' (nothing shown)'}`).join(', ')}`);
    const ids = stops.map((s) => s.id);
    const round = ids.indexOf('checkUpdate') + 1;
    assert.ok(round > 0, `no Tab stop on ↻: ${ids.join(', ')}`);
    assert.equal(ids[round], ids[0], `after ↻ came ${ids[round]}`);
    await page.locator(`#${ids[0]}`).focus();
    await page.keyboard.press('Shift+Tab');
    assert.equal((await where()).id, 'checkUpdate', 'Shift+Tab from the first control');
    await page.evaluate(() => document.activeElement?.blur());
  });

  check('a core event replaces the numbers and bumps them', async () => {
    await page.evaluate(() => {
      Object.assign(window.__standIn.today, { keypresses: 12400, clicks: 2350, words: 1901 });
      window.__pressborne_dispatch('stats://today', { ...window.__standIn.today });
    });
    assert.equal(await text('#keys'), '12,400');
    assert.equal(await text('#words'), '1,901');
    assert.equal(await page.locator('#keys').evaluate((el) => el.classList.contains('bump')), true);
  });

  check('screenshots of the dark theme', async () => {
    await page.mouse.move(0, 799);
    await page.waitForTimeout(400); // let the bump transition settle
    await page.screenshot({ path: path.join(shotDir, 'panel-dark.png') });
    await page.locator('main').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.screenshot({ path: path.join(shotDir, 'panel-dark-bottom.png') });
    await page.locator('main').evaluate((el) => el.scrollTo(0, 0));
  });

  check('Save and Sync now reach the core and report back', async () => {
    await page.locator('#username').fill('  tovan  ');
    await page.locator('#save').click();
    await page.waitForFunction(() => document.getElementById('nameMsg').textContent !== '');
    assert.equal(await text('#nameMsg'), 'Name saved — it is yours now');
    const saved = await page.evaluate(() => window.__standIn.calls.find((c) => c.cmd === 'save_settings'));
    assert.deepEqual(saved.args, { username: 'tovan' });
    assert.equal(await page.locator('#username').inputValue(), 'tovan');

    await page.locator('#sync').click();
    await page.waitForFunction(() => document.getElementById('syncStatus').textContent.startsWith('✓'));
    assert.match(await text('#syncStatus'), /^✓ synced \d{2}:\d{2}:\d{2} · 200 OK · 12,400 keys · 2,350 clicks$/);
  });

  check('the theme button switches to light, and light survives a reload', async () => {
    await page.locator('#themeBtn').click();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('pb-theme')), 'light');
    assert.equal(await text('#themeBtn'), '☀️');
    await assertGlyphDrawn("light theme's button", page.locator('#themeBtn'));

    await page.reload();
    // The stand-in starts afresh with the new document.
    await page.waitForFunction(() => document.getElementById('keys').textContent === '12,345');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false);
    assert.equal(await text('#themeBtn'), '☀️');
    // The last sync report shown before the reload comes back as cached.
    assert.match(await text('#syncStatus'), /^✓ last sync /);
  });

  check('screenshots of the light theme', async () => {
    await page.locator('#updateBox').waitFor({ state: 'visible' });
    await page.mouse.move(0, 799);
    await page.waitForTimeout(400);
    await page.screenshot({ path: path.join(shotDir, 'panel-light.png') });
    await page.locator('main').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.screenshot({ path: path.join(shotDir, 'panel-light-bottom.png') });
  });

  check('the two themes paint different body colours', async () => {
    const light = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await page.locator('#themeBtn').click();
    const dark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.notEqual(light, dark);
    assert.equal(await page.evaluate(() => localStorage.getItem('pb-theme')), 'dark');
  });

  check('no request left 127.0.0.1 and the page raised no error', async () => {
    const foreign = requests.filter((u) => !u.startsWith(`${origin}/`));
    assert.deepEqual(foreign, []);
    assert.ok(requests.some((u) => /\/assets\/index-[\w-]+\.js$/.test(u)), 'the module was requested');
    assert.ok(requests.some((u) => /\/assets\/index-[\w-]+\.css$/.test(u)), 'the stylesheet was requested');
    assert.deepEqual(pageErrors, []);
  });

  // Last: the refusals it provokes are reported as page errors.
  check('script that lands in the page from outside does not run', async () => {
    const outcome = await page.evaluate(async () => {
      const refused = [];
      document.addEventListener('securitypolicyviolation', (e) => refused.push(e.effectiveDirective));
      document.body.insertAdjacentHTML('beforeend', '<img src="x.png" onerror="window.__landed = \'markup\'">');
      const link = document.createElement('a');
      link.href = "javascript:window.__landed = 'address'";
      document.body.append(link);
      link.click();
      await new Promise((resolve) => setTimeout(resolve, 500));
      return { landed: window.__landed ?? null, refused };
    });
    assert.equal(outcome.landed, null);
    assert.ok(outcome.refused.filter((d) => d.startsWith('script-src')).length >= 2, JSON.stringify(outcome.refused));
    assert.equal(await text('#keys'), '12,345');
  });

  let failed = 0;
  for (const { name, fn } of checks) {
    try {
      await fn();
      console.log(`ok   ${name}`);
    } catch (err) {
      failed += 1;
      console.log(`FAIL ${name}\n     ${String(err?.stack ?? err).split('\n').join('\n     ')}`);
    }
  }
  console.log(`screenshots: ${shotDir}`);
  return failed;
}

let status = 1;
try {
  status = (await main()) === 0 ? 0 : 1;
} catch (err) {
  console.error(err);
} finally {
  await context?.close().catch(() => {});
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  if (profile) await rm(profile, { recursive: true, force: true });
}
process.exit(status);
