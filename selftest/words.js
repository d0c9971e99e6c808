// A title's words in the program: Space after a click on a switch plays and leaves the switch
// as it was; words typed in the Words field reach the file before the bar says Saved (read back
// from disk through "fenn:open"); Ctrl+Z in the field takes back one step; and the preview's
// video layer is drawn again, not left black, after the words change (its pixels read).
await newProject('Words and keys');
const [phone, song] = await importFiles(['phone.mp4', 'song.m4a']);
await t.equal('the video goes on the timeline by itself', mainClips().map((c) => c.media), [phone.id]);
await libraryTab('sound');
(await t.until(() => $q('.ce-tile[data-media="' + song.id + '"]'), 'the song in the library')).click();
const music = await t.until(() => trackOf('audio'), 'the song on a sound track');

// How bright the top third of the preview is (the title sits in the middle): 0 is black.
const topLight = () => {
  const c = window.Stage.frame(320);
  if (!c) return 0;
  const g = c.getContext('2d', { willReadFrequently: true });
  const px = g.getImageData(0, 0, c.width, Math.max(1, Math.floor(c.height / 3))).data;
  let sum = 0;
  for (let i = 0; i < px.length; i += 4) sum += px[i] + px[i + 1] + px[i + 2];
  return sum / (px.length / 4) / 3;
};
S().seek(1);
await t.until(() => topLight() > 40, 'the video drawn in the preview', LONG);

// A click on "Lower music when someone talks", then Space: it plays, and the switch stays.
await press(await clipBox(music.clips[0]));
const sec = () => $q('.ce-insp .in-sec[data-sec="music"]');
await t.until(sec, 'the Music section', LONG);
if (!sec().classList.contains('open')) $q('.in-sec-head', sec()).click();
const box = $q('input', $all('.in-toggle', sec()).find((l) => l.textContent.includes('Lower music when someone talks')));
const was = box.checked;
box.scrollIntoView({ block: 'center' });
await frames(2);
const at = centre(box);
pointer('pointerdown', at.x, at.y, 1);
box.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, clientX: at.x, clientY: at.y }));
box.focus();
pointer('pointerup', at.x, at.y, 0);
box.click();
await t.until(() => box.checked !== was && !!trackOf('audio').duck === box.checked, 'the click changes the switch');
const space = (target) => target.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', code: 'Space', bubbles: true, cancelable: true }));
const pressed = !space(document.activeElement);
await t.check('Space after the click is taken by the editor', pressed && document.activeElement === box);
await t.until(() => S().playing, 'Space plays');
await t.check('the switch is as the click left it', box.checked !== was && !!trackOf('audio').duck === box.checked);
space(document.activeElement);
await t.until(() => !S().playing, 'Space again pauses');
S().seek(1);

// A title, its words typed in the Words field.
await libraryTab('text');
$q('.ce-tile[data-text="title"]').click();
const title = await t.until(() => trackOf('text') && trackOf('text').clips[0], 'the title on a text track');
await press(await clipBox(title));
const words = await t.until(() => $q('.ce-insp .in-words'), 'the Words field', LONG);
await saved('the project saved with the title');
const stepsBefore = S().undoLabel;
words.focus();
const type = (text) => { words.value = text; words.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' })); };
type('Title at the coast');
await t.check('the bar does not say Saved while the words are not in the file',
  !$q('.ce-saved').classList.contains('ok'), $q('.ce-saved').textContent);
// Saved, and at that moment the file holds the words shown.
const onDisk = async () => {
  const got = await t.call('fenn:open', S().project.id);
  const text = got && got.project ? got.project.tracks.flatMap((k) => k.clips).find((c) => c.id === title.id) : null;
  return text ? text.text.words : null;
};
await t.until(() => $q('.ce-saved').classList.contains('ok'), 'Saved after typing, without leaving the field', LONG);
await t.equal('the file holds the words the bar calls saved', await onDisk(), 'Title at the coast');
await t.check('the field kept the focus', document.activeElement === words);

// The video is drawn again under the new words within a few seconds, never left black.
await t.until(() => topLight() > 40, 'the video drawn after the words changed', 5000);
await t.shot('words-preview');

// Ctrl+Z in the field: the typing goes, as one step; the step before it is still there.
const ctrlZ = () => words.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', code: 'KeyZ', ctrlKey: true, bubbles: true, cancelable: true }));
ctrlZ();
await t.equal('Ctrl+Z takes the typing back', [words.value, S().project.tracks.flatMap((k) => k.clips).find((c) => c.id === title.id).text.words],
  ['Title', 'Title']);
await t.equal('one step a press', [S().undoLabel, S().redoLabel], [stepsBefore, 'Words']);
await saved('the project saved after the undo');
await t.equal('the file holds the words again', await onDisk(), 'Title');
await t.until(() => topLight() > 40, 'the video drawn after the undo', 5000);
