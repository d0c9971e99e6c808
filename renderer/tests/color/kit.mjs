// The Color page in the real editor page: renderer/ served whole (the real model and session),
// the fake bridge of the page tests, and a small stand-in for the preview: a 2D canvas showing
// three bands of colour (a green screen on top, grey in the middle, orange below), each band's
// colour sent through the grade of the clip under the line as Grade shows it.
import { launch, openMain, pauseClock, serve, shot, settle } from '../pages/harness.mjs';

export { launch, shot, settle };

export const serveAll = () => serve({ real: true });

export const BANDS = [[20, 190, 40], [128, 128, 128], [225, 120, 40]];

const FAKES = `
window.__fakeConfig.answers = Object.assign({
  'fenn:frames': (a) => {
    const c = document.createElement('canvas');
    c.width = 32; c.height = 18;
    const g = c.getContext('2d');
    return { ok: true, frames: a.times.map((t) => {
      g.fillStyle = 'hsl(' + Math.round(t * 70) % 360 + ', 60%, 50%)';
      g.fillRect(0, 0, 32, 18);
      return c.toDataURL('image/jpeg');
    }) };
  },
  'fenn:wave': { ok: true, peaks: '', perSec: 50 },
  'fenn:url': { ok: false, error: 'none' },
}, window.__fakeConfig.answers || {});
`;

// The preview's stand-in: window.__draws lists what Grade showed at each redraw.
const STAGE = `
(function () {
  const bands = ${JSON.stringify(BANDS)};
  window.__draws = [];
  function paint(c) {
    const g = c.getContext('2d');
    const p = window.Session.project;
    const t = window.Session.time;
    const layers = p ? window.FennModel.layersAt(p, t).filter((l) => l.clip.type === 'video' || l.clip.type === 'image') : [];
    const top = layers.length ? layers[layers.length - 1].clip : null;
    const seen = window.Grade.seen();
    const original = top && seen && seen.id === top.id && seen.mode === 'original';
    const nodes = top && top.grade && !original ? top.grade.nodes : [];
    bands.forEach((b, i) => {
      const v = window.Grade.pixel(nodes, b.map((x) => x / 255));
      g.fillStyle = 'rgb(' + v.slice(0, 3).map((x) => Math.round(x * 255)).join(',') + ')';
      g.fillRect(0, Math.round(i * c.height / 3), c.width, Math.ceil(c.height / 3));
    });
  }
  window.Stage = {
    canvas: null,
    mount(el) {
      const c = document.createElement('canvas');
      c.className = 'st-canvas';
      c.width = 270; c.height = 480;
      c.style.cssText = 'position: absolute; top: 12px; height: calc(100% - 24px); width: auto; left: 50%; transform: translateX(-50%);';
      el.append(c);
      this.canvas = c;
      this.redraw();
      for (const e of ['change', 'live', 'time']) window.Session.on(e, () => this.redraw());
    },
    redraw() {
      window.__draws.push(window.Grade.seen() ? Object.assign({}, window.Grade.seen()) : null);
      if (this.canvas) paint(this.canvas);
    },
    frame(w) {
      const c = document.createElement('canvas');
      c.width = w; c.height = Math.round(w * 16 / 9);
      paint(c);
      return c;
    },
  };
})();
`;

export function media(id, kind = 'video', extra = {}) {
  return { id, path: '/v/' + id + (kind === 'image' ? '.jpg' : '.mp4'), name: id + (kind === 'image' ? '.jpg' : '.mp4'), kind,
    dur: kind === 'image' ? 0 : 60, w: 1920, h: 1080, fps: kind === 'video' ? 30 : null, sound: kind === 'video', ...extra };
}

export function clip(id, mediaId, start, dur, extra = {}) {
  return { id, type: 'video', media: mediaId, start, dur, in: 0, ...extra };
}

// Three clips to grade (two on the main track, a picture above them), a text and a sound clip.
export function project(extra = {}) {
  return {
    // Saved once already: a save answers the time it was written, which here stays this one.
    id: 'p1', name: 'Trip', edited: '2026-12-01T10:00:00.000Z', format: { w: 1080, h: 1920, fps: 30, bg: '#000000' },
    media: [media('m1'), media('m2'), media('m3', 'image')],
    tracks: [
      { id: 'main', kind: 'main', clips: [clip('c1', 'm1', 0, 4), clip('c2', 'm2', 4, 4)] },
      { id: 'ov', kind: 'overlay', clips: [clip('c3', 'm3', 9, 3, { type: 'image' })] },
      { id: 'tx', kind: 'text', clips: [{ id: 't1', type: 'text', start: 0, dur: 3, text: 'Hi' }] },
      { id: 'au', kind: 'audio', clips: [clip('a1', 'm1', 0, 5, { type: 'audio' })] },
    ],
    markers: [],
    ...extra,
  };
}

// The editor open on `p` in Color mode (unless enter is false); with `clock`, the page's time
// stands still once it is open and moves only by page.clock.runFor.
export async function openColor(browser, origin, p, { width = 1240, height = 800, dark = false, answers = {}, enter = true, clock = false } = {}) {
  const r = await openMain(browser, origin, { width, height, dark, config: { answers }, before: FAKES, clock });
  await r.page.evaluate(STAGE);
  await r.page.evaluate((q) => window.Editor.open(q), p);
  await r.page.waitForSelector('#editor:not([hidden])');
  if (enter) {
    await r.page.evaluate(() => window.Editor.color(true));
    await r.page.waitForSelector('.co-page');
  }
  await settle(r.page);
  if (clock) await pauseClock(r.page);
  return r;
}

export const json = (page) => page.evaluate(() => JSON.stringify(window.Session.project));
export const state = (page) => page.evaluate(() => window.Color.state());
export const undoLabel = (page) => page.evaluate(() => window.Session.undoLabel);
export const toastText = (page) => page.evaluate(() => {
  const t = document.getElementById('toast');
  return t.hidden ? '' : t.textContent;
});
export async function box(page, sel) {
  return page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
}
