// The updater's page pieces on the program's real main page (index.html, through the pages'
// harness and its fake bridge), run as the shell runs them: inside the shim, with a boot object
// and a bridge of their own whose updates answers the test scripts.
import { readFileSync } from 'node:fs';
import { launch as launchBrowser, openMain, serve } from '../pages/harness.mjs';

const root = new URL('../../', import.meta.url);
const script = readFileSync(new URL('wd-updates.js', root), 'utf8');

let served = null;
function server() {
  if (!served) {
    served = serve().then((srv) => {
      srv.server.unref();  // the tests' browser closing ends the run
      return srv;
    });
  }
  return served;
}

export const BASE = {
  on: true, current: '0.2.0', platform: 'linux', phase: 'idle', version: '', percent: 0, notes: null,
  checkedAt: null, error: '', why: '', busy: '', app: 'Ostra Fenn', host: 'fenn.example.com',
};

export function state(fields) {
  return { ...BASE, ...fields };
}

export async function launch() {
  await server();
  return launchBrowser();
}

// The updater's script in its shim: `answers` maps a channel to the state it answers (or to
// {error}); every call is recorded in window.__upd.calls, every listener in .listeners.
const shimmed = (label, answers) => `(function () {
  const boot = { window: ${JSON.stringify(label)}, platform: 'linux', selftest: false };
  const upd = window.__upd = { answers: ${JSON.stringify(answers)}, calls: [], listeners: {} };
  const bridge = {
    call(channel, args) {
      upd.calls.push([channel, args]);
      const a = upd.answers[channel];
      if (a && a.error) return Promise.reject(new Error(a.error));
      return Promise.resolve(a === undefined ? null : a);
    },
    on(channel, fn) {
      upd.listeners[channel] = fn;
    },
  };
  ${script}
})();`;

// Opens index.html (1240 x 800) with the pieces started in the window `label`, showing `view`
// (Settings › About, where the Updates card is); closing the page closes its browser context.
export async function open(browser, { label = 'main', answers = {}, dark = false, view = 'settings:about' } = {}) {
  const { origin } = await server();
  const { page } = await openMain(browser, origin, { dark, before: shimmed(label, answers) });
  if (view) await page.evaluate((v) => setView(v), view);
  const warnings = [];
  page.on('console', (m) => {
    if (m.type() === 'warning') warnings.push(m.text());
  });
  page.warnings = warnings;
  const close = page.close.bind(page);
  page.close = () => close().then(() => page.context().close());
  return page;
}

// Sends "updates:changed" with the state.
export async function changed(page, st) {
  await page.evaluate((s) => window.__upd.listeners['updates:changed']({}, s), st);
}

export async function answer(page, channel, value) {
  await page.evaluate(([c, v]) => { window.__upd.answers[c] = v; }, [channel, value]);
}

export async function calls(page) {
  return page.evaluate(() => window.__upd.calls);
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
