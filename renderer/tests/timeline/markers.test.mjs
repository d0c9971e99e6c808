// Markers in the real editor: the key twice on a frame, the window, names that fit, the range
// and Mark the beats over a fake beats channel.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { serveAll, launch, openTimeline, project, clip, settle, projectJson, shot } from './kit.mjs';

const require = createRequire(import.meta.url);
const { nameRoom } = require('../../markers.js');

let srv, browser;
before(async () => { srv = await serveAll(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const label = (page) => page.evaluate(() => window.Session.undoLabel);
const toastText = (page) => page.$eval('#toast', (e) => e.textContent);

test('the room for a name: up to the next marker less the flag, 160 px for the last', () => {
  const list = [{ t: 0 }, { t: 1 }];
  assert.equal(nameRoom(list, 0, 20), 4);     // 20 px before the next: no name (room 4)
  assert.equal(nameRoom(list, 0, 50), 34);
  assert.equal(nameRoom(list, 1, 50), 144);
});

test('the marker key twice on a frame adds a marker, then opens its window; Escape keeps the old name', async () => {
  const { page, errors } = await openTimeline(browser, srv.origin, project([{ id: 'tm', kind: 'main', clips: [clip('a', 'm1', { dur: 8 })] }]));
  await page.evaluate(() => window.Session.seek(2));
  await page.keyboard.press('m');
  assert.equal(await label(page), 'Add a marker');
  await settle(page);
  assert.equal(await page.getAttribute('.mk', 'aria-label'), 'Marker, 0:02.00');
  await page.keyboard.press('m');
  await page.waitForSelector('.mk-card');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('mk-field')), true);
  await page.keyboard.type('Drop');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.mk-card'), null);
  assert.equal(await page.evaluate(() => window.Session.project.markers[0].name), '');
  await page.keyboard.press('m');
  await page.keyboard.type('Drop');
  await page.keyboard.press('Enter');
  assert.equal(await label(page), 'Name the marker');
  await settle(page);
  assert.equal(await page.textContent('.mk-name'), 'Drop');
  // Clicking it opens the window; a colour, then Delete.
  await page.click('.mk');
  await page.click('.mk-color[data-color="ok"]');
  assert.equal(await label(page), 'Marker color');
  assert.equal(await page.$eval('.mk-color.on', (b) => b.dataset.color), 'ok');
  await shot(page, 'timeline-marker-window');
  await page.click('.mk-delete');
  assert.equal(await label(page), 'Delete the marker');
  assert.deepEqual(await page.evaluate(() => window.Session.project.markers), []);
  // The range end at the video's end with no start covers the whole video: no range.
  await page.evaluate(() => window.Session.seek(8));
  await page.evaluate(() => window.Markers.range('out'));
  assert.equal(await page.evaluate(() => window.Session.project.range), null);
  // It ends at the line: the range reads what will be exported.
  await page.evaluate(() => window.Session.seek(3));
  await page.keyboard.press('o');
  assert.deepEqual(await page.evaluate(() => window.Session.project.range), { in: 0, out: 3 });
  await settle(page);
  assert.match(await page.getAttribute('.mk-range', 'title'), /^Export range: 0:00\.00 to 0:03\.00$/);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('Mark the beats: the music clip, its messages, and a second run replacing the first', async () => {
  const p = project([
    { id: 'tm', kind: 'main', clips: [clip('a', 'm1', { dur: 8, muted: true }), clip('fr', 'm1', { dur: 2, freeze: true })] },
  ], { markers: [{ id: 'hand', t: 1, name: 'Mine', color: 'accent' }] });
  const { page } = await openTimeline(browser, srv.origin, p);
  await page.evaluate(() => {
    window.__answers['fenn:beats'] = { ok: true, bpm: 119.6, beats: [0.5, 1, 1.5, 2] };
  });
  await page.evaluate(() => window.Markers.beats('fr'));
  assert.equal(await toastText(page), 'Pick the music first.');
  // A muted video still plays its file's sound: it is looked at.
  await page.evaluate(() => window.Markers.beats('a'));
  assert.equal(await label(page), 'Mark the beats');
  assert.equal(await toastText(page), '3 beats marked. About 120 a minute.');
  // The beats channel reads the file's path from an object.
  assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c[0] === 'fenn:beats').map((c) => c.slice(1))),
    [[{ path: '/v/m1.mp4' }]]);
  const first = await page.evaluate(() => window.Session.project.markers.map((m) => [m.t, !!m.beat]));
  assert.deepEqual(first, [[0.5, true], [1, false], [1.5, true], [2, true]]);
  await page.evaluate(() => { window.__answers['fenn:beats'] = { ok: true, bpm: 60, beats: [3] }; });
  await page.evaluate(() => window.Markers.beats('a'));
  assert.deepEqual(await page.evaluate(() => window.Session.project.markers.map((m) => [m.t, !!m.beat])), [[1, false], [3, true]]);
  // Every beat on a frame taken by hand.
  await page.evaluate(() => { window.__answers['fenn:beats'] = { ok: true, bpm: 60, beats: [1] }; });
  await page.evaluate(() => window.Markers.beats('a'));
  assert.equal(await toastText(page), 'No steady beat was found.');
  await page.evaluate(() => { window.__answers['fenn:beats'] = { ok: false, error: 'That file couldn\u2019t be read.' }; });
  const json = await projectJson(page);
  await page.evaluate(() => window.Markers.beats('a'));
  assert.equal(await toastText(page), 'That file couldn\u2019t be read.');
  assert.equal(await projectJson(page), json);
  await page.context().close();
});
