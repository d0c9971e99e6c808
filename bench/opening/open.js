// Second run: the project opened from its card right after the start, then the Export window
// opened twice. Each time is from the press to the second animation frame after what is
// measured: the web view starts a frame only once the one before it is on the screen.
const $q = (selector, root = document) => root.querySelector(selector);
const LONG = 60000;
const now = () => performance.now();
const drawn = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(now()))));
await t.until(() => $q('#home-list [data-open]'), 'the project\'s card', LONG);
await t.sleep(3000);  // the start's own work done
const figures = {};
let t0 = now();
$q('#home-list [data-open]').click();
figures.editorFrame = Math.round((await drawn()) - t0);
await t.until(() => window.Editor.isOpen(), 'the project open', LONG);
figures.editorReady = Math.round((await drawn()) - t0);
await t.until(() => [...document.querySelectorAll('.ce-tile[data-media] .thumb')].every((b) => b.querySelector('img')), 'the tiles\' pictures', LONG);
figures.tilePictures = Math.round(now() - t0);
await t.sleep(3000);
for (const name of ['exportFirst', 'exportAgain']) {
  t0 = now();
  window.ExportUI.open();
  await t.until(() => $q('#x-form'), 'the Export window', LONG);
  figures[name] = Math.round((await drawn()) - t0);
  window.closeModal();
  await t.sleep(2000);
}
await t.check('figures', true, figures);
