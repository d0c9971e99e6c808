// What is drawn and heard at a time: the look matrix, placement, layers, sounds and ducking.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { M, project, video, audio, vclip } from './fixture.mjs';

const near = (a, b, eps = 1e-9, what = '') => assert.ok(Math.abs(a - b) <= eps, `${what} ${a} vs ${b}`);
const nearAll = (a, b, eps = 1e-12) => a.forEach((x, i) => near(x, b[i], eps, 'entry ' + i));

test('lookMatrix of the plain looks', () => {
  nearAll(M.lookMatrix({}), [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]);
  nearAll(M.lookMatrix({ brightness: 100 }), [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0]);
  const grey = [0.2126, 0.7152, 0.0722, 0];
  nearAll(M.lookMatrix({ saturation: -100 }), [...grey, ...grey, ...grey]);
  nearAll(M.lookMatrix({ warmth: 100 }), [1.15, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.85, 0]);
  nearAll(M.lookMatrix({ fade: 100 }), [0.75, 0, 0, 0.12, 0, 0.75, 0, 0.12, 0, 0, 0.75, 0.12]);
  nearAll(M.lookMatrix({ contrast: 100 }), [1.6, 0, 0, -0.3, 0, 1.6, 0, -0.3, 0, 0, 1.6, -0.3]);
});

test('place: fit and fill of a landscape video on a portrait canvas', () => {
  const m = { w: 1920, h: 1080 };
  const fit = M.place({ fit: 'fit' }, m, 1080, 1920);
  assert.deepEqual(fit, { cx: 540, cy: 960, w: 1080, h: 607.5, rot: 0 });
  const fill = M.place({ fit: 'fill', x: 0.5, rot: 30 }, m, 1080, 1920);
  near(fill.w, 3413.3333333, 1e-6);
  assert.equal(fill.h, 1920);
  assert.equal(fill.cx, 1080);
  assert.equal(fill.rot, 30);
  const noSize = M.place({ scale: 0.5 }, { w: 0 }, 1080, 1920);
  assert.deepEqual([noSize.w, noSize.h], [540, 960]);
  const cropped = M.place({ crop: { l: 0.25, r: 0.25 } }, m, 1080, 1920);
  assert.equal(cropped.w, 1080);
  assert.equal(cropped.h, 1215);
});

test('workSize: a video never above its own size nor below its largest drawn size', () => {
  const v = { type: 'video', fit: 'fit', scale: 1 };
  assert.deepEqual(M.workSize({ w: 3840, h: 2160 }, v, 1080, 1920), [1081, 608], 'the larger side of the shrink wins');
  assert.deepEqual(M.workSize({ w: 640, h: 360 }, v, 1080, 1920), [640, 360]);
  const zoomed = { ...v, keys: { scale: [{ t: 0, v: 1 }, { t: 1, v: 2 }] } };
  assert.deepEqual(M.workSize({ w: 3840, h: 2160 }, zoomed, 1080, 1920), [2160, 1215]);
  const pic = { type: 'image', fit: 'fit', scale: 1 };
  assert.deepEqual(M.workSize({ w: 1100, h: 1100 }, pic, 1000, 1000), [1100, 1100]);
  assert.deepEqual(M.workSize({ w: 4000, h: 4000 }, pic, 1000, 1000), [1000, 1000]);
  assert.deepEqual(M.workSize({}, { ...v, scale: 100 }, 1080, 1920), [16384, 16384]);
});

const twoMain = (kind, extra = {}) => project([['main', [vclip('a', 2), vclip('b', 2, { trans: { kind, dur: 1 }, ...extra })]]]);
const show = (p, t) => M.layersAt(p, t).map((l) => [l.clip.id, +l.alpha.toFixed(9), +l.dx.toFixed(9), l.mix && +l.mix.part.toFixed(9)]);

test('layersAt through black, slide and dissolve', () => {
  const rows = [
    ['black', 1.25, [['a', 1, 0, 0.5]]],
    ['black', 1.5, [['b', 1, 0, 1]]],
    ['black', 1.75, [['b', 1, 0, 0.5]]],
    ['black', 2, [['b', 1, 0, null]]],
    ['slide', 1.25, [['a', 1, -0.25, null], ['b', 1, 0.75, null]]],
    ['dissolve', 1.25, [['a', 1, 0, null], ['b', 0.25, 0, null]]],
    ['dissolve', 0.5, [['a', 1, 0, null]]],
  ];
  for (const [kind, t, want] of rows) assert.deepEqual(show(twoMain(kind), t), want, kind + ' at ' + t);
  const white = M.layersAt(twoMain('white'), 1.25)[0];
  assert.deepEqual(white.mix.color, [1, 1, 1]);
});

test('layersAt: end of the project, hidden and sound tracks, fades and keyed opacity', () => {
  const p = project([
    ['main', [vclip('a', 2, { fadeIn: 1, keys: { opacity: [{ t: 0, v: 1 }, { t: 2, v: 0 }] } })]],
    ['overlay', [vclip('o', 1)], { hidden: true }],
    ['audio', [{ id: 's', type: 'audio', media: 'm', dur: 5 }]],
  ], { media: [video('v'), audio('m')] });
  assert.equal(M.length(p), 5);
  assert.deepEqual(M.layersAt(p, 5).map((l) => l.clip.id), [], 'the last frame of the sound shows nothing drawn');
  const at = M.layersAt(p, 0.5)[0];
  near(at.alpha, 0.75 * 0.5);
  assert.equal(at.time, 0.5);
  assert.equal(at.media.id, 'v');
  const q = project([['main', [vclip('a', 2), vclip('b', 1)]]]);
  assert.deepEqual(M.layersAt(q, 3).map((l) => l.clip.id), ['b']);
  assert.deepEqual(M.layersAt(q, 99).map((l) => l.clip.id), ['b']);
  assert.deepEqual(M.layersAt(q, 2 - 1e-8).map((l) => l.clip.id), ['b']);
});

test('soundsAt: volume, fades and a crossfade on every kind of transition', () => {
  for (const kind of ['dissolve', 'black', 'slide']) {
    const p = twoMain(kind);
    const s = M.soundsAt(p, 1.5);
    near(s[0].gain, Math.cos(0.5 * Math.PI / 2), 1e-15);
    near(s[1].gain, Math.sin(0.5 * Math.PI / 2), 1e-15);
  }
  const p = project([
    ['main', [vclip('a', 2, { volume: 0.5, fadeOut: 1 }), vclip('f', 1, { freeze: true }), vclip('m', 1, { muted: true })]],
    ['audio', [{ id: 's', type: 'audio', media: 'm', dur: 5 }], { muted: true }],
  ], { media: [video('v'), audio('m')] });
  near(M.soundsAt(p, 1.5)[0].gain, 0.25);
  assert.deepEqual(M.soundsAt(p, 2.5), []);
  assert.deepEqual(M.soundsAt(p, 3.5), []);
  const silent = project([['main', [vclip('a', 2)]]], { media: [video('v', 10, { sound: false })] });
  assert.deepEqual(M.soundsAt(silent, 1), []);
});

test('voiceSpans: loud steps of the voice, widened by attack and hold, joined', () => {
  const duck = { ...M.DUCK, threshold: -40, attack: 0.15, hold: 0.4 };
  const peaks = new Uint8Array(100);
  peaks.fill(200, 10, 20);  // 1.0 s to 2.0 s
  peaks.fill(200, 25, 30);  // 2.5 s to 3.0 s: within hold, joined
  peaks.fill(200, 80, 90);
  const p = project([
    ['main', [vclip('a', 10)]],
    ['audio', [{ id: 'music', type: 'audio', media: 'm', dur: 10 }], { duck: {} }],
  ], { media: [video('v', 10), audio('m')] });
  const wave = (m) => (m.id === 'v' ? { peaks, perSec: 10 } : null);
  const spans = M.voiceSpans(p, duck, wave);
  assert.equal(spans.length, 2);
  nearAll(spans[0], [0.85, 3.4]);
  nearAll(spans[1], [7.85, 9.4]);
  const quiet = project([['main', [vclip('a', 10, { volume: 0 })]]], { media: [video('v', 10)] });
  assert.deepEqual(M.voiceSpans(quiet, duck, wave), []);
  assert.deepEqual(M.voiceSpans(p, duck, () => null), []);
});

test('duckAt: down at once from 0 s, half way through the attack, and back up to 1 after a span', () => {
  const duck = { ...M.DUCK };
  const g = (spans, t) => M.duckAt(spans, t, duck);
  const full = Math.pow(10, -12 / 20);
  near(g([[0, 1]], 0), full);
  near(g([[10, 12]], 10.075), Math.pow(10, -6 / 20));
  near(g([[10, 12]], 12.25), Math.pow(10, -6 / 20), 1e-12, 'half way back up');
  assert.equal(g([[10, 12]], 9), 1);
  // Long after a span the music is as loud as it was: never louder.
  for (const t of [12.5, 13, 60, 1e6]) assert.equal(g([[10, 12]], t), 1, 'at ' + t);
  assert.equal(g([[0, 1], [5, 6]], 1000), 1);
  assert.ok(g([[0, 1], [1.2, 3]], 1.25) < g([[1.2, 3]], 1.25), 'the release of one span overlaps the attack of the next');
});
