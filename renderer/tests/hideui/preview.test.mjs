// The hide boxes over the real preview: the editor with the real model, session and preview
// player, a noise video made with ffmpeg (so a pixelated hide changes every dot it covers) and the
// boxes compared with the preview's own outline of the clip and with the picture it draws.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { setUp, openStage, media, clip, project, until, shot, settle } from '../stage/kit.mjs';

let env;
test.before(async () => {
  env = await setUp();
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    "nullsrc=s=160x90:r=30:d=2,geq=lum='random(1)*255':cb=128:cr=128,format=yuv420p",
    '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '15', '-movflags', '+faststart', path.join(env.dir, 'noise.mp4')]);
});
test.after(async () => { await env.close(); });

const SEC = '.in-sec[data-sec="hide"]';
const noise = media('n', 'noise.mp4', { dur: 2, sound: false });
const CROP = { l: 0.1, t: 0.05, r: 0.2, b: 0.1 };
const hide = { id: 'h1', shape: 'rect', kind: 'pixel', strength: 100, x: 0.4, y: 0.5, w: 0.3, h: 0.4, keys: null };
const fixture = () => project({ media: [noise], main: [clip('c1', noise, 0, 2, { crop: CROP, rot: 30, scale: 0.8, hides: [hide] })] });

async function open(o = {}) {
  const r = await openStage(env, fixture(), o);
  await until(r.page, () => window.Stage.state().drawnAt !== null && window.Stage.state().slots.every((s) => s.ready && !s.seeking));
  await r.page.evaluate(() => window.Session.select(['c1']));
  await settle(r.page);
  if (!(await r.page.$(`${SEC}.open`))) await r.page.click(`${SEC} .in-sec-head`);
  await settle(r.page);
  return r;
}

// Where the box is and where it should be: the whole picture before the crop is the preview's
// outline of the clip grown back by the crop, turned with it.
const where = (page) => page.evaluate(({ crop }) => {
  const size = (e) => { const cs = getComputedStyle(e); return { w: parseFloat(cs.width), h: parseFloat(cs.height) }; };
  const mid = (e) => { const b = e.getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2 }; };
  const box = document.querySelector('.hd-box');
  const pick = document.querySelector('.st-pick');
  const h = window.FennModel.find(window.Session.project, 'c1').clip.hides[0];
  const ps = size(pick), bs = size(box);
  const fw = ps.w / (1 - crop.l - crop.r), fh = ps.h / (1 - crop.t - crop.b);
  const u = (h.x - crop.l) * fw - ps.w / 2, v = (h.y - crop.t) * fh - ps.h / 2;
  const a = 30 * Math.PI / 180, p = mid(pick);
  const c = document.querySelector('.st-canvas').getBoundingClientRect();
  const m = mid(box);
  return {
    shown: window.HideUI.state().boxes, box: { x: m.x, y: m.y, w: bs.w, h: bs.h },
    want: { x: p.x + u * Math.cos(a) - v * Math.sin(a), y: p.y + u * Math.sin(a) + v * Math.cos(a), w: h.w * fw, h: h.h * fh },
    canvas: { left: c.left, top: c.top, width: c.width }, fw, fh, top: document.elementFromPoint(m.x, m.y)?.closest('.hd-box') === box,
  };
}, { crop: CROP });

function assertOver(w, why) {
  assert.equal(w.shown, 1, why);
  for (const k of ['x', 'y', 'w', 'h']) assert.ok(Math.abs(w.box[k] - w.want[k]) < 0.6, `${why}: ${k} ${w.box[k]} vs ${w.want[k]}`);
  assert.ok(w.top, why + ': the box takes the pointer');
}

// The dots of the drawn picture that change when the hide is taken away, as page points.
async function hiddenDots(page) {
  const grab = () => page.evaluate(() => {
    const c = window.Stage.frame(4096);
    return { w: c.width, h: c.height, d: Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data) };
  });
  // A sum of the picture's dots, to wait for the drawing that follows a change.
  const sum = () => page.evaluate(() => { const c = window.Stage.frame(4096); let n = 0; for (const v of c.getContext('2d').getImageData(0, 0, c.width, c.height).data) n = (n * 31 + v) % 1000000007; return n; });
  const drawn = async (ok) => { for (let i = 0; i < 100; i++) { if (ok(await sum())) return; await page.waitForTimeout(30); } throw new Error('the picture did not follow the change'); };
  const withHide = await grab();
  const s0 = await sum();
  await page.evaluate(() => window.Session.live((q) => { window.FennModel.find(q, 'c1').clip.hides = []; }));
  await drawn((n) => n !== s0);
  const without = await grab();
  await page.evaluate(() => window.Session.cancelLive());
  await drawn((n) => n === s0);
  const c = await page.evaluate(() => { const b = document.querySelector('.st-canvas').getBoundingClientRect(); return { left: b.left, top: b.top, width: b.width, height: b.height }; });
  const out = [];
  for (let i = 0; i < withHide.d.length; i += 4) {
    const diff = Math.abs(withHide.d[i] - without.d[i]) + Math.abs(withHide.d[i + 1] - without.d[i + 1]) + Math.abs(withHide.d[i + 2] - without.d[i + 2]);
    if (diff < 24) continue;
    const n = i / 4;
    out.push({ x: c.left + ((n % withHide.w) + 0.5) * c.width / withHide.w, y: c.top + (Math.floor(n / withHide.w) + 0.5) * c.height / withHide.h });
  }
  return out;
}

test('the boxes lie over the hide as the preview draws it, through a crop and a turn, and follow the canvas', async () => {
  const { page, errors, context } = await open();
  const w = await where(page);
  assertOver(w, 'in the editor');
  // The pixelated dots are all inside the turned box and reach its edges.
  const dots = await hiddenDots(page);
  assert.ok(dots.length > 500, String(dots.length));
  const a = -30 * Math.PI / 180;
  let most = { x: 0, y: 0 };
  for (const d of dots) {
    const dx = d.x - w.box.x, dy = d.y - w.box.y;
    const lx = Math.abs(dx * Math.cos(a) - dy * Math.sin(a)), ly = Math.abs(dx * Math.sin(a) + dy * Math.cos(a));
    assert.ok(lx < w.box.w / 2 + 2.5 && ly < w.box.h / 2 + 2.5, `a changed dot outside the box at ${lx}, ${ly}`);
    most = { x: Math.max(most.x, lx), y: Math.max(most.y, ly) };
  }
  assert.ok(most.x > w.box.w / 2 - 3 && most.y > w.box.h / 2 - 3, JSON.stringify([most, w.box]));
  await shot(page, 'hide-preview-light');

  // A smaller window fits the canvas again; the boxes go with it.
  await page.setViewportSize({ width: 1000, height: 640 });
  await until(page, (was) => document.querySelector('.st-canvas').getBoundingClientRect().width !== was, w.canvas.width);
  await settle(page);
  const small = await where(page);
  assert.notEqual(small.canvas.width, w.canvas.width);
  assertOver(small, 'after a resize');

  // Filling the window takes the preview out of the editor's stage: the boxes follow it there.
  await page.evaluate(() => window.Stage.full(true));
  await settle(page);
  const big = await where(page);
  assert.ok(big.canvas.width > small.canvas.width * 1.3, JSON.stringify(big.canvas));
  assertOver(big, 'filling the window');
  await shot(page, 'hide-preview-full');
  await page.evaluate(() => window.Stage.full(false));
  await settle(page);
  assertOver(await where(page), 'back in the editor');
  assert.deepEqual(errors, []);
  await context.close();
});

test('dragging a box moves the hide and not the clip under it; its handle sizes it', async () => {
  const { page, errors, context } = await open({ dark: true });
  const drag = async (x, y, dx, dy) => {
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 1; i <= 4; i++) await page.mouse.move(x + dx * i / 4, y + dy * i / 4);
    await page.mouse.up();
    await settle(page);
  };
  const now = () => page.evaluate(() => { const c = window.FennModel.find(window.Session.project, 'c1').clip; return { x: c.x || 0, y: c.y || 0, scale: c.scale, rot: c.rot, h: c.hides[0], label: window.Session.undoLabel }; });
  for (const full of [false, true]) {
    await page.evaluate((on) => window.Stage.full(on), full);
    await settle(page);
    const w = await where(page);
    const before = await now();
    await drag(w.box.x, w.box.y, 40, 0);
    const moved = await now();
    // 40 px to the right, turned back by the clip's 30 degrees, in parts of the whole picture.
    const a = 30 * Math.PI / 180;
    assert.ok(Math.abs(moved.h.x - (before.h.x + 40 * Math.cos(a) / w.fw)) < 0.002, JSON.stringify(moved.h));
    assert.ok(Math.abs(moved.h.y - (before.h.y - 40 * Math.sin(a) / w.fh)) < 0.002, JSON.stringify(moved.h));
    assert.deepEqual([moved.x, moved.y, moved.scale, moved.rot], [before.x, before.y, before.scale, before.rot]);
    assert.equal(moved.label, 'Move the box');
    assertOver(await where(page), 'after the move');
    // The corner handle, 10 px further out along the box's own right side.
    const corner = await page.evaluate(() => { const b = document.querySelector('.hd-box i[data-h="both"]').getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2 }; });
    await drag(corner.x, corner.y, 10 * Math.cos(a), 10 * Math.sin(a));
    const sized = await now();
    assert.ok(Math.abs(sized.h.w - (moved.h.w + 20 / w.fw)) < 0.003, JSON.stringify(sized.h));
    assert.ok(Math.abs(sized.h.h - moved.h.h) < 0.003, JSON.stringify(sized.h));
    assert.deepEqual([sized.x, sized.y, sized.scale, sized.rot], [before.x, before.y, before.scale, before.rot]);
    assert.equal(sized.label, 'Size the box');
    if (!full) await shot(page, 'hide-preview-dark');
  }
  assert.deepEqual(errors, []);
  await context.close();
});
