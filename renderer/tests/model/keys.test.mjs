// Keyed values, cutting keys, speed ramps and moving hide boxes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { M, project, vclip, clipOf } from './fixture.mjs';

const near = (a, b, eps = 1e-9, what = '') => assert.ok(Math.abs(a - b) <= eps, `${what} ${a} vs ${b}`);

test('valueAt with each ease, and outside the keys', () => {
  const cases = [['linear', 2.5], ['in', 0.625], ['out', 4.375], ['both', 1.5625], ['hold', 0], ['bogus', 2.5]];
  for (const [ease, want] of cases) {
    const keys = [{ t: 0, v: 0, ease }, { t: 1, v: 10, ease: 'linear' }];
    near(M.valueAt(keys, 0.25), want, 1e-12, ease);
    assert.equal(M.valueAt(keys, -1), 0);
    assert.equal(M.valueAt(keys, 1), 10);
    assert.equal(M.valueAt(keys, 7), 10);
  }
  assert.equal(M.valueAt([], 1), null);
  assert.equal(M.valueAt(null, 1), null);
  assert.equal(M.valueAt([{ t: 2, v: 4 }], -5), 4);
});

test('valueOf and at read keys in clip seconds, own values otherwise', () => {
  const p = project([['main', [vclip('a', 1), vclip('c', 2, { x: 0.3, keys: { scale: [{ t: 0, v: 1 }, { t: 1, v: 3 }] } })]]]);
  const c = clipOf(p, 'c');
  near(M.valueOf(c, 'scale', 1.5), 2);
  assert.equal(M.valueOf(c, 'x', 1.5), 0.3);
  const now = M.at(c, 1.5);
  assert.notEqual(now, c);
  near(now.scale, 2);
  assert.equal(c.scale, 1);
  const plain = clipOf(p, 'a');
  assert.equal(M.at(plain, 0.5), plain);
});

test('canKey: volume only on moving timed clips, picture values on all but sound', () => {
  const rows = [
    [{ type: 'video' }, 'volume', true], [{ type: 'video', freeze: true }, 'volume', false], [{ type: 'image' }, 'volume', false],
    [{ type: 'audio' }, 'volume', true], [{ type: 'audio' }, 'x', false], [{ type: 'text' }, 'rot', true], [{ type: 'video' }, 'blur', false],
  ];
  for (const [c, prop, want] of rows) assert.equal(M.canKey(c, prop), want, JSON.stringify([c, prop]));
});

test('cutKeys: the halves keep the shape of the curve', () => {
  const cut = (ease, t = 0.5) => M.cutKeys({ x: [{ t: 0, v: 0, ease }, { t: 1, v: 10, ease: 'linear' }] }, t);
  const [before, after] = cut('in');
  assert.deepEqual(before.x, [{ t: 0, v: 0, ease: 'in' }, { t: 0.5, v: 2.5, ease: 'in' }]);
  assert.deepEqual(after.x, [{ t: 0, v: 2.5, ease: 'linear' }, { t: 0.5, v: 10, ease: 'linear' }]);
  assert.equal(cut('both')[0].x[0].ease, 'in');
  assert.equal(cut('both')[1].x[0].ease, 'out');
  assert.equal(cut('out')[0].x[0].ease, 'linear');
  assert.equal(cut('hold')[1].x[0].ease, 'hold');
  // On a key: both halves use its ease; outside the keys: linear.
  const on = M.cutKeys({ x: [{ t: 0, v: 0, ease: 'in' }, { t: 1, v: 5, ease: 'out' }, { t: 2, v: 0, ease: 'linear' }] }, 1);
  assert.deepEqual(on[0].x.at(-1), { t: 1, v: 5, ease: 'out' });
  assert.deepEqual(on[1].x[0], { t: 0, v: 5, ease: 'out' });
  const past = M.cutKeys({ x: [{ t: 0, v: 1, ease: 'in' }] }, 3);
  assert.deepEqual(past[1].x, [{ t: 0, v: 1, ease: 'linear' }]);
  assert.deepEqual(M.cutKeys(null, 1), [null, null]);
  assert.deepEqual(M.shiftKeys({ x: [{ t: 1, v: 1, ease: 'in' }] }, -0.5), { x: [{ t: 0.5, v: 1, ease: 'in' }] });
  assert.equal(M.shiftKeys(null, 1), null);
});

test('ramps: one point is a constant speed; a flat ramp maps one to one', () => {
  const one = [{ s: 2, v: 3 }];
  assert.equal(M.speedAt({ ramp: one }, 0), 3);
  assert.equal(M.speedAt({ ramp: one }, 9), 3);
  near(M.reach(one, 5), 1);
  near(M.sourceOf(one, 1), 5);
  const flat = [{ s: 0, v: 1 }, { s: 1, v: 1 }];
  near(M.reach(flat, 0.5), 0.5, 1e-12);
  const slow = [{ s: 1, v: 0.5 }, { s: 3, v: 2 }];
  assert.equal(M.reach(slow, 0), -1 / 0.5, 'before the first point at its speed');
  const c = { type: 'video', in: 1.3, speed: 1, ramp: slow };
  for (const tau of [0, 0.01, 0.7, 1.9, 2.5, 10]) near(M.clipTime(c, M.fileAfter(c, tau)), tau, 1e-9, 'tau ' + tau);
  for (const s of [1.3, 1.31, 2, 2.99, 5]) near(M.fileAfter(c, M.clipTime(c, s)), s, 1e-9, 's ' + s);
  const plain = { type: 'video', in: 2, speed: 2 };
  assert.equal(M.fileAfter(plain, 1.5), 5);
  assert.equal(M.clipTime(plain, 5), 1.5);
  assert.equal(M.fileTime({ ...plain, start: 1, freeze: true }, 9), 2);
  assert.equal(M.fileTime({ ...plain, start: 1 }, 2), 4);
});

test('a ramp of many points stays cheap and rising', () => {
  const pts = Array.from({ length: 24 }, (_, i) => ({ s: i * 0.5, v: i % 2 ? 0.1 : 8 }));
  let last = -Infinity;
  for (let s = -1; s < 13; s += 0.0137) {
    const t = M.reach(pts, s);
    assert.ok(t > last);
    last = t;
    near(M.sourceOf(pts, t), s, 1e-9);
  }
  assert.ok(Number.isNaN(M.reach(pts, NaN)));
});

test('blendAt: smooth slow motion below 0.999x only', () => {
  const c = { type: 'video', smooth: true, speed: 0.999 };
  assert.equal(M.blendAt(c, 0), false);
  assert.equal(M.blendAt({ ...c, speed: 0.99 }, 0), true);
  assert.equal(M.blendAt({ ...c, speed: 0.5, freeze: true }, 0), false);
  assert.equal(M.blendAt({ ...c, speed: 0.5, smooth: 1 }, 0), false);
  assert.equal(M.blendAt({ ...c, speed: 1, ramp: [{ s: 0, v: 1 }, { s: 2, v: 0.5 }] }, 1.5), true);
});

test('hideAt moves the box in a straight line between keys', () => {
  const h = { x: 0.5, y: 0.5, w: 0.25, h: 0.15, keys: [{ t: 1, x: 0.2, y: 0.2, w: 0.1, h: 0.1 }, { t: 3, x: 0.6, y: 0.4, w: 0.3, h: 0.5 }] };
  const mid = M.hideAt(h, 2);
  near(mid.x, 0.4); near(mid.y, 0.3); near(mid.w, 0.2); near(mid.h, 0.3);
  assert.deepEqual(M.hideAt(h, 0), { x: 0.2, y: 0.2, w: 0.1, h: 0.1 });
  assert.deepEqual(M.hideAt(h, 5), { x: 0.6, y: 0.4, w: 0.3, h: 0.5 });
  assert.deepEqual(M.hideAt({ ...h, keys: null }, 2), { x: 0.5, y: 0.5, w: 0.25, h: 0.15 });
});
