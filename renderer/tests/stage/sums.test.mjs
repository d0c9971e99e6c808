// The preview's sums that need no page: runs, fitting, shapes, the clock text, nudging and snapping.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
globalThis.FennModel = require('../../model.js');
const St = require('../../stage.js');

const near = (a, b, e = 1e-9) => assert.ok(Math.abs(a - b) <= e, a + ' is not ' + b);
const m = (id, path, extra = {}) => ({ id, path, name: path, kind: 'video', dur: 60, w: 1920, h: 1080, fps: 30, sound: true, ...extra });
const c = (id, media, start, dur, extra = {}) => ({ id, type: 'video', media, start, dur, in: 0, speed: 1, ...extra });
const proj = (clips, extra = {}) => FennModel.tidy({
  id: 'p', name: 'p', format: { w: 1080, h: 1920, fps: 30, bg: '#000000' }, media: [m('a', '/a.mp4'), m('b', '/b.mp4')],
  tracks: [{ id: 'main', kind: 'main', clips }], markers: [], ...extra,
});

test('runs: a split clip is one run, anything that jumps starts another', () => {
  const cases = [
    ['split', [c('x', 'a', 0, 2, { in: 1 }), c('y', 'a', 2, 3, { in: 3 })], [['x', 0, 5]]],
    ['file jumps', [c('x', 'a', 0, 2), c('y', 'a', 2, 2, { in: 5 })], [['x', 0, 2], ['y', 2, 4]]],
    ['other file', [c('x', 'a', 0, 2), c('y', 'b', 2, 2, { in: 2 })], [['x', 0, 2], ['y', 2, 4]]],
    ['other speed', [c('x', 'a', 0, 2), c('y', 'a', 2, 2, { in: 2, speed: 2 })], [['x', 0, 2], ['y', 2, 4]]],
    ['transition', [c('x', 'a', 0, 2), c('y', 'a', 2, 2, { in: 2, trans: { kind: 'dissolve', dur: 0.5 } })], [['x', 0, 3.5], ['y', 1.5, 3.5]]],
    ['freeze', [c('x', 'a', 0, 2, { freeze: true }), c('y', 'a', 2, 2, { in: 0 })], [['x', 0, 2], ['y', 2, 4]]],
  ];
  for (const [name, clips, want] of cases) {
    const p = proj(clips);
    const { runs, byClip } = St.makeRuns(p);
    const got = runs.map((r) => [r.key, r.start, r.end]);
    if (name !== 'transition') assert.deepEqual(got, want, name);
    else assert.equal(runs.length, 2, name);
    for (const r of runs) for (const id of r.clips) assert.equal(byClip.get(id)[0], r, name + ' ' + id);
  }
});

test('runs: a smooth slowed clip gets a mate one source frame ahead that is not heard', () => {
  const p = proj([c('x', 'a', 0, 4, { speed: 0.5, smooth: true })]);
  const { runs, byClip } = St.makeRuns(p);
  assert.deepEqual(runs.map((r) => r.key), ['x', 'x+']);
  const [r, mate] = byClip.get('x');
  assert.equal(mate.heard, false);
  near(St.fileAt(mate, 1) - St.fileAt(r, 1), 1 / 30);
  near(St.fileAt(r, 1), 0.5);
  assert.equal(St.rateAt(r, 1), 0.5);
});

test('fitting: a tall project in a 1000 x 700 area at 2 dots a pixel', () => {
  const f = St.fitSize({ w: 1080, h: 1920 }, 1000, 700, 2, false);
  assert.deepEqual([f.W, f.H, f.w, f.h], [725, 1288, 362.5, 644]);
  assert.deepEqual([f.left, f.top], [319, 22]);
  const full = St.fitSize({ w: 1080, h: 1920 }, 1000, 700, 1, true);
  assert.deepEqual([full.W, full.H], [394, 700]);
  // A huge screen draws at most 3840 dots on the long side.
  const big = St.fitSize({ w: 1920, h: 1080 }, 4000, 2400, 3, true);
  assert.equal(Math.max(big.dw, big.dh), 3840);
});

test('shapes: ratios from the short side, even sides', () => {
  const tall = { w: 1080, h: 1920 };
  assert.deepEqual(St.shapeSize(tall, 16, 9), { w: 1920, h: 1080 });
  assert.deepEqual(St.shapeSize(tall, 4, 5), { w: 1080, h: 1350 });
  assert.deepEqual(St.shapeSize(tall, 1, 1), { w: 1080, h: 1080 });
  assert.deepEqual(St.shapeSize({ w: 1001, h: 3000 }, 4, 3), { w: 1334, h: 1001 });
});

test('the clock text', () => {
  for (const [t, want] of [[0, '0:00.00'], [4, '0:04.00'], [61.235, '1:01.24'], [59.999, '1:00.00'], [3600, '1:00:00.00'], [3725.5, '1:02:05.50']]) {
    assert.equal(St.clock(t), want, String(t));
  }
});

test('nudging: 0.05 s behind speeds up 10 %, back to plain within 0.008 s', () => {
  let n = St.nudge(-0.05, 1, false);
  assert.equal(n.nudged, true);
  near(n.rate, 1.1);
  n = St.nudge(-0.02, 1, true);   // still on until close
  near(n.rate, 1.06);
  assert.deepEqual(St.nudge(-0.007, 1, true), { nudged: false, rate: 1 });
  assert.deepEqual(St.nudge(0.02, 2, false), { nudged: false, rate: 2 });
  near(St.nudge(0.2, 2, false).rate, 1.8);
});

test('turning: quarter turns catch within 3°, Shift steps by 15°, plain turns wrap', () => {
  assert.equal(St.turnTo(88, false, false), 90);
  assert.equal(St.turnTo(37, true, false), 30);
  assert.equal(St.turnTo(86, false, false), 86);
  assert.equal(St.turnTo(270, false, false), -90);
  assert.equal(St.turnTo(400, false, true), 400);
  assert.equal(St.turnTo(181, false, false), 180);
});

test('sizing: stops at 20 and 0.02, snaps to scale 1 and to the edges', () => {
  const thing = { cx: 500, cy: 500, w: 200, h: 100, rot: 0 };
  assert.equal(St.sizeSnap(100, thing, 1, 1000, 1000, 1).scale, 20);
  assert.equal(St.sizeSnap(0.001, thing, 1, 1000, 1000, 1).scale, 0.02);
  // At half scale a pull to 1.99 × lands on scale 1 (1 / 0.5 = 2 is 0.5 dots away).
  near(St.sizeSnap(1.99, thing, 0.5, 1000, 1000, 1).scale, 1);
  // Grown by 4.98 the sides come to 2 dots from the canvas edges: snapped to 5, both edges shown.
  const edge = St.sizeSnap(4.98, thing, 1, 1000, 1000, 1);
  near(edge.scale, 5);
  assert.deepEqual(edge.guides, [{ x: 1000 }, { x: 0 }]);
  assert.equal(St.sizeSnap(3, thing, 1, 1000, 1000, 1).scale, 3);
});

test('moving: snaps to the middle and edges within 6 screen pixels; Shift keeps one axis', () => {
  const thing = { cx: 300, cy: 400, w: 100, h: 100, rot: 0 };
  // 197 dots right brings the middle 3 from the canvas middle (500): snapped, middle line shown.
  let r = St.moveSnap(197, 0, thing, 1000, 1000, 1, false);
  assert.equal(r.dx, 200);
  assert.deepEqual(r.guides, [{ x: 500 }]);
  // Half a screen pixel a dot: 8 dots off is 4 screen pixels, still within reach.
  r = St.moveSnap(192, 0, thing, 1000, 1000, 0.5, false);
  assert.equal(r.dx, 200);
  r = St.moveSnap(150, 20, thing, 1000, 1000, 1, true);
  assert.deepEqual([r.dx, r.dy], [150, 0]);
  r = St.moveSnap(10, 97, thing, 1000, 1000, 1, true);
  assert.deepEqual([r.dx, r.dy], [0, 100]);
  // The left edge meets the canvas edge.
  r = St.moveSnap(-246, 0, thing, 1000, 1000, 1, false);
  assert.equal(r.dx, -250);
});

test('handles: the cursor follows the corner with the turn', () => {
  assert.deepEqual([45, 135, 0, 90, 180, 225, 170].map(St.cursorFor),
    ['nwse-resize', 'nesw-resize', 'ew-resize', 'ns-resize', 'ew-resize', 'nwse-resize', 'ew-resize']);
  const t = { cx: 0, cy: 0, w: 100, h: 20, rot: 90 };
  assert.equal(St.inside(t, { x: 0, y: 45 }, 1), true);
  assert.equal(St.inside(t, { x: 45, y: 0 }, 1), false);
  assert.equal(St.inside(t, { x: 13, y: 0 }, 1), true);   // 4 px of slack
});

test('flat pictures: less than 12 between the darkest and brightest channel', () => {
  assert.equal(St.flatPixels(new Uint8ClampedArray([0, 0, 0, 255, 11, 5, 3, 255])), true);
  assert.equal(St.flatPixels(new Uint8ClampedArray([0, 0, 0, 255, 12, 0, 0, 255])), false);
});
