import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const require = createRequire(import.meta.url);
const { wordsFor } = require('../../platform.js');
// The same cases the native wording is checked against.
const cases = JSON.parse(readFileSync(new URL('./words-cases.json', import.meta.url), 'utf8'));

test('desktop wording: each case once, and a second pass changes nothing', () => {
  const w = wordsFor('linux');
  for (const [from, to] of cases) {
    assert.equal(w.say(from), to, from);
    assert.equal(w.say(to), to, 'again: ' + from);
  }
  // The row for "& Security" must stand before the shorter one, or its words are left over.
  assert.doesNotMatch(w.say('System Settings \u2192 Privacy & Security'), /Security|security/);
});

test('nothing a person reads names another desktop', () => {
  const w = wordsFor('linux');
  const all = cases.map(([from]) => w.say(from)).join('\n');
  assert.doesNotMatch(all, /Windows|Recycle Bin|File Explorer|\bFinder\b|this Mac\b/);
});

test('on the Mac the text comes back as it is; key words only rewrite glyph runs with a key', () => {
  const mac = wordsFor('darwin');
  assert.equal(mac.say('Show in Finder \u2318K'), 'Show in Finder \u2318K');
  assert.equal(mac.keys('\u2325\u21e7R'), '\u2325\u21e7R');
  assert.equal(mac.mac, true);
  const pc = wordsFor('linux');
  assert.equal(pc.mac, false);
  assert.equal(pc.win, false);
  assert.equal(pc.keys('\u2318\u2303K and \u2318 V'), 'Ctrl+K and \u2318 V');
  assert.equal(pc.say(null), null);
  assert.equal(pc.say(42), '42');
});
