// The text drawing in a real canvas: the shipped faces, a gallery saved as a screenshot, sprites
// placed like layers against the full drawing, the 4096 cap, and the export's own reading of the
// pictures (the request reader and one saved frame) against the page's drawing of the same frame.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile, readFile, mkdir } from 'node:fs/promises';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { openPage, shotsFolder, buildDir } from './browser.mjs';

let ui;
before(async () => {
  ui = await openPage();
  await ui.page.addScriptTag({ url: 'exportui.js' });
});
after(async () => {
  assert.deepEqual(ui.errors, []);
  await ui.close();
});

test('after ready() every text font is drawn in its own shipped face', async () => {
  const r = await ui.page.evaluate(() => {
        const faces = [...document.fonts];
    return FennText.FONTS.map((f) => {
      const name = f.css.split(',')[0].replace(/"/g, '');
      const mine = faces.filter((face) => face.family.replace(/"/g, '') === name);
      return { id: f.id, faces: mine.length, loaded: mine.filter((face) => face.status === 'loaded').length,
        weights: [...new Set(mine.filter((face) => face.status === 'loaded').map((face) => face.weight + ' ' + face.style))] };
    });
  });
  for (const f of r) {
    assert.ok(f.faces > 0, f.id + ' has a face of its own');
    // The latin faces at least; the DM Sans of this test page has no italic.
    const want = f.id === 'DM Sans' ? ['400 normal', '700 normal'] : f.weights.length === 1 ? f.weights : ['400 normal', '400 italic', '700 normal', '700 italic'];
    for (const w of want) assert.ok(f.weights.includes(w), `${f.id} ${w} is loaded: ${f.weights}`);
  }
});

test('a font id with a line break in it is still measured at its own size', async () => {
  const r = await ui.page.evaluate(() => {
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = '64px "Odd\nName", sans-serif';
    const kept = ctx.font; // a canvas keeps its last good font for a font text it can't read
    FennText.box({ text: { words: 'small', size: 20 } }, 1080, 1920);
    const odd = FennText.box({ text: { words: 'Hello there', font: 'Odd\nName' } }, 1080, 1920);
    const plain = FennText.box({ text: { words: 'Hello there', font: 'OddName' } }, 1080, 1920);
    return { kept, odd: odd.textW, plain: plain.textW, font: odd.font };
  });
  assert.equal(r.kept, '10px sans-serif');
  assert.equal(r.font, '700 64px "OddName", sans-serif');
  assert.equal(r.odd, r.plain);
});

test('a gallery of texts on a tall canvas', async () => {
  const box = await ui.page.evaluate(() => {
    const W = 1080, H = 1920;
    const c = document.createElement('canvas');
    c.width = W; c.height = H;
    c.style.cssText = 'width:540px;height:960px;display:block';
    document.body.append(c);
    const ctx = c.getContext('2d');
    ctx.fillStyle = '#6a7f99';
    ctx.fillRect(0, 0, W, H);
    const texts = [
      ...FennText.FONTS.map((f, i) => ({ y: -0.44 + i * 0.055, text: { words: f.name + ' Quiz 123', font: f.id, size: 60 } })),
      { y: 0.03, text: { words: 'Boxed and shadowed', box: true, boxColor: '#1b1b1b' } },
      { y: 0.11, text: { words: 'Outlined', outline: 6, outlineColor: '#d02060', size: 90 } },
      { y: 0.2, rot: -12, scale: 1.3, text: { words: 'Turned 😀 👨‍👩‍👧', italic: true, color: '#ffe070' } },
      { y: 0.3, x: -0.22, text: { words: 'left\nline up', align: 'left', box: true, boxColor: '#205080' } },
      { y: 0.3, x: 0.22, text: { words: 'right\nline up', align: 'right', shadow: false, weight: 400 } },
      { y: 0.41, text: { words: 'Averyveryverylongwordthatcannotfitononeline', size: 80, outline: 2 } },
    ];
    for (const t of texts) FennText.draw(ctx, { x: 0, scale: 1, rot: 0, ...t }, W, H);
    const r = c.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  const file = path.join(await shotsFolder(), 'texts.png');
  await ui.page.screenshot({ path: file, clip: box });
  await ui.page.evaluate(() => document.querySelector('canvas').remove());
});

test('a sprite placed like a layer looks like the text drawn on the whole canvas', async () => {
  const clips = [
    { x: 0.1, y: -0.2, scale: 1, rot: 0, text: { words: 'Plain words' } },
    { x: -0.05, y: 0.1, scale: 1.7, rot: 30, text: { words: 'Turned\nand grown', outline: 4, outlineColor: '#3050ff' } },
    { x: 0, y: 0.3, scale: 0.6, rot: -75, text: { words: 'Boxed', box: true, boxColor: '#ffcc00', color: '#000000' } },
  ];
  const diffs = await ui.page.evaluate((clips) => {
    const W = 540, H = 960;
    const canvas = () => { const c = document.createElement('canvas'); c.width = W; c.height = H; return c; };
    return clips.map((clip) => {
      const full = canvas();
      FennText.draw(full.getContext('2d'), clip, W, H);
      const placed = canvas();
      const ctx = placed.getContext('2d');
      const s = FennText.sprite(clip, W, H);
      const b = FennText.box(clip, W, H);
      ctx.translate(b.cx, b.cy);
      ctx.rotate((b.rot * Math.PI) / 180);
      ctx.drawImage(s.canvas, -s.w / 2, -s.h / 2, s.w, s.h);
      const a = full.getContext('2d').getImageData(0, 0, W, H).data;
      const p = ctx.getImageData(0, 0, W, H).data;
      let sum = 0, inked = 0, far = 0;
      const ink = [0, 0, 0, 0, 0, 0]; // alpha mass and its middle, for each drawing
      for (let i = 3; i < a.length; i += 4) {
        const d = Math.abs(a[i] - p[i]);
        if (a[i] > 0 || p[i] > 0) { inked++; sum += d; if (d > 96) far++; }
        const x = ((i - 3) / 4) % W, y = Math.floor((i - 3) / 4 / W);
        ink[0] += a[i]; ink[1] += a[i] * x; ink[2] += a[i] * y;
        ink[3] += p[i]; ink[4] += p[i] * x; ink[5] += p[i] * y;
      }
      return { inked, mean: sum / inked, far: far / inked, mass: ink[3] / ink[0],
        dx: ink[4] / ink[3] - ink[1] / ink[0], dy: ink[5] / ink[3] - ink[2] / ink[0] };
    });
  }, clips);
  for (const d of diffs) {
    assert.ok(d.inked > 500, 'something was drawn');
    // Placing a sprite resamples it and canvas text snaps its baseline to whole pixels, so edges
    // soften and the middle may move by under a pixel; the ink stays.
    assert.ok(d.mean < 12, 'alpha differs by ' + d.mean.toFixed(2) + ' on average');
    assert.ok(Math.abs(d.mass - 1) < 0.02, 'ink ' + d.mass);
    assert.ok(Math.hypot(d.dx, d.dy) < 0.75, `middle moved by ${d.dx}, ${d.dy}`);
    assert.ok(d.far < 0.02, 'edges only: ' + (d.far * 100).toFixed(2) + '% differ much');
  }
});

test('a huge sprite is drawn smaller and still reports its full size', async () => {
  const r = await ui.page.evaluate(() => {
    const clip = { x: 0, y: 0, scale: 5, rot: 0, text: { words: 'A wide title here', size: 120 } };
    const s = FennText.sprite(clip, 1080, 1920);
    const b = FennText.box(clip, 1080, 1920);
    const e = FennText.sprite({ ...clip, text: { words: '' } }, 1080, 1920);
    const blank = e.canvas.getContext('2d').getImageData(0, 0, e.canvas.width, e.canvas.height).data.every((v) => v === 0);
    const png = FennText.png({ text: { words: '' } }, 3.4, 0.2);
    const img = new Image();
    img.src = png;
    return img.decode().then(() => ({ cw: s.canvas.width, ch: s.canvas.height, w: s.w, h: s.h, bw: b.w, blank,
      png: [img.width, img.height], emptyPng: png.startsWith('data:image/png;base64,') }));
  });
  assert.equal(r.cw, 4096);
  assert.ok(r.ch < 4096);
  assert.ok(r.w > 4096 && r.w > r.bw, 'w reports the shown size');
  assert.ok(Math.abs(r.w / r.h - r.cw / r.ch) < 1e-9);
  assert.ok(r.blank);
  assert.deepEqual(r.png, [3, 1]);
  assert.ok(r.emptyPng);
});

// The project as the page model keeps it, with one still and one keyed text over a background.
const project = {
  id: 'p', name: 'Texts', format: { w: 360, h: 640, fps: 30, bg: '#203040' }, media: [],
  tracks: [
    { id: 't0', kind: 'main', muted: false, hidden: false, clips: [] },
    { id: 't1', kind: 'text', muted: false, hidden: false, clips: [
      { id: 'still', type: 'text', start: 0, dur: 2, x: 0, y: -0.25, scale: 1, rot: 10, opacity: 1,
        text: { words: 'Both sides\nagree', outline: 3, outlineColor: '#c02050', size: 70 } },
      { id: 'keyed', type: 'text', start: 0, dur: 2, x: 0.1, y: 0.2, scale: 1.5, rot: -8, opacity: 1,
        keys: { scale: [{ t: 0, v: 1 }, { t: 1, v: 2 }] },
        text: { words: 'Keyed 😀', box: true, boxColor: '#2a9d55', size: 48 } },
    ] },
    { id: 't2', kind: 'text', muted: false, hidden: true, clips: [
      { id: 'hidden', type: 'text', start: 0, dur: 2, x: 0, y: 0, scale: 1, rot: 0, text: { words: 'Never sent' } },
    ] },
  ],
};

// The project through the export window's text pictures, the export's request reader and one
// saved frame at t: what the reader decoded, and the frame as a data URL.
async function exportFrame(p, t, name) {
  const sent = await ui.page.evaluate((p) => ExportUI.texts(p, Math.min(p.format.w, p.format.h)), p);
  const dir = path.join(buildDir, 'text-frame');
  await mkdir(dir, { recursive: true });
  const request = path.join(dir, name + '.json');
  const framePng = path.join(dir, name + '.png');
  await writeFile(request, JSON.stringify({ project: p, ...sent }));
  const tool = path.join(buildDir, 'fenn-engine/export/fenn_text_frame');
  const read = JSON.parse(execFileSync(tool, [request, framePng, String(t)], { encoding: 'utf8' }));
  return { sent, read, frame: 'data:image/png;base64,' + (await readFile(framePng)).toString('base64') };
}

// The page's own drawing of the clips (as they are at t) over the background, beside the saved
// frame in a screenshot, and how far the two differ where either has text.
async function compare(p, clips, frame, name) {
  const cmp = await ui.page.evaluate(async ({ p, clips, frame }) => {
    const W = p.format.w, H = p.format.h;
    const img = new Image();
    img.src = frame;
    await img.decode();
    const side = document.createElement('canvas');
    side.width = 2 * W; side.height = H;
    const ctx = side.getContext('2d');
    ctx.fillStyle = p.format.bg;
    ctx.fillRect(0, 0, W, H);
    for (const c of clips) FennText.draw(ctx, c, W, H);
    ctx.drawImage(img, W, 0);
    side.style.cssText = `display:block;width:${Math.min(2 * W, 720)}px`;
    document.body.append(side);
    const a = ctx.getImageData(0, 0, W, H).data;
    const b = ctx.getImageData(W, 0, W, H).data;
    const bg = [1, 3, 5].map((i) => parseInt(p.format.bg.slice(i, i + 2), 16));
    // Within 8 of the background: the far tail of a wide shadow rounds differently in 8 bits.
    const isBg = (d, i) => Math.abs(d[i] - bg[0]) <= 8 && Math.abs(d[i + 1] - bg[1]) <= 8 && Math.abs(d[i + 2] - bg[2]) <= 8;
    let sum = 0, text = 0, far = 0, inkPage = 0, inkFrame = 0;
    for (let i = 0; i < a.length; i += 4) {
      if (!isBg(a, i)) inkPage++;
      if (!isBg(b, i)) inkFrame++;
      if (isBg(a, i) && isBg(b, i)) continue;
      text++;
      const d = (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2])) / 3;
      sum += d;
      if (d > 64) far++;
    }
    const r = side.getBoundingClientRect();
    return { mean: sum / text, far: far / text, inkPage, inkFrame, size: [img.width, img.height],
      clip: { x: r.x, y: r.y, width: r.width, height: r.height } };
  }, { p, clips, frame });
  await ui.page.screenshot({ path: path.join(await shotsFolder(), name + '.png'), clip: cmp.clip });
  await ui.page.evaluate(() => document.querySelector('canvas').remove());
  assert.deepEqual(cmp.size, [p.format.w, p.format.h]);
  assert.ok(Math.abs(cmp.inkFrame - cmp.inkPage) / cmp.inkPage < 0.05, `inked ${cmp.inkFrame} against ${cmp.inkPage}`);
  return cmp;
}

test('the export reads the pictures and saves the frame the page draws', async () => {
  const { sent, read, frame } = await exportFrame(project, 1, 'frame');
  assert.deepEqual(Object.keys(sent.texts).sort(), ['keyed', 'still']);
  assert.deepEqual(Object.keys(sent.textScales), ['keyed']);
  const sizes = await ui.page.evaluate((p) => {
    const s = FennText.sprite({ ...p.tracks[1].clips[1], scale: 2 }, 360, 640);
    return { sprite: [s.canvas.width, s.canvas.height], scale: (2 * s.canvas.width) / s.w };
  }, project);
  assert.deepEqual(read.texts.still, [360, 640]);
  assert.deepEqual(read.texts.keyed, sizes.sprite);
  assert.equal(read.textScales.keyed, sizes.scale);

  // At 1 s the keyed text is at its largest scale, so the engine places its sprite unscaled.
  const [still, keyed] = project.tracks[1].clips;
  const cmp = await compare(project, [still, { ...keyed, scale: 2 }], frame, 'text-frame');
  assert.ok(cmp.inkPage > 3000, 'the page drew the texts');
  assert.ok(cmp.mean < 6, 'colours differ by ' + cmp.mean.toFixed(2) + ' on average');
  assert.ok(cmp.far < 0.03, (cmp.far * 100).toFixed(2) + '% of the text differs much');
});

test('a keyed text whose sprite was made smaller still lands at its full size in the frame', async () => {
  const big = { id: 'big', type: 'text', start: 0, dur: 2, x: 0, y: 0, scale: 1, rot: 0, opacity: 1,
    keys: { scale: [{ t: 0, v: 1 }, { t: 1, v: 3 }] },
    text: { words: 'A\nB\nC\nD\nE', size: 200, color: '#f0c040', outline: 6 } };
  const tall = { ...project, format: { w: 1080, h: 1920, fps: 30, bg: '#102030' },
    tracks: [project.tracks[0], { id: 't1', kind: 'text', clips: [big] }] };
  const { read, frame } = await exportFrame(tall, 1, 'capped');
  assert.equal(read.texts.big[1], 4096);
  assert.ok(read.textScales.big < 3 && read.textScales.big > 2.5, String(read.textScales.big)); // 3 × 4096 / the full height
  const cmp = await compare(tall, [{ ...big, scale: 3 }], frame, 'text-frame-capped');
  assert.ok(cmp.inkPage > 100000, 'the page drew the text');
  assert.ok(cmp.mean < 4, 'colours differ by ' + cmp.mean.toFixed(2) + ' on average');
  assert.ok(cmp.far < 0.01, (cmp.far * 100).toFixed(2) + '% of the text differs much');
});
