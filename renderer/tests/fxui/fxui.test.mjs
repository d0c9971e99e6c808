// The Effects section of the settings panel in Chromium with the real model and session.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveReal, launch, openEditor, project, media, clip, shot, settle, json } from '../library/real-page.mjs';

let srv;
let browser;
before(async () => { srv = await serveReal(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const beach = media('beach', 'video', 12);
const pic = media('pic', 'image', 0);
const words = (id, start, dur) => ({ id, type: 'text', media: null, start, dur, text: { words: 'Hi' } });
const FX = '.in-sec[data-sec="fx"]';
const num = (name) => `${FX} .in-slider:has(.in-name:text-is("${name}")) .in-num`;
const rng = (name) => `${FX} .in-slider:has(.in-name:text-is("${name}")) .in-range`;
const pick = async (page, ids) => { await page.evaluate((i) => Session.select(i), ids); await settle(page); };
const clipOf = (page, id) => page.evaluate((i) => FennModel.find(Session.project, i).clip, id);
const label = (page) => page.evaluate(() => Session.undoLabel);
const chipsOn = (page) => page.$$eval(`${FX} .fx-blends button`, (l) => l.map((b) => b.textContent + ':' + b.getAttribute('aria-pressed') + ':' + b.classList.contains('on')));
async function open(page) {
  if (!(await page.$(`${FX}.open`))) await page.click(`${FX} .in-sec-head`);
  await settle(page);
}

function fixture() {
  return project({
    media: [beach, pic],
    main: [clip('a', beach, 0, 4, { fx: { blur: 20 } }), clip('b', beach, 4, 4, { fx: { blur: 40, glow: 10 } })],
    tracks: [
      { id: 'o', kind: 'overlay', clips: [clip('o1', beach, 0, 3), clip('o2', pic, 3, 3, { blend: 'screen', fx: { grain: 30 } })] },
      { id: 't', kind: 'text', clips: [words('x', 0, 2)] },
    ],
  });
}

test('the section follows the pick: sliders in order, the blend choice only off the main track', async () => {
  for (const dark of [false, true]) {
    const { page, context, errors } = await openEditor(browser, srv.origin, fixture(), { dark, height: 1060 });
    await pick(page, ['a', 'x']);
    assert.equal(await page.$(FX), null);
    await pick(page, ['a', 'b']);
    await open(page);
    assert.equal(await page.textContent(`${FX} .in-sec-name`), 'Effects');
    assert.deepEqual(await page.$$eval(`${FX} .in-slider .in-name`, (l) => l.map((e) => e.textContent)), ['Blur', 'Sharpen', 'Vignette', 'Glow', 'Film grain']);
    assert.deepEqual(await page.$$eval(`${FX} .in-slider`, (l) => l.map((s) => {
      const r = s.querySelector('.in-range');
      return [r.min, r.max, r.step, s.querySelector('.in-unit').textContent].join(' ');
    })), Array(5).fill('0 100 1 %'));
    assert.equal(await page.isHidden(`${FX} .fx-blend`), true);
    // One clip off the main track and one on it: no blend choice either.
    await pick(page, ['a', 'o1']);
    assert.equal(await page.isHidden(`${FX} .fx-blend`), true);
    await pick(page, ['o1']);
    assert.equal(await page.isVisible(`${FX} .fx-blend`), true);
    assert.equal(await page.textContent(`${FX} .fx-blend .ce-cap`), 'Blend with what is below');
    assert.equal(await page.getAttribute(`${FX} .fx-blends`, 'aria-label'), 'Blend with what is below');
    assert.deepEqual(await chipsOn(page), ['Normal:true:true', 'Screen:false:false', 'Multiply:false:false', 'Overlay:false:false', 'Add:false:false']);
    assert.deepEqual(await page.$$eval(`${FX} .fx-blends button`, (l) => l.map((b) => b.dataset.value)), ['normal', 'screen', 'multiply', 'overlay', 'add']);
    // Three chips to a row.
    const tops = await page.$$eval(`${FX} .fx-blends button`, (l) => l.map((b) => Math.round(b.getBoundingClientRect().top)));
    assert.ok(tops[0] === tops[2] && tops[3] > tops[2] && tops[3] === tops[4], tops.join());
    await page.$eval(FX, (e) => e.scrollIntoView());
    await shot(page, 'fx-overlay-' + (dark ? 'dark' : 'light'));
    assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
    await context.close();
  }
});

test('sliders: Mixed, a drag sets every picked clip in one step, double clicks set back to 0', async () => {
  const { page, context } = await openEditor(browser, srv.origin, fixture());
  await pick(page, ['a', 'b']);
  await open(page);
  assert.equal(await page.inputValue(num('Blur')), 'Mixed');
  assert.equal(await page.inputValue(num('Sharpen')), '0');
  const start = await json(page);
  const r = await page.$eval(rng('Blur'), (e) => { e.scrollIntoView({ block: 'center' }); return e.getBoundingClientRect().toJSON(); });
  await page.mouse.move(r.x + 7, r.y + r.height / 2);
  await page.mouse.down();
  await page.mouse.move(r.x + 7 + (r.width - 14) * 0.3, r.y + r.height / 2, { steps: 3 });
  await page.mouse.move(r.x + 7 + (r.width - 14) * 0.6, r.y + r.height / 2, { steps: 3 });
  // Live while dragging, no step yet.
  assert.equal(await label(page), '');
  await page.mouse.up();
  await settle(page);
  const [a, b] = [await clipOf(page, 'a'), await clipOf(page, 'b')];
  assert.ok(a.fx.blur > 50 && a.fx.blur < 70, String(a.fx.blur));
  assert.equal(b.fx.blur, a.fx.blur);
  assert.equal(b.fx.glow, 10, 'the other effects stay');
  assert.equal(await label(page), 'Blur');
  await page.evaluate(() => Session.undo());
  assert.equal(await json(page), start);
  assert.equal(await page.evaluate(() => Session.canUndo), false);
  // Typed values are kept whole and within 0 to 100 by the model.
  await page.fill(num('Vignette'), '33.6');
  await page.press(num('Vignette'), 'Enter');
  assert.deepEqual([(await clipOf(page, 'a')).fx.vignette, (await clipOf(page, 'b')).fx.vignette, await label(page)], [34, 34, 'Vignette']);
  // A double click on the name, then on the track, sets the effect back to 0; a record of all
  // zeros becomes none.
  await pick(page, ['a']);
  await page.dblclick(`${FX} .in-name:text-is("Vignette")`);
  await settle(page);
  assert.deepEqual((await clipOf(page, 'a')).fx, { blur: 20, sharpen: 0, vignette: 0, glow: 0, grain: 0 });
  await page.dblclick(rng('Blur'));
  await settle(page);
  assert.equal((await clipOf(page, 'a')).fx, null);
  assert.equal(await page.inputValue(num('Blur')), '0');
  await context.close();
});

test('blend chips and Reset: one step each, the lit chip follows the picked clips', async () => {
  const { page, context } = await openEditor(browser, srv.origin, fixture());
  await pick(page, ['o1', 'o2']);
  await open(page);
  // The two blends differ: no chip is lit.
  assert.deepEqual((await chipsOn(page)).filter((c) => c.endsWith('true')), []);
  const start = await json(page);
  await page.click(`${FX} .fx-blends button[data-value="multiply"]`);
  await settle(page);
  assert.deepEqual([(await clipOf(page, 'o1')).blend, (await clipOf(page, 'o2')).blend, await label(page)], ['multiply', 'multiply', 'Blend']);
  assert.deepEqual((await chipsOn(page)).filter((c) => c.endsWith('true')), ['Multiply:true:true']);
  await page.evaluate(() => Session.undo());
  assert.equal(await json(page), start);
  await settle(page);
  assert.deepEqual((await chipsOn(page)).filter((c) => c.endsWith('true')), []);
  // Reset clears the effects and the blend of every picked clip in one step.
  await page.click(`${FX} .in-reset`);
  await settle(page);
  for (const id of ['o1', 'o2']) {
    const c = await clipOf(page, id);
    assert.deepEqual([c.fx, c.blend], [null, 'normal'], id);
  }
  assert.equal(await label(page), 'Reset effects');
  assert.equal(await page.inputValue(num('Film grain')), '0');
  assert.deepEqual((await chipsOn(page)).filter((c) => c.endsWith('true')), ['Normal:true:true']);
  await page.evaluate(() => Session.undo());
  assert.equal(await json(page), start);
  await context.close();
});
