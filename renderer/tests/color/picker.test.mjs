// Picking colours from the picture for the picker and the green-screen key.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, serveAll, openColor, project, json, state, undoLabel, toastText, box, BANDS } from './kit.mjs';

let browser, srv;
before(async () => { srv = await serveAll(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const hslOf = (page, rgb) => page.evaluate((c) => window.Grade.hsl(...c.map((v) => v / 255)), rgb);
// A press on the picture at parts (fx, fy), then the page's time moved past the picture's reading.
async function pressPicture(page, fx, fy, modifiers = []) {
  const c = await box(page, '.st-canvas');
  for (const m of modifiers) await page.keyboard.down(m);
  await page.mouse.click(c.x + fx * c.w, c.y + fy * c.h);
  for (const m of modifiers) await page.keyboard.up(m);
  await page.clock.runFor(150);
}

test('the picker: a pick from the picture, a Shift pick that widens it, the original shown while reading', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project(), { clock: true });
  await page.click('.co-tabs [data-tab="picker"]');
  const outside = await json(page);
  await page.click('.co-toggle:has-text("Pick from the picture")');
  assert.equal((await state(page)).picking, 'qual');
  assert.ok(await page.$eval('.ce-stage', (s) => s.classList.contains('co-picking') && getComputedStyle(s).cursor === 'crosshair'));
  await page.evaluate(() => {
    window.__draws.length = 0;
    window.__stagePresses = 0;
    for (const type of ['pointerdown', 'mousedown', 'click']) {
      document.querySelector('.st-canvas').addEventListener(type, () => { window.__stagePresses++; });
    }
  });
  await pressPicture(page, 0.5, 1 / 6);
  assert.equal(await page.evaluate(() => window.__stagePresses), 0, 'the press is the pick\'s alone');
  const s = await state(page);
  const green = await hslOf(page, BANDS[0]);
  assert.ok(Math.abs(s.grade.nodes[0].qual.h.c - green[0]) < 0.01, JSON.stringify(s.grade.nodes[0].qual));
  assert.equal(s.grade.nodes[0].qual.h.w, 0.12);
  assert.equal(s.picking, '', 'a press without Shift disarms');
  assert.equal(await undoLabel(page), 'Pick a colour');
  assert.equal(await toastText(page), 'Picked. Now change the wheels: only that colour changes. Shift click adds more.');
  const draws = await page.evaluate(() => window.__draws);
  assert.ok(draws.some((d) => d && d.mode === 'original' && d.id === 'c1'), JSON.stringify(draws));
  assert.equal(draws[draws.length - 1], null, 'the grade is shown again after reading');
  // The press never moved or picked anything else: only the grade changed.
  const after = JSON.parse(await json(page));
  after.tracks[0].clips[0].grade = null;
  assert.deepEqual(after, JSON.parse(outside));
  // Shift keeps the pick armed and widens the hue range to hold the orange.
  await page.click('.co-toggle:has-text("Pick from the picture")');
  await pressPicture(page, 0.5, 5 / 6, ['Shift']);
  const q = (await state(page)).grade.nodes[0].qual;
  assert.ok(q.h.w > 0.12, JSON.stringify(q));
  assert.equal((await state(page)).picking, 'qual');
  assert.ok(await page.evaluate((qq) => window.Grade.qualKey(qq, [225 / 255, 120 / 255, 40 / 255]) > 0.5, q));
  // Escape disarms.
  await page.keyboard.press('Escape');
  assert.equal((await state(page)).picking, '');
  assert.ok(await page.$eval('.ce-stage', (s) => !s.classList.contains('co-picking')));
  // Show what is picked: the preview shows the picked view of this node.
  await page.click('.co-toggle:has-text("Show what is picked")');
  assert.deepEqual(await page.evaluate(() => window.Grade.seen()), { id: 'c1', index: 0, mode: 'picked' });
  await page.click('.co-tabs [data-tab="wheels"]');
  assert.equal(await page.evaluate(() => window.Grade.seen()), null);
  await page.click('.co-tabs [data-tab="picker"]');
  await page.click('.co-toggle:has-text("Pick everything else")');
  assert.equal((await state(page)).grade.nodes[0].qual.invert, true);
  assert.equal(await undoLabel(page), 'Picker');
  // Slider moves and resets of the picker.
  await page.fill('.co-group:nth-child(2) .co-slider:nth-child(2) .co-num', '80');
  await page.keyboard.press('Enter');
  assert.equal((await state(page)).grade.nodes[0].qual.s.hi, 0.8);
  assert.equal(await undoLabel(page), 'Picker');
  await page.dblclick('.co-group:nth-child(2) .co-slider:nth-child(2) .co-name');
  assert.equal((await state(page)).grade.nodes[0].qual.s.hi, 1);
  assert.equal(await undoLabel(page), 'Reset picker');
  await page.click('.co-toggle:has-text("Turn the picker off")');
  assert.equal((await state(page)).grade.nodes[0].qual, null);
  assert.equal(await undoLabel(page), 'Picker off');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a grey spot is picked by lightness; the colour is read through the nodes before the picked one', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project(), { clock: true });
  // Node 1 turns the grey band black; node 2 picks from what node 1 made.
  await page.evaluate(() => window.Session.edit('set', (p) => {
    p.tracks[0].clips[0].grade = { nodes: [{ id: 'a', gain: { x: 0, y: 0, m: -1 } }, { id: 'b' }] };
  }));
  await page.click('.co-node[data-node="1"]');
  await page.click('.co-tabs [data-tab="picker"]');
  await page.click('.co-toggle:has-text("Pick from the picture")');
  await pressPicture(page, 0.5, 0.5);
  const q = (await state(page)).grade.nodes[1].qual;
  assert.deepEqual([q.h, q.s], [{ c: 0, w: 1, soft: 0.05 }, { lo: 0, hi: 0.15, soft: 0.1 }]);
  assert.deepEqual([q.l.lo, q.l.hi], [0, 0.3]);
  assert.equal((await state(page)).grade.nodes[0].qual, undefined);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the green screen: a grey wall is refused, a green one sets the key hue; off the clip it asks for the line', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project(), { clock: true });
  await page.click('.co-tabs [data-tab="green"]');
  assert.ok(await page.$eval('.co-green-tool .co-slider', (r) => r.classList.contains('off')));
  await page.click('.co-toggle:has-text("Pick from the picture")');
  await pressPicture(page, 0.5, 0.5);
  assert.equal(await toastText(page), 'That spot has almost no colour. Click on the coloured background.');
  assert.equal((await state(page)).grade, null);
  await page.click('.co-toggle:has-text("Pick from the picture")');
  await pressPicture(page, 0.5, 0.1);
  const green = await hslOf(page, BANDS[0]);
  let key = (await state(page)).grade.nodes[0].green;
  assert.equal(key.hue, Math.round(green[0] * 360));
  assert.equal(await undoLabel(page), 'Pick the screen colour');
  assert.ok(await page.$eval('.co-green-tool .co-slider', (r) => !r.classList.contains('off')));
  await page.click('.co-seg button:has-text("Blue")');
  key = (await state(page)).grade.nodes[0].green;
  assert.deepEqual([key.hue, key.range], [230, 70]);
  assert.equal(await undoLabel(page), 'Screen colour');
  await page.fill('.co-green-tool .co-slider:nth-child(3) .co-num', '25');
  await page.keyboard.press('Enter');
  assert.equal((await state(page)).grade.nodes[0].green.low, 0.25);
  assert.equal(await undoLabel(page), 'Green screen');
  await page.dblclick('.co-green-tool .co-slider:nth-child(3) .co-name');
  assert.equal(await undoLabel(page), 'Reset green screen');
  await page.uncheck('.co-switch input');
  assert.equal((await state(page)).grade.nodes[0].green, null);
  assert.equal(await undoLabel(page), 'Green screen off');
  await page.check('.co-switch input');
  assert.deepEqual((await state(page)).grade.nodes[0].green, { hue: 120, range: 70, soft: 30, low: 0.1, spill: 0.6 });
  assert.equal(await undoLabel(page), 'Green screen');
  // The line off the graded clip: nothing is read.
  const before = await json(page);
  await page.evaluate(() => window.Session.select(['c1', 'c2']));
  await page.evaluate(() => window.Session.seek(6));
  await page.click('.co-toggle:has-text("Pick from the picture")');
  await pressPicture(page, 0.5, 0.1);
  assert.equal(await toastText(page), 'Move the line onto the clip first.');
  assert.equal(await json(page), before);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a picture that cannot be read says so', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project(), { clock: true });
  await page.evaluate(() => { window.Stage.frame = () => null; });
  await page.click('.co-tabs [data-tab="picker"]');
  await page.click('.co-toggle:has-text("Pick from the picture")');
  await pressPicture(page, 0.5, 0.1);
  assert.equal(await toastText(page), 'The colour could not be read from the picture.');
  assert.equal((await state(page)).grade, null);
  assert.deepEqual(errors, []);
  await context.close();
});
