import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
const Scopes = createRequire(import.meta.url)('../../scopes.js');

const solid = (w, h, rgb) => {
  const b = new Uint8Array(w * h * 4);
  for (let i = 0; i < w * h; i++) b.set([...rgb, 255], 4 * i);
  return b;
};
const sum = (a) => a.reduce((x, y) => x + y, 0);

test('an all-black picture counts at the bottom bin and at 0 only', () => {
  const m = Scopes.analyse(solid(4, 3, [0, 0, 0]), 4, 3);
  for (const g of [m.luma, m.red, m.green, m.blue]) {
    for (let x = 0; x < 4; x++) assert.equal(g[127 * 4 + x], 3);
    assert.equal(sum(g), 12);
  }
  for (const hst of m.histo) { assert.equal(hst[0], 12); assert.equal(sum(hst.subarray(1, 255)), 0); }
  assert.equal(m.vector[64 * 128 + 64], 12); // no colour: the middle
});

test('white is at the top, and colours fall where the vectorscope names them', () => {
  const white = Scopes.analyse(solid(2, 2, [255, 255, 255]), 2, 2);
  assert.equal(white.luma[0], 2);
  assert.equal(white.histo[3][255], 4);
  // 75 % red: cb and cr of the pure colour at 75 %
  const m = Scopes.analyse(solid(1, 1, [191, 0, 0]), 1, 1);
  const l = 0.2126 * 191, cb = (0 - l) / 1.8556 / 255, cr = (191 - l) / 1.5748 / 255;
  const u = Math.trunc((cb + 0.5) * 127 + 0.5), v = Math.trunc((0.5 - cr) * 127 + 0.5);
  assert.equal(m.vector[v * 128 + u], 1);
  assert.ok(u < 64 && v < 64); // up and to the left, where R sits
  assert.equal(m.red[127 - 95], 1); // 191 is bin 95 from the bottom
  assert.equal(m.green[127], 1);
});

test('short byte lists count only whole rows; grids hold at 16 bits; the hash sees a change', () => {
  const m = Scopes.analyse(new Uint8Array(4 * 3 + 2), 3, 10);
  assert.equal(m.h, 1);
  const tall = Scopes.analyse(solid(1, 70000, [0, 0, 0]), 1, 70000);
  assert.equal(tall.luma[127], 65535);
  assert.equal(tall.histo[0][0], 70000);
  const a = solid(2, 2, [10, 20, 30]), b = a.slice();
  b[5] = 21;
  assert.equal(Scopes.hash(a), Scopes.hash(a.slice()));
  assert.notEqual(Scopes.hash(a), Scopes.hash(b));
  assert.deepEqual(Scopes.analyse(null, 0, 0).h, 0);
});
