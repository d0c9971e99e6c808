// A speed-ramped clip in the preview: paused on the frame the ramp puts under the playhead, and
// played on a player that stands still a moment at each change of speed (WebKitGTK's decodes again
// from a key frame), whose element is steered along the ramp in a few changes of speed.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { setUp, openStage, media, clip, project, until, runUntil, pauseClock } from './kit.mjs';

const FennModel = createRequire(import.meta.url)('../../model.js');
const Stage = createRequire(import.meta.url)('../../stage.js');

let env;
test.before(async () => { env = await setUp(); });
test.after(async () => { await env.close(); });

const a = media('a', 'a.mp4');
// "Slow in the middle" on the whole 4 s file, as the Speed section sets it.
function ramped() {
  const p = project({ media: [a], main: [clip('c1', a, 0, 4)] });
  FennModel.tidy(p);
  FennModel.rampPreset(p, 'c1', 'middle');
  return p;
}

test('the aim: the ramp\'s mean speed over the next second, the element\'s own error taken up', () => {
  const p = ramped();
  const c = p.tracks[0].clips[0];
  const { runs } = Stage.makeRuns(p);
  const r = runs[0];
  for (const t of [0, 0.5, 1.7, 3, 5.2]) {
    const goal = Stage.fileAt(r, t);
    const mean = (Stage.fileAt(r, t + Stage.STEER) - goal) / Stage.STEER;
    assert.ok(Math.abs(Stage.aimRate(r, t, goal, 0) - mean) < 1e-12, String(t));
    // 0.1 s of the file behind: that much faster over the second.
    assert.ok(Math.abs(Stage.aimRate(r, t, goal - 0.1, 0) - (mean + 0.1)) < 1e-12, String(t));
    assert.ok(Math.abs(FennModel.fileAfter(c, t) - goal) < 1e-12);
  }
  // Never outside the ramp's speeds, however far off.
  assert.equal(Stage.aimRate(r, 1, 50, 0), FennModel.RAMP.least);
  assert.equal(Stage.aimRate(r, 1, -50, 0), FennModel.RAMP.most);
});

test('a ramped clip plays on a player that stands still at each change of speed: a few changes, the picture on the clock', async () => {
  const p = ramped();
  const len = FennModel.length(p);
  const { page, context } = await openStage(env, p, { clock: true });
  await until(page, () => window.Stage.state().drawnAt !== null && window.Stage.state().slots.every((s) => s.ready && !s.seeking));
  await pauseClock(page);
  await page.evaluate(() => {
    window.__rateStall = 150;
    window.__rates = 0;
    window.__seeks = 0;
    document.querySelector('.st-pool video').addEventListener('seeking', () => { window.__seeks++; });
    window.Session.play();
  });
  await runUntil(page, () => !window.Stage.state().holding);
  // Over the whole ramp (slowing down to 0.3x and back): how far the pictures drawn are behind the
  // clock, frame by frame.
  let worst = 0, at = null;
  for (let ran = 0; ran < 6000; ran += 16) {
    await page.clock.runFor(16);
    const s = await page.evaluate(() => ({ t: window.Stage.state().drawnAt, pictures: window.Stage.state().pictures }));
    for (const q of s.pictures) if (Math.abs(s.t - q.shows) > worst) { worst = Math.abs(s.t - q.shows); at = s.t; }
  }
  const r = await page.evaluate(() => ({ rates: window.__rates, seeks: window.__seeks, time: window.Session.time }));
  assert.ok(r.time > 5 && r.time < len, JSON.stringify(r));
  assert.ok(r.rates <= 7, JSON.stringify({ r, worst, at }));
  assert.ok(worst < 0.4, JSON.stringify({ worst, at, r }));
  await page.evaluate(() => window.Session.pause());
  await context.close();
});
