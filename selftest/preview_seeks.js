// The preview's picture while it waits for a seek, in the program itself: an 8 s clip of eight
// coloured seconds whose pictures carry their frame numbers, and a second such clip (numbered
// from 1024) dissolving in from it for its last second. Clicks on the ruler: while a seek is on
// its way the picture is the last one or the new one, never another moment and never blank, and
// the new one comes. The first clip played past its end into the second, paused and sought back
// into: its own picture there, not its last one, and playing from there its pictures go on from
// there. Last, a file of noise the player can't load: the card that says so, with "Find it",
// which takes a good copy of the file.
const sources = (await t.folder()) + '-media';
const St = window.Stage, M = window.FennModel;
await t.size(1500, 950);
await newProject('Seeks');
await t.chooseFiles(['seconds.mp4', 'next.mp4'].map((f) => sources + '/' + f));
(await t.until(() => $q('.ce-lib [data-act="import"]'), 'the library\'s Import')).click();
await t.until(() => ['seconds.mp4', 'next.mp4'].every((n) => S().project.media.some((m) => m.name === n)), 'the two clips imported', LONG);
S().edit('Lay out', (q) => {
  const pick = (name) => q.media.find((m) => m.name === name);
  q.tracks[0].clips = [];
  M.insertMain(q, M.newClip(q, pick('seconds.mp4')), 0);
  const next = M.newClip(q, pick('next.mp4'));
  M.insertMain(q, next, 1);
  M.setTrans(q, next.id, { kind: 'dissolve', dur: 1 });
});
const [first, second] = mainClips();
await t.equal('the second clip dissolves in over the first one\'s last second', [first.start, first.dur, second.start, second.dur].map((v) => Math.round(v * 1000) / 1000), [0, 8, 7, 4]);

// What the preview shows now: its frame number and the colour of its upper half (which say
// where in which clip it is; a dissolve gives a mix that is its own), and whether it is flat.
const look = () => {
  const p = shownPicture(240);
  if (!p) return null;
  const { W, H, y0, h, at } = p;
  const n = frameNumberOf(p);
  const top = at(W / 2, y0 + h / 4);
  let lo = 255, hi = 0;
  for (let i = 0; i < 64; i++) {
    const d = at(((i % 8) + 0.5) * W / 8, (Math.floor(i / 8) + 0.5) * H / 8);
    for (let j = 0; j < 3; j++) { lo = Math.min(lo, d[j]); hi = Math.max(hi, d[j]); }
  }
  return { frame: n, colour: [...top].map((v) => (v > 128 ? 1 : 0)).join(''), flat: hi - lo < 12 };
};
const same = (a, b) => !!a && !!b && a.colour === b.colour && Math.abs(a.frame - b.frame) <= 1;
const say = (x) => (x ? x.frame + '/' + x.colour + (x.flat ? ' flat' : '') : 'nothing');

// The frame the preview shows at the session's time once every video under it is on its place.
const settled = () => {
  const s = St.state();
  if (s.playing || s.late || s.standIn || s.drawnAt !== S().time) return false;
  const wanted = M.layersAt(S().project, S().time).filter((e) => e.clip.type === 'video').map((e) => e.time + 0.001);
  const videos = s.slots.filter((x) => x.kind === 'video' && x.ready && !x.seeking);
  return wanted.every((w) => videos.some((x) => Math.abs(x.time - w) < 0.002));
};
// The frame number a time of the first clip shows (the second clip's are from 1024 on).
const frameAt = (time) => Math.floor((time + 0.001) * 30 + 1e-6);

// A click on the ruler at a time, as the mouse makes it.
const rulerAt = async (time) => {
  const from = (await clipBox(first)).getBoundingClientRect().left;
  const to = (await clipBox(second)).getBoundingClientRect().right;
  const ruler = $q('.tl-ruler').getBoundingClientRect();
  return { x: from + (time / (second.start + second.dur)) * (to - from), y: ruler.top + ruler.height / 2 };
};
// Every picture the preview draws from a press on the ruler until the new one has stood for a
// moment: each is the one before the press or the new one.
const seekWatched = async (label, time, most = LONG) => {
  await t.until(settled, 'the picture before ' + label, LONG);
  const before = look();
  await press($q('.tl-ruler'), await rulerAt(time));
  const seen = [];
  const from = performance.now();
  let since = 0;
  while (performance.now() - from < most) {
    seen.push([Math.round(performance.now() - from), look()]);
    if (!settled()) since = 0;
    else if (!since) since = performance.now();
    else if (performance.now() - since > 600) break;
    await frames(1);
  }
  const after = seen[seen.length - 1][1];
  const other = seen.filter(([, x]) => !same(x, before) && !same(x, after));
  const blank = seen.filter(([, x]) => !x || x.flat);
  const took = (seen.find(([, x]) => same(x, after)) || [null])[0];
  await t.check(label + ': meanwhile the last picture or the new one, never another, never blank',
    settled() && other.length === 0 && blank.length === 0,
    { before: say(before), after: say(after), took, seen: seen.map(([ms, x]) => ms + ' ' + say(x)).join(', ') });
  return { time: S().time, after, took };
};

// From a moment whose picture is not black (the first second is).
S().seek(2.5);
for (const [label, time, inDissolve] of [['forward in the first clip', 5.5], ['back in it', 1.2], ['into the dissolve', 7.5, true],
  ['into the second clip', 9.5], ['back into the first', 3.3], ['into the dissolve from after it', 7.3, true], ['to its start', 0.5]]) {
  const r = await seekWatched(label, time);
  if (inDissolve) continue;
  const want = r.time < first.dur - 1 ? { frame: frameAt(r.time) } : { frame: 1024 + frameAt(r.time - second.start) };
  await t.check(label + ': the frame there', Math.abs(r.after.frame - want.frame) <= 1, { time: r.time, shown: say(r.after), want: want.frame });
}

// Played past the first clip's end into the second, paused, sought back to a third of it.
await seekWatched('to the last seconds of the first clip', 6.5);
S().play();
await t.until(() => S().time >= 9, 'the play past the first clip\'s end', LONG);
S().pause();
await t.until(settled, 'the picture after the pause', LONG);
await t.sleep(500);
const back = await seekWatched('back into the played clip', first.dur / 3);
await t.check('back into the played clip: its own picture there, not its last one',
  Math.abs(back.after.frame - frameAt(back.time)) <= 1, { time: back.time, shown: say(back.after), took: back.took });
const played = [];
S().play();
const start = performance.now();
while (performance.now() - start < 2500) {
  played.push({ at: Math.round(S().time * 1000) / 1000, frame: look() });
  await frames(1);
}
S().pause();
const frames0 = played.map((x) => x.frame.frame);
await t.check('playing from there, the pictures go on from there, never the clip\'s last one',
  frames0.every((f, i) => f >= frameAt(back.time) - 1 && f < frameAt(back.time) + 30 * 4 && (i === 0 || f >= frames0[i - 1] - 1)),
  played.map((x) => x.at + ' ' + say(x.frame)).join(', '));
await t.until(settled, 'the picture after the second pause', LONG);
await t.shot('preview-seeks');

// A file of noise: the card that says it can't be shown, with "Find it", never a black box.
await t.expectError('damaged_noise.mp4');
await t.chooseFiles([sources + '/damaged_noise.mp4']);
$q('.ce-lib [data-act="import"]').click();
const noise = await t.until(() => S().project.media.find((m) => m.name === 'damaged_noise.mp4'), 'the file of noise imported', LONG);
S().edit('Noise first', (q) => { M.insertMain(q, M.newClip(q, q.media.find((m) => m.id === noise.id)), 0); });
S().seek(1);
const card = await t.until(() => $q('.st-gone'), 'the card of the file of noise', LONG);
await t.equal('the card names the file, says it can\'t be shown and offers "Find it"', card.textContent,
  'damaged_noise.mp4This file can’t be shown. Pick another copy of it.Find it');
await t.shot('preview-cant-show');
for (const dark of [true, false]) {
  await scheme(dark);
  await t.shot('preview-cant-show-' + (dark ? 'dark' : 'light'));
}
await t.chooseFiles([sources + '/seconds.mp4']);
await t.check('finding the good copy', true);
$q('.st-gone .st-find').click();
await t.until(() => !$q('.st-gone') && settled(), 'the good copy shown in place of the card', LONG);
await t.check('the found copy shows its picture at 1 s', Math.abs(look().frame - frameAt(1)) <= 1, say(look()));
