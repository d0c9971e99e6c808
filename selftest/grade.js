// The preview and the Color page in the program: the phone video drawn upright in the preview at
// the line, played for a moment; then on the Color page its saturation taken all the way down,
// which the preview shows at once, and exported: expect.mjs finds a file without colour.
await newProject('Grey coast');
const [phone] = await importFiles(['phone.mp4']);
const clip = () => mainClips()[0];

// Grey levels of a picture at 45x80, read through a canvas.
const levels = (source) => {
  const c = document.createElement('canvas');
  c.width = 45;
  c.height = 80;
  const g = c.getContext('2d', { willReadFrequently: true });
  g.drawImage(source, 0, 0, 45, 80);
  const px = g.getImageData(0, 0, 45, 80).data;
  const grey = [], colour = [];
  for (let i = 0; i < px.length; i += 4) {
    grey.push(0.299 * px[i] + 0.587 * px[i + 1] + 0.114 * px[i + 2]);
    colour.push(Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]));
  }
  return { grey, colour: colour.reduce((a, b) => a + b, 0) / colour.length };
};
const correlation = (a, b) => {
  const mean = (x) => x.reduce((s, v) => s + v, 0) / x.length;
  const ma = mean(a), mb = mean(b);
  let ab = 0, aa = 0, bb = 0;
  for (let i = 0; i < a.length; i++) { ab += (a[i] - ma) * (b[i] - mb); aa += (a[i] - ma) ** 2; bb += (b[i] - mb) ** 2; }
  return ab / Math.sqrt(aa * bb);
};
const loaded = (src) => new Promise((resolve) => { const i = new Image(); i.onload = () => resolve(i); i.onerror = () => resolve(null); i.src = src; });

// The engine's own upright frame at 1 s, to hold the preview against.
const made = await t.call('fenn:frames', { path: phone.path, times: [1], height: 320 });
const engine = levels(await loaded(made.frames[0]));
const preview = async (what) => {
  let got = null;
  await t.until(() => { got = window.Stage.frame(320); return got; }, what, LONG);
  return levels(got);
};

S().seek(1);
await t.until(() => window.Stage.state().drawnAt !== undefined && !window.Stage.state().holding, 'the preview at 1 s', LONG);
await t.sleep(300);
const shown = await t.until(async () => {
  const p = await preview('the preview drawn');
  return correlation(p.grey, engine.grey) > 0.9 ? p : null;
}, 'the preview to show the frame at 1 s', LONG).catch(async () => preview('the preview drawn'));
const flipped = shown.grey.slice().reverse();
await t.check('the preview shows the upright frame at the line',
  correlation(shown.grey, engine.grey) > 0.9 && correlation(flipped, engine.grey) < 0.5,
  { same: correlation(shown.grey, engine.grey), turned: correlation(flipped, engine.grey) });
await t.check('the preview is in colour', shown.colour > 40, shown.colour);
await t.shot('preview-at-1s');

// Play goes on from the line and stops where it is paused.
S().play();
await t.until(() => S().time > 1.4, 'the time to move while playing', LONG);
S().pause();
const stopped = S().time;
await t.sleep(300);
await t.check('pausing stops the time', S().time === stopped && !window.Stage.state().playing, { stopped, now: S().time });

// The Color page: saturation all the way down on the clip's grade.
S().seek(1);
$q('.ce-mode [data-mode="color"]').click();
await t.until(() => window.Color.isOn() && $q('.co-page'), 'the Color page', LONG);
await t.until(() => $q('.co-clips .co-clip.on[data-id="' + clip().id + '"]'), 'the clip to grade', LONG);
const wheels = $q('.co-tabs [data-tab="wheels"]');
if (!wheels.classList.contains('on')) wheels.click();
const sat = await t.until(() => $all('.co-slider .co-num').find((n) => n.getAttribute('aria-label') === 'Saturation'),
  'the Saturation field', LONG);
sat.value = '-100';
sat.dispatchEvent(new Event('change', { bubbles: true }));
await t.until(() => clip().grade && window.Grade.isGraded(clip()), 'the grade on the clip', LONG);
const node = clip().grade.nodes[0];
await t.equal('the grade has the saturation taken down', node.sat, -100);
await t.check('the clip is marked graded in the strip', $q('.co-clip[data-id="' + clip().id + '"]').classList.contains('graded'));
const grey = await t.until(async () => {
  const p = await preview('the graded preview');
  return p.colour < 6 ? p : null;
}, 'the preview without colour', LONG).catch(async () => preview('the graded preview'));
await t.check('the preview shows the grade at once', grey.colour < 6, grey.colour);
await t.shot('color-page');
await scheme(true);
await t.shot('color-page-dark');
await scheme(false);
$q('.ed-top [data-do="undo"]').click();
await t.equal('Undo takes the grade off', window.Grade.isGraded(clip()), false);
$q('.ed-top [data-do="redo"]').click();
await t.equal('Redo puts it back', clip().grade.nodes[0].sat, -100);
$q('.ce-mode [data-mode="edit"]').click();
await t.until(() => !window.Color.isOn(), 'the Edit page again');
await saved();

await exportAs('Grey');
$q('[data-done]').click();
