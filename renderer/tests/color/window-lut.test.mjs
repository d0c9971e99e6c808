// The window with its shape over the preview, and LUT files.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, serveAll, openColor, project, json, state, undoLabel, toastText, box, settle } from './kit.mjs';

let browser, srv;
before(async () => { srv = await serveAll(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const near = (a, b, d, what) => assert.ok(Math.abs(a - b) <= d, (what || '') + ' ' + a + ' is not ' + b);
const win = async (page) => (await state(page)).grade.nodes[0].window;
async function drag(page, from, to, shift) {
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
  await page.mouse.move(...to);
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
}
const middle = (b) => [b.x + b.w / 2, b.y + b.h / 2];

test('the window shape lies where the window falls on the clip and drags move, size and turn it', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project());
  await page.click('.co-tabs [data-tab="window"]');
  assert.ok(await page.$eval('.co-over', (o) => o.hidden), 'no window, no shape');
  await page.click('.co-window-tool .co-seg button:has-text("Ellipse")');
  assert.deepEqual(await win(page), { shape: 'ellipse', x: 0.5, y: 0.5, w: 0.5, h: 0.5, rot: 0, soft: 0.2, invert: false });
  assert.equal(await undoLabel(page), 'Window');
  const c = await box(page, '.st-canvas');
  // The landscape clip fits the tall canvas across: the picture is c.w wide and c.w * 9 / 16 high.
  let s = await box(page, '.co-shape');
  near(s.x + s.w / 2, c.x + c.w / 2, 1, 'middle across');
  near(s.y + s.h / 2, c.y + c.h / 2, 1, 'middle down');
  near(s.w, c.w * 0.5, 1, 'width');
  near(s.h, c.w * 9 / 16 * 0.5, 1, 'height');
  const soft = await box(page, '.co-soft');
  near(soft.w, s.w * 1.2, 1.5, 'soft outline');
  const plain = await json(page);

  await drag(page, middle(s), [s.x + s.w / 2 + c.w * 0.1, s.y + s.h / 2]);
  near((await win(page)).x, 0.6, 0.005, 'moved across');
  assert.equal(await undoLabel(page), 'Window');
  await page.evaluate(() => window.Session.undo());
  assert.equal(await json(page), plain);
  // Dragged far away it stops at 1.2.
  s = await box(page, '.co-shape');
  await drag(page, middle(s), [s.x + s.w / 2 + c.w * 3, s.y + s.h / 2]);
  assert.equal((await win(page)).x, 1.2);
  await page.evaluate(() => window.Session.undo());

  s = await box(page, '.co-shape');
  const right = await box(page, '.co-h-w');
  await drag(page, middle(right), [middle(right)[0] + s.w / 2, middle(right)[1]]);
  near((await win(page)).w, 1, 0.02, 'twice as wide');
  near((await win(page)).h, 0.5, 1e-9);
  await page.evaluate(() => window.Session.undo());
  const corner = await box(page, '.co-h-wh');
  near(middle(corner)[0], s.x + s.w * 0.854, 1.5, 'the ellipse corner handle');
  await drag(page, middle(corner), [c.x - 500, c.y - 500]);
  assert.deepEqual([(await win(page)).w, (await win(page)).h], [0.02, 0.02]);
  await page.evaluate(() => window.Session.undo());
  const knob = await box(page, '.co-knob');
  near(middle(knob)[1], s.y - 22, 1.5, 'the knob 22 px above');
  await drag(page, middle(knob), [s.x + s.w / 2 + 100, s.y + s.h / 2 + 3], true);
  const rot = (await win(page)).rot;
  assert.equal(rot % 15, 0);
  near(rot, 90, 15);
  assert.deepEqual([(await win(page)).w, (await win(page)).h], [0.5, 0.5], 'a turn keeps the size');

  // A flipped clip shows its window mirrored and turned the other way.
  await page.evaluate(() => window.Session.edit('flip', (p) => {
    p.tracks[0].clips[0].flipH = true;
    p.tracks[0].clips[0].grade.nodes[0].window.x = 0.25;
    p.tracks[0].clips[0].grade.nodes[0].window.rot = 30;
  }));
  await settle(page);
  const t = await page.$eval('.co-shape', (e) => getComputedStyle(e).transform);
  const m = t.match(/matrix\(([^)]+)\)/)[1].split(',').map(Number);
  near(Math.atan2(m[1], m[0]) * 180 / Math.PI, -30, 0.5, 'turn');
  const shown = await page.$eval('.co-shape', (e) => parseFloat(e.style.left) + parseFloat(e.style.width) / 2);
  const stage = await box(page, '.ce-stage');
  near(stage.x + shown, c.x + c.w * 0.75, 1, 'mirrored');

  await page.click('.co-window-tool .co-seg button:has-text("Box")');
  assert.ok(await page.$eval('.co-shape', (e) => e.classList.contains('rect')));
  assert.equal((await win(page)).x, 0.25, 'the box keeps the place');
  await page.click('.co-toggle:has-text("Grade outside the shape")');
  assert.equal((await win(page)).invert, true);
  await page.fill('.co-window-tool .co-slider:nth-child(1) .co-num', '150');
  await page.keyboard.press('Enter');
  assert.equal((await win(page)).w, 1.5);
  await page.dblclick('.co-window-tool .co-slider:nth-child(1) .co-name');
  assert.equal((await win(page)).w, 0.5);
  assert.equal(await undoLabel(page), 'Reset window');
  await page.click('.co-toggle:has-text("Show what is picked")');
  assert.deepEqual(await page.evaluate(() => window.Grade.seen()), { id: 'c1', index: 0, mode: 'picked' });
  await page.click('.co-window-tool .co-seg button:has-text("None")');
  assert.equal(await win(page), null);
  assert.ok(await page.$eval('.co-over', (o) => o.hidden));
  assert.ok(await page.$eval('.co-window-tool .co-slider', (r) => r.classList.contains('off')));
  assert.deepEqual(errors, []);
  await context.close();
});

test('during playback the shape is hidden, after it the shape is back at the window', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project());
  await page.click('.co-tabs [data-tab="window"]');
  await page.click('.co-window-tool .co-seg button:has-text("Ellipse")');
  const s = await box(page, '.co-shape');
  await page.evaluate(() => window.Session.play());
  await settle(page);
  assert.ok(await page.$eval('.co-over', (o) => o.hidden));
  await page.evaluate(() => window.Session.pause());
  await settle(page);
  assert.ok(!(await page.$eval('.co-over', (o) => o.hidden)));
  assert.deepEqual(await box(page, '.co-shape'), s);
  // Another tab, or leaving the page, hides it too.
  await page.click('.co-tabs [data-tab="lut"]');
  assert.ok(await page.$eval('.co-over', (o) => o.hidden));
  await page.click('.co-tabs [data-tab="window"]');
  await page.evaluate(() => window.Editor.color(false));
  assert.ok(await page.$eval('.co-over', (o) => o.hidden));
  assert.deepEqual(errors, []);
  await context.close();
});

const CUBE = 'TITLE "Warm"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 0.9 0.8\n';

test('LUT files: cancel, failures and a .cube file that does not parse change nothing; an import is one step', async () => {
  const answers = {};
  const { page, errors, context } = await openColor(browser, srv.origin, project(), { answers });
  await page.click('.co-tabs [data-tab="lut"]');
  assert.equal(await page.textContent('.co-lut-name'), 'A LUT is a ready colour style in a .cube file, from a camera maker or a colourist.');
  const plain = await json(page);
  const tryWith = async (answer) => {
    await page.evaluate((a) => { window.__answers['fenn:import-lut'] = a; document.getElementById('toast').hidden = true; }, answer);
    await page.click('.co-toggle:has-text("Import a .cube file")');
    await settle(page);
    return toastText(page);
  };
  assert.equal(await tryWith({ ok: true, cancelled: true }), '');
  assert.equal(await tryWith({ ok: false, error: 'That .cube file is too big.' }), 'That .cube file is too big.');
  assert.equal(await tryWith({ $throw: 'That file couldn\'t be read.' }), 'That file couldn\'t be read.');
  assert.equal(await tryWith({ ok: true, name: 'x.cube', text: 'LUT_3D_SIZE 130\n' }),
    'This is not a .cube LUT file, or its size is not one Ostra Fenn can read.');
  assert.equal(await tryWith({ ok: true, name: 'x.cube', text: 'LUT_3D_SIZE 2\n0 0 0\n' }), 'This .cube file should have 8 lines of numbers and has 1.');
  assert.equal(await json(page), plain);
  assert.equal(await tryWith({ ok: true, name: 'warm.cube', text: CUBE }), '');
  const lut = (await state(page)).grade.nodes[0].lut;
  assert.deepEqual([lut.name, lut.dim, lut.size, lut.strength], ['Warm', 3, 2, 1]);
  assert.equal(await undoLabel(page), 'Import a LUT');
  assert.equal(await page.textContent('.co-lut-name'), 'Warm (3D, 2 points)');
  await page.fill('.co-lut-tool .co-slider .co-num', '40');
  await page.keyboard.press('Enter');
  assert.equal((await state(page)).grade.nodes[0].lut.strength, 0.4);
  assert.equal(await undoLabel(page), 'LUT strength');
  await page.dblclick('.co-lut-tool .co-slider .co-name');
  assert.equal((await state(page)).grade.nodes[0].lut.strength, 1);
  assert.equal(await undoLabel(page), 'Reset lut strength');
  await page.click('.co-toggle:has-text("Remove the LUT")');
  assert.equal((await state(page)).grade.nodes[0].lut, null);
  assert.equal(await undoLabel(page), 'Remove the LUT');
  assert.ok(await page.$eval('.co-lut-tool .co-slider', (r) => r.offsetParent === null), 'no strength without a LUT');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a LUT import answered after another clip was picked touches neither clip', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project());
  await page.evaluate((text) => {
    window.__answers['fenn:import-lut'] = () => new Promise((r) => { window.__release = () => r({ ok: true, name: 'a.cube', text }); });
  }, CUBE);
  await page.click('.co-tabs [data-tab="lut"]');
  const plain = await json(page);
  await page.click('.co-toggle:has-text("Import a .cube file")');
  await page.click('.co-clip[data-id="c2"]');
  await page.evaluate(() => window.__release());
  await settle(page);
  assert.equal(await json(page), plain);
  // Back on the first clip, a later import lands on the node picked when it began.
  await page.click('.co-clip[data-id="c1"]');
  await page.evaluate(() => window.Session.edit('two', (p) => { p.tracks[0].clips[0].grade = { nodes: [{ id: 'a' }, { id: 'b' }] }; }));
  await page.click('.co-node[data-node="1"]');
  await page.click('.co-toggle:has-text("Import a .cube file")');
  await page.click('.co-node[data-node="0"]');
  await page.evaluate(() => window.__release());
  await settle(page);
  const nodes = (await state(page)).grade.nodes;
  assert.deepEqual(nodes.map((n) => !!n.lut), [false, true]);
  assert.deepEqual(errors, []);
  await context.close();
});
