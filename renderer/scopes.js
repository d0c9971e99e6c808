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

  const Scopes = { SW, SH, W, H, BINS, KINDS, analyse, hash };
  if (typeof module === 'object' && module.exports) module.exports = Scopes;
  if (typeof window !== 'undefined') window.Scopes = Scopes;
})();
