// Playing in the editor page: runs and their elements, the hold at the start, following the
// clock, and the sound's volume and WebAudio chain.
import test from 'node:test';
import assert from 'node:assert/strict';
import { setUp, openStage, media, clip, project, until, sleep, pauseClock, runUntil, clearUploads } from './kit.mjs';

let env;
test.before(async () => { env = await setUp(); });
test.after(async () => { await env.close(); });

const a = media('a', 'a.mp4');
const slot = (page) => page.evaluate(() => window.Stage.state().slots[0]);
// Ready: every element in place and its picture drawn. A busy machine's first picture can come
// late, and the stage seeks again for a picture that stays blank; that seek must not fall into a
// test's count.
const ready = (page) => until(page, () => {
  const st = window.Stage.state();
  return st.drawnAt !== null && st.pictures.length > 0 && st.slots.length > 0 && st.slots.every((s) => s.ready && !s.seeking);
});

test('a split clip plays as one run: one element, no seek at the cut', async () => {
  const { page, context } = await openStage(env, project({ media: [a], main: [clip('c1', a, 0, 1), clip('c2', a, 1, 2, { in: 1 })] }), { clock: true });
  await ready(page);
  // On the page's clock from the seek on: a picture that comes late (a busy machine) is asked for
  // again by the stage after a while, and that seek must come before the ones counted.
  await pauseClock(page);
  await page.evaluate(() => window.Session.seek(0.5));
  const there = () => {
    const s = window.Stage.state().slots[0];
    const e = document.querySelector('.st-pool video');
    return s.ready && !s.seeking && Math.abs(s.at - 0.501) < 1e-6 && e.readyState >= 2 && e.videoWidth > 0;
  };
  await runUntil(page, there);
  await page.clock.runFor(1000);
  await runUntil(page, there);
  await page.evaluate(() => {
    window.__seeks = 0;
    document.querySelector('.st-pool video').addEventListener('seeking', () => { window.__seeks++; });
    window.Session.play();
  });
  await runUntil(page, () => window.Session.time > 1.5);
  const r = await page.evaluate(() => ({ seeks: window.__seeks, st: window.Stage.state(), time: window.Session.time }));
  assert.equal(r.st.slots.length, 1);
  assert.equal(r.st.slots[0].key, 'c1');
  assert.equal(r.st.slots[0].paused, false);
  assert.equal(r.seeks, 0);
  // Within a frame of the clock, read up to a frame after the clock's last step.
  assert.ok(Math.abs(r.st.slots[0].time - r.time) < 0.05, JSON.stringify(r));
  await page.evaluate(() => window.Session.pause());
  await runUntil(page, () => window.Stage.state().slots[0].paused && !window.Stage.state().playing);
  await context.close();
});

test('play waits at most 500 ms for a video that is not loaded, then runs', async () => {
  // The file's address is held until the test is done: however slow the machine, it never comes in time.
  const slow = `{ 'fenn:url': (path) => new Promise((ok) => { window.__giveUrl = () => ok({ ok: true, copying: false, url: ${JSON.stringify(env.files.origin)} + '/f/a.mp4' }); }) }`;
  const { page, context } = await openStage(env, project({ media: [a], main: [clip('c1', a, 0, 4)] }), { answers: slow, clock: true });
  await pauseClock(page);
  await page.evaluate(() => window.Session.play());
  assert.equal(await page.evaluate(() => window.Stage.state().holding), true);
  await page.clock.runFor(490);
  assert.equal(await page.evaluate(() => window.Stage.state().holding), true);
  // The hold ends at the first frame from 500 ms on (a frame comes every 16 ms), with the file's
  // address still on its way; the clock then runs without it.
  await page.clock.runFor(30);
  assert.equal(await page.evaluate(() => window.Stage.state().holding), false);
  await page.clock.runFor(300);
  const r = await page.evaluate(() => ({ time: window.Session.time, late: window.Stage.state().late, loaded: window.Stage.state().slots.some((s) => s.ready) }));
  assert.equal(r.loaded, false);
  assert.ok(r.time > 0.3 && r.time <= 0.32, String(r.time));
  assert.ok(r.late > 0);
  await context.close();
});

test('following the clock: 0.05 s behind is nudged 10 % faster, 0.4 s behind jumps', async () => {
  const { page, context } = await openStage(env, project({ media: [a], main: [clip('c1', a, 0, 4)] }), { clock: true });
  await ready(page);
  await pauseClock(page);
  await page.evaluate(() => window.Session.play());
  await runUntil(page, () => window.Session.time > 0.6 && !window.Stage.state().holding);
  const now = () => page.evaluate(() => ({ time: window.Session.time, slot: window.Stage.state().slots[0] }));
  let n = await now();
  assert.deepEqual([n.slot.rate, n.slot.paused], [1, false]);
  // 0.05 s behind the clock: the rate is raised by the largest step at the next frame.
  const behind = (by) => page.evaluate((s) => window.__stall(document.querySelector('.st-pool video'), window.Session.time - s), by);
  await behind(0.05);
  await page.clock.runFor(16);
  n = await now();
  assert.ok(Math.abs(n.slot.rate - 1.1) < 1e-9, JSON.stringify(n));
  // Left alone it catches up, slower as it nears the clock, and goes back to plain speed.
  await runUntil(page, () => window.Stage.state().slots[0].rate === 1, undefined, 3000);
  n = await now();
  assert.equal(n.slot.rate, 1);
  assert.ok(Math.abs(n.slot.off) < 0.025, String(n.slot.off));
  // 0.4 s behind: the element is put where the clock will be once it really plays.
  await behind(0.4);
  await page.clock.runFor(16);
  n = await now();
  assert.ok(Math.abs(n.slot.at - (n.time + 0.04)) < 1e-6, JSON.stringify(n));
  await runUntil(page, () => window.Stage.state().slots[0].ready);
  n = await now();
  assert.ok(Math.abs(n.slot.off) < 0.05, JSON.stringify(n));
  await context.close();
});

test('a player that starts a quarter second ahead of its place: the clock starts where the picture is, with no jump', async () => {
  const { page, context } = await openStage(env, project({ media: [a], main: [clip('c1', a, 0, 4)] }), { clock: true });
  await ready(page);
  await pauseClock(page);
  await page.evaluate(() => {
    window.__playSkip = 0.25;
    window.__seeks = 0;
    document.querySelector('.st-pool video').addEventListener('seeking', () => { window.__seeks++; });
    window.Session.play();
  });
  await runUntil(page, () => !window.Stage.state().holding);
  await page.clock.runFor(100);
  const r = await page.evaluate(() => ({ seeks: window.__seeks, time: window.Session.time, slot: window.Stage.state().slots[0] }));
  assert.equal(r.seeks, 0);
  assert.ok(r.time > 0.25 && Math.abs(r.slot.time - r.time) < 0.03, JSON.stringify(r));
  await context.close();
});

test('a player that is half a second on by the time the hold ends is not put back: the clock starts where its picture is', async () => {
  const { page, context } = await openStage(env, project({ media: [a], main: [clip('c1', a, 0, 4)] }), { clock: true });
  await ready(page);
  await pauseClock(page);
  await page.evaluate(() => {
    window.__playSkip = 0.5;
    window.__seeks = 0;
    document.querySelector('.st-pool video').addEventListener('seeking', () => { window.__seeks++; });
    window.Session.play();
  });
  await runUntil(page, () => !window.Stage.state().holding);
  const seen = [];
  for (let i = 0; i < 40; i++) {
    await page.clock.runFor(16);
    seen.push(...await page.evaluate(() => window.Stage.state().pictures.map((x) => x.shows)));
  }
  const r = await page.evaluate(() => ({ seeks: window.__seeks, time: window.Session.time, slot: window.Stage.state().slots[0] }));
  assert.equal(r.seeks, 0, JSON.stringify(r));
  assert.ok(seen.every((x, i) => i === 0 || x >= seen[i - 1] - 1e-6), JSON.stringify(seen));
  assert.ok(!r.slot.paused && r.slot.time > r.time, JSON.stringify(r));
  await context.close();
});

test('playing, an element that gets ahead of the clock waits for it: no seek back, and its next jump is not put behind the clock', async () => {
  const { page, context } = await openStage(env, project({ media: [a], main: [clip('c1', a, 0, 4)] }), { clock: true });
  await ready(page);
  await pauseClock(page);
  await page.evaluate(() => window.Session.play());
  await runUntil(page, () => window.Session.time > 0.8 && !window.Stage.state().holding);
  // Each place the element is asked for, against the clock then, and its pictures taken to the
  // card while it is paused.
  await page.evaluate(() => {
    const v = document.querySelector('.st-pool video');
    window.__pausedTaken = 0;
    for (const proto of [WebGLRenderingContext.prototype, window.WebGL2RenderingContext && WebGL2RenderingContext.prototype]) {
      if (!proto) continue;
      const upload = proto.texImage2D;
      proto.texImage2D = function (...args) {
        if (args[args.length - 1] === v && v.paused) window.__pausedTaken++;
        return upload.apply(this, args);
      };
    }
    const real = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
    window.__jumps = [];
    Object.defineProperty(v, 'currentTime', { configurable: true, get() { return real.get.call(v); }, set(t) {
      window.__jumps.push(t - window.Session.time);
      real.set.call(v, t);
    } });
  });
  const stall = (by) => page.evaluate((d) => window.__stall(document.querySelector('.st-pool video'), window.Session.time + d), by);
  // Half a second behind, it jumps; just after landing it skips 0.6 s past the clock. Once it has
  // had a moment to settle, it waits for the clock, its picture taken again meanwhile (the one of
  // its place may come after it stopped).
  await stall(-0.5);
  await runUntil(page, () => window.__jumps.length === 1 && window.Stage.state().slots[0].ready);
  await page.clock.runFor(100);
  await stall(0.6);
  const seen = [];
  let waited = false;
  for (let i = 0; i < 100; i++) {
    await page.clock.runFor(16);
    const st = await page.evaluate(() => window.Stage.state());
    waited = waited || st.slots[0].paused;
    seen.push(...st.pictures.map((x) => x.shows));
  }
  let r = await page.evaluate(() => ({ jumps: window.__jumps, taken: window.__pausedTaken, time: window.Session.time, slot: window.Stage.state().slots[0] }));
  assert.equal(r.jumps.length, 1, JSON.stringify(r));
  assert.ok(waited && !r.slot.paused && Math.abs(r.slot.off) < 0.1, JSON.stringify(r));
  assert.ok(r.taken >= 2, JSON.stringify(r));
  assert.ok(seen.every((x, i) => i === 0 || x >= seen[i - 1] - 1e-6), JSON.stringify(seen));
  // What it learnt from landing ahead never puts a jump behind the clock.
  await stall(-0.5);
  await runUntil(page, () => window.__jumps.length === 2);
  r = await page.evaluate(() => window.__jumps);
  assert.ok(r[1] >= 0, JSON.stringify(r));
  await page.evaluate(() => window.Session.pause());
  await context.close();
});

test('playing, a player that shows an older picture for a moment never takes the picture back', async () => {
  const { page, context } = await openStage(env, project({ media: [a], main: [clip('c1', a, 0, 4)] }), { clock: true });
  await ready(page);
  await pauseClock(page);
  await page.evaluate(() => window.Session.play());
  await runUntil(page, () => window.Session.time > 1.2 && window.Stage.state().pictures.length > 0);
  const shown = () => page.evaluate(() => window.Stage.state().pictures.map((x) => x.shows));
  const before = Math.max(...await shown());
  // The element's picture goes back 0.3 s (a seek taken up again) and plays on from there.
  await page.evaluate(() => {
    const v = document.querySelector('.st-pool video');
    const time = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
    Object.defineProperty(v, 'currentTime', { configurable: true, get() { return time.get.call(v) - 0.3; }, set(t) { time.set.call(v, t); } });
  });
  const seen = [];
  for (let i = 0; i < 12; i++) {
    await page.clock.runFor(16);
    seen.push(...await shown());
  }
  assert.ok(seen.length > 0 && seen.every((x) => x >= before), JSON.stringify({ before, seen }));
  await page.evaluate(() => window.Session.pause());
  await context.close();
});

test('an element whose seeks take 0.4 s: no seek over one on its way, and the next jump lands on the clock', async () => {
  const { page, context } = await openStage(env, project({ media: [a], main: [clip('c1', a, 0, 4)] }), { clock: true });
  await ready(page);
  await pauseClock(page);
  await page.evaluate(() => window.Session.play());
  await runUntil(page, () => window.Session.time > 0.5 && !window.Stage.state().holding);
  await page.evaluate(() => {
    window.__seekTakes = 400;
    window.__seeks = 0;
    const v = document.querySelector('.st-pool video');
    v.addEventListener('seeking', () => { window.__seeks++; });
    window.__asked = 0;
    const real = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
    Object.defineProperty(v, 'currentTime', { configurable: true, get() { return real.get.call(v); }, set(t) { window.__asked++; real.set.call(v, t); } });
    window.__stall(v, window.Session.time - 0.5);
  });
  // The first jump lands 0.4 s behind the clock; the next is put that much further ahead.
  await page.clock.runFor(2500);
  const r = await page.evaluate(() => ({ asked: window.__asked, seeks: window.__seeks, time: window.Session.time, st: window.Stage.state() }));
  assert.equal(r.asked, 2, JSON.stringify(r));
  assert.equal(r.seeks, 2);
  assert.ok(Math.abs(r.st.slots[0].off) < 0.1, JSON.stringify(r));
  // The picture drawn is the clock's.
  assert.ok(r.st.pictures.length === 1 && Math.abs(r.st.drawnAt - r.st.pictures[0].shows) < 0.1, JSON.stringify(r.st.pictures));
  await context.close();
});

test('an element taken for another file forgets the lead learnt on the last one: its first jump lands on the clock', async () => {
  // Seven files of 4 s one after another: the seventh takes the element of the first, the one
  // wanted longest ago, once six are open.
  const files = Array.from({ length: 7 }, (_, i) => media('m' + i, 'a.mp4', { path: '/media/f' + i + '.mp4', name: 'f' + i + '.mp4' }));
  const p = project({ media: files, main: files.map((m, i) => clip('c' + i, m, 4 * i, 4)) });
  const answers = `{ 'fenn:url': () => ({ ok: true, copying: false, url: ${JSON.stringify(env.files.origin + '/f/a.mp4')} }) }`;
  const { page, context } = await openStage(env, p, { clock: true, answers });
  await ready(page);
  await pauseClock(page);
  // Each place an element is asked for while playing, against the file second of the clock then.
  await page.evaluate(() => {
    const real = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
    let n = 0;
    window.__jumps = [];
    Object.defineProperty(HTMLMediaElement.prototype, 'currentTime', { configurable: true, get: real.get, set(t) {
      if (!this.__n) this.__n = ++n;
      if (window.Stage.state().playing) window.__jumps.push({ el: this.__n, ahead: t - window.Session.time % 4 });
      real.set.call(this, t);
    } });
  });
  const jump = async () => {
    await page.evaluate(() => { window.__jumps = []; window.__stall(document.querySelector('.st-pool video'), window.Session.time % 4 - 0.5); });
    await runUntil(page, () => window.__jumps.length > 0);
    return page.evaluate(() => window.__jumps[0]);
  };
  const playAt = async (t) => {
    await page.evaluate((to) => window.Session.seek(to), t);
    await runUntil(page, () => window.Stage.state().slots.every((s) => s.ready && !s.seeking) && window.Stage.state().late === 0);
    await page.evaluate(() => window.Session.play());
    await runUntil(page, (to) => window.Session.time > to + 0.3 && !window.Stage.state().holding, t);
  };
  // Seeks of 0.4 s: the first jump lands 0.4 s behind the clock, the next is put that much ahead.
  await playAt(0.2);
  await page.evaluate(() => { window.__seekTakes = 400; });
  const first = await jump();
  await page.clock.runFor(1000);
  const learnt = await jump();
  assert.ok(learnt.el === first.el && learnt.ahead > 0.3, JSON.stringify({ first, learnt }));
  await page.evaluate(() => { window.Session.pause(); window.__seekTakes = 0; });
  for (const t of [7, 15, 23]) {
    await page.evaluate((to) => window.Session.seek(to), t);
    await page.clock.runFor(300);
    await runUntil(page, () => window.Stage.state().slots.every((s) => s.ready && !s.seeking));
  }
  // The seventh clip's element is the first's; its first jump is put only as far ahead as an
  // element takes to start.
  await playAt(24.5);
  const st = await page.evaluate(() => window.Stage.state());
  assert.equal(st.slots.find((s) => s.key === 'c6').path, '/media/f6.mp4');
  const fresh = await jump();
  assert.ok(fresh.el === first.el && fresh.ahead > 0 && fresh.ahead < 0.1, JSON.stringify({ first, fresh }));
  await context.close();
});

test('a player that skips ahead at each change of speed keeps its plain speed and only jumps', async () => {
  const { page, context } = await openStage(env, project({ media: [a], main: [clip('c1', a, 0, 4)] }), { clock: true });
  await ready(page);
  await pauseClock(page);
  await page.evaluate(() => window.Session.play());
  await runUntil(page, () => window.Session.time > 0.5 && !window.Stage.state().holding);
  await page.evaluate(() => {
    window.__rateSkip = 0.2;
    window.__rates = 0;
    window.__stall(document.querySelector('.st-pool video'), window.Session.time - 0.05);
  });
  await page.clock.runFor(2500);
  const r = await page.evaluate(() => ({ rates: window.__rates, st: window.Stage.state() }));
  // Nudged once, seen to skip, back to plain speed: never nudged again.
  assert.equal(r.rates, 2, JSON.stringify(r));
  assert.equal(r.st.slots[0].rate, 1);
  assert.ok(Math.abs(r.st.slots[0].off) <= 0.3, JSON.stringify(r));
  await context.close();
});

test('sound: the element volume up to 100 %, WebAudio above it, and a file WebAudio hears as silence plays plainly', async () => {
  const p = project({ media: [a], main: [clip('c1', a, 0, 4, { volume: 0.5 })] });
  p.tracks.push({ id: 'au', kind: 'audio', clips: [] });
  const { page, context } = await openStage(env, p);
  await ready(page);
  await page.evaluate(() => window.Session.play());
  await until(page, () => !window.Stage.state().holding && window.Session.time > 0.2);
  let s = await slot(page);
  assert.ok(Math.abs(s.volume - 0.5) < 0.003, String(s.volume));
  assert.equal(s.boosted, false);
  assert.equal(s.muted, false);
  // Loud clips go through WebAudio; an EQ does too.
  await page.evaluate(() => window.Session.edit('Volume', (q) => { q.tracks[0].clips[0].volume = 1.5; }));
  await until(page, () => window.Stage.state().slots[0].boosted);
  s = await slot(page);
  assert.equal(s.volume, 1);
  // Back to 100 % the chain stays, and an EQ alone keeps a file in WebAudio as well.
  await page.evaluate(() => window.Session.edit('EQ', (q) => { Object.assign(q.tracks[0].clips[0], { volume: 1, eq: { lowCut: 80 } }); }));
  await sleep(200);
  assert.deepEqual([(await slot(page)).boosted, (await slot(page)).volume], [true, 1]);
  await context.close();
  // WebAudio giving only zeros for 2 s: the element is replaced and plays at most at 100 %.
  const again = await openStage(env, project({ media: [a], main: [clip('c1', a, 0, 4, { volume: 1.5 })] }));
  await again.page.evaluate(() => { AnalyserNode.prototype.getFloatTimeDomainData = function (buf) { buf.fill(0); }; });
  await ready(again.page);
  await again.page.evaluate(() => window.Session.play());
  await until(again.page, () => window.Stage.state().slots.some((x) => x.boosted));
  const first = (await slot(again.page)).id;
  await until(again.page, (id) => { const x = window.Stage.state().slots; return x.length > 0 && x.every((y) => y.id !== id && !y.boosted && y.volume === 1); }, first, 6000);
  await again.context.close();
});

test('a muted track and a muted clip keep their elements muted', async () => {
  const p = project({ media: [a], main: [clip('c1', a, 0, 4, { muted: true })] });
  const { page, context } = await openStage(env, p);
  await ready(page);
  await page.evaluate(() => window.Session.play());
  await until(page, () => !window.Stage.state().holding && window.Session.time > 0.2);
  assert.equal((await slot(page)).muted, true);
  await context.close();
});

test('smooth slow motion: a second element sits one source frame ahead for the mix', async () => {
  const p = project({ media: [a], main: [clip('c1', a, 0, 4, { speed: 0.5, smooth: true })] });
  const { page, context } = await openStage(env, p);
  await until(page, () => window.Stage.state().slots.length === 2 && window.Stage.state().slots.every((s) => s.ready));
  // One frame in on the timeline the file is half a frame in: frames 0 and 1/30.
  await page.evaluate(() => window.Session.seek(1 / 30));
  await until(page, () => {
    const s = window.Stage.state().slots;
    const at = Object.fromEntries(s.map((x) => [x.key, x.at]));
    return s.every((x) => x.ready) && Math.abs(at.c1 - (1 / 60 + 0.001)) < 1e-6 && Math.abs(at['c1+'] - (1 / 30 + 0.001)) < 1e-6;
  });
  const keys = (await page.evaluate(() => window.Stage.state().slots.map((s) => s.key))).sort();
  assert.deepEqual(keys, ['c1', 'c1+']);
  // The mixed picture comes with the next drawing once both are on their frames.
  await until(page, () => window.Stage.gl.keys().includes('mix:c1'));
  await context.close();
});

test('a sound clip plays in an audio element of its own, opened ahead of its cut', async () => {
  const snd = media('s', 'a.mp4', { kind: 'audio', w: 0, h: 0 });
  const p = project({ media: [a, snd], main: [clip('c1', a, 0, 4)], tracks: [{ id: 'au', kind: 'audio', clips: [clip('s1', snd, 1, 2, { type: 'audio', in: 0.5, volume: 0.25 })] }] });
  const { page, context } = await openStage(env, p, { clock: true });
  // Paused and rested at 0: the sound starting within 1.5 s is opened and waits before its cut.
  await until(page, () => window.Stage.state().slots.some((s) => s.kind === 'audio' && s.ready));
  await ready(page);
  await pauseClock(page);
  const waiting = await page.evaluate(() => window.Stage.state().slots.find((s) => s.kind === 'audio'));
  assert.ok(Math.abs(waiting.at - (0.5 - 0.12 + 0.001)) < 1e-6, String(waiting.at));
  await page.evaluate(() => window.Session.play());
  await runUntil(page, () => window.Session.time > 1.5);
  const s = await page.evaluate(() => window.Stage.state().slots.find((x) => x.kind === 'audio'));
  assert.equal(s.paused, false);
  assert.ok(Math.abs(s.volume - 0.25) < 0.003, String(s.volume));
  const time = await page.evaluate(() => window.Session.time);
  assert.ok(Math.abs(s.time - (0.5 + time - 1)) < 0.05, String(s.time - (0.5 + time - 1)));
  await context.close();
});

test('playing, a picture that reaches the compositor empty keeps the track\'s last one, across a cut too, never a black box', async () => {
  // Two runs of one file: the second clip has an element of its own, opened ahead of its cut.
  const p = project({ media: [a], main: [clip('c1', a, 0, 2), clip('c2', a, 2, 3, { in: 0 })] });
  const { page, context } = await openStage(env, p, { clock: true });
  await ready(page);
  await pauseClock(page);
  await clearUploads(page);
  await page.evaluate(() => { window.Session.seek(0.5); window.Session.play(); });
  const lit = () => page.evaluate(() => {
    const c = window.Stage.frame(64);
    const d = c.getContext('2d').getImageData(32, 32, 1, 1).data;
    return d[0] + d[1] + d[2] > 120;
  });
  await runUntil(page, () => window.Session.time > 1 && !window.Stage.state().holding && window.Stage.state().pictures.length > 0);
  assert.equal(await lit(page), true);
  await page.evaluate(() => { window.__clear = true; });
  const dark = [];
  let late = false;
  // Across the cut, and for seconds after it: the page sees the pictures whole all along.
  while (await page.evaluate(() => window.Session.time < 4.6)) {
    await page.clock.runFor(16);
    if (!await lit()) dark.push(await page.evaluate(() => window.Session.time));
    late = late || await page.evaluate(() => window.Stage.state().late > 0);
  }
  assert.deepEqual([dark, late], [[], true]);
  await page.evaluate(() => { window.__clear = false; });
  await runUntil(page, () => window.Stage.state().late === 0, null, 1000);
  assert.equal(await lit(), true);
  await context.close();
});

test('a clip played to its end, then sought back into, paused or playing, shows its own pictures there, not its last one', async () => {
  // The first clip takes the file to its end; the second is another stretch of it.
  const p = project({ media: [a], main: [clip('c1', a, 0, 2, { in: 2 }), clip('c2', a, 2, 2, { in: 0 })] });
  const { page, context } = await openStage(env, p, { clock: true });
  await ready(page);
  await pauseClock(page);
  const middle = () => page.evaluate(() => [...window.Stage.frame(64).getContext('2d').getImageData(32, 32, 1, 1).data]);
  const magenta = (d) => d[0] > 200 && d[1] < 60 && d[2] > 200;
  for (const playing of [false, true]) {
    await page.evaluate(() => { window.__endSticks = true; window.Session.seek(1.5); window.Session.play(); });
    await runUntil(page, () => window.Session.time > 2.5, null, 3000);
    if (!playing) await page.evaluate(() => window.Session.pause());
    const ended = await page.evaluate(() => window.Stage.state().slots.find((s) => s.key === 'c1'));
    assert.ok(ended.paused && ended.time >= 4 - 1e-6, JSON.stringify(ended));
    // Sought back to 1 s, the file's 3 s: its picture there, and playing, the pictures after it.
    await page.evaluate(() => window.Session.seek(1));
    const there = () => page.evaluate((on) => {
      const st = window.Stage.state();
      const s = st.slots.find((x) => x.key === 'c1');
      return st.late === 0 && s.ready && (on ? !s.paused && s.time > 3.2 && window.Session.time > 1.2 : st.drawnAt === 1 && Math.abs(s.time - 3.001) < 1e-6);
    }, playing);
    const seen = [];
    for (let ran = 0; !await there(); ran += 16) {
      assert.ok(ran < 3000, 'there within 3 s of the page\'s time, ' + (playing ? 'playing' : 'paused'));
      seen.push(await middle());
      await page.clock.runFor(16);
    }
    await page.clock.runFor(100);
    seen.push(await middle());
    assert.deepEqual(seen.filter(magenta), [], playing ? 'playing' : 'paused');
    await page.evaluate(() => window.Session.pause());
  }
  await context.close();
});
