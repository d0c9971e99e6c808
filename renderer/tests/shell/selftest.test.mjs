// The self-test helper `t` in the composed page script: where it exists, what each member sends on
// "$test", and the members that work in the page alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { makePage } from './harness.mjs';

const helper = readFileSync(new URL('../../shell/selftest.js', import.meta.url), 'utf8');
const open = (options = {}) =>
  makePage({ label: 'main', selftest: true, scripts: [{ name: 'selftest', text: helper }], ...options });
// Values made in the page's own realm, compared as plain JSON.
const plain = (v) => JSON.parse(JSON.stringify(v));
const testCalls = (page) => page.requests.filter((r) => r.url === '/__ipc/%24test').map((r) => r.body.args);

// Runs the page's timers until the promise settles (the harness keeps timers for the test to run).
async function drive(page, promise) {
  let done = false;
  promise.then(() => { done = true; }, () => { done = true; });
  while (!done) {
    page.runTimers();
    await page.settle();
  }
  return promise;
}

test('t is only in the main window of a self-test run, frozen and hidden', () => {
  assert.equal(open({ label: 'export' }).window.__selftest, undefined);
  assert.equal(open({ selftest: false }).window.__selftest, undefined);
  const page = open();
  const t = page.window.__selftest;
  assert.ok(Object.isFrozen(t));
  const d = Object.getOwnPropertyDescriptor(page.window, '__selftest');
  assert.equal(d.writable, false);
  assert.equal(d.enumerable, false);
  assert.deepEqual(plain(t.boot), { platform: 'win32', window: 'main', selftest: true });
});

test('each command is one "$test" call with its defaults', async () => {
  const page = open({ answer: () => ({ ok: true }) });
  const t = page.window.__selftest;
  await t.check('as text', 'yes');
  await t.check('with info', 0, { got: 1 });
  await t.equal('same', [1, { a: 2 }], [1, { a: 2 }]);
  await t.equal('differs', 1, 2);
  await t.shot('front');
  await t.call('fenn:projects', 1, 2);
  await t.size(900, 700);
  await t.hostSaveFile();
  await t.makePdf();
  await t.flag('busy', 'yes');
  await t.dockForReal();
  assert.deepEqual(plain(testCalls(page)), [
    ['check', 'as text', true, null],
    ['check', 'with info', false, { got: 1 }],
    ['check', 'same', true, null],
    ['check', 'differs', false, { got: 1, want: 2 }],
    ['shot', 'main', 'front'],
    ['call', 'fenn:projects', [1, 2]],
    ['size', 'main', 900, 700],
    ['host-save-file', 'main', {}],
    ['make-pdf', 'main', {}, null],
    ['flag', 'busy', true],
    ['dock-for-real', null],
  ]);
});

test('an error answer rejects with its text', async () => {
  const page = open({ answer: () => ({ error: 'the self-test has no answer-with-key' }) });
  await assert.rejects(page.window.__selftest.answerWithKey('q', 'k'), { message: 'the self-test has no answer-with-key' });
  assert.deepEqual(plain(testCalls(page)), [['answer-with-key', 'q', 'k']]);
});

test('listen twice keeps one list; heard gives copies', () => {
  const page = open();
  const t = page.window.__selftest;
  assert.deepEqual(plain(t.heard('fenn:progress')), []);
  t.listen('fenn:progress');
  t.listen('fenn:progress');
  page.window.__wd.deliver('fenn:progress', '[0.5,"a"]');
  page.window.__wd.deliver('fenn:progress', '[1]');
  const heard = t.heard('fenn:progress');
  assert.deepEqual(plain(heard), [[0.5, 'a'], [1]]);
  heard.push('x');
  assert.equal(t.heard('fenn:progress').length, 2);
});

test('until gives the first truthy value, or gives up with its words', async () => {
  const page = open();
  const t = page.window.__selftest;
  let calls = 0;
  assert.equal(await drive(page, t.until(() => (++calls >= 3 ? 'there' : 0))), 'there');
  assert.equal(calls, 3);
  const started = Date.now();
  await assert.rejects(drive(page, t.until(async () => false, 'the list', 60)), { message: 'waited 60 ms for the list' });
  assert.ok(Date.now() - started >= 60);
});
