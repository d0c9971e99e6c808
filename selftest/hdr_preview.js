// A phone's HLG clip in the preview: first from the file itself, then, once the program's copy in
// the project's colours is made, from the copy; its colours are then those of the engine's own
// frame (the export's), not the player's washed-out reading. Then two full-range clips, whose
// levels the player stretches a second time: the preview against the frame the engine saves.
const sources = (await t.folder()) + '-media';
await newProject('Bright coast');
const before = S().project.media.length;
await t.chooseFiles([sources + '/hlg.mp4']);
(await t.until(() => $q('.ce-lib [data-act="import"]'), 'the library\'s Import')).click();
await t.until(() => S().project.media.length > before && mainClips().length > 0, 'the clip on the timeline', LONG);
const clip = S().project.media.find((m) => m.name === 'hlg.mp4');

const loaded = (src) => new Promise((resolve) => { const i = new Image(); i.onload = () => resolve(i); i.onerror = () => resolve(null); i.src = src; });
const at = (source, x, y) => {
  const c = document.createElement('canvas');
  c.width = 64;
  c.height = 36;
  const g = c.getContext('2d', { willReadFrequently: true });
  g.drawImage(source, 0, 0, 64, 36);
  const d = g.getImageData(Math.round(x * 64), Math.round(y * 36), 1, 1).data;
  return [d[0], d[1], d[2]];
};
const near = (a, b, most) => a.every((v, i) => Math.abs(v - b[i]) <= most);

const made = await t.call('fenn:frames', { path: clip.path, times: [1], height: 360 });
const engine = await loaded(made.frames[0]);
const want = { red: at(engine, 0.25, 0.5), grey: at(engine, 0.75, 0.5) };
await t.check('the engine reads the clip in the project\'s colours',
  near(want.red, [145, 26, 26], 8) && near(want.grey, [159, 159, 159], 8), want);

S().seek(1);
// The copy is made in the background; the page is told and plays it from the same place.
let shown = null;
await t.until(async () => {
  const url = (await t.call('fenn:url', clip.path)).url || '';
  if (!url.includes('/videos/')) return null;
  const f = window.Stage.frame(360);
  if (!f) return null;
  shown = { red: at(f, 0.25, 0.5), grey: at(f, 0.75, 0.5), url };
  return near(shown.red, want.red, 10) && near(shown.grey, want.grey, 10);
}, 'the preview to show the copy in the engine\'s colours', 90000).catch(() => null);
await t.check('the preview shows the engine\'s colours', !!shown && near(shown.red, want.red, 10) && near(shown.grey, want.grey, 10),
  { shown, want });
await t.shot('hdr-preview');

// Full-range clips: once their copies are made, the preview is the saved frame within 3 levels.
const fullNames = ['full.mp4', 'camera.mov'];
await t.chooseFiles(fullNames.map((n) => sources + '/' + n));
$q('.ce-lib [data-act="import"]').click();
await t.until(() => fullNames.every((n) => S().project.media.some((m) => m.name === n)), 'the full-range clips imported', LONG);
for (const name of fullNames) {
  const m = S().project.media.find((x) => x.name === name);
  if (!mainClips().some((c) => c.media === m.id)) {
    S().edit('Lay out', (q) => { FennModel.insertMain(q, FennModel.newClip(q, m.id, 'video'), mainClips().length); });
  }
  const c = await t.until(() => mainClips().find((x) => x.media === m.id), 'the clip of ' + name + ' on the timeline', LONG);
  const when = c.start + 1;
  S().select([c.id]);
  S().seek(when);
  const p = S().project;
  const drawnTexts = await window.ExportUI.texts(p, Math.min(p.format.w, p.format.h));
  const frame = await window.app.fenn.saveFrame({ project: p, t: when, texts: drawnTexts.texts, textScales: drawnTexts.textScales,
    grades: await window.ExportUI.grades(p) });
  const saved = await new Promise((resolve) => {
    const i = new Image();
    i.crossOrigin = 'anonymous';
    i.onload = () => resolve(i);
    i.onerror = () => resolve(null);
    t.call('fenn:url', frame.file).then((r) => { i.src = r.url; });
  });
  // The clip fills the frame's width at its middle: the thirds at a sixth, a half and five sixths.
  const thirds = (source) => [1 / 6, 1 / 2, 5 / 6].map((x) => at(source, x, 0.5));
  const wanted = thirds(saved);
  let seen = null;
  await t.until(async () => {
    const url = (await t.call('fenn:url', m.path)).url || '';
    if (!url.includes('/videos/') || window.Stage.state().drawnAt !== when) return null;
    const f = window.Stage.frame(1080);
    if (!f) return null;
    seen = { preview: thirds(f), url };
    return seen.preview.every((v, i) => near(v, wanted[i], 3));
  }, 'the preview of ' + name + ' to be the saved frame', 90000).catch(() => null);
  await t.check('the preview of ' + name + ' is the saved frame within 3 levels', !!seen && seen.preview.every((v, i) => near(v, wanted[i], 3)),
    { seen, wanted });
  await t.check('the saved frame of ' + name + ' holds the file\'s levels', near(wanted[0], [30, 30, 30], 3) && near(wanted[1], [220, 220, 220], 3), wanted);
  await t.shot('full-range-' + name);
}
