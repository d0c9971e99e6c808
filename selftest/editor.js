// The editor's panels in the program: a new project, three files through the library's import, a
// picture and a song dragged onto the timeline, a split taken back, a text and a transition, and
// the editor drawn light and dark. What the project file holds afterwards is checked on disk
// (expect.mjs).
await newProject('Coast edit');
await t.equal('a new project starts empty', [S().project.media.length, mainClips().length], [0, 0]);

const windowsBefore = (await t.fileWindows()).length;
const [phone, photo, song] = await importFiles(['phone.mp4', 'photo.jpg', 'song.m4a']);
const asked = (await t.fileWindows()).slice(windowsBefore);
await t.check('the import asked the main window for files', asked.length === 1 && asked[0].window === 'main', asked);
await t.equal('the files and their kinds', [phone, photo, song].map((m) => m && m.kind), ['video', 'image', 'audio']);
await t.equal('the phone video stands upright by its turn', [phone.w, phone.h], [360, 640]);
await t.equal('the photo stands upright by its orientation', [photo.w, photo.h], [320, 480]);
await t.check('the song has its length', song.dur > 5.5 && song.dur < 6.5, song.dur);
// The frames the part draws for the library and the timeline stand upright too.
for (const m of [phone, photo]) {
  const made = await t.call('fenn:frames', { path: m.path, times: [m.kind === 'image' ? 0 : 1], height: 160 });
  const size = made && made.frames && made.frames[0] ? await pictureSize(made.frames[0]) : null;
  await t.check('a frame of ' + m.name + ' is upright', !!size && size.h === 160 && size.w < size.h, { size, made });
}
await t.equal('the video goes on the empty timeline by itself', mainClips().map((c) => c.media), [phone.id]);
const video = (await clipBox(mainClips()[0])).getBoundingClientRect();

// The picture's tile dragged to the end of the main track.
const photoTile = await t.until(() => $q('.ce-tile[data-media="' + photo.id + '"]'), 'the photo in the library');
await dragTo(photoTile, { x: video.right + 40, y: video.top + video.height / 2 });
await t.equal('the picture lands after the video', mainClips().map((c) => c.media), [phone.id, photo.id]);

// The song from the Sound tab, dropped below the main track: it gets a sound track.
await libraryTab('sound');
const songTile = await t.until(() => $q('.ce-tile[data-media="' + song.id + '"]'), 'the song in the library');
const lanes = $q('.tl-lanes').getBoundingClientRect();
const picture = (await clipBox(mainClips()[1])).getBoundingClientRect();
await dragTo(songTile, { x: video.left + 30, y: Math.min(lanes.bottom - 12, picture.bottom + 40) });
const sound = trackOf('audio');
await t.check('the song has a sound track of its own', sound && sound.clips.length === 1 && sound.clips[0].media === song.id,
  S().project.tracks.map((k) => [k.kind, k.clips.map((c) => c.media)]));
await saved('the project saved after the drops');

// Split the video at 2 s, then take it back with the editor's Undo.
const before = JSON.stringify(S().project.tracks);
S().seek(2);
await press(await clipBox(mainClips()[0]));
await t.equal('a click picks the video', S().sel, [mainClips()[0].id]);
const split = $q('.tl-tool[data-do="split"]');
await t.until(() => !split.disabled, 'the split tool ready at the line');
split.click();
await t.equal('the split makes two pieces of the video', mainClips().map((c) => [c.media, c.start, c.dur]),
  [[phone.id, 0, 2], [phone.id, 2, 2], [photo.id, 4, mainClips()[2].dur]]);
await t.shot('editor-split');
$q('.ed-top [data-do="undo"]').click();
await t.equal('Undo puts the video together again', JSON.stringify(S().project.tracks), before);
await saved('the project saved after the undo');

// A title from the Text tab and a dissolve on the cut before the picture.
await libraryTab('text');
$q('.ce-tile[data-text="title"]').click();
const words = trackOf('text');
await t.check('a title on a text track', words && words.clips.length === 1 && words.clips[0].text.words === 'Title',
  words && words.clips[0]);
await press(await clipBox(mainClips()[1]));
await libraryTab('trans');
await t.check('the transitions tab names the cut', /^On the cut at 0:04, before photo\.jpg\.$/.test($q('.ce-lib-note').textContent),
  $q('.ce-lib-note').textContent);
$q('.ce-tile[data-trans="dissolve"]').click();
await t.equal('the dissolve is on the picture\'s cut', mainClips()[1].trans && mainClips()[1].trans.kind, 'dissolve');
await t.until(() => $q('.tl-joint.has[data-id="' + mainClips()[1].id + '"]'), 'the transition drawn on the cut', LONG);
await t.check('the transition is drawn on the timeline', !!$q('.tl-over'));

// The editor with the library, the timeline and the settings of the picked video, light and dark.
await libraryTab('media');
await press(await clipBox(mainClips()[0]));
await t.until(() => $q('.ce-insp') && $q('.ce-insp').textContent.trim().length > 0, 'the settings of the video', LONG);
await saved('the project saved after the text and the transition');
await scheme(false);
await t.shot('editor-light');
await scheme(true);
await t.shot('editor-dark');
await t.check('the dark page is dark', getComputedStyle(document.body).backgroundColor !== 'rgb(255, 255, 255)',
  getComputedStyle(document.body).backgroundColor);
await scheme(false);

// Back to the Projects page: the close saves, and the project's card is there.
await window.Editor.close();
await t.until(() => !window.Editor.isOpen(), 'the Projects page again', LONG);
await t.equal('the part lists the project', await projectNames(), ['Coast edit']);
