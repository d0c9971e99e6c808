// Writes the vector files that the pages' tests and the engine's C++ tests both check: the
// numbers come from the page model (renderer/model.js), and the engine must give the same.
//
//   node renderer/tests/vectors/make_page_vectors.mjs
//
// keys.json      keyed values with every ease             (fenn::key_value_at)
// layers.json    what is drawn at each frame              (fenn::layers_at, clip_source_time, box_at)
// look.json      look matrices and placement              (fenn::look_matrix, fenn::place_layer)
// sounds.json    sound gains with fades and crossfades    (fenn::mix_track, per clip)
// duck.json      gains of lowered music around spans      (fenn::duck_detect)
// settings.json  the sound tools' usual values and the ramp limits
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const M = require('../../model.js');
const here = new URL('./', import.meta.url);
const write = (name, value) => writeFileSync(new URL(name, here), JSON.stringify(value, null, 1) + '\n');

// A small deterministic random source, so the files only change when the model does.
let seed = 12345;
const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);

export function keyCases() {
  const cases = [];
  const add = (keys, ts) => cases.push({ keys, t: ts, v: ts.map((t) => M.valueAt(keys, t)) });
  for (const ease of M.EASES) {
    const keys = [{ t: 0, v: -2, ease }, { t: 0.5, v: 3.5, ease }, { t: 1.3, v: 0.25, ease: 'linear' }, { t: 2, v: 9, ease }];
    add(keys, [-1, 0, 0.1, 0.25, 0.5, 0.7, 1.3, 1.31, 1.9999, 2, 5]);
  }
  for (let n = 0; n < 40; n++) {
    const keys = [];
    let t = rand() * 0.5;
    for (let k = 0; k < 2 + (n % 5); k++) {
      keys.push({ t, v: (rand() - 0.5) * 20, ease: M.EASES[Math.floor(rand() * 5)] });
      t += 1 / 30 + rand();
    }
    add(keys, Array.from({ length: 8 }, () => rand() * (t + 0.5) - 0.25));
  }
  return cases;
}

const media = [
  { id: 'v', path: '/m/v.mp4', kind: 'video', w: 1920, h: 1080, fps: 30, dur: 60, sound: true },
  { id: 'w', path: '/m/w.mp4', kind: 'video', w: 1080, h: 1920, fps: 30, dur: 60, sound: true },
  { id: 'm', path: '/m/m.m4a', kind: 'audio', w: 0, h: 0, fps: 0, dur: 120, sound: true },
];
const clip = (id, fields) => ({ id, type: 'video', media: 'v', ...fields });

export function layersProject() {
  return M.tidy({
    v: 1, id: 'layers', name: 'Layers', format: { w: 1080, h: 1920, fps: 30, bg: '#000000' }, media,
    tracks: [
      { id: 'main', kind: 'main', clips: [
        clip('a', { dur: 2, fadeIn: 0.5 }),
        clip('b', { dur: 1.5, trans: { kind: 'black', dur: 0.6 }, keys: { opacity: [{ t: 0, v: 1, ease: 'in' }, { t: 1.5, v: 0.2 }] } }),
        clip('c', { dur: 2, trans: { kind: 'slide', dur: 0.5 } }),
        clip('d', { dur: 1, trans: { kind: 'dissolve', dur: 0.4 }, opacity: 0.8 }),
        clip('e', { dur: 2, trans: { kind: 'white', dur: 1 }, fadeOut: 0.7, in: 3.3, speed: 2 }),
        clip('r', { dur: 2.5, in: 1.25, ramp: [{ s: 1, v: 0.5 }, { s: 2.2, v: 3 }, { s: 4, v: 0.8 }], trans: { kind: 'dissolve', dur: 0.3 } }),
      ] },
      { id: 'o1', kind: 'overlay', clips: [clip('o', {
        media: 'w', start: 1, dur: 3, fadeIn: 1, fadeOut: 1, trans: { kind: 'slide', dur: 0.5 },
        hides: [
          { id: 'moving', x: 0.5, y: 0.5, w: 0.2, h: 0.1, keys: [{ t: 0.4, x: 0.1, y: 0.2, w: 0.3, h: 0.3 }, { t: 1.3, x: 0.9, y: 0.7, w: 0.1, h: 0.05 }, { t: 2.05, x: 0.33, y: 0.25, w: 0.6, h: 0.4 }] },
          { id: 'still', x: 0.3, y: 0.6, w: 0.25, h: 0.15, keys: null },
        ],
      })] },
      { id: 'o2', kind: 'overlay', hidden: true, clips: [clip('h', { start: 0, dur: 3 })] },
      { id: 'o3', kind: 'overlay', clips: [clip('z', { start: 6, dur: 2, in: 7.77, freeze: true })] },
      { id: 's', kind: 'audio', clips: [{ id: 'sa', type: 'audio', media: 'm', start: 0, dur: 9 }] },
    ],
    markers: [], range: null,
  });
}

export function layerCases(p) {
  const fps = p.format.fps;
  const n = Math.round(M.length(p) * fps);
  const cases = [];
  for (let f = 0; f < n; f++) {
    const t = f / fps;
    // The engine lists only what shows (alpha above 0).
    const layers = M.layersAt(p, t).filter((l) => l.alpha > 0).map((l) => {
      const ti = p.tracks.indexOf(l.track);
      return {
        track: ti, clip: p.tracks[ti].clips.indexOf(l.clip), time: l.time, alpha: l.alpha, shift: l.dx,
        mix: l.mix ? { grey: l.mix.color[0] ? 255 : 0, part: l.mix.part } : null,
        boxes: (l.clip.hides || []).map((h) => M.hideAt(h, l.time)),
      };
    });
    cases.push({ frame: f, layers });
  }
  return cases;
}

export function lookCases() {
  const looks = [{}, { brightness: 100 }, { saturation: -100 }, { warmth: 100 }, { fade: 100 }, { contrast: -100 }];
  for (let n = 0; n < 30; n++) {
    const l = {};
    for (const k of ['brightness', 'contrast', 'saturation', 'warmth']) l[k] = Math.round((rand() * 200 - 100) * 10) / 10;
    l.fade = Math.round(rand() * 1000) / 10;
    looks.push(l);
  }
  return looks.map((look) => ({ look: { ...M.LOOK, ...look }, m: M.lookMatrix(look) }));
}

export function placeCases() {
  const out = [];
  const canvases = [[1080, 1920], [1920, 1080], [1080, 1080], [1080, 1350]];
  const sizes = [[1920, 1080], [1080, 1920], [3840, 2160], [640, 480], [1000, 1000]];
  for (let n = 0; n < 40; n++) {
    const [W, H] = canvases[n % 4];
    const [w, h] = sizes[n % 5];
    const l = Math.round(rand() * 40) / 100, r = Math.round(rand() * 40) / 100;
    const t = Math.round(rand() * 40) / 100, b = Math.round(rand() * 40) / 100;
    const c = {
      fit: n % 3 ? 'fit' : 'fill', scale: Math.round((0.2 + rand() * 3) * 1000) / 1000,
      x: Math.round((rand() - 0.5) * 2000) / 1000, y: Math.round((rand() - 0.5) * 2000) / 1000,
      rot: Math.round((rand() - 0.5) * 7200) / 10, crop: { l, t, r, b },
    };
    out.push({ clip: c, media: { w, h }, W, H, t: 0, ...M.place(c, { w, h }, W, H) });
  }
  // Keyed placement: the clip (starting at 0 s) as it is at t.
  for (let n = 0; n < 12; n++) {
    const [W, H] = canvases[n % 4];
    const [w, h] = sizes[n % 5];
    const key = (v0, v1) => [{ t: 0, v: v0, ease: M.EASES[n % 5] }, { t: 2, v: v1, ease: 'linear' }];
    const c = {
      start: 0, fit: n % 2 ? 'fit' : 'fill', scale: 1, x: 0, y: 0, rot: 0, crop: { l: 0.1, t: 0, r: 0, b: 0.2 },
      keys: { x: key(-0.3, 0.4), y: key(0.2, -0.1), scale: key(0.8, 2.5), rot: key(-45, 270) },
    };
    const t = Math.round(rand() * 2400) / 1000;
    out.push({ clip: c, media: { w, h }, W, H, t, ...M.place(M.at(c, t), { w, h }, W, H) });
  }
  return out;
}

export function soundsProject() {
  return M.tidy({
    v: 1, id: 'sounds', name: 'Sounds', format: { w: 1080, h: 1920, fps: 30, bg: '#000000' }, media,
    tracks: [
      { id: 'main', kind: 'main', clips: [
        clip('a', { dur: 2, volume: 0.8, fadeIn: 0.3 }),
        clip('b', { dur: 2, trans: { kind: 'dissolve', dur: 0.5 }, volume: 1.7, fadeOut: 0.4 }),
        clip('c', { dur: 1.5, trans: { kind: 'black', dur: 0.3 } }),
        clip('d', { dur: 2, trans: { kind: 'slide', dur: 0.7 }, volume: 0.4, fadeIn: 0.2, fadeOut: 1 }),
      ] },
      { id: 'o', kind: 'overlay', clips: [clip('ov', { media: 'w', start: 0.5, dur: 3, volume: 0.6, fadeIn: 1, fadeOut: 1 })] },
      { id: 's1', kind: 'audio', clips: [
        { id: 'k', type: 'audio', media: 'm', start: 1, dur: 4, keys: { volume: [{ t: 0, v: 0.2, ease: 'linear' }, { t: 2, v: 1.8, ease: 'hold' }, { t: 3, v: 0.5 }] } },
      ] },
      { id: 's2', kind: 'audio', clips: [{ id: 'f', type: 'audio', media: 'm', start: 0, dur: 6, fadeIn: 2, fadeOut: 2.5, volume: 1.25 }] },
    ],
    markers: [], range: null,
  });
}

export function soundCases(p) {
  const rate = 48000;
  const last = Math.round(M.length(p) * rate);
  const samples = new Set();
  for (let s = 0; s < last; s += 480 * 7) samples.add(s);
  // Around every clip's edges and transitions, and on the volume keys' grid.
  for (const track of p.tracks) {
    for (const c of track.clips) {
      for (const t of [c.start, c.start + c.dur, c.start + (c.trans ? c.trans.dur : 0), c.start + c.fadeIn, c.start + c.dur - c.fadeOut]) {
        const s = Math.round(t * rate);
        for (const d of [-481, -1, 0, 1, 240, 480]) if (s + d >= 0 && s + d < last) samples.add(s + d);
      }
    }
  }
  return [...samples].sort((a, b) => a - b).map((sample) => ({
    sample,
    sounds: M.soundsAt(p, sample / rate)
      .filter((s) => s.gain > 0)
      // Volume keys are read by the engine on a grid of 480 frames and straight between; on
      // the grid itself the two agree.
      .filter((s) => !(s.clip.keys && s.clip.keys.volume) || sample % 480 === 0)
      .map((s) => ({ id: s.clip.id, gain: s.gain })),
  }));
}

export function duckCases() {
  const duck = { ...M.DUCK };
  const spans = [[0, 1.2], [3, 4.5], [8, 8.9]];
  const rate = 48000;
  const frames = new Set();
  for (let f = 0; f < 11 * rate; f += 997) frames.add(f);
  for (const [a, b] of spans) {
    for (const t of [a, a + duck.attack, b, b + duck.release]) {
      const f = Math.round(t * rate);
      for (const d of [-2, -1, 0, 1, 2, 100]) if (f + d >= 0) frames.add(f + d);
    }
  }
  // The engine steps its gain once a frame: frame i carries the gain at the end of that frame.
  const cases = [...frames].sort((a, b) => a - b).map((frame) => ({ frame, gain: M.duckAt(spans, (frame + 1) / rate, duck) }));
  return { duck, spans, cases };
}

export function settingsTable() {
  return { eq: M.EQ, comp: M.COMP, duck: M.DUCK, ramp: M.RAMP };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  write('keys.json', keyCases());
  const lp = layersProject();
  write('layers.json', { project: lp, cases: layerCases(lp) });
  write('look.json', { looks: lookCases(), place: placeCases() });
  const sp = soundsProject();
  write('sounds.json', { project: sp, cases: soundCases(sp) });
  write('duck.json', duckCases());
  write('settings.json', settingsTable());
}
