import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const S = createRequire(import.meta.url)('../../soundui.js');

test('even: compressor settings for an amount, and the evenness they show again', () => {
  const cases = [
    [100, { threshold: -30, ratio: 6, makeup: 10.5 }],
    [50, { threshold: -21, ratio: 3.5, makeup: 4.5 }],
    [1, { threshold: -12.18, ratio: 1.05, makeup: 0 }],
    [20, { threshold: -15.6, ratio: 2, makeup: 1.3 }],
  ];
  for (const [amount, want] of cases) {
    const c = S.even(amount);
    assert.ok(Math.abs(c.threshold - want.threshold) < 1e-9, String(amount));
    assert.ok(Math.abs(c.ratio - want.ratio) < 1e-9, String(amount));
    assert.equal(c.makeup, want.makeup, String(amount));
    assert.deepEqual([c.knee, c.attack, c.release], [6, 0.01, 0.15]); // the rest are the usual values
    assert.equal(S.evenness(c), amount);
  }
  for (const off of [0, -5, NaN, undefined, null, '']) assert.equal(S.even(off), null, String(off));
  assert.deepEqual([S.evenness(null), S.evenness({ ratio: 1 }), S.evenness({ ratio: 20 }), S.evenness({ ratio: 0.5 })], [0, 0, 100, 0]);
});

test('even lays the amount over the model\'s own usual values when the model is there', () => {
  globalThis.FennModel = { COMP: { threshold: -18, ratio: 3, knee: 2, attack: 0.02, release: 0.3, makeup: 0 } };
  try {
    assert.deepEqual(S.even(50), { threshold: -21, ratio: 3.5, knee: 2, attack: 0.02, release: 0.3, makeup: 4.5 });
  } finally {
    delete globalThis.FennModel;
  }
});
