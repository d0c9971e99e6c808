import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const S = createRequire(import.meta.url)('../../speedui.js');
const near = (a, b, eps = 1e-9) => Math.abs(a - b) < eps;

test('the speed axis is logarithmic from 0.1x at the foot to 8x at the top', () => {
  assert.ok(near(S.yOf(0.1), 122));
  assert.ok(near(S.yOf(8), 10));
  assert.ok(near(S.yOf(1) - S.yOf(2), S.yOf(0.5) - S.yOf(1))); // 0.5x is as far from 1x as 2x
  for (const v of [0.1, 0.37, 1, 2.5, 8]) assert.ok(near(S.vOf(S.yOf(v)), v), String(v));
  const g = S.grid();
  assert.deepEqual(g.map((l) => [l.v, l.label, l.one]), [[8, '8x', false], [2, '2x', false], [1, '1x', true], [0.5, '0.5x', false], [0.1, '0.1x', false]]);
  assert.ok(g.every((l) => l.labelX === 26 && near(l.labelY, l.y + 3)));
});

test('the file axis spans what the clip plays now, at least 0.01 s', () => {
  const clip = { in: 2, dur: 4 };
  assert.deepEqual(S.stretch(clip, (c, t) => c.in + t * 2), [2, 10]);
  assert.deepEqual(S.stretch(clip, () => 1), [2, 2.01]);
  const part = [2, 10];
  assert.equal(S.xOf(2, part), 30);
  assert.equal(S.xOf(10, part), 232);
  assert.ok(near(S.sOf(S.xOf(7.3, part), part), 7.3));
  assert.deepEqual([S.shown(1.98, part), S.shown(1.97, part), S.shown(10.02, part), S.shown(10.03, part)], [true, false, true, false]);
});

test('the line: 121 points with two decimals', () => {
  const clip = { in: 0, dur: 1 };
  const pts = S.line(clip, [0, 1], (c, s) => (s < 0.5 ? 1 : 2)).split(' ');
  assert.equal(pts.length, 121);
  assert.equal(pts[0], '30.00,' + S.yOf(1).toFixed(2));
  assert.equal(pts[120], '232.00,' + S.yOf(2).toFixed(2));
  assert.ok(pts.every((p) => /^\d+\.\d\d,\d+\.\d\d$/.test(p)));
});

test('the playhead shows only inside the clip', () => {
  const clip = { in: 1, dur: 2 };
  const after = (c, t) => c.in + t;
  const cases = [[-0.0000005, 30], [-0.00001, null], [1, 131], [2.0000005, 232], [2.00001, null], [NaN, null]];
  for (const [t, x] of cases) {
    const got = S.playheadX(clip, t, [1, 3], after);
    assert.ok(x === null ? got === null : near(got, x), String(t));
  }
});

test('moving a point: never across a neighbour, speeds kept in range and snapped near 1x', () => {
  const pts = [{ s: 1, v: 1 }, { s: 2, v: 0.5 }, { s: 3, v: 2 }];
  const part = [0, 4];
  const cases = [
    [1, 5, 0.5, { s: 2.99, v: 0.5 }], // onto the next point: 0.01 s short
    [1, 0, 0.5, { s: 1.01, v: 0.5 }],
    [0, -3, 1.05, { s: 0, v: 1 }], // within the stretch; |ln 1.05| < 0.07 snaps
    [2, 9, 20, { s: 4, v: 8 }],
    [2, 3.5, 0.01, { s: 3.5, v: 0.1 }],
    [1, 2.5, 1.08, { s: 2.5, v: 1.08 }],
    [1, 2.5, 0.123456, { s: 2.5, v: 0.12 }],
  ];
  for (const [i, s, v, want] of cases) {
    const next = S.move(pts, i, s, v, part);
    assert.deepEqual(next[i], want, JSON.stringify([i, s, v]));
    assert.deepEqual(next.filter((_, j) => j !== i), pts.filter((_, j) => j !== i));
  }
  const squeezed = [{ s: 1, v: 1 }, { s: 1.015, v: 2 }, { s: 1.018, v: 1 }];
  assert.equal(S.move(squeezed, 1, 1.5, 2, part)[1].s, 1.015); // no room: it stays
  assert.deepEqual(pts[1], { s: 2, v: 0.5 }); // the points given are not changed
});

test('keys move the picked point by 1% of the stretch or 1.1 times its speed', () => {
  const pts = [{ s: 1, v: 2 }];
  const part = [0, 10];
  assert.deepEqual(S.key(pts, 0, 'ArrowLeft', part), [{ s: 0.9, v: 2 }]);
  assert.deepEqual(S.key(pts, 0, 'ArrowRight', part), [{ s: 1.1, v: 2 }]);
  assert.deepEqual(S.key(pts, 0, 'ArrowUp', part), [{ s: 1, v: 2.2 }]);
  assert.deepEqual(S.key(pts, 0, 'ArrowDown', part), [{ s: 1, v: 1.82 }]);
  assert.deepEqual(S.key([{ s: 1, v: 1.05 }], 0, 'ArrowUp', part), [{ s: 1, v: 1.16 }]);
  assert.equal(S.key(pts, 0, 'Enter', part), null);
  assert.equal(S.key(pts, 3, 'ArrowUp', part), null);
});

test('adding and deleting points', () => {
  const clip = {};
  const at = (c, s) => (s < 2 ? 1.03 : 0.5);
  const pts = [{ s: 1, v: 1 }, { s: 3, v: 0.5 }];
  assert.deepEqual(S.add(clip, pts, 2.5, at), { points: [{ s: 1, v: 1 }, { s: 2.5, v: 0.5 }, { s: 3, v: 0.5 }], picked: 1 });
  assert.deepEqual(S.add(clip, pts, 0.5, at), { points: [{ s: 0.5, v: 1 }, ...pts], picked: 0 });
  assert.equal(S.add(clip, pts, 1.02, at), null);
  assert.equal(S.add(clip, pts, 2.98, at), null);
  assert.ok(S.add(clip, pts, 1.021, at));
  const full = Array.from({ length: 24 }, (_, i) => ({ s: i, v: 1 }));
  assert.deepEqual(S.add(clip, full, 30, at), { full: 'That is the most points a ramp can have.' });

  assert.deepEqual(S.remove(pts, 1), { points: [{ s: 1, v: 1 }], picked: 0 });
  assert.deepEqual(S.remove(pts, 0), { points: [{ s: 3, v: 0.5 }], picked: 0 });
  assert.deepEqual(S.remove([{ s: 1, v: 1 }], 0), { points: [], picked: 0 });
  assert.equal(S.remove(pts, 2), null);
});

test('where "Add a point" puts one', () => {
  const part = [0, 10];
  const pts = [{ s: 2, v: 1 }, { s: 4, v: 1 }];
  assert.equal(S.addAt(pts, part, 7), 7);
  assert.equal(S.addAt(pts, part, 4.3), 7); // within 4% of a point: the widest gap, 4 to 10
  assert.equal(S.addAt(pts, part, null), 7);
  assert.equal(S.addAt([], part, null), 5);
  assert.equal(S.addAt([{ s: 5, v: 1 }], part, null), 2.5); // the first of equal gaps
  assert.equal(S.addAt([{ s: -1, v: 1 }, { s: 12, v: 1 }], part, null), 5); // points off the clip are passed over
  assert.deepEqual(S.own([2, 6]), [{ s: 3, v: 1 }, { s: 5, v: 1 }]);
});

test('the typed speed', () => {
  const cases = [
    ['0,5', 1, 0.5], ['0.5', 1, 0.5], [' 2 ', 1, 2], ['20', 1, 8], ['0', 1, 0.1], ['1.02', 1, 1.02],
    ['1', 1, null], ['1.001', 1, null], ['abc', 1, null], ['', 1, null], ['Infinity', 1, null], ['20', 8, null],
  ];
  for (const [text, current, want] of cases) assert.equal(S.typed(text, current), want, text);
});

test('slowed, and when a press becomes a drag', () => {
  assert.equal(S.slowed({ speed: 1 }), false);
  assert.equal(S.slowed({ speed: 0.5 }), true);
  assert.equal(S.slowed({ speed: 0.5, ramp: [{ s: 0, v: 1 }, { s: 1, v: 2 }] }), false);
  assert.equal(S.slowed({ speed: 1, ramp: [{ s: 0, v: 1 }, { s: 1, v: 0.998 }] }), true);
  assert.equal(S.slowed({ speed: 0.5, ramp: [] }), true);
  assert.equal(S.dragging({ x: 0, y: 0 }, { x: 2, y: 2 }), false);
  assert.equal(S.dragging({ x: 0, y: 0 }, { x: 0, y: 3 }), true);
});
