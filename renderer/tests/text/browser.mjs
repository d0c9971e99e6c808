// Headless Chromium (the system's, through playwright-core) on a blank page served with renderer/
// from a small HTTP server on 127.0.0.1. The page declares the kit's font from its npm package,
// since kit.css belongs to the page kit, and loads fonts.css and text.js as index.html does.
import http from 'node:http';
import { readFile, mkdir, access } from 'node:fs/promises';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const rendererDir = path.resolve(here, '../..');
export const buildDir = path.resolve(rendererDir, '..', process.env.WD_BUILD_DIR || 'build');
export const shotsDir = path.join(buildDir, 'shots');
const dmSans = path.resolve(rendererDir, '../node_modules/@fontsource/dm-sans/files');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.woff2': 'font/woff2' };

const PAGE = `<!doctype html><meta charset="utf-8">
<style>
@font-face { font-family: "DM Sans"; font-weight: 400; src: url("/dm-sans/dm-sans-latin-400-normal.woff2") format("woff2"); }
@font-face { font-family: "DM Sans"; font-weight: 700; src: url("/dm-sans/dm-sans-latin-700-normal.woff2") format("woff2"); }
body { margin: 0; background: #444; }
</style>
<link rel="stylesheet" href="fonts.css"><script src="text.js"></script><body></body>`;

export async function serve() {
  await access(path.join(rendererDir, 'fonts')).catch(() => {
    throw new Error('renderer/fonts/ is missing: build first (scripts/build copies the text fonts)');
  });
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const name = decodeURIComponent(url.pathname);
    let file = name.startsWith('/dm-sans/') ? path.join(dmSans, name.slice(9)) : path.join(rendererDir, name);
    if (!file.startsWith(rendererDir + path.sep) && !file.startsWith(dmSans + path.sep)) file = '/nonexistent';
    if (name === '/favicon.ico') {
      res.writeHead(204);
      res.end();
      return;
    }
    try {
      const body = name === '/page.html' ? Buffer.from(PAGE) : await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'text/html; charset=utf-8' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { origin: 'http://127.0.0.1:' + server.address().port, close: () => new Promise((r) => server.close(r)) };
}

export async function openPage() {
  const site = await serve();
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--font-render-hinting=none'],
  });
  const page = await browser.newPage({ viewport: { width: 1200, height: 1000 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(site.origin + '/page.html');
  await page.evaluate(() => window.FennText.ready());
  return {
    page,
    errors,
    async close() {
      await browser.close();
      await site.close();
    },
  };
}

export async function shotsFolder() {
  await mkdir(shotsDir, { recursive: true });
  return shotsDir;
}
