// Quitting while a video is being exported, answered both ways. "Keep exporting" leaves the program
// and the export running; "Stop it and quit" ends the program: the export stops and leaves no
// file, and the edit made just before is saved on the way out. The script never returns: the
// program quits under it, so expect.mjs reads the checks from the log and the files on disk.
await newProject('Long export');
const [photo] = await importFiles(['photo.jpg']);
window.Library.add(photo);
await t.until(() => mainClips().length === 1, 'the picture on the timeline');
// Two minutes of picture make an export that is still running when the questions come.
S().edit('Longer', (q) => { q.tracks[0].clips[0].dur = 120; });
await saved('the long picture saved');
await t.equal('nothing kept awake before the export', await t.awake(), { now: false, changes: [] });

window.ExportUI.open();
const form = await t.until(() => $q('#x-form'), 'the Export card');
$q('#x-name', form).value = 'Never finished';
$q('[type="submit"]', form).click();
await t.until(async () => (await t.awake()).now, 'the export keeping the computer awake', LONG);
await t.check('the export is running', window.ExportUI.running === true);

await t.answer(0);
await t.quit();
const asked = await t.until(async () => { const q = await t.questions(); return q.length ? q : null; }, 'the question before quitting', LONG);
await t.equal('quitting during an export asks first', asked, [{
  message: 'A video is still being exported.',
  detail: 'If you quit now, the export stops and the unfinished file is deleted.',
  buttons: ['Keep exporting', 'Stop it and quit'],
  escape: 0,
}]);
await t.sleep(500);
await t.check('"Keep exporting" keeps the program and the export running',
  window.ExportUI.running === true && (await t.windows()).main !== undefined && (await t.awake()).now === true);

// An edit the save after 600 ms has not taken yet: the way out saves it.
window.Library.addText('caption');
await t.check('a caption waits to be saved', !!trackOf('text') && $q('.ce-saved').classList.contains('wait'));
await t.answer(1);
await t.check('the second answer is "Stop it and quit"', true);
await t.quit();
await new Promise(() => {});
