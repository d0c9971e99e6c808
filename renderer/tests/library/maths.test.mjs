// The library's small pure helpers: clock texts, waveform density, picture times, text styles.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const L = require('../../library.js');

test('lengths read as minutes and seconds, with hours only when there are any', () => {
  for (const [s, want] of [[0, '0:00'], [125, '2:05'], [3725, '1:02:05'], [59.6, '1:00'], [-3, '0:00']]) assert.equal(L.clock(s), want);
});

test('a waveform asks for about 240 peaks: 50 a second for 2 s, 1 for 10 minutes', () => {
  assert.equal(L.perSec(2), 50);
  assert.equal(L.perSec(600), 1);
  assert.equal(L.perSec(0), 50);
  assert.equal(L.perSec(7), 35);
});

test('a picture is taken a third in, at most 1 s, inside the file; a picture file at 0', () => {
  assert.equal(L.pictureTime({ kind: 'video', dur: 12 }), 1);
  assert.equal(L.pictureTime({ kind: 'video', dur: 1.5 }), 0.5);
  assert.equal(L.pictureTime({ kind: 'video', dur: 4 }, 9), 3.95);
  assert.equal(L.pictureTime({ kind: 'image', dur: 0 }, 3), 0);
});

test('text styles give their words, and the handwriting font or italics without one', () => {
  const hand = L.TEXTS.find((s) => s.id === 'hand');
  assert.deepEqual(L.styleText(hand, [{ id: 'Caveat', kind: 'Handwriting' }]), { size: 104, weight: 500, font: 'Caveat', words: 'Your text' });
  assert.deepEqual(L.styleText(hand, []), { size: 104, weight: 500, font: 'DM Sans', italic: true, words: 'Your text' });
  const words = Object.fromEntries(L.TEXTS.map((s) => [s.id, L.styleText(s).words]));
  assert.deepEqual(words, { title: 'Title', subtitle: 'Subtitle', caption: 'Your caption', outline: 'Your text', hand: 'Your text', label: 'Label' });
});
