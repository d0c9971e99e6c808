// The preview benchmark's run in the real main window (the body of a self-test script; make.mjs
// puts `W2`, the project, and `RUNS` before it). It makes the W2 project, opens it in the editor
// at the window's own size, and RUNS times opens it, rests, presses play and watches the preview
// play the whole timeline to its end, reading Stage.state(): a new drawing shows as a new `draws`
// count, and its `drawnAt` says which frame of the timeline it showed.
// Each play writes one check whose info holds its figures (bench/preview.sh reads them).
const $q = (selector, root = document) => root.querySelector(selector);
const fenn = window.app.fenn;
const S = window.Session, St = window.Stage;

await t.until(() => { const e = $q('#home-empty'); return e && !e.hidden; }, 'the Projects page', 20000);
const made = await fenn.new({ name: 'W2', format: W2.format });
const project = made && (made.project || (made.ok && made.ok.project));
await t.check('the W2 project is made', !!(project && project.id), made);
Object.assign(project, { media: W2.media, tracks: W2.tracks });
const saved = await fenn.save(project);
await t.check('the W2 project is saved', !!saved && saved.ok !== false && !saved.error, saved);
await window.Editor.open(project.id);
await t.until(() => window.Editor.isOpen() && S.project && S.project.id === project.id, 'the W2 project in the editor', 20000);
const length = window.FennModel.length(S.project);
const fps = S.project.format.fps;
await t.check('the W2 timeline is 60 s long', Math.abs(length - 60) < 1e-6, length);

const settled = () => {
  const s = St.state();
  return !s.playing && s.drawnAt === S.time && !s.standIn && s.late === 0 && s.broken.length === 0 &&
    s.slots.some((x) => x.kind === 'video' && x.ready && !x.seeking) ? s : null;
};
await t.until(settled, 'the first picture', 30000);

const glInfo = () => {
  const g = St.gl && St.gl.gl;
  if (!g) return null;
  const dbg = g.getExtension('WEBGL_debug_renderer_info');
  return {
    webgl2: typeof WebGL2RenderingContext === 'function' && g instanceof WebGL2RenderingContext,
    renderer: String(g.getParameter(dbg ? dbg.UNMASKED_RENDERER_WEBGL : g.RENDERER)),
    vendor: String(g.getParameter(dbg ? dbg.UNMASKED_VENDOR_WEBGL : g.VENDOR)),
  };
};
const first = St.state();
await t.check('where it plays', true, {
  window: [window.innerWidth, window.innerHeight], dpr: window.devicePixelRatio,
  canvas: [first.size.W, first.size.H], gl: glInfo(),
  frameCallback: typeof HTMLVideoElement.prototype.requestVideoFrameCallback === 'function',
});

// Media elements that fail: which file, the error's code and words, and where the play was.
const failures = [];
const pool = $q('.st-pool');
const hooked = new WeakSet();
const hook = (v) => {
  if (hooked.has(v)) return;
  hooked.add(v);
  v.addEventListener('error', () => failures.push({
    file: v.src.slice(v.src.lastIndexOf('/') + 1), code: v.error ? v.error.code : null,
    message: v.error ? v.error.message : '', at: Math.round(S.time * 100) / 100,
  }));
};
pool.querySelectorAll('video').forEach(hook);
new MutationObserver(() => pool.querySelectorAll('video').forEach(hook)).observe(pool, { childList: true });

// Watches one play to its end. A drawing shows as a new `draws` count; it is looked for every 10 ms
// (drawings come from animation frames and from the preview's own timer, and a hidden or slow
// window gets few animation frames), and `unsampled` counts the drawings that fell between two
// looks. The animation frames are counted apart: they are the screen updates the page got.
const watch = () => new Promise((resolve, reject) => {
  const samples = [];
  let last = St.state().draws, frames = 0, began = false, done = false;
  const limit = setTimeout(() => finish(new Error('the play did not end')), (length + 30) * 1000);
  const finish = (err) => {
    done = true;
    clearTimeout(limit);
    clearInterval(looking);
    if (err) reject(err); else resolve({ samples, frames });
  };
  const look = () => {
    const s = St.state();
    if (s.draws !== last) {
      samples.push({
        at: performance.now(), t: s.drawnAt, n: s.draws - last, holding: s.holding, late: s.late > 0, pictures: s.pictures || [],
        slots: s.slots.filter((x) => x.kind === 'video').map((x) => ({ key: x.key, ready: x.ready, seeking: x.seeking, paused: x.paused, time: x.time })),
      });
      last = s.draws;
    }
    if (s.playing) began = true;
    if (began && !s.playing) finish(null);
  };
  const looking = setInterval(look, 10);
  const frame = () => { if (done) return; frames++; requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
});

const figures = (samples, frames, startedAt, endedAt) => {
  const run = samples.filter((x) => !x.holding && x.t !== null);
  const frameOf = (x) => Math.floor(x.t * fps + 1e-6);
  const shown = new Set(run.map(frameOf));
  const whole = new Set(run.filter((x) => !x.late).map(frameOf));
  const firstFrame = Math.min(...shown), lastFrame = Math.max(...shown);
  const wall = (run[run.length - 1].at - run[0].at) / 1000;
  let gap = 0;
  for (let i = 1; i < run.length; i++) gap = Math.max(gap, run[i].at - run[i - 1].at);
  // How far the videos' pictures were behind the clock, and the longest one picture of a track
  // stayed on the screen while the clock ran on (from the drawing that first showed it to the
  // first that showed another).
  // What the slots were doing then (ready, seeking, paused, at which second of their file), to
  // tell a seek on its way from an element that stands still.
  let lag = 0, stayed = 0, lagAt = null, stayedAt = null, lagOf = '', lagSlots = null, stayedSlots = null;
  const since = new Map();
  const doing = (x) => x.slots.map((v) => `${v.key} ${v.seeking ? 'seeking' : v.ready ? 'ready' : 'not ready'}${v.paused ? ' paused' : ''} at ${v.time.toFixed(2)}`).join('; ');
  for (const x of run) {
    for (const q of x.pictures) {
      if (x.t - q.shows > lag) { lag = x.t - q.shows; lagAt = x.t; lagOf = (q.held ? 'held ' : '') + q.key; lagSlots = doing(x); }
      const was = since.get(q.track);
      if (!was || Math.abs(was.shows - q.shows) > 1e-6) since.set(q.track, { shows: q.shows, at: x.at, t: x.t, slots: doing(x) });
      else if (x.t > was.t && x.at - was.at > stayed) { stayed = x.at - was.at; stayedAt = was.t; stayedSlots = was.slots + ' -> ' + doing(x); }
    }
  }
  return {
    seconds: Math.round(wall * 1000) / 1000,
    draws: run.reduce((a, x) => a + x.n, 0),
    unsampled: run.reduce((a, x) => a + x.n - 1, 0),
    frames: shown.size,
    timelineFrames: lastFrame - firstFrame + 1,
    dropped: lastFrame - firstFrame + 1 - shown.size,
    fps: Math.round((shown.size - 1) / wall * 100) / 100,
    wholeFrames: whole.size,
    wholeFps: Math.round(whole.size / wall * 100) / 100,
    drawsPerSecond: Math.round(run.reduce((a, x) => a + x.n, 0) / wall * 100) / 100,
    animationFramesPerSecond: Math.round(frames / ((endedAt - startedAt) / 1000) * 100) / 100,
    longestGapMs: Math.round(gap),
    lateDraws: run.filter((x) => x.late).length,
    lateShare: Math.round(run.filter((x) => x.late).length / run.length * 1000) / 1000,
    heldMs: run.length ? Math.round(run[0].at - startedAt) : null,
    lagMs: Math.round(lag * 1000),
    lagAt,
    lagOf,
    lagSlots,
    stayedMs: Math.round(stayed),
    stayedAt,
    stayedSlots,
    from: firstFrame / fps, to: lastFrame / fps,
  };
};

// Each play opens the project afresh, so a file that one play could not show (the preview then
// leaves it out for as long as the project is open) is tried again by the next.
for (let i = 1; i <= RUNS; i++) {
  if (i > 1) await window.Editor.open(project.id);
  await t.until(() => S.project && S.project.id === project.id && S.time === 0 && settled(), 'the picture at the start', 30000);
  await t.sleep(2000);  // rested: the clips ahead are opened and put in place
  const startedAt = performance.now();
  const watching = watch();
  $q('.st-play').click();
  const { samples, frames } = await watching;
  const endedAt = performance.now();
  const f = figures(samples, frames, startedAt, endedAt);
  f.failures = failures.splice(0);
  await t.check('play ' + i, f.frames > 0 && f.to >= length - 1, f);
}

// Seeks while paused, as clicks on the ruler make them: from each time the next, in different
// clips; the wait is until the picture drawn is the one of the new time, every video's own and
// none held over from before (a drawing is looked for every 10 ms).
const seeks = [];
for (const to of [20.5, 3.2, 41.7, 12.9, 55.1, 30.4, 7.7, 47.3]) {
  await t.sleep(800);
  const asked = performance.now();
  S.seek(to);
  const there = () => {
    const s = St.state();
    return s.drawnAt === to && s.late === 0 && s.pictures.length > 0 &&
      s.pictures.every((q) => !q.held && Math.abs(q.shows - to) < 1.5 / fps);
  };
  const done = await t.until(there, 'the picture at ' + to + ' s', 10000).then(() => true, () => false);
  seeks.push({ to, ms: done ? Math.round(performance.now() - asked) : null });
}
// A seek that never showed its picture within 10 s is a figure too (null), not a failed run.
await t.check('seeks', true, seeks);

// A picture of the preview mid-play for a look (taken after the plays, so it costs them nothing).
S.seek(6);
await t.sleep(3000);
await t.shot('preview-w2');
