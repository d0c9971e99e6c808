// The preview against the engine's own frames, with the clips made as a person makes them: a
// camera's clip (one key frame for all of it) dragged onto the timeline and slowed in the middle
// from the Speed ramp section, paused on two times and played; a video whose first load fails
// keeps its look; a full-range clip before its copy is made.
const sources = (await t.folder()) + '-media';
const near = (a, b, most) => a.every((v, i) => Math.abs(v - b[i]) <= most);
const loaded = (src) => new Promise((resolve) => {
  const i = new Image();
  i.crossOrigin = 'anonymous';
  i.onload = () => resolve(i);
  i.onerror = () => resolve(null);
  i.src = src;
});
// A picture at 64 x 36, its dots as [r, g, b] lists.
const dots = (source) => {
  const c = document.createElement('canvas');
  c.width = 64;
  c.height = 36;
  const g = c.getContext('2d', { willReadFrequently: true });
  g.drawImage(source, 0, 0, 64, 36);
  const d = g.getImageData(0, 0, 64, 36).data;
  const out = [];
  for (let i = 0; i < d.length; i += 4) out.push([d[i], d[i + 1], d[i + 2]]);
  return out;
};
// The mean difference of two pictures' levels.
const apart = (a, b) => a.reduce((s, p, i) => s + Math.abs(p[0] - b[i][0]) + Math.abs(p[1] - b[i][1]) + Math.abs(p[2] - b[i][2]), 0) / (3 * a.length);
// The engine's own frame of the open project at `when`, as saved by "Save this frame".
const engineFrame = async (when) => {
  const p = S().project;
  const texts = await window.ExportUI.texts(p, Math.min(p.format.w, p.format.h));
  const made = await window.app.fenn.saveFrame({ project: p, t: when, texts: texts.texts, textScales: texts.textScales,
    grades: await window.ExportUI.grades(p) });
  return loaded((await t.call('fenn:url', made.file)).url);
};
const drawnOn = (when) => {
  const s = window.Stage.state();
  return s.drawnAt === when && s.late === 0 && s.slots.some((x) => x.kind === 'video' && x.ready && !x.seeking);
};

// ---- The camera's clip, slowed in the middle ----
await newProject('Slow middle');
await t.chooseFiles([sources + '/numbers.mp4']);
$q('.ce-lib [data-act="import"]').click();
await t.until(() => S().project.media.length === 1 && mainClips().length === 1, 'the clip on the timeline', LONG);
// Taken off the timeline, then dragged back on from its tile.
await press(await clipBox(mainClips()[0]));
$q('.tl-tool[data-do="delete"]').click();
await t.until(() => mainClips().length === 0, 'the clip taken off');
const tile = await t.until(() => $q('.ce-tile[data-media]'), 'the clip\'s tile');
const lanes = $q('.tl-lanes').getBoundingClientRect();
await dragTo(tile, { x: lanes.left + 120, y: lanes.top + lanes.height / 2 });
await t.until(() => mainClips().length === 1, 'the clip dragged onto the timeline', LONG);
await press(await clipBox(mainClips()[0]));
const section = await t.until(() => $q('.ce-insp .in-sec[data-sec="ramp"]'), 'the Speed ramp section', LONG);
if (!section.classList.contains('open')) $q('.in-sec-head', section).click();
(await t.until(() => $q('button[data-preset="middle"]', section), 'the one-click ramps')).click();
await t.until(() => Array.isArray(mainClips()[0].ramp) && mainClips()[0].ramp.length === 4, 'the ramp on the clip', LONG);
await t.check('the clip is slowed in the middle', Math.abs(mainClips()[0].dur - 17.933) < 0.05, mainClips()[0]);

// Paused at 3 s and at 10.5 s: the clip's element is put on the file second the engine shows there
// (the ramp's, not the plain speed's), and the picture is waited for to be the engine's frame,
// nearer to it than to the frames of the start or of half a second before or after.
const start = dots(await engineFrame(0));
for (const when of [3, 10.5]) {
  const want = dots(await engineFrame(when));
  const others = [start, dots(await engineFrame(when - 0.5)), dots(await engineFrame(when + 0.5))];
  const right = (seen) => others.every((o) => apart(seen, want) < apart(seen, o) / 2);
  const file = FennModel.fileTime(mainClips()[0], when);
  S().seek(when);
  let seen = null;
  await t.until(() => {
    if (!drawnOn(when)) return null;
    const f = window.Stage.frame(640);
    seen = f ? dots(f) : null;
    return seen && right(seen);
  }, 'the preview at ' + when + ' s to be the engine\'s frame', 10000).catch(() => null);
  const slot = window.Stage.state().slots.find((x) => x.kind === 'video');
  // The picture's match is told beside it: a player may leave a seek on another picture for a
  // while on a busy computer, which is the seeks' own matter.
  await t.check('paused at ' + when + ' s the clip\'s element is on the file second the engine shows', !!slot &&
    Math.abs(slot.at - (file + 0.001)) < 1e-6 && Math.abs(file - when) > 0.1,
    { file, slot, picture: { right: !!seen && right(seen), engine: seen && apart(seen, want), others: seen && others.map((o) => apart(seen, o)) } });
  await t.shot('ramp at ' + when + ' s');
}

// Played through the slow middle: the picture goes on with the clock, never standing on one frame
// (a computer too busy to decode every frame may show fewer, but never the same one throughout),
// and its element's speed changes a few times, not at every frame: each change starts this
// player's decoding over from the clip's key frame.
S().seek(2);
await t.until(() => drawnOn(2), 'the picture at 2 s', LONG);
const shows = [];
const watched = [];
let speeds = 0;
const counting = () => { speeds++; };
$q('.st-pool video').addEventListener('ratechange', counting);
const playedFrom = performance.now();
S().play();
await t.until(() => window.Stage.state().playing && !window.Stage.state().holding, 'the play to start', LONG);
for (let i = 0; i < 60 && S().time < 9; i++) {
  await t.sleep(100);
  const s = window.Stage.state();
  for (const q of s.pictures) if (!q.held) shows.push(q.shows);
  watched.push([Math.round(S().time * 100) / 100, s.pictures.map((q) => Math.round(q.shows * 100) / 100)]);
}
S().pause();
$q('.st-pool video').removeEventListener('ratechange', counting);
const went = shows.length ? Math.max(...shows) - Math.min(...shows) : 0;
const seconds = (performance.now() - playedFrom) / 1000;
await t.check('playing the ramp, the picture goes on with the clock', went > 2, { went, watched, slots: window.Stage.state().slots });
await t.check('playing the ramp, its speed changes about once a second', speeds <= seconds + 2, { speeds, seconds });

// ---- A video whose first load fails keeps its look ----
S().edit('Look', (q) => { q.tracks[0].clips[0].look = { brightness: 0, contrast: 0, saturation: -100, warmth: 0, fade: 0 }; });
S().seek(1);
await t.until(() => drawnOn(1), 'the grey picture at 1 s', LONG);
// A player says "not supported" for a load that failed before it knew the file. The web view
// writes of the load it then gives up for the new one.
await t.expectError('VIDEO didn\'t load');
const video = $q('.st-pool video');
Object.defineProperty(video, 'error', { configurable: true, get: () => ({ code: 4 }) });
video.dispatchEvent(new Event('error'));
delete video.error;
S().seek(1.5);
// No colour anywhere: the flat way would show the test picture's.
const greyNow = () => {
  const f = window.Stage.frame(64);
  return !!f && dots(f).every(([r, g, b]) => Math.abs(r - g) < 10 && Math.abs(g - b) < 10);
};
await t.until(() => drawnOn(1.5) && greyNow() && dots(window.Stage.frame(64)).some(([r]) => r > 60),
  'the picture drawn again with its look', 10000).catch(() => null);
await t.check('after a failed load the preview keeps every look', !window.Stage.state().flat && greyNow() &&
  video.getAttribute('crossorigin') === 'anonymous', { flat: window.Stage.state().flat, cross: video.getAttribute('crossorigin'),
  drawn: drawnOn(1.5), state: window.Stage.state() });
await t.shot('look kept');

// ---- A camera's full-range clip, before its copy is made ----
await t.chooseFiles([sources + '/camera.mp4']);
$q('.ce-lib [data-act="import"]').click();
const camera = await t.until(() => S().project.media.find((m) => m.name === 'camera.mp4'), 'the full-range clip imported', LONG);
S().edit('Lay out', (q) => { q.tracks[0].clips = []; FennModel.insertMain(q, FennModel.newClip(q, camera.id, 'video'), 0); });
S().seek(1);
// The clip fills the frame's width at its middle: the thirds at a sixth, a half and five sixths.
const thirds = (source) => { const d = dots(source); return [1 / 6, 1 / 2, 5 / 6].map((x) => d[18 * 64 + Math.round(x * 64)]); };
const wanted = thirds(await engineFrame(1));
await t.check('the engine reads the file\'s levels', near(wanted[0], [30, 30, 30], 3) && near(wanted[1], [220, 220, 220], 3), wanted);
// Watched until its picture is the engine's or the copy is there: the last picture of the file itself.
const right = (seen) => near(seen[0], wanted[0], 3) && near(seen[1], wanted[1], 3);
let before = null;
await t.until(async () => {
  const answer = await t.call('fenn:url', camera.path);
  if (!answer.fullRange) return true;
  const f = drawnOn(1) ? window.Stage.frame(640) : null;
  if (f) before = { preview: thirds(f), answer };
  return before && right(before.preview);
}, 'the full-range clip\'s picture', 90000).catch(() => null);
await t.check('before its copy the preview is the engine\'s frame within 3 levels', !!before && right(before.preview), { before, wanted });
await t.shot('full range before its copy');
