// A stand-in for a 2D canvas in node: every glyph is half the font's size wide (an emoji cluster
// counts once), the font reports no ascent or descent unless told, and every drawing call is
// written down with the shadow in force at that moment.
export const seg = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
export const glyphs = (t) => Array.from(seg.segment(t)).length;
export const pxOf = (font) => Number(/([\d.e+-]+)px/.exec(font)[1]);

export class FakeContext {
  constructor(canvas) {
    this.canvas = canvas;
    this.calls = [];
    this.font = '10px sans-serif';
    this.measured = 0;
    this.metrics = null;
    this.shadowColor = 'rgba(0, 0, 0, 0)';
    this.shadowBlur = 0;
    this.shadowOffsetX = 0;
    this.shadowOffsetY = 0;
  }
  measureText(t) {
    this.measured += 1;
    const m = { width: glyphs(t) * pxOf(this.font) * 0.5 };
    if (this.metrics) Object.assign(m, this.metrics(pxOf(this.font)));
    return m;
  }
  note(op, ...args) {
    const shadow = this.shadowColor !== 'rgba(0, 0, 0, 0)'
      ? { blur: this.shadowBlur, dx: this.shadowOffsetX, dy: this.shadowOffsetY } : null;
    this.calls.push({ op, args, shadow, fill: this.fillStyle, stroke: this.strokeStyle, lineWidth: this.lineWidth });
  }
  save() {} restore() {} beginPath() {} closePath() {} moveTo() {}
  arcTo(...a) { this.note('arcTo', ...a); }
  translate(...a) { this.note('translate', ...a); }
  rotate(...a) { this.note('rotate', ...a); }
  scale(...a) { this.note('scale', ...a); }
  fill() { this.note('fill'); }
  fillText(...a) { this.note('fillText', ...a); }
  strokeText(...a) { this.note('strokeText', ...a); }
  clearRect(...a) { this.note('clearRect', ...a); }
}

export class FakeCanvas {
  constructor(w = 300, h = 150) {
    this.width = w;
    this.height = h;
    this.ctx = new FakeContext(this);
  }
  getContext() { return this.ctx; }
  toDataURL() { return 'data:image/png;base64,'; }
}
