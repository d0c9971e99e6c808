// A phone's upright video exported from the Export window, and the frame at 1 s saved as a
// picture. expect.mjs checks the files with ffprobe and compares their pictures with ffmpeg's own
// upright reading of the phone video.
await newProject('Phone export');
const [phone] = await importFiles(['phone.mp4']);
await t.equal('the video on the timeline', mainClips().map((c) => c.media), [phone.id]);
const format = S().project.format;
await t.check('the project stands upright', format.h > format.w, format);
await saved();

await exportAs('Upright');
await t.equal('the computer was kept awake while exporting, and let go', await t.awake(), { now: false, changes: [true, false] });
await t.shot('export-ready');
$q('[data-done]').click();
await t.until(() => !$q('[data-done]'), 'the card closed');

S().seek(1);
window.ExportUI.still();
const still = await t.until(() => ($q('[data-done]') ? cardText() : ''), 'the saved frame', LONG);
await t.check('the frame was saved as a picture', still.includes('Picture saved') && still.includes('.png'), still);
$q('[data-done]').click();
