import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
const GLFx = createRequire(import.meta.url)('../../glfx.js');

test('blur weights and halvings follow the export blur', () => {
  for (const s of [0.4, 1, 2.5, 3, 4.7]) {
    const w = GLFx.weights(s);
    assert.equal(w.length, 17);
    assert.ok(Math.abs(w.reduce((a, b) => a + b, 0) - 1) < 1e-6);
    const r = Math.min(8, Math.max(1, Math.ceil(2.5 * s)));
    for (let k = 0; k < 17; k++) if (Math.abs(k - 8) > r) assert.equal(w[k], 0);
    for (let k = 0; k < 17; k++) assert.ok(Math.abs(w[k] * 65536 - Math.round(w[k] * 65536)) < 1e-6); // whole 65536ths
    for (let k = 0; k < 8; k++) assert.equal(w[k], w[16 - k]);
  }
  assert.deepEqual([0.3, 3, 3.5, 6.5, 1e9].map(GLFx.halvings), [0, 0, 1, 2, 8]);
});

test('crop rectangles, sharpen steps and hide cells', () => {
  assert.deepEqual(GLFx.cropRect(96, 64, { l: 0.1, t: 0.05, r: 0.2, b: 0.1 }), { x0: 9, y0: 3, w: 68, h: 55, side: 54.4 });
  const thin = GLFx.cropRect(100, 10, { l: 0.5, r: 0.5 }); // x1 <= x0 keeps one column
  assert.deepEqual([thin.x0, thin.w], [50, 1]);
  assert.deepEqual(GLFx.sharpenStep(100), { n: 0, f: 128 });
  assert.deepEqual(GLFx.sharpenStep(1080), { n: 1, f: 128 });
  assert.deepEqual(GLFx.sharpenStep(720 * 1.999), { n: 2, f: 0 });
  // a pixel hide at strength 0.7 has 5 cells across its shorter side
  const b = GLFx.hideBox({ x: 0.5, y: 0.5, w: 0.5, h: 0.5 }, 100, 100, 0, 0, 100, 100);
  const t = GLFx.pixelTaps(b, Math.round(8 - 5 * 0.7), 100, 100);
  assert.equal(t.values[t.colTaps + 4] - t.values[t.colTaps], 100 * 0.5 / 5);
  // cells are counted from the box's middle, so the columns left of it start a new cell there
  assert.notEqual(t.values[50 - b.c0], t.values[49 - b.c0]);
  // a hide partly outside the crop touches only the crop's pixels
  const out = GLFx.hideBox({ x: 0.95, y: 0.5, w: 0.3, h: 0.2 }, 100, 100, 10, 0, 80, 100);
  assert.deepEqual([out.c0, out.c1], [70, 80]);
});
