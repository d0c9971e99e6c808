// The hide page's sums that need no page: clocks, the words after a follow, and the way between
// the picture and the screen.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const R = require('../../hideui.js');
const M = require('../../model.js');

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, what + ': ' + a + ' vs ' + b);

test('clock: m:ss.s with the seconds rounded, carried into the minute', () => {
  for (const [s, want] of [[65.3, '1:05.3'], [0, '0:00.0'], [9.94, '0:09.9'], [9.96, '0:10.0'], [59.97, '1:00.0'], [12.25, '0:12.3'], [600, '10:00.0']]) {
    assert.equal(R.clock(s), want, String(s));
  }
});

test('the line on a clip: the end is not on it, and it is held to the last frame', () => {
  const c = { start: 2, dur: 1 };
  assert.deepEqual([1.9999995, 2, 2.99, 2.9999995, 3].map((t) => R.onClip(c, t)), [true, true, true, false, false]);
  assert.equal(R.lineOn(c, 5, 25), 2.96);
  assert.equal(R.lineOn(c, 0, 25), 2);
});

test('after a follow: lost times read on the timeline through the clip\'s speed; none is the whole clip', () => {
  const c = { start: 10, dur: 6, in: 2 };
  const tail = ' The box stays put past there. Move the line there, drag the box back onto it and press Follow again.';
  assert.deepEqual(R.lostWords(c, { lostAfter: 4.25 }, M.clipTime), { words: 'Lost it going on at 0:12.3.' + tail, bad: true });
  assert.deepEqual(R.lostWords({ ...c, speed: 2 }, { lostBefore: 3, lostAfter: 40, lostOff: null }, M.clipTime),
    { words: 'Lost it going back at 0:10.5. Lost it going on at 0:16.0.' + tail, bad: true });
  // Before the in point is the clip's start.
  assert.equal(R.lostWords(c, { lostBefore: 1 }, M.clipTime).words, 'Lost it going back at 0:10.0.' + tail);
  assert.deepEqual(R.lostWords(c, { lostBefore: null, lostAfter: null }, M.clipTime),
    { words: 'Followed it through the whole clip. Play it once to check.', bad: false });
});

test('hide names and the moving line', () => {
  assert.deepEqual([R.hideName({ shape: 'rect' }, 0), R.hideName({ shape: 'ellipse' }, 2)], ['Box 1', 'Oval 3']);
  assert.equal(R.movingWords({ keys: null }), 'The box stays in one place.');
  assert.equal(R.movingWords({ keys: [{}] }), 'The box moves: 1 key. Dragging it sets a key at the line.');
  assert.equal(R.movingWords({ keys: [{}, {}] }), 'The box moves: 2 keys. Dragging it sets a key at the line.');
});

test('picture to screen: crop, turn and flips, and movements turned back', () => {
  // A 400 x 200 picture with a quarter cropped off the left, drawn 300 x 200 at (500, 300),
  // turned 90 degrees, at half size on the screen.
  const at = { cx: 500, cy: 300, w: 300, h: 200, rot: 90 };
  const g = R.geometry(at, { l: 0.25 }, 0.5, 10, 20, false, false);
  near(g.fw, 200, 'whole width');
  near(g.fh, 100, 'whole height');
  // The kept part's middle is the drawn middle; the crop's left edge is half the kept width left
  // of it, which the turn puts above the middle.
  const mid = R.toScreen(g, 0.625, 0.5);
  near(mid.x, 260, 'mid x');
  near(mid.y, 170, 'mid y');
  const edge = R.toScreen(g, 0.25, 0.5);
  near(edge.x, 260, 'edge x');
  near(edge.y, 170 - 75, 'edge y');
  // A flip mirrors about the middle.
  const f = R.geometry({ ...at, rot: 0 }, null, 1, 0, 0, true, true);
  const p = R.toScreen(f, 0.1, 0.2);
  near(p.x, 500 + (0.5 - 0.1) * 300, 'flipped x');
  near(p.y, 300 + (0.5 - 0.2) * 200, 'flipped y');
  // A movement turned back and forward again lands where it was.
  for (const [rot, fh, fv] of [[30, false, false], [-120, true, false], [200, false, true]]) {
    const q = R.geometry({ ...at, rot }, { t: 0.1, b: 0.2 }, 0.7, 0, 0, fh, fv);
    const from = { x: 0.3, y: 0.6 };
    const a = R.toScreen(q, from.x, from.y);
    const nb = R.dragged(q, from, 'move', { x: 13, y: -7 }, null);
    const b = R.toScreen(q, nb.x, nb.y);
    near(b.x - a.x, 13, rot + ' dx');
    near(b.y - a.y, -7, rot + ' dy');
  }
});

test('sizing: each handle sets only its sides, held between 0.01 and 2', () => {
  const g = R.geometry({ cx: 0, cy: 0, w: 100, h: 50, rot: 90 }, null, 1, 0, 0, false, false);
  const from = { x: 0.5, y: 0.5 };
  // Turned a quarter: the pointer 20 px right of the middle on the screen is 20 px up the picture.
  const round = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, Math.round(v * 1e9) / 1e9]));
  assert.deepEqual(round(R.dragged(g, from, 'w', null, { x: 20, y: 10 })), { w: 0.2 });
  assert.deepEqual(round(R.dragged(g, from, 'h', null, { x: 20, y: 10 })), { h: 0.8 });
  assert.deepEqual(round(R.dragged(g, from, 'both', null, { x: 0, y: 1000 })), { w: 2, h: 0.01 });
});
