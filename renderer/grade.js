// Colour grade: the node model, the colour sums of one node over a list of colours, the baking of
// a clip's nodes into 33 x 33 x 33 tables (the stages the preview and the export only look colours
// up in) and the reading of .cube LUT files. Values are gamma-encoded 0..1 numbers as the video has
// them. Touches no page element, so it runs outside a browser as a plain module.
(function (root) {
  'use strict';

  const SIZE = 33;
  const PIVOT = 0.435;
  const LR = 0.2126, LG = 0.7152, LB = 0.0722;
  const HUE_ANCHORS = [0, 1 / 6, 1 / 3, 1 / 2, 2 / 3, 5 / 6];
  const LUMA_ANCHORS = [0, 0.25, 0.5, 0.75, 1];
  const STEPS = 1024;            // curve tables
  const TABLE_BYTES = SIZE * SIZE * SIZE * 4;  // 143748
  const CUBES_KEPT = 48;         // finished cubes (and picked views, the grey table)
  const PARTS_KEPT = 8;          // cubes after some of the nodes
  const UNPACKED_KEPT = 16;      // unpacked LUT values
  const CUBE_1D_MAX = 65536, CUBE_3D_MAX = 129;
  const CUBE_1D_KEEP = 4096;

  const SAY = {
    notNumbers: 'This .cube file has a line that is not three numbers.',
    notCube: 'This is not a .cube LUT file, or its size is not one Ostra Fenn can read.',
    count: (want, have) => `This .cube file should have ${want} lines of numbers and has ${have}.`,
    range: 'This .cube file has a range that makes no sense.',
  };

  // ---- small functions ----
  const clamp = (v, a, b) => (v < a ? a : v > b ? b : v);
  const fin = (v) => typeof v === 'number' && Number.isFinite(v);
  const num = (v, d) => (fin(v) ? v : d);
  const smooth = (a, b, x) => {
    if (b - a < 1e-9) return x < a ? 0 : 1;
    const t = clamp((x - a) / (b - a), 0, 1);
    return t * t * (3 - 2 * t);
  };
  const luma = (r, g, b) => LR * r + LG * g + LB * b;

  function hsl(r, g, b) {
    const mx = Math.max(r, g, b), mn = Math.min(r, g, b);
    const c = mx - mn, l = (mx + mn) / 2;
    const s = c < 1e-6 ? 0 : clamp(c / Math.max(1e-6, 1 - Math.abs(2 * l - 1)), 0, 1);
    let h = 0;
    if (c >= 1e-6) {
      if (mx === r) h = (g - b) / c;
      else if (mx === g) h = (b - r) / c + 2;
      else h = (r - g) / c + 4;
      h /= 6;
      h -= Math.floor(h);
    }
    return [h, s, l, c];
  }

  function hueRgb(deg) {
    const f = (n) => {
      const k = (((n + deg / 60) % 6) + 6) % 6;
      return 1 - Math.max(0, Math.min(k, 4 - k, 1));
    };
    return [f(5), f(3), f(1)];
  }

  const wheelRgb = (x, y) => [0.5 * 1.5748 * y, 0.5 * (-0.1873 * x - 0.4681 * y), 0.5 * 1.8556 * x];

  // ---- fresh values ----
  function freshId() {
    const c = root && root.crypto;
    if (c && typeof c.randomUUID === 'function') return c.randomUUID();
    let s = 'n' + Date.now().toString(36);
    for (let i = 0; i < 8; i++) s += Math.floor(Math.random() * 36).toString(36);
    return s;
  }
  const wheel0 = () => ({ x: 0, y: 0, m: 0 });
  const node = () => ({
    id: freshId(), on: true, window: null,
    lift: wheel0(), gamma: wheel0(), gain: wheel0(), offset: wheel0(),
    contrast: 0, sat: 0, temp: 0, tint: 0, shadows: 0, highlights: 0, hue: 0, pivot: PIVOT,
    curves: null, hueCurves: null, qual: null, green: null, lut: null,
  });
  const windowOf = (shape) => ({ shape: shape === 'rect' ? 'rect' : 'ellipse', x: 0.5, y: 0.5, w: 0.5, h: 0.5, rot: 0, soft: 0.2, invert: false });
  const qualifier = () => ({ h: { c: 0, w: 1, soft: 0.05 }, s: { lo: 0, hi: 1, soft: 0.1 }, l: { lo: 0, hi: 1, soft: 0.1 }, invert: false });
  const greenKey = () => ({ hue: 120, range: 70, soft: 30, low: 0.1, spill: 0.6 });

  // ---- curves ----
  function tidy(points) {
    if (!Array.isArray(points)) return [];
    const pts = points
      .filter((p) => Array.isArray(p) && fin(p[0]) && fin(p[1]))
      .map((p) => [p[0], p[1]])
      .sort((a, b) => a[0] - b[0]);
    const out = [];
    for (const p of pts) if (!out.length || p[0] - out[out.length - 1][0] > 0.00001) out.push(p);
    return out;
  }

  // The monotone cubic of Fritsch and Carlson through tidy points; flat beyond the ends.
  function spline(pts) {
    const n = pts.length;
    if (n === 0) return (x) => x;
    if (n === 1) { const y = pts[0][1]; return () => y; }
    const xs = pts.map((p) => p[0]), ys = pts.map((p) => p[1]);
    const d = [];
    for (let i = 0; i < n - 1; i++) d.push((ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]));
    const m = new Array(n);
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (let i = 1; i < n - 1; i++) m[i] = d[i - 1] * d[i] <= 0 ? 0 : (d[i - 1] + d[i]) / 2;
    for (let i = 0; i < n - 1; i++) {
      if (d[i] === 0) { m[i] = 0; m[i + 1] = 0; continue; }
      const a = m[i] / d[i], b = m[i + 1] / d[i], s = a * a + b * b;
      if (s > 9) { const t = 3 / Math.sqrt(s); m[i] = t * a * d[i]; m[i + 1] = t * b * d[i]; }
    }
    return (x) => {
      if (x <= xs[0]) return ys[0];
      if (x >= xs[n - 1]) return ys[n - 1];
      let i = 0;
      while (i < n - 2 && x > xs[i + 1]) i++;
      const h = xs[i + 1] - xs[i], t = (x - xs[i]) / h, t2 = t * t, t3 = t2 * t;
      return (2 * t3 - 3 * t2 + 1) * ys[i] + (t3 - 2 * t2 + t) * h * m[i] + (-2 * t3 + 3 * t2) * ys[i + 1] + (t3 - t2) * h * m[i + 1];
    };
  }

  function curve(points, hue) {
    const pts = tidy(points);
    if (!hue) return spline(pts);
    const own = pts.filter((p) => p[0] >= 0 && p[0] < 1);
    if (!own.length) return () => 0;
    const f = spline([...own.map((p) => [p[0] - 1, p[1]]), ...own, ...own.map((p) => [p[0] + 1, p[1]])]);
    return (x) => f(x - Math.floor(x));
  }

  // 1025 values f(i / 1024) and the last again, read linearly.
  function table(f) {
    const t = new Float64Array(STEPS + 2);
    for (let i = 0; i <= STEPS; i++) t[i] = f(i / STEPS);
    t[STEPS + 1] = t[STEPS];
    return t;
  }
  function read(t, v) {
    const u = v <= 0 ? 0 : v >= 1 ? STEPS : v * STEPS;
    const i = Math.floor(u) || 0, f = u - i;
    return t[i] + (t[i + 1] - t[i]) * f;
  }

  // ---- a node made ready: only what does something is kept ----
  function readyWheel(w) {
    if (!w || typeof w !== 'object') return null;
    let x = num(w.x, 0), y = num(w.y, 0);
    const r = Math.hypot(x, y);
    if (r > 1) { x /= r; y /= r; }
    const m = clamp(num(w.m, 0), -1, 1);
    return x || y || m ? { x, y, m } : null;
  }

  const identityLine = (pts) => pts.length >= 2 && pts[0][0] < 1e-6 && pts[pts.length - 1][0] > 1 - 1e-6 &&
    pts.every((p) => Math.abs(p[1] - p[0]) < 1e-6);

  function readyQual(q) {
    if (!q || typeof q !== 'object') return null;
    const band = (b) => {
      b = b || {};
      const lo = clamp(num(b.lo, 0), 0, 1);
      return { lo, hi: clamp(num(b.hi, 1), lo, 1), soft: clamp(num(b.soft, 0.1), 0, 1) };
    };
    const h = q.h || {};
    const out = {
      h: { c: ((num(h.c, 0) % 1) + 1) % 1, w: clamp(num(h.w, 1), 0, 1), soft: clamp(num(h.soft, 0.05), 0, 0.5) },
      s: band(q.s), l: band(q.l), invert: q.invert === true,
    };
    const narrow = (b) => b.lo > 0 || b.hi < 1;
    return out.invert || out.h.w < 1 || narrow(out.s) || narrow(out.l) ? out : null;
  }

  function ready(n) {
    const out = {};
    if (!n || typeof n !== 'object') return out;
    for (const k of ['lift', 'gamma', 'gain', 'offset']) { const w = readyWheel(n[k]); if (w) out[k] = w; }
    for (const k of ['contrast', 'sat', 'temp', 'tint', 'shadows', 'highlights']) {
      const v = clamp(num(n[k], 0), -100, 100); if (v) out[k] = v;
    }
    const hue = clamp(num(n.hue, 0), -180, 180);
    if (hue) out.hue = hue;
    if (out.contrast) out.pivot = clamp(num(n.pivot, PIVOT), 0, 1);
    if (n.curves && typeof n.curves === 'object') {
      const c = {};
      for (const k of ['m', 'r', 'g', 'b']) { const p = tidy(n.curves[k]); if (p.length && !identityLine(p)) c[k] = p; }
      if (Object.keys(c).length) out.curves = c;
    }
    if (n.hueCurves && typeof n.hueCurves === 'object') {
      const c = {};
      for (const k of ['hh', 'hs', 'hl', 'ls']) {
        const p = tidy(n.hueCurves[k]).map(([x, y]) => [x, clamp(y, -1, 1)]);
        if (p.some((q) => Math.abs(q[1]) > 1e-6)) c[k] = p;
      }
      if (Object.keys(c).length) out.hueCurves = c;
    }
    const lut = n.lut;
    if (lut && typeof lut === 'object' && typeof lut.data === 'string' && lut.data.length) {
      const strength = num(lut.strength, 1);
      if (strength > 0) out.lut = Object.assign({}, lut, { strength: Math.min(1, strength) });
    }
    if (n.green && typeof n.green === 'object') {
      const g = n.green;
      out.green = {
        hue: ((num(g.hue, 120) % 360) + 360) % 360,
        range: clamp(num(g.range, 70), 0, 360), soft: clamp(num(g.soft, 30), 0, 180),
        low: clamp(num(g.low, 0.1), 0, 1), spill: clamp(num(g.spill, 0.6), 0, 1),
      };
    }
    const q = readyQual(n.qual);
    if (q) out.qual = q;
    return out;
  }

  const changes = (rn) => Object.keys(rn).some((k) => k !== 'qual' && k !== 'pivot');
  const isNeutral = (n) => !n || !changes(ready(n));
  const nodesOf = (clip) => (clip && clip.grade && Array.isArray(clip.grade.nodes) ? clip.grade.nodes : []);
  const isGraded = (clip) => nodesOf(clip).some((n) => n && n.on !== false && !isNeutral(n));

  // The words of a ready node: equal words, equal change.
  function words(rn) {
    const w = Object.assign({}, rn);
    if (w.lut) {
      const l = w.lut;
      w.lut = { id: l.id, n: l.data.length, lo: l.lo, hi: l.hi, min: l.min, max: l.max, strength: l.strength };
    }
    return JSON.stringify(w);
  }

  // ---- picker ----
  function keyOf(q, r, g, b) {
    const [h, s, l, c] = hsl(r, g, b);
    let k = 1;
    if (q.h.w < 1) {
      let d = Math.abs(h - q.h.c);
      if (d > 0.5) d = 1 - d;
      k = (1 - smooth(q.h.w / 2, q.h.w / 2 + q.h.soft, d)) * smooth(0, 0.04, c);
    }
    const range = (v, p) => (p.lo <= 0 ? 1 : smooth(p.lo - p.soft, p.lo, v)) * (p.hi >= 1 ? 1 : 1 - smooth(p.hi, p.hi + p.soft, v));
    k *= range(s, q.s) * range(l, q.l);
    return q.invert ? 1 - k : k;
  }
  function qualKey(qual, rgb) {
    const q = readyQual(qual);
    return q ? keyOf(q, rgb[0], rgb[1], rgb[2]) : 1;
  }

  // ---- LUT values ----
  const unpacked = new Map();
  function remember(map, key, value, most) {
    map.delete(key);
    map.set(key, value);
    while (map.size > most) map.delete(map.keys().next().value);
    return value;
  }
  function recall(map, key) {
    if (!map.has(key)) return undefined;
    const v = map.get(key);
    map.delete(key);
    map.set(key, v);
    return v;
  }
  function fromBase64(text) {
    if (typeof atob === 'function') {
      const s = atob(text), out = new Uint8Array(s.length);
      for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
      return out;
    }
    return new Uint8Array(Buffer.from(text, 'base64'));
  }
  function toBase64(bytes) {
    if (typeof btoa === 'function') {
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(s);
    }
    return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length).toString('base64');
  }
  function unpack(lut) {
    const key = [lut.id, lut.data.length, lut.lo, lut.hi].join(':');
    const kept = recall(unpacked, key);
    if (kept) return kept;
    let bytes;
    try { bytes = fromBase64(lut.data); } catch (e) { return null; }
    if (bytes.length % 2) return null;
    const lo = num(lut.lo, 0), span = num(lut.hi, 1) - lo;
    const v = new Float64Array(bytes.length / 2);
    for (let i = 0; i < v.length; i++) v[i] = lo + (bytes[2 * i] | (bytes[2 * i + 1] << 8)) * span / 65535;
    return remember(unpacked, key, v, UNPACKED_KEPT);
  }

  // ---- one node over a list of colours (r, g, b, a per colour) ----
  function applyNode(rn, px) {
    if (!changes(rn)) return;
    const n = px.length >> 2;
    let weight = null;
    if (rn.qual) {
      weight = new Float64Array(n);
      for (let i = 0; i < n; i++) weight[i] = keyOf(rn.qual, px[4 * i], px[4 * i + 1], px[4 * i + 2]);
    }
    if (rn.green) greenPass(rn.green, px, n);
    const before = weight ? px.slice() : null;
    if (rn.lift || rn.gamma || rn.gain || rn.offset || rn.temp || rn.tint || rn.contrast) wheelPass(rn, px, n);
    if (rn.shadows || rn.highlights) {
      const a = (rn.shadows || 0) / 100 * 0.14 * 6.75, b = (rn.highlights || 0) / 100 * 0.14 * 6.75;
      for (let i = 0; i < n; i++) {
        const o = 4 * i, l = clamp(luma(px[o], px[o + 1], px[o + 2]), 0, 1);
        const add = a * l * (1 - l) * (1 - l) + b * l * l * (1 - l);
        px[o] += add; px[o + 1] += add; px[o + 2] += add;
      }
    }
    if (rn.curves) curvePass(rn.curves, px, n);
    if (rn.sat || rn.hue) satPass(rn, px, n);
    if (rn.hueCurves) hueCurvePass(rn.hueCurves, px, n);
    if (rn.lut) lutPass(rn.lut, px, n);
    for (let i = 0; i < n; i++) {
      const o = 4 * i;
      for (let c = 0; c < 3; c++) {
        let v = px[o + c];
        if (weight) v = before[o + c] + (v - before[o + c]) * weight[i];
        px[o + c] = v !== v ? 0 : clamp(v, 0, 1);
      }
    }
  }

  function greenPass(g, px, n) {
    const key = hueRgb(g.hue);
    const top = key.indexOf(Math.max(key[0], key[1], key[2]));
    const o1 = (top + 1) % 3, o2 = (top + 2) % 3;
    const share = [LR, LG, LB][top];
    for (let i = 0; i < n; i++) {
      const o = 4 * i;
      const [h, , , c] = hsl(px[o], px[o + 1], px[o + 2]);
      let d = Math.abs(h * 360 - g.hue) % 360;
      if (d > 180) d = 360 - d;
      const gone = (1 - smooth(g.range / 2, g.range / 2 + g.soft, d)) * smooth(g.low, g.low + 0.12, c);
      px[o + 3] *= 1 - gone;
      const over = (px[o + top] - (px[o + o1] + px[o + o2]) / 2) * g.spill;
      if (over > 0) {
        px[o + top] -= over;
        const add = over * share;
        px[o] += add; px[o + 1] += add; px[o + 2] += add;
      }
    }
  }

  function wheelPass(rn, px, n) {
    const push = (w, far, all) => {
      if (!w) return [0, 0, 0];
      const c = wheelRgb(w.x, w.y);
      return [c[0] * far + w.m * all, c[1] * far + w.m * all, c[2] * far + w.m * all];
    };
    const lift = push(rn.lift, 0.2, 0.25), offset = push(rn.offset, 0.2, 0.25);
    const gain = push(rn.gain, 0.5, 1).map((v) => Math.max(0, 1 + v));
    const power = push(rn.gamma, 0.9, 1).map((v) => Math.pow(2, -v));
    const t = (rn.temp || 0) / 100, ti = (rn.tint || 0) / 100;
    const warm = [(1 + 0.25 * t) * (1 + 0.06 * ti), 1 - 0.25 * ti, (1 - 0.25 * t) * (1 + 0.06 * ti)];
    const wl = luma(warm[0], warm[1], warm[2]);
    for (let c = 0; c < 3; c++) warm[c] /= wl;
    const k = 1 + (rn.contrast || 0) / 100, pivot = rn.pivot === undefined ? PIVOT : rn.pivot;
    for (let i = 0; i < n; i++) {
      for (let c = 0; c < 3; c++) {
        const o = 4 * i + c;
        let v = px[o] * warm[c] + offset[c];
        v *= gain[c];
        if (lift[c] !== 0 && v < 1) v += lift[c] * (1 - v);
        if (power[c] !== 1 && v > 0) v = Math.pow(v, power[c]);
        if (k !== 1) v = (v - pivot) * k + pivot;
        px[o] = v;
      }
    }
  }

  function curvePass(cv, px, n) {
    const m = cv.m ? table(curve(cv.m)) : null;
    const own = ['r', 'g', 'b'].map((k) => (cv[k] ? table(curve(cv[k])) : null));
    for (let i = 0; i < n; i++) {
      for (let c = 0; c < 3; c++) {
        const o = 4 * i + c;
        let v = px[o];
        if (m) v = read(m, v);
        if (own[c]) v = read(own[c], v);
        px[o] = v;
      }
    }
  }

  function satPass(rn, px, n) {
    const k = 1 + (rn.sat || 0) / 100, a = (rn.hue || 0) * Math.PI / 180;
    const ck = Math.cos(a) * k, sk = Math.sin(a) * k;
    for (let i = 0; i < n; i++) {
      const o = 4 * i, r = px[o], g = px[o + 1], b = px[o + 2], y = luma(r, g, b);
      const cb = (b - y) / 1.8556, cr = (r - y) / 1.5748;
      const x = cb * ck - cr * sk, z = cb * sk + cr * ck;
      px[o] = y + 1.5748 * z;
      px[o + 1] = y - 0.18732 * x - 0.46812 * z;
      px[o + 2] = y + 1.8556 * x;
    }
  }

  function hueCurvePass(hc, px, n) {
    const t = {};
    for (const k of ['hh', 'hs', 'hl', 'ls']) t[k] = hc[k] ? table(curve(hc[k], true)) : null;
    for (let i = 0; i < n; i++) {
      const o = 4 * i;
      let r = clamp(px[o], 0, 1), g = clamp(px[o + 1], 0, 1), b = clamp(px[o + 2], 0, 1);
      const [h, , , d] = hsl(r, g, b);
      const y = luma(r, g, b), coloured = smooth(0, 0.12, d);
      if (t.hh && coloured > 0) {
        let to = h + read(t.hh, h) * 0.5 * coloured;
        to -= Math.floor(to);
        const mx = Math.max(r, g, b);
        const ch = (m) => { const q = (((m + 6 * to) % 6) + 6) % 6; return mx - d * Math.max(0, Math.min(q, 4 - q, 1)); };
        r = ch(5); g = ch(3); b = ch(1);
        const shift = y - luma(r, g, b);
        r += shift; g += shift; b += shift;
      }
      let k = 1;
      if (t.hs) k *= Math.max(0, 1 + read(t.hs, h) * coloured);
      if (t.ls) k *= Math.max(0, 1 + read(t.ls, y));
      if (k !== 1) { r = y + (r - y) * k; g = y + (g - y) * k; b = y + (b - y) * k; }
      if (t.hl) { const add = read(t.hl, h) * 0.5 * coloured; r += add; g += add; b += add; }
      px[o] = r; px[o + 1] = g; px[o + 2] = b;
    }
  }

  function lutPass(lut, px, n) {
    const v = unpack(lut);
    const size = lut.size;
    if (!v || !Number.isInteger(size) || size < 2) return;
    const three = lut.dim === 3;
    if (v.length !== (three ? size * size * size : size) * 3) return;
    const mn = lut.min || [0, 0, 0], mxs = lut.max || [1, 1, 1];
    const span = [0, 1, 2].map((c) => (mxs[c] - mn[c]) || 1);
    const s = lut.strength, top = size - 1;
    const at = (u) => { const p = clamp(u, 0, 1) * top, i = Math.min(Math.floor(p), size - 2); return [i, p - i]; };
    for (let i = 0; i < n; i++) {
      const o = 4 * i;
      const c = [clamp(px[o], 0, 1), clamp(px[o + 1], 0, 1), clamp(px[o + 2], 0, 1)];
      const u = c.map((x, k) => (x - mn[k]) / span[k]);
      let out;
      if (!three) {
        out = u.map((x, k) => { const [j, f] = at(x); return v[j * 3 + k] + (v[(j + 1) * 3 + k] - v[j * 3 + k]) * f; });
      } else {
        out = cubeRead(v, size, at(u[0]), at(u[1]), at(u[2]));
      }
      for (let k = 0; k < 3; k++) px[o + k] = c[k] + (out[k] - c[k]) * s;
    }
  }

  // Trilinear read of n^3 entries, red fastest, at cells and fractions [i, f] a side.
  function cubeRead(v, n, [ri, rf], [gi, gf], [bi, bf]) {
    const out = [0, 0, 0];
    for (let db = 0; db < 2; db++) for (let dg = 0; dg < 2; dg++) for (let dr = 0; dr < 2; dr++) {
      const w = (dr ? rf : 1 - rf) * (dg ? gf : 1 - gf) * (db ? bf : 1 - bf);
      if (!w) continue;
      const e = ((ri + dr) + n * (gi + dg) + n * n * (bi + db)) * 3;
      out[0] += v[e] * w; out[1] += v[e + 1] * w; out[2] += v[e + 2] * w;
    }
    return out;
  }

  function pixel(nodes, rgb) {
    const px = new Float64Array([rgb[0], rgb[1], rgb[2], 1]);
    for (const n of Array.isArray(nodes) ? nodes : []) if (n && n.on !== false) applyNode(ready(n), px);
    return [px[0], px[1], px[2], px[3]];
  }

  // ---- baking ----
  const cubes = new Map(), parts = new Map();
  let shown = null;

  // Cubes are kept as 32-bit floats: 48 finished ones are 27 MB instead of 55.
  function identityCube() {
    const px = new Float32Array(TABLE_BYTES);
    let o = 0;
    for (let b = 0; b < SIZE; b++) for (let g = 0; g < SIZE; g++) for (let r = 0; r < SIZE; r++) {
      px[o++] = r / 32; px[o++] = g / 32; px[o++] = b / 32; px[o++] = 1;
    }
    return px;
  }

  // The cube after a list of ready nodes; intermediate cubes are kept so that a change to a later
  // node starts from the cube after the earlier ones.
  function bake(list) {
    const keys = [];
    let key = '';
    for (const rn of list) { key += '|' + words(rn); keys.push(key); }
    if (!list.length) return identityCube();
    const whole = recall(cubes, key);
    if (whole) return whole;
    let from = -1, px = null;
    for (let i = list.length - 2; i >= 0; i--) {
      const kept = recall(parts, keys[i]);
      if (kept) { from = i; px = kept.slice(); break; }
    }
    if (!px) px = identityCube();
    for (let i = from + 1; i < list.length; i++) {
      applyNode(list[i], px);
      if (i < list.length - 1) remember(parts, keys[i], px.slice(), PARTS_KEPT);
    }
    return remember(cubes, key, px, CUBES_KEPT);
  }

  function toBytes(px) {
    const out = new Uint8Array(TABLE_BYTES);
    for (let i = 0; i < TABLE_BYTES; i++) {
      const v = Math.floor(px[i] * 255 + 0.5);
      out[i] = v !== v || v < 0 ? 0 : v > 255 ? 255 : v;
    }
    return out;
  }

  function isIdentity(bytes) {
    let o = 0;
    for (let b = 0; b < SIZE; b++) for (let g = 0; g < SIZE; g++) for (let r = 0; r < SIZE; r++, o += 4) {
      if (bytes[o + 3] !== 255 || bytes[o] !== Math.round(r / 32 * 255) || bytes[o + 1] !== Math.round(g / 32 * 255) ||
          bytes[o + 2] !== Math.round(b / 32 * 255)) return false;
    }
    return true;
  }

  function stageKey(bytes) {
    const words32 = new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.length >> 2);
    let h1 = 2166136261, h2 = 5381;
    for (let i = 0; i < words32.length; i++) {
      const w = words32[i];
      h1 = Math.imul(h1 ^ w, 16777619) >>> 0;
      h2 = (Math.imul(h2, 33) + w) >>> 0;
    }
    return 'g' + h1.toString(36) + '-' + h2.toString(36);
  }

  // Stage tables by cube: a cube made once gives the same bytes and key every time.
  const made = new WeakMap();
  function stageOf(px, window) {
    let t = made.get(px);
    if (!t) {
      const lut = toBytes(px);
      t = isIdentity(lut) ? null : { key: stageKey(lut), lut };
      made.set(px, t);
    }
    return t ? { key: t.key, lut: t.lut, window } : null;
  }

  function wholeWindow(w) {
    const out = windowOf(w.shape);
    for (const k of ['x', 'y', 'w', 'h', 'rot', 'soft']) if (fin(w[k])) out[k] = w[k];
    out.w = Math.max(out.w, 0.001);
    out.h = Math.max(out.h, 0.001);
    out.soft = clamp(out.soft, 0, 1);
    out.invert = w.invert === true;
    return out;
  }

  // Runs of nodes without a window bake into one stage; a node with a window into a stage alone.
  function runStages(nodes) {
    const out = [];
    let run = [];
    const flush = () => { if (run.length) { const s = stageOf(bake(run), null); if (s) out.push(s); run = []; } };
    for (const n of nodes) {
      if (!n || n.on === false) continue;
      const rn = ready(n);
      if (!changes(rn)) continue;
      if (n.window && typeof n.window === 'object') {
        flush();
        const s = stageOf(bake([rn]), wholeWindow(n.window));
        if (s) out.push(s);
      } else {
        run.push(rn);
      }
    }
    flush();
    return out;
  }

  function greyCube() {
    const kept = recall(cubes, 'grey');
    if (kept) return kept;
    const px = new Float32Array(TABLE_BYTES);
    for (let i = 0; i < TABLE_BYTES; i += 4) { px[i] = px[i + 1] = px[i + 2] = 128 / 255; px[i + 3] = 1; }
    return remember(cubes, 'grey', px, CUBES_KEPT);
  }

  // The shown node applied, then every colour pulled toward grey by how little the picker takes it.
  function pickedStages(nodes, index) {
    const out = runStages(nodes.slice(0, index));
    const n = nodes[index];
    if (!n) return out;
    const rn = ready(n);
    const key = 'picked|' + words(rn);
    let px = recall(cubes, key);
    if (!px) {
      const input = identityCube();
      px = input.slice();
      applyNode(rn, px);
      for (let i = 0; i < TABLE_BYTES; i += 4) {
        const w = rn.qual ? keyOf(rn.qual, input[i], input[i + 1], input[i + 2]) : 1;
        for (let c = 0; c < 3; c++) px[i + c] = 0.5 + (px[i + c] - 0.5) * w;
        px[i + 3] = 1;
      }
      remember(cubes, key, px, CUBES_KEPT);
    }
    const win = n.window && typeof n.window === 'object' ? wholeWindow(n.window) : null;
    const s = stageOf(px, win);
    if (s) out.push(s);
    if (win) out.push(stageOf(greyCube(), Object.assign({}, win, { invert: !win.invert })));
    return out;
  }

  function stages(clip) {
    if (!clip || typeof clip !== 'object') return [];
    if (clip.type !== undefined && clip.type !== 'video' && clip.type !== 'image') return [];
    const nodes = nodesOf(clip);
    if (shown && clip.id !== undefined && clip.id === shown.id) {
      if (shown.mode === 'original') return [];
      if (shown.mode === 'picked') return pickedStages(nodes, shown.index);
    }
    return runStages(nodes);
  }

  function show(id, index, mode) {
    shown = id === null || id === undefined ? null : { id, index, mode };
  }
  const seen = () => shown;

  function clearCache() {
    cubes.clear();
    parts.clear();
    unpacked.clear();
  }

  // The export request's grades: every video or picture clip with a grade on a track that is
  // neither hidden nor a sound track gets an entry, an empty list when its grade bakes to nothing,
  // so the export can tell a clip whose grade changes nothing from one that was left out. One
  // base64 text per stage key.
  function grades(project) {
    const out = {}, texts = new Map();
    const tracks = project && Array.isArray(project.tracks) ? project.tracks : [];
    for (const t of tracks) {
      if (!t || t.hidden || t.kind === 'audio') continue;
      for (const c of Array.isArray(t.clips) ? t.clips : []) {
        if (!c || (c.type !== 'video' && c.type !== 'image') || c.grade === undefined || c.grade === null) continue;
        out[c.id] = stages({ type: c.type, grade: c.grade }).map((s) => {
          if (!texts.has(s.key)) texts.set(s.key, toBase64(s.lut));
          return { lut: texts.get(s.key), window: s.window };
        });
      }
    }
    return out;
  }

  // ---- .cube files ----
  function fnv(text) {
    let h = 2166136261;
    for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0;
    return h.toString(16);
  }

  function parseCube(text, name) {
    const lines = String(text).split(/\r\n|\r|\n/);
    let title = null, n1 = 0, n3 = 0;
    let dmin = [0, 0, 0], dmax = [1, 1, 1], in1 = null, in3 = null;
    const numbers = (parts, k) => parts.slice(1, 1 + k).map(Number);
    const sized = (v) => (Number.isFinite(v) ? v : -1);
    // Rows are kept only up to the count the header promises; the rest are counted.
    let rows = null, count = 0, want = 0;
    const checkSizes = () => {
      const ok1 = !n1 || (Number.isInteger(n1) && n1 >= 2 && n1 <= CUBE_1D_MAX);
      const ok3 = !n3 || (Number.isInteger(n3) && n3 >= 2 && n3 <= CUBE_3D_MAX);
      if ((!n1 && !n3) || !ok1 || !ok3) throw new Error(SAY.notCube);
    };
    for (const raw of lines) {
      const line = raw.trim();
      if (!line || line[0] === '#') continue;
      const parts = line.split(/\s+/);
      if (/^[A-Za-z_]/.test(parts[0])) {
        const word = parts[0].toUpperCase();
        if (word === 'TITLE') title = line.slice(parts[0].length).trim().replace(/^"(.*)"$/, '$1');
        else if (word === 'LUT_1D_SIZE') n1 = sized(Number(parts[1]));
        else if (word === 'LUT_3D_SIZE') n3 = sized(Number(parts[1]));
        else if (word === 'DOMAIN_MIN') dmin = numbers(parts, 3);
        else if (word === 'DOMAIN_MAX') dmax = numbers(parts, 3);
        else if (word === 'LUT_1D_INPUT_RANGE') in1 = numbers(parts, 2);
        else if (word === 'LUT_3D_INPUT_RANGE') in3 = numbers(parts, 2);
        continue;
      }
      const v = parts.slice(0, 3).map(Number);
      if (parts.length < 3 || !v.every(Number.isFinite)) throw new Error(SAY.notNumbers);
      if (!rows) {
        checkSizes();
        want = (n1 || 0) + (n3 || 0) ** 3;
        rows = new Float64Array(Math.min(want, 4096) * 3);
      }
      if (count < want) {
        // Grown as rows arrive: memory follows the lines read, never the size the header claims.
        if (rows.length < (count + 1) * 3) {
          const more = new Float64Array(Math.min(want * 3, rows.length * 2));
          more.set(rows);
          rows = more;
        }
        rows.set(v, count * 3);
      }
      count++;
    }
    checkSizes();
    // A size given after the numbers began changes what the rows mean.
    if (rows && want !== (n1 || 0) + (n3 || 0) ** 3) throw new Error(SAY.notCube);
    want = (n1 || 0) + (n3 || 0) ** 3;
    if (count !== want) throw new Error(SAY.count(want, count));
    for (let c = 0; c < 3; c++) {
      if (!(Number.isFinite(dmin[c]) && Number.isFinite(dmax[c]) && dmax[c] > dmin[c])) throw new Error(SAY.range);
    }
    const rangeOf = (inp) => (inp && inp[1] > inp[0] ? [[inp[0], inp[0], inp[0]], [inp[1], inp[1], inp[1]]] : [dmin.slice(), dmax.slice()]);
    const r1 = rangeOf(in1), r3 = rangeOf(in3);
    let dim, size, values, range;
    const read1 = (u, k) => {  // the 1D table at 0..1, channel k
      const p = clamp(u, 0, 1) * (n1 - 1), i = Math.min(Math.floor(p), n1 - 2), f = p - i;
      return rows[i * 3 + k] + (rows[(i + 1) * 3 + k] - rows[i * 3 + k]) * f;
    };
    const at3 = (u) => { const p = clamp(u, 0, 1) * (n3 - 1), i = Math.min(Math.floor(p), n3 - 2); return [i, p - i]; };
    const cube = n3 ? rows.subarray(n1 * 3) : null;
    if (n1 && !n3) {
      dim = 1; size = Math.min(n1, CUBE_1D_KEEP); range = r1;
      values = size === n1 ? rows : new Float64Array(size * 3);
      if (size !== n1) for (let i = 0; i < size; i++) for (let k = 0; k < 3; k++) values[i * 3 + k] = read1(i / (size - 1), k);
    } else if (!n1) {
      dim = 3; size = Math.min(n3, SIZE); range = r3;
      if (size === n3) values = cube;
      else {
        values = new Float64Array(size * size * size * 3);
        let o = 0;
        for (let b = 0; b < size; b++) for (let g = 0; g < size; g++) for (let r = 0; r < size; r++, o += 3) {
          const e = cubeRead(cube, n3, at3(r / (size - 1)), at3(g / (size - 1)), at3(b / (size - 1)));
          values[o] = e[0]; values[o + 1] = e[1]; values[o + 2] = e[2];
        }
      }
    } else {
      dim = 3; size = SIZE; range = r1;
      values = new Float64Array(size * size * size * 3);
      const into = (s, k) => (s - r3[0][k]) / ((r3[1][k] - r3[0][k]) || 1);
      let o = 0;
      for (let b = 0; b < size; b++) for (let g = 0; g < size; g++) for (let r = 0; r < size; r++, o += 3) {
        const s = [r, g, b].map((i, k) => into(read1(i / (size - 1), k), k));
        const e = cubeRead(cube, n3, at3(s[0]), at3(s[1]), at3(s[2]));
        values[o] = e[0]; values[o + 1] = e[1]; values[o + 2] = e[2];
      }
    }
    let lo = Infinity, hi = -Infinity;
    for (let i = 0; i < values.length; i++) { if (values[i] < lo) lo = values[i]; if (values[i] > hi) hi = values[i]; }
    if (!(hi > lo)) hi = lo + 1;
    const bytes = new Uint8Array(values.length * 2);
    for (let i = 0; i < values.length; i++) {
      const q = Math.round((values[i] - lo) / (hi - lo) * 65535);
      bytes[2 * i] = q & 255; bytes[2 * i + 1] = q >> 8;
    }
    const data = toBase64(bytes);
    let label = title || (typeof name === 'string' && name) || 'LUT';
    label = label.replace(/\.cube$/i, '').slice(0, 80);
    return { id: fnv(`${dim}:${size}:${data}`), name: label, dim, size, min: range[0], max: range[1], lo, hi, data, strength: 1 };
  }

  const Grade = {
    SIZE, PIVOT, LR, LG, LB, HUE_ANCHORS, LUMA_ANCHORS, TABLE_BYTES,
    node, window: windowOf, qualifier, greenKey, isNeutral, isGraded, pixel, qualKey, curve, wheelRgb, hsl, hueRgb,
    stages, show, seen, parseCube, clearCache, grades,
  };
  if (typeof module === 'object' && module.exports) module.exports = Grade;
  if (typeof window !== 'undefined') window.Grade = Grade;
})(typeof globalThis !== 'undefined' ? globalThis : null);
