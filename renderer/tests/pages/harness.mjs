// Page tests in headless Chromium (the system's, through playwright-core): renderer/ served
// from a small HTTP server on 127.0.0.1, a fake bridge in place of window.app, and a fake
// session in place of session.js. Screenshots go to build/shots/.
import http from 'node:http';
import { readFile, mkdir } from 'node:fs/promises';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { pageScript } from '../channels.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const rendererDir = path.resolve(here, '../..');
export const shotsDir = path.resolve(rendererDir, '..', process.env.WD_BUILD_DIR || 'build', 'shots');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2', '.json': 'application/json', '.png': 'image/png', '.svg': 'image/svg+xml' };
// Files the tests stand in for: session.js belongs to the project model, not to these pages.
// model.js is not needed by these pages and is served empty.
const STAND_INS = { '/session.js': path.join(here, 'fake-session.js'), '/model.js': '' };

// Serves renderer/ as the page server does, with its two rewrites of index.html's rules; `real`
// serves the project model and session as they are instead of their stand-ins.
export function serve({ fileOrigin = '', real = false } = {}) {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const standIn = real ? undefined : STAND_INS[url.pathname];
    let file = standIn === undefined ? path.join(rendererDir, decodeURIComponent(url.pathname)) : standIn;
    if (standIn === undefined && !file.startsWith(rendererDir + path.sep)) file = '/nonexistent';
    try {
      let body = file === '' ? Buffer.alloc(0) : await readFile(file);
      if (file === '') file = url.pathname;
      const ext = path.extname(file);
      if (ext === '.html') {
        let text = body.toString('utf8').replaceAll("connect-src 'none'", "connect-src 'self'");
        if (fileOrigin) {
          text = text.replaceAll('blob: file:', 'blob: file: ' + fileOrigin);
          text = text.replaceAll("connect-src 'self'", "connect-src 'self' " + fileOrigin);
        }
        body = Buffer.from(text);
      }
      res.writeHead(200, { 'content-type': TYPES[ext] || 'application/octet-stream', 'cache-control': 'no-cache' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    server, origin: 'http://127.0.0.1:' + server.address().port, close: () => new Promise((r) => server.close(r)),
  })));
}

export async function launch() {
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  return chromium.launch({
    executablePath,
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--font-render-hinting=none'],
  });
}

const fakeApp = readFile(path.join(here, 'fake-app.js'), 'utf8');
// The fake bridge with the record it is built from, to run in a page before its own scripts.
export const bridgeScript = async () => pageScript + (await fakeApp);

// Calls and answers of the fake bridge that are not what the native side reads and answers: each
// fails the test it came in. One heard after the last test fails the run without stopping the
// file's own after hooks (its browser and server must still be closed).
const channelFaults = [];
const FAULTS = 'the fake bridge saw what the native side never does (channel-record.json)';
afterEach(() => assert.deepEqual(channelFaults.splice(0), [], FAULTS));
after(() => {
  if (!channelFaults.length) return;
  console.error(FAULTS + ':\n' + channelFaults.join('\n'));
  process.exitCode = 1;
});

// A page of index.html against the fake bridge. `config`: {settings, answers, platform}; answers
// that are functions are given as source text in `scripts` instead (run before the page).
// `clock`: the page's timers and clocks are the test's (page.clock), running until paused.
export async function openMain(browser, origin, { width = 1240, height = 800, dark = false, config = {}, before = '', clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme: dark ? 'dark' : 'light', reducedMotion: 'reduce' });
  const page = await context.newPage();
  if (clock) await page.clock.install();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/favicon/.test(m.location().url)) errors.push(m.text());
    if (m.type() === 'error' && m.text().startsWith('channel record: ')) channelFaults.push(m.text().slice(16));
  });
  await page.addInitScript({ content: 'window.__fakeConfig = ' + JSON.stringify(config) + ';' + before + '\n' + pageScript + (await fakeApp) });
  await page.goto(origin + '/index.html');
  await page.waitForFunction(() => window.FennApp && document.getElementById('about-version').textContent !== 'Version');
  await page.evaluate(() => document.fonts.ready);
  return { page, context, errors };
}

export async function shot(page, name) {
  await mkdir(shotsDir, { recursive: true });
  const file = path.join(shotsDir, name + '.png');
  await page.screenshot({ path: file });
  return file;
}

// The characters under `sel` that no shipped face draws: each text is checked against the
// declared ranges of the @font-face rules of the family its element asks for first, so a page
// never leaves a character to whatever fonts the machine has. Gives "X U+N in Family" entries,
// or "Family: no face" for a family the page does not ship.
export const undrawable = (page, sel) => page.$eval(sel, (root) => {
  const faces = new Map();
  for (const sheet of document.styleSheets) {
    for (const r of sheet.cssRules) {
      if (!(r instanceof CSSFontFaceRule)) continue;
      const family = r.style.getPropertyValue('font-family').replace(/["']/g, '').trim();
      if (!faces.has(family)) faces.set(family, []);
      for (const part of (r.style.getPropertyValue('unicode-range') || 'U+0-10FFFF').split(',')) {
        const [a, b] = part.trim().replace(/^U\+/i, '').split('-').map((h) => parseInt(h, 16));
        faces.get(family).push([a, Number.isFinite(b) ? b : a]);
      }
    }
  }
  const bad = new Set();
  const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const el = n.parentElement;
    if (!el || el.closest('script, style') || !n.data.trim()) continue;
    const family = getComputedStyle(el).fontFamily.split(',')[0].replace(/["']/g, '').trim();
    const ranges = faces.get(family);
    if (!ranges) { bad.add(family + ': no face'); continue; }
    for (const ch of n.data) {
      const c = ch.codePointAt(0);
      if (c > 0x20 && !ranges.some(([a, b]) => a <= c && c <= b)) bad.add(ch + ' U+' + c.toString(16).toUpperCase() + ' in ' + family);
    }
  }
  return [...bad];
});

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Stops the page's time (opened with `clock`): from here on only page.clock.runFor moves it,
// however slow the machine is. settle() waits on the page's timers, so it is not used after.
// The pause is set from the page's own time, which on a busy machine may be ahead of this
// process's; one that has passed while it was asked for is asked again.
export async function pauseClock(page) {
  for (;;) {
    const at = (await page.evaluate(() => Date.now())) + 1000;
    try {
      return await page.clock.pauseAt(at);
    } catch (err) {
      if (!/fast-forward to the past/.test(String(err && err.message))) throw err;
    }
  }
}

// Lets the page finish what the last step started: its pending promises and timers of 0 ms,
// then two animation frames (resize observers and layout run before those).
export function settle(page) {
  return page.evaluate(() => new Promise((done) => {
    setTimeout(() => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done())), 0), 0);
  }));
}
