// The way out, whole: a project of two videos with a dissolve between them (the second one
// graded to grey), a picture over them, a text, and music on a sound track lowered under the
// first video's sound, exported from the Export window at 720p with the loudness matched. The
// preview's own frames at chosen times go into the results (PNG data URLs in the checks' info),
// so that the check after the run (frame_match.mjs, through expect.mjs) can hold them against
// the file's frames, its loudness and its sound. The sources are made with ffmpeg before the
// program starts, in the folder next to this case's test folder.
const $q = (selector, root = document) => root.querySelector(selector);
const cardText = () => { const c = $q('#modal-card'); return c && !$q('#modal').hidden ? c.textContent : ''; };
const S = window.Session, M = window.FennModel;

// The times held against the file, on the frame grid at 30 a second: the first frame; the
// first video under the text; with the picture; halfway into the dissolve; the grey video with
// the picture; the grey video alone under the text; the very end, where the last frame stays.
const TIMES = [0, 0.2, 1, 2.7, 4, 5, 5.5];
// The gains asked of the preview's ducking (music under the tone, and back up after it), kept
// in the check's info for the file's sound to be held against.
const DOWN_AT = 1.5, UP_AT = 4.8;

const folder = await t.folder();
await t.size(1500, 950);
const sources = folder + '-media';
await t.until(() => { const e = $q('#home-empty'); return e && !e.hidden; }, 'the Projects page', 15000);
await t.chooseFiles(['a.mp4', 'b.mp4', 'picture.png', 'music.m4a'].map((f) => sources + '/' + f));
await window.Home.importNew();
await t.until(() => window.Editor && window.Editor.isOpen() && S.project && S.project.media.length === 4,
  'the editor with the four files', 20000);
const named = (name) => S.project.media.find((m) => m.name === name);
await t.check('the files are read as two videos (the first with sound), a picture and music',
  named('a.mp4').kind === 'video' && named('a.mp4').sound === true && named('b.mp4').kind === 'video' &&
  named('picture.png').kind === 'image' && named('music.m4a').kind === 'audio',
  S.project.media.map((m) => ({ name: m.name, kind: m.kind, sound: m.sound, dur: m.dur })));

await t.equal('the import puts the first video on the timeline',
  S.project.tracks[0].clips.map((c) => c.media), [named('a.mp4').id]);

S.edit('Lay out', (q) => {
  const pick = (name) => q.media.find((m) => m.name === name);
  const b = M.newClip(q, pick('b.mp4'));
  M.insertMain(q, b, 1);
  M.setTrans(q, b.id, { kind: 'dissolve', dur: 0.5 });
  const grey = Object.assign(window.Grade.node(), { sat: -100 });
  M.find(q, b.id).clip.grade = { nodes: [grey] };
  const picture = Object.assign(M.newClip(q, pick('picture.png')), { dur: 4, scale: 0.35, x: 0.28, y: -0.28 });
  M.addAt(q, picture, 'overlay', 0.5);
  const words = Object.assign(M.newText(q, { words: 'Fenn', size: 120 }), { dur: 5.5, y: 0.3 });
  M.addAt(q, words, 'text', 0);
  const music = Object.assign(M.newClip(q, pick('music.m4a')), { dur: 5.5 });
  M.addAt(q, music, 'audio', 0);
  M.find(q, music.id).track.duck = Object.assign({}, M.DUCK);
});
const p = S.project;
const main = p.tracks[0].clips;
await t.equal('the timeline: two videos that overlap by the dissolve, 5.5 s long',
  [main.length, main[1].start, main[1].trans, M.length(p)], [2, 2.5, { kind: 'dissolve', dur: 0.5 }, 5.5]);
await t.check('the second video is graded, and the grade bakes to a table',
  window.Grade.stages({ type: 'video', grade: main[1].grade }).length > 0);
const musicTrack = p.tracks.find((tr) => tr.kind === 'audio');
await t.check('the music track is lowered under the others', !!musicTrack && !!musicTrack.duck, musicTrack);

// The preview's ducking, once the first video's sound shape has come in.
const down = await t.until(() => {
  const g = window.SoundUI.duck(S.project, DOWN_AT, musicTrack);
  return g < 0.99 ? g : 0;
}, 'the preview to lower the music', 15000);
const up = window.SoundUI.duck(S.project, UP_AT, musicTrack);
await t.check('the preview lowers the music under the tone by the usual amount and lets it back up',
  Math.abs(20 * Math.log10(down) + M.DUCK.amount) < 0.01 && up === 1,
  { duck: { down: { at: DOWN_AT, gain: down }, up: { at: UP_AT, gain: up } } });

// The export, from the window, at 720p with the loudness matched.
window.ExportUI.open();
const form = await t.until(() => $q('#x-form'), 'the Export card');
const size = $q('#x-short', form);
size.value = '720';
size.dispatchEvent(new Event('change', { bubbles: true }));
const loud = $q('#x-loud', form);
await t.check('the card offers matching the loudness, ticked', !!loud && loud.checked);
await t.check('the guess follows the size and the length', $q('#x-guess').textContent.startsWith('1280 \u00D7 720, '),
  $q('#x-guess').textContent);
$q('#x-name', form).value = 'Matched';
const began = Date.now();
$q('[type="submit"]', form).click();
await t.until(() => window.ExportUI.running, 'the export to start', 30000);
const ended = await t.until(() => ($q('[data-done]') || $q('[data-answer]') ? cardText() : ''), 'the end of the export', 150000);
await t.check('the export made the video', ended.includes('Your video is ready') && ended.includes('Matched'),
  { card: ended, ms: Date.now() - began });
$q('[data-done]').click();

// The preview paused on a time: every video on the exact frame (its element sought to the
// file second of that frame and showing it), nothing late, then one more drawing.
async function previewAt(time, what) {
  S.pause();
  S.seek(time);
  // At the very end the preview keeps the last frame: the videos are wanted on that one.
  const shown = Math.min(time, M.length(S.project) - 1 / 30);
  const wanted = M.layersAt(S.project, shown).filter((e) => e.clip.type === 'video').map((e) => e.time + 0.001);
  await t.until(() => {
    const st = window.Stage.state();
    if (st.playing || st.late || st.standIn || st.drawnAt !== S.time) return false;
    const videos = st.slots.filter((s) => s.kind === 'video' && s.ready && !s.seeking);
    return wanted.every((w) => videos.some((s) => Math.abs(s.time - w) < 0.002));
  }, 'the preview at ' + time + ' s', 15000);
  await t.sleep(300);
  window.Stage.redraw();
  await t.sleep(200);
  const c = window.Stage.frame(640);
  await t.check('the preview at ' + time + ' s' + (what ? ' ' + what : ''), !!c,
    c ? { time, what: what || null, w: c.width, h: c.height, png: c.toDataURL('image/png') } : null);
}
for (const time of TIMES) await previewAt(time, '');
await t.shot('export-match-editor');

// Two faults the comparison must see: the preview drawn without the grade, and without the text.
S.edit('No grade', (q) => { q.tracks[0].clips[1].grade = null; });
await previewAt(4, 'without the grade');
S.edit('No text', (q) => { for (const tr of q.tracks) if (tr.kind === 'text') tr.hidden = true; });
await previewAt(1, 'without the text');
