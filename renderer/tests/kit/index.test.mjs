import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';

const root = new URL('../../', import.meta.url);
const html = readFileSync(new URL('index.html', root), 'utf8');

// The main page's full order; files that later pages bring join in their place.
const STYLES = ['kit.css', 'fonts.css', 'brand.css', 'frame.css', 'dropdown.css', 'keybinds.css', 'app.css', 'editor.css', 'stage.css',
  'timeline.css', 'markers.css', 'guides.css', 'color.css', 'soundui.css', 'fx.css', 'speedui.css', 'export.css'];
const SCRIPTS = ['keyrules.js', 'ui.js', 'frame.js', 'dropdown.js', 'keys.js', 'model.js', 'grade.js', 'session.js', 'text.js',
  'glfx.js', 'glcompose.js', 'guides.js', 'stage.js', 'markers.js', 'timeline.js', 'library.js', 'soundui.js', 'hideui.js',
  'fxui.js', 'speedui.js', 'inspector.js', 'scopes.js', 'color.js', 'editor.js', 'exportui.js', 'keybinds-ui.js', 'home.js',
  'settings.js', 'app.js'];
// Written alongside these pages by the project model.
const ELSEWHERE = ['model.js', 'session.js'];

function inOrder(listed, full) {
  const at = listed.map((f) => full.indexOf(f));
  return at.every((i) => i >= 0) && at.every((i, k) => k === 0 || i > at[k - 1]);
}

test('index.html: style sheets and scripts in their order, each one a page file', () => {
  const head = html.slice(0, html.indexOf('</head>'));
  const body = html.slice(html.indexOf('<body'));
  const styles = [...head.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]);
  const headScripts = [...head.matchAll(/<script src="([^"]+)">/g)].map((m) => m[1]);
  const scripts = [...body.matchAll(/<script src="([^"]+)">/g)].map((m) => m[1]);
  assert.deepEqual(headScripts, ['platform.js']);
  assert.ok(inOrder(styles, STYLES), styles.join(' '));
  assert.ok(inOrder(scripts, SCRIPTS), scripts.join(' '));
  assert.equal(scripts.at(-1), 'app.js');
  for (const f of [...styles, ...headScripts, ...scripts]) {
    if (!ELSEWHERE.includes(f)) assert.ok(existsSync(new URL(f, root)), f);
  }
  for (const f of ELSEWHERE) assert.ok(scripts.includes(f), f);
});

test('index.html: the rules allow the program\'s own origin and the loopback file server', () => {
  const csp = /http-equiv="Content-Security-Policy" content="([^"]+)"/.exec(html)[1];
  const rules = Object.fromEntries(csp.split(';').map((r) => r.trim().split(/\s+/)).map(([k, ...v]) => [k, v]));
  assert.deepEqual(rules['connect-src'], ["'self'"]);
  // The page server adds the loopback file server's origin (with its port) after "blob: file:"
  // for pictures and media, and after "connect-src 'self'".
  assert.match(csp, /img-src 'self' data: blob: file:;/);
  assert.match(csp, /media-src 'self' blob: file:;/);
  assert.deepEqual(rules['script-src'], ["'self'"]);
  assert.deepEqual(rules['object-src'], ["'none'"]);
});
