// The settings panel's pure maths: typed numbers, colour codes and the crop dialog's lock.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const P = require('../../inspector.js');

test('typed numbers: commas are decimal points, anything else is no number', () => {
  const cases = [['80', 80], ['1,5', 1.5], [' -12.25 ', -12.25], ['0,05', 0.05], ['.5', 0.5], ['3000', 3000], ['+4', 4],
    ['', NaN], ['Mixed', NaN], ['1,2,3', NaN], ['12px', NaN], ['-', NaN]];
  for (const [text, want] of cases) assert.ok(Object.is(P.readNumber(text), want), text);
  assert.equal(P.arrowStep(0, false), 1);
  assert.equal(P.arrowStep(0, true), 10);
  assert.equal(P.arrowStep(2, false), 0.1);
  assert.equal(P.arrowStep(1, true), 1);
});

test('colour codes go to hue, strength and value and back', () => {
  assert.deepEqual(P.toHsv('#ff0000'), [0, 1, 1]);
  assert.deepEqual(P.toHsv('#000000'), [0, 0, 0]);
  assert.deepEqual(P.toHsv('#ffffff'), [0, 0, 1]);
  const [h, s, v] = P.toHsv('#0a84ff');
  assert.ok(Math.abs(h - 210.1) < 0.1 && Math.abs(s - 0.961) < 0.001 && v === 1);
  assert.equal(P.toHex([120, 1, 0.5]), '#008000');
  for (const code of P.SWATCHES.concat(['#123456', '#fedcba', '#7f7f7f'])) assert.equal(P.toHex(P.toHsv(code)), code);
  // Red as the largest channel with blue above green wraps round to the top of the circle.
  assert.ok(Math.abs(P.toHsv('#ff0080')[0] - 329.9) < 0.1);
});

test('a typed code takes six hex digits with or without the number sign, nothing shorter', () => {
  assert.equal(P.typedColour('FFD60A'), '#ffd60a');
  assert.equal(P.typedColour(' #32d74b '), '#32d74b');
  assert.equal(P.typedColour('#abcd'), null);
  assert.equal(P.typedColour('#gg0000'), null);
  assert.equal(P.typedColour(''), null);
});

test('the crop lock: 9:16 on a 1920 x 1080 video is a centred strip of full height', () => {
  const want = (9 / 16) / (1920 / 1080);
  const e = P.lockBox({ l: 0, t: 0, r: 1, b: 1 }, want);
  assert.equal((e.r - e.l).toFixed(3), '0.316');
  assert.equal(e.t, 0);
  assert.equal(e.b, 1);
  assert.ok(Math.abs((e.l + e.r) / 2 - 0.5) < 1e-12);
  // A wide shape on a tall picture keeps the full width; a box near the edge moves inside.
  const wide = P.lockBox({ l: 0.8, t: 0.8, r: 1, b: 1 }, (16 / 9) / (1080 / 1920));
  assert.equal(wide.l, 0);
  assert.equal(wide.r, 1);
  assert.ok(wide.b === 1 && Math.abs(wide.t - (1 - 9 / 16 / (16 / 9))) < 1e-12);
});

test('dragging handles keeps the least size and the lock inside the picture', () => {
  const all = { l: 0, t: 0, r: 1, b: 1 };
  // Free: the left edge can't pass the right edge less 0.05, nor leave the picture.
  assert.deepEqual(P.dragEdges(all, 'l', 2, 0, 0), { l: 0.95, t: 0, r: 1, b: 1 });
  assert.deepEqual(P.dragEdges(all, 'tl', -1, -1, 0), all);
  const br = P.dragEdges(all, 'br', -0.5, -0.25, 0);
  assert.deepEqual([br.r, br.b], [0.5, 0.75]);
  // Locked 1:1 on a square picture: the corner keeps the box square.
  const sq = P.dragEdges(all, 'br', -0.5, -0.2, 1);
  assert.ok(Math.abs((sq.r - sq.l) - (sq.b - sq.t)) < 1e-12);
  assert.ok(Math.abs(sq.r - sq.l - 0.8) < 1e-12);
  // The top-left handle of a locked box moves the left and top edges and stays inside.
  const tl = P.dragEdges({ l: 0.2, t: 0.2, r: 0.6, b: 0.6 }, 'tl', -0.5, -0.1, 1);
  assert.deepEqual([tl.r, tl.b], [0.6, 0.6]);
  assert.ok(tl.l >= 0 && tl.t >= 0 && Math.abs((0.6 - tl.l) - (0.6 - tl.t)) < 1e-12);
  // Moving the box holds it inside.
  const moved = P.moveBox({ l: 0.5, t: 0.5, r: 0.9, b: 0.8 }, 0.5, -1);
  assert.ok(Math.abs(moved.l - 0.6) < 1e-12 && moved.r === 1 && moved.t === 0 && Math.abs(moved.b - 0.3) < 1e-12);
});

test('the crop written: sides below 0.002 are 0, others to 4 decimals', () => {
  assert.deepEqual(P.cropOf({ l: 0.001, t: 0.123456, r: 0.99, b: 0.9999 }), { l: 0, t: 0.1235, r: 0.01, b: 0 });
});

test('the mixer opens below its button, or above it near the bottom of the window', () => {
  const btn = { left: 300, right: 324, top: 200, bottom: 224 };
  assert.deepEqual(P.mixerPlace(btn, 220, 250, 1240, 800), { left: 104, top: 230 });
  const low = { left: 300, right: 324, top: 700, bottom: 724 };
  assert.deepEqual(P.mixerPlace(low, 220, 250, 1240, 800), { left: 104, top: 444 });
  assert.equal(P.mixerPlace({ left: 0, right: 10, top: 100, bottom: 124 }, 220, 250, 1240, 300).top, 6);
  assert.equal(P.mixerPlace({ left: 1200, right: 1240, top: 0, bottom: 24 }, 220, 250, 1240, 800).left, 1014);
});

test('project shapes are told by width over height within 0.005', () => {
  assert.equal(P.shapeOf(1080, 1920), '9:16');
  assert.equal(P.shapeOf(1000, 1000), '1:1');
  assert.equal(P.shapeOf(1000, 700), '');
  assert.equal(P.shapeOf(720, 1280), '9:16');
});
