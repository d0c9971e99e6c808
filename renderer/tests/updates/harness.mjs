// Headless Chromium (the system's, through playwright-core) with a small main page: a sidebar
// with its foot and Settings row, Settings with its menu and About section, and a fake shim
// bridge whose answers the test scripts. The updater's page pieces load as they ship.
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

const root = new URL('../../', import.meta.url);
const script = readFileSync(new URL('wd-updates.js', root), 'utf8');
const css = readFileSync(new URL('wd-updates.css', root), 'utf8');

export const MAIN_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>main</title></head><body>
<nav id="side" style="width: 220px; height: 400px">
  <button class="side-row" data-view="projects">Projects</button>
  <button class="side-row" data-view="settings">Settings</button>
  <div class="side-foot"><span>foot</span></div>
</nav>
<main id="view-settings">
  <div id="set-nav"><button data-sec="general">General</button><button data-sec="about">About</button></div>
  <section class="set-sec" data-sec="about"><div class="card" id="about-card">Ostra Fenn</div><div style="height: 3000px"></div></section>
</main>
</body></html>`;

export const BASE = {
  on: true, current: '0.2.0', platform: 'linux', phase: 'idle', version: '', percent: 0, notes: null,
  checkedAt: null, error: '', why: '', busy: '', app: 'Ostra Fenn', host: 'fenn.example.com',
};

export function state(fields) {
  return { ...BASE, ...fields };
}

export async function launch() {
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  return chromium.launch({
    executablePath,
    args: ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

// Opens the page; `answers` maps a channel to the state it answers (or to an Error text with
// {error}); every call is recorded in window.__calls.
export async function open(browser, { label = 'main', html = MAIN_PAGE, answers = {} } = {}) {
  const page = await browser.newPage();
  const warnings = [];
  page.on('console', (m) => {
    if (m.type() === 'warning') warnings.push(m.text());
  });
  await page.route('http://fenn.test/**', (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === '/wd-updates.css') return route.fulfill({ contentType: 'text/css', body: css });
    return route.fulfill({ contentType: 'text/html', body: html });
  });
  await page.goto('http://fenn.test/index.html');
  await page.evaluate((a) => {
    window.__answers = a;
    window.__calls = [];
    window.__listeners = {};
    window.__bridge = {
      call(channel, args) {
        window.__calls.push([channel, args]);
        const a = window.__answers[channel];
        if (a && a.error) return Promise.reject(new Error(a.error));
        return Promise.resolve(a === undefined ? null : a);
      },
      on(channel, fn) {
        window.__listeners[channel] = fn;
      },
    };
  }, answers);
  await page.addScriptTag({ content: script });
  await page.evaluate((l) => window.WdUpdates.start({ window: l, platform: 'linux' }, window.__bridge), label);
  page.warnings = warnings;
  return page;
}

// Sends "updates:changed" with the state.
export async function changed(page, st) {
  await page.evaluate((s) => window.__listeners['updates:changed']({}, s), st);
}

export async function answer(page, channel, value) {
  await page.evaluate(([c, v]) => { window.__answers[c] = v; }, [channel, value]);
}

export async function calls(page) {
  return page.evaluate(() => window.__calls);
}

// What a person sees of the three pieces.
export async function seen(page) {
  return page.evaluate(() => {
    const vis = (e) => !!e && !e.hidden && getComputedStyle(e).display !== 'none';
    const side = document.getElementById('upd-side');
    const mini = document.getElementById('upd-mini');
    const about = document.getElementById('upd-about');
    const status = about && about.querySelector('.wd-upd-status');
    return {
      side: vis(side) ? side.innerText.replace(/\s+/g, ' ').trim() : null,
      mini: vis(mini),
      status: status ? status.textContent : null,
      statusErr: !!status && status.classList.contains('err'),
      buttons: about ? Array.from(about.querySelectorAll('.row-actions button')).map((b) => b.textContent + (b.disabled ? ' (off)' : '')) : [],
      sideButtons: side ? Array.from(side.querySelectorAll('button')).map((b) => b.textContent + (b.disabled ? ' (off)' : '')) : [],
    };
  });
}
