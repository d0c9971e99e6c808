// What the journeys over the program share; run_case.sh puts it before each journey's own script,
// so its names are the journey's. The files to import are in the test folder's "media".
const $q = (selector, root = document) => root.querySelector(selector);
const $all = (selector, root = document) => [...root.querySelectorAll(selector)];
const media = (await t.folder()) + '/media';
// Waits for n frames to be drawn.
const frames = (n = 2) => new Promise((resolve) => {
  const step = () => (n-- <= 0 ? resolve() : requestAnimationFrame(step));
  step();
});
// The longest a journey waits for the program (a busy machine is slow).
const LONG = 30000;
const S = () => window.Session;
const mainClips = () => S().project.tracks[0].clips;
const trackOf = (kind) => S().project.tracks.find((k) => k.kind === kind && k.clips.length) || null;
const centre = (el) => {
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
};

// Pointer events as a mouse makes them, sent to what is under the point.
const pointer = (type, x, y, buttons) => {
  const target = document.elementFromPoint(x, y) || document.body;
  target.dispatchEvent(new PointerEvent(type, {
    bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, screenX: x, screenY: y,
    pointerId: 1, pointerType: 'mouse', isPrimary: true, button: type === 'pointermove' ? -1 : 0, buttons,
  }));
  return target;
};
// A clip's box on the timeline, once it is drawn.
const clipBox = (clip) => t.until(() => $q('.tl-clip[data-id="' + clip.id + '"]'), 'the clip drawn on the timeline', LONG);

// The page's own handlers run as each event is sent; the short pauses only let timers run.
// (Frames can take a second each on a busy machine, so nothing here waits for them.)
const press = async (el, at = null) => {
  const p = at || centre(el);
  pointer('pointerdown', p.x, p.y, 1);
  await t.sleep(20);
  pointer('pointerup', p.x, p.y, 0);
  await t.sleep(20);
};
// A drag of the mouse in steps from an element to a point.
const dragTo = async (el, to, steps = 6) => {
  const from = centre(el);
  pointer('pointerdown', from.x, from.y, 1);
  for (let i = 1; i <= steps; i++) {
    await t.sleep(20);
    pointer('pointermove', from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps, 1);
  }
  await t.sleep(20);
  pointer('pointerup', to.x, to.y, 0);
  await t.sleep(20);
};

// The size of a picture the page can load (a frame the part made, say), or null.
const pictureSize = (src) => new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve({ w: img.naturalWidth, h: img.naturalHeight });
  img.onerror = () => resolve(null);
  img.src = src;
});

// The project list as the part keeps it.
const projectNames = async () => ((await t.call('fenn:projects')).list || []).map((p) => p.name);

// From the Projects page: a new project by the New card, open in the editor.
const newProject = async (name) => {
  await t.until(() => $q('[data-new]'), 'the Projects page', LONG);
  $q('[data-new]').click();
  const field = await t.until(() => $q('#new-name'), 'the New project card');
  field.value = name;
  $q('[data-create]').click();
  await t.until(() => window.Editor && window.Editor.isOpen() && $q('.tl-scroll'), 'the new project in the editor', LONG);
};

// The library's own import, its file window answered from the queue.
const importFiles = async (names) => {
  const before = S().project.media.length;
  await t.chooseFiles(names.map((n) => media + '/' + n));
  const button = await t.until(() => $q('.ce-lib [data-act="import"]'), 'the library\'s Import');
  button.click();
  await t.until(() => S().project.media.length >= before + names.length, 'the imported files', LONG);
  return names.map((n) => S().project.media.find((m) => m.name === n));
};

const libraryTab = async (tab) => {
  $q('.ce-lib [data-tab="' + tab + '"]').click();
  await t.until(() => window.Library.tab === tab, 'the library tab ' + tab);
};

// The bar's dot says Saved once a save is through. It says so too when the save that ends was of
// an earlier state and a newer change still waits for its own, so the session's save is awaited
// as well: it ends once the newest state is written.
const saved = async (what = 'the project saved') => {
  const ok = () => { const s = $q('.ce-saved'); return s && s.classList.contains('ok') ? s : null; };
  await t.until(ok, what, LONG);
  await S().save();
  return t.until(ok, what, LONG);
};

// Light or dark through the frame's own button; the host turns the pages' scheme.
const scheme = async (dark) => {
  const query = matchMedia('(prefers-color-scheme: dark)');
  if (query.matches !== dark) $q('#fr-theme').click();
  await t.until(() => query.matches === dark, dark ? 'the dark scheme' : 'the light scheme', LONG);
  await t.sleep(400);  // the fade between the schemes
  await frames(2);
};
// The words of the card the modal shows, or '' when none is shown.
const cardText = () => ($q('#modal') && !$q('#modal').hidden && $q('#modal-card') ? $q('#modal-card').textContent : '');
// Exports the open project from the Export card under `name`; gives the text of the card it ends
// on, checked as the done card ("Your video is ready"), which is left open.
const exportAs = async (name) => {
  window.ExportUI.open();
  const form = await t.until(() => $q('#x-form'), 'the Export card');
  $q('#x-name', form).value = name;
  $q('[type="submit"]', form).click();
  await t.until(() => window.ExportUI.running, 'the export to start', LONG);
  const ended = await t.until(() => ($q('[data-done]') || $q('[data-answer]') ? cardText() : ''), 'the end of the export', 120000);
  await t.check('the export made the video', ended.includes('Your video is ready') && ended.includes(name + '.mp4'), ended);
  return ended;
};
// The preview's picture drawn now, at most `most` pixels high, read whole: its size, where a
// 16:9 clip that fits it sits, and a dot's colour; null before anything is drawn.
const shownCanvas = document.createElement('canvas');
const shownPen = shownCanvas.getContext('2d', { willReadFrequently: true });
const shownPicture = (most) => {
  const f = window.Stage.frame(most);
  if (!f) return null;
  const W = f.width, H = f.height, k = Math.min(W / 1280, H / 720), w = 1280 * k, h = 720 * k;
  shownCanvas.width = W;
  shownCanvas.height = H;
  shownPen.drawImage(f, 0, 0);
  const all = shownPen.getImageData(0, 0, W, H).data;
  const at = (x, y) => { const i = (Math.round(y) * W + Math.round(x)) * 4; return all.slice(i, i + 3); };
  return { W, H, w, h, x0: (W - w) / 2, y0: (H - h) / 2, at };
};
// The frame number a picture carries in the test clips made for the preview: twelve cells in the
// lower half of the clip, white for a bit that is set.
const frameNumberOf = (p) => {
  let n = 0;
  for (let i = 0; i < 12; i++) {
    const d = p.at(p.x0 + ((i % 6) + 0.5) * p.w / 6, p.y0 + p.h / 2 + (Math.floor(i / 6) + 0.5) * p.h / 4);
    if (d[0] + d[1] + d[2] > 384) n |= 1 << i;
  }
  return n;
};
