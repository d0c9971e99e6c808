// The page model on a project of 500 clips: tidy of a JSON copy (what every edit does) and one
// step of a drag through Session.live (a copy of the project as the drag began, the move, tidy,
// and the JSON text kept for the compare), the step the timeline runs on every pointer move.
// Prints tidy-ms, drag-ms-best (the quickest round: what an idle machine gives) and, last,
// drag-ms-per-step (the median of the rounds).
import { createRequire } from 'node:module';
import { performance } from 'node:perf_hooks';

const require = createRequire(import.meta.url);
globalThis.window = { app: { fenn: { save: async () => ({ ok: true }) } } };
const M = require('../../renderer/model.js');
const S = require('../../renderer/session.js');

const rounds = Number(process.env.ROUNDS || 9);
const steps = Number(process.env.STEPS || 100);

function bigProject() {
  const media = [
    { id: 'v', path: '/m/v.mp4', kind: 'video', w: 1920, h: 1080, fps: 30, dur: 600, sound: true },
    { id: 'm', path: '/m/m.m4a', kind: 'audio', w: 0, h: 0, fps: 0, dur: 600, sound: true },
  ];
  const keyed = { x: [{ t: 0, v: 0, ease: 'both' }, { t: 1, v: 0.2, ease: 'in' }], scale: [{ t: 0, v: 1 }, { t: 1.5, v: 1.3 }] };
  const video = (i, extra) => ({ id: 'c' + i, type: 'video', media: 'v', in: i % 50, dur: 1 + (i % 4) * 0.5, keys: keyed, ...extra });
  const main = Array.from({ length: 300 }, (_, i) => video(i, {
    trans: i % 4 ? null : { kind: 'dissolve', dur: 0.3 },
    ramp: i % 10 ? null : [{ s: i % 50, v: 1 }, { s: (i % 50) + 1, v: 0.4 }, { s: (i % 50) + 2, v: 2 }],
    hides: i % 7 ? null : [{ shape: 'rect', x: 0.5, y: 0.5, w: 0.2, h: 0.1, keys: [{ t: 1, x: 0.4 }, { t: 2, x: 0.6 }] }],
    eq: i % 5 ? null : { lowGain: 3 },
  }));
  const overlays = Array.from({ length: 100 }, (_, i) => video(300 + i, { start: i * 3 }));
  const texts = Array.from({ length: 50 }, (_, i) => ({ id: 't' + i, type: 'text', start: i * 6, dur: 3, text: { words: 'Line ' + i } }));
  const sounds = Array.from({ length: 50 }, (_, i) => ({ id: 's' + i, type: 'audio', media: 'm', start: i * 6, dur: 5, keys: { volume: [{ t: 0, v: 0.5 }, { t: 4, v: 1 }] } }));
  return M.tidy({
    id: 'bench', name: 'Bench', format: { w: 1080, h: 1920, fps: 30, bg: '#000000' }, media,
    tracks: [
      { kind: 'main', clips: main }, { kind: 'overlay', clips: overlays }, { kind: 'text', clips: texts },
      { kind: 'audio', clips: sounds, duck: {} },
    ],
    markers: Array.from({ length: 200 }, (_, i) => ({ t: i * 1.5 })), range: null,
  });
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p = bigProject();
const count = p.tracks.reduce((n, t) => n + t.clips.length, 0);
if (count !== 500) throw new Error('expected 500 clips, have ' + count);
const text = JSON.stringify(p);

const tidyMs = [];
for (let r = 0; r < rounds; r++) {
  const t0 = performance.now();
  for (let i = 0; i < 20; i++) M.tidy(JSON.parse(text));
  tidyMs.push((performance.now() - t0) / 20);
}

S.open(p);
const dragMs = [];
for (let r = 0; r < rounds; r++) {
  const t0 = performance.now();
  for (let i = 0; i < steps; i++) {
    const t = 10 + (i % 100) * 0.05;
    S.live((q) => M.move(q, 'c' + (300 + r), { t }));
  }
  dragMs.push((performance.now() - t0) / steps);
  S.commit('Move');
}
S.close();
console.log('clips: ' + count);
console.log('tidy-ms: ' + median(tidyMs).toFixed(2));
console.log('drag-ms-best: ' + Math.min(...dragMs).toFixed(2));
console.log('drag-ms-per-step: ' + median(dragMs).toFixed(2));
process.exit(0);
