// Test side of the parity checks, in the page: the golden pictures and grade tables made by their
// formulas, a golden case turned into a GLCompose scene, and the canvas read back.
(function () {
  'use strict';

  // A test chart: colour bars, smooth ramps, fine checkers, and a zone plate crossed by a thin
  // diagonal line. Whole numbers only, as the engine's test makes it.
  function chart(x, y, w, h) {
    const q = Math.floor(h / 4), e = Math.floor(h / 8);
    if (y < q) {
      const i = Math.floor((x * 8) / w);
      return [[0, 1, 4, 5].includes(i) ? 191 : 16, i < 4 ? 191 : 16, i % 2 === 0 ? 191 : 16];
    }
    if (y < 2 * q) {
      const v = Math.floor((x * 255) / (w - 1));
      return [v, 255 - v, Math.floor(((y - q) * 255) / (q - 1))];
    }
    if (y < 2 * q + e) {
      const on = x < w / 2 ? (x + y) % 2 : (Math.floor(x / 2) + Math.floor(y / 2)) % 2;
      return on ? [235, 235, 235] : [20, 20, 20];
    }
    const top = 2 * q + e, tall = h - top;
    const d = x * tall - (y - top) * w;
    if (Math.abs(d) * 2 <= tall + w) return [230, 40, 30];
    const dx = x - Math.floor(w / 2), dy = y - top - Math.floor(tall / 2);
    return ((dx * dx + dy * dy) >> 8) & 1 ? [225, 225, 225] : [30, 30, 30];
  }

  function pattern(name, w, h) {
    const d = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
      const o = 4 * (y * w + x);
      let r, g, b, a = 255;
      if (name === 'weave') { b = (7 * x + 3 * y) % 256; g = (3 * x + 5 * y) % 256; r = ((x ^ y) * 4) % 256; }
      else if (name === 'rings') {
        const dx = x - Math.floor(w / 2), dy = y - Math.floor(h / 2);
        b = (x * 9) % 256; g = (y * 11) % 256; r = 255 - ((x + y) * 3) % 256;
        a = Math.max(0, 255 - Math.floor(9 * (dx * dx + dy * dy) / 16));
      } else if (name === 'checker') {
        b = (Math.floor(x / 4) + Math.floor(y / 4)) % 2 ? 255 : 40; g = (200 + 1024 - 4 * x) % 256; r = (60 + 4 * y) % 256;
      } else if (name === 'green') {
        const patch = x >= 32 && x < 64 && y >= 16 && y < 48;
        b = patch ? 30 : 30 + (x % 8); g = patch ? 40 : 220 - (y % 16); r = patch ? 220 : 20 + (x % 5);
      } else if (name === 'chart') {
        [r, g, b] = chart(x, y, w, h);
      } else throw new Error('unknown pattern ' + name);
      d[o] = r; d[o + 1] = g; d[o + 2] = b; d[o + 3] = a;
    }
    const c = document.createElement('canvas');
    c.width = w; c.height = h;
    c.getContext('2d').putImageData(new ImageData(d, w, h), 0, 0);
    return c;
  }

  function table(name) {
    const lut = new Uint8Array(33 * 33 * 33 * 4);
    const q = (v) => Math.floor(Math.min(Math.max(v, 0), 1) * 255 + 0.5);
    const s = (v) => v * v * (3 - 2 * v);
    for (let bi = 0; bi < 33; bi++) for (let gi = 0; gi < 33; gi++) for (let ri = 0; ri < 33; ri++) {
      const r = ri / 32, g = gi / 32, b = bi / 32, e = 4 * (ri + 33 * gi + 1089 * bi);
      let o = [r, g, b], a = 255;
      if (name === 'warm') o = [Math.min(1, s(r) * 0.9 + 0.1 * g + 0.03), s(g) * 0.95 + 0.02 * b, s(b) * 0.85];
      else if (name === 'cool') {
        const y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        o = [y + (r - y) * 0.4, y + (g - y) * 0.4, Math.min(1, y + (b - y) * 0.4 + 0.05)];
      } else if (name === 'key') { if (gi >= 24 && ri <= 12 && bi <= 12) a = 0; }
      else throw new Error('unknown table ' + name);
      lut[e] = q(o[0]); lut[e + 1] = q(o[1]); lut[e + 2] = q(o[2]); lut[e + 3] = a;
    }
    return lut;
  }

  // The look record's five numbers folded into rows for red, green and blue, as the export does.
  function lookMatrix(k) {
    const cl = (v) => Math.min(Math.max(v, -100), 100);
    const br = cl(k.brightness), co = cl(k.contrast), sa = cl(k.saturation), wa = cl(k.warmth), fa = cl(k.fade);
    const m = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]];
    const scaleAdd = (kr, kg, kb, a) => [kr, kg, kb].forEach((f, i) => { for (let j = 0; j < 4; j++) m[i][j] *= f; m[i][3] += a; });
    const kk = 2 ** (br / 100);
    scaleAdd(kk, kk, kk, 0);
    const c = 1 + 0.6 * co / 100;
    scaleAdd(c, c, c, 0.5 - 0.5 * c);
    const s = 1 + sa / 100;
    for (let j = 0; j < 4; j++) {
      const grey = 0.2126 * m[0][j] + 0.7152 * m[1][j] + 0.0722 * m[2][j];
      for (let i = 0; i < 3; i++) m[i][j] = grey + (m[i][j] - grey) * s;
    }
    scaleAdd(1 + 0.15 * wa / 100, 1, 1 - 0.15 * wa / 100, 0);
    const f = fa / 100;
    scaleAdd(1 - 0.25 * f, 1 - 0.25 * f, 1 - 0.25 * f, 0.12 * f);
    return m.flat().map(Math.fround);
  }

  const hex = (rgb) => '#' + rgb.map((v) => v.toString(16).padStart(2, '0')).join('');
  const tables = {};

  // A golden case as a scene. A picture with effects whose crop leaves a border is drawn as the
  // export has it: the untouched picture, and the worked crop over it at its place.
  function sceneOf(doc, c) {
    const layers = [];
    const pics = {};
    for (const [name, p] of Object.entries(doc.pictures)) pics[name] = { record: p, src: pattern(p.pattern, p.w, p.h) };
    c.layers.forEach((l, i) => {
      const pic = pics[l.picture], pw = pic.record.w, ph = pic.record.h;
      const cr = l.crop || [0, 0, pw, ph];
      const base = {
        key: l.picture, ver: 1, src: pic.src, cx: l.cx, cy: l.cy, w: l.w, h: l.h, rot: l.rot || 0,
        flipH: !!l.flipH, flipV: !!l.flipV,
        crop: { l: cr[0] / pw, t: cr[1] / ph, r: 1 - (cr[0] + cr[2]) / pw, b: 1 - (cr[1] + cr[3]) / ph },
        look: l.look ? lookMatrix(l.look) : null,
        alpha: l.alpha === undefined ? 1 : l.alpha,
        mix: l.mix ? { r: l.mix.grey / 255, g: l.mix.grey / 255, b: l.mix.grey / 255, part: l.mix.part } : null,
        grade: l.grade ? l.grade.map((g) => ({
          key: g.table, lut: tables[g.table] || (tables[g.table] = table(g.table)), window: g.window || null,
        })) : null,
        vignette: l.vignette || 0,
        grain: l.grain ? { amount: l.grain.amount, cell: l.grain.cell, shift: [l.grain.shiftX, l.grain.shiftY] } : null,
        blend: l.blend || 'normal', fx: null,
      };
      const fx = pic.record.fx;
      if (!fx) return layers.push(base);
      const job = { size: [pw, ph], crop: fx.crop, blur: fx.blur, sharpen: fx.sharpen, glow: fx.glow, hides: fx.hides };
      const rc = GLFx.cropRect(pw, ph, fx.crop);
      const whole = rc.x0 === 0 && rc.y0 === 0 && rc.w === pw && rc.h === ph;
      if (whole) return layers.push(Object.assign(base, { key: l.picture + '#fx', fx: job }));
      if (l.crop || l.rot || l.flipH || l.flipV) throw new Error('a worked picture with a border is drawn whole and upright here');
      layers.push(base);
      const kx = l.w / pw, ky = l.h / ph;
      layers.push(Object.assign({}, base, {
        key: l.picture + '#fx', fx: job,
        crop: { l: rc.x0 / pw, t: rc.y0 / ph, r: 1 - (rc.x0 + rc.w) / pw, b: 1 - (rc.y0 + rc.h) / ph },
        cx: l.cx - l.w / 2 + (rc.x0 + rc.w / 2) * kx, cy: l.cy - l.h / 2 + (rc.y0 + rc.h / 2) * ky, w: rc.w * kx, h: rc.h * ky,
      }));
    });
    return { bg: hex(c.bg), layers };
  }

  // RGBA rows from the top, as base64.
  function readBack(gl, w, h) {
    const px = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
    const out = new Uint8Array(w * h * 4);
    for (let y = 0; y < h; y++) out.set(px.subarray((h - 1 - y) * w * 4, (h - y) * w * 4), y * w * 4);
    let s = '';
    for (let i = 0; i < out.length; i += 0x8000) s += String.fromCharCode.apply(null, out.subarray(i, i + 0x8000));
    return btoa(s);
  }

  let comp = null;
  function drawCase(doc, c) {
    if (!comp) { comp = GLCompose.create({}); document.body.appendChild(comp.canvas); }
    comp.size(c.w, c.h);
    const drawn = comp.draw(sceneOf(doc, c));
    return { drawn, flat: comp.flat, webgl2: comp.gl instanceof WebGL2RenderingContext, pixels: readBack(comp.gl, c.w, c.h) };
  }

  window.Scene = { pattern, table, lookMatrix, sceneOf, readBack, drawCase, get comp() { return comp; } };
})();
