// Music under talk in the program: a video with a voice for 3 s, a picture after it, and a song on
// a sound track from 0 to 6 s, lowered 18 dB while the video has sound, set from the settings
// panel's Music section; then exported from the Export window. expect.mjs measures the song in
// the file: quieter while the voice plays than after it.
await newProject('Talk and music');
const [moving, photo, song] = await importFiles(['moving.mp4', 'photo.jpg', 'song.m4a']);
await t.equal('the video goes on the timeline by itself', mainClips().map((c) => c.media), [moving.id]);
window.Library.add(photo);
await t.until(() => mainClips().length === 2, 'the picture after the video');
S().seek(0);
await libraryTab('sound');
(await t.until(() => $q('.ce-tile[data-media="' + song.id + '"]'), 'the song in the library')).click();
const music = await t.until(() => trackOf('audio'), 'the song on a sound track');
await t.equal('the song starts with the video', [music.clips[0].start, music.clips[0].dur], [0, 6]);

await press(await clipBox(music.clips[0]));
await t.equal('the song is picked', S().sel, [music.clips[0].id]);
const sec = () => $q('.ce-insp .in-sec[data-sec="music"]');
await t.until(sec, 'the Music section', LONG);
if (!sec().classList.contains('open')) $q('.in-sec-head', sec()).click();
const lower = $all('.in-toggle', sec()).find((l) => l.textContent.includes('Lower music when someone talks'));
await t.check('the Music section offers to lower the music', !!lower && !$q('input', lower).checked);
$q('input', lower).click();
await t.until(() => trackOf('audio').duck, 'the music track to lower');
await t.equal('lowered with the usual settings', trackOf('audio').duck, window.FennModel.DUCK);
const amount = await t.until(() => $all('.in-num', sec()).find((n) => n.getAttribute('aria-label') === 'How much lower'),
  'the amount field');
amount.dispatchEvent(new FocusEvent('focus'));
amount.value = '18';
amount.dispatchEvent(new FocusEvent('blur'));
await t.until(() => trackOf('audio').duck.amount === 18, 'the new amount');
await t.equal('the amount as typed, the rest as usual', trackOf('audio').duck,
  Object.assign({}, window.FennModel.DUCK, { amount: 18 }));
sec().scrollIntoView({ block: 'start' });
await frames(2);
await t.shot('sound-music');
await saved('the lowered music saved');

await exportAs('Talk over music');
$q('[data-done]').click();
