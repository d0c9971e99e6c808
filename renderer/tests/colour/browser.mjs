// Headless Chromium (the system's, on SwiftShader's WebGL 2) over a small server of renderer/ on
// the loopback address, for the WebGL page tests.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { execSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const rendererDir = fileURLToPath(new URL('../../', import.meta.url));
const TYPES = { '.js': 'text/javascript', '.html': 'text/html', '.mjs': 'text/javascript', '.json': 'application/json' };

const PAGE = `<!doctype html><meta charset="utf-8"><body style="margin:0">
<script src="/glfx.js"></script><script src="/glcompose.js"></script><script src="/grade.js"></script>
<script src="/tests/colour/scene.js"></script></body>`;

// Serves renderer/ and the test page; `extra` answers other paths (path → {type, body}).
export async function serve(extra = {}) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/page.html') return send(res, 200, 'text/html', PAGE);
    if (url.pathname === '/favicon.ico') return send(res, 204, 'image/x-icon', '');
    if (extra[url.pathname]) return send(res, 200, extra[url.pathname].type, extra[url.pathname].body, true);
    const file = path.join(rendererDir, path.normalize(url.pathname).replace(/^([/\\])+/, ''));
    if (!file.startsWith(rendererDir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) return send(res, 404, 'text/plain', 'no');
    send(res, 200, TYPES[path.extname(file)] || 'application/octet-stream', fs.readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}
function send(res, status, type, body, cors) {
  const headers = { 'content-type': type, 'cache-control': 'no-store' };
  if (cors) headers['access-control-allow-origin'] = '*';
  res.writeHead(status, headers);
  res.end(body);
}

export async function launch() {
  const executablePath = execSync('command -v chromium', { encoding: 'utf8' }).trim();
  return chromium.launch({
    executablePath,
    args: ['--headless', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

// A page with the compositor scripts loaded; console warnings are collected in `warnings`.
export async function openPage(browser, origin, file = '/page.html') {
  const page = await browser.newPage();
  const warnings = [];
  page.on('console', (m) => { if (m.type() === 'warning' || m.type() === 'error') warnings.push(m.text()); });
  page.on('pageerror', (e) => warnings.push(String(e)));
  await page.goto(origin + file);
  return { page, warnings };
}
