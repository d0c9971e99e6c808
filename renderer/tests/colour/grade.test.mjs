import test from 'node:test';
import assert from 'node:assert/strict';
import { Grade } from './load.mjs';

const near = (got, want, tol, what) => {
  for (let i = 0; i < want.length; i++) {
    assert.ok(Math.abs(got[i] - want[i]) <= tol, `${what ?? ''} [${i}] ${got[i]} vs ${want[i]}`);
  }
};
const grey = [0.4, 0.4, 0.4];

test('wheels, temperature and contrast follow their sums', () => {
  const cases = [
    // gain master 0.5 multiplies by 1.5; gamma master 1 is the square root
    [{ gain: { x: 0, y: 0, m: 0.5 } }, [0.2, 0.4, 0.6], [0.3, 0.6, 0.9]],
    [{ gamma: { x: 0, y: 0, m: 1 } }, [0.25, 0.16, 0.81], [0.5, 0.4, 0.9]],
    // temp 100: (1.25, 1, 0.75) / 1.0351, a grey keeps its luma
    [{ temp: 100 }, [0.5, 0.5, 0.5], [0.5 * 1.25 / 1.0351, 0.5 / 1.0351, 0.5 * 0.75 / 1.0351]],
    [{ contrast: 50, pivot: 0.5 }, [0.3, 0.5, 0.9], [0.2, 0.5, 1]],
    [{ lift: { x: 0, y: 0, m: 1 } }, [0, 0.5, 1], [0.25, 0.625, 1]],
    [{ offset: { x: 0, y: 0, m: -1 } }, [0.5, 0.2, 0.9], [0.25, 0, 0.65]],
  ];
  for (const [n, input, want] of cases) near(Grade.pixel([n], input), [...want, 1], 1e-4, JSON.stringify(n));
  const warm = Grade.pixel([{ temp: 100 }], [0.5, 0.5, 0.5]);
  assert.ok(Math.abs(Grade.LR * warm[0] + Grade.LG * warm[1] + Grade.LB * warm[2] - 0.5) < 1e-9);
});

test('a wheel far outside the circle is pushed back onto it', () => {
  const far = Grade.pixel([{ gain: { x: 3, y: 4, m: 0 } }], grey);
  const on = Grade.pixel([{ gain: { x: 0.6, y: 0.8, m: 0 } }], grey);
  assert.deepEqual(far, on);
  assert.notDeepEqual(on, [...grey, 1]);
});

test('neutral nodes, pickers that pick everything and nodes that are off change nothing', () => {
  const all = { qual: Grade.qualifier() };
  assert.ok(Grade.isNeutral(all));
  assert.ok(Grade.isNeutral(Grade.node()));
  assert.ok(Grade.isNeutral(null));
  assert.ok(!Grade.isNeutral({ sat: 10 }));
  assert.ok(!Grade.isGraded({ grade: { nodes: [all] } }));
  assert.ok(!Grade.isGraded({ grade: { nodes: [{ sat: 40, on: false }] } }));
  assert.ok(Grade.isGraded({ grade: { nodes: [all, { sat: 40 }] } }));
  assert.deepEqual(Grade.pixel([Grade.node(), all, { sat: 80, on: false }], [0.1, 0.5, 0.7]), [0.1, 0.5, 0.7, 1]);
  // an identity curve and a flat hue curve are dropped too
  assert.ok(Grade.isNeutral({ curves: { m: [[0, 0], [0.5, 0.5], [1, 1]] }, hueCurves: { hh: [[0.2, 0]] } }));
});

test('the picker limits a node to the colours it picks', () => {
  const q = { ...Grade.qualifier(), h: { c: 0, w: 0.1, soft: 0.02 } }; // reds
  const n = { qual: q, gain: { x: 0, y: 0, m: 0.5 } };
  near(Grade.pixel([n], [0.6, 0.1, 0.1]), [0.9, 0.15, 0.15, 1], 1e-9);
  near(Grade.pixel([n], [0.1, 0.6, 0.1]), [0.1, 0.6, 0.1, 1], 1e-9);
  assert.equal(Grade.qualKey(q, [0.4, 0.4, 0.4]), 0); // a grey has no hue
  assert.equal(Grade.qualKey({ ...q, invert: true }, [0.4, 0.4, 0.4]), 1);
  assert.equal(Grade.qualKey(Grade.qualifier(), [0.2, 0.9, 0.3]), 1);
  const light = { ...Grade.qualifier(), l: { lo: 0.5, hi: 1, soft: 0.1 } };
  assert.equal(Grade.qualKey(light, [0.1, 0.1, 0.1]), 0);
  assert.equal(Grade.qualKey(light, [0.8, 0.8, 0.8]), 1);
});

test('curves are monotone, flat beyond their ends, and hue curves wrap', () => {
  const f = Grade.curve([[0.2, 0.1], [0.5, 0.5], [0.8, 0.95]]);
  assert.equal(f(0), 0.1);
  assert.equal(f(1), 0.95);
  let last = -1;
  for (let x = 0; x <= 1; x += 0.01) { const y = f(x); assert.ok(y >= last - 1e-12); last = y; }
  assert.equal(Grade.curve([[0.3, 0.7]])(0.9), 0.7);
  assert.equal(Grade.curve([])(0.3), 0.3);
  const h = Grade.curve([[0.1, 0.5], [0.5, -0.5]], true);
  assert.ok(Math.abs(h(1.1) - h(0.1)) < 1e-12);
  assert.ok(Math.abs(h(0) - h(1)) < 1e-12); // wraps smoothly through 0
  assert.equal(Grade.curve([], true)(0.4), 0);
  // a master curve through the table: reading is close to the spline
  const n = { curves: { m: [[0, 0], [0.5, 0.7], [1, 1]] } };
  const g = Grade.curve(n.curves.m);
  near(Grade.pixel([n], [0.25, 0.5, 0.77]), [g(0.25), g(0.5), g(0.77), 1], 1e-5);
});

test('saturation keeps brightness; hue curves, green key and spill', () => {
  const out = Grade.pixel([{ sat: -100 }], [0.8, 0.2, 0.4]);
  const y = Grade.LR * 0.8 + Grade.LG * 0.2 + Grade.LB * 0.4;
  near(out, [y, y, y, 1], 1e-4);
  // a hue turn of 180 moves a red toward cyan, brightness kept
  const t = Grade.pixel([{ hue: 180 }], [0.6, 0.3, 0.3]);
  assert.ok(t[0] < t[1] && t[0] < t[2]);
  // green screen: pure green goes, red stays
  const key = { green: Grade.greenKey() };
  assert.ok(Grade.pixel([key], [0.1, 0.9, 0.1])[3] < 0.01);
  assert.equal(Grade.pixel([key], [0.9, 0.1, 0.1])[3], 1);
  // hue vs saturation at red: -1 takes the colour out of reds only
  const hs = { hueCurves: { hs: [[0, -1]] } };
  const red = Grade.pixel([hs], [0.8, 0.2, 0.2]);
  assert.ok(Math.abs(red[0] - red[1]) < 0.01);
  assert.ok(Grade.hsl(...Grade.pixel([{ hueCurves: { hh: [[0, 0.2]] } }], [0.8, 0.2, 0.2]))[0] > 0.05);
});

test('small colour helpers', () => {
  near(Grade.hueRgb(0), [1, 0, 0], 0);
  near(Grade.hueRgb(120), [0, 1, 0], 0);
  near(Grade.hueRgb(240), [0, 0, 1], 0);
  near(Grade.hsl(0, 0, 1), [2 / 3, 1, 0.5, 1], 1e-12);
  near(Grade.wheelRgb(1, 0), [0, -0.09365, 0.9278], 1e-12);
});
