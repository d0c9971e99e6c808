// The timeline's maths without a page: rows, spans, the ruler, zoom, tiles, landing and the
// clips the actions work on.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const FennModel = require('../../model.js');
globalThis.FennModel = FennModel;
const T = require('../../timeline.js');

const media = (id, extra = {}) => ({ id, path: '/v/' + id, name: id, kind: 'video', dur: 60, w: 1920, h: 1080, sound: true, ...extra });
const vclip = (id, start, dur, extra = {}) => ({ id, type: 'video', media: 'm1', start, dur, in: 0, ...extra });
function project(tracks) {
  return FennModel.tidy({ id: 'p', format: { w: 1080, h: 1920, fps: 30 }, media: [media('m1'), media('s1', { kind: 'audio' })], tracks });
}

test('rows run from the highest picture track down to the main track, then the sound tracks in order', () => {
  const p = project([
    { id: 'main', kind: 'main', clips: [vclip('a', 0, 2)] },
    { id: 'o1', kind: 'overlay', clips: [vclip('b', 0, 2)] },
    { id: 'o2', kind: 'overlay', clips: [vclip('c', 0, 2)] },
    { id: 'tx', kind: 'text', clips: [{ id: 'd', type: 'text', start: 0, dur: 2, text: { words: 'Hi' } }] },
    { id: 's1', kind: 'audio', clips: [{ id: 'e', type: 'audio', media: 's1', start: 0, dur: 2 }] },
    { id: 's2', kind: 'audio', clips: [{ id: 'f', type: 'audio', media: 's1', start: 0, dur: 2 }] },
  ]);
  assert.deepEqual(T.rowOrder(p).map((r) => r.track.id), ['tx', 'o2', 'o1', 'main', 's1', 's2']);
});

test('rows shrink towards their low heights before the lanes scroll', () => {
  const p = project([
    { id: 'main', kind: 'main', clips: [vclip('a', 0, 2)] },
    { id: 'o1', kind: 'overlay', clips: [vclip('b', 0, 2)] },
    { id: 's1', kind: 'audio', clips: [{ id: 'e', type: 'audio', media: 's1', start: 0, dur: 2 }] },
  ]);
  // Tall: 52 + 78 + 46 + 12 = 188; low: 36 + 54 + 31 + 12 = 133.
  const cases = [
    // view height, heights from the top, lanes height
    [400, [52, 78, 46], 370],
    [200, [42, 63, 37], 170],   // room 170: k = (170 - 16 - 133) / 55
    // Room 120: LOW does not fit and the lanes scroll; they reach 44 px past the view, where the
    // main row starts, so that the view can stop there instead of cutting the overlay row.
    [150, [36, 54, 31], 164],
  ];
  for (const [h, heights, lanes] of cases) {
    const L = T.layRows(p, h);
    assert.deepEqual(L.rows.map((r) => r.h), heights, 'view ' + h);
    assert.equal(L.height, lanes, 'view ' + h);
    assert.ok(L.rows[0].top >= 8);
    assert.equal(L.rows[1].top, L.rows[0].top + L.rows[0].h + 6);
  }
});

test('two main clips with a 1 s transition meet in its middle', () => {
  const p = project([{ id: 'main', kind: 'main', clips: [vclip('a', 0, 4), vclip('b', 4, 4, { trans: { kind: 'dissolve', dur: 1 } })] }]);
  const main = p.tracks[0];
  assert.equal(main.clips[1].start, 3);
  const a = T.spanOf(main, 0), b = T.spanOf(main, 1);
  assert.equal(a.b, 3.5);
  assert.equal(b.a, 3.5);
  assert.deepEqual(T.boxOf(b, 60), { x: 16 + 3.5 * 60 + 1, w: 3.5 * 60 - 2 });
  assert.equal(T.boxOf({ a: 0, b: 0.01 }, 60).w, 3);
});

test('texts of lengths and times', () => {
  for (const [s, text] of [[0, '0.00 s'], [9.994, '9.99 s'], [9.996, '10.0 s'], [12.34, '12.3 s']]) assert.equal(T.lengthText(s), text);
  for (const [s, text] of [[0, '0:00.00'], [65.25, '1:05.25'], [59.999, '1:00.00'], [3.1, '0:03.10']]) assert.equal(T.timeText(s), text);
});

test('the ruler picks a step of at least 78 px and divides it', () => {
  const cases = [
    // fps, px, big step, small ticks
    [25, 60, 2, 5],           // 1 s is only 60 px
    [25, 160, 0.5, 5],
    [30, 30, 5, 10],          // a 150 px step: ten small ticks
    [25, 200, 0.4, 10],       // steps of frames: one tick per frame
    [30, 2000, 1 / 15, 2],    // frame steps divide into their frames
    [30, 240, 1 / 3, 10],
    [30, 0.01, 3600, 5],      // nothing is long enough
  ];
  for (const [fps, px, big, small] of cases) {
    const r = T.rulerSteps(fps, px);
    assert.ok(Math.abs(r.big - big) < 1e-9, fps + '/' + px + ': ' + r.big);
    assert.equal(r.small, small, fps + '/' + px);
  }
  assert.equal(T.rulerLabel(65, 5, 30), '1:05');
  assert.equal(T.rulerLabel(2.4, 2 / 30, 30), '12f');
  assert.equal(T.rulerLabel(2.5, 0.5, 30), '0:02.5');
});

test('zoom limits, the logarithmic slider and the wheel', () => {
  const r = T.zoomRange(10, 1000, 30);
  assert.equal(r.fit, (1000 - 76) / 10);
  assert.equal(r.least, 20);
  assert.equal(r.most, 420);
  assert.equal(T.sliderPx(0, r), r.least);
  assert.ok(Math.abs(T.sliderPx(100, r) - r.most) < 1e-9);
  assert.ok(Math.abs(T.pxSlider(T.sliderPx(37.5, r), r) - 37.5) < 1e-9);
  assert.equal(T.zoomRange(0, 100, 30).fit, 80);           // an empty project: 80 px over 1 s
  assert.equal(T.zoomRange(100, 1000, 30).least, 4.62);    // long projects zoom out past 20
  assert.equal(T.wheelFactor(1000, false, false), T.wheelFactor(120, false, false));
  assert.equal(T.wheelFactor(120, false, false), Math.exp(-1));
  assert.equal(T.wheelFactor(3, true, false), Math.exp(-48 / 120));
  assert.equal(T.wheelFactor(-120, false, true), Math.exp(120 / 260));
});

test('tiles of a plain clip stay put on screen while its start is trimmed', () => {
  const m = media('m1');
  const px = 60, tileW = 100;
  const screen = (c) => T.tilesOf(null, c, m, px, tileW, 0, 2000).map((t) => ({ x: Math.round((16 + c.start * px + t.x) * 1000) / 1000, t: t.t }));
  const before = screen({ type: 'video', start: 0, dur: 20, in: 0, speed: 1 });
  // Trimmed by 0.5 s in place (an overlay clip keeps its place on screen: start and in move together).
  const after = screen({ type: 'video', start: 0.5, dur: 19.5, in: 0.5, speed: 1 });
  const kept = after.filter((t) => t.x >= 16 + 0.5 * px && t.x < 2000 - tileW);
  assert.ok(kept.length > 5);
  for (const t of kept) assert.ok(before.some((b) => b.x === t.x && b.t === t.t), JSON.stringify(t));
  // File time per tile at speed 2 is 100 / 60 * 2 = 3.33 s; pictures land on a 2 s grid.
  const fast = T.tilesOf(null, { type: 'video', start: 0, dur: 20, in: 0, speed: 2 }, m, px, tileW, 0, 400);
  assert.deepEqual(fast.map((t) => t.t), [0, 4, 6, 10]);
  // A frozen clip repeats its in point, kept 0.1 s before the file's end.
  const still = T.tilesOf(null, { type: 'video', freeze: true, start: 0, dur: 2, in: 75 }, m, px, tileW, 0, 120);
  assert.deepEqual(still.map((t) => t.t), [59.9, 59.9]);
});

test('where a dragged clip lands', () => {
  const p = project([
    { id: 'main', kind: 'main', clips: [vclip('a', 0, 4)] },
    { id: 'o1', kind: 'overlay', clips: [vclip('b', 0, 4)] },
    { id: 'tx', kind: 'text', clips: [{ id: 'd', type: 'text', start: 0, dur: 2, text: { words: 'Hi' } }] },
    { id: 's1', kind: 'audio', clips: [{ id: 'e', type: 'audio', media: 's1', start: 0, dur: 4 }] },
  ]);
  const L = T.layRows(p, 400);
  const row = (id) => L.rows.find((r) => r.track.id === id);
  const at = (id, share) => row(id).top + row(id).h * share;
  const idx = (id) => p.tracks.findIndex((t) => t.id === id);
  const cases = [
    // what, y, start, length, type, expected
    ['sound on the top 18 % of a sound row', at('s1', 0.1), 10, 2, 'audio', { newAt: idx('s1') }],
    ['sound in a sound row with room', at('s1', 0.5), 10, 2, 'audio', { trackId: 's1' }],
    ['sound in a busy sound row, low half', at('s1', 0.7), 1, 2, 'audio', { newAt: idx('s1') + 1 }],
    ['sound below all rows', at('s1', 1.5), 1, 2, 'audio', { newAt: idx('s1') + 1 }],
    ['sound over the main row', at('main', 0.5), 10, 2, 'audio', { trackId: 's1' }],
    ['video on a sound row', at('s1', 0.5), 1, 2, 'video', { main: true }],
    ['video above all rows', 0, 1, 2, 'video', { newAt: 3 }],
    ['text on the main row', at('main', 0.5), 10, 2, 'text', { trackId: 'tx' }],
    ['text on the main row, text track busy', at('main', 0.5), 0, 2, 'text', { newAt: 3 }],
    ['video on the top of a text row', at('tx', 0.3), 1, 2, 'video', { newAt: idx('tx') + 1 }],
    ['video on the foot of a text row', at('tx', 0.7), 1, 2, 'video', { newAt: idx('tx') }],
    ['video on its own kind, middle, room', at('o1', 0.5), 10, 2, 'video', { trackId: 'o1' }],
    ['video on its own kind, middle, busy', at('o1', 0.5), 1, 2, 'video', { newAt: idx('o1') + 1 }],
    ['video on its own kind, top', at('o1', 0.1), 10, 2, 'video', { newAt: idx('o1') + 1 }],
    ['video on its own kind, foot', at('o1', 0.9), 10, 2, 'video', { newAt: idx('o1') }],
  ];
  for (const [what, y, t, d, type, want] of cases) {
    const got = T.aim(p, L.rows, y, t, d, type, []);
    const seen = {};
    for (const k of Object.keys(want)) seen[k] = got[k];
    assert.deepEqual(seen, want, what);
  }
  // The moved clip itself leaves its room free.
  assert.equal(T.aim(p, L.rows, at('o1', 0.5), 1, 2, 'video', ['b']).trackId, 'o1');
});

test('the clips at the line, the freeze clip and the key clip', () => {
  const p = project([
    { id: 'main', kind: 'main', clips: [vclip('a', 0, 4), vclip('b', 4, 4)] },
    { id: 'o1', kind: 'overlay', clips: [vclip('c', 1, 2), vclip('d', 5, 2)] },
  ]);
  assert.deepEqual(T.clipsAtLine(p, ['c', 'd'], 2), ['c']);       // only the one holding the line
  assert.deepEqual(T.clipsAtLine(p, [], 2), ['a']);
  assert.deepEqual(T.clipsAtLine(p, ['d'], 2), ['a']);            // picked but elsewhere: the main clip
  assert.deepEqual(T.clipsAtLine(p, [], 4), []);                  // exactly on a start: none
  assert.deepEqual(T.clipsAtLine(p, ['b'], 4), []);
  assert.equal(T.freezeClip(p, ['c'], 1), 'c');
  assert.equal(T.freezeClip(p, ['c'], 3), 'a');                   // c ends at 3
  assert.equal(T.freezeClip(p, [], 8), null);
  assert.equal(T.keyClip(p, ['c', 'd'], 1), null);
  assert.equal(T.keyClip(p, [], 5), 'b');
});

test('a key on the line: removed when every keyed property has one there, else added', () => {
  const c = vclip('a', 0, 4, { keys: { x: [{ t: 1, v: 10, ease: 'both' }, { t: 2, v: 20, ease: 'both' }], scale: [{ t: 1, v: 1.5, ease: 'both' }] } });
  const p = project([{ id: 'main', kind: 'main', clips: [c] }]);
  assert.deepEqual(T.keyPlan(p, 'a', 1), { props: ['x', 'scale'], at: 1, all: true });
  assert.deepEqual(T.keyPlan(p, 'a', 2), { props: ['x', 'scale'], at: 2, all: false });
  // Off the clip: the nearest frame on it, at most one frame before its end.
  assert.equal(T.keyPlan(p, 'a', 9).at, 4 - 1 / 30);
  const bare = project([{ id: 'main', kind: 'main', clips: [vclip('z', 0, 4)] }]);
  assert.deepEqual(T.keyPlan(bare, 'z', 1).props, ['x', 'y', 'scale']);
});
