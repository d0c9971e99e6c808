// The record of what the native side answers each channel (channel-record.json, written by the
// native channel test) for the page tests: fakes take their answers from it, and what a fake
// answers or a page sends is checked against it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
export const shapes = require('./channel-shapes.js');
export const recordFile = new URL('./channel-record.json', import.meta.url);
export const record = JSON.parse(readFileSync(recordFile, 'utf8'));
// The matcher's source and the record as text, for fake bridges inside a page.
export const pageScript = readFileSync(new URL('./channel-shapes.js', import.meta.url), 'utf8') +
  '\nwindow.__channelRecord = ' + JSON.stringify(record) + ';\n';

// A real answer of `channel` (its first, or the one of that case), as a fresh copy.
export const answerOf = (channel, which) => shapes.example(record, channel, which);

// The answer itself, once it is known to be one the native side gives.
export function checked(channel, answer) {
  const d = shapes.answerDiffers(record, channel, answer);
  assert.equal(d, null, 'a fake answers what the native side never does: ' + d);
  return answer;
}

// Fails when a page sent `channel` arguments it does not read.
export function sent(channel, args) {
  const d = shapes.argsDiffer(record, channel, args);
  assert.equal(d, null, 'a page sends what the native side does not read: ' + d);
}
