// First run of the opening benchmark: a project of two videos and a picture made from the
// Projects page through the library's import, each on the timeline, then closed. MEDIA is the
// folder of the files (put in by opening.sh).
const $q = (selector, root = document) => root.querySelector(selector);
const LONG = 60000;
await t.until(() => { const e = $q('#home-empty'); return e && !e.hidden; }, 'the Projects page', LONG);
await t.chooseFiles(['phone.mp4', 'photo.jpg', 'wide.mp4'].map((n) => MEDIA + '/' + n));
await window.Home.importNew();
await t.until(() => window.Editor && window.Editor.isOpen() && window.Session.project.media.length === 3, 'the new project', LONG);
for (const m of window.Session.project.media.slice(1)) {
  (await t.until(() => $q('.ce-tile[data-media="' + m.id + '"]'), 'its tile', LONG)).click();
  await t.until(() => window.Session.project.tracks.some((k) => k.clips.some((c) => c.media === m.id)), 'on the timeline', LONG);
}
await window.Editor.close();
await t.check('the project is made', !window.Editor.isOpen());
