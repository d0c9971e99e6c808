// Editing on the timeline in the real editor, with the real model and session: the pointer
// through the mouse, the actions, the menu, drops from the library, and undo.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveAll, launch, openTimeline, project, clip, media, settle, clipBox, projectJson } from './kit.mjs';

let srv, browser;
before(async () => { srv = await serveAll(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const session = (page, expr) => page.evaluate(expr);
const label = (page) => page.evaluate(() => window.Session.undoLabel);
const order = (page, track) => page.evaluate((t) => window.Session.project.tracks.find((x) => x.id === t).clips.map((c) => c.id), track);
const clipOf = (page, id) => page.evaluate((i) => window.FennModel.find(window.Session.project, i).clip, id);

async function drag(page, from, to, { steps = 8, keys = [], release = true } = {}) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (const k of keys) await page.keyboard.down(k);
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps);
    await settle(page);
  }
  if (release) await page.mouse.up();
  for (const k of keys) await page.keyboard.up(k);
  await settle(page);
}
const mid = (b) => ({ x: b.x + b.w / 2, y: b.y + b.h / 2 });

function three() {
  return project([
    { id: 'tm', kind: 'main', clips: [clip('a', 'm1', { dur: 4 }), clip('b', 'm2', { dur: 4 }), clip('c', 'm1', { dur: 4, in: 5 })] },
    { id: 'o1', kind: 'overlay', clips: [clip('d', 'm2', { start: 1, dur: 2 })] },
  ]);
}

test('a clip dragged past the middle of the next one swaps places; undo gives back the same project', async () => {
  const { page, errors } = await openTimeline(browser, srv.origin, three());
  const before0 = await projectJson(page);
  const a = await clipBox(page, 'a'), b = await clipBox(page, 'b');
  await drag(page, mid(a), { x: mid(b).x + 10, y: mid(a).y }, { release: false });
  assert.equal(await page.$eval('.tl-clip[data-id="a"]', (e) => e.classList.contains('held')), true);
  assert.equal(await page.$eval('.tl-slot', (e) => e.hidden), false);
  assert.deepEqual(await order(page, 'tm'), ['a', 'b', 'c'], 'nothing changes before the release');
  await page.mouse.up();
  await settle(page);
  assert.deepEqual(await order(page, 'tm'), ['b', 'a', 'c']);
  assert.equal(await label(page), 'Move');
  await page.evaluate(() => window.Timeline.do('undo'));
  assert.equal(await projectJson(page), before0);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('a press that moves 4 px is a click; Escape ends a move without a change', async () => {
  const { page } = await openTimeline(browser, srv.origin, three());
  const json = await projectJson(page);
  const a = await clipBox(page, 'a');
  await drag(page, mid(a), { x: mid(a).x + 4, y: mid(a).y }, { steps: 2 });
  assert.deepEqual(await session(page, () => window.Session.sel), ['a']);
  assert.equal(await projectJson(page), json);
  assert.equal(await session(page, () => window.Session.canUndo), false);
  await drag(page, mid(a), { x: mid(a).x + 300, y: mid(a).y }, { release: false });
  await page.keyboard.press('Escape');
  await page.mouse.up();
  await settle(page);
  assert.equal(await projectJson(page), json);
  assert.equal(await page.$eval('.tl-slot', (e) => e.hidden), true);
  await page.context().close();
});

test('trimming snaps to another clip within 10 px, not with Alt; Escape puts the clip back', async () => {
  const { page, errors } = await openTimeline(browser, srv.origin, three());
  const px = await page.evaluate(() => {
    const e = document.querySelector('.tl-clip[data-id="a"]');
    return (e.getBoundingClientRect().width + 2) / 4;
  });
  await page.evaluate(() => window.Session.select(['d']));
  await settle(page);
  const d = await clipBox(page, 'd');
  const end = { x: d.x + d.w - 3, y: d.y + d.h / 2 };
  // The end of d (at 3 s) pulled to 8 px before the start of b (at 4 s).
  const to = { x: end.x + (1 * px - 8), y: end.y };
  await drag(page, end, to, { release: false });
  assert.equal(await page.$eval('.tl-snapline', (e) => e.hidden), false);
  assert.match(await page.textContent('.tl-tip'), /^3\.00 s {2}\+1\.00 s$/);
  await page.mouse.up();
  await settle(page);
  assert.equal((await clipOf(page, 'd')).dur, 3);
  assert.equal(await label(page), 'Trim the end');
  await page.evaluate(() => window.Session.undo());
  await settle(page);
  await drag(page, end, to, { keys: ['Alt'] });
  const got = (await clipOf(page, 'd')).dur;
  assert.ok(got < 3 && got > 2.8, String(got));
  await page.evaluate(() => window.Session.undo());
  await settle(page);
  const json = await projectJson(page);
  await drag(page, end, { x: end.x + 200, y: end.y }, { release: false });
  assert.notEqual(await projectJson(page), json);
  await page.keyboard.press('Escape');
  await page.mouse.up();
  await settle(page);
  assert.equal(await projectJson(page), json);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('pulling the start of a main clip keeps the clips after it still until the release', async () => {
  const { page } = await openTimeline(browser, srv.origin, three());
  await page.evaluate(() => window.Session.select(['b']));
  await settle(page);
  const b = await clipBox(page, 'b'), c0 = await clipBox(page, 'c');
  await drag(page, { x: b.x + 3, y: b.y + b.h / 2 }, { x: b.x + 83, y: b.y + b.h / 2 }, { release: false });
  const c1 = await clipBox(page, 'c');
  const b1 = await clipBox(page, 'b');
  assert.ok(Math.abs(c1.x - c0.x) < 0.5, JSON.stringify([c0, c1]));
  assert.ok(Math.abs(b1.x + b1.w - (b.x + b.w)) < 0.5);
  await page.mouse.up();
  await settle(page);
  const c2 = await clipBox(page, 'c');
  assert.ok(c2.x < c0.x - 60, 'closes up on release');
  assert.equal(await label(page), 'Trim the start');
  await page.context().close();
});

test('the marquee picks what it crosses; a click on empty lanes clears and moves the line', async () => {
  const { page } = await openTimeline(browser, srv.origin, three());
  const a = await clipBox(page, 'a'), d = await clipBox(page, 'd'), b = await clipBox(page, 'b');
  // From the empty lane above d's track down across d and a.
  const start = { x: d.x + d.w + 20, y: d.y - 2 };
  await drag(page, { x: start.x, y: start.y }, { x: a.x + 10, y: a.y + 10 }, { release: false });
  assert.equal(await page.$eval('.tl-box', (e) => e.hidden), false);
  await page.mouse.up();
  await settle(page);
  assert.deepEqual((await session(page, () => window.Session.sel)).sort(), ['a', 'd']);
  // Adding with Shift from elsewhere.
  await page.keyboard.down('Shift');
  await drag(page, { x: b.x + 40, y: d.y - 2 }, { x: b.x + 60, y: b.y + 10 });
  await page.keyboard.up('Shift');
  assert.deepEqual((await session(page, () => window.Session.sel)).sort(), ['a', 'b', 'd']);
  // Escape during a marquee gives the picks back.
  await drag(page, { x: b.x + 200, y: d.y - 2 }, { x: b.x + 250, y: b.y + 10 }, { release: false });
  await page.keyboard.press('Escape');
  await page.mouse.up();
  await settle(page);
  assert.deepEqual((await session(page, () => window.Session.sel)).sort(), ['a', 'b', 'd']);
  await page.mouse.click(b.x + 40, d.y - 2);
  await settle(page);
  assert.deepEqual(await session(page, () => window.Session.sel), []);
  const t = await session(page, () => window.Session.time);
  assert.ok(t > 4 && t < 5, String(t));
  await page.context().close();
});

test('a fade pulled to under 4 px becomes none', async () => {
  const p = three();
  p.tracks[1].clips[0].fadeIn = 0.5;
  const { page } = await openTimeline(browser, srv.origin, p);
  await page.evaluate(() => window.Session.select(['d']));
  await settle(page);
  const dot = await page.$eval('.tl-clip[data-id="d"] .tl-fade.in', (e) => { const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
  const px = await page.evaluate(() => (document.querySelector('.tl-clip[data-id="a"]').getBoundingClientRect().width + 2) / 4);
  await drag(page, dot, { x: dot.x - 0.5 * px + 3, y: dot.y });
  assert.equal((await clipOf(page, 'd')).fadeIn, 0);
  assert.equal(await label(page), 'Fade in');
  await page.context().close();
});

test('actions: split, trims, keys, freeze and their messages', async () => {
  const p = three();
  p.tracks[0].clips[0].keys = { x: [{ t: 1, v: 0.1, ease: 'both' }], scale: [{ t: 1, v: 1.2, ease: 'both' }, { t: 2, v: 1.5, ease: 'both' }] };
  const { page } = await openTimeline(browser, srv.origin, p);
  const run = (id) => page.evaluate((i) => window.Timeline.do(i), id);
  const toastText = () => page.$eval('#toast', (e) => e.textContent);
  await page.evaluate(() => window.Session.seek(4));
  await run('split');
  assert.equal(await session(page, () => window.Session.canUndo), false, 'on a start: nothing');
  await page.evaluate(() => { window.Session.seek(1); });
  await run('key.add');                 // x and scale both keyed at 1 s: both go
  assert.equal(await label(page), 'Remove key');
  await page.evaluate(() => window.Session.undo());
  await page.evaluate(() => { window.Session.select([]); window.Session.seek(2); });
  await run('key.add');                 // only scale at 2 s: an x key is added
  assert.equal(await label(page), 'Add key');
  assert.equal((await clipOf(page, 'a')).keys.x.length, 2);
  await page.evaluate(() => { window.Session.select(['a', 'b']); });
  await run('key.next');
  assert.equal(await toastText(), 'Pick one clip first.');
  await page.evaluate(() => { window.Session.select(['d']); window.Session.seek(6); });
  await run('split');                   // d doesn't hold the line: the main clip b is split
  assert.equal(await label(page), 'Split');
  assert.equal(await page.evaluate(() => window.Session.project.tracks[0].clips.length), 4);
  await page.evaluate(() => window.Session.seek(2.5));
  await run('trim.start');
  assert.equal(await label(page), 'Trim the start');
  assert.equal(await session(page, () => window.Session.time), 0, 'the line goes to the main clip\'s new start');
  await page.evaluate(() => { window.Session.select([]); window.Session.seek(100); });
  await run('freeze');
  assert.equal(await toastText(), 'Move the line onto a video clip first.');
  await page.evaluate(() => window.Session.seek(1));
  await run('freeze');
  assert.equal(await label(page), 'Freeze frame');
  const still = await page.evaluate(() => window.FennModel.find(window.Session.project, window.Session.sel[0]).clip);
  assert.equal(still.freeze, true);
  // The tool buttons' titles carry their keys, and follow what can be done.
  assert.equal(await page.getAttribute('.tl-tool[data-do="split"]', 'title'), 'Split (Ctrl+B)');
  assert.equal(await page.getAttribute('.tl-tool[data-do="zoom.fit"]', 'title'), 'Fit to window (Shift+Z)');
  await page.evaluate(() => window.Session.select([]));
  await settle(page);
  assert.equal(await page.$eval('.tl-tool[data-do="delete"]', (b) => b.disabled), true);
  await page.context().close();
});

test('track heads mute and hide; a joint adds a transition or says the clips are too short', async () => {
  const p = three();
  p.tracks[0].clips.splice(2, 0, clip('tiny', 'm1', { dur: 1 / 30 }));
  const { page } = await openTimeline(browser, srv.origin, p);
  await page.click('.tl-head[data-track="o1"] .tl-eye');
  assert.equal(await label(page), 'Hide track');
  await settle(page);
  assert.match(await page.$eval('.tl-row[data-track="o1"]', (e) => e.className), /\boff\b/);
  assert.equal(await page.getAttribute('.tl-head[data-track="o1"] .tl-eye', 'aria-label'), 'Show this track');
  await page.click('.tl-head[data-track="tm"] .tl-mute');
  assert.equal(await label(page), 'Mute track');
  await page.evaluate(() => { window.__joined = []; window.Timeline.onJoint = (id) => window.__joined.push(id); });
  const b = await clipBox(page, 'b');
  await page.mouse.move(b.x + 5, b.y + b.h - 12);
  await settle(page);
  await page.click('.tl-joint[data-id="b"]');
  assert.equal(await label(page), 'Add a transition');
  assert.deepEqual((await clipOf(page, 'b')).trans, { kind: 'dissolve', dur: 0.5 });
  assert.deepEqual(await page.evaluate(() => window.__joined), ['b']);
  assert.deepEqual(await session(page, () => window.Session.sel), ['b']);
  // c follows a clip of one frame.
  const c = await clipBox(page, 'c');
  await page.mouse.move(c.x + 3, c.y + c.h - 12);
  await settle(page);
  await page.click('.tl-joint[data-id="c"]');
  assert.equal(await page.$eval('#toast', (e) => e.textContent), 'These clips are too short for a transition.');
  await page.context().close();
});

test('the right-click menus', async () => {
  const { page } = await openTimeline(browser, srv.origin, project([{ id: 'tm', kind: 'main', clips: [] }]));
  const items = async () => page.$$eval('.tl-menu .tl-menu-name', (l) => l.map((e) => e.textContent));
  const lanes = await page.$eval('.tl-lanes', (e) => { const r = e.getBoundingClientRect(); return { x: r.left + 200, y: r.top + 40 }; });
  await page.mouse.click(lanes.x, lanes.y, { button: 'right' });
  assert.deepEqual(await items(), ['Fit to window', 'Add a marker at the line']);
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.tl-menu'), null);
  await page.evaluate(() => window.Session.edit('Add', (q) => {
    q.tracks[0].clips.push({ id: 'a', type: 'video', media: 'm1', start: 0, dur: 4, in: 0 });
    q.range = { in: 1, out: 2 };
  }));
  await settle(page);
  const a = await clipBox(page, 'a');
  await page.mouse.click(a.x + 20, a.y + 20, { button: 'right' });
  assert.deepEqual(await session(page, () => window.Session.sel), ['a']);
  assert.deepEqual(await items(), ['Freeze frame', 'Duplicate', 'Copy', 'Detach sound', 'Mute', 'Delete']);
  // Arrows wrap; Enter runs.
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement.textContent.startsWith('Delete')), true);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');          // Copy
  assert.equal(await page.$('.tl-menu'), null);
  assert.ok(await page.evaluate(() => !!window.Timeline.clipboard));
  await page.mouse.click(a.x + a.w + 100, a.y + 20, { button: 'right' });
  assert.deepEqual(await items(), ['Paste', 'Select all', 'Fit to window', 'Add a marker at the line',
    'Export range starts at the line', 'Export range ends at the line', 'Clear the export range']);
  const box = await page.$eval('.tl-menu', (m) => { const r = m.getBoundingClientRect(); return { w: r.width, right: innerWidth - r.right, bottom: innerHeight - r.bottom }; });
  assert.ok(box.w >= 196 && box.right >= 6 && box.bottom >= 6, JSON.stringify(box));
  await page.mouse.click(10, 10);
  assert.equal(await page.$('.tl-menu'), null);
  await page.context().close();
});

test('drops from the library: sound on the top of a sound row, a video on a sound row, Escape', async () => {
  const p = project([
    { id: 'tm', kind: 'main', clips: [clip('a', 'm1', { dur: 4 }), clip('b', 'm2', { dur: 4 })] },
    { id: 's1', kind: 'audio', clips: [{ id: 'e', type: 'audio', media: 'm1', start: 0, dur: 3, in: 0 }] },
  ]);
  const { page, errors } = await openTimeline(browser, srv.origin, p);
  const carry = (what) => page.evaluate((w) => { window.FennDrag = w; }, what);
  const row = await page.$eval('.tl-row[data-track="s1"]', (e) => { const r = e.getBoundingClientRect(); return { x: r.left, y: r.top, h: r.height }; });
  const libX = 150, libY = 200;
  const fresh = media('m9', { kind: 'audio', path: '/v/m9.wav', name: 'm9.wav', dur: 2, sound: true, w: 0, h: 0 });
  // Sound on the top 18 % of the sound row: a new sound track above it.
  await page.mouse.move(libX, libY);
  await page.mouse.down();
  await carry({ media: fresh, type: 'audio' });
  await page.mouse.move(row.x + 300, row.y + row.h * 0.1, { steps: 4 });
  await settle(page);
  assert.equal(await page.$eval('.tl-new', (e) => e.hidden), false);
  await page.mouse.up();
  await settle(page);
  assert.equal(await label(page), 'Add');
  assert.equal(await page.evaluate(() => window.FennDrag), null);
  let tracks = await page.evaluate(() => window.Session.project.tracks.map((t) => t.kind + ':' + t.clips.length));
  assert.deepEqual(tracks, ['main:2', 'audio:1', 'audio:1']);
  const made = await session(page, () => window.Session.sel);
  assert.equal(made.length, 1);
  assert.equal(await page.evaluate((id) => window.FennModel.find(window.Session.project, id).trackIndex, made[0]), 1);
  await page.evaluate(() => window.Session.undo());
  await settle(page);
  // A video on the sound row goes into the main track at the place of the time under the pointer.
  const b = await page.$eval('.tl-clip[data-id="b"]', (e) => { const r = e.getBoundingClientRect(); return { x: r.left, w: r.width }; });
  await page.mouse.move(libX, libY);
  await page.mouse.down();
  await carry({ media: media('m2'), type: 'video' });
  await page.mouse.move(b.x + b.w * 0.7, row.y + row.h / 2, { steps: 4 });
  await settle(page);
  await page.mouse.up();
  await settle(page);
  const main = await page.evaluate(() => window.Session.project.tracks[0].clips.map((c) => c.id));
  assert.equal(main.length, 3);
  assert.deepEqual([main[0], main[1]], ['a', 'b']);
  // Escape during a drop adds nothing.
  const json = await projectJson(page);
  await page.mouse.move(libX, libY);
  await carry({ media: null, type: 'text', text: { words: 'Hi' } });
  await page.mouse.move(row.x + 300, row.y - 20, { steps: 4 });
  await settle(page);
  assert.equal(await page.$eval('.tl-tip', (e) => e.hidden), false);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.FennDrag), null);
  await page.mouse.down();
  await page.mouse.up();
  await settle(page);
  assert.equal(await projectJson(page), json);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('a moved clip snaps its end to a start 8 px away, not with Alt; several picked clips move together', async () => {
  const p = project([
    { id: 'tm', kind: 'main', clips: [clip('a', 'm1', { dur: 4 }), clip('b', 'm2', { dur: 4 })] },
    { id: 'o1', kind: 'overlay', clips: [clip('d', 'm2', { start: 0, dur: 2 }), clip('e', 'm2', { start: 5, dur: 1 })] },
  ]);
  const { page, errors } = await openTimeline(browser, srv.origin, p);
  const px = await page.evaluate(() => (document.querySelector('.tl-clip[data-id="a"]').getBoundingClientRect().width + 2) / 4);
  const d = await clipBox(page, 'd');
  // d's end (2 s) to 8 px before b's start (4 s): 2 s - 8 px of way.
  const way = 2 * px - 8;
  await drag(page, mid(d), { x: mid(d).x + way, y: mid(d).y }, { release: false });
  assert.equal(await page.$eval('.tl-snapline', (e) => e.hidden), false);
  assert.equal(await page.textContent('.tl-tip'), '0:02.00');
  await page.mouse.up();
  await settle(page);
  assert.equal((await clipOf(page, 'd')).start, 2);
  assert.equal(await label(page), 'Move');
  await page.evaluate(() => window.Session.undo());
  await settle(page);
  await drag(page, mid(d), { x: mid(d).x + way, y: mid(d).y }, { keys: ['Alt'] });
  const free = (await clipOf(page, 'd')).start;
  assert.ok(free < 2 && free > 1.8, String(free));
  await page.evaluate(() => { window.Session.undo(); window.Session.select(['d', 'e']); });
  await settle(page);
  await page.keyboard.down('Alt');
  await drag(page, mid(d), { x: mid(d).x + px, y: mid(d).y }, { release: false });
  assert.equal(await page.textContent('.tl-tip'), '2 clips  +1.00 s');
  await page.mouse.up();
  await page.keyboard.up('Alt');
  await settle(page);
  assert.equal(await label(page), 'Move clips');
  assert.deepEqual([(await clipOf(page, 'd')).start, (await clipOf(page, 'e')).start], [1, 6]);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('keys run the actions, except while the person types in a field', async () => {
  const { page } = await openTimeline(browser, srv.origin, three());
  await page.evaluate(() => window.Session.select(['a', 'd']));
  await page.keyboard.press('Delete');
  assert.equal(await label(page), 'Delete clips');
  await page.keyboard.press('Control+z');
  assert.equal(await session(page, () => window.Session.canUndo), false);
  await page.keyboard.press('Control+a');
  assert.deepEqual((await session(page, () => window.Session.sel)).sort(), ['a', 'b', 'c', 'd']);
  await page.keyboard.press('n');
  assert.equal(await page.evaluate(() => window.Timeline.snap), false);
  await page.click('.ce-title');
  await page.keyboard.press('n');
  await page.keyboard.press('Delete');
  assert.equal(await page.evaluate(() => window.Timeline.snap), false);
  assert.equal(await session(page, () => window.Session.canUndo), false);
  // A press in the lanes takes the focus from the field, and the keys work again.
  const b = await clipBox(page, 'b');
  await page.mouse.click(b.x + 30, b.y + 30);
  await page.keyboard.press('Delete');
  assert.equal(await label(page), 'Delete');
  await page.context().close();
});

test('a drop near the right edge never scrolls into the empty lanes; the play line stays out of the track heads', async () => {
  const p = project([{ id: 'tm', kind: 'main', clips: [clip('a', 'm1', { dur: 4 })] }]);
  const { page, errors } = await openTimeline(browser, srv.origin, p);
  const view = await page.$eval('.tl-scroll', (e) => { const r = e.getBoundingClientRect(); return { right: r.right, top: r.top }; });
  const row = await page.$eval('.tl-row[data-track="tm"]', (e) => { const r = e.getBoundingClientRect(); return { y: r.top + r.height / 2 }; });
  const left = () => page.$eval('.tl-scroll', (e) => e.scrollLeft);
  const dropAt = async (x, frames) => {
    await page.mouse.move(150, 200);
    await page.mouse.down();
    await page.evaluate(() => { window.FennDrag = { media: { id: 'm2' }, type: 'video' }; });
    await page.mouse.move(x, row.y, { steps: 4 });
    for (let i = 0; i < frames; i++) await settle(page);
    await page.mouse.up();
    await settle(page);
  };
  await dropAt(view.right - 20, 12);
  assert.equal(await label(page), 'Add');
  assert.equal(await left(), 0, 'nothing past the end to scroll to');
  // A long project goes on past the edge: holding a drop there scrolls, as asked.
  await page.evaluate(() => window.Session.edit('Longer', (q) => { q.tracks[0].clips[1].dur = 60; }));
  await settle(page);
  await dropAt(view.right - 20, 12);
  assert.ok(await left() > 0);

  // The play line at 0 s scrolled out to the left: hidden, not drawn over the heads.
  await page.evaluate(() => window.Session.seek(0));
  await page.$eval('.tl-scroll', (e) => { e.scrollLeft = 300; });
  await settle(page);
  assert.equal(await page.$eval('.tl-line', (e) => e.hidden), true);
  await page.$eval('.tl-scroll', (e) => { e.scrollLeft = 0; });
  await settle(page);
  assert.equal(await page.$eval('.tl-line', (e) => e.hidden), false);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('an undo back to a project that fits the view shows it from 0:00; a longer one keeps its place', async () => {
  const { page, errors } = await openTimeline(browser, srv.origin, project([{ id: 'tm', kind: 'main', clips: [clip('a', 'm1', { dur: 4 })] }]));
  const left = () => page.evaluate(() => document.querySelector('.tl-scroll').scrollLeft);
  const add = (dur) => page.evaluate((d) => window.Session.edit('Add', (q) => {
    q.tracks[0].clips.push({ id: 'b' + d, type: 'video', media: 'm1', start: 4, dur: d, in: 0 });
  }), dur);
  await add(40);
  await settle(page);
  await page.evaluate(() => window.Session.seek(40));
  await settle(page);
  assert.ok(await left() > 1000);
  await page.evaluate(() => window.Session.undo());
  await settle(page);
  assert.equal(await left(), 0);
  assert.equal(await page.$eval('.tl-clip[data-id="a"]', (e) => e.getBoundingClientRect().left >= document.querySelector('.tl-lanes').getBoundingClientRect().left), true);
  // A project still longer than the view stays where it was scrolled.
  await page.evaluate(() => window.Session.redo());
  await settle(page);
  await page.evaluate(() => window.Session.seek(40));
  await settle(page);
  const at = await left();
  await add(2);
  await settle(page);
  assert.equal(await left(), at);
  assert.deepEqual(errors, []);
  await page.context().close();
});
