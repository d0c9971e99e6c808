// Curves: points added, dragged, moved by keys and taken away through the mouse and keyboard.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, serveAll, openColor, project, json, state, undoLabel, box, settle } from './kit.mjs';

let browser, srv;
before(async () => { srv = await serveAll(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const MARGIN = 7;
// Screen place of curve units on the graph.
async function graph(page) {
  const g = await box(page, '.co-graph');
  const value = await page.evaluate(() => ['m', 'r', 'g', 'b'].includes(document.querySelector('.co-kind.on').dataset.kind));
  const w = g.w - 2 * MARGIN, h = g.h - 2 * MARGIN;
  return {
    at: (x, y) => [g.x + MARGIN + x * w, g.y + MARGIN + (value ? 1 - y : (1 - y) / 2) * h],
  };
}
const points = async (page, field, kind) => {
  const n = (await state(page)).nodes[0];
  return n[field] && n[field][kind];
};
async function dragOn(page, from, to) {
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
  await page.mouse.move(...to);
  await page.mouse.up();
}

test('a press on the line adds a point that follows the pointer: one undo step "Curve All"', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project());
  await page.click('.co-tabs [data-tab="curves"]');
  const plain = await json(page);
  const g = await graph(page);
  await dragOn(page, g.at(0.5, 0.5), g.at(0.5, 0.7));
  const pts = await points(page, 'curves', 'm');
  assert.equal(pts.length, 3);
  assert.ok(Math.abs(pts[1][0] - 0.5) < 0.01 && Math.abs(pts[1][1] - 0.7) < 0.01, JSON.stringify(pts));
  assert.equal(await undoLabel(page), 'Curve All');
  assert.ok(await page.$eval('.co-kind[data-kind="m"]', (b) => b.classList.contains('set')));
  // The dragged point stays 0.012 from its neighbour.
  await dragOn(page, g.at(0.5, 0.7), g.at(1.3, 0.7));
  assert.ok(Math.abs((await points(page, 'curves', 'm'))[1][0] - 0.988) < 1e-9);
  // The first and last points of a value curve stay, by key and by double click.
  await dragOn(page, g.at(0, 0), g.at(0, 0));
  await page.keyboard.press('Delete');
  await page.dblclick('.co-graph', { position: { x: MARGIN + 1, y: (await box(page, '.co-graph')).h - MARGIN - 1 } });
  assert.equal((await points(page, 'curves', 'm')).length, 3);
  // The middle point goes with a double click.
  const mid = (await points(page, 'curves', 'm'))[1];
  const b = await box(page, '.co-graph');
  const [px, py] = g.at(mid[0], mid[1]);
  await page.dblclick('.co-graph', { position: { x: px - b.x, y: py - b.y } });
  assert.equal((await points(page, 'curves', 'm')).length, 2);
  await page.click('.co-curve-reset');
  assert.equal(await undoLabel(page), 'Reset curve All');
  for (let i = 0; i < 5; i++) await page.evaluate(() => window.Session.undo());
  assert.equal(await json(page), plain);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the kinds: a red curve by keys, a hue curve whose last point stops at 0.999', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project());
  await page.click('.co-tabs [data-tab="curves"]');
  await page.click('.co-kind[data-kind="r"]');
  let g = await graph(page);
  await dragOn(page, g.at(1, 1), g.at(1, 1));      // takes the last point
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual((await points(page, 'curves', 'r')).map((p) => p.map((v) => Math.round(v * 100) / 100)), [[0, 0], [1, 0.98]]);
  assert.equal(await undoLabel(page), 'Curve Red');
  assert.equal(await page.evaluate(() => window.Session.time), 0, 'arrows move the point, not the line');
  assert.equal((await state(page)).nodes[0].curves.m, undefined);

  await page.click('.co-kind[data-kind="hs"]');
  g = await graph(page);
  // Six flat points at the hue anchors; the last one dragged far right and up.
  await dragOn(page, g.at(5 / 6, 0), g.at(1.5, 0.5));
  const hs = await points(page, 'hueCurves', 'hs');
  assert.equal(hs.length, 6);
  assert.equal(hs[5][0], 0.999);
  assert.ok(Math.abs(hs[5][1] - 0.5) < 0.02);
  assert.equal(await undoLabel(page), 'Curve Hue vs colour');
  // A hue curve may lose any point, even its first.
  await page.focus('.co-graph');
  await dragOn(page, g.at(0, 0), g.at(0, 0));
  await page.keyboard.press('Backspace');
  assert.equal((await points(page, 'hueCurves', 'hs')).length, 5);
  const marks = await page.$$eval('.co-kind.set', (b) => b.map((x) => x.dataset.kind));
  assert.deepEqual(marks, ['r', 'hs']);
  await page.click('.co-kind[data-kind="ls"]');
  await settle(page);
  g = await graph(page);
  await dragOn(page, g.at(0.25, 0), g.at(0.25, -0.5));
  assert.deepEqual((await points(page, 'hueCurves', 'ls')).map((p) => p[0]), [0, 0.25, 0.5, 0.75, 1]);
  assert.deepEqual(errors, []);
  await context.close();
});
