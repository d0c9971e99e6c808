// The settings panel of what is picked in Chromium with the real model and session.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveReal, launch, openEditor, project, media, clip, shot, settle, json, toastText } from '../library/real-page.mjs';

let srv;
let browser;
before(async () => { srv = await serveReal(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const beach = media('beach', 'video', 12);
const song = media('song', 'audio', 20);
const pic = media('pic', 'image', 0);
const text = (id, start, dur, t = {}) => ({ id, type: 'text', media: null, start, dur, text: { words: 'Hello\nthere', ...t } });
const secNames = (page) => page.$$eval('.in-body .in-sec-name', (l) => l.map((e) => e.textContent));
const num = (name) => `.in-slider:has(.in-name:text-is("${name}")) .in-num`;
const rng = (name) => `.in-slider:has(.in-name:text-is("${name}")) .in-range`;
const pick = async (page, ids) => { await page.evaluate((i) => Session.select(i), ids); await settle(page); };
const clipOf = (page, id) => page.evaluate((i) => FennModel.find(Session.project, i).clip, id);
const steps = (page) => page.evaluate(() => Session.undoLabel);

// Drags a range control's thumb to a fraction of its width with the mouse.
async function dragRange(page, sel, part) {
  const r = await page.$eval(sel, (e) => { e.scrollIntoView({ block: 'center' }); return e.getBoundingClientRect().toJSON(); });
  await page.mouse.move(r.x + 7 + (r.width - 14) * (await page.$eval(sel, (e) => (e.value - e.min) / (e.max - e.min))), r.y + r.height / 2);
  await page.mouse.down();
  await page.mouse.move(r.x + 7 + (r.width - 14) * part, r.y + r.height / 2, { steps: 4 });
  await page.mouse.up();
  await settle(page);
}

test('sections follow the pick: heads, order and the project', async () => {
  for (const dark of [false, true]) {
    const frozen = clip('f', beach, 8, 2, { freeze: true });
    const p = project({ media: [beach, song, pic],
      main: [clip('v', beach, 0, 4), clip('i', pic, 4, 4), frozen],
      tracks: [{ id: 't', kind: 'text', clips: [text('x', 0, 3)] }, { id: 'snd', kind: 'audio', clips: [clip('s', song, 0, 5)] }] });
    const { page, context, errors } = await openEditor(browser, srv.origin, p, { dark });
    assert.deepEqual(await page.$$eval('.in-head :is(.in-title, .in-sub)', (l) => l.map((e) => e.textContent)), ['Project', 'Holiday']);
    assert.deepEqual(await secNames(page), ['Video', 'Files used']);
    assert.match(await page.getAttribute('.in-shape[data-shape="9:16"]', 'class'), /\bon\b/);
    await shot(page, 'panel-project-' + (dark ? 'dark' : 'light'));
    const cases = [
      [['v'], 'Video', 'beach.mp4', ['Hide a plate or face', 'Effects', 'Zoom', 'Size and place', 'Speed', 'Speed ramp', 'Sound', 'Voice and tone', 'Adjust', 'Opacity and fades']],
      [['i'], 'Picture', 'pic.jpg', ['Hide a plate or face', 'Effects', 'Zoom', 'Size and place', 'Adjust', 'Opacity and fades']],
      [['s'], 'Sound', 'song.mp3', ['Beats', 'Speed', 'Speed ramp', 'Sound', 'Music', 'Voice and tone']],
      [['x'], 'Text', 'Hello', ['Words', 'Style', 'Outline, box and shadow', 'Zoom', 'Place', 'Opacity and fades']],
      [['f'], 'Video', 'beach.mp4', ['Hide a plate or face', 'Effects', 'Zoom', 'Size and place', 'Freeze frame', 'Adjust', 'Opacity and fades']],
      [['v', 'x'], '2 picked', 'Changes go to all of them.', ['Speed', 'Sound', 'Voice and tone', 'Adjust', 'Opacity and fades']],
    ];
    for (const [ids, title, line, want] of cases) {
      await pick(page, ids);
      assert.deepEqual(await page.$$eval('.in-head :is(.in-title, .in-sub)', (l) => l.map((e) => e.textContent)), [title, line], ids.join());
      assert.deepEqual(await secNames(page), want, ids.join());
      if (ids[0] === 'v' && ids.length === 1) await shot(page, 'panel-video-' + (dark ? 'dark' : 'light'));
      if (ids[0] === 'x' && ids.length === 1) await shot(page, 'panel-text-' + (dark ? 'dark' : 'light'));
    }
    await pick(page, ['f']);
    assert.equal(await page.textContent('.in-sec[data-sec="speed"] .in-note'), 'A still picture with no sound. Drag its edges to make it longer or shorter.');
    // A clip's file found again under another name: the head names the found file at once.
    await pick(page, ['v']);
    await page.evaluate(() => window.Session.edit('Find the file', (q) => {
      const i = q.media.findIndex((x) => x.name === 'beach.mp4');
      q.media[i] = Object.assign({}, q.media[i], { path: '/media/found.mp4', name: 'found.mp4' });
    }));
    await settle(page);
    assert.equal(await page.textContent('.in-head .in-sub'), 'found.mp4');
    assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
    await context.close();
  }
});

test('sliders: Mixed, typing with bounds and commas, Escape, arrows with Shift, double click, one undo step each', async () => {
  const p = project({ media: [beach], main: [clip('a', beach, 0, 4, { scale: 1 }), clip('b', beach, 4, 4, { scale: 0.5 })] });
  const { page, context } = await openEditor(browser, srv.origin, p);
  await pick(page, ['a', 'b']);
  assert.equal(await page.inputValue(num('Size')), 'Mixed');
  assert.equal(await page.inputValue(rng('Size')), '100');
  const start = await json(page);
  await page.click(num('Size'));
  await page.keyboard.type('80');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual([(await clipOf(page, 'a')).scale, (await clipOf(page, 'b')).scale, await steps(page)], [0.8, 0.8, 'Size']);
  await page.evaluate(() => Session.undo());
  assert.equal(await json(page), start);
  await pick(page, ['a']);
  // Too much is bounded by the typed bounds.
  await page.fill(num('Size'), '3000');
  await page.press(num('Size'), 'Tab');
  assert.equal((await clipOf(page, 'a')).scale, 20);
  assert.equal(await page.inputValue(num('Size')), '2000');
  // Escape writes nothing.
  const before = await json(page);
  await page.click(num('Size'));
  await page.keyboard.type('55');
  await page.keyboard.press('Escape');
  await settle(page);
  assert.equal(await json(page), before);
  assert.equal(await page.inputValue(num('Size')), '2000');
  // Arrows: 1, Shift 10, bounded; a comma is a decimal point in a field with decimals.
  await pick(page, []);
  await pick(page, ['b']);
  await page.click(num('Size'));
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Shift+ArrowUp');
  await page.keyboard.press('Tab');
  assert.equal((await clipOf(page, 'b')).scale, 0.61);
  assert.equal(await steps(page), 'Size');
  await page.fill(num('Speed'), '1,5');
  await page.press(num('Speed'), 'Enter');
  assert.equal((await clipOf(page, 'b')).speed, 1.5);
  assert.equal(await steps(page), 'Speed');
  await page.click(num('Speed'));
  for (let i = 0; i < 4; i++) await page.keyboard.press('Shift+ArrowUp');
  await page.keyboard.press('Enter');
  assert.equal((await clipOf(page, 'b')).speed, 4);
  // A double click on the name sets the usual value back.
  await page.dblclick('.in-slider .in-name:text-is("Speed")');
  await settle(page);
  assert.equal((await clipOf(page, 'b')).speed, 1);
  // Dragging the range is one live change that becomes one step when let go.
  const undoBefore = await page.evaluate(() => Session.canUndo && Session.undoLabel);
  await dragRange(page, rng('Rotation'), 0.75);
  const rot = (await clipOf(page, 'b')).rot;
  assert.ok(rot > 60 && rot < 120, String(rot));
  assert.equal(await steps(page), 'Turn');
  await page.evaluate(() => Session.undo());
  assert.equal(await steps(page), undoBefore);
  await context.close();
});

test('keyed properties: shown at the last frame, a slide moves the playhead onto the clip and keys there', async () => {
  const keys = { scale: [{ t: 0, v: 1, ease: 'linear' }, { t: 1, v: 2, ease: 'linear' }] };
  const p = project({ media: [beach], main: [clip('a', beach, 0, 2, { keys }), clip('b', beach, 2, 2)] });
  const { page, context } = await openEditor(browser, srv.origin, p);
  await pick(page, ['a']);
  await page.evaluate(() => Session.seek(3));
  await settle(page);
  assert.equal(await page.inputValue(num('Size')), '200');
  assert.match(await page.getAttribute('.in-slider:has(.in-name:text-is("Size")) .in-key', 'class'), /\bon\b/);
  await page.fill(num('Size'), '150');
  await page.press(num('Size'), 'Enter');
  const c = await clipOf(page, 'a');
  const last = 59 / 30;
  assert.equal(await page.evaluate(() => Session.time), last);
  assert.deepEqual(c.keys.scale.map((k) => [k.t, k.v]), [[0, 1], [1, 2], [last, 1.5]]);
  // The diamond is here now: it removes that key; the arrows go between keys.
  assert.match(await page.getAttribute('.in-slider:has(.in-name:text-is("Size")) .in-key', 'class'), /\bhere\b/);
  assert.equal(await page.getAttribute('.in-slider:has(.in-name:text-is("Size")) .in-key', 'title'), 'Remove the key at the playhead');
  await page.click('.in-slider:has(.in-name:text-is("Size")) .in-key');
  assert.equal(await steps(page), 'Remove key');
  assert.equal((await clipOf(page, 'a')).keys.scale.length, 2);
  await page.click('.in-slider:has(.in-name:text-is("Size")) [aria-label="Size: previous key"]');
  assert.equal(await page.evaluate(() => Session.time), 1);
  assert.equal(await page.isDisabled('.in-slider:has(.in-name:text-is("Size")) [aria-label="Size: next key"]'), true);
  // The ease row rules the stretch at the playhead.
  await page.evaluate(() => Session.seek(0.5));
  await settle(page);
  assert.equal(await page.inputValue('.in-slider:has(.in-name:text-is("Size")) .in-ease select'), 'linear');
  await page.selectOption('.in-slider:has(.in-name:text-is("Size")) .in-ease select', 'hold');
  assert.equal(await steps(page), 'Ease');
  assert.equal((await clipOf(page, 'a')).keys.scale[0].ease, 'hold');
  // Add a key for Position: both x and y get one at the playhead.
  await page.click('.in-pos .in-key');
  assert.equal(await steps(page), 'Add key');
  assert.deepEqual(Object.keys((await clipOf(page, 'a')).keys).sort(), ['scale', 'x', 'y']);
  await context.close();
});

test('sound: a slide up from a muted clip unmutes it; mute and detach', async () => {
  const p = project({ media: [beach], main: [clip('a', beach, 0, 4, { muted: true, volume: 0 })] });
  const { page, context } = await openEditor(browser, srv.origin, p);
  await pick(page, ['a']);
  assert.equal(await page.isChecked('.in-toggle:has-text("Mute") input'), true);
  assert.equal(await page.isVisible('button:has-text("Detach sound")'), false);
  await dragRange(page, rng('Volume'), 0.5);
  const c = await clipOf(page, 'a');
  assert.equal(c.muted, false);
  assert.ok(c.volume > 0.8 && c.volume < 1.2, String(c.volume));
  assert.equal(await steps(page), 'Volume');
  assert.equal(await page.isChecked('.in-toggle:has-text("Mute") input'), false);
  await page.click('.in-toggle:has-text("Mute") input');
  assert.equal(await steps(page), 'Mute');
  assert.equal(await page.isVisible('button:has-text("Detach sound")'), false);
  await page.click('.in-toggle:has-text("Mute") input');
  assert.equal(await steps(page), 'Sound on');
  await page.click('button:has-text("Detach sound")');
  assert.equal(await steps(page), 'Detach sound');
  await context.close();
});

test('shapes of the project: the marked one by width over height, and a press sets it', async () => {
  for (const [w, h, want] of [[1080, 1920, '9:16'], [1000, 1000, '1:1'], [1000, 700, '']]) {
    const { page, context } = await openEditor(browser, srv.origin, project({ w, h }));
    assert.deepEqual(await page.$$eval('.in-shape.on', (l) => l.map((b) => b.dataset.shape)), want ? [want] : []);
    if (!want) {
      assert.equal(await page.getAttribute('.in-shape[data-shape="4:5"]', 'title'), '1080 x 1350');
      await page.click('.in-shape[data-shape="4:5"]');
      assert.deepEqual(await page.evaluate(() => [Session.project.format.w, Session.project.format.h, Session.undoLabel]), [1080, 1350, 'Shape']);
      assert.deepEqual(await page.$$eval('.in-shape.on', (l) => l.map((b) => b.dataset.shape)), ['4:5']);
      assert.equal(await page.textContent('.in-facts dd:nth-of-type(2)'), '1080 x 1350');
    }
    await context.close();
  }
});

test('colour rows and the mixer: marks in lower case, another colour, typed codes, placement and keys', async () => {
  const p = project({ tracks: [{ id: 't', kind: 'text', clips: [text('x', 0, 3, { color: '#FFD60A' }), text('y', 0, 3, { color: '#123456' })] }] });
  const { page, context } = await openEditor(browser, srv.origin, p, { height: 800 });
  await pick(page, ['x']);
  const row = '.in-colour:has(.in-name:text-is("Colour"))';
  assert.deepEqual(await page.$$eval(row + ' .in-swatch.on', (l) => l.map((b) => b.getAttribute('aria-label'))), ['#ffd60a']);
  await pick(page, ['y']);
  assert.deepEqual(await page.$$eval(row + ' .in-swatch.on', (l) => l.map((b) => b.getAttribute('aria-label'))), ['Another colour']);
  assert.equal(await page.$eval(row + ' .in-more', (b) => getComputedStyle(b).backgroundColor), 'rgb(18, 52, 86)');
  // A swatch is one step.
  await page.click(row + ' .in-swatch[data-code="#ff453a"]');
  assert.deepEqual([(await clipOf(page, 'y')).text.color, await steps(page)], ['#ff453a', 'Text colour']);
  // The mixer: typed codes with or without a number sign; four digits take nothing.
  await page.click(row + ' .in-more');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Strength and brightness');
  await page.fill('.in-mix-code', '32d74b');
  assert.equal((await clipOf(page, 'y')).text.color, '#32d74b');
  await page.fill('.in-mix-code', '#abcd');
  assert.equal((await clipOf(page, 'y')).text.color, '#32d74b');
  // Up at full value changes nothing and makes no step.
  await page.fill('.in-mix-code', '#ffffff');
  const label = await page.evaluate(() => [Session.undoLabel, JSON.stringify(Session.project)]);
  await page.focus('.in-mix-square');
  await page.keyboard.press('ArrowUp');
  assert.deepEqual(await page.evaluate(() => [Session.undoLabel, JSON.stringify(Session.project)]), label);
  await page.keyboard.press('ArrowDown');
  assert.equal((await clipOf(page, 'y')).text.color, '#fafafa');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.in-mixer'), null);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Another colour');
  // A press on the square sets strength and value from where it is; one step when let go.
  await page.click(row + ' .in-more');
  const sq = await page.$eval('.in-mix-square', (e) => e.getBoundingClientRect().toJSON());
  await page.mouse.move(sq.x + sq.width / 2, sq.y + sq.height / 2);
  await page.mouse.down();
  await page.mouse.move(sq.x + sq.width * 2, sq.y - 50);
  await page.mouse.up();
  await settle(page);
  assert.equal((await clipOf(page, 'y')).text.color, '#ff0000');
  assert.equal(await page.evaluate(() => Session.isLive), false);
  await page.click('.st-time');  // a press on nothing that picks
  assert.equal(await page.$('.in-mixer'), null);
  // Near the bottom of the window the mixer opens above its button.
  await page.setViewportSize({ width: 1240, height: 560 });
  await settle(page);
  await page.$eval('.in-body', (b) => { b.scrollTop = b.scrollHeight; });
  const more = '.in-colour:has(.in-name:text-is("Outline colour")), .in-colour:has(.in-name:text-is("Colour"))';
  const btn = await page.$eval(row + ' .in-more', (b) => { b.scrollIntoView({ block: 'end' }); return b.getBoundingClientRect().toJSON(); });
  await page.click(row + ' .in-more');
  const box = await page.$eval('.in-mixer', (b) => b.getBoundingClientRect().toJSON());
  if (btn.bottom + 6 + box.height > 560 - 6) assert.equal(Math.round(box.bottom), Math.round(btn.top - 6));
  else assert.equal(Math.round(box.top), Math.round(btn.bottom + 6));
  assert.ok(more);
  await shot(page, 'panel-mixer-light');
  await context.close();
});

test('the crop dialog: missing file, the 9:16 lock, dragging an edge, Crop as one step', async () => {
  const wide = media('wide', 'video', 10, { w: 1920, h: 1080 });
  const gone = media('gone', 'video', 10, { missing: true });
  const p = project({ media: [wide, gone], main: [clip('a', wide, 0, 4), clip('g', gone, 4, 4)] });
  const { page, context } = await openEditor(browser, srv.origin, p);
  await pick(page, ['g']);
  assert.equal(await page.textContent('.in-warn strong'), 'This file was moved or deleted.');
  await page.click('button:has-text("Crop")');
  assert.equal(await toastText(page), 'error: The file of this clip was moved or deleted.');
  assert.equal(await page.isVisible('#modal'), false);
  // The warning's button relinks; once found the warning goes.
  await page.evaluate((m) => { window.__answers['fenn:relink'] = { ok: true, media: { ...m, missing: undefined, path: '/new/gone.mp4' } }; }, gone);
  await page.click('.in-warn button');
  await page.waitForFunction(() => !document.querySelector('.in-warn'));
  // A picture that can't be read opens nothing.
  await pick(page, ['a']);
  await page.evaluate(() => { window.__keep = window.__answers['fenn:frames']; window.__answers['fenn:frames'] = { ok: true, frames: [null] }; });
  await page.click('button:has-text("Crop")');
  await settle(page);
  assert.equal(await toastText(page), 'error: This picture could not be read.');
  await page.evaluate(() => { window.__answers['fenn:frames'] = window.__keep; });
  await page.evaluate(() => Session.seek(2));
  await page.click('button:has-text("Crop")');
  await page.waitForSelector('#modal:not([hidden]) .in-crop-box');
  const asked = await page.evaluate(() => window.__calls.filter((c) => c[0] === 'fenn:frames').at(-1)[1]);
  assert.deepEqual([asked.times, asked.height], [[2], 720]);
  assert.equal(await page.textContent('#modal-card h2'), 'Crop');
  assert.match(await page.getAttribute('[data-shape="free"]', 'class'), /\bon\b/);
  await page.click('[data-shape="9:16"]');
  const geo = await page.evaluate(() => {
    const s = document.querySelector('.in-crop-stage').getBoundingClientRect();
    const b = document.querySelector('.in-crop-box').getBoundingClientRect();
    return { w: b.width / s.width, l: (b.left - s.left) / s.width, h: b.height / s.height, ratio: s.width / s.height, tall: s.height / innerHeight };
  });
  assert.equal(geo.w.toFixed(3), '0.316');
  assert.equal(geo.h.toFixed(3), '1.000');
  assert.equal(((geo.l + geo.w / 2)).toFixed(3), '0.500');
  assert.equal(geo.ratio.toFixed(2), (16 / 9).toFixed(2));
  assert.ok(geo.tall <= 0.521);
  await shot(page, 'panel-crop-light');
  // Free, then drag the left handle almost to the left edge: 0.001 of the picture is written as 0.
  await page.click('[data-shape="free"]');
  await page.click('[data-crop="reset"]');
  const h = await page.$eval('.in-crop-h.h-l', (e) => e.getBoundingClientRect().toJSON());
  const st = await page.$eval('.in-crop-stage', (e) => e.getBoundingClientRect().toJSON());
  await page.mouse.move(h.x + h.width - 3, h.y + h.height / 2);
  await page.mouse.down();
  await page.mouse.move(h.x + h.width - 3 + st.width * 0.3, h.y + h.height / 2, { steps: 3 });
  await page.mouse.move(h.x + h.width - 3 + st.width * 0.001, h.y + h.height / 2, { steps: 3 });
  await page.mouse.up();
  const bh = await page.$eval('.in-crop-h.h-b', (e) => e.getBoundingClientRect().toJSON());
  await page.mouse.move(bh.x + bh.width / 2, bh.y + 3);
  await page.mouse.down();
  await page.mouse.move(bh.x + bh.width / 2, bh.y + 3 - st.height * 0.25, { steps: 3 });
  await page.mouse.up();
  const start = await json(page);
  await page.click('[data-crop="ok"]');
  const crop = (await clipOf(page, 'a')).crop;
  assert.deepEqual([crop.l, crop.t, crop.r], [0, 0, 0]);
  assert.ok(Math.abs(crop.b - 0.25) < 0.01, String(crop.b));
  assert.equal(await steps(page), 'Crop');
  await page.evaluate(() => Session.undo());
  assert.equal(await json(page), start);
  // Cancel and Escape change nothing.
  await page.click('button:has-text("Crop")');
  await page.waitForSelector('#modal:not([hidden]) .in-crop-box');
  await page.focus('.in-crop-box');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#modal'), false);
  assert.equal(await json(page), start);
  await context.close();
});

test('sections remember being open; a press outside ends a pending change first', async () => {
  const p = project({ media: [beach], main: [clip('a', beach, 0, 4)] });
  const { page, context } = await openEditor(browser, srv.origin, p);
  await pick(page, ['a']);
  assert.equal(await page.isVisible('.in-sec[data-sec="adjust"] .in-sec-body'), false);
  await page.click('.in-sec[data-sec="adjust"] .in-sec-head');
  await page.click('.in-sec[data-sec="zoom"] .in-sec-head');
  assert.deepEqual(await page.evaluate(() => { const o = JSON.parse(localStorage.getItem('fenn.sections')); return [o.adjust, o.zoom]; }), [true, false]);
  await pick(page, []);
  await pick(page, ['a']);
  assert.equal(await page.isVisible('.in-sec[data-sec="adjust"] .in-sec-body'), true);
  assert.equal(await page.isVisible('.in-sec[data-sec="zoom"] .in-sec-body'), false);
  // Adjust writes the look; Reset puts it back.
  await page.fill(num('Warmth'), '30');
  await page.press(num('Warmth'), 'Enter');
  assert.deepEqual([(await clipOf(page, 'a')).look.warmth, await steps(page)], [30, 'Adjust']);
  await page.click('.in-sec[data-sec="adjust"] .in-reset');
  assert.deepEqual([(await clipOf(page, 'a')).look.warmth, await steps(page)], [0, 'Reset adjust']);
  // A live change from a slide is committed by a press elsewhere in the page.
  await page.$eval(rng('Opacity'), (r) => { r.value = '40'; r.dispatchEvent(new Event('input', { bubbles: true })); });
  assert.equal(await page.evaluate(() => Session.isLive), true);
  await page.click('.st-time');  // a press on nothing that picks
  assert.deepEqual(await page.evaluate(() => [Session.isLive, Session.undoLabel]), [false, 'Opacity']);
  assert.equal((await clipOf(page, 'a')).opacity, 0.4);
  await context.close();
});

test('texts: words as one live step, bold, italic, line up, outline colour shown with an outline; freeze asks the timeline', async () => {
  const p = project({ media: [beach], main: [clip('v', beach, 0, 4)], tracks: [{ id: 't', kind: 'text', clips: [text('x', 0, 3, { weight: 400 })] }] });
  const { page, context } = await openEditor(browser, srv.origin, p);
  await pick(page, ['x']);
  const start = await json(page);
  await page.click('.in-words');
  await page.keyboard.press('End');
  await page.keyboard.type(' <b>you</b>');
  assert.equal(await page.evaluate(() => Session.isLive), true);
  await page.keyboard.press('Home');
  await page.keyboard.press('Control+Home');
  await page.keyboard.type('Oh ');
  assert.equal(await page.textContent('.in-sub'), 'Oh Hello');
  await page.keyboard.press('Escape');
  assert.deepEqual([(await clipOf(page, 'x')).text.words, await steps(page)], ['Oh Hello\nthere <b>you</b>', 'Words']);
  await page.evaluate(() => Session.undo());
  assert.equal(await json(page), start);
  await page.click('.in-bold');
  await page.click('button:has-text("Italic")');
  await page.click('.in-seg-row:has-text("Line up") button:has-text("Right")');
  const t = (await clipOf(page, 'x')).text;
  assert.deepEqual([t.weight, t.italic, t.align, await steps(page)], [700, true, 'right', 'Line up']);
  assert.equal(await page.getAttribute('.in-bold', 'aria-pressed'), 'true');
  await page.click('.in-sec[data-sec="extras"] .in-sec-head');
  assert.equal(await page.isVisible('.in-colour:has(.in-name:text-is("Outline colour"))'), false);
  await page.fill(num('Outline'), '70');
  await page.press(num('Outline'), 'Enter');
  assert.equal((await clipOf(page, 'x')).text.outline, 60);
  assert.equal(await page.isVisible('.in-colour:has(.in-name:text-is("Outline colour"))'), true);
  // Freeze frame: enabled while the line is inside the clip; it hands over to the timeline.
  await page.evaluate(() => { window.Timeline = { do: (name) => { window.__did = name; } }; });
  await pick(page, ['v']);
  await page.evaluate(() => Session.seek(1));
  await settle(page);
  await page.click('button:has-text("Freeze frame")');
  assert.equal(await page.evaluate(() => window.__did), 'freeze');
  // The title is kept off the button while the pointer is on it (the page's own label shows it).
  await page.mouse.move(1, 1);
  assert.equal(await page.getAttribute('button:has-text("Freeze frame")', 'title'), 'Cuts here and holds this picture for 2 seconds.');
  assert.equal(await page.textContent('.in-sec[data-sec="speed"] .in-fact'), 'Length now: 4.0 s');
  await context.close();
});

test('the bar\'s dot says what the file holds: another project\'s write that ends changes nothing', async () => {
  const p = project({ media: [beach], main: [clip('v', beach, 0, 4)] });
  const { page, context } = await openEditor(browser, srv.origin, p);
  await page.evaluate(() => {
    window.__held = [];
    window.__answers['fenn:save'] = (q) => new Promise((r) => { window.__held.push({ q, r }); });
    window.__written = (h) => h.r(ChannelShapes.example(window.__channelRecord, 'fenn:save'));
  });
  const dot = () => page.textContent('.ce-saved');
  await page.evaluate(() => Session.edit('Rename', (q) => { q.name = 'First'; }));
  assert.equal(await dot(), 'Saving', 'from the edit on');
  await page.waitForFunction(() => window.__held.length === 1);
  assert.equal(await dot(), 'Saving', 'while the write runs');
  // Another project opens while the first one's write still runs, and is changed at once.
  await page.evaluate(async (q) => { await Editor.open(Object.assign({}, q, { id: 'p2', name: 'Second' })); Session.edit('Rename', (x) => { x.name = 'Second one'; }); }, p);
  assert.equal(await dot(), 'Saving');
  await page.evaluate(() => window.__written(window.__held.shift()));
  await settle(page);
  assert.equal(await dot(), 'Saving', 'the first project\'s write is not this one\'s');
  await page.waitForFunction(() => window.__held.length === 1);
  await page.evaluate(() => window.__written(window.__held.shift()));
  await page.waitForFunction(() => document.querySelector('.ce-saved').classList.contains('ok'));
  assert.equal(await dot(), 'Saved');
  await context.close();
});

test('Words: Ctrl+Z takes back the typing or one step a press; typing is saved 600 ms after the last key, and Saved waits for the file', async () => {
  const p = project({ media: [beach], main: [clip('v', beach, 0, 4)], tracks: [{ id: 't', kind: 'text', clips: [text('x', 0, 3, { weight: 400 })] }] });
  const { page, context } = await openEditor(browser, srv.origin, p);
  await page.evaluate(() => {
    // Every save waits until the test lets it through with what the native side answers.
    window.__held = [];
    window.__answers['fenn:save'] = (q) => new Promise((r) => { window.__held.push({ q, r }); });
    window.__written = (h) => h.r(ChannelShapes.example(window.__channelRecord, 'fenn:save'));
    // The pause that ends a bout of typing runs when the test says (a 1 s timer held back).
    const later = window.setTimeout, stop = window.clearTimeout;
    window.__pauses = new Map();
    window.setTimeout = (fn, ms, ...rest) => {
      if (ms !== 1000) return later(fn, ms, ...rest);
      const id = later(() => {}, 1e9);
      window.__pauses.set(id, fn);
      return id;
    };
    window.clearTimeout = (id) => { window.__pauses.delete(id); stop(id); };
    window.__pause = () => { const all = [...window.__pauses.values()]; window.__pauses.clear(); all.forEach((fn) => fn()); };
  });
  await pick(page, ['x']);
  await page.click('.in-bold');
  const dot = () => page.textContent('.ce-saved');
  const state = () => page.evaluate(() => [document.querySelector('.in-words').value, FennModel.find(Session.project, 'x').clip.text.words,
    Session.undoLabel, Session.redoLabel]);
  await page.click('.in-words');
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' abc');
  await page.keyboard.press('Backspace');
  assert.equal(await dot(), 'Saving', 'typing that is not in the file yet');
  await page.keyboard.press('Control+KeyZ');
  assert.deepEqual(await state(), ['Hello\nthere', 'Hello\nthere', 'Bold', 'Words']);
  await page.keyboard.press('Control+KeyZ');
  assert.deepEqual(await state(), ['Hello\nthere', 'Hello\nthere', '', 'Bold']);
  assert.equal(await page.isDisabled('[data-do="undo"]'), true);
  await page.keyboard.press('Control+Shift+KeyZ');
  assert.deepEqual(await state(), ['Hello\nthere', 'Hello\nthere', 'Bold', 'Words']);
  assert.equal(await page.evaluate(() => document.activeElement.className), 'in-words');

  // Typed words go to the file 600 ms after the last key, with no wait for their step; the pause
  // then makes the step "Words", which has nothing more to write.
  await page.keyboard.type(' sea');
  assert.equal(await page.evaluate(() => Session.isLive), true);
  // Earlier saves may still be held: let them through, then hold the one with the words.
  await page.waitForFunction(() => {
    const sea = (h) => FennModel.find(h.q, 'x').clip.text.words.endsWith('sea');
    for (const h of window.__held.filter((x) => !sea(x))) window.__written(h);
    window.__held = window.__held.filter(sea);
    return window.__held.length > 0;
  });
  assert.equal(await page.evaluate(() => Session.isLive), true, 'written before the step forms');
  assert.equal(await dot(), 'Saving');
  await page.evaluate(() => window.__written(window.__held.shift()));
  await page.waitForFunction(() => document.querySelector('.ce-saved').classList.contains('ok'));
  await page.evaluate(() => window.__pause());
  assert.deepEqual(await state(), ['Hello\nthere sea', 'Hello\nthere sea', 'Words', '']);
  await settle(page);
  assert.equal(await page.evaluate(() => window.__held.length), 0, 'the step writes nothing more');
  assert.equal(await dot(), 'Saved');
  await context.close();
});
