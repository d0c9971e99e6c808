// A picture, a text over it and a colour grade that changes nothing, exported from the Export
// window of the real program at 720p, then the frame at the playhead saved as a picture. The
// files on disk are checked after the run (expect.mjs, with ffprobe).
const $q = (selector, root = document) => root.querySelector(selector);
const cardText = () => { const c = $q('#modal-card'); return c && !$q('#modal').hidden ? c.textContent : ''; };

await t.until(() => { const e = $q('#home-empty'); return e && !e.hidden; }, 'the Projects page', 15000);
const picture = await t.shot('export-source');
await t.chooseFiles([picture]);
await window.Home.importNew();
await t.until(() => window.Editor && window.Editor.isOpen() && window.Session.project &&
  window.Session.project.media.length === 1, 'the editor with the picture', 15000);
const tile = await t.until(() => $q('.ce-tile[data-media="' + window.Session.project.media[0].id + '"]'), 'the picture\'s tile', 30000);
tile.click();
await t.until(() => window.Session.project.tracks[0].clips.length === 1, 'the picture on the timeline', 30000);

window.Library.addText();
await t.until(() => window.Session.project.tracks.some((tr) => tr.clips.some((c) => c.type === 'text')), 'the text clip', 30000);
window.Session.edit('Grade', (q) => { q.tracks[0].clips[0].grade = { nodes: [window.Grade.node()] }; });
await t.check('the grade changes nothing, so it bakes to no stages',
  window.Grade.stages({ type: 'image', grade: window.Session.project.tracks[0].clips[0].grade }).length === 0);

window.ExportUI.open();
const form = await t.until(() => $q('#x-form'), 'the Export card');
await t.equal('the name field holds the project\'s name', $q('#x-name', form).value, 'export-source');
const size = $q('#x-short', form);
size.value = '720';
size.dispatchEvent(new Event('change', { bubbles: true }));
await t.check('the guess follows the size', $q('#x-guess').textContent.startsWith('1280 \u00D7 720, '), $q('#x-guess').textContent);
$q('#x-name', form).value = 'From the window';
await t.shot('export-form');
$q('[type="submit"]', form).click();
await t.until(() => window.ExportUI.running, 'the export to start', 30000);
await t.check('the working card shows', $q('.x-bar') !== null && cardText().includes('Exporting'));
const ended = await t.until(() => ($q('[data-done]') || $q('[data-answer]') ? cardText() : ''), 'the end of the export', 120000);
await t.shot('export-done');
await t.check('the export made the video', ended.includes('Your video is ready') && ended.includes('From the window'), ended);
await t.check('the export window is free again', window.ExportUI.running === false);
$q('[data-done]').click();

window.ExportUI.still();
const saved = await t.until(() => ($q('[data-done]') ? cardText() : ''), 'the saved frame', 30000);
await t.check('the frame was saved', saved.includes('Picture saved') && saved.includes('.png'), saved);
$q('[data-done]').click();
await t.equal('the project keeps its own name', window.Session.project.name, 'export-source');
