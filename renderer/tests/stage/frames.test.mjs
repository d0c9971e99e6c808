// The preview draws at most once a frame: a burst of live changes (a drag on the timeline or the
// picture) is drawn on the next animation frame, and nothing inside the change itself makes the
// page work out its layout.
import test from 'node:test';
import assert from 'node:assert/strict';
import { setUp, openStage, media, clip, project, until, dot, settle } from './kit.mjs';

let env;
test.before(async () => { env = await setUp(); });
test.after(async () => { await env.close(); });

const a = media('a', 'a.mp4');
const green = media('g', 'green.png');

test('a burst of live changes is drawn once, on the next frame, without measuring the page; a new format is fitted at once', async () => {
  const p = project({ media: [a, green], main: [clip('c1', a, 0, 4)],
    tracks: [{ id: 'ov', kind: 'overlay', clips: [clip('g1', green, 0, 4, { scale: 0.3, x: -0.3, y: -0.3 })] }] });
  const { page, errors, context } = await openStage(env, p);
  await until(page, () => window.Stage.state().drawnAt !== null && window.Stage.state().shown.includes('ov') &&
    window.Stage.state().slots.every((s) => s.ready && !s.seeking));
  await settle(page);
  const counts = await page.evaluate(async () => {
    // Reads of the area's size stand for the page working out its layout in the middle of a change.
    const area = document.querySelector('.st-area');
    let reads = 0;
    for (const name of ['clientWidth', 'clientHeight']) {
      const real = Object.getOwnPropertyDescriptor(Element.prototype, name).get;
      Object.defineProperty(area, name, { configurable: true, get() { reads++; return real.call(this); } });
    }
    const g = window.Stage.gl;
    const draw = g.draw;
    let n = 0;
    g.draw = function (...args) { n++; return draw.apply(this, args); };
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    await frame();
    const idle = n;
    for (let i = 1; i <= 20; i++) window.Session.live((q) => { q.tracks[1].clips[0].x = -0.3 + i * 0.03; });
    const inside = n, readInside = reads;
    await frame();
    await frame();
    const after = n;
    window.Session.commit('Move');
    // A change of the format is fitted at once.
    window.Session.live((q) => { q.format.w = 1920; q.format.h = 1080; });
    const wide = g.canvas.width / g.canvas.height;
    window.Session.cancelLive();
    return { idle, inside, after, readInside, wide };
  });
  assert.equal(counts.readInside, 0, 'the area is not measured inside the changes');
  assert.ok(Math.abs(counts.wide - 16 / 9) < 0.02, String(counts.wide));
  assert.equal(counts.inside, counts.idle, 'nothing is drawn inside the changes');
  assert.equal(counts.after - counts.idle, 1, 'one drawing for the burst');
  // The drawing is of the last change: the picture has gone from the left to the right.
  const [left, right] = [await dot(page, 0.2, 0.2), await dot(page, 0.8, 0.2)];
  assert.ok(right[1] > 120 && right[0] < 90, String(right));
  assert.ok(left.every((v) => v < 30), String(left));
  assert.deepEqual(errors, []);
  await context.close();
});
