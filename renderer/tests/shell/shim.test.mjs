import test from 'node:test';
import assert from 'node:assert/strict';
import { makePage, compose } from './harness.mjs';

// Values made in the page's realm compared by their JSON.
const plain = (v) => JSON.parse(JSON.stringify(v));
const channels = (page) => page.requests.map((r) => r.url);

test('invoke posts the percent-encoded channel with the exact body and resolves to ok', async () => {
  const page = makePage({ answer: () => ({ ok: { name: 'Ostra Fenn' } }) });
  const info = await page.window.app.info();
  assert.deepEqual(plain(info), { name: 'Ostra Fenn' });
  const r = page.requests.at(-1);
  assert.equal(r.url, '/__ipc/app%3Ainfo');
  assert.equal(r.method, 'POST');
  const json = '{"args":[],"sizes":[]}';
  const want = Buffer.concat([Buffer.from([json.length, 0, 0, 0]), Buffer.from(json)]);
  assert.deepEqual(r.raw, want);
  assert.equal(r.headers['x-wd-send'], undefined);
});

test('byte values travel beside the JSON, views keep their offset and length', async () => {
  const page = makePage();
  const { ipcRenderer } = requireElectron(page);
  const buf = page.run('new Uint8Array([10, 11, 12, 13, 14, 15, 16]).buffer');
  const u8 = page.run('new Uint8Array([1, 2, 3])');
  const view = new DataView(buf, 2, 4); // outer realm: the shim must still see it as bytes
  await ipcRenderer.invoke('fenn:import', 'x', u8, view, { nested: [new Uint8Array([9])] });
  const r = page.requests.at(-1);
  const json = '{"args":["x",{"$bytes":0},{"$bytes":1},{"nested":[{"$bytes":2}]}],"sizes":[3,4,1]}';
  const jsonBytes = Buffer.from(json, 'utf8');
  const len = Buffer.alloc(4);
  len.writeUInt32LE(jsonBytes.length);
  assert.deepEqual(r.raw, Buffer.concat([len, jsonBytes, Buffer.from([1, 2, 3, 12, 13, 14, 15, 9])]));
});

test('the JSON length counts UTF-8 bytes, not characters', async () => {
  const page = makePage();
  await page.window.app.fenn.rename('été 😀');
  const r = page.requests.at(-1);
  assert.equal(r.url, '/__ipc/fenn%3Arename');
  assert.equal(r.raw.readUInt32LE(0), r.raw.length - 4);
  assert.deepEqual(r.body.args, ['été 😀']);
});

test('errors reject with the remote-method prefix; page-server refusals give the engine message', async () => {
  const page = makePage({ answer: () => ({ error: 'Which project?' }) });
  await assert.rejects(page.window.app.fenn.open('p'), {
    message: "Error invoking remote method 'fenn:open': Error: Which project?",
  });
  page.setAnswer(() => '');
  await assert.rejects(page.window.app.info(), (err) =>
    err.message.startsWith("Error invoking remote method 'app:info': Error: ") && err.message.length > 44);
});

test('answers revive $b64 objects into bytes only when present', async () => {
  const page = makePage({ answer: () => '{"ok":{"png":{"$b64":"AAEC/w=="},"n":1}}' });
  const v = await page.window.app.fenn.frames();
  assert.deepEqual(Array.from(v.png), [0, 1, 2, 255]);
  assert.equal(v.n, 1);
  page.setAnswer(() => '{"ok":{"text":"$b64 is not a key"}}');
  assert.deepEqual(plain(await page.window.app.fenn.frames()), { text: '$b64 is not a key' });
});

test('send does not wait and require of another name throws', async () => {
  const page = makePage();
  const { ipcRenderer, webUtils } = requireElectron(page);
  assert.equal(ipcRenderer.send('fenn:save', 1), undefined);
  await page.settle();
  const r = page.requests.at(-1);
  assert.equal(r.headers['x-wd-send'], '1');
  assert.deepEqual(r.body.args, [1]);
  assert.equal(webUtils.getPathForFile({}), '');
  assert.throws(() => page.require('fs'), { message: "There's no fs here." });
  assert.equal(page.require('electron'), page.electron);
  // require is the bridge's, not the page's.
  assert.equal(page.run('typeof require'), 'undefined');
});

test('window.app is frozen, enumerable and not writable; it has the 25 product calls', () => {
  const page = makePage();
  const app = page.window.app;
  assert.ok(Object.isFrozen(app) && Object.isFrozen(app.fenn));
  const d = Object.getOwnPropertyDescriptor(page.window, 'app');
  assert.deepEqual([d.enumerable, d.writable, d.configurable], [true, false, false]);
  assert.equal(app.platform, 'win32');
  const calls = Object.keys(app.fenn).filter((k) => !k.startsWith('on'));
  assert.equal(calls.length, 25);
  for (const k of ['importPaths', 'exportStop', 'followStop', 'showFile', 'showFolder', 'importLut', 'saveFrame']) {
    assert.equal(typeof app.fenn[k], 'function', k);
  }
});

test('__wd.deliver calls each listener with an event object, and one that throws stops none', async () => {
  const page = makePage();
  const got = [];
  const off = page.window.app.fenn.onProgress((...a) => got.push(a));
  const { ipcRenderer } = requireElectron(page);
  ipcRenderer.on('fenn:progress', () => { throw new Error('boom'); });
  ipcRenderer.on('fenn:progress', (e, x) => got.push(['raw', e.ports.length, x]));
  page.window.__wd.deliver('fenn:progress', '[0.5,{"b":{"$b64":"AQ=="}}]');
  assert.equal(got.length, 2);
  assert.equal(got[0][0], 0.5);
  assert.deepEqual(Array.from(got[0][1].b), [1]);
  assert.deepEqual(got[1], ['raw', 0, 0.5]);
  assert.ok(page.consoleLines.some((l) => l[0] === 'error' && l[1] instanceof Error));
  await page.settle();
  assert.ok(page.requests.some((r) => r.url === '/__ipc/%24log' && r.body.args[1].startsWith('Error: boom')));
  off();
  got.length = 0;
  page.window.__wd.deliver('fenn:progress', '[1]');
  assert.equal(got.length, 1); // only the raw listener is left
  assert.ok(Object.isFrozen(page.window.__wd));
  page.window.__wd.deliver('nobody', '[1]');
});

test('console.warn of a long text sends the first 4000 characters', async () => {
  const page = makePage();
  page.run("console.warn('x'.repeat(10000))");
  await page.settle();
  const r = page.requests.find((q) => q.url === '/__ipc/%24log');
  assert.deepEqual(r.body.args, ['warn', 'x'.repeat(4000)]);
  assert.equal(r.headers['x-wd-send'], '1');
  assert.equal(page.consoleLines.at(-1)[0], 'warn'); // the console's own function ran too
});

test('page errors reach the log with the kit\'s wording', async () => {
  const page = makePage();
  const img = new page.Element('IMG', { src: 'ostra-fenn://localhost/missing.png' });
  page.dispatch('error', { target: img });
  page.dispatch('error', { message: 'ResizeObserver loop limit exceeded' });
  page.dispatch('error', { message: 'x is not defined', error: undefined });
  page.dispatch('unhandledrejection', { reason: 'nope' });
  page.dispatch('securitypolicyviolation', { violatedDirective: 'img-src', blockedURI: 'https://a.example/x.png' });
  page.run("console.error({ a: 1 }, 'and', 7)");
  await page.settle();
  const logs = page.requests.filter((r) => r.url === '/__ipc/%24log').map((r) => r.body.args);
  assert.deepEqual(logs, [
    ['error', "IMG didn't load: ostra-fenn://localhost/missing.png"],
    ['error', 'x is not defined'],
    ['error', 'unhandled: nope'],
    ['error', "the page's rules stopped img-src: https://a.example/x.png"],
    ['error', '{"a":1} and 7'],
  ]);
});

test('readiness is sent after the page\'s own DOMContentLoaded handlers', async () => {
  const page = makePage();
  page.window.document.dispatchEvent(new Event('DOMContentLoaded'));
  assert.equal(page.requests.length, 0);
  page.runTimers();
  await page.settle();
  assert.deepEqual(channels(page), ['/__ipc/%24ready']);
  assert.equal(page.requests[0].headers['x-wd-send'], '1');
});

test('drag regions, caption buttons, close and the context menu', async () => {
  const page = makePage();
  const bar = new page.Element('DIV', { style: { '--app-region': ' drag ' } });
  const button = new page.Element('BUTTON', { style: { '--app-region': 'no-drag' } });
  // A click, or a press that barely moves, moves no window; the second press of a double click
  // toggles; a press that moves with the button held starts the move, once.
  const first = page.dispatch('mousedown', { button: 0, detail: 1, target: bar, screenX: 100, screenY: 10 });
  assert.ok(first.defaultPrevented, 'a press on the bar selects no text');
  page.dispatch('mousemove', { buttons: 1, screenX: 101, screenY: 11 });
  page.dispatch('mouseup', {});
  page.dispatch('mousemove', { buttons: 0, screenX: 140, screenY: 10 });
  page.dispatch('mousedown', { button: 0, detail: 2, target: bar, screenX: 100, screenY: 10 });
  page.dispatch('mousemove', { buttons: 1, screenX: 140, screenY: 10 });
  page.dispatch('mousedown', { button: 0, detail: 1, target: bar, screenX: 100, screenY: 10 });
  page.dispatch('mousemove', { buttons: 1, screenX: 100, screenY: 14 });
  page.dispatch('mousemove', { buttons: 1, screenX: 100, screenY: 30 });
  page.dispatch('mousedown', { button: 2, detail: 1, target: bar });
  page.dispatch('mousemove', { buttons: 2, screenX: 0, screenY: 0 });
  page.dispatch('mousedown', { button: 0, detail: 1, target: button, screenX: 0, screenY: 0 });
  page.dispatch('mousemove', { buttons: 1, screenX: 50, screenY: 50 });
  const caption = new Event('wd-button');
  Object.defineProperty(caption, 'detail', { value: 'max' });
  page.window.dispatchEvent(caption);
  page.window.close();
  assert.ok(page.dispatch('contextmenu').defaultPrevented);
  await page.settle();
  assert.deepEqual(channels(page), ['/__ipc/%24titlebar', '/__ipc/%24drag', '/__ipc/%24button', '/__ipc/%24close']);
  assert.deepEqual(page.requests[2].body.args, ['max']);
});

test('a play refused without a gesture starts when the native side says so', async () => {
  const page = makePage();
  let allowed = false;
  const video = new page.HTMLMediaElement('VIDEO', {
    nativePlay: () => {
      if (allowed) return Promise.resolve('playing');
      const err = new Error('no gesture');
      err.name = 'NotAllowedError';
      return Promise.reject(err);
    },
  });
  const playing = video.play();
  await page.settle();
  const r = page.requests.at(-1);
  assert.equal(r.url, '/__ipc/%24play');
  assert.deepEqual(r.body.args, [1]);
  allowed = true;
  page.window.__wd.play(1);
  assert.equal(await playing, 'playing');
  await page.settle();
  page.window.__wd.play(1); // settled: the entry is gone, nothing happens

  const broken = new page.HTMLMediaElement('VIDEO', { nativePlay: () => Promise.reject(new TypeError('bad source')) });
  await assert.rejects(broken.play(), TypeError);
});

test('__wd.answer sends $eval without waiting', async () => {
  const page = makePage();
  await page.window.__wd.answer(7, true, { v: 1 });
  const r = page.requests.at(-1);
  assert.equal(r.url, '/__ipc/%24eval');
  assert.deepEqual(r.body.args, [7, true, { v: 1 }]);
});

test('a page script that throws at start is reported by name and the next still runs', () => {
  const page = makePage({
    scripts: [
      { name: 'broken', text: 'throw new Error("bad start");' },
      { name: 'fine', text: 'window.fineRan = bridge.boot.window;' },
    ],
    label: 'export-2',
  });
  assert.equal(page.window.fineRan, 'export-2');
  assert.ok(page.consoleLines.some((l) => l[0] === 'error' && l[1] === 'broken'));
  assert.ok(compose().startsWith('(function (boot) {\n\'use strict\';'));
});

function requireElectron(page) {
  return page.electron;
}

test('a paused autoplay video is started once it can play; others are left alone', async () => {
  const page = makePage();
  let plays = 0;
  const make = (props) => new page.HTMLMediaElement('VIDEO', { nativePlay: () => { plays++; return Promise.resolve(); }, ...props });
  page.dispatch('canplay', { target: make({ autoplay: true, paused: true }) });
  page.dispatch('canplay', { target: make({ autoplay: false, paused: true }) });
  page.dispatch('canplay', { target: make({ autoplay: true, paused: false }) });
  page.dispatch('canplay', { target: new page.Element('IMG') });
  await page.settle();
  assert.equal(plays, 1);
});
