// A full-range video before its copy is made: the web view's player stretches its levels a second
// time (a dark 30 shows as 17, a light 220 as 238), and "fenn:url" says so; the preview and the
// cover draw its picture with that stretch undone, and the copy as it comes.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { setUp, openStage, media, clip, project, until, dot, settle } from './kit.mjs';

let env;
test.before(async () => {
  env = await setUp();
  // Four patches: dark, light, red and mid grey. "shown.mp4" holds them as the player shows the
  // full-range file (what Chromium's own player reads of it here), "copy.mp4" as the engine reads
  // the file, which is what the copy holds.
  const patches = (list, name) => execFileSync('ffmpeg', ['-loglevel', 'error', '-y',
    ...list.flatMap((c) => ['-f', 'lavfi', '-i', `color=c=0x${c}:size=32x32:rate=25:duration=2`]),
    '-filter_complex', `${list.map((_, i) => `[${i}]`).join('')}hstack=${list.length},scale=out_color_matrix=bt709,format=yuv420p`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-qp', '0', '-colorspace', 'bt709', '-color_primaries', 'bt709', '-color_trc', 'bt709',
    path.join(env.dir, name)]);
  patches(['111111', 'EEEEEE', 'D01C1B', '838383'], 'shown.mp4');
  patches(['1E1E1E', 'DCDCDC', 'C82828', '808080'], 'copy.mp4');
});
test.after(async () => { await env.close(); });

const TRUE = [[30, 30, 30], [220, 220, 220], [200, 40, 40], [128, 128, 128]];
const SHOWN = [[17, 17, 17], [238, 238, 238], [208, 28, 27], [131, 131, 131]];
const near = (got, want, by) => got.every((v, i) => Math.abs(v - want[i]) <= by);

test('a full-range video is drawn with the player\'s second stretch undone until its copy is there', async () => {
  // The file's own address says its levels are full until __made; then the copy's, which says nothing.
  const answers = `{ 'fenn:url': (p) => (window.__made
    ? { ok: true, copying: false, url: ${JSON.stringify(env.files.origin)} + '/f/copy.mp4' }
    : { ok: true, copying: true, fullRange: true, url: ${JSON.stringify(env.files.origin)} + '/f/shown.mp4' }) }`;
  const cam = media('c', 'cam.mp4', { w: 128, h: 32, dur: 2 });
  const p = project({ media: [cam], main: [clip('c1', cam, 0, 2)], w: 1280, h: 320 });
  const { page, context } = await openStage(env, p, { answers, width: 1600, height: 900 });
  const settled = () => until(page, () => window.Stage.state().drawnAt !== null && window.Stage.state().slots.length > 0 &&
    window.Stage.state().slots.every((s) => s.ready && !s.seeking));
  const patches = () => Promise.all([0, 1, 2, 3].map((i) => dot(page, (i + 0.5) / 4, 0.5)));
  await page.evaluate(() => window.Session.seek(1));
  await settled();
  await settle(page);
  assert.equal(await page.evaluate(() => window.Stage.state().slots[0].full), true);
  const first = await patches();
  // Greys within 3 levels of the file's own; a strong red within 5 (the player's own colour sums
  // are a few levels off the engine's); the player's stretched levels are not shown.
  first.forEach((c, i) => assert.ok(near(c, TRUE[i], i === 2 ? 5 : 3), JSON.stringify({ first, i })));
  assert.ok(!near(first[0], SHOWN[0], 5));
  // The cover, made from elements of its own, is undone the same way (a JPEG: a level or two more).
  const cover = await page.evaluate(async () => {
    const url = await window.Stage.cover();
    const img = new Image();
    await new Promise((ok) => { img.onload = ok; img.src = url; });
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return [0, 1].map((i) => [...g.getImageData(Math.round((i + 0.5) / 4 * c.width), c.height >> 1, 1, 1).data.subarray(0, 3)]);
  });
  cover.forEach((c, i) => assert.ok(near(c, TRUE[i], 5), JSON.stringify({ cover, i })));

  // The copy is ready: shown as it is, not undone a second time.
  await page.evaluate(() => { window.__made = true; window.__emit('fenn:copy-ready', { path: '/media/cam.mp4' }); });
  await until(page, () => window.Stage.state().slots[0].full === false && window.Stage.state().slots[0].ready);
  await settle(page);
  const copy = await patches();
  // The copy's greys as they are, and the file's undone picture within 3 levels of the copy's.
  copy.forEach((c, i) => assert.ok(i === 2 || near(c, TRUE[i], 3), JSON.stringify({ copy, i })));
  copy.forEach((c, i) => assert.ok(near(c, first[i], 3), JSON.stringify({ copy, first, i })));
  await context.close();
});
