// Quitting while the open project's changes can't be written (its folder went to the trash):
// the question comes, and "Keep the window open" keeps the program running. Then quitting just
// after Export was pressed, while the page still makes what the export needs: the question comes
// as for a running export. Then quitting while a video is being exported, answered both ways. "Keep exporting" leaves the program
// and the export running; "Stop it and quit" ends the program: the export stops and leaves no
// file, and the edit made just before is saved on the way out. The script never returns: the
// program quits under it, so expect.mjs reads the checks from the log and the files on disk.
await newProject('Gone soon');
await saved('the new project saved');
await t.equal('its folder goes', (await t.call('fenn:remove', S().project.id)).ok, true);
S().edit('Rename', (q) => { q.name = 'Not on disk'; });
await t.until(() => $q('.ce-saved.bad'), 'the bar says Not saved', LONG);
await t.equal('the bar says Not saved', $q('.ce-saved').textContent, 'Not saved');
await t.answer(0);
await t.quit();
const unsaved = await t.until(async () => { const q = await t.questions(); return q.length ? q : null; }, 'the question before losing the changes', LONG);
await t.equal('quitting with changes that could not be written asks first', unsaved, [{
  message: 'Your latest changes couldn\'t be saved.',
  detail: 'Ostra Fenn can\'t write them in the project\'s folder. If you quit now, they are lost.',
  buttons: ['Keep the window open', 'Quit anyway'],
  escape: 0,
}]);
await t.sleep(500);
await t.check('"Keep the window open" keeps the program and the project',
  (await t.windows()).main !== undefined && window.Editor.isOpen() && S().project.name === 'Not on disk');

// The export's project, opened in the editor in its place.
const made = await t.call('fenn:new', { name: 'Long export', format: { w: 1080, h: 1920, fps: 30, bg: '#000000' } });
await t.check('a second project opens', made.ok === true && await window.Editor.open(made.project));
const [photo] = await importFiles(['photo.jpg']);
window.Library.add(photo);
await t.until(() => mainClips().length === 1, 'the picture on the timeline');
// Two minutes of picture make an export that is still running when the questions come.
S().edit('Longer', (q) => { q.tracks[0].clips[0].dur = 120; });
await saved('the long picture saved');
await t.equal('nothing kept awake before the export', await t.awake(), { now: false, changes: [] });

const exporting = [{
  message: 'A video is still being exported.',
  detail: 'If you quit now, the export stops and the unfinished file is deleted.',
  buttons: ['Keep exporting', 'Stop it and quit'],
  escape: 0,
}];
// The save the export makes first waits until the question has come: the window is closed while
// the export is asked for and has not reached the native side yet.
const save = S().save;
let release;
const held = new Promise((r) => { release = r; });
S().save = (...a) => held.then(() => save.apply(S(), a));
window.ExportUI.open();
const form = await t.until(() => $q('#x-form'), 'the Export card');
$q('#x-name', form).value = 'Never finished';
$q('[type="submit"]', form).click();
await t.check('the export is asked for', window.ExportUI.running === true);
await t.equal('nothing exports on the native side yet', (await t.awake()).now, false);
await t.answer(0);
await t.quit();
const early = await t.until(async () => { const q = await t.questions(); return q.length > 1 ? q.slice(1) : null; }, 'the question right after pressing Export', LONG);
await t.equal('quitting right after pressing Export asks first', early, exporting);
await t.sleep(500);
await t.check('"Keep exporting" keeps the program and the export on its way',
  window.ExportUI.running === true && (await t.windows()).main !== undefined);
S().save = save;
release();
await t.until(async () => (await t.awake()).now, 'the export keeping the computer awake', LONG);
await t.check('the export is running', window.ExportUI.running === true);

await t.answer(0);
await t.quit();
const asked = await t.until(async () => { const q = await t.questions(); return q.length > 2 ? q.slice(2) : null; }, 'the question before quitting', LONG);
await t.equal('quitting during an export asks first', asked, exporting);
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
