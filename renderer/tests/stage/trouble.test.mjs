// Files the player fails on: what may pass (a decoding failure of a busy player, a load that takes
// longer than the watch waits, a copy on its way) is tried again with growing pauses while the
// track keeps its last picture, a file that played and one whose copy is on its way for as long
// as it takes. A file the player refuses outright, and one that never gave a picture once its
// tries give up, is shown as one that can't be shown. All on the page's clock.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { setUp, openStage, media, clip, project, until, runUntil, pauseClock } from './kit.mjs';

let env;
test.before(async () => { env = await setUp(); });
test.after(async () => { await env.close(); });

const a = media('a', 'a.mp4');
const ready = (page) => until(page, () => window.Stage.state().drawnAt !== null && window.Stage.state().slots.every((s) => s.ready && !s.seeking));
const readyOn = (page) => runUntil(page, () => window.Stage.state().late === 0 && window.Stage.state().slots.every((s) => s.ready && !s.seeking), null, 8000);
// The loads of media elements, counted.
const COUNT_LOADS = `{ const load = HTMLMediaElement.prototype.load;
  window.__loads = 0;
  HTMLMediaElement.prototype.load = function () { window.__loads++; return load.call(this); }; }`;
// The middle of the picture is lit (the test picture), not black.
const lit = (page) => page.evaluate(() => {
  const c = window.Stage.frame(64);
  const d = c ? c.getContext('2d').getImageData(32, 32, 1, 1).data : null;
  return !!d && d[0] + d[1] + d[2] > 120;
});
const cards = (page) => page.$$eval('.st-gone', (l) => l.map((c) => c.textContent));

test('an element error: decoding is tried again with the looks kept, and again after growing pauses once it played, a refused read too', async () => {
  const p = project({ media: [a], main: [clip('c1', a, 0, 4, { look: { warmth: 40 } })] });
  const { page, context } = await openStage(env, p, { clock: true, script: COUNT_LOADS });
  await ready(page);
  await pauseClock(page);
  // The element reports an error of the given kind, as a media element does.
  const fail = (code) => page.evaluate((c) => {
    const v = document.querySelector('.st-pool video');
    Object.defineProperty(v, 'error', { configurable: true, get: () => ({ code: c }) });
    v.dispatchEvent(new Event('error'));
    delete v.error;
  }, code);
  const el = () => page.evaluate(() => document.querySelector('.st-pool video').getAttribute('crossorigin'));
  const loads = () => page.evaluate(() => window.__loads);
  await fail(3);
  await readyOn(page);
  assert.equal(await el(), 'anonymous');
  assert.equal(await page.evaluate(() => window.Stage.state().flat), false);
  // It played: a second failure to decode (a busy player's) is tried again after 1 s, the track
  // keeping its picture meanwhile, and never taken for a file that can't be shown.
  let n = await loads();
  await fail(3);
  await page.clock.runFor(900);
  assert.equal(await loads(), n);
  assert.equal(await lit(page), true);
  await page.clock.runFor(200);
  assert.equal(await loads(), n + 1);
  await readyOn(page);
  assert.equal(await el(), 'anonymous');
  assert.equal(await lit(page), true);
  // Twice more without a picture between: 1 s, then 2 s.
  n = await loads();
  await fail(3);
  await page.clock.runFor(1100);
  assert.equal(await loads(), n + 1);
  await fail(3);
  await page.clock.runFor(1900);
  assert.equal(await loads(), n + 1);
  await page.clock.runFor(200);
  assert.equal(await loads(), n + 2);
  await readyOn(page);
  assert.deepEqual([await page.evaluate(() => window.Stage.state().broken), await cards(page)], [[], []]);
  // A refused read of a file that played is tried again after a pause, the same way: a picture
  // WebGL may not read would take the looks off every clip.
  n = await loads();
  await fail(4);
  await page.clock.runFor(5000);
  assert.equal(await loads(), n + 1);
  await readyOn(page);
  assert.equal(await el(), 'anonymous');
  assert.deepEqual([await page.evaluate(() => window.Stage.state().broken), await page.evaluate(() => window.Stage.state().flat)], [[], false]);
  await context.close();
});

test('a file the player refuses on its first opening (a load that failed on a busy computer) keeps every look', async () => {
  // The file's first load fails before the player knows it, which a player reports as a file it
  // does not support.
  env.files.spoil('a.mp4');
  const p = project({ media: [a], main: [clip('c1', a, 0, 4, { look: { saturation: -100 } })] });
  const { page, context } = await openStage(env, p, { clock: true });
  await pauseClock(page);
  await readyOn(page);
  await page.clock.runFor(100);
  const r = await page.evaluate(() => {
    const c = window.Stage.frame(64);
    const g = c.getContext('2d');
    const row = [];
    for (let x = 2; x < c.width; x += 4) row.push([...g.getImageData(x, c.height >> 1, 1, 1).data.subarray(0, 3)]);
    return { flat: window.Stage.state().flat, row, cross: document.querySelector('.st-pool video').getAttribute('crossorigin') };
  });
  assert.equal(env.files.spoiled('a.mp4'), 1);
  // WebGL still draws the look: the test picture grey across.
  assert.deepEqual([r.flat, r.cross], [false, 'anonymous']);
  assert.ok(r.row.some((d) => d[0] > 60) && r.row.every((d) => Math.abs(d[0] - d[1]) < 8 && Math.abs(d[1] - d[2]) < 8), JSON.stringify(r));
  await context.close();
});

test('while the program makes a copy, a load longer than the watch waits, or a refusal, never shows the card; the copy is shown', async () => {
  // The file's own address never answers (a 4K file on a machine under heavy load), or answers
  // what the player refuses (a format it has no decoder for).
  const held = [];
  const slow = http.createServer((req, res) => { held.push(res); });
  await new Promise((ok) => slow.listen(0, '127.0.0.1', ok));
  fs.writeFileSync(path.join(env.dir, 'junk.mp4'), Buffer.alloc(20000, 7));
  for (const own of ['http://127.0.0.1:' + slow.address().port + '/f/hdr.mp4', env.files.origin + '/f/junk.mp4']) {
    const answers = `{ 'fenn:url': (path) => (window.__made
      ? { ok: true, copying: false, url: ${JSON.stringify(env.files.origin)} + '/f/a.mp4' }
      : { ok: true, copying: true, url: ${JSON.stringify(own)} }) }`;
    const hdr = media('h', 'hdr.mp4', { path: '/media/hdr.mp4' });
    const { page, context } = await openStage(env, project({ media: [hdr], main: [clip('c1', hdr, 0, 4)] }), { clock: true, answers });
    await pauseClock(page);
    await page.evaluate(() => window.Session.seek(1));
    for (let i = 0; i < 24; i++) {
      await page.clock.runFor(5000);
      assert.deepEqual([await page.evaluate(() => window.Stage.state().broken), await cards(page)], [[], []], own + ' after ' + (i + 1) * 5 + ' s');
    }
    assert.ok(await page.evaluate(() => window.Stage.state().slots.length === 1 && !window.Stage.state().slots[0].ready));
    await page.evaluate(() => { window.__made = true; window.__emit('fenn:copy-ready', { path: '/media/hdr.mp4' }); });
    await readyOn(page);
    assert.equal(await lit(page), true);
    await context.close();
  }
  for (const res of held) res.destroy();
  await new Promise((ok) => slow.close(ok));
});

test('a file the player refuses outright, with no copy on its way, shows the card with "Find it" after one more try', async () => {
  fs.writeFileSync(path.join(env.dir, 'junk.mp4'), Buffer.alloc(20000, 7));
  const junk = media('j', 'junk.mp4');
  const p = project({ media: [junk], main: [clip('c1', junk, 0, 4)] });
  const { page, context } = await openStage(env, p, { clock: true });
  await pauseClock(page);
  await runUntil(page, () => document.querySelector('.st-gone'), null, 8000);
  assert.deepEqual(await cards(page), ['junk.mp4This file can’t be shown. Pick another copy of it.Find it']);
  assert.equal(await page.evaluate(() => document.querySelector('.st-pool video')?.getAttribute('crossorigin') ?? null), 'anonymous');
  await context.close();
});

test('a file deleted while its project is open: the card says it was moved or deleted and its old picture is no longer drawn', async () => {
  const p = project({ media: [a], main: [clip('c1', a, 0, 4)] });
  const { page, context } = await openStage(env, p, { clock: true });
  await pauseClock(page);
  await readyOn(page);
  assert.equal(await lit(page), true);
  assert.deepEqual(await cards(page), []);
  // The library asks of the file, and the native side says it is gone.
  await page.evaluate(() => {
    window.__answers['fenn:frames'] = () => ({ ok: false, error: '\u201Ca.mp4\u201D is not where it was. Find it again from the library.' });
    window.Library.check('/media/a.mp4');
  });
  await runUntil(page, () => document.querySelector('.st-gone'), null, 4000);
  assert.deepEqual(await cards(page), ['a.mp4This file was moved or deleted.Find it']);
  await runUntil(page, () => {
    const c = window.Stage.frame(64);
    const d = c ? c.getContext('2d').getImageData(32, 32, 1, 1).data : null;
    return !!d && d[0] + d[1] + d[2] < 30;
  }, null, 4000);
  await context.close();
});

test('a video WebGL refuses to read is opened again and drawn with its look; a refusal after that is a file that can\'t be shown', async () => {
  // The card's upload refuses the video the next `__refuse` times, as WebGL refuses a picture of
  // another origin loaded without leave.
  const REFUSING = COUNT_LOADS + `{ for (const K of [WebGLRenderingContext, window.WebGL2RenderingContext].filter(Boolean)) {
    const up = K.prototype.texImage2D;
    K.prototype.texImage2D = function (...args) {
      if (window.__refuse > 0 && args[args.length - 1] instanceof HTMLVideoElement) { window.__refuse--; throw new DOMException('The operation is insecure.', 'SecurityError'); }
      return up.apply(this, args);
    };
  } }`;
  const p = project({ media: [a], main: [clip('c1', a, 0, 4, { look: { saturation: -100 } })] });
  const { page, context } = await openStage(env, p, { clock: true, script: REFUSING });
  await ready(page);
  await pauseClock(page);
  const n = await page.evaluate(() => window.__loads);
  await page.evaluate(() => { window.__refuse = 1; window.Session.seek(1); });
  await runUntil(page, (m) => window.__loads > m && window.Stage.state().late === 0 && window.Stage.state().slots.every((s) => s.ready && !s.seeking), n, 8000);
  assert.equal(await page.evaluate(() => window.__loads), n + 1);
  assert.deepEqual(await page.evaluate(() => [window.Stage.state().flat, window.Stage.state().broken]), [false, []]);
  assert.equal(await lit(page), true);
  // Refused again: the file is one that can't be shown, and the rest of the preview keeps WebGL.
  await page.evaluate(() => { window.__refuse = 1; window.Session.seek(2); });
  await runUntil(page, () => document.querySelector('.st-gone'), null, 8000);
  assert.deepEqual(await page.evaluate(() => [window.Stage.state().flat, window.Stage.state().broken]), [false, ['/media/a.mp4']]);
  await context.close();
});

test('a computer that refuses WebGL: the preview draws the flat way and the person is told', async () => {
  const NO_WEBGL = `{ const get = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) { return /webgl/.test(kind) ? null : get.call(this, kind, ...rest); }; }`;
  const { page, context } = await openStage(env, project({ media: [a], main: [clip('c1', a, 0, 4)] }), { script: NO_WEBGL });
  await ready(page);
  const toast = () => page.evaluate(() => { const t = document.getElementById('toast'); return t && !t.hidden ? t.textContent : ''; });
  assert.equal(await page.evaluate(() => window.Stage.state().flat), true);
  assert.equal(await toast(), 'This computer refused the preview’s fast way of drawing, so the preview shows your clips without their looks, color grades and effects. The export has them all.');
  // The picture is drawn all the same.
  await until(page, () => {
    const c = window.Stage.frame(64);
    const d = c ? c.getContext('2d').getImageData(32, 32, 1, 1).data : null;
    return !!d && d[0] + d[1] + d[2] > 120;
  });
  await context.close();
});

// A copy of `from` with every other byte of its data after the first 4000 bytes of the file
// replaced by noise, its index left whole: the player reads what the file holds and can decode
// none of it.
function halfNoise(from, to) {
  const d = fs.readFileSync(from);
  let seed = 7;
  for (let at = 0; at + 8 <= d.length;) {
    const size = d.readUInt32BE(at);
    if (d.toString('latin1', at + 4, at + 8) === 'mdat') {
      for (let i = Math.max(4000, at + 8); i < at + size; i += 2) { seed = (seed * 1103515245 + 12345) >>> 0; d[i] = seed >>> 24; }
    }
    if (size < 8) break;
    at += size;
  }
  fs.writeFileSync(to, d);
}

test('a file that never gave a picture, with no copy on its way, shows the card with "Find it" once it is given up, and a try that gives a picture takes it back', async () => {
  halfNoise(path.join(env.dir, 'a.mp4'), path.join(env.dir, 'noise.mp4'));
  const noise = media('n', 'noise.mp4');
  const good = JSON.stringify(env.files.origin + '/f/a.mp4');
  // shownBy: the page's time (ms) by which the card is there; notBefore: the time until which it is not.
  for (const [what, own, notBefore, shownBy] of [
    ['an address that never comes', 'new Promise(() => {})', 9800, 10500],
    ['a file of noise', JSON.stringify({ ok: true, copying: false, url: env.files.origin + '/f/noise.mp4' }), 0, 3000],
  ]) {
    const answers = `{ 'fenn:url': () => (window.__good ? { ok: true, copying: false, url: ${good} } : ${own}) }`;
    // Opened on the page's clock, so its time counts from the element's first opening.
    const { page, context } = await openStage(env, null, { clock: true, answers, open: false });
    await pauseClock(page);
    await page.evaluate((q) => { window.Editor.open(q); }, project({ media: [noise], main: [clip('c1', noise, 0, 4)] }));
    await runUntil(page, () => window.Stage.state().slots.length > 0);
    if (notBefore) {
      await page.clock.runFor(notBefore);
      assert.deepEqual(await cards(page), [], what);
    }
    await runUntil(page, () => document.querySelector('.st-gone'), null, shownBy - notBefore);
    assert.deepEqual([await cards(page), await page.evaluate(() => window.Stage.state().broken)],
      [['noise.mp4This file can’t be shown. Pick another copy of it.Find it'], ['/media/noise.mp4']], what);
    await page.evaluate(() => { window.__good = true; });
    await runUntil(page, () => !document.querySelector('.st-gone') && window.Stage.state().broken.length === 0, null, 20000);
    await readyOn(page);
    assert.equal(await lit(page), true, what);
    await context.close();
  }
});
