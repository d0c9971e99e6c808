// A video the player can't show in its true colours is previewed from the file itself until the
// program says its copy is ready; then the preview asks for the address again and shows the copy.
import test from 'node:test';
import assert from 'node:assert/strict';
import { setUp, openStage, media, clip, project, until, dot, settle } from './kit.mjs';

let env;
test.before(async () => { env = await setUp(); });
test.after(async () => { await env.close(); });

const a = media('a', 'a.mp4');
const b = media('b', 'dark.mp4');

test('when a copy is ready, the preview asks again and shows the copy at the same place; other files keep theirs', async () => {
  // Until __made, "a.mp4" answers its own address; then that of its "copy" (dark.mp4, red from 1 s),
  // once __release is called.
  const answers = `{ 'fenn:url': (path) => {
    window.__asked = (window.__asked || []).concat([path]);
    const file = path === '/media/a.mp4' && window.__made ? 'dark.mp4' : String(path).split('/').pop();
    const answer = { ok: true, copying: false, url: ${JSON.stringify(env.files.origin)} + '/f/' + file };
    if (!(path === '/media/a.mp4' && window.__made)) return answer;
    window.__waiting = true;
    return new Promise((ok) => { window.__release = () => ok(answer); });
  } }`;
  const p = project({ media: [a, b], main: [clip('c1', a, 0, 3)], tracks: [{ id: 'ov', kind: 'overlay', clips: [] }] });
  const { page, errors, context } = await openStage(env, p, { answers });
  const settled = () => until(page, () => window.Stage.state().drawnAt !== null && window.Stage.state().slots.length > 0 &&
    window.Stage.state().slots.every((s) => s.ready && !s.seeking));
  await page.evaluate(() => window.Session.seek(1.5));
  await settled();
  await settle(page);
  const before = await dot(page, 0.5, 0.5);
  const red = (c) => c && c[0] > 180 && c[1] < 90 && c[2] < 90;
  assert.ok(!red(before), JSON.stringify(before));

  // Told of another file's copy: nothing is asked again.
  const asked = await page.evaluate(() => window.__asked.length);
  await page.evaluate(() => window.__emit('fenn:copy-ready', { path: '/media/other.mp4' }));
  // The copy's address comes late: until the copy gives a picture, the file's last one stays.
  await page.evaluate(() => { window.__made = true; window.__emit('fenn:copy-ready', { path: '/media/a.mp4' }); });
  await until(page, () => window.__waiting === true);
  await page.evaluate(() => window.Stage.redraw());
  await settle(page);
  assert.deepEqual(await dot(page, 0.5, 0.5), before);
  await page.evaluate(() => window.__release());
  await until(page, () => window.__asked.length > 0 && window.Stage.state().slots.length === 1 &&
    window.Stage.state().slots[0].ready && !window.Stage.state().slots[0].seeking &&
    Math.abs(window.Stage.state().slots[0].time - 1.5) < 0.05);
  await settle(page);
  const after = await dot(page, 0.5, 0.5);
  assert.ok(red(after), JSON.stringify(after));
  assert.deepEqual((await page.evaluate(() => window.__asked)).slice(asked), ['/media/a.mp4']);
  assert.deepEqual(errors, []);
  await context.close();
});
