// The editor page in Chromium with the real project model and session, against the fake
// bridge of the main page tests. The fake bridge answers pictures with tiny JPEG frames drawn
// in the page and waveforms with a wave of peak bytes in Base64, as the native side sends them; tests change any answer through
// window.__answers.
import { launch, openMain, serve, shot, settle } from '../pages/harness.mjs';

export { launch, shot, settle };

// `fileOrigin`: the address of a second server that stands in for the program's file server.
export const serveReal = (fileOrigin = '') => serve({ real: true, fileOrigin });

const ANSWERS = `
window.__jpeg = function (colour) {
  const c = document.createElement('canvas');
  c.width = 32; c.height = 18;
  const g = c.getContext('2d');
  g.fillStyle = colour || '#3a7bd5'; g.fillRect(0, 0, 32, 18);
  g.fillStyle = '#f5b13d'; g.fillRect(0, 9, 32, 9);
  return c.toDataURL('image/jpeg', 0.8);
};
window.__answers['fenn:frames'] = function (a) { return { ok: true, frames: a.times.map(() => window.__jpeg()) }; };
window.__answers['fenn:wave'] = function (a) {
  let bytes = '';
  for (let i = 0; i < 240; i++) bytes += String.fromCharCode(Math.round(128 + 120 * Math.sin(i / 7)));
  return { ok: true, peaks: btoa(bytes), perSec: a.perSec };
};
`;

export const media = (id, kind, dur, extra = {}) => ({
  id, path: '/home/me/Videos/' + id + (kind === 'audio' ? '.mp3' : kind === 'image' ? '.jpg' : '.mp4'),
  name: id + (kind === 'audio' ? '.mp3' : kind === 'image' ? '.jpg' : '.mp4'), kind, dur: kind === 'image' ? 0 : dur,
  w: 1920, h: 1080, fps: kind === 'video' ? 30 : null, sound: kind !== 'image', size: 1000, mtime: 1, ...extra,
});

export const clip = (id, m, start, dur, extra = {}) => ({ id, type: m.kind, media: m.id, start, dur, in: 0, ...extra });

export function project({ media: list = [], main = [], tracks = [], w = 1080, h = 1920, name = 'Holiday' } = {}) {
  return {
    id: 'p1', name, created: '2026-12-01T10:00:00.000Z', edited: '2026-12-01T10:00:00.000Z',
    format: { w, h, fps: 30, bg: '#000000' }, media: list,
    tracks: [{ id: 'main', kind: 'main', clips: main }, ...tracks], markers: [],
  };
}

// Opens the editor on a project; gives the page, its context and the page errors.
export async function openEditor(browser, origin, p, { width = 1240, height = 800, dark = false, settings = {} } = {}) {
  const r = await openMain(browser, origin, { width, height, dark, config: { settings } });
  await r.page.evaluate(ANSWERS);
  await r.page.evaluate((q) => window.Editor.open(q), p);
  await r.page.waitForSelector('#editor:not([hidden])');
  await settle(r.page);
  return r;
}

// The open project as JSON text, for comparing a state before and after undo.
export const json = (page) => page.evaluate(() => JSON.stringify(window.Session.project));
export const toastText = (page) => page.evaluate(() => {
  const t = document.getElementById('toast');
  return t.hidden ? '' : (t.classList.contains('err') ? 'error: ' : '') + t.textContent;
});
