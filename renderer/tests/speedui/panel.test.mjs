// The "Speed ramp" section and the "Smooth slow motion" switch in Chromium with the real model
// and session: which clips get them, the one-click ramps, the curve under the mouse and the
// keys, the typed speed, and the undo steps each change makes.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { serveReal, launch, openEditor, project, media, clip, shot, settle, json, toastText } from '../library/real-page.mjs';

let srv;
let browser;
before(async () => { srv = await serveReal(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const beach = media('beach', 'video', 30);
const song = media('song', 'audio', 30);
const pic = media('pic', 'image', 0);
const SEC = '.in-sec[data-sec="ramp"]';
const secNames = (page) => page.$$eval('.in-body .in-sec-name', (l) => l.map((e) => e.textContent));
const pick = async (page, ids) => { await page.evaluate((i) => Session.select(i), ids); await settle(page); };
const clipOf = (page, id) => page.evaluate((i) => FennModel.find(Session.project, i).clip, id);
const label = (page) => page.evaluate(() => Session.undoLabel);
const rampOf = async (page, id) => ((await clipOf(page, id)).ramp || []).map((p) => [p.s, p.v]);
const button = (words) => `${SEC} button:has-text("${words}")`;

// Opens the editor on a project, picks the clip and opens its "Speed ramp" section.
async function editorOn(p, id, opts) {
  const r = await openEditor(browser, srv.origin, p, opts);
  await pick(r.page, [id]);
  if (await r.page.$(SEC + ':not(.open)')) await r.page.click(SEC + ' .in-sec-head');
  await r.page.$eval(SEC, (e) => e.scrollIntoView({ block: 'start' }));
  await settle(r.page);
  return r;
}

// A point of the graph's own units on the screen.
const onScreen = (page, x, y) => page.$eval('.sp-graph', (svg, [gx, gy]) => {
  const q = new DOMPoint(gx, gy).matrixTransform(svg.getScreenCTM());
  return { x: q.x, y: q.y };
}, [x, y]);
// Where point i of the clip is drawn, on the screen.
const dotOnScreen = async (page, i) => {
  const [cx, cy] = await page.$eval(`.sp-dots circle[data-i="${i}"]`, (d) => [Number(d.getAttribute('cx')), Number(d.getAttribute('cy'))]);
  return onScreen(page, cx, cy);
};

const FennModel = createRequire(import.meta.url)('../../model.js');

// One ramped clip that plays file seconds 0 to 10 (or `long`), then a picture after it.
const three = [{ s: 2, v: 1 }, { s: 5, v: 0.5 }, { s: 8, v: 1 }];
function rampProject(ramp = three, long = 10) {
  const p = project({ media: [beach, song, pic], main: [clip('v', beach, 0, long), clip('i', pic, 30, 2)],
    tracks: [{ id: 'snd', kind: 'audio', clips: [clip('s', song, 0, 5)] }] });
  FennModel.tidy(p);
  FennModel.setRamp(p, 'v', ramp);
  return p;
}

test('which clips get the section and the switch', async () => {
  const p = project({ media: [beach, song, pic],
    main: [clip('v', beach, 0, 4), clip('h', beach, 4, 4, { speed: 0.5 }), clip('i', pic, 12, 2), clip('f', beach, 14, 2, { freeze: true })],
    tracks: [{ id: 't', kind: 'text', clips: [{ id: 'x', type: 'text', media: null, start: 0, dur: 3 }] },
      { id: 'snd', kind: 'audio', clips: [clip('s', song, 0, 5)] }] });
  const { page, context, errors } = await openEditor(browser, srv.origin, p);
  const smoothShown = () => page.evaluate(() => { const b = document.querySelector('.sp-smooth'); return b ? !b.hidden : null; });
  // [picked, has the ramp section, the smooth box: null when absent, else shown]
  const cases = [[['v'], true, false], [['h'], true, true], [['s'], true, null], [['i'], false, null], [['f'], false, null],
    [['x'], false, null], [['v', 'h'], false, null], [['v', 's'], false, null]];
  for (const [ids, ramp, smooth] of cases) {
    await pick(page, ids);
    assert.equal((await secNames(page)).includes('Speed ramp'), ramp, ids.join());
    assert.equal(await smoothShown(), smooth, ids.join());
  }
  // The section comes right after "Speed"; the switch sits inside "Speed".
  await pick(page, ['h']);
  const names = await secNames(page);
  assert.equal(names[names.indexOf('Speed') + 1], 'Speed ramp');
  assert.ok(await page.$('.in-sec[data-sec="speed"] .sp-smooth'));
  // Turning it on and off: two named steps; smooth stays visible while on, even at speed 1.
  const start = await json(page);
  await page.click('.sp-smooth input[type="checkbox"]');
  assert.deepEqual([(await clipOf(page, 'h')).smooth, await label(page)], [true, 'Smooth slow motion']);
  await page.evaluate(() => Session.edit('Speed', (q) => FennModel.setSpeed(q, 'h', 1)));
  await settle(page);
  assert.equal(await smoothShown(), true);
  await page.evaluate(() => Session.undo());
  await page.click('.sp-smooth input[type="checkbox"]');
  assert.deepEqual([(await clipOf(page, 'h')).smooth, await label(page)], [false, 'Sharp slow motion']);
  await page.evaluate(() => { Session.undo(); Session.undo(); });
  assert.equal(await json(page), start);
  assert.deepEqual(errors, []);
  await context.close();
});

test('one-click ramps, "Draw my own" and "Remove the ramp", each one step that undo gives back', async () => {
  for (const dark of [false, true]) {
    const p = project({ media: [beach], main: [clip('v', beach, 0, 10)] });
    const { page, context, errors } = await editorOn(p, 'v', { dark, height: 900 });
    assert.equal(await page.getAttribute(SEC + ' .su-chips', 'aria-label'), 'One-click speed ramps');
    assert.deepEqual(await page.$$eval(SEC + ' .su-chips button', (l) => l.map((b) => b.textContent)),
      ['Slow in the middle', 'Speed up', 'Slow down', 'Hero moment']);
    assert.equal(await page.isVisible('.sp-editor'), false);
    assert.equal(await page.isVisible(button('Draw my own')), true);
    const start = await json(page);
    await page.click(button('Slow in the middle'));
    assert.deepEqual(await rampOf(page, 'v'), [[2, 1], [4, 0.3], [6, 0.3], [8, 1]]);
    assert.equal(await label(page), 'Speed ramp');
    // The ten file seconds now take 17.93322 s, made whole frames.
    assert.equal((await clipOf(page, 'v')).dur, 538 / 30);
    assert.equal(await page.isVisible('.sp-editor'), true);
    assert.equal(await page.isVisible(button('Draw my own')), false);
    assert.equal(await page.$$eval('.sp-dots circle', (l) => l.length), 4);
    assert.equal(await page.inputValue('.sp-number input'), '1.00');
    await page.evaluate(() => Session.seek(6));
    await settle(page);
    await shot(page, 'speed-ramp-' + (dark ? 'dark' : 'light'));
    await page.evaluate(() => Session.undo());
    assert.equal(await json(page), start);
    await settle(page);
    // "Draw my own": two points at 1x at a quarter and three quarters of what the clip plays.
    await page.click(button('Draw my own'));
    assert.deepEqual(await rampOf(page, 'v'), [[2.5, 1], [7.5, 1]]);
    assert.equal(await label(page), 'Speed ramp');
    await page.click(button('Remove the ramp'));
    assert.deepEqual([(await clipOf(page, 'v')).ramp, await label(page)], [null, 'Remove the speed ramp']);
    assert.equal(await page.isVisible('.sp-editor'), false);
    await page.evaluate(() => { Session.undo(); Session.undo(); });
    assert.equal(await json(page), start);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('the Speed section follows the ramp: its note while one is set, the steady speed and its picks when there is none', async () => {
  const p = project({ media: [beach], main: [clip('v', beach, 0, 10)] });
  const { page, context } = await editorOn(p, 'v', { height: 900 });
  const SPEED = '.in-sec[data-sec="speed"]';
  const speed = () => page.$eval(SPEED, (sec) => {
    const shown = (e) => !!e && e.checkVisibility();
    return { note: [...sec.querySelectorAll('.in-note')].filter((e) => shown(e) && /Speed ramp/.test(e.textContent)).map((e) => e.textContent),
      lit: [...sec.querySelectorAll('.in-seg button')].filter((b) => shown(b) && b.classList.contains('on')).map((b) => b.textContent),
      slider: shown(sec.querySelector('input[type="range"]')) };
  });
  const steady = { note: [], lit: ['1x'], slider: true };
  assert.deepEqual(await speed(), steady);
  await page.click(button('Slow in the middle'));
  await settle(page);
  assert.deepEqual(await speed(), { note: ['The speed of this clip changes. See Speed ramp below.'], lit: [], slider: false });
  await page.evaluate(() => Session.undo());
  await settle(page);
  assert.deepEqual(await speed(), steady);
  await context.close();
});

test('the curve: drawn from the ramp, with the playhead and hidden points trimmed off the clip', async () => {
  const ramp = [{ s: 2, v: 1 }, { s: 5, v: 0.5 }, { s: 8, v: 1 }, { s: 14, v: 2 }];
  const { page, context } = await editorOn(rampProject(ramp), 'v');
  const c = await clipOf(page, 'v');
  const b = await page.evaluate((q) => FennModel.fileAfter(q, q.dur), c);
  assert.ok(Math.abs(b - 10) < 0.05, String(b));
  assert.deepEqual(await page.$$eval('.sp-grid', (l) => l.map((e) => e.getAttribute('class'))), ['sp-grid', 'sp-grid', 'sp-grid one', 'sp-grid', 'sp-grid']);
  assert.deepEqual(await page.$$eval('.sp-graph text', (l) => l.map((e) => e.textContent)), ['8x', '2x', '1x', '0.5x', '0.1x']);
  assert.equal((await page.getAttribute('.sp-line', 'points')).split(' ').length, 121);
  assert.deepEqual(await page.$$eval('.sp-dots circle', (l) => l.map((d) => [d.getAttribute('display'), d.querySelector('title').textContent])),
    [[null, '1x'], [null, '0.5x'], [null, '1x'], ['none', '2x']]);
  assert.equal(await page.getAttribute('.sp-graph', 'role'), 'group');
  assert.equal(await page.getAttribute('.sp-graph', 'aria-label'), 'Speed curve. Drag a point up to go faster, down to go slower.');
  // The playhead line: inside the clip only, at the file second the playhead shows.
  await page.evaluate(() => Session.seek(3));
  await settle(page);
  const x = Number(await page.getAttribute('.sp-now', 'x1'));
  const want = await page.evaluate(([q, e]) => SpeedUI.xOf(FennModel.fileAfter(q, 3), [q.in, e]), [c, b]);
  assert.ok(Math.abs(x - want) < 0.01, x + ' ' + want);
  await page.evaluate(() => Session.seek(21));
  await settle(page);
  assert.equal(await page.getAttribute('.sp-now', 'display'), 'none');
  // A press on the line seeks to the picture under it and pauses.
  await page.evaluate(() => Session.play());
  const at = await onScreen(page, 131, 60);
  await page.mouse.click(at.x, at.y);
  await settle(page);
  const t = await page.evaluate(() => [Session.time, Session.playing]);
  const s = await page.evaluate(([q, e]) => SpeedUI.sOf(131, [q.in, e]), [c, b]);
  const seek = await page.evaluate(([q, f]) => FennModel.grid(Session.project, q.start + FennModel.clipTime(q, f)), [c, s]);
  assert.deepEqual(t, [seek, false]);
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('sp-graph')), true);
  await context.close();
});

test('dragging a point: nothing under 3 pixels, stops short of its neighbour, snaps to 1x, one step', async () => {
  const { page, context } = await editorOn(rampProject(), 'v');
  const start = await json(page);
  const undoBefore = await label(page);
  // A press and a small move: the point becomes the picked one but nothing changes.
  let d = await dotOnScreen(page, 1);
  await page.mouse.move(d.x, d.y);
  await page.mouse.down();
  await page.mouse.move(d.x + 1.5, d.y + 1.5);
  await page.mouse.up();
  await settle(page);
  assert.equal(await json(page), start);
  assert.equal(await label(page), undoBefore);
  assert.deepEqual(await page.$$eval('.sp-dots circle.on', (l) => l.map((e) => e.dataset.i)), ['1']);
  assert.equal(await page.inputValue('.sp-number input'), '0.50');
  // Far to the right, past the next point: it stops 0.01 s before it; the speed follows the pointer.
  d = await dotOnScreen(page, 1);
  const far = await onScreen(page, 225, await page.evaluate(() => SpeedUI.yOf(2)));
  await page.mouse.move(d.x, d.y);
  await page.mouse.down();
  await page.mouse.move(far.x, far.y, { steps: 6 });
  assert.equal(await page.evaluate(() => Session.isLive), true);
  await page.mouse.up();
  await settle(page);
  const moved = await rampOf(page, 'v');
  assert.deepEqual(moved.map((p) => p[0]), [2, 7.99, 8]);
  assert.ok(Math.abs(moved[1][1] - 2) < 0.05, String(moved[1][1]));
  assert.deepEqual([await label(page), await page.evaluate(() => Session.isLive)], ['Speed ramp', false]);
  // Near the 1x line the speed snaps to exactly 1.
  d = await dotOnScreen(page, 1);
  const near1 = await onScreen(page, 150, await page.evaluate(() => SpeedUI.yOf(1.04)));
  await page.mouse.move(d.x, d.y);
  await page.mouse.down();
  await page.mouse.move(near1.x, near1.y, { steps: 4 });
  await page.mouse.up();
  await settle(page);
  assert.equal((await rampOf(page, 'v'))[1][1], 1);
  await page.evaluate(() => { Session.undo(); Session.undo(); });
  assert.equal(await json(page), start);
  await context.close();
});

// The whole screen pixel nearest to file second s of clip id at graph height y, and the file
// second that pixel stands for.
const pixel = (page, id, s, y = 100) => page.$eval('.sp-graph', (svg, [i, f, gy]) => {
  const c = FennModel.find(Session.project, i).clip;
  const part = [c.in, FennModel.fileAfter(c, c.dur)];
  const m = svg.getScreenCTM();
  const q = new DOMPoint(SpeedUI.xOf(f, part), gy).matrixTransform(m);
  const px = { x: Math.round(q.x), y: Math.round(q.y) };
  return { ...px, s: SpeedUI.sOf(new DOMPoint(px.x, px.y).matrixTransform(m.inverse()).x, part) };
}, [id, s, y]);

test('double clicks add and delete points; no room within 0.02 s; 24 points are the most', async () => {
  // Four file seconds across the graph, so a screen pixel is well under 0.02 s.
  const p = rampProject([{ s: 0.8, v: 1 }, { s: 2, v: 0.5 }, { s: 3.2, v: 1 }], 4);
  const { page, context } = await editorOn(p, 'v');
  const start = await json(page);
  // On the line: a new point at the speed the curve has there, picked.
  const at = await pixel(page, 'v', 2.6);
  const c = await clipOf(page, 'v');
  await page.mouse.dblclick(at.x, at.y);
  await settle(page);
  const added = await rampOf(page, 'v');
  assert.equal(added.length, 4);
  assert.ok(Math.abs(added[2][0] - at.s) < 1e-6, added[2][0] + ' ' + at.s);
  assert.equal(added[2][1], await page.evaluate(([q, s]) => SpeedUI.near1(FennModel.speedAt(q, s)), [c, at.s]));
  assert.equal(await label(page), 'Add a speed point');
  assert.deepEqual(await page.$$eval('.sp-dots circle.on', (l) => l.map((e) => e.dataset.i)), ['2']);
  // Within 0.02 file seconds of a point: nothing.
  const near = await pixel(page, 'v', 2.012, 20);
  assert.ok(Math.abs(near.s - 2) <= 0.02 && Math.abs(near.s - 2) > 0.008, String(near.s));
  const was = await json(page);
  await page.mouse.dblclick(near.x, near.y);
  await settle(page);
  assert.equal(await json(page), was);
  // On a point: it goes, and the one before it is picked.
  const d = await dotOnScreen(page, 2);
  await page.mouse.dblclick(d.x, d.y);
  await settle(page);
  assert.deepEqual(await rampOf(page, 'v'), [[0.8, 1], [2, 0.5], [3.2, 1]]);
  assert.equal(await label(page), 'Delete a speed point');
  assert.deepEqual(await page.$$eval('.sp-dots circle.on', (l) => l.map((e) => e.dataset.i)), ['1']);
  await page.evaluate(() => { Session.undo(); Session.undo(); });
  assert.equal(await json(page), start);
  await context.close();

  // A ramp with all its 24 points says so and adds nothing.
  const full = Array.from({ length: 24 }, (_, i) => ({ s: i * 0.4, v: 1 }));
  const r = await editorOn(rampProject(full), 'v');
  const kept = await json(r.page);
  const gap = await pixel(r.page, 'v', 0.2);
  await r.page.mouse.dblclick(gap.x, gap.y);
  await settle(r.page);
  assert.equal(await toastText(r.page), 'That is the most points a ramp can have.');
  assert.equal(await json(r.page), kept);
  await r.context.close();
});

test('keys on the graph move the picked point and go no further; Delete deletes it', async () => {
  const { page, context } = await editorOn(rampProject(), 'v');
  const start = await json(page);
  const d = await dotOnScreen(page, 1);
  await page.mouse.click(d.x, d.y);
  const time = await page.evaluate(() => Session.time);
  await page.keyboard.press('ArrowUp');
  assert.deepEqual((await rampOf(page, 'v'))[1], [5, 0.55]);
  assert.equal(await label(page), 'Speed ramp');
  const b = await page.evaluate(() => { const q = FennModel.find(Session.project, 'v').clip; return FennModel.fileAfter(q, q.dur); });
  await page.keyboard.press('ArrowRight');
  const s = (await rampOf(page, 'v'))[1][0];
  assert.ok(Math.abs(s - (5 + b * 0.01)) < 1e-6, String(s));
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowLeft');
  const back = (await rampOf(page, 'v'))[1];
  assert.equal(back[1], 0.5); // 0.55 / 1.1
  assert.ok(Math.abs(back[0] - 5) < 0.001, String(back[0])); // the stretch moved a little with the speed
  assert.equal(await page.evaluate(() => Session.time), time); // the arrows stepped no frames
  // Each key was one step of its own.
  for (let i = 0; i < 4; i++) await page.evaluate(() => Session.undo());
  assert.equal(await json(page), start);
  await page.evaluate(() => Session.redo());
  // Other keys are not the graph's: M reaches the editor and marks the playhead.
  await page.focus('.sp-graph');
  await page.keyboard.press('m');
  assert.equal(await label(page), 'Add a marker');
  // Delete and Backspace take the picked point, not the clip.
  await page.focus('.sp-graph');
  await page.keyboard.press('Delete');
  assert.deepEqual(await rampOf(page, 'v'), [[2, 1], [8, 1]]);
  assert.equal(await label(page), 'Delete a speed point');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  assert.equal((await clipOf(page, 'v')).ramp, null);
  assert.ok(await clipOf(page, 'v'));
  await context.close();
});

test('the typed speed and the two buttons', async () => {
  const { page, context } = await editorOn(rampProject(), 'v');
  const field = '.sp-number input';
  assert.equal(await page.getAttribute(field, 'aria-label'), 'Speed at this point');
  const d = await dotOnScreen(page, 1);
  await page.mouse.click(d.x, d.y);
  const start = await json(page);
  await page.fill(field, '0,25');
  await page.press(field, 'Enter');
  assert.deepEqual([(await rampOf(page, 'v'))[1][1], await label(page)], [0.25, 'Speed ramp']);
  assert.equal(await page.inputValue(field), '0.25');
  await page.fill(field, '20');
  await page.press(field, 'Tab');
  assert.equal((await rampOf(page, 'v'))[1][1], 8);
  // Typed speeds are not snapped to 1x.
  await page.fill(field, '1.04');
  await page.press(field, 'Enter');
  assert.equal((await rampOf(page, 'v'))[1][1], 1.04);
  // The same value again, Escape, or no number: no step.
  const now = await json(page);
  for (const [text, key] of [['1.04', 'Enter'], ['3', 'Escape'], ['fast', 'Enter']]) {
    await page.fill(field, text);
    await page.press(field, key);
    assert.equal(await json(page), now, text);
    assert.equal(await page.inputValue(field), '1.04', text);
  }
  for (let i = 0; i < 3; i++) await page.evaluate(() => Session.undo());
  assert.equal(await json(page), start);
  // "Add a point" at the playhead when it is inside the clip and clear of the points...
  await page.evaluate(() => Session.seek(4));
  await settle(page);
  await page.click(button('Add a point'));
  const s = (await rampOf(page, 'v'))[1][0];
  const exp = await page.evaluate((t) => {
    const q = JSON.parse(t).tracks[0].clips[0];
    return Math.round(FennModel.fileAfter(q, 4) * 1e6) / 1e6;
  }, start);
  assert.equal(s, exp);
  assert.equal(await label(page), 'Add a speed point');
  await page.evaluate(() => Session.undo());
  // ...otherwise in the middle of the widest gap (the first of the two 3 s ones).
  await page.evaluate(() => Session.seek(15));
  await settle(page);
  await page.click(button('Add a point'));
  assert.deepEqual((await rampOf(page, 'v')).map((p) => p[0]), [2, 3.5, 5, 8]);
  // "Delete point" takes the picked one, the new point.
  await page.click(button('Delete point'));
  assert.deepEqual((await rampOf(page, 'v')).map((p) => p[0]), [2, 5, 8]);
  assert.equal(await label(page), 'Delete a speed point');
  await context.close();
});
