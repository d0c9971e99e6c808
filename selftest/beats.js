// Mark the beats in the program: a song of clicks every half second brought in through the
// library shows its waveform on the Sound tab's tile; on a sound track, picked, "Mark the beats"
// of its Beats section asks the engine for the beat and puts a beat marker near every click.
// Shots light and dark.
await newProject('Steady beat');
const [song] = await importFiles(['clicks.wav']);
await libraryTab('sound');
const tile = () => $q('.ce-tile[data-media="' + song.id + '"]');
await t.until(tile, 'the song in the library');

// The pixels of the tile's waveform that something was drawn on.
const lit = () => {
  const c = tile() && $q('canvas', tile());
  if (!c || !c.width || !c.height) return 0;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
  return n;
};
await t.until(() => lit() > 100, 'a waveform drawn on the song\'s tile', LONG);
await t.check('the waveform fills part of its tile, not all of it', lit() < $q('canvas', tile()).width * $q('canvas', tile()).height * 0.9,
  { lit: lit() });

tile().click();
const music = await t.until(() => trackOf('audio'), 'the song on a sound track');
await press(await clipBox(music.clips[0]));
await t.equal('the song is picked', S().sel, [music.clips[0].id]);
const sec = () => $q('.ce-insp .in-sec[data-sec="beats"]');
await t.until(sec, 'the Beats section', LONG);
if (!sec().classList.contains('open')) $q('.in-sec-head', sec()).click();
const mark = await t.until(() => $all('button', sec()).find((b) => b.textContent.trim() === 'Mark the beats'), 'the Mark the beats button');
mark.click();

const beats = () => (S().project.markers || []).filter((m) => m.beat);
await t.until(() => beats().length >= 14, 'beat markers on the song', LONG);
const off = beats().map((m) => Math.abs(m.t - Math.round(m.t * 2) / 2));
await t.check('every beat marker is near a click', Math.max(...off) <= 0.05, { times: beats().map((m) => m.t) });
await t.check('about one marker a click', beats().length <= 16, { count: beats().length });
await t.equal('the step is Mark the beats', S().undoLabel, 'Mark the beats');
const said = $q('#toast').textContent;
const bpm = Number((said.match(/About (\d+) a minute/) || [])[1]);
await t.check('about 120 beats a minute', bpm >= 115 && bpm <= 125, said);
await frames(2);
await t.shot('beats-light');

await scheme(true);
await t.until(() => lit() > 100, 'the waveform drawn again in the dark', LONG);
await t.until(() => $all('.mk.beat').length >= 14, 'the beat markers on the ruler');
await t.shot('beats-dark');
await scheme(false);
await saved('the beat markers saved');
