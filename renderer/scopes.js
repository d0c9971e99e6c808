// The Color page's measuring screens: the counting of a drawn picture into a waveform and parade
// grid, histograms and a vectorscope. The counting is pure and also runs outside a browser.
(function () {
  'use strict';

  const SW = 256, SH = 144;   // measuring size
  const W = 360, H = 200;     // each screen
  const BINS = 128;
  const KINDS = [['parade', 'RGB parade'], ['wave', 'Waveform'], ['vector', 'Vectorscope'], ['histo', 'Histogram']];
  const LR = 0.2126, LG = 0.7152, LB = 0.0722;
  const U16 = 65535;

  const bin = (v) => 127 - Math.trunc(v * 127 / 255 + 0.5);

  // Counts of RGBA bytes: per (bin, column) grids of luma, red, green and blue (row 0 at the top,
  // 16-bit, held at their largest value), four histograms of 256 values, and 128 x 128 cells of
  // the vectorscope by (v, u). Only the rows the bytes hold are counted.
  function analyse(bytes, w, h) {
    w = Math.max(0, Math.floor(w) || 0);
    const rows = w ? Math.min(Math.max(0, Math.floor(h) || 0), Math.floor((bytes ? bytes.length : 0) / (4 * w))) : 0;
    const grid = () => new Uint16Array(BINS * w);
    const m = {
      luma: grid(), red: grid(), green: grid(), blue: grid(),
      histo: [new Uint32Array(256), new Uint32Array(256), new Uint32Array(256), new Uint32Array(256)],
      vector: new Uint32Array(BINS * BINS), w, h: rows,
    };
    const add = (g, i) => { if (g[i] < U16) g[i]++; };
    for (let y = 0; y < rows; y++) {
      for (let x = 0; x < w; x++) {
        const o = 4 * (y * w + x), r = bytes[o], g = bytes[o + 1], b = bytes[o + 2];
        const l = LR * r + LG * g + LB * b;
        add(m.luma, bin(l) * w + x);
        add(m.red, bin(r) * w + x);
        add(m.green, bin(g) * w + x);
        add(m.blue, bin(b) * w + x);
        m.histo[0][r]++; m.histo[1][g]++; m.histo[2][b]++; m.histo[3][Math.trunc(l + 0.5)]++;
        const cb = (b - l) / 1.8556 / 255, cr = (r - l) / 1.5748 / 255;
        const u = Math.min(127, Math.max(0, Math.trunc((cb + 0.5) * 127 + 0.5)));
        const v = Math.min(127, Math.max(0, Math.trunc((0.5 - cr) * 127 + 0.5)));
        m.vector[v * BINS + u]++;
      }
    }
    return m;
  }

  // The hash that tells a changed picture from the one measured last: 32-bit words, h = h × 31 + word.
  function hash(bytes) {
    const n = bytes.length >> 2;
    const words = new Uint32Array(bytes.buffer, bytes.byteOffset, n);
    let h = 0;
    for (let i = 0; i < n; i++) h = (Math.imul(h, 31) + words[i]) >>> 0;
    return h;
  }

  // ---- The two screens (browser only) ----

  const STORE = 'fenn.scopes';
  const START = ['parade', 'vector'];
  const CHOICE = ['Upper scope', 'Lower scope'];
  const PARADE = [['red', 0, [255, 80, 80]], ['green', 120, [80, 255, 110]], ['blue', 240, [90, 140, 255]]];  // grid, left edge, colour
  const PARADE_W = 118;
  const WAVE = [170, 255, 200];
  const SIDE = 200;                      // the vectorscope's square
  const SKIN = 123;                      // degrees from the Cb axis
  const CORNERS = [['R', 1, 0, 0], ['Yl', 1, 1, 0], ['G', 0, 1, 0], ['Cy', 0, 1, 1], ['B', 0, 0, 1], ['Mg', 1, 0, 1]];
  const HISTO = [[[255, 80, 80], 0.75], [[80, 255, 110], 0.75], [[90, 140, 255], 0.85]];
  const TOP_GAP = 8;                     // px the histogram keeps free at the top
  const FONT = '10px "DM Sans"';

  const st = { screens: [], last: null, hash: 0, work: null, workCtx: null };

  const known = (kind) => KINDS.some((k) => k[0] === kind);
  const nameOf = (kind) => KINDS.find((k) => k[0] === kind)[1];

  function storedPicks() {
    try {
      const kept = JSON.parse(window.localStorage.getItem(STORE) || 'null');
      if (Array.isArray(kept)) return START.map((d, i) => (known(kept[i]) ? kept[i] : d));
    } catch (_) { /* no storage or a broken entry: the first picks */ }
    return START.slice();
  }
  function storePicks() {
    try { window.localStorage.setItem(STORE, JSON.stringify(st.screens.map((s) => s.kind))); } catch (_) { /* only the look is lost */ }
  }

  function screen(i, kind) {
    const box = document.createElement('div');
    box.className = 'scope';
    const pick = document.createElement('select');
    pick.className = 'scope-pick';
    pick.setAttribute('aria-label', CHOICE[i]);
    for (const [k, name] of KINDS) {
      const o = document.createElement('option');
      o.value = k;
      o.textContent = name;
      pick.appendChild(o);
    }
    pick.value = kind;
    const canvas = document.createElement('canvas');
    canvas.className = 'scope-screen';
    canvas.width = W;
    canvas.height = H;
    canvas.setAttribute('role', 'img');
    canvas.setAttribute('aria-label', nameOf(kind));
    box.append(pick, canvas);
    const s = { kind, pick, canvas, ctx: canvas.getContext('2d') };
    pick.addEventListener('change', () => {
      if (!known(pick.value)) return;
      s.kind = pick.value;
      canvas.setAttribute('aria-label', nameOf(s.kind));
      paint(s);
      storePicks();
    });
    return { box, s };
  }

  function mount(el) {
    if (!el) return;
    const picks = storedPicks();
    el.replaceChildren();
    st.screens = picks.map((kind, i) => {
      const { box, s } = screen(i, kind);
      el.appendChild(box);
      return s;
    });
    for (const s of st.screens) paint(s);
    // A canvas does not wait for its font: paint again once the labels' face is there.
    if (document.fonts && document.fonts.load) {
      const screens = st.screens;
      document.fonts.load(FONT).then(() => { if (st.screens === screens) for (const s of screens) paint(s); }, () => {});
    }
  }

  // The source (the preview's copy, or the stage's own when none is given) drawn into the measuring
  // size, hashed, and measured unless it is the picture measured last.
  function sample(canvas) {
    if (!st.screens.length) return false;
    if (canvas === undefined && window.Stage && typeof window.Stage.frame === 'function') {
      try { canvas = window.Stage.frame(SW); } catch (_) { return false; }
    }
    if (!canvas || !(canvas.width > 0) || !(canvas.height > 0)) return false;
    if (!st.work) {
      st.work = document.createElement('canvas');
      st.work.width = SW;
      st.work.height = SH;
      st.workCtx = st.work.getContext('2d', { willReadFrequently: true });
    }
    let px;
    try {
      st.workCtx.clearRect(0, 0, SW, SH);
      st.workCtx.drawImage(canvas, 0, 0, SW, SH);
      px = st.workCtx.getImageData(0, 0, SW, SH).data;
    } catch (_) {
      st.work = null;  // a picture from elsewhere the page may not read; it marked the work canvas too
      return false;
    }
    const h = hash(px);
    if (st.last && h === st.hash) return true;
    st.last = analyse(px, SW, SH);
    st.hash = h;
    for (const s of st.screens) paint(s);
    return true;
  }

  function clear() {
    st.last = null;
    st.hash = 0;
    for (const s of st.screens) paint(s);
  }

  // ---- Painting ----

  function paint(s) {
    const c = s.ctx;
    c.save();
    c.globalCompositeOperation = 'source-over';
    c.globalAlpha = 1;
    c.fillStyle = '#000';
    c.fillRect(0, 0, W, H);
    c.restore();
    const m = st.last;
    if (!m || !m.w || !m.h) return;
    if (s.kind === 'wave') { grid(c, m, m.luma, 0, W, WAVE); levels(c); }
    else if (s.kind === 'parade') { for (const [g, x0, rgb] of PARADE) grid(c, m, m[g], x0, PARADE_W, rgb); levels(c); }
    else if (s.kind === 'vector') vector(c, m);
    else if (s.kind === 'histo') histogram(c, m);
  }

  const brightness = (n, full) => Math.min(1, Math.sqrt(n / full));

  // One (bin, column) grid spread over a strip of the screen, its colour scaled by each count.
  function grid(c, m, g, x0, width, rgb) {
    const img = c.getImageData(x0, 0, width, H), d = img.data, full = m.h / 6;
    for (let y = 0; y < H; y++) {
      const row = Math.trunc(y * BINS / H) * m.w;
      for (let x = 0; x < width; x++) {
        const n = g[row + Math.trunc(x * m.w / width)];
        if (!n) continue;
        const b = brightness(n, full), o = 4 * (y * width + x);
        for (let k = 0; k < 3; k++) d[o + k] = Math.min(255, d[o + k] + rgb[k] * b);
      }
    }
    c.putImageData(img, x0, 0);
  }

  // The 0, 25, 50, 75 and 100 % lines of a waveform or parade, with their numbers.
  function levels(c) {
    c.save();
    c.fillStyle = 'rgba(255,255,255,0.16)';
    for (let p = 0; p <= 100; p += 25) c.fillRect(0, Math.min(H - 1, Math.round(H - p * H / 100)), W, 1);
    c.fillStyle = 'rgba(255,255,255,0.45)';
    c.font = FONT;
    for (let p = 25; p <= 100; p += 25) {
      const y = Math.round(H - p * H / 100);
      c.textBaseline = p === 100 ? 'top' : 'bottom';
      c.fillText(String(p), 3, p === 100 ? y + 2 : y - 2);
    }
    c.restore();
  }

  function vector(c, m) {
    const x0 = Math.round((W - SIDE) / 2), y0 = Math.round((H - SIDE) / 2);
    const img = c.getImageData(x0, y0, SIDE, SIDE), d = img.data;
    for (let y = 0; y < SIDE; y++) {
      const v = Math.trunc(y * BINS / SIDE), cr = 0.5 - v / (BINS - 1);
      for (let x = 0; x < SIDE; x++) {
        const u = Math.trunc(x * BINS / SIDE), n = m.vector[v * BINS + u];
        if (!n) continue;
        const a = Math.min(1, 0.25 + Math.log(1 + n) / 6), cb = u / (BINS - 1) - 0.5, o = 4 * (y * SIDE + x);
        const rgb = [0.7 + 1.5748 * cr, 0.7 - 0.1873 * cb - 0.4681 * cr, 0.7 + 1.8556 * cb];
        for (let k = 0; k < 3; k++) d[o + k] = Math.max(0, Math.min(255, rgb[k] * 255)) * a;
      }
    }
    c.putImageData(img, x0, y0);

    const mx = x0 + SIDE / 2, my = y0 + SIDE / 2, r = SIDE / 2;
    c.save();
    c.strokeStyle = 'rgba(255,255,255,0.18)';
    c.lineWidth = 1;
    c.beginPath();
    c.arc(mx, my, r - 0.5, 0, 2 * Math.PI);
    c.moveTo(x0, my + 0.5); c.lineTo(x0 + SIDE, my + 0.5);
    c.moveTo(mx + 0.5, y0); c.lineTo(mx + 0.5, y0 + SIDE);
    c.stroke();
    c.font = FONT;
    c.textBaseline = 'middle';
    for (const [name, red, green, blue] of CORNERS) {
      const l = LR * red + LG * green + LB * blue;
      const x = mx + (blue - l) / 1.8556 * 0.75 * SIDE, y = my - (red - l) / 1.5748 * 0.75 * SIDE;
      c.strokeStyle = 'rgba(255,255,255,0.45)';
      c.strokeRect(Math.round(x - 4) + 0.5, Math.round(y - 4) + 0.5, 8, 8);
      c.fillStyle = 'rgba(255,255,255,0.45)';
      c.textAlign = x < mx ? 'right' : 'left';
      c.fillText(name, x < mx ? x - 7 : x + 7, y);
    }
    const turn = SKIN * Math.PI / 180;
    c.strokeStyle = 'rgba(255,205,170,0.85)';
    c.beginPath();
    c.moveTo(mx, my);
    c.lineTo(mx + Math.cos(turn) * r, my - Math.sin(turn) * r);
    c.stroke();
    c.restore();
  }

  function histogram(c, m) {
    let most = 0;
    for (let k = 0; k < 3; k++) for (let i = 1; i < 255; i++) most = Math.max(most, m.histo[k][i]);
    most = most || 1;
    const tall = H - TOP_GAP;
    c.save();
    c.globalCompositeOperation = 'lighter';
    HISTO.forEach(([rgb, alpha], k) => {
      const counts = m.histo[k];
      c.fillStyle = `rgba(${rgb[0]},${rgb[1]},${rgb[2]},${alpha})`;
      c.beginPath();
      c.moveTo(0, H);
      for (let i = 0; i < 256; i++) {
        const y = H - Math.min(1, counts[i] / most) * tall;
        c.lineTo(i * W / 256, y);
        c.lineTo((i + 1) * W / 256, y);
      }
      c.lineTo(W, H);
      c.closePath();
      c.fill();
    });
    c.globalCompositeOperation = 'source-over';
    c.fillStyle = 'rgba(255,255,255,0.16)';
    for (const p of [0.25, 0.5, 0.75]) c.fillRect(Math.round(p * W), 0, 1, H);
    c.restore();
  }

  const Scopes = { SW, SH, W, H, BINS, KINDS, analyse, hash, mount, sample, clear };
  if (typeof module === 'object' && module.exports) module.exports = Scopes;
  if (typeof window !== 'undefined') window.Scopes = Scopes;
})();
