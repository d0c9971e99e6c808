// The timeline in the real editor page: renderer/ served whole (the real model and session),
// the fake bridge of the page tests answering tiny JPEG frames and waveforms.
import { launch, openMain, serve, shot, settle } from '../pages/harness.mjs';

export { launch, shot, settle };

export const serveAll = () => serve({ real: true });

// The height the library panel asks its tiles' pictures at.
const LIBRARY_TILE = 180;

// Answers of the fake bridge: frames as small JPEGs of one colour per time, waveforms of a ramp
// of peak bytes. The timeline's frames calls are kept in window.__frames; the library panel beside
// it asks for its tiles' pictures at its own height, and those calls are kept in
// window.__tileFrames instead. `hold` keeps frames answers back until window.__release() is called.
const FAKES = `
window.__frames = [];
window.__tileFrames = [];
window.__held = [];
window.__release = () => { const h = window.__held; window.__held = []; h.forEach((f) => f()); };
window.__fakeConfig.answers = Object.assign({
  'fenn:frames': (a) => {
    (a.height === ${LIBRARY_TILE} ? window.__tileFrames : window.__frames).push(a);
    const c = document.createElement('canvas');
    c.width = 20; c.height = 12;
    const out = a.times.map((t) => {
      const g = c.getContext('2d');
      g.fillStyle = 'hsl(' + Math.round(t * 40) % 360 + ', 70%, 50%)';
      g.fillRect(0, 0, 20, 12);
      return c.toDataURL('image/jpeg');
    });
    const answer = { ok: true, frames: out };
    return window.__fakeConfig.hold ? new Promise((r) => window.__held.push(() => r(answer))) : answer;
  },
  'fenn:wave': (a) => {
    const bytes = new Uint8Array(50 * 60);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) % 256;
    let s = '';
    for (const b of bytes) s += String.fromCharCode(b);
    return { ok: true, peaks: btoa(s), perSec: a.perSec };
  },
  'fenn:url': { ok: false, error: 'none' },
}, window.__fakeConfig.answers || {});
`;

export function media(id, extra = {}) {
  return { id, path: '/v/' + id + '.mp4', name: id + '.mp4', kind: 'video', dur: 60, w: 1920, h: 1080, fps: 30, sound: true, ...extra };
}

export function clip(id, mediaId, extra = {}) {
  return { id, type: 'video', media: mediaId, start: 0, dur: 4, in: 0, ...extra };
}

export function project(tracks, extra = {}) {
  return { id: 'p1', name: 'Trip', format: { w: 1080, h: 1920, fps: 30 }, media: [media('m1'), media('m2', { sound: false })], tracks, ...extra };
}

// The editor open on `p`, with the timeline mounted. `stage: false` leaves the preview out, for
// tests that drive the session's clock by hand (the preview's own clock would move it too).
const NO_STAGE = "Object.defineProperty(window, 'Stage', { configurable: true, get() { return undefined; }, set() {} });";
export async function openTimeline(browser, origin, p, { width = 1240, height = 800, dark = false, hold = false, answers = {}, stage = true } = {}) {
  const config = { hold, answers };
  const r = await openMain(browser, origin, { width, height, dark, config, before: FAKES + (stage ? '' : NO_STAGE) });
  await r.page.evaluate((proj) => window.Editor.open(proj), p);
  await r.page.waitForSelector('.tl-scroll');
  await settle(r.page);
  return r;
}

// Boxes of elements in the page, relative to the lanes.
export function boxes(page, sel) {
  return page.evaluate((s) => {
    const lanes = document.querySelector('.tl-lanes').getBoundingClientRect();
    return Array.from(document.querySelectorAll(s)).filter((e) => !e.hidden).map((e) => {
      const r = e.getBoundingClientRect();
      return { id: e.dataset.id, x: Math.round((r.left - lanes.left) * 10) / 10, y: Math.round(r.top - lanes.top), w: Math.round(r.width * 10) / 10, h: Math.round(r.height), cls: e.className, text: e.textContent };
    });
  }, sel);
}

export async function clipBox(page, id) {
  const b = await page.$eval('.tl-clip[data-id="' + id + '"]', (e) => { const r = e.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  return b;
}

// The project as the person made it: "edited" is the time of the last save, which an autosave
// can set whenever it ends.
export const projectJson = (page) => page.evaluate(() => JSON.stringify({ ...window.Session.project, edited: undefined }));
