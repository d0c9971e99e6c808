import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { esc, fmtBytes, fmtWhen, errMsg } = require('../../ui.js');

test('esc writes the five marks as entities; null and undefined give nothing', () => {
  assert.equal(esc(null), '');
  assert.equal(esc(undefined), '');
  assert.equal(esc(42), '42');
  assert.equal(esc(`<img src=x onerror="a('b')">&`), '&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;&amp;');
});

test('fmtBytes', () => {
  const cases = [[0, '0 MB'], [undefined, '0 MB'], [1, '1 KB'], [1023, '1 KB'], [5500000, '5.2 MB'],
    [10485760, '10 MB'], [1073741824, '1.00 GB'], [1048575, '1024 KB']];
  for (const [n, want] of cases) assert.equal(fmtBytes(n), want, String(n));
});

test('fmtWhen: today, yesterday, this year and earlier years', () => {
  const now = new Date(2026, 2, 10, 18, 0);
  assert.equal(fmtWhen(new Date(2026, 2, 10, 15, 7).toISOString(), now), 'Today, 3:07 PM');
  assert.equal(fmtWhen(new Date(2026, 2, 9, 9, 30).toISOString(), now), 'Yesterday, 9:30 AM');
  assert.equal(fmtWhen(new Date(2026, 0, 1, 0, 5).toISOString(), new Date(2026, 0, 2)), 'Yesterday, 12:05 AM');
  assert.equal(fmtWhen(new Date(2026, 2, 4, 15, 7).toISOString(), now), 'Mar 4, 3:07 PM');
  assert.equal(fmtWhen(new Date(2025, 2, 4, 15, 7).toISOString(), now), 'Mar 4, 2025, 3:07 PM');
  assert.equal(fmtWhen('not a time', now), '');
});

test('errMsg takes the bridge prefix off', () => {
  assert.equal(errMsg(new Error("Error invoking remote method 'fenn:open': Error: Which project?")), 'Which project?');
  assert.equal(errMsg(new Error("Error invoking remote method 'fenn:open': TypeError: Load failed")), 'Load failed');
  assert.equal(errMsg('plain'), 'plain');
  assert.equal(errMsg(new Error('Error: kept')), 'Error: kept');
});
