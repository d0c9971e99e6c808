// A red video dissolving into a blue one, plain, slowed to 0.5x, and slowed with "Smooth slow
// motion" (the preview mixes each frame with the next): the middle of the dissolve is half red,
// half blue in all three, as the export mixes it, and the smooth slowed red before the dissolve
// stays full red. The web view draws a video under a global alpha in place of what is under it,
// so a mix drawn straight from the two videos came out see-through.
const $q = (selector, root = document) => root.querySelector(selector);
const S = window.Session, M = window.FennModel;
const folder = await t.folder();
await t.size(1500, 950);
await t.until(() => { const e = $q('#home-empty'); return e && !e.hidden; }, 'the Projects page', 15000);
await t.chooseFiles(['red.mp4', 'blue.mp4'].map((f) => folder + '-media/' + f));
await window.Home.importNew();
await t.until(() => window.Editor && window.Editor.isOpen() && S.project && S.project.media.length === 2,
  'the editor with the two videos', 20000);

async function dotAt(time) {
  S.pause();
  S.seek(time);
  const wanted = M.layersAt(S.project, S.time).filter((e) => e.clip.type === 'video').map((e) => e.time + 0.001);
  await t.until(() => {
    const st = window.Stage.state();
    if (st.playing || st.late || st.standIn || st.drawnAt !== S.time) return false;
    const videos = st.slots.filter((s) => s.kind === 'video' && s.ready && !s.seeking);
    return wanted.every((w) => videos.some((s) => Math.abs(s.time - w) < 0.002));
  }, 'the preview at ' + time + ' s', 15000);
  await t.sleep(300);
  window.Stage.redraw();
  await t.sleep(200);
  const c = window.Stage.frame(320);
  const d = c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
  return [d[0], d[1], d[2]];
}
const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 6);

for (const [what, slow] of [['plain', {}], ['slowed', { speed: 0.5 }], ['smooth slowed', { speed: 0.5, smooth: true }]]) {
  S.edit('Lay out', (q) => {
    const pick = (name) => q.media.find((m) => m.name === name);
    q.tracks[0].clips = [];
    const red = Object.assign(M.newClip(q, pick('red.mp4')), slow);
    red.dur /= slow.speed || 1;
    M.insertMain(q, red, 0);
    const blue = M.newClip(q, pick('blue.mp4'));
    M.insertMain(q, blue, 1);
    M.setTrans(q, blue.id, { kind: 'dissolve', dur: 1 });
  });
  const [red, blue] = S.project.tracks[0].clips;
  // Both on an odd frame, halfway between two of the slowed file's frames.
  const before = red.start + 31 / 30, middle = blue.start + blue.trans.dur / 2;
  const at = { before: await dotAt(before), middle: await dotAt(middle) };
  await t.check('the ' + what + ' red before the dissolve is red', near(at.before, [255, 0, 0]), at);
  await t.check('the middle of the dissolve out of the ' + what + ' red is half red, half blue', near(at.middle, [128, 0, 128]), at);
  if (slow.smooth) await t.shot('slow-dissolve-middle');
}
