// Pictures as people have them, through the real program: a big picture that is slow to decode
// (first on the timeline, so the preview draws it at once), a 108-megapixel photo, a HEIC photo,
// a TIFF, a picture named with "%", "#" and blanks (beside one named as the first one's "%"
// is written in an address), and an animated GIF and WebP (whose first frame is the picture). Imported through the library, laid on the timeline, each shown in
// the preview and held against the frame the engine saves at the same time; every accepted
// picture and video ending loaded by the web view itself; exported; expect.mjs reads the
// project file and the video afterwards. The pictures are made by media_kinds.sh before the run.
const sources = (await t.folder()) + '-media';
const NAMES = ['slow.png', 'big.jpg', 'phone.heic', 'scan.tiff', '50% off #1.png', '50%25 off.png', 'moving.gif', 'moving.webp'];
const fenn = window.app.fenn;

await newProject('Kinds');
await t.chooseFiles(NAMES.map((n) => sources + '/' + n));
$q('.ce-lib [data-act="import"]').click();
await t.until(() => S().project.media.length >= NAMES.length, 'the imported pictures', LONG);
const pics = NAMES.map((n) => S().project.media.find((m) => m.name === n));
await t.equal('the pictures are read with their own sizes', pics.map((m) => m && [m.kind, m.w, m.h]),
  [['image', 4096, 4096], ['image', 12000, 9000], ['image', 1200, 900], ['image', 640, 480], ['image', 640, 480], ['image', 640, 480],
    ['image', 320, 240], ['image', 320, 240]]);
const onDisk = (await t.call('fenn:open', S().project.id)).project;
await t.equal('the import is in the project file at once', onDisk.media.map((m) => m.name).sort(), NAMES.slice().sort());

// Each address the page is given loads in the web view, and no picture past 4096 pixels.
const loadPicture = (src) => new Promise((resolve) => {
  const img = new Image();
  img.crossOrigin = 'anonymous';
  img.onload = () => resolve(img);
  img.onerror = () => resolve(null);
  img.src = src;
});
const addressOf = async (path) => { const r = await fenn.url(path); return r && (r.url || (r.ok && r.ok.url)); };
const colourOf = (img) => {
  const c = document.createElement('canvas');
  c.width = 8;
  c.height = 8;
  const g = c.getContext('2d', { willReadFrequently: true });
  g.drawImage(img, 0, 0, 8, 8);
  const px = g.getImageData(4, 4, 1, 1).data;
  return [px[0], px[1], px[2]];
};
const sizes = [];
for (const m of pics) {
  const img = await loadPicture(await addressOf(m.path));
  sizes.push(img && [img.naturalWidth, img.naturalHeight]);
}
await t.equal('the web view draws every picture, the big one at 4096 pixels at most', sizes,
  [[4096, 4096], [4096, 3072], [1200, 900], [640, 480], [640, 480], [640, 480], [320, 240], [320, 240]]);
const red = colourOf(await loadPicture(await addressOf(pics[NAMES.indexOf('50% off #1.png')].path)));
const blue = colourOf(await loadPicture(await addressOf(pics[NAMES.indexOf('50%25 off.png')].path)));
await t.check('the name with "%" shows its own file, and the name like its address its own', red[0] > 150 && red[2] < 90 &&
  blue[2] > 150 && blue[0] < 90, { red, blue });

// Every accepted picture and video ending, loaded by the web view from the address it is given.
const KINDS = ['k.jpg', 'k.jpeg', 'k.png', 'k.webp', 'k.gif', 'k.bmp', 'k.tif', 'k.heic', 'v.mp4', 'v.mov', 'v.m4v'];
const listed = await t.call('fenn:import-paths', KINDS.map((n) => sources + '/kinds/' + n));
await t.equal('every ending is accepted', (listed.media || []).map((m) => m.name), KINDS);
const loadVideo = (src) => new Promise((resolve) => {
  const v = document.createElement('video');
  v.muted = true;
  v.crossOrigin = 'anonymous';
  v.preload = 'auto';
  let late = 0;
  // Answered once: the element is emptied then, never again later.
  const end = (ok) => {
    if (!late) return;
    clearTimeout(late);
    late = 0;
    v.onloadeddata = null;
    v.onerror = null;
    resolve(ok ? [v.videoWidth, v.videoHeight] : null);
    v.removeAttribute('src');
    v.load();
  };
  v.onloadeddata = () => end(true);
  v.onerror = () => end(false);
  late = setTimeout(() => end(false), 15000);
  v.src = src;
});
const drawn = {};
for (const m of listed.media || []) {
  const src = await addressOf(m.path);
  if (m.kind === 'video') drawn[m.name] = await loadVideo(src);
  else { const img = await loadPicture(src); drawn[m.name] = img && [img.naturalWidth, img.naturalHeight]; }
}
await t.equal('the web view shows every accepted ending', drawn,
  Object.fromEntries(KINDS.map((n) => [n, n.startsWith('v.') ? [160, 90] : [64, 48]])));

// On the timeline one after the other, each seen in the preview and held against the saved frame.
S().edit('Lay out', (q) => {
  pics.forEach((m, i) => { const c = FennModel.newClip(q, m.id, 'image'); FennModel.insertMain(q, c, i); });
});
await t.until(() => mainClips().length === pics.length, 'the pictures on the timeline', LONG);
await saved();

const cells = (source, w, h) => {
  const c = document.createElement('canvas');
  c.width = 9;
  c.height = 16;
  const g = c.getContext('2d', { willReadFrequently: true });
  g.drawImage(source, 0, 0, w, h, 0, 0, 9, 16);
  return Array.from(g.getImageData(0, 0, 9, 16).data);
};
const apart = (a, b) => {
  let sum = 0, n = 0;
  for (let i = 0; i < a.length; i += 4) { for (let k = 0; k < 3; k++) sum += Math.abs(a[i + k] - b[i + k]); n += 3; }
  return sum / n;
};
for (const clip of mainClips().slice()) {
  const m = S().project.media.find((x) => x.id === clip.media);
  const at = clip.start + clip.dur / 2;
  S().select([clip.id]);
  if (m.name.startsWith('moving')) {
    // Read ahead of its cut and only shown 1.2 s later: an animation would be on its second frame.
    S().seek(clip.start - 1);
    await t.sleep(1200);
  }
  S().seek(at);
  await t.until(() => { const s = window.Stage.state(); return s.drawnAt !== undefined && !s.holding && s.late === 0; },
    'the preview of ' + m.name, LONG).catch(() => null);
  await t.sleep(500);
  const state = window.Stage.state();
  await t.check(m.name + ' is shown in the preview', !state.broken.includes(m.path) &&
    !$q('.ce-stage').textContent.includes('can\u2019t be shown'),
    { broken: state.broken });
  const preview = await t.until(() => window.Stage.frame(320), 'the preview picture of ' + m.name, LONG);
  const p = S().project;
  const drawnTexts = await window.ExportUI.texts(p, Math.min(p.format.w, p.format.h));
  const frame = await fenn.saveFrame({ project: p, t: at, texts: drawnTexts.texts, textScales: drawnTexts.textScales,
    grades: await window.ExportUI.grades(p) });
  await t.check('the frame of ' + m.name + ' is saved', frame && frame.ok === true && !!frame.file, frame);
  const still = await loadPicture(await addressOf(frame.file));
  const gap = apart(cells(preview, preview.width, preview.height), cells(still, still.naturalWidth, still.naturalHeight));
  await t.check('the preview of ' + m.name + ' is the saved frame', gap < 16, { gap });
  await t.shot('preview-' + NAMES.indexOf(m.name));
}

await exportAs('Kinds');
await saved();
