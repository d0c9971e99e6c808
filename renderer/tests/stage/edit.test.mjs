// Working on the picture in the editor page: moving, turning and sizing with the pointer,
// typing a text's words, gone files and finding them, the keys and filling the window.
import test from 'node:test';
import assert from 'node:assert/strict';
import { setUp, openStage, media, clip, project, until, settle, shot, sleep } from './kit.mjs';

let env;
test.before(async () => { env = await setUp(); });
test.after(async () => { await env.close(); });

const a = media('a', 'a.mp4');
const green = media('g', 'green.png');
const drawn = (page) => until(page, () => window.Stage.state().drawnAt !== null && window.Stage.state().slots.every((s) => s.ready));

// A page point of a canvas dot.
async function screen(page, x, y) {
  return page.evaluate(([px, py]) => {
    const s = window.Stage.state().size;
    const r = document.querySelector('.st-area').getBoundingClientRect();
    return { x: r.left + s.left + px * s.k, y: r.top + s.top + py * s.k };
  }, [x, y]);
}
const sizeOf = (page) => page.evaluate(() => window.Stage.state().size);
const clipOf = (page, id) => page.evaluate((i) => JSON.parse(JSON.stringify(window.FennModel.find(window.Session.project, i).clip)), id);

async function dragBy(page, from, to, { shift = false, steps = 6, look } = {}) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.move(to.x, to.y, { steps });
  const seen = look ? await page.evaluate(look) : null;
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
  await settle(page);
  return seen;
}

const picture = (extra = {}) => project({
  media: [a, green], main: [clip('c1', a, 0, 4)],
  tracks: [{ id: 'ov', kind: 'overlay', clips: [clip('g1', green, 0, 4, { scale: 0.3, x: 0.2, y: 0.1, ...extra })] }],
});

test('moving: snaps the middle to the canvas middle with its guide; Shift moves along one axis', async () => {
  const { page, context } = await openStage(env, picture());
  await drawn(page);
  const s = await sizeOf(page);
  const mid = { x: s.W / 2 + 0.2 * s.W, y: s.H / 2 + 0.1 * s.H };
  const from = await screen(page, mid.x, mid.y);
  // Brought 4 screen pixels short of the middle: it lands on the middle and the line shows.
  const to = { x: from.x - 0.2 * s.W * s.k + 4, y: from.y };
  const guides = await dragBy(page, from, to, { look: () => [...document.querySelectorAll('.st-guide')].map((g) => g.className) });
  assert.ok(guides.includes('st-guide st-guide-x'), guides.join());
  let c = await clipOf(page, 'g1');
  assert.equal(c.x, 0);
  assert.equal(c.y, 0.1);
  assert.deepEqual(await page.evaluate(() => [window.Session.undoLabel, window.Session.sel]), ['Move', ['g1']]);
  assert.equal(await page.$$eval('.st-guide', (g) => g.length), 0);
  // With Shift held a mostly-down drag moves only down.
  const at = await screen(page, s.W / 2, mid.y);
  await dragBy(page, at, { x: at.x + 25, y: at.y + 60 }, { shift: true });
  c = await clipOf(page, 'g1');
  assert.equal(c.x, 0);
  assert.ok(c.y > 0.1 + 50 / s.k / s.H * 0.9, String(c.y));
  // A click that does not move picks without a step.
  const steps = await page.evaluate(() => window.Session.undoLabel);
  const under = await screen(page, s.W * 0.15, s.H * 0.5);
  await page.mouse.click(under.x, under.y);
  await settle(page);
  assert.deepEqual(await page.evaluate(() => window.Session.sel), ['c1']);
  assert.equal(await page.evaluate(() => window.Session.undoLabel), steps);
  await context.close();
});

test('turning: 88° ends at 90°, with Shift 37° ends at 30°', async () => {
  const { page, context } = await openStage(env, picture());
  await drawn(page);
  await page.evaluate(() => window.Session.select(['g1']));
  await settle(page);
  const s = await sizeOf(page);
  const cx = s.W / 2 + 0.2 * s.W, cy = s.H / 2 + 0.1 * s.H;
  for (const [turn, shift, want] of [[88, false, 90], [37, true, 30 + 90]]) {
    const h = await page.$eval('.st-turn', (e) => { const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    const m = await screen(page, cx, cy);
    const r = Math.hypot(h.x - m.x, h.y - m.y), a0 = Math.atan2(h.y - m.y, h.x - m.x);
    const a1 = a0 + turn * Math.PI / 180;
    await dragBy(page, h, { x: m.x + r * Math.cos(a1), y: m.y + r * Math.sin(a1) }, { shift, steps: 12 });
    assert.equal((await clipOf(page, 'g1')).rot, want, String(turn));
    assert.equal(await page.evaluate(() => window.Session.undoLabel), 'Turn');
  }
  await context.close();
});

test('sizing: stops at 20 and at 0.02, snaps back to scale 1', async () => {
  const { page, context } = await openStage(env, picture({ x: 0, y: 0, scale: 0.5 }));
  await drawn(page);
  await page.evaluate(() => window.Session.select(['g1']));
  await settle(page);
  const s = await sizeOf(page);
  const m = await screen(page, s.W / 2, s.H / 2);
  const corner = () => page.$eval('.st-h[data-h="2"]', (e) => { const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
  // Pulled out to 1.985 times its distance: within reach of scale 1.
  let h = await corner();
  await dragBy(page, h, { x: m.x + (h.x - m.x) * 1.985, y: m.y + (h.y - m.y) * 1.985 });
  assert.equal((await clipOf(page, 'g1')).scale, 1);
  assert.equal(await page.evaluate(() => window.Session.undoLabel), 'Size');
  // Right onto the middle: the smallest size.
  h = await corner();
  await dragBy(page, h, { x: m.x + 0.5, y: m.y + 0.5 });
  assert.equal((await clipOf(page, 'g1')).scale, 0.02);
  await page.evaluate(() => window.Session.edit('Size', (q) => { q.tracks[1].clips[0].scale = 10; }));
  await settle(page);
  h = await corner();
  await dragBy(page, h, { x: m.x + (h.x - m.x) * 3, y: m.y + (h.y - m.y) * 3 });
  assert.equal((await clipOf(page, 'g1')).scale, 20);
  // Escape in the middle of a drag leaves the picture as it was.
  h = await corner();
  await page.mouse.move(h.x, h.y);
  await page.mouse.down();
  await page.mouse.move(h.x - 20, h.y - 20, { steps: 3 });
  await page.keyboard.press('Escape');
  await page.mouse.up();
  await settle(page);
  assert.equal((await clipOf(page, 'g1')).scale, 20);
  assert.equal(await page.evaluate(() => window.Session.isLive), false);
  await context.close();
});

test('typing: words typed on the picture are one step; typing them all away and Escape brings them back', async () => {
  const p = picture();
  p.tracks.push({ id: 'tx', kind: 'text', clips: [{ id: 't1', type: 'text', start: 1, dur: 2, text: { words: 'Hello there', box: true }, y: 0.2 }] });
  const { page, context } = await openStage(env, p);
  await drawn(page);
  await page.evaluate(() => window.Stage.editText('t1'));
  await settle(page);
  assert.deepEqual(await page.evaluate(() => [window.Session.time, window.Session.sel, document.activeElement.className, document.activeElement.value]),
    [1, ['t1'], 'st-type', 'Hello there']);
  await shot(page, 'stage-typing');
  await page.keyboard.press('Backspace');
  assert.equal((await clipOf(page, 't1')).text.words, '');
  await page.keyboard.press('Escape');
  await settle(page);
  assert.equal((await clipOf(page, 't1')).text.words, 'Hello there');
  assert.equal(await page.$$eval('.st-type', (e) => e.length), 0);
  assert.equal(await page.evaluate(() => window.Session.isLive), false);
  // A double click on the text starts typing; Ctrl+Enter keeps the new words.
  const s = await sizeOf(page);
  const at = await screen(page, s.W / 2, s.H / 2 + 0.2 * s.H);
  await page.mouse.dblclick(at.x, at.y);
  await settle(page);
  assert.equal(await page.evaluate(() => document.activeElement.className), 'st-type');
  await page.keyboard.type('Bye');
  // Keys typed in the field reach no shortcut: Space does not play.
  await page.keyboard.type(' now');
  assert.equal(await page.evaluate(() => window.Session.playing), false);
  await page.keyboard.press('Control+Enter');
  await settle(page);
  assert.deepEqual(await page.evaluate(() => [window.FennModel.find(window.Session.project, 't1').clip.text.words, window.Session.undoLabel]), ['Bye now', 'Words']);
  // The playhead leaving the clip ends typing and keeps the words.
  await page.evaluate(() => window.Stage.editText('t1'));
  await page.keyboard.type('Later');
  await page.evaluate(() => window.Session.seek(3.5));
  await settle(page);
  assert.equal(await page.$$eval('.st-type', (e) => e.length), 0);
  assert.equal((await clipOf(page, 't1')).text.words, 'Later');
  await context.close();
});

test('gone files: a card with "Find it"; finding the file draws it again', async () => {
  const lost = media('lost', 'a.mp4', { missing: true, path: '/old/a.mp4' });
  const bad = media('bad', 'nothere.mp4', { name: '' });
  const p = project({ media: [lost, bad], main: [clip('c1', lost, 0, 2), clip('c2', bad, 2, 2)] });
  const relink = `{ 'fenn:relink': (m) => (window.__relink || { ok: true, media: { id: m.id, path: '/media/a.mp4', name: 'a.mp4', kind: 'video', dur: 4, w: 160, h: 90, fps: 30, sound: false, size: 1000, mtime: 1 } }) }`;
  const { page, context, errors } = await openStage(env, p, { answers: relink });
  await until(page, () => document.querySelector('.st-gone'));
  assert.deepEqual(await page.$$eval('.st-gone', (c) => c.map((x) => x.textContent)), ['a.mp4This file was moved or deleted.Find it']);
  await shot(page, 'stage-gone');
  // A refused relink is an error toast and changes nothing.
  await page.evaluate(() => { window.__relink = { ok: false, error: 'That is not the same video.' }; });
  await page.click('.st-find');
  await until(page, () => !document.getElementById('toast').hidden);
  assert.equal(await page.$eval('#toast', (t) => t.textContent), 'That is not the same video.');
  await page.evaluate(() => { window.__relink = { ok: true, media: null, cancelled: true }; });
  await page.click('.st-find');
  await settle(page);
  assert.equal(await page.$$eval('.st-gone', (c) => c.length), 1);
  await page.evaluate(() => { window.__relink = undefined; });
  await page.click('.st-find');
  await until(page, () => !document.querySelector('.st-gone') && window.Stage.state().slots.some((s) => s.ready && s.path === '/media/a.mp4'));
  const m = await page.evaluate(() => [window.Session.undoLabel, window.FennModel.media(window.Session.project, 'lost')]);
  assert.equal(m[0], 'Find a file');
  assert.equal(m[1].path, '/media/a.mp4');
  assert.equal(m[1].missing, undefined);
  // A file that is there but can't be read is broken after one plain try.
  await page.evaluate(() => window.Session.seek(3));
  await until(page, () => window.Stage.state().broken.includes('/media/nothere.mp4') && document.querySelector('.st-gone'));
  assert.equal(await page.$eval('.st-gone', (c) => c.textContent), 'This fileThis file can’t be shown. Pick another copy of it.Find it');
  // Picked, its outline lies under the card, never over it, and no handle (the turn one neither)
  // shows around the card; picking a shown clip brings them back.
  await page.evaluate(() => window.Session.select(['c2']));
  await until(page, () => document.querySelector('.st-pick'));
  await shot(page, 'stage-gone-picked');
  const under = await page.evaluate(() => {
    const card = document.querySelector('.st-gone').getBoundingClientRect();
    return !!document.elementFromPoint(card.left + card.width / 2, card.top + 4).closest('.st-gone');
  });
  assert.deepEqual([under, await page.$$eval('.st-h', (l) => l.length)], [true, 0]);
  await page.evaluate(() => { window.Session.seek(1); window.Session.select(['c1']); });
  await until(page, () => document.querySelectorAll('.st-h').length === 5 && document.querySelector('.st-turn'));
  // Found again under another path, the clip gets an element of the found file, never the one
  // its lost file had.
  await page.evaluate(() => { window.Session.select([]); window.Session.seek(3); });
  await until(page, () => document.querySelector('.st-find'));
  const was = await page.evaluate(() => window.Stage.state().slots.filter((s) => s.key === 'c2').map((s) => s.id));
  await page.click('.st-find');
  await until(page, () => !document.querySelector('.st-gone') &&
    window.Stage.state().slots.some((s) => s.key === 'c2' && s.ready && s.path === '/media/a.mp4'));
  const now = await page.evaluate(() => window.Stage.state().slots.filter((s) => s.key === 'c2').map((s) => s.id));
  assert.equal(now.filter((id) => was.includes(id)).length, 0, JSON.stringify({ was, now }));
  assert.deepEqual(errors.filter((e) => !/Failed to load resource/.test(e)), []);
  await context.close();
});

test('keys move the playhead; filling the window and Escape', async () => {
  const { page, context } = await openStage(env, picture());
  await drawn(page);
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.keyboard.press('End');
  assert.equal(await page.evaluate(() => window.Session.time), 4);
  await page.keyboard.press('ArrowLeft');
  assert.ok(Math.abs(await page.evaluate(() => window.Session.time) - (4 - 1 / 30)) < 1e-9);
  await page.keyboard.press('Shift+ArrowLeft');
  assert.ok(Math.abs(await page.evaluate(() => window.Session.time) - (3 - 1 / 30)) < 1e-9);
  await page.keyboard.press('Home');
  assert.equal(await page.evaluate(() => window.Session.time), 0);
  await page.keyboard.press('Space');
  assert.equal(await page.evaluate(() => window.Session.playing), true);
  await page.keyboard.press('Space');
  assert.equal(await page.evaluate(() => window.Session.playing), false);
  await page.click('.st-ib[data-do="full"]');
  await settle(page);
  const box = await page.$eval('.st', (e) => { const r = e.getBoundingClientRect(); return [e.classList.contains('full'), r.width, r.height]; });
  assert.deepEqual(box, [true, 1240, 800]);
  assert.equal(await page.$eval('.st-ib[data-do="full"]', (b) => b.title), 'Back to the editor (Esc)');
  await shot(page, 'stage-full');
  await page.keyboard.press('Escape');
  await settle(page);
  assert.equal(await page.$eval('.st', (e) => e.classList.contains('full') || !e.closest('.ce-stage')), false);
  await page.evaluate(() => window.Stage.full());
  assert.equal(await page.$eval('.st', (e) => e.classList.contains('full')), true);
  await page.evaluate(() => window.Stage.full(false));
  assert.equal(await page.$eval('.st', (e) => e.classList.contains('full')), false);
  await context.close();
});
