// The Color page's own sums: wheel drags, curve points, picks and the window's place on screen.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const C = require('../../color.js');
const Grade = require('../../grade.js');

const near = (a, b, d = 1e-9) => assert.ok(Math.abs(a - b) <= d, a + ' is not ' + b);

test('wheels: drags stay on the disc, Shift moves about a quarter as far, the puck sits 43 % out', () => {
  const far = C.wheelStep(0, 0, 5000, -3000, 70, false);
  near(Math.hypot(far.x, far.y), 1);
  assert.ok(far.x > 0 && far.y > 0);
  const plain = C.wheelStep(0, 0, 14, 0, 70, false), fine = C.wheelStep(0, 0, 14, 0, 70, true);
  near(plain.x, 0.1);                        // half as far as the pointer, in disc radii
  near(fine.x / plain.x, 0.24);
  near(C.wheelStep(0.2, 0.2, 0, 7, 70, false).y, 0.15);   // screen down is wheel down
  assert.deepEqual(C.onDisc(3, 4), { x: 0.6, y: 0.8 });
  assert.deepEqual(C.puckAt(1, 0), [93, 50]);
  assert.deepEqual(C.puckAt(0, -1), [50, 93]);
});

test('wheels: the disc is coloured by direction, a strong ring outside and faint within', () => {
  const n = 100, px = C.discPixels(n, Grade.wheelRgb);
  const at = (x, y) => Array.from(px.slice(4 * (y * n + x), 4 * (y * n + x) + 4));
  const top = at(50, 2), right = at(97, 50), middle = at(50, 50), corner = at(1, 1), inner = at(50, 30);
  assert.ok(top[0] > top[2] && top[3] === 255, 'red up: ' + top);
  assert.ok(right[2] > right[0] && right[3] === 255, 'blue right: ' + right);
  assert.ok(middle[3] < 3, 'the middle is almost clear: ' + middle);
  assert.ok(inner[3] > 0 && inner[3] < 0.16 * 255, 'faint inside: ' + inner);
  assert.equal(corner[3], 0);
});

test('curves: points keep their room, value curves keep their ends, hue curves stop at 0.999', () => {
  const v = [[0, 0], [0.5, 0.5], [1, 1]];
  const moved = C.movePoint('m', v, 1, 0.995, 2);
  near(moved[1][0], 0.988);
  assert.equal(moved[1][1], 1);
  assert.deepEqual(v[1], [0.5, 0.5], 'the given points are left alone');
  assert.deepEqual(C.movePoint('m', v, 0, -1, -1)[0], [0, 0]);
  assert.deepEqual(C.movePoint('m', v, 2, 5, 0.5)[2], [1, 0.5]);
  const hue = Grade.HUE_ANCHORS.map((x) => [x, 0]);
  assert.equal(C.movePoint('hh', hue, 5, 3, 0)[5][0], 0.999);
  assert.deepEqual(C.movePoint('hs', hue, 2, 0.4, -3)[2], [0.4, -1]);
  // The first point of a crowded curve cannot pass its neighbour.
  near(C.movePoint('r', [[0, 0], [0.01, 0.3], [1, 1]], 1, 0, 0.3)[1][0], 0.012);

  const table = [
    ['m', v, 0, false], ['m', v, 2, false], ['m', v, 1, true], ['r', [[0, 0], [1, 1]], 1, false],
    ['hh', hue, 0, true], ['ls', [[0.5, 0.2]], 0, true], ['m', v, 7, false],
  ];
  for (const [kind, pts, i, ok] of table) assert.equal(C.canRemovePoint(kind, pts, i), ok, kind + ' ' + i);
});

test('curves: a press takes the point near it, else one at that x, else adds a point in order', () => {
  const v = [[0, 0], [0.5, 0.5], [1, 1]];
  assert.equal(C.pressCurve('m', v, 0.52, 0.55, 200, 200)[1], 1);          // 4 + 10 px away
  assert.equal(C.pressCurve('m', v, 0.51, 0.9, 200, 200)[1], 1);           // far above, same x
  const [pts, i] = C.pressCurve('m', v, 0.3, 0.6, 200, 200);
  assert.equal(i, 1);
  assert.deepEqual(pts, [[0, 0], [0.3, 0.6], [0.5, 0.5], [1, 1]]);
  assert.equal(v.length, 3, 'the given points are left alone');
  assert.deepEqual(C.pressCurve('hl', [[0.2, 0]], 1.4, 2, 300, 100)[0], [[0.2, 0], [0.999, 1]]);
  assert.equal(C.curveIsSet('m', [[0, 0], [1, 1]]), false);
  assert.equal(C.curveIsSet('m', [[0.2, 0.2], [1, 1]]), true, 'flat below its first point');
  assert.equal(C.curveIsSet('m', [[0, 0], [0.5, 0.5000001], [1, 1]]), false);
  assert.equal(C.curveIsSet('hh', [[0, 0], [0.5, 0.0000011]]), true);
  assert.equal(C.curveIsSet('ls', null), false);
});

test('picking: the square stays inside the picture and gives the mean colour', () => {
  assert.deepEqual(C.squareAt(960, 540, 0, 0), { x: 0, y: 0, w: 5, h: 5 });
  assert.deepEqual(C.squareAt(960, 540, 1, 1), { x: 955, y: 535, w: 5, h: 5 });
  assert.deepEqual(C.squareAt(960, 540, 0.5, 0.5), { x: 478, y: 268, w: 5, h: 5 });
  assert.deepEqual(C.squareAt(3, 2, 0.5, 0.5), { x: 0, y: 0, w: 3, h: 2 });
  assert.deepEqual(C.meanColour(new Uint8Array([255, 0, 51, 255, 0, 0, 51, 255])), [0.5, 0, 0.2]);
  assert.equal(C.meanColour(new Uint8Array(0)), null);
});

test('picking: a first pick, a Shift pick that widens it, and a grey picked by lightness', () => {
  const fresh = Grade.qualifier();
  const green = Grade.hsl(0.1, 0.7, 0.2);
  const q = C.pickQual(null, green, false, fresh);
  near(q.h.c, green[0]);
  assert.equal(q.h.w, 0.12);
  near(q.s.lo, green[1] - 0.3);
  assert.equal(q.s.hi, 1);
  near(q.l.lo, green[2] - 0.3);
  near(q.l.hi, green[2] + 0.3);
  assert.ok(Grade.qualKey(q, [0.1, 0.7, 0.2]) > 0.99);
  assert.ok(Grade.qualKey(q, [0.8, 0.2, 0.2]) < 0.01);

  // 0.1 further round the circle: the range grows on that side until it holds the new hue.
  const other = [green[0] + 0.1, 0.6, 0.9, 0.5];
  const wide = C.pickQual(q, other, true, fresh);
  near(wide.h.c, q.h.c + (0.1 - 0.06) / 2);
  near(wide.h.w, 0.1 + 0.06 + 0.02);
  near(wide.l.hi, 0.95);
  near(wide.l.lo, q.l.lo);
  // A hue already inside the range leaves it as it was; the other way round the circle also works.
  assert.deepEqual(C.pickQual(q, [green[0] + 0.01, green[1], green[2], 0.5], true, fresh).h, q.h);
  const back = C.pickQual({ ...q, h: { c: 0.02, w: 0.1, soft: 0.05 } }, [0.95, 0.5, 0.5, 0.5], true, fresh);
  near(back.h.c, 0.01);
  near(back.h.w, 0.07 + 0.05 + 0.02);

  const grey = C.pickQual(q, [0, 0, 0.5, 0.01], false, fresh);
  assert.deepEqual(grey.h, { c: 0, w: 1, soft: 0.05 });
  assert.deepEqual(grey.s, { lo: 0, hi: 0.15, soft: 0.1 });
  near(grey.l.lo, 0.2);
  near(grey.l.hi, 0.8);
  assert.equal(C.pickQual({ ...q, invert: true }, green, false, fresh).invert, true);
});

test('window: where it falls on screen with crop, flips and turns, and screen moves back', () => {
  const placed = { cx: 100, cy: 200, w: 200, h: 400, rot: 0 };
  const win = { x: 0.25, y: 0.5, w: 0.5, h: 0.25, rot: 30 };
  let a = C.windowOnScreen(win, placed, {}, false, false);
  assert.deepEqual([a.cx, a.cy, a.w, a.h, a.turn], [50, 200, 100, 100, 30]);
  a = C.windowOnScreen(win, placed, {}, true, false);
  assert.deepEqual([a.cx, a.turn], [150, -30]);
  // Half the picture cropped away on the left: the shown picture is its right half.
  a = C.windowOnScreen({ ...win, x: 0.75 }, placed, { l: 0.5 }, false, false);
  assert.deepEqual([a.cx, a.w], [100, 200]);
  a = C.windowOnScreen(win, { ...placed, rot: 90 }, {}, false, false);
  near(a.cx, 100);
  near(a.cy, 150);
  assert.equal(a.turn, -60);          // 120 degrees looks the same as -60
  assert.deepEqual([C.halfTurn(90), C.halfTurn(-90), C.halfTurn(181), C.wrapTurn(180), C.wrapTurn(-190)], [90, 90, 1, -180, 170]);
  for (const [rot, fh, fv, crop] of [[0, false, false, {}], [35, true, false, { l: 0.1, r: 0.2 }], [-120, true, true, { t: 0.3 }]]) {
    const p = { ...placed, rot };
    const [dx, dy] = C.screenToWindow(12, -7, p, crop, fh, fv);
    const from = C.windowOnScreen(win, p, crop, fh, fv), to = C.windowOnScreen({ ...win, x: win.x + dx, y: win.y + dy }, p, crop, fh, fv);
    near(to.cx - from.cx, 12, 1e-9);
    near(to.cy - from.cy, -7, 1e-9);
  }
});
