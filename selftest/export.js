// A phone's upright video exported from the Export window, and the frame at 1 s saved as a
// picture. expect.mjs checks the files with ffprobe and compares their pictures with ffmpeg's own
// upright reading of the phone video.
await newProject('Phone export');
const [phone] = await importFiles(['phone.mp4']);
await t.equal('the video on the timeline', mainClips().map((c) => c.media), [phone.id]);
const format = S().project.format;
await t.check('the project stands upright', format.h > format.w, format);
await saved();

window.ExportUI.open();
const form = await t.until(() => $q('#x-form'), 'the Export card');
$q('#x-name', form).value = 'Upright';
$q('[type="submit"]', form).click();
await t.until(() => window.ExportUI.running, 'the export to start', LONG);
const card = () => ($q('#modal') && !$q('#modal').hidden && $q('#modal-card') ? $q('#modal-card').textContent : '');
const ended = await t.until(() => ($q('[data-done]') || $q('[data-answer]') ? card() : ''), 'the end of the export', 120000);
await t.check('the export made the video', ended.includes('Your video is ready') && ended.includes('Upright.mp4'), ended);
await t.equal('the computer was kept awake while exporting, and let go', await t.awake(), { now: false, changes: [true, false] });
await t.shot('export-ready');
$q('[data-done]').click();
await t.until(() => !$q('[data-done]'), 'the card closed');

S().seek(1);
window.ExportUI.still();
const still = await t.until(() => ($q('[data-done]') ? card() : ''), 'the saved frame', LONG);
await t.check('the frame was saved as a picture', still.includes('Picture saved') && still.includes('.png'), still);
$q('[data-done]').click();
