// The wheels and the primary sliders, worked through the mouse and the keyboard.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, serveAll, openColor, project, json, state, undoLabel, box } from './kit.mjs';

let browser, srv;
before(async () => { srv = await serveAll(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const wheel = async (page, key) => (await state(page)).nodes[0][key] || { x: 0, y: 0, m: 0 };
const disc = (key) => '.co-disc[data-wheel="' + key + '"]';

test('a wheel dragged far outside its disc stays on the rim, as one undo step named after it', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project());
  const plain = await json(page);
  const d = await box(page, disc('lift'));
  const cx = d.x + d.w / 2, cy = d.y + d.h / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(cx + i * 60, cy - i * 60);
  const during = await page.evaluate(() => window.Session.isLive);
  await page.mouse.up();
  const w = await wheel(page, 'lift');
  assert.ok(during, 'a live change while dragging');
  assert.ok(Math.abs(Math.hypot(w.x, w.y) - 1) < 1e-9, JSON.stringify(w));
  assert.ok(Math.abs(w.x - w.y) < 1e-9 && w.x > 0);
  assert.equal(await undoLabel(page), 'Shadows');
  // The puck is on the rim where the wheel says: 43 % out from the middle.
  const puck = await box(page, disc('lift') + ' .co-puck');
  assert.ok(Math.abs(puck.x + puck.w / 2 - (cx + 0.43 * d.w * w.x)) < 1.5);
  assert.ok(Math.abs(puck.y + puck.h / 2 - (cy - 0.43 * d.h * w.y)) < 1.5);
  await page.evaluate(() => window.Session.undo());
  assert.equal(await json(page), plain);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a drag moves the puck half as far as the pointer, about a quarter as far with Shift', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project());
  const d = await box(page, disc('gain'));
  const r = d.w / 2, cx = d.x + r, cy = d.y + r;
  const drag = async (dy, shift) => {
    if (shift) await page.keyboard.down('Shift');
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx, cy + dy / 2);
    await page.mouse.move(cx, cy + dy);
    await page.mouse.up();
    if (shift) await page.keyboard.up('Shift');
  };
  await drag(r * 0.4, false);
  const a = await wheel(page, 'gain');
  assert.ok(Math.abs(a.y + 0.2) < 0.01 && Math.abs(a.x) < 1e-9, JSON.stringify(a));
  await drag(-r * 0.4, true);
  const b = await wheel(page, 'gain');
  assert.ok(Math.abs(b.y - (a.y + 0.048)) < 0.01, JSON.stringify(b));
  assert.equal(await page.evaluate(() => window.Session.undoLabel), 'Highlights');
  assert.deepEqual(errors, []);
  await context.close();
});

test('wheel keys, double click, the master slider and the reset button', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project());
  await page.focus(disc('gamma'));
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Shift+ArrowUp');
  let w = await wheel(page, 'gamma');
  assert.deepEqual([w.x, w.y].map((v) => Math.round(v * 1000) / 1000), [0.02, 0.1]);
  assert.equal(await undoLabel(page), 'Middle');
  assert.equal(await page.evaluate(() => window.Session.time), 0, 'arrows move the puck, not the line');
  await page.keyboard.press('Backspace');
  w = await wheel(page, 'gamma');
  assert.deepEqual([w.x, w.y], [0, 0]);
  await page.focus(disc('gamma'));
  await page.keyboard.press('ArrowLeft');
  await page.dblclick(disc('gamma'));
  assert.deepEqual([(await wheel(page, 'gamma')).x, (await wheel(page, 'gamma')).y], [0, 0]);
  // The master slider under the wheel: -100 to 100, m times 100.
  const num = '.co-wheel:nth-child(2) .co-master .co-num';
  await page.fill(num, '-40');
  await page.keyboard.press('Enter');
  assert.equal((await wheel(page, 'gamma')).m, -0.4);
  assert.equal(await undoLabel(page), 'Middle');
  await page.focus(disc('gamma'));
  await page.keyboard.press('ArrowDown');
  await page.click('.co-wheel:nth-child(2) .co-wheel-reset');
  assert.deepEqual(await wheel(page, 'gamma'), { x: 0, y: 0, m: 0 });
  assert.equal(await undoLabel(page), 'Reset middle');
  assert.deepEqual(errors, []);
  await context.close();
});

test('primary sliders: a drag is one step by its name, a double click resets, Pivot is shown in hundredths', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project());
  const rows = await page.$$eval('.co-primaries .co-name', (n) => n.map((x) => x.textContent));
  assert.deepEqual(rows, ['Warmth', 'Tint', 'Contrast', 'Pivot', 'Shadows', 'Highlights', 'Saturation', 'Hue']);
  const pivot = await page.$eval('.co-primaries .co-slider:nth-child(4) .co-num', (n) => n.value);
  assert.equal(pivot, '43.5');
  const t = await box(page, '.co-primaries .co-slider:nth-child(3) .co-track');
  await page.mouse.move(t.x + t.w / 2, t.y + t.h / 2);
  await page.mouse.down();
  await page.mouse.move(t.x + t.w * 0.7, t.y + t.h / 2, { steps: 4 });
  await page.mouse.move(t.x + t.w * 0.9, t.y + t.h / 2, { steps: 4 });
  await page.mouse.up();
  const contrast = (await state(page)).nodes[0].contrast;
  assert.ok(contrast > 60 && contrast <= 100, String(contrast));
  assert.equal(await undoLabel(page), 'Contrast');
  const steps = await page.evaluate(() => { window.Session.undo(); return window.Session.canUndo; });
  assert.equal(steps, false, 'the whole drag was one step');
  await page.evaluate(() => window.Session.redo());
  await page.fill('.co-primaries .co-slider:nth-child(4) .co-num', '60.25');
  await page.keyboard.press('Enter');
  assert.equal((await state(page)).nodes[0].pivot, 0.6025);
  await page.dblclick('.co-primaries .co-slider:nth-child(3) .co-name');
  assert.equal((await state(page)).nodes[0].contrast, 0);
  assert.equal(await undoLabel(page), 'Reset contrast');
  // A double click on the track is one reset step, though its first click moved the slider.
  await page.fill('.co-primaries .co-slider:nth-child(2) .co-num', '-50');
  await page.keyboard.press('Enter');
  const tint = await json(page);
  const tr = await box(page, '.co-primaries .co-slider:nth-child(2) .co-track');
  await page.mouse.dblclick(tr.x + tr.w * 0.8, tr.y + tr.h / 2);
  assert.equal((await state(page)).nodes[0].tint, 0);
  assert.equal(await undoLabel(page), 'Reset tint');
  await page.evaluate(() => window.Session.undo());
  assert.equal(await json(page), tint);
  // A number outside the range is kept at its end.
  await page.fill('.co-primaries .co-slider:nth-child(8) .co-num', '400');
  await page.keyboard.press('Enter');
  assert.equal((await state(page)).nodes[0].hue, 180);
  assert.deepEqual(errors, []);
  await context.close();
});
