// A clip whose pictures carry their frame numbers, played whole in the preview: the frames shown
// only go forward (never stand still on one while the clock runs to the end, never jump back by more
// than the web view's own one-frame jitter), and
// the last one shown is in the clip's last second.
const sources = (await t.folder()) + '-media';
await newProject('Clock');
const before = S().project.media.length;
await t.chooseFiles([sources + '/clock.mp4']);
(await t.until(() => $q('.ce-lib [data-act="import"]'), 'the library\'s Import')).click();
await t.until(() => S().project.media.length > before && mainClips().length > 0, 'the clip on the timeline', LONG);
const St = window.Stage;
const FPS = 30, LENGTH = 6;
await t.check('the clip is 6 s long', Math.abs(window.FennModel.length(S().project) - LENGTH) < 0.05, window.FennModel.length(S().project));
const settled = () => {
  const s = St.state();
  return !s.playing && s.late === 0 && s.drawnAt === S().time && s.slots.some((x) => x.kind === 'video' && x.ready && !x.seeking);
};
await t.until(settled, 'the first picture', LONG);
await t.sleep(1000);

// The frame number of the picture drawn now.
const frameShown = () => {
  const p = shownPicture(480);
  return p ? frameNumberOf(p) : null;
};
await t.check('the picture at the start is frame 0', frameShown() === 0, frameShown());

const seen = [];
$q('.st-play').click();
let began = false;
const start = performance.now();
while (performance.now() - start < (LENGTH + 30) * 1000) {
  const s = St.state();
  if (s.playing) began = true;
  if (began && !s.playing) break;
  if (began && !s.holding) seen.push({ at: Math.round(performance.now() - start), clock: Math.round(S().time * 1000) / 1000, frame: frameShown() });
  await t.sleep(50);
}
const shownFrames = seen.map((x) => x.frame);
// WebKitGTK's drawn picture can trail the time its element reports by a frame, so one frame back
// between two looks is its own jitter; more than one is the preview going back.
const back = seen.filter((x, i) => i > 0 && x.frame < seen[i - 1].frame - 1);
const jitter = seen.filter((x, i) => i > 0 && x.frame === seen[i - 1].frame - 1).length;
const last = shownFrames.length ? shownFrames[shownFrames.length - 1] : null;
// Kept for a look: the largest lag of the picture behind the clock.
const lag = Math.max(0, ...seen.map((x) => x.clock - x.frame / FPS));
await t.check('the play ran to the end', began && !St.state().playing && Math.abs(S().time - LENGTH) < 0.05, { time: S().time });
await t.check('the frames shown only go forward', shownFrames.length > 10 && back.length === 0,
  { back, jitter, lag: Math.round(lag * 1000) / 1000, seen: seen.length, frames: shownFrames.join(' ') });
await t.check('the last frame shown is in the clip\'s last second', last !== null && last >= (LENGTH - 1) * FPS && last < LENGTH * FPS, { last });
await t.shot('preview-clock');
