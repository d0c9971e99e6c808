// The hide section, its boxes over the preview and Follow, in Chromium with the real model and
// session and a stand-in follow channel that answers when a test tells it to.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveReal, launch, openEditor, project, media, clip, shot, settle, json } from '../library/real-page.mjs';

let srv;
let browser;
before(async () => { srv = await serveReal(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const beach = media('beach', 'video', 12);
const lost = media('lost', 'video', 12, { missing: true });
const pic = media('pic', 'image', 0);
const SEC = '.in-sec[data-sec="hide"]';
const pick = async (page, ids) => { await page.evaluate((i) => Session.select(i), ids); await settle(page); };
const clipOf = (page, id) => page.evaluate((i) => FennModel.find(Session.project, i).clip, id);
const label = (page) => page.evaluate(() => Session.undoLabel);
const hui = (page) => page.evaluate(() => HideUI.state());
const btn = (words) => `${SEC} button:has(span:text-is("${words}"))`;
const box = (k = {}) => ({ id: 'h' + (k.n || 1), shape: 'rect', kind: 'pixel', strength: 70, x: 0.5, y: 0.5, w: 0.25, h: 0.15, keys: null, ...k });

function fixture(o = {}) {
  return project({ ...o,
    media: [beach, lost, pic],
    main: [clip('a', beach, 0, 4), clip('i', pic, 4, 3), clip('f', beach, 7, 2, { freeze: true, hides: [box()] })],
    tracks: [{ id: 'o', kind: 'overlay', clips: [
      clip('v', beach, 10, 6, { in: 2, hides: [box({ keys: [{ t: 1, x: 0.2, y: 0.2, w: 0.1, h: 0.1 }, { t: 6, x: 0.6, y: 0.6, w: 0.1, h: 0.1 }] })] }),
      clip('m', lost, 17, 2, { hides: [box()] }),
    ] }],
  });
}

// The preview's canvas, or a stand-in of the project's size drawn inside the stage when the
// preview player is not on the page.
async function canvas(page) {
  await page.evaluate(() => {
    const stage = document.querySelector('.ce-stage');
    if (stage.querySelector('.st-canvas')) return;
    const area = document.createElement('div');
    area.className = 'st-area';
    const c = document.createElement('canvas');
    c.className = 'st-canvas';
    c.width = Session.project.format.w;
    c.height = Session.project.format.h;
    const k = Math.min((stage.clientWidth - 24) / c.width, (stage.clientHeight - 80) / c.height);
    c.style.cssText = 'display:block;background:#444;width:' + c.width * k + 'px;height:' + c.height * k + 'px';
    area.append(c);
    stage.append(area);
  });
}

async function openSection(page) {
  if (!(await page.$(`${SEC}.open`))) await page.click(`${SEC} .in-sec-head`);
  await settle(page);
}

// The follow channel waits for the test: window.__follow holds the request and a way to answer.
const FAKE = `
window.__follows = [];
window.__answers['fenn:follow'] = (req) => new Promise((done) => { window.__follow = { req, done }; window.__follows.push(req); });
window.__answers['fenn:follow-stop'] = () => { window.__stops = (window.__stops || 0) + 1; if (window.__follow) window.__follow.done({ ok: false, stopped: true }); return { ok: true }; };
`;
async function editor(p, o = {}) {
  const r = await openEditor(browser, srv.origin, p, o);
  await r.page.evaluate(FAKE);
  await canvas(r.page);
  return r;
}
const answer = async (page, a) => { await page.evaluate((x) => window.__follow.done(x), a); await settle(page); };

test('the section: who gets it, adding boxes and ovals, the list, the controls and their steps', async () => {
  for (const dark of [false, true]) {
    const { page, context, errors } = await editor(fixture(), { dark, height: 1000 });
    await pick(page, ['a', 'i']);
    assert.equal(await page.$(SEC), null);
    await pick(page, ['a']);
    await openSection(page);
    assert.equal(await page.textContent(`${SEC} .in-sec-name`), 'Hide a plate or face');
    assert.equal(await page.textContent(`${SEC} .hd-intro`), 'Put a box over a plate or a face. Drag it on the preview to place and size it.');
    assert.deepEqual([await page.isHidden(`${SEC} .hd-list`), await page.isHidden(`${SEC} .hd-controls`)], [true, true]);
    // The line is off the clip: adding brings it on.
    await page.evaluate(() => Session.seek(8));
    const start = await json(page);
    await page.click(btn('Add a box'));
    await settle(page);
    assert.equal(await page.evaluate(() => Session.time), 4 - 1 / 30);
    assert.equal(await label(page), 'Add a box');
    const [h1] = (await clipOf(page, 'a')).hides;
    assert.deepEqual({ ...h1, id: 0 }, { id: 0, shape: 'rect', kind: 'pixel', strength: 70, x: 0.5, y: 0.5, w: 0.25, h: 0.12, keys: null });
    assert.equal((await hui(page)).picked, h1.id);
    assert.deepEqual([await page.isHidden(`${SEC} .hd-intro`), await page.isHidden(`${SEC} .hd-list`), await page.isVisible(`${SEC} .hd-controls`)], [true, true, true]);
    await page.click(btn('Add an oval'));
    await settle(page);
    const hs = (await clipOf(page, 'a')).hides;
    assert.deepEqual([hs[1].shape, hs[1].kind, hs[1].w, hs[1].h], ['ellipse', 'blur', 0.2, 0.25]);
    assert.equal(await page.getAttribute(`${SEC} .hd-list`, 'aria-label'), 'What is hidden');
    assert.deepEqual(await page.$$eval(`${SEC} .hd-list button`, (l) => l.map((b) => b.textContent + (b.classList.contains('on') ? '*' : ''))), ['Box 1', 'Oval 2*']);
    // Controls: chips for the kind and the shape, each one step.
    const lit = () => page.$$eval(`${SEC} .hd-controls .su-chips button.on`, (l) => l.map((b) => b.textContent));
    assert.deepEqual(await lit(), ['Blur', 'Oval']);
    await page.click(`${SEC} .hd-controls button:text-is("Pixels")`);
    await settle(page);
    assert.deepEqual([(await clipOf(page, 'a')).hides[1].kind, await label(page), await lit()], ['pixel', 'Hide with', ['Pixels', 'Oval']]);
    await page.click(`${SEC} .hd-controls button:text-is("Box")`);
    await settle(page);
    assert.deepEqual([(await clipOf(page, 'a')).hides[1].shape, await label(page)], ['rect', 'Shape']);
    assert.equal(await page.textContent(`${SEC} .hd-list button.on`), 'Box 2');
    await page.fill(`${SEC} .in-slider:has(.in-name:text-is("Strength")) .in-num`, '40');
    await page.press(`${SEC} .in-slider:has(.in-name:text-is("Strength")) .in-num`, 'Enter');
    assert.deepEqual([(await clipOf(page, 'a')).hides.map((h) => h.strength), await label(page)], [[70, 40], 'Hide strength']);
    // Picking in the list shows that hide's values.
    await page.click(`${SEC} .hd-list button:text-is("Box 1")`);
    await settle(page);
    assert.equal(await page.inputValue(`${SEC} .in-slider:has(.in-name:text-is("Strength")) .in-num`), '70');
    assert.equal((await hui(page)).picked, h1.id);
    assert.equal(await page.textContent(`${SEC} .hd-move`), 'The box stays in one place.');
    assert.equal(await page.isHidden(btn('Stop moving')), true);
    assert.equal(await page.getAttribute(btn('Follow'), 'title'), 'Keeps the box on what is in it, before and after this moment');
    await page.$eval(SEC, (e) => e.scrollIntoView());
    await settle(page);
    await shot(page, 'hide-section-' + (dark ? 'dark' : 'light'));
    // Key here, then Stop moving: the box stays where it is now.
    await page.click(btn('Key here'));
    await settle(page);
    const keyed = (await clipOf(page, 'a')).hides[0];
    assert.deepEqual([await label(page), keyed.keys.length, keyed.keys[0].t], ['Add a key to the box', 1, 3.966667]);
    assert.equal(await page.textContent(`${SEC} .hd-move`), 'The box moves: 1 key. Dragging it sets a key at the line.');
    assert.equal(await page.isVisible(btn('Stop moving')), true);
    await page.click(btn('Stop moving'));
    await settle(page);
    assert.deepEqual([await label(page), (await clipOf(page, 'a')).hides[0]], ['Stop the box moving', h1]);
    await page.click(btn('Remove'));
    await settle(page);
    assert.deepEqual([await label(page), (await clipOf(page, 'a')).hides.length, (await hui(page)).picked], ['Remove the box', 1, null]);
    assert.equal(await page.isHidden(`${SEC} .hd-controls`), true);
    for (let i = 0; i < 8; i++) await page.evaluate(() => Session.undo());
    assert.equal(await json(page), start);
    // Eight hides: no more add buttons.
    await page.evaluate(() => Session.edit('eight', (p) => { for (let i = 0; i < 8; i++) FennModel.addHide(p, 'a', 'rect'); }));
    await settle(page);
    assert.equal((await clipOf(page, 'a')).hides.length, 8);
    assert.equal(await page.isHidden(btn('Add a box')), true);
    assert.equal(await page.isHidden(btn('Add an oval')), true);
    // A picture has the section without Follow.
    await pick(page, ['i']);
    await page.click(btn('Add a box'));
    await settle(page);
    assert.equal(await page.isVisible(`${SEC} .hd-controls`), true);
    assert.equal(await page.isHidden(`${SEC} .hd-follow`), true);
    assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
    await context.close();
  }
});

// The screen rectangle of the n-th box over the preview.
const boxRect = (page, n = 0) => page.$eval(`.hd-over .hd-box:nth-child(${n + 1})`, (b) => b.getBoundingClientRect().toJSON());

test('boxes over the preview: shown with the section, dragged and sized with the mouse', async () => {
  for (const dark of [false, true]) {
    const two = [box(), box({ n: 2, shape: 'ellipse', kind: 'blur', x: 0.3, y: 0.7, w: 0.3, h: 0.1 })];
    const p = fixture({ w: 1920, h: 1080 });
    p.tracks[0].clips[0].hides = two;
    const { page, context, errors } = await editor(p, { dark });
    await pick(page, ['a']);
    assert.equal((await hui(page)).boxes, 0, 'closed section');
    await openSection(page);
    assert.equal((await hui(page)).picked, 'h2', 'the last hide is picked');
    assert.equal((await hui(page)).boxes, 2);
    assert.deepEqual(await page.$$eval('.hd-over .hd-box', (l) => l.map((b) => b.className)), ['hd-box', 'hd-box on oval']);
    // Where the box lies: the canvas's middle for a box in the middle, sized by the screen scale.
    const cv = await page.$eval('.st-canvas', (c) => ({ ...c.getBoundingClientRect().toJSON(), k: c.getBoundingClientRect().width / c.width }));
    let r = await boxRect(page);
    assert.ok(Math.abs(r.x + r.width / 2 - (cv.x + cv.width / 2)) < 0.6 && Math.abs(r.y + r.height / 2 - (cv.y + cv.height / 2)) < 0.6, JSON.stringify([r, cv]));
    assert.ok(Math.abs(r.width - 0.25 * cv.width) < 0.6, r.width + ' ' + cv.width);
    assert.ok(Math.abs(r.height - 0.15 * cv.height) < 0.6, String(r.height));
    await shot(page, 'hide-boxes-' + (dark ? 'dark' : 'light'));
    // Pressing the first box picks it; a movement under 3 pixels changes nothing.
    const start = await json(page);
    const cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 2, cy + 1);
    await page.mouse.up();
    await settle(page);
    assert.equal((await hui(page)).picked, 'h1');
    assert.equal(await json(page), start);
    assert.match(await page.getAttribute('.hd-over .hd-box:nth-child(1)', 'class'), /\bon\b/);
    // Moving: one step "Move the box", by the movement over the picture's screen width.
    const fw = cv.width;
    const fh = cv.height;
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 20, cy + 5, { steps: 4 });
    await page.mouse.move(cx + 40, cy + 10, { steps: 4 });
    await page.mouse.up();
    await settle(page);
    let h = (await clipOf(page, 'a')).hides[0];
    assert.ok(Math.abs(h.x - (0.5 + 40 / fw)) < 1e-3 && Math.abs(h.y - (0.5 + 10 / fh)) < 1e-3, JSON.stringify(h));
    assert.deepEqual([h.w, h.h, await label(page)], [0.25, 0.15, 'Move the box']);
    await page.evaluate(() => Session.undo());
    assert.equal(await json(page), start);
    // Sizing with the right edge's handle never changes the height; the corner sets both.
    await settle(page);
    r = await boxRect(page);
    const wx = r.x + r.width, wy = r.y + r.height / 2;
    await page.mouse.move(wx, wy);
    await page.mouse.down();
    await page.mouse.move(wx + 30, wy + 25, { steps: 5 });
    await page.mouse.up();
    await settle(page);
    h = (await clipOf(page, 'a')).hides[0];
    assert.ok(Math.abs(h.w - 2 * (r.width / 2 + 30) / fw) < 2e-3, String(h.w));
    assert.deepEqual([h.h, h.x, h.y, await label(page)], [0.15, 0.5, 0.5, 'Size the box']);
    r = await boxRect(page);
    await page.mouse.move(r.x + r.width, r.y + r.height);
    await page.mouse.down();
    await page.mouse.move(r.x + r.width - 10, r.y + r.height + 20, { steps: 5 });
    await page.mouse.up();
    await settle(page);
    const hb = (await clipOf(page, 'a')).hides[0];
    assert.ok(Math.abs(hb.w - (h.w - 20 / fw)) < 2e-3 && Math.abs(hb.h - (0.15 + 40 / fh)) < 2e-3, JSON.stringify(hb));
    // The layer is hidden while playing and when the line is off the clip.
    await page.evaluate(() => Session.seek(5));
    await settle(page);
    assert.equal((await hui(page)).boxes, 0);
    await page.evaluate(() => Session.seek(1));
    await settle(page);
    assert.equal((await hui(page)).boxes, 2);
    await page.evaluate(() => Session.play());
    await settle(page);
    assert.equal((await hui(page)).boxes, 0);
    await page.evaluate(() => Session.pause());
    await settle(page);
    assert.equal((await hui(page)).boxes, 2);
    // A closed section takes the boxes away.
    await page.click(`${SEC} .in-sec-head`);
    await settle(page);
    assert.equal((await hui(page)).boxes, 0);
    assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
    await context.close();
  }
});

test('a moving box: dragging sets a key at the file second shown, under the crop and the turn', async () => {
  const p = fixture({ w: 1920, h: 1080 });
  const v = p.tracks[1].clips[0];
  Object.assign(v, { crop: { l: 0.2, t: 0, r: 0, b: 0 }, rot: 90, flipH: true });
  for (const k of v.hides[0].keys) Object.assign(k, { w: 0.4, h: 0.4 });
  const { page, context } = await editor(p);
  await pick(page, ['v']);
  await openSection(page);
  // Timeline 13 is file second 5 of this clip (start 10, in 2).
  await page.evaluate(() => Session.seek(13));
  await settle(page);
  const before = (await clipOf(page, 'v')).hides[0];
  const r = await boxRect(page);
  const cx = r.x + r.width / 2, cy = r.y + r.height / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 30, cy, { steps: 5 });
  await page.mouse.up();
  await settle(page);
  const h = (await clipOf(page, 'v')).hides[0];
  assert.equal(await label(page), 'Move the box');
  assert.deepEqual(h.keys.map((k) => k.t), [1, 5, 6]);
  const at5 = await page.evaluate((b) => FennModel.hideAt(b, 5), before);
  const k = h.keys[1];
  // Turned a quarter clockwise, the picture's downward points to the left of the screen: a move
  // to the right is a move up the picture (the left-right flip leaves up and down alone).
  assert.ok(Math.abs(k.x - at5.x) < 1e-6 && k.y < at5.y - 0.01, JSON.stringify([k, at5]));
  // The box follows the pointer on the screen.
  const r2 = await boxRect(page);
  assert.ok(Math.abs(r2.x + r2.width / 2 - (cx + 30)) < 1 && Math.abs(r2.y + r2.height / 2 - cy) < 1, JSON.stringify(r2));
  await context.close();
});

test('Follow: the request, progress, a stop, the answers and where the keys go', async () => {
  const { page, context } = await editor(fixture(), { height: 1000 });
  await pick(page, ['v']);
  await openSection(page);
  // Line at timeline 13: file second 5 of a clip with in point 2 and 6 s long.
  await page.evaluate(() => Session.seek(13));
  await settle(page);
  const note = () => page.$eval(`${SEC} .hd-note`, (e) => (e.hidden ? null : e.textContent + (e.classList.contains('bad') ? ' (bad)' : '')));
  const start = await json(page);
  await page.click(btn('Follow'));
  await settle(page);
  const req = await page.evaluate(() => window.__follow.req);
  assert.deepEqual(req, { path: '/home/me/Videos/beach.mp4', from: 2, to: 8, at: 5, box: { x: 0.52, y: 0.52, w: 0.1, h: 0.1 } });
  assert.equal(await page.textContent(btn('Stop following')), 'Stop following');
  assert.equal(await note(), 'Following. You can keep working.');
  assert.equal(await page.isVisible(`${SEC} .hd-bar`), true);
  assert.equal(await page.isVisible(`${SEC} .hd-move`), false, 'no word on how the box moves while following');
  await page.evaluate(() => window.__emit('fenn:follow-progress', { part: 0.404 }));
  assert.deepEqual(await page.$eval(`${SEC} .hd-bar`, (b) => [b.getAttribute('aria-valuenow'), b.firstChild.style.width]), ['40', '40%']);
  assert.equal((await hui(page)).running.part, 0.404);
  await shot(page, 'hide-following-light');
  // Pressing again asks the engine to stop.
  await page.click(btn('Stop following'));
  await settle(page);
  assert.equal(await page.evaluate(() => window.__stops), 1);
  assert.equal(await note(), 'Stopped. Nothing changed.');
  assert.equal(await page.textContent(`${SEC} .hd-move`), 'The box moves: 2 keys. Dragging it sets a key at the line.');
  assert.equal(await page.isVisible(`${SEC} .hd-move`), true);
  assert.deepEqual([(await hui(page)).running, (await hui(page)).message], [null, { words: 'Stopped. Nothing changed.', bad: false }]);
  assert.equal(await json(page), start);

  const tail = ' The box stays put past there. Move the line there, drag the box back onto it and press Follow again.';
  const keysAt = (ts) => ts.map((t) => ({ t, x: 0.4, y: 0.4, w: 0.12, h: 0.12 }));
  const cases = [
    [{ ok: false, error: 'Follow is running already. Wait for it, or stop it first.' }, 'Follow is running already. Wait for it, or stop it first. (bad)'],
    [{ ok: false, error: 'Something went wrong inside Ostra Fenn. Try again.' }, 'Something went wrong inside Ostra Fenn. Try again. (bad)'],
    [{ $throw: 'The disk said no.' }, 'The disk said no. (bad)'],
    [{ ok: true, keys: keysAt([5]), first: 5, last: 5, lostBefore: null, lostAfter: null, plain: true }, 'There is not enough in the box to follow. Make it hug the plate or face, then press Follow again. (bad)'],
    [{ ok: true, keys: [], first: 5, last: 5, lostBefore: null, lostAfter: null, plain: false }, 'There is not enough in the box to follow. Make it hug the plate or face, then press Follow again. (bad)'],
  ];
  for (const [a, want] of cases) {
    if (a.$throw) {
      await page.evaluate((x) => { window.__answers['fenn:follow'] = () => x; }, a);
      await page.click(btn('Follow'));
      await settle(page);
      await page.evaluate((f) => { window.__answers['fenn:follow'] = (req) => new Promise((done) => { window.__follow = { req, done }; }); });
    } else {
      await page.click(btn('Follow'));
      await settle(page);
      await answer(page, a);
    }
    assert.equal(await note(), want, JSON.stringify(a));
    assert.equal(await json(page), start, JSON.stringify(a));
  }
  // Keys from 3 to 5 replace the hide's keys from 2.999 to 5.001; the key at 6 stays. Lost going
  // on at file second 4.25 reads 0:12.3 on the timeline.
  await page.evaluate(() => Session.edit('keys', (p) => FennModel.setHide(p, 'v', 'h1', {
    keys: [{ t: 1, x: 0.2, y: 0.2, w: 0.1, h: 0.1 }, { t: 4, x: 0.5, y: 0.5, w: 0.1, h: 0.1 }, { t: 6, x: 0.6, y: 0.6, w: 0.1, h: 0.1 }],
  })));
  const keyed = await json(page);
  await page.click(btn('Follow'));
  await settle(page);
  await answer(page, { ok: true, keys: keysAt([3, 4, 5]), first: 3, last: 5, lostBefore: null, lostAfter: 4.25, plain: false });
  assert.deepEqual((await clipOf(page, 'v')).hides[0].keys.map((k) => [k.t, k.x]), [[1, 0.2], [3, 0.4], [4, 0.4], [5, 0.4], [6, 0.6]]);
  assert.equal(await label(page), 'Follow');
  assert.equal(await note(), 'Lost it going on at 0:12.3.' + tail + ' (bad)');
  await page.evaluate(() => Session.undo());
  assert.equal(await json(page), keyed);
  // Stop moving forgets the word.
  await page.click(btn('Stop moving'));
  await settle(page);
  assert.equal(await note(), null);
  await context.close();
});

test('Follow: still frames, missing files, another hide followed, a removed hide and a new project', async () => {
  const p = fixture();
  p.tracks[1].clips[0].hides.push(box({ n: 2 }));
  const { page, context } = await editor(p, { height: 1000 });
  const note = () => page.$eval(`${SEC} .hd-note`, (e) => (e.hidden ? null : e.textContent));
  await pick(page, ['f']);
  await openSection(page);
  await page.click(btn('Follow'));
  await settle(page);
  assert.equal(await note(), 'Follow works on moving video. A picture that stays still needs no following.');
  assert.ok((await page.$eval(`${SEC} .hd-note`, (e) => e.className)).includes('bad'));
  await pick(page, ['m']);
  await page.click(btn('Follow'));
  await settle(page);
  assert.equal(await note(), 'Find the video file first.');
  assert.equal(await page.evaluate(() => window.__follows.length), 0);
  // While one hide is followed, the other's Follow is disabled; removing the followed hide
  // drops the answer.
  await pick(page, ['v']);
  await page.evaluate(() => Session.seek(12));
  await page.click(btn('Follow'));
  await settle(page);
  assert.deepEqual((await hui(page)).running, { clipId: 'v', hideId: 'h2', projectId: 'p1', part: 0 });
  await page.click(`${SEC} .hd-list button:text-is("Box 1")`);
  await settle(page);
  assert.equal(await page.isDisabled(`${SEC} .hd-follow`), true);
  assert.equal(await page.textContent(`${SEC} .hd-follow`), 'Follow');
  await page.evaluate(() => Session.edit('gone', (q) => FennModel.removeHide(q, 'v', 'h2')));
  const gone = await json(page);
  await answer(page, { ok: true, keys: [{ t: 4, x: 0.4, y: 0.4, w: 0.1, h: 0.1 }], first: 4, last: 4, lostBefore: null, lostAfter: null, plain: false });
  assert.equal(await json(page), gone);
  assert.equal(await page.isDisabled(`${SEC} .hd-follow`), false);
  // A project opened while a follow runs stops it and drops its answer.
  await page.click(btn('Follow'));
  await settle(page);
  // The stand-in answers only when told, so the stop leaves the answer to come later.
  await page.evaluate(() => { window.__late = window.__follow.done; window.__follow = null; });
  const other = fixture();
  other.id = 'p2';
  await page.evaluate((q) => Session.open(q), other);
  await settle(page);
  assert.equal(await page.evaluate(() => window.__stops), 1);
  const opened = await json(page);
  await page.evaluate(() => window.__late({ ok: true, keys: [{ t: 4, x: 0.4, y: 0.4, w: 0.1, h: 0.1 }], first: 4, last: 4, lostBefore: null, lostAfter: null, plain: false }));
  await settle(page);
  assert.equal(await json(page), opened);
  assert.equal((await hui(page)).running, null);
  await context.close();
});
