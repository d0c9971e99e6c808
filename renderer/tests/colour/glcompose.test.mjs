// GLCompose and GLFx in headless Chromium: what the compositor does apart from its formulas
// (those are the parity test's): limits of the card, lost contexts, the flat way, media from the
// loopback file server, the effects' texture pool.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { serve, launch, openPage } from './browser.mjs';

let browser, site, files;
test.before(async () => {
  site = await serve();
  // A second origin stands in for the program's file server: pictures from it need CORS.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glc-'));
  const video = path.join(dir, 'red.webm');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=0xff0000:s=32x16:d=0.2:r=10',
    '-c:v', 'libvpx', '-b:v', '200k', '-y', video]);
  const png = await (async () => {
    const { page } = await openPage(browser ?? (browser = await launch()), site.origin);
    const url = await page.evaluate(() => {
      const c = document.createElement('canvas'); c.width = 4; c.height = 2;
      const g = c.getContext('2d'); g.fillStyle = '#00ff00'; g.fillRect(0, 0, 4, 2);
      return c.toDataURL('image/png');
    });
    await page.close();
    return Buffer.from(url.split(',')[1], 'base64');
  })();
  files = await serve({ '/__file/red.webm': { type: 'video/webm', body: fs.readFileSync(video) },
    '/__file/green.png': { type: 'image/png', body: png } });
  fs.rmSync(dir, { recursive: true, force: true });
});
test.after(async () => { await browser?.close(); site?.server.close(); files?.server.close(); });

async function fresh(setup) {
  const { page, warnings } = await openPage(browser, site.origin);
  if (setup) await page.evaluate(setup);
  await page.evaluate(() => {
    window.solid = (w, h, css) => {
      const c = document.createElement('canvas'); c.width = w; c.height = h;
      const g = c.getContext('2d'); g.fillStyle = css; g.fillRect(0, 0, w, h);
      return c;
    };
    window.pixel = (comp, x, y) => {
      const gl = comp.gl, out = new Uint8Array(4);
      gl.readPixels(x, comp.canvas.height - 1 - y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
      return [...out.subarray(0, 3)];
    };
    window.layer = (src, extra) => Object.assign({ key: 'k', ver: 1, src, cx: 4, cy: 4, w: 8, h: 8, alpha: 1 }, extra);
  });
  return { page, warnings };
}

test('alpha 0 draws nothing; overlay over white keeps white under white and mid grey', async () => {
  const { page, warnings } = await fresh();
  const r = await page.evaluate(() => {
    const c = GLCompose.create({});
    c.size(8, 8);
    const out = {};
    out.drawn = c.draw({ bg: '#ffffff', layers: [layer(solid(8, 8, '#000000'), { alpha: 0 })] });
    out.none = pixel(c, 3, 3);
    c.draw({ bg: '#ffffff', layers: [layer(solid(8, 8, '#ffffff'), { blend: 'overlay' })] });
    out.white = pixel(c, 3, 3);
    c.draw({ bg: '#ffffff', layers: [layer(solid(8, 8, '#808080'), { key: 'g', blend: 'overlay' })] });
    out.grey = pixel(c, 3, 3);
    c.draw({ bg: 'nonsense', layers: [] });
    out.bg = pixel(c, 0, 0);
    return out;
  });
  assert.deepEqual(r, { drawn: true, none: [255, 255, 255], white: [255, 255, 255], grey: [255, 255, 255], bg: [0, 0, 0] });
  assert.deepEqual(warnings, []);
});

test('a card that allows 8 stages a program uses the first 8 of 20; a large photo is sent at the largest side', async () => {
  const { page } = await fresh(() => {
    const get = WebGL2RenderingContext.prototype.getParameter;
    WebGL2RenderingContext.prototype.getParameter = function (p) {
      if (p === this.MAX_FRAGMENT_UNIFORM_VECTORS) return 32;
      if (p === this.MAX_TEXTURE_SIZE) return 4096;
      return get.call(this, p);
    };
    const tex = WebGL2RenderingContext.prototype.texImage2D;
    window.sent = [];
    WebGL2RenderingContext.prototype.texImage2D = function (...a) {
      if (a.length === 6 && a[5] && a[5].width) window.sent.push([a[5].width, a[5].height]);
      return tex.apply(this, a);
    };
  });
  const r = await page.evaluate(() => {
    // each stage adds 8 levels of red
    const step = (k) => {
      const lut = new Uint8Array(143748);
      for (let b = 0; b < 33; b++) for (let g = 0; g < 33; g++) for (let rr = 0; rr < 33; rr++) {
        const e = 4 * (rr + 33 * g + 1089 * b);
        lut[e] = Math.min(255, Math.round(rr / 32 * 255) + 8); lut[e + 1] = Math.round(g / 32 * 255); lut[e + 2] = Math.round(b / 32 * 255); lut[e + 3] = 255;
      }
      return { key: 's' + k, lut, window: null };
    };
    const c = GLCompose.create({});
    c.size(8, 8);
    c.draw({ bg: '#000000', layers: [layer(solid(8, 8, '#000000'), { grade: Array.from({ length: 20 }, (_, k) => step(k)) })] });
    const red = pixel(c, 3, 3)[0];
    window.sent.length = 0;
    c.draw({ bg: '#000000', layers: [layer(solid(6000, 4000, '#123456'), { key: 'photo', still: true, w: 8, h: 8 })] });
    return { red, sent: window.sent };
  });
  assert.ok(Math.abs(r.red - 64) <= 1, `red ${r.red}`);
  assert.deepEqual(r.sent, [[4096, 2730]]);
});

test('a picture is sent at 4096 on its long side at most, however large a card takes', async () => {
  const { page } = await fresh(() => {
    const tex = WebGL2RenderingContext.prototype.texImage2D;
    window.sent = [];
    WebGL2RenderingContext.prototype.texImage2D = function (...a) {
      if (a.length === 6 && a[5] && a[5].width) window.sent.push([a[5].width, a[5].height]);
      return tex.apply(this, a);
    };
  });
  const r = await page.evaluate(() => {
    const c = GLCompose.create({});
    c.size(8, 8);
    const card = c.gl.getParameter(c.gl.MAX_TEXTURE_SIZE);
    c.draw({ bg: '#000000', layers: [layer(solid(6000, 4500, '#123456'), { key: 'photo', still: true, w: 8, h: 8 })] });
    return { card, sent: window.sent, pixel: pixel(c, 3, 3) };
  });
  assert.ok(r.card > 4096, 'a card that takes more: ' + r.card);
  assert.deepEqual(r.sent, [[4096, 3072]]);
  assert.deepEqual(r.pixel.slice(0, 3), [0x12, 0x34, 0x56]);
});

test('a lost context draws nothing until it is back, then everything is built again', async () => {
  const { page } = await fresh();
  const r = await page.evaluate(async () => {
    let restored = 0, backAgain;
    const c = GLCompose.create({ onRestored: () => { restored++; backAgain(); } });
    c.size(8, 8);
    const scene = { bg: '#000000', layers: [layer(solid(8, 8, '#ff0000'))] };
    c.draw(scene);
    const ext = c.gl.getExtension('WEBGL_lose_context');
    const gone = new Promise((ok) => c.gl.canvas.addEventListener('webglcontextlost', () => setTimeout(ok, 0), { once: true }));
    ext.loseContext();
    await gone;
    const lost = [c.lost, c.draw(scene), c.has('k')];
    const back0 = new Promise((ok) => { backAgain = () => setTimeout(ok, 0); });
    ext.restoreContext();
    await back0;
    const back = [c.lost, restored, c.draw(scene), pixel(c, 3, 3)];
    c.drop('k');
    return { lost, back, keys: c.keys() };
  });
  assert.deepEqual(r, { lost: [true, false, false], back: [false, 1, true, [255, 0, 0]], keys: [] });
});

test('without WebGL a 2D canvas takes the place of the first and shows pictures, turns and blends', async () => {
  const { page, warnings } = await fresh(() => {
    const get = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) { return /webgl/.test(kind) ? null : get.call(this, kind, ...rest); };
  });
  const r = await page.evaluate(() => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    let swapped = null;
    const c = GLCompose.create({ onSwap: (cv) => { swapped = cv; } });
    host.appendChild(c.canvas);
    c.size(16, 8);
    const half = document.createElement('canvas'); half.width = 2; half.height = 1;
    const g = half.getContext('2d'); g.fillStyle = '#ff0000'; g.fillRect(0, 0, 1, 1); g.fillStyle = '#0000ff'; g.fillRect(1, 0, 1, 1);
    c.draw({ bg: '#000000', layers: [{ key: 'h', ver: 1, src: half, cx: 8, cy: 4, w: 16, h: 8, alpha: 1, flipH: true,
      grade: [{ key: 'x', lut: new Uint8Array(143748) }] }] });
    const at = (x, y) => [...swapped.getContext('2d').getImageData(x, y, 1, 1).data.subarray(0, 3)];
    const left = at(2, 4), right = at(13, 4);
    c.draw({ bg: '#808080', layers: [{ key: 'w', ver: 1, src: half, cx: 8, cy: 4, w: 16, h: 8, alpha: 1, rot: 180, blend: 'multiply' }] });
    const turned = at(2, 4);
    return { flat: c.flat, swapped: swapped === c.canvas && host.contains(swapped), left, right, turned };
  });
  assert.deepEqual(r, { flat: true, swapped: true, left: [0, 0, 255], right: [255, 0, 0], turned: [0, 0, 128] });
  assert.equal(warnings.filter((w) => w.includes('refused the fast way (no WebGL)')).length, 1);
});

test('pictures from the file server reach WebGL; a video that cannot show a frame keeps the last one', async () => {
  const { page, warnings } = await fresh();
  const r = await page.evaluate(async (origin) => {
    const load = (el, url) => new Promise((ok, no) => {
      el.crossOrigin = 'anonymous';
      el.onerror = () => no(new Error('load ' + url));
      if (el instanceof HTMLVideoElement) { el.muted = true; el.preload = 'auto'; el.onloadeddata = () => ok(el); } else el.onload = () => ok(el);
      el.src = origin + url;
    });
    const img = await load(new Image(), '/__file/green.png');
    const vid = await load(document.createElement('video'), '/__file/red.webm');
    const c = GLCompose.create({});
    c.size(8, 8);
    c.draw({ bg: '#000000', layers: [layer(img, { key: 'img', still: true })] });
    const green = pixel(c, 3, 3);
    c.draw({ bg: '#000000', layers: [layer(vid, { key: 'vid' })] });
    const red = pixel(c, 3, 3);
    c.draw({ bg: '#000000', layers: [layer(document.createElement('video'), { key: 'vid', ver: 2 })] });
    const kept = pixel(c, 3, 3);
    return { green, red, kept };
  }, files.origin);
  const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 8);
  assert.ok(near(r.green, [0, 255, 0]), String(r.green));
  assert.ok(near(r.red, [255, 0, 0]), String(r.red));
  assert.deepEqual(r.kept, r.red);
  assert.deepEqual(warnings, []);
});

test('a picture the page may not read is left out of its frame, keeping what it showed; the rest keeps its looks', async () => {
  const { page, warnings } = await fresh();
  const r = await page.evaluate(async (origin) => {
    // Loaded without asking the other origin for leave: WebGL may not read it.
    const foreign = await new Promise((ok, no) => { const i = new Image(); i.onload = () => ok(i); i.onerror = no; i.src = origin + '/__file/green.png'; });
    const c = GLCompose.create({});
    c.size(16, 8);
    const grey = [0.2126, 0.7152, 0.0722, 0, 0.2126, 0.7152, 0.0722, 0, 0.2126, 0.7152, 0.0722, 0];
    const scene = (src, ver) => ({ bg: '#000000', layers: [
      layer(src, { key: 'x', ver, cx: 4, cy: 4, w: 8, h: 8 }),
      layer(solid(8, 8, '#ff0000'), { key: 'red', cx: 12, cy: 4, w: 8, h: 8, look: grey }),
    ] });
    const out = {};
    out.drawn = c.draw(scene(solid(8, 8, '#0000ff'), 1));
    out.blue = pixel(c, 3, 3);
    out.again = c.draw(scene(foreign, 2));
    out.refused = c.refused.slice();
    out.kept = pixel(c, 3, 3);
    out.grey = pixel(c, 11, 3);
    c.draw(scene(foreign, 3));
    out.still = { refused: c.refused.slice(), flat: c.flat, grey: pixel(c, 11, 3) };
    out.fresh = (c.drop('x'), c.draw(scene(foreign, 4)), pixel(c, 3, 3));
    out.flat = c.flat;
    return out;
  }, files.origin);
  assert.deepEqual(r, { drawn: true, blue: [0, 0, 255], again: true, refused: ['x'], kept: [0, 0, 255], grey: [54, 54, 54],
    still: { refused: ['x'], flat: false, grey: [54, 54, 54] }, fresh: [0, 0, 0], flat: false });
  assert.deepEqual(warnings, []);
});

test('the effects pool stays small while boxes grow, and run leaves blending on and the canvas bound', async () => {
  const { page } = await fresh();
  const r = await page.evaluate(() => {
    const c = GLCompose.create({});
    const gl = c.gl;
    const fx = GLFx.create(gl);
    const tex = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, solid(64, 64, '#336699'));
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    let most = 0;
    for (let i = 1; i <= 40; i++) {
      const a = fx.run({ tex, w: 64, h: 64 }, { size: [64, 64], crop: { l: 0, t: 0, r: i / 100, b: 0 }, blur: 0.5, sharpen: 0.3, glow: 0.2,
        hides: [{ shape: 'rect', kind: 'blur', strength: 0.5, x: 0.5, y: 0.5, w: 0.1 + i / 100, h: 0.2 }] });
      if (i === 1) var answer = [a.x0, a.y0, a.w, a.h, a.W, a.H];
      fx.done();
      most = Math.max(most, fx.pooled());
    }
    let refused = null;
    try { fx.run({ tex, w: 64, h: 64 }, { size: [0, 10], crop: {}, blur: 0, sharpen: 0, glow: 0, hides: [] }); } catch (e) { refused = e.message; }
    return { most, answer, refused, blend: gl.isEnabled(gl.BLEND), fb: gl.getParameter(gl.FRAMEBUFFER_BINDING) };
  });
  assert.ok(r.most <= 60, `pool ${r.most}`);
  assert.deepEqual(r.answer, [0, 0, 64, 64, 64, 64]);
  assert.equal(r.refused, 'the work size 0 x 10 is not one');
  assert.deepEqual([r.blend, r.fb], [true, null]);
});

test('a work size past the largest texture is brought down to it, and effects stay on for every clip', async () => {
  const { page, warnings } = await fresh(() => {
    const get = WebGL2RenderingContext.prototype.getParameter;
    WebGL2RenderingContext.prototype.getParameter = function (p) {
      return p === this.MAX_TEXTURE_SIZE ? 4096 : get.call(this, p);
    };
  });
  const r = await page.evaluate(() => {
    // A 6000 x 4000 photo, black on the left and white on the right, scaled up, with a pixelating
    // hide of three cells whose middle cell lies half on each side; then a small clip with it.
    const halves = (w, h) => { const c = solid(w, h, '#000000'); const g = c.getContext('2d'); g.fillStyle = '#ffffff'; g.fillRect(w / 2, 0, w / 2, h); return c; };
    const cell = (0.2 * 4000 / 3) / 6000;
    const hide = { shape: 'rect', kind: 'pixel', strength: 1, x: 0.5 - cell / 2, y: 0.5, w: 0.2, h: 0.2 };
    const job = (size) => ({ size, crop: null, blur: 0, sharpen: 0, glow: 0, hides: [hide] });
    const c = GLCompose.create({});
    c.size(60, 40);
    const at = () => [pixel(c, 28, 20)[0], pixel(c, 31, 20)[0]];
    c.draw({ bg: '#000000', layers: [layer(halves(6000, 4000), { key: 'photo', still: true, cx: 30, cy: 20, w: 120, h: 80, fx: job([6000, 4000]) })] });
    const big = at();
    c.draw({ bg: '#000000', layers: [layer(halves(600, 400), { key: 'small', cx: 30, cy: 20, w: 120, h: 80, fx: job([600, 400]) })] });
    return { big, small: at(), fitted: [GLFx.fitted([6000, 4000], 4096), GLFx.fitted([3000, 16384], 4096), GLFx.fitted([4096, 100], 4096)] };
  });
  assert.deepEqual(r.fitted, [[4096, 2730], [750, 4096], [4096, 100]]);
  // Across the hide's middle the two sides of the picture are one mean grey, not black and white.
  for (const side of [r.big, r.small]) {
    assert.ok(Math.abs(side[0] - side[1]) <= 2 && side[0] > 60 && side[0] < 200, String(side));
  }
  assert.deepEqual(warnings, []);
});

test('on WebGL 1 the same programs draw the same frames', async () => {
  const doc = JSON.parse(fs.readFileSync(new URL('../../../fenn-engine/tests/compose/golden/cases.json', import.meta.url), 'utf8'));
  const cases = doc.cases.filter((c) => ['windows-on-every-blend', 'effects-and-hides', 'turned-grain-vignette-mix'].includes(c.name));
  const drawAll = async (setup) => {
    const { page, warnings } = await fresh(setup);
    const out = [];
    for (const c of cases) out.push(await page.evaluate(([d, k]) => window.Scene.drawCase(d, k), [doc, c]));
    return { out, warnings };
  };
  const two = await drawAll();
  const one = await drawAll(() => {
    const get = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) { return kind === 'webgl2' ? null : get.call(this, kind, ...rest); };
  });
  assert.deepEqual(one.warnings, []);
  cases.forEach((c, i) => {
    assert.equal(one.out[i].webgl2, false);
    assert.equal(one.out[i].flat, false);
    const a = Buffer.from(one.out[i].pixels, 'base64'), b = Buffer.from(two.out[i].pixels, 'base64');
    let worst = 0;
    for (let k = 0; k < a.length; k++) worst = Math.max(worst, Math.abs(a[k] - b[k]));
    assert.ok(worst <= 1, `${c.name}: worst ${worst}`);
  });
});

test('a refused program draws the picture without its grade, a refused pass without its effects, each warned once', async () => {
  const { page, warnings } = await fresh(() => {
    const src = WebGL2RenderingContext.prototype.shaderSource;
    WebGL2RenderingContext.prototype.shaderSource = function (s, text) {
      const broken = text.includes('#define STAGES 1') || text.includes('u_glow');
      return src.call(this, s, broken ? text + '\nthis is not a shader' : text);
    };
  });
  const r = await page.evaluate(() => {
    const black = new Uint8Array(143748);
    for (let i = 3; i < black.length; i += 4) black[i] = 255;
    const c = GLCompose.create({});
    c.size(8, 8);
    const out = [];
    for (let i = 0; i < 2; i++) {
      c.draw({ bg: '#000000', layers: [layer(solid(8, 8, '#ff0000'), { grade: [{ key: 'b', lut: black }] })] });
      out.push(pixel(c, 3, 3));
      c.draw({ bg: '#000000', layers: [layer(solid(8, 8, '#0000ff'), { key: 'f', fx: { size: [8, 8], crop: {}, blur: 0, sharpen: 0, glow: 1, hides: [] } })] });
      out.push(pixel(c, 3, 3));
    }
    return out;
  });
  assert.deepEqual(r, [[255, 0, 0], [0, 0, 255], [255, 0, 0], [0, 0, 255]]);
  assert.equal(warnings.length, 2, warnings.join('\n'));
  assert.match(warnings[0], /^Ostra Fenn: the preview draws this picture without its color grade or blend \(/);
  assert.match(warnings[1], /^Ostra Fenn: the preview draws without effects and hides \(the glow pass did not compile: .*\)\. The export has them\.$/s);
});

test('stage tables stay on the card by their keys, the twelve used last', async () => {
  const { page } = await fresh(() => {
    const tex = WebGL2RenderingContext.prototype.texImage2D;
    window.tables = 0;
    WebGL2RenderingContext.prototype.texImage2D = function (...a) {
      if (a[3] === 1089) window.tables++;
      return tex.apply(this, a);
    };
  });
  const r = await page.evaluate(() => {
    const lut = new Uint8Array(143748).fill(255);
    const c = GLCompose.create({});
    c.size(8, 8);
    const pic = solid(8, 8, '#808080');
    const drawWith = (k) => c.draw({ bg: '#000000', layers: [layer(pic, { grade: [{ key: 't' + k, lut }] })] });
    for (let k = 0; k < 13; k++) drawWith(k);
    const made = window.tables;
    drawWith(12); drawWith(1);  // both still there
    const kept = window.tables - made;
    drawWith(0);                // the first was dropped when the thirteenth came
    return { made, kept, again: window.tables - made - kept };
  });
  assert.deepEqual(r, { made: 13, kept: 0, again: 1 });
});

test('a grade baked by the pages draws within one level of the colours the engine checks it against', async () => {
  const v = JSON.parse(fs.readFileSync(new URL('../vectors/grade_bake.json', import.meta.url), 'utf8'));
  const { page } = await fresh();
  const got = await page.evaluate((v) => {
    const n = v.samples.length;
    const src = document.createElement('canvas');
    src.width = n; src.height = 1;
    const img = new ImageData(n, 1);
    v.samples.forEach((s, i) => img.data.set([...s.rgb, 255], 4 * i));
    src.getContext('2d').putImageData(img, 0, 0);
    const lut = Uint8Array.from(atob(v.stages[0].lut), (c) => c.charCodeAt(0));
    const c = GLCompose.create({});
    c.size(n, 2);
    c.draw({ bg: '#000000', layers: [layer(src, { cx: n / 2, cy: 0.5, w: n, h: 1, grade: [{ key: 'v', lut, window: null }] })] });
    return v.samples.map((_, i) => pixel(c, i, 0));
  }, v);
  let worst = 0;
  v.samples.forEach((s, i) => s.want.forEach((w, k) => { worst = Math.max(worst, Math.abs(got[i][k] - w)); }));
  assert.ok(worst <= 1, `worst ${worst}`);
});

test('sharp layers sit on whole pixels; again draws the last scene from the card; dispose removes the canvas', async () => {
  const { page } = await fresh();
  const r = await page.evaluate(() => {
    const c = GLCompose.create({});
    document.body.appendChild(c.canvas);
    c.size(8.4, 1.2);  // rounded, at least 2 x 2
    const sized = [c.canvas.width, c.canvas.height, c.size(8, 2)];
    c.size(8, 8);
    // three columns red, green, blue laid from x = 1.3: sharp, they land whole on columns 1 to 3
    const rgb = document.createElement('canvas'); rgb.width = 3; rgb.height = 1;
    const g = rgb.getContext('2d');
    ['#ff0000', '#00ff00', '#0000ff'].forEach((css, i) => { g.fillStyle = css; g.fillRect(i, 0, 1, 1); });
    const scene = (sharp) => ({ bg: '#000000', layers: [layer(rgb, { cx: 2.8, cy: 4.5, w: 3, h: 1, sharp })] });
    c.draw(scene(false));
    const soft = pixel(c, 2, 4);
    c.draw(scene(true));
    const row = [1, 2, 3].map((x) => pixel(c, x, 4));
    const again = c.again();
    const row2 = [1, 2, 3].map((x) => pixel(c, x, 4));
    const had = c.has('k');
    c.dispose();
    return { sized, soft, row, again, same: JSON.stringify(row) === JSON.stringify(row2), had, gone: !document.body.contains(c.canvas) };
  });
  assert.ok(r.soft[0] > 30 && r.soft[1] > 30, String(r.soft)); // between red and green when not sharp
  delete r.soft;
  assert.deepEqual(r, { sized: [8, 2, false], row: [[255, 0, 0], [0, 255, 0], [0, 0, 255]], again: true, same: true, had: true, gone: true });
});
