// FennText: the words of a text clip drawn on a 2D canvas (wrapping, font, outline, box, shadow,
// alignment, place, scale and turn). The preview draws its sprites, the handles read its box and
// the Export window sends its pictures to the export, so a text looks the same everywhere.
// Opacity and fades are never drawn here. Style sizes are pixels of a canvas whose short side is
// 1080 and scale with the short side of the canvas drawn on.
(function (root) {
  'use strict';

  const FONTS = [
    { id: 'DM Sans', name: 'DM Sans', kind: 'Clean', css: '"DM Sans", system-ui, sans-serif' },
    { id: 'Arial', name: 'Arial', kind: 'Clean', css: 'Arial, Helvetica, sans-serif' },
    { id: 'Avenir Next', name: 'Avenir', kind: 'Clean', css: '"Avenir Next", "Segoe UI", sans-serif' },
    { id: 'Impact', name: 'Impact', kind: 'Bold', css: 'Impact, "Arial Narrow", sans-serif' },
    { id: 'Arial Black', name: 'Arial Black', kind: 'Bold', css: '"Arial Black", Arial, sans-serif' },
    { id: 'Georgia', name: 'Georgia', kind: 'Serif', css: 'Georgia, "Times New Roman", serif' },
    { id: 'Courier New', name: 'Typewriter', kind: 'Typewriter', css: '"Courier New", Courier, monospace' },
    { id: 'Comic Sans MS', name: 'Comic Sans', kind: 'Handwriting', css: '"Comic Sans MS", "Segoe Print", cursive' },
  ];

  const DEFAULT = {
    words: '',
    font: 'DM Sans',
    size: 64,
    weight: 700,
    italic: false,
    align: 'center',
    color: '#ffffff',
    outline: 0,
    outlineColor: '#000000',
    box: false,
    boxColor: '#000000',
    shadow: true,
  };

  const LINE = 1.2; // line height, in text sizes
  const WRAP = 0.9; // the widest line, as a part of the canvas width
  const PAD_X = 0.38; // the box's margin around the words, in text sizes
  const PAD_Y = 0.2;
  const ROUND = 0.3; // the box's corner radius, in text sizes
  const BIGGEST = 4096; // no sprite side longer
  const CACHE_MOST = 300; // layouts kept before the cache starts again
  const SHADOW = 'rgba(0, 0, 0, 0.55)';
  const NO_SHADOW = 'rgba(0, 0, 0, 0)';
  // Blank space a line may break at; no-break spaces hold words together.
  const PIECES = /[^\S\u00a0\u2007\u202f]+|[\S\u00a0\u2007\u202f]+/gu;
  const BLANK = /^[^\S\u00a0\u2007\u202f]+$/u;

  const byId = new Map(FONTS.map((f) => [f.id, f]));
  const layouts = new Map();
  let measurer = null;
  let segmenter;
  let fontsPromise = null;
  let fontsLoaded = 0;

  function family(id) {
    const known = byId.get(id);
    if (known) return known.css;
    // Control characters are taken out too: a line break inside a quoted family makes the whole
    // font text invalid, and a canvas then keeps whatever font it had before.
    return '"' + String(id).replace(/["\\\u0000-\u001f\u007f]/g, '') + '", sans-serif';
  }

  function num(v, fallback) {
    return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
  }

  function styleOf(clip) {
    const style = Object.assign({}, DEFAULT, clip && clip.text);
    style.words = style.words == null ? '' : String(style.words);
    return style;
  }

  function fontText(style, px) {
    return (style.italic ? 'italic ' : '') + num(style.weight, 700) + ' ' + px + 'px ' + family(style.font);
  }

  // The clip's place, scale (at least 0.01) and turn (degrees, clockwise).
  function placeOf(clip) {
    const c = clip || {};
    return {
      x: num(c.x, 0),
      y: num(c.y, 0),
      scale: Math.max(0.01, num(c.scale, 1)),
      rot: num(c.rot, 0),
    };
  }

  function letters(word) {
    if (segmenter === undefined) {
      segmenter = typeof Intl === 'object' && Intl.Segmenter ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;
    }
    if (!segmenter) return Array.from(word);
    return Array.from(segmenter.segment(word), (s) => s.segment);
  }

  function trimEnd(s) {
    return s.replace(/[^\S\u00a0\u2007\u202f]+$/u, '');
  }

  // The words as lines no wider than `most`; measure(text) gives a text's width.
  function wrap(words, most, measure) {
    const lines = [];
    for (const para of String(words).replace(/\r\n?/g, '\n').split('\n')) {
      let line = '';
      for (const piece of para.match(PIECES) || []) {
        if (measure(trimEnd(line + piece)) <= most) {
          line += piece;
          continue;
        }
        if (trimEnd(line) !== '') lines.push(trimEnd(line));
        line = '';
        if (BLANK.test(piece)) continue;
        if (measure(piece) <= most) {
          line = piece;
          continue;
        }
        for (const letter of letters(piece)) {
          if (line !== '' && measure(line + letter) > most) {
            lines.push(line);
            line = '';
          }
          line += letter;
        }
      }
      lines.push(trimEnd(line));
    }
    return lines;
  }

  function newCanvas(w, h) {
    if (root.document && root.document.createElement) {
      const c = root.document.createElement('canvas');
      c.width = w;
      c.height = h;
      return c;
    }
    return new root.OffscreenCanvas(w, h);
  }

  function measuring() {
    if (!measurer) measurer = newCanvas(1, 1).getContext('2d');
    return measurer;
  }

  function layoutOf(style, W, H) {
    const key = JSON.stringify([style.words, style.font, style.size, style.weight, style.italic, style.align, style.box,
      style.outline, W, H]);
    const hit = layouts.get(key);
    if (hit) return hit;
    if (layouts.size >= CACHE_MOST) layouts.clear();

    const k = Math.min(W, H) / 1080;
    const px = Math.max(1, num(style.size, 64) * k);
    const font = fontText(style, px);
    const ctx = measuring();
    ctx.font = font;
    const measure = (t) => ctx.measureText(t).width;
    const texts = wrap(style.words, WRAP * W, measure);
    const widths = texts.map(measure);
    const hg = ctx.measureText('Hg');
    const up = Number.isFinite(hg.fontBoundingBoxAscent) ? hg.fontBoundingBoxAscent : 0.95 * px;
    const down = Number.isFinite(hg.fontBoundingBoxDescent) ? hg.fontBoundingBoxDescent : 0.25 * px;
    const step = px * LINE;
    let textW = 0.3 * px;
    for (const w of widths) if (w > textW) textW = w;
    const textH = step * texts.length;
    const padX = style.box ? PAD_X * px : 0;
    const padY = style.box ? PAD_Y * px : 0;
    const lines = texts.map((words, i) => ({
      words,
      x: style.align === 'left' ? -textW / 2 : style.align === 'right' ? textW / 2 - widths[i] : -widths[i] / 2,
      y: -textH / 2 + step * i + step / 2 + (up - down) / 2,
    }));
    const layout = {
      lines, font, px, k, step, textW, textH,
      w: textW + 2 * padX,
      h: textH + 2 * padY,
      padX, padY,
      outline: Math.max(0, num(style.outline, 0)) * k,
    };
    layouts.set(key, layout);
    return layout;
  }

  function roundRect(ctx, x, y, w, h, r) {
    ctx.beginPath();
    ctx.moveTo(x + r, y);
    ctx.arcTo(x + w, y, x + w, y + h, r);
    ctx.arcTo(x + w, y + h, x, y + h, r);
    ctx.arcTo(x, y + h, x, y, r);
    ctx.arcTo(x, y, x + w, y, r);
    ctx.closePath();
  }

  // The layout with its middle at (cx, cy), scaled and turned (radians). A canvas leaves shadows
  // out of its transform, so their blur and offset are scaled and turned here.
  function paint(ctx, lay, style, cx, cy, scale, turn) {
    ctx.save();
    ctx.translate(cx, cy);
    ctx.rotate(turn);
    ctx.scale(scale, scale);
    ctx.textBaseline = 'alphabetic';
    ctx.textAlign = 'left';
    ctx.lineJoin = 'round';
    ctx.lineCap = 'round';
    ctx.font = lay.font;
    const d = lay.px * 0.05 * scale;
    const shadow = (on) => {
      ctx.shadowColor = on ? SHADOW : NO_SHADOW;
      ctx.shadowBlur = on ? lay.px * 0.16 * scale : 0;
      ctx.shadowOffsetX = on ? -Math.sin(turn) * d : 0;
      ctx.shadowOffsetY = on ? Math.cos(turn) * d : 0;
    };
    let under = false; // something is painted under the letters' fill
    if (style.box) {
      shadow(!!style.shadow);
      ctx.fillStyle = style.boxColor;
      roundRect(ctx, -lay.w / 2, -lay.h / 2, lay.w, lay.h, Math.min(lay.px * ROUND, lay.w / 2, lay.h / 2));
      ctx.fill();
      under = true;
    }
    if (lay.outline > 0) {
      shadow(!!style.shadow && !under);
      ctx.strokeStyle = style.outlineColor;
      ctx.lineWidth = 2 * lay.outline;
      for (const l of lay.lines) ctx.strokeText(l.words, l.x, l.y);
      under = true;
    }
    shadow(!!style.shadow && !under);
    ctx.fillStyle = style.color;
    for (const l of lay.lines) ctx.fillText(l.words, l.x, l.y);
    ctx.restore();
  }

  function draw(ctx, clip, W, H) {
    const style = styleOf(clip);
    if (style.words === '') return;
    const at = placeOf(clip);
    paint(ctx, layoutOf(style, W, H), style, W / 2 + at.x * W, H / 2 + at.y * H, at.scale, (at.rot * Math.PI) / 180);
  }

  function png(clip, W, H) {
    const canvas = newCanvas(Math.max(1, Math.round(W)), Math.max(1, Math.round(H)));
    draw(canvas.getContext('2d'), clip, W, H);
    return canvas.toDataURL('image/png');
  }

  function box(clip, W, H) {
    const style = styleOf(clip);
    const lay = layoutOf(style, W, H);
    const at = placeOf(clip);
    return {
      cx: W / 2 + at.x * W,
      cy: H / 2 + at.y * H,
      w: lay.w * at.scale,
      h: lay.h * at.scale,
      rot: at.rot,
      scale: at.scale,
      px: lay.px,
      font: lay.font,
      line: lay.step,
      textW: lay.textW,
      textH: lay.textH,
      padX: lay.padX,
      padY: lay.padY,
      radius: lay.px * ROUND,
      outline: lay.outline,
    };
  }

  // The words alone, upright, as big as shown; no side over BIGGEST, so a huge scale draws a
  // smaller picture and w, h still report the size shown (canvas size / less).
  function sprite(clip, W, H, into) {
    const style = styleOf(clip);
    const lay = layoutOf(style, W, H);
    const scale = placeOf(clip).scale;
    const room = Math.ceil((lay.px * 0.5 + lay.outline) * scale) + 2; // the shadow and the outline
    const w = Math.ceil(lay.w * scale) + 2 * room;
    const h = Math.ceil(lay.h * scale) + 2 * room;
    const less = Math.min(1, BIGGEST / Math.max(w, h));
    const cw = Math.max(1, Math.round(w * less));
    const ch = Math.max(1, Math.round(h * less));
    const canvas = into || newCanvas(cw, ch);
    canvas.width = cw; // also clears it
    canvas.height = ch;
    const ctx = canvas.getContext('2d');
    ctx.clearRect(0, 0, cw, ch);
    if (style.words !== '') paint(ctx, lay, style, cw / 2, ch / 2, scale * less, 0);
    return { canvas, w: cw / less, h: ch / less };
  }

  function spriteKey(clip, W, H) {
    return [fontsLoaded, W + 'x' + H, placeOf(clip).scale, JSON.stringify(styleOf(clip))].join('|');
  }

  // Loads the program's font and the shipped faces of every text font, so that the first text
  // picture an export draws is already in its own font. Asked once; failures are ignored.
  function ready() {
    if (fontsPromise) return fontsPromise;
    const fonts = root.document && root.document.fonts;
    const asks = [];
    if (fonts && typeof fonts.load === 'function') {
      for (const f of FONTS) {
        for (const face of ['400', '700', 'italic 400', 'italic 700']) {
          asks.push(Promise.resolve().then(() => fonts.load(face + ' 32px ' + f.css, 'Ag')).catch(() => null));
        }
      }
    }
    fontsPromise = Promise.all(asks).then(() => {
      layouts.clear();
      fontsLoaded += 1;
    });
    return fontsPromise;
  }

  const FennText = { FONTS, DEFAULT, LINE, family, draw, png, box, sprite, spriteKey, ready };
  root.FennText = FennText;
  if (typeof module === 'object' && module.exports) {
    module.exports = Object.assign({}, FennText, { wrap, BIGGEST });
  }
  if (root.document) ready();
})(typeof window !== 'undefined' ? window : globalThis);
