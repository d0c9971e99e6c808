// Hiding in the program: a box from the settings panel's Hide section over a patch that moves
// right through a video, made an oval, then Follow, which asks the engine to keep the box on the
// patch: the keys it gives go right with it, and the project on disk keeps them (expect.mjs).
await newProject('Hidden plate');
const [moving] = await importFiles(['moving.mp4']);
const clip = () => mainClips()[0];
await press(await clipBox(clip()));
await t.equal('the video is picked', S().sel, [clip().id]);

// The panel draws its sections again after changes: always the one there now.
const sec = () => $q('.ce-insp .in-sec[data-sec="hide"]');
await t.until(sec, 'the Hide section', LONG);
if (!sec().classList.contains('open')) $q('.in-sec-head', sec()).click();
await t.until(() => sec().classList.contains('open'), 'the Hide section open');
const button = (words) => $all('button', sec()).find((b) => b.textContent.trim() === words && !b.hidden);
button('Add a box').click();
const hide = () => (clip().hides || [])[0];
await t.until(() => hide(), 'the box on the clip');
await t.equal('a box in the middle of the picture', [hide().shape, hide().x, hide().y, hide().keys], ['rect', 0.5, 0.5, null]);
const oval = await t.until(() => $q('.su-chips button[data-value="ellipse"]', sec()), 'the Oval chip');
oval.click();
await t.equal('the box becomes an oval', hide().shape, 'ellipse');

// At 1.5 s the patch is in the middle. The box is drawn over the preview there, and dragging it
// moves it: a part of the picture's width for each screen pixel.
S().seek(1.5);
const drawn = await t.until(() => { const b = $q('.ce-stage .hd-over:not([hidden]) .hd-box.oval'); return b && b.getBoundingClientRect().width > 0 ? b : null; },
  'the box over the preview', LONG);
const picture = $q('.ce-stage .st-canvas').getBoundingClientRect();
// Pressed where the box itself is under the pointer: a small box's size handles reach over most of it.
const dragBy = async (dx) => {
  const r = drawn.getBoundingClientRect();
  const at = [0.1, 0.15, 0.2, 0.3, 0.5].map((k) => ({ x: r.left + r.width * k, y: r.top + r.height / 2 }))
    .find((p) => document.elementFromPoint(p.x, p.y) === drawn);
  const to = { x: at.x + dx, y: at.y };
  pointer('pointerdown', at.x, at.y, 1);
  for (let i = 1; i <= 4; i++) {
    await t.sleep(20);
    pointer('pointermove', at.x + (dx * i) / 4, at.y, 1);
  }
  pointer('pointerup', to.x, to.y, 0);
  await t.sleep(50);
};
await dragBy(8);
const moved = hide().x - 0.5;
await t.check('dragging the box on the preview moves it', Math.abs(moved - 8 / picture.width) < 0.005 && hide().y === 0.5,
  { moved, want: 8 / picture.width, y: hide().y });
await t.equal('the move is one undo step', S().undoLabel, 'Move the box');
await dragBy(-8);
await t.check('and back', Math.abs(hide().x - 0.5) < 0.002, hide().x);

// Follow runs on the engine and keys the box both ways.
(await t.until(() => $q('.hd-follow', sec()), 'the Follow button')).click();
const note = await t.until(() => {
  const n = $q('.hd-note', sec());
  return n && !n.hidden && n.textContent !== 'Following. You can keep working.' ? n.textContent : null;
}, 'the end of Follow', 120000);
const keys = hide().keys || [];
await t.check('Follow keyed the box', keys.length >= 10, { note, keys: keys.length });
await t.check('the words say it followed', /^Followed it through the whole clip\.|^Lost it/.test(note), note);
const sorted = keys.slice().sort((a, b) => a.t - b.t);
const first = sorted[0], last = sorted[sorted.length - 1];
await t.check('the keys span the video', first.t < 0.5 && last.t > 2.5, { first, last });
// The patch goes 40 px a second across 640: a part of 0.0625 of the width each second.
const speed = (last.x - first.x) / (last.t - first.t);
await t.check('the box goes right with the patch', speed > 0.04 && speed < 0.085, { speed, first, last });
await t.check('the box stays at the patch\'s height', sorted.every((k) => Math.abs(k.y - 0.5) < 0.05), sorted.map((k) => k.y));
await t.check('the panel counts the keys', $q('.hd-move', sec()).textContent.startsWith('The box moves: ' + keys.length + ' keys.'),
  $q('.hd-move', sec()).textContent);
await t.shot('hide-followed');
await saved('the followed box saved');
