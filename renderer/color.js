// The Color page of the editor: the clips to grade along the top, the nodes of the graded clip's
// grade, and six tools (wheels with the primary sliders, curves, a colour picker, a green-screen
// key, a window with its shape over the preview, LUT files). All colour sums are Grade's; this page
// only changes clip.grade through the session, so every change is an undo step. The preview and
// the scopes stay in view beside it. The pure parts (wheel, curve, picker and window sums) come
// first and also load in node for the tests.
(function () {
'use strict';

const MOST_NODES = 12;
const TICK_MS = 100;
const READ_MS = 90;            // the original picture is on screen this long before it is read
const HOLD_EDGE = 0.000001;    // s: a clip holds [start, start + dur) less this at both ends
const PUCK = 43;               // % of the disc from its middle to the puck at the rim
const WHEEL_DRAG = 0.5, WHEEL_FINE = 0.12;   // puck moves per pointer move, in disc radii
const WHEEL_KEY = 0.02, WHEEL_KEY_BIG = 0.1;
const RING = 0.86;             // the disc's strong outer ring starts here (part of the radius)
const CURVE_MARGIN = 7, CURVE_HIT = 11;      // px
const CURVE_NEAR = 0.012, HUE_LAST = 0.999, CURVE_KEY = 0.01, CURVE_STEPS = 200;
const STRIP_PX = 8;            // px: the hue or grey strip under a shift curve
const PICK_SQUARE = 5, READ_WIDTH = 960, SCOPE_WIDTH = 256, SMALL_PICTURE = 90;
const GREEN_HUE = 120, BLUE_HUE = 230;
const PICK_CHROMA = 0.04, SCREEN_CHROMA = 0.08;
const MOVE_LO = -0.2, MOVE_HI = 1.2, SIZE_LO = 0.02, SIZE_HI = 3, TURN_STEP = 15;  // the knob sits 22 px above (color.css)
const NARROW_PX = 1040, TIGHT_PX = 780;      // panel widths
const DOUBLE_MS = 700;         // a slider's click this recent is part of a double click

const WHEELS = [['lift', 'Shadows'], ['gamma', 'Middle'], ['gain', 'Highlights'], ['offset', 'Everything']];
const TABS = [['wheels', 'Wheels'], ['curves', 'Curves'], ['picker', 'Picker'], ['green', 'Green screen'], ['window', 'Window'], ['lut', 'LUT']];
const KINDS = [['m', 'All'], ['r', 'Red'], ['g', 'Green'], ['b', 'Blue'],
  ['hh', 'Hue vs hue'], ['hs', 'Hue vs colour'], ['hl', 'Hue vs light'], ['ls', 'Light vs colour']];
const VALUE_KINDS = ['m', 'r', 'g', 'b'];
const LINE_RGB = { r: [235, 77, 77], g: [52, 185, 90], b: [70, 130, 240] };
// Keybinds that mean nothing on this page (copy and paste act on grades instead).
const IDLE_KEYS = ['delete', 'split', 'trim.start', 'trim.end', 'duplicate', 'select.all', 'text.add', 'import',
  'zoom.in', 'zoom.out', 'zoom.fit', 'snap', 'key.add', 'freeze'];

const SAY = {
  noGrade: 'There is no grade on this clip yet.',
  copied: 'Grade copied. Pick other clips and press Paste.',
  copyFirst: 'Copy a grade first.',
  pasted: 'Grade pasted.',
  pastedOn: (n) => `Grade pasted on ${n} clips.`,
  emptyTitle: 'Nothing to grade yet',
  emptyText: 'Add a video or a picture to the timeline, then come back.',
  noRead: 'The colour could not be read from the picture.',
  noColour: 'That spot has almost no colour. Click on the coloured background.',
  picked: 'Picked. Now change the wheels: only that colour changes. Shift click adds more.',
  lineFirst: 'Move the line onto the clip first.',
  fileUnread: 'The file could not be read.',
  noLut: 'A LUT is a ready colour style in a .cube file, from a camera maker or a colourist.',
  curveNote: 'Drag a point. Click the line to add one; double click a point to take it away.',
};

const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
const fin = (v) => typeof v === 'number' && Number.isFinite(v);
const clone = (v) => JSON.parse(JSON.stringify(v));

// ---- Wheels --------------------------------------------------------------------------------

// A place pushed back onto the unit circle when it lies outside.
function onDisc(x, y) {
  const r = Math.hypot(x, y);
  return r > 1 ? { x: x / r, y: y / r } : { x, y };
}

// The wheel's place after a pointer move of (dx, dy) screen pixels on a disc of that radius.
function wheelStep(x, y, dx, dy, radius, fine) {
  const k = (fine ? WHEEL_FINE : WHEEL_DRAG) / Math.max(1, radius);
  return onDisc(x + dx * k, y - dy * k);
}

// The puck's place on the disc in percent of its width and height.
function puckAt(x, y) {
  return [50 + x * PUCK, 50 - y * PUCK];
}

// The disc's RGBA pixels: the colour of each direction, a strong ring outside and a faint inside.
function discPixels(size, wheelRgb) {
  const out = new Uint8ClampedArray(size * size * 4);
  const half = size / 2;
  for (let j = 0; j < size; j++) {
    for (let i = 0; i < size; i++) {
      const nx = (i + 0.5 - half) / half, ny = (j + 0.5 - half) / half;
      const r = Math.hypot(nx, ny);
      const edge = clamp((1 - r) * half, 0, 1);
      if (edge <= 0) continue;
      const c = r > 0 ? wheelRgb(nx / r, -ny / r) : [0, 0, 0];
      const o = 4 * (j * size + i);
      for (let k = 0; k < 3; k++) out[o + k] = Math.round(clamp(0.55 + c[k] * 0.75, 0, 1) * 255);
      const inside = r >= RING ? 1 : 0.16 * (r / RING) * (r / RING);
      out[o + 3] = Math.round(255 * inside * edge);
    }
  }
  return out;
}

// ---- Curves --------------------------------------------------------------------------------

const isValueKind = (kind) => VALUE_KINDS.includes(kind);

function freshPoints(kind, G) {
  if (isValueKind(kind)) return [[0, 0], [1, 1]];
  return (kind === 'ls' ? G.LUMA_ANCHORS : G.HUE_ANCHORS).map((x) => [x, 0]);
}

// Whether points of that kind change anything (a value curve off the identity line, a shift
// curve off its middle line).
function curveIsSet(kind, pts) {
  if (!Array.isArray(pts) || !pts.length) return false;
  if (!isValueKind(kind)) return pts.some((p) => Math.abs(p[1]) > 0.000001);
  const xs = pts.map((p) => p[0]);
  return !(pts.length >= 2 && Math.min(...xs) < 0.000001 && Math.max(...xs) > 1 - 0.000001 &&
    pts.every((p) => Math.abs(p[1] - p[0]) <= 0.000001));
}

// The range a point's x may take between its neighbours.
function pointRoom(kind, pts, i) {
  const lo = i > 0 ? pts[i - 1][0] + CURVE_NEAR : 0;
  const top = isValueKind(kind) ? 1 : HUE_LAST;
  const hi = i < pts.length - 1 ? Math.min(top, pts[i + 1][0] - CURVE_NEAR) : top;
  return [lo, hi];
}

// Point i moved to (x, y), kept between its neighbours and inside the graph.
function movePoint(kind, pts, i, x, y) {
  const out = pts.map((p) => [p[0], p[1]]);
  const [lo, hi] = pointRoom(kind, out, i);
  out[i] = [lo <= hi ? clamp(x, lo, hi) : out[i][0], clamp(y, isValueKind(kind) ? 0 : -1, 1)];
  return out;
}

// What a press at (x, y) in curve units takes: an index near it on screen (pixels per unit
// across and up given), else a point near that x, else a new point; gives [points, index].
function pressCurve(kind, pts, x, y, pxX, pxY) {
  let best = -1, bestD = Infinity;
  pts.forEach((p, i) => {
    const d = Math.hypot((p[0] - x) * pxX, (p[1] - y) * pxY);
    if (d < bestD) { bestD = d; best = i; }
  });
  if (best >= 0 && bestD <= CURVE_HIT) return [pts.map((p) => [p[0], p[1]]), best];
  const near = pts.findIndex((p) => Math.abs(p[0] - x) <= CURVE_NEAR);
  if (near >= 0) return [pts.map((p) => [p[0], p[1]]), near];
  const top = isValueKind(kind) ? 1 : HUE_LAST;
  const nx = clamp(x, 0, top), ny = clamp(y, isValueKind(kind) ? 0 : -1, 1);
  const out = pts.map((p) => [p[0], p[1]]);
  let at = out.findIndex((p) => p[0] > nx);
  if (at < 0) at = out.length;
  out.splice(at, 0, [nx, ny]);
  return [out, at];
}

// A value curve keeps its first and last points (and so at least two).
function canRemovePoint(kind, pts, i) {
  if (i < 0 || i >= pts.length) return false;
  if (!isValueKind(kind)) return true;
  return pts.length > 2 && i > 0 && i < pts.length - 1;
}

// ---- Picking a colour ----------------------------------------------------------------------

// The square of PICK_SQUARE pixels around a point given in parts of a w x h picture, kept inside.
function squareAt(w, h, fx, fy) {
  const sw = Math.min(PICK_SQUARE, w), sh = Math.min(PICK_SQUARE, h);
  const half = Math.floor(PICK_SQUARE / 2);
  return {
    x: clamp(Math.round(fx * w) - half, 0, w - sw), y: clamp(Math.round(fy * h) - half, 0, h - sh), w: sw, h: sh,
  };
}

// The mean colour (0..1) of RGBA bytes.
function meanColour(bytes) {
  const n = bytes.length >> 2;
  if (!n) return null;
  const sum = [0, 0, 0];
  for (let i = 0; i < n; i++) for (let k = 0; k < 3; k++) sum[k] += bytes[4 * i + k];
  return sum.map((v) => v / n / 255);
}

// A range {lo, hi} widened to hold v ± by.
function widen(range, v, by) {
  return { lo: clamp(Math.min(range.lo, v - by), 0, 1), hi: clamp(Math.max(range.hi, v + by), 0, 1), soft: range.soft };
}
const around = (v, soft) => ({ lo: clamp(v - 0.3, 0, 1), hi: clamp(v + 0.3, 0, 1), soft });

// The picker after a pick of a colour [h, s, l, c] (Grade.hsl); `add` widens the picker it had.
function pickQual(old, hslc, add, fresh) {
  const [h, s, l, c] = hslc;
  const base = old && typeof old === 'object' ? clone(old) : fresh;
  const had = add && old && typeof old === 'object';
  const q = {
    h: Object.assign({ c: 0, w: 1, soft: 0.05 }, base.h), s: Object.assign({ lo: 0, hi: 1, soft: 0.1 }, base.s),
    l: Object.assign({ lo: 0, hi: 1, soft: 0.1 }, base.l), invert: base.invert === true,
  };
  if (c >= PICK_CHROMA) {
    if (had && q.h.w < 1) {
      let d = h - q.h.c;
      d -= Math.round(d);            // signed distance around the hue circle, -0.5..0.5
      const half = q.h.w / 2;
      if (Math.abs(d) > half) {
        const over = Math.abs(d) - half;
        q.h.c = q.h.c + Math.sign(d) * over / 2;
        q.h.c -= Math.floor(q.h.c);
        q.h.w = Math.min(1, Math.abs(d) + half + 0.02);
      }
    } else if (!had) {
      q.h = { c: h, w: 0.12, soft: 0.05 };
    }
    q.s = had ? widen(q.s, s, 0.05) : around(s, q.s.soft);
  } else if (had) {
    q.h = { c: q.h.c, w: 1, soft: q.h.soft };
    q.s = { lo: 0, hi: Math.max(q.s.hi, 0.15), soft: q.s.soft };
  } else {
    q.h = { c: 0, w: 1, soft: 0.05 };
    q.s = { lo: 0, hi: 0.15, soft: 0.1 };
  }
  q.l = had ? widen(q.l, l, 0.05) : around(l, q.l.soft);
  return q;
}

// ---- The window on the picture -------------------------------------------------------------

const turnBy = (x, y, deg) => {
  const a = deg * Math.PI / 180, c = Math.cos(a), s = Math.sin(a);
  return [x * c - y * s, x * s + y * c];
};
// Degrees put into -90..90: a turned ellipse or box looks the same half a turn on.
function halfTurn(deg) {
  let a = ((deg + 90) % 180 + 180) % 180 - 90;
  if (a === -90) a = 90;
  return a;
}
const wrapTurn = (deg) => ((deg + 180) % 360 + 360) % 360 - 180;

// Where a window falls on the screen for a clip placed at `placed` ({cx, cy, w, h, rot} in screen
// pixels, the cropped picture) with its crop and flips: middle, size and turn as shown.
function windowOnScreen(win, placed, crop, flipH, flipV) {
  const l = crop.l || 0, t = crop.t || 0, r = crop.r || 0, b = crop.b || 0;
  const wholeW = placed.w / (1 - l - r), wholeH = placed.h / (1 - t - b);
  const sx = ((win.x - l) / (1 - l - r) - 0.5) * placed.w * (flipH ? -1 : 1);
  const sy = ((win.y - t) / (1 - t - b) - 0.5) * placed.h * (flipV ? -1 : 1);
  const [dx, dy] = turnBy(sx, sy, placed.rot || 0);
  const sign = (flipH ? -1 : 1) * (flipV ? -1 : 1);
  return {
    cx: placed.cx + dx, cy: placed.cy + dy, w: win.w * wholeW, h: win.h * wholeH,
    turn: halfTurn((placed.rot || 0) + sign * (win.rot || 0)), wholeW, wholeH, sign,
  };
}

// A screen move (dx, dy) as a move of the window's middle, in parts of the whole picture.
function screenToWindow(dx, dy, placed, crop, flipH, flipV) {
  const l = crop.l || 0, t = crop.t || 0, r = crop.r || 0, b = crop.b || 0;
  const [lx, ly] = turnBy(dx, dy, -(placed.rot || 0));
  return [lx * (flipH ? -1 : 1) * (1 - l - r) / placed.w, ly * (flipV ? -1 : 1) * (1 - t - b) / placed.h];
}

const Pure = {
  MOST_NODES, onDisc, wheelStep, puckAt, discPixels, freshPoints, curveIsSet, pointRoom, movePoint, pressCurve,
  canRemovePoint, squareAt, meanColour, pickQual, windowOnScreen, screenToWindow, halfTurn, wrapTurn,
};
if (typeof module === 'object' && module.exports) {
  module.exports = Pure;
  return;
}

// ---- The page ------------------------------------------------------------------------------

const ICON = {
  eye: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M2.5 12s3.5-6.5 9.5-6.5 9.5 6.5 9.5 6.5-3.5 6.5-9.5 6.5S2.5 12 2.5 12z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/><circle cx="12" cy="12" r="3" fill="none" stroke="currentColor" stroke-width="1.8"/></svg>',
  copy: '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="8.5" y="8.5" width="11" height="11" rx="2.5" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M15.5 5.5a2 2 0 0 0-2-2h-7a3 3 0 0 0-3 3v7a2 2 0 0 0 2 2" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/></svg>',
  paste: '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="5" y="5" width="14" height="16" rx="3" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M9 3.5h6v3H9z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/></svg>',
  all: '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="3" y="6" width="5" height="12" rx="1.5" fill="none" stroke="currentColor" stroke-width="1.8"/><rect x="9.5" y="6" width="5" height="12" rx="1.5" fill="none" stroke="currentColor" stroke-width="1.8"/><rect x="16" y="6" width="5" height="12" rx="1.5" fill="none" stroke="currentColor" stroke-width="1.8"/></svg>',
  reset: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M5 12a7 7 0 1 0 2.1-5M5 4.5V9h4.5" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>',
  add: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 5v14M5 12h14" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>',
  power: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 3.5v8M7 6.5a7 7 0 1 0 10 0" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round"/></svg>',
  bin: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M4.5 7h15M10 7V4.5h4V7M6.5 7l1 12.5h9l1-12.5" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>',
  drop: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M14 6l4 4M4.5 19.5l1-4L15 6l3 3-9.5 9.5z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/></svg>',
  file: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 4.5V15M7.5 10.5L12 15l4.5-4.5M5 14.5v3a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-3" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round"/></svg>',
};

const st = {
  on: false, built: false, parts: null, panel: null, over: null, scopesEl: null, subs: false,
  tab: 'wheels', kind: 'm', current: null, picked: {}, seeds: {}, copied: null,
  original: false, showPicked: false, picking: '', reading: null, pending: '',
  point: -1, drag: null, tick: 0, toolKey: '', stripKey: '', refreshers: [], readTimer: 0, swallow: false,
};

function S() { return window.Session; }
function G() { return window.Grade; }
function M() { return window.FennModel; }
function project() { return S() ? S().project : null; }
function say(text, isError) { if (typeof window.toast === 'function') window.toast(text, !!isError); }
function redraw() { const s = window.Stage; if (s && typeof s.redraw === 'function') s.redraw(); }

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}
function button(cls, words, icon, tip) {
  const b = el('button', cls);
  b.type = 'button';
  if (icon) b.insertAdjacentHTML('beforeend', ICON[icon]);
  if (words) b.append(el('span', '', words));
  if (tip) { b.dataset.tip = tip; b.title = tip; }
  if (!words && tip) b.setAttribute('aria-label', tip);
  return b;
}

// ---- Clips and nodes -----------------------------------------------------------------------

const visual = (c) => !!c && (c.type === 'video' || c.type === 'image');
const holds = (c, t) => c.start - HOLD_EDGE <= t && t < c.start + c.dur - HOLD_EDGE;

function gradable(p) {
  const out = [];
  for (const t of p && Array.isArray(p.tracks) ? p.tracks : []) {
    if (!t || t.kind === 'audio' || !Array.isArray(t.clips)) continue;
    for (const c of t.clips) if (visual(c)) out.push(c);
  }
  return out.sort((a, b) => a.start - b.start);
}
function clipOf(id) {
  const f = id && S() ? S().clip(id) : null;
  return f && visual(f.clip) && f.track.kind !== 'audio' ? f.clip : null;
}
const current = () => clipOf(st.current);
const hasNodes = (c) => !!(c && c.grade && Array.isArray(c.grade.nodes) && c.grade.nodes.length);
function seedOf(id) {
  if (!st.seeds[id]) st.seeds[id] = G().node();
  return st.seeds[id];
}
const nodesOf = (c) => (hasNodes(c) ? c.grade.nodes : c ? [seedOf(c.id)] : []);
const indexOf = (c) => clamp(st.picked[c.id] || 0, 0, Math.max(0, nodesOf(c).length - 1));
function nodeNow() {
  const c = current();
  return c ? nodesOf(c)[indexOf(c)] || null : null;
}

// A change to the picked node of a clip, for the session (the clip gets its seed node first).
function change(id, fn) {
  return function (p) {
    const f = M().find(p, id);
    if (!f || !visual(f.clip)) return undefined;
    const c = f.clip;
    if (!hasNodes(c)) c.grade = Object.assign({}, c.grade && typeof c.grade === 'object' ? c.grade : {}, { nodes: [clone(seedOf(id))] });
    const i = clamp(st.picked[id] || 0, 0, c.grade.nodes.length - 1);
    return fn(c.grade.nodes[i], c, i, p);
  };
}
function flush() {
  const label = st.pending;
  st.pending = '';
  return !!(label && S() && S().commit(label));
}
function edit(label, fn) {
  flush();
  if (!st.current || !S()) return undefined;
  return S().edit(label, change(st.current, fn));
}
function live(label, fn) {
  if (!st.current || !S()) return;
  if (st.pending && st.pending !== label) flush();
  st.pending = label;
  S().live(change(st.current, fn));
}

// Which clip is graded: the picked videos and pictures first, else the one graded before, else
// the top-most picture under the line, else the first; it is then selected.
function choose() {
  const p = project();
  if (!p) { st.current = null; return; }
  const list = gradable(p);
  const picked = S().sel.map(clipOf).filter(Boolean);
  let id = null;
  if (picked.length) id = picked.some((c) => c.id === st.current) ? st.current : picked[0].id;
  else if (clipOf(st.current)) id = st.current;
  else id = underLine() || (list[0] ? list[0].id : null);
  st.current = id;
  if (id && !picked.length) S().select([id]);
}
function underLine() {
  const p = project();
  const t = S().time;
  const layers = M() && M().layersAt ? M().layersAt(p, t).filter((l) => visual(l.clip)) : [];
  if (layers.length) return layers[layers.length - 1].clip.id;
  const c = gradable(p).filter((x) => holds(x, t)).pop();
  return c ? c.id : null;
}
function lineInto(c) {
  S().pause();
  S().seek(c.start + Math.min(c.dur / 2, 0.5));
}

function setCurrent(id) {
  if (id === st.current) return;
  flush();
  st.current = id;
  st.point = -1;
}

// ---- What the preview shows ----------------------------------------------------------------

function wantedShow() {
  const c = current();
  if (!st.on || !c) return null;
  if (st.original || st.reading) return { id: c.id, index: indexOf(c), mode: 'original' };
  if (st.showPicked && (st.tab === 'picker' || st.tab === 'window') && hasNodes(c)) return { id: c.id, index: indexOf(c), mode: 'picked' };
  return null;
}
function updateShow() {
  const g = G();
  if (!g || !g.show) return;
  const want = wantedShow();
  const seen = g.seen();
  const same = want ? !!seen && seen.id === want.id && seen.index === want.index && seen.mode === want.mode : !seen;
  if (same) return;
  if (want) g.show(want.id, want.index, want.mode);
  else g.show(null);
  redraw();
}

// ---- Building the page ---------------------------------------------------------------------

function build(panel) {
  panel.replaceChildren();
  const page = el('div', 'co-page');
  const top = el('div', 'co-top');
  const strip = el('div', 'co-clips');
  strip.setAttribute('role', 'group');
  strip.setAttribute('aria-label', 'Clips to grade');
  const acts = el('div', 'co-actions');
  acts.append(
    button('btn small ghost co-act', 'Original', 'eye', 'The picture without the grade'),
    button('btn small ghost co-act', 'Copy', 'copy', 'Copy the grade'),
    button('btn small ghost co-act', 'Paste', 'paste', 'Paste the grade on the picked clips'),
    button('btn small ghost co-act', 'Paste on all', 'all', 'Paste the grade on every clip'),
    button('btn small ghost co-act', 'Reset', 'reset', 'Take the grade off'));
  const [orig, copy, paste, all, reset] = acts.children;
  orig.dataset.do = 'original'; orig.dataset.keybind = 'grade.original';
  copy.dataset.do = 'copy'; copy.dataset.keybind = 'copy';
  paste.dataset.do = 'paste'; paste.dataset.keybind = 'paste';
  all.dataset.do = 'paste-all';
  reset.dataset.do = 'reset';
  top.append(strip, acts);

  const bar = el('div', 'co-bar');
  const nodes = el('div', 'co-nodes');
  const tabs = el('div', 'seg co-tabs');
  tabs.setAttribute('role', 'tablist');
  for (const [id, name] of TABS) {
    const b = button('', name);
    b.dataset.tab = id;
    b.setAttribute('role', 'tab');
    tabs.append(b);
  }
  bar.append(nodes, tabs);
  const tool = el('div', 'co-tool');
  const empty = el('div', 'co-empty');
  empty.append(el('strong', '', SAY.emptyTitle), el('p', '', SAY.emptyText));
  page.append(top, bar, tool, empty);
  panel.append(page);
  st.panel = page;
  st.built = true;

  strip.addEventListener('click', onStrip);
  acts.addEventListener('click', (e) => {
    const b = e.target instanceof Element && e.target.closest('[data-do]');
    if (!b) return;
    const what = b.dataset.do;
    if (what === 'original') setOriginal(!st.original);
    else if (what === 'copy') copyGrade();
    else if (what === 'paste') pasteGrade(false);
    else if (what === 'paste-all') pasteGrade(true);
    else if (what === 'reset') resetGrade();
  });
  nodes.addEventListener('click', onNodes);
  tabs.addEventListener('click', (e) => {
    const b = e.target instanceof Element && e.target.closest('[data-tab]');
    if (b) setTab(b.dataset.tab);
  });
  new ResizeObserver(() => {
    const w = page.clientWidth;
    if (!w) return;
    page.classList.toggle('narrow', w < NARROW_PX);
    page.classList.toggle('tight', w < TIGHT_PX);
  }).observe(page);
  if (window.WLKeybinds) window.WLKeybinds.titles();
}

function $p(sel) { return st.panel ? st.panel.querySelector(sel) : null; }

function draw() {
  if (!st.built) return;
  const p = project();
  const list = gradable(p);
  const none = !list.length || !current();
  st.panel.classList.toggle('none', none);
  drawStrip(list);
  drawActions();
  drawNodes();
  for (const b of st.panel.querySelectorAll('.co-tabs [data-tab]')) {
    const on = b.dataset.tab === st.tab;
    b.classList.toggle('on', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  drawTool();
  placeShape();
  markPicking();
}

function drawStrip(list) {
  const strip = $p('.co-clips');
  const p = project();
  const key = list.map((c) => c.id + ':' + c.media + ':' + c.start + ':' + c.dur + ':' + (c.in || 0)).join('|');
  if (key !== st.stripKey) {
    st.stripKey = key;
    strip.replaceChildren();
    list.forEach((c, i) => {
      const b = el('button', 'co-clip');
      b.type = 'button';
      b.dataset.id = c.id;
      const m = p && Array.isArray(p.media) ? p.media.find((x) => x && x.id === c.media) : null;
      b.setAttribute('aria-label', 'Clip ' + (i + 1) + (m && m.name ? ': ' + m.name : ''));
      const img = el('img', 'co-clip-pic');
      img.alt = '';
      img.draggable = false;
      b.append(img, el('span', 'co-clip-num', String(i + 1)), el('span', 'co-clip-dot'));
      strip.append(b);
      const L = window.Library;
      if (m && L && typeof L.picture === 'function') {
        const t = M() && M().fileTime ? M().fileTime(c, c.start + Math.min(0.5, c.dur / 2)) : (c.in || 0);
        Promise.resolve(L.picture(m, t, SMALL_PICTURE)).then((src) => { if (src) img.src = src; }, () => {});
      }
    });
  }
  const sel = S() ? S().sel : [];
  for (const b of strip.children) {
    const c = clipOf(b.dataset.id);
    b.classList.toggle('on', b.dataset.id === st.current);
    b.classList.toggle('picked', b.dataset.id !== st.current && sel.includes(b.dataset.id));
    b.classList.toggle('graded', !!c && G().isGraded(c));
    b.setAttribute('aria-pressed', b.dataset.id === st.current ? 'true' : 'false');
  }
}

function drawActions() {
  const c = current();
  const orig = $p('[data-do="original"]');
  orig.classList.toggle('on', st.original);
  orig.setAttribute('aria-pressed', st.original ? 'true' : 'false');
  $p('[data-do="reset"]').disabled = !hasNodes(c);
  $p('[data-do="copy"]').disabled = !c;
}

function drawNodes() {
  const box = $p('.co-nodes');
  const c = current();
  box.replaceChildren(el('span', 'co-cap', 'Nodes'));
  if (!c) return;
  const list = nodesOf(c);
  const at = indexOf(c);
  list.forEach((n, i) => {
    const b = button('co-node', String(i + 1));
    b.dataset.node = String(i);
    b.classList.toggle('on', i === at);
    b.classList.toggle('set', !G().isNeutral(n));
    b.classList.toggle('off', !!n && n.on === false);
    b.setAttribute('aria-pressed', i === at ? 'true' : 'false');
    b.setAttribute('aria-label', 'Node ' + (i + 1) + (n && n.on === false ? ', off' : ''));
    box.append(b);
  });
  const add = button('fr-btn co-node-do', '', 'add', 'Add a node');
  add.dataset.do = 'add'; add.dataset.keybind = 'node.add';
  add.disabled = list.length >= MOST_NODES;
  const onoff = button('fr-btn co-node-do', '', 'power', 'Turn the node on or off');
  onoff.dataset.do = 'toggle'; onoff.dataset.keybind = 'node.toggle';
  onoff.classList.toggle('on', list[at] && list[at].on !== false);
  const del = button('fr-btn co-node-do', '', 'bin', 'Delete the node');
  del.dataset.do = 'delete';
  del.disabled = !hasNodes(c);
  box.append(add, onoff, del);
  if (window.WLKeybinds) window.WLKeybinds.titles();
}

// ---- Top bar and node actions --------------------------------------------------------------

function onStrip(e) {
  const b = e.target instanceof Element && e.target.closest('.co-clip');
  if (!b) return;
  const id = b.dataset.id;
  flush();
  if (e.shiftKey || e.ctrlKey || e.metaKey) {
    const sel = S().sel;
    S().select(sel.includes(id) ? sel.filter((x) => x !== id) : sel.concat([id]));
    choose();
  } else {
    setCurrent(id);
    S().select([id]);
  }
  const c = current();
  if (c && !holds(c, S().time)) lineInto(c);
  draw();
  updateShow();
}

function onNodes(e) {
  const b = e.target instanceof Element && e.target.closest('button');
  if (!b || !current()) return;
  if (b.dataset.node !== undefined) pickNode(Number(b.dataset.node));
  else if (b.dataset.do === 'add') addNode();
  else if (b.dataset.do === 'toggle') toggleNode();
  else if (b.dataset.do === 'delete') deleteNode();
}

function pickNode(i) {
  const c = current();
  if (!c || i === indexOf(c)) return;
  flush();
  st.picked[c.id] = i;
  st.point = -1;
  draw();
  updateShow();
}

function addNode() {
  const c = current();
  if (!c || nodesOf(c).length >= MOST_NODES) return;
  const at = indexOf(c);
  flush();
  const fresh = G().node();
  S().edit('Add a node', change(c.id, (n, clip, i) => { clip.grade.nodes.splice(i + 1, 0, fresh); }));
  st.picked[c.id] = at + 1;
  draw();
  updateShow();
}
function toggleNode() {
  if (!current()) return;
  edit('Node on or off', (n) => { n.on = n.on === false; });
}
function deleteNode() {
  const c = current();
  if (!hasNodes(c)) return;
  const at = indexOf(c);
  flush();
  S().edit('Delete a node', change(c.id, (n, clip, i) => {
    clip.grade.nodes.splice(i, 1);
    if (!clip.grade.nodes.length) clip.grade = null;
  }));
  st.picked[c.id] = Math.max(0, at - 1);
  draw();
  updateShow();
}

function setOriginal(on) {
  st.original = !!on;
  drawActions();
  updateShow();
}

function copyGrade() {
  const c = current();
  if (!hasNodes(c)) { say(SAY.noGrade); return; }
  st.copied = clone(c.grade);
  say(SAY.copied);
}

function pasteGrade(all) {
  if (!st.copied) { say(SAY.copyFirst); return; }
  flush();
  const picked = S().sel.map(clipOf).filter(Boolean).map((c) => c.id);
  const ids = all ? gradable(project()).map((c) => c.id) : picked.length ? picked : st.current ? [st.current] : [];
  if (!ids.length) return;
  const copied = st.copied;
  S().edit('Paste the grade', (p) => {
    for (const id of ids) {
      const f = M().find(p, id);
      if (!f || !visual(f.clip)) continue;
      const g = clone(copied);
      g.nodes = (Array.isArray(g.nodes) ? g.nodes : []).map((n) => Object.assign({}, n, { id: G().node().id }));
      f.clip.grade = g;
    }
  });
  say(ids.length === 1 ? SAY.pasted : SAY.pastedOn(ids.length));
}

function resetGrade() {
  const c = current();
  if (!hasNodes(c)) return;
  flush();
  const id = c.id;
  S().edit('Reset the grade', (p) => {
    const f = M().find(p, id);
    if (f) f.clip.grade = null;
  });
  st.picked[id] = 0;
}

function setTab(tab) {
  if (tab === st.tab || !TABS.some((t) => t[0] === tab)) return;
  flush();
  st.tab = tab;
  st.picking = '';
  st.point = -1;
  draw();
  updateShow();
}

// ---- Sliders -------------------------------------------------------------------------------

// A slider row (name, track, number). o: {name, min, max, step, fresh, get(node) → shown value,
// put(node, shown value), label (undo name of a move), reset (undo name of a reset), off(node)}.
function slider(o) {
  const row = el('div', 'co-slider');
  const name = el('span', 'co-name', o.name);
  name.title = 'Double click to set it back';
  const track = el('input', 'co-track');
  track.type = 'range';
  track.min = String(o.min);
  track.max = String(o.max);
  track.step = String(o.step || 1);
  track.setAttribute('aria-label', o.aria || o.name);
  const num = el('input', 'co-num');
  num.type = 'text';
  num.inputMode = 'decimal';
  num.spellcheck = false;
  num.setAttribute('aria-label', o.aria || o.name);
  row.append(name, track, num);
  const digits = (o.step || 1) < 1 ? 1 : 0;
  const shown = (n) => { const v = o.get(n || {}); return fin(v) ? v : o.fresh; };
  const put = (v) => (n, c) => o.put(n, clamp(v, o.min, o.max), c);
  function paint(n) {
    const v = shown(n);
    track.value = String(v);
    track.style.setProperty('--fill', ((clamp(v, o.min, o.max) - o.min) / (o.max - o.min) * 100).toFixed(2) + '%');
    if (document.activeElement !== num) num.value = Number(v).toFixed(digits);
    const off = !!(o.off && o.off(n || {}));
    track.disabled = off;
    num.disabled = off;
    row.classList.toggle('off', off);
  }
  // The first click of a double click on the track has moved the slider: that step is taken
  // back, so the double click is one reset step.
  let clicked = 0;
  track.addEventListener('input', () => live(o.label, put(Number(track.value))));
  track.addEventListener('change', () => { if (flush()) clicked = performance.now(); });
  const reset = (e) => {
    if (track.disabled) return;
    if (e.currentTarget === track && performance.now() - clicked < DOUBLE_MS && S().undoLabel === o.label) S().undo();
    clicked = 0;
    edit(o.reset, put(o.fresh));
  };
  name.addEventListener('dblclick', reset);
  track.addEventListener('dblclick', reset);
  num.addEventListener('focus', () => num.select());
  num.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === 'Escape') paint(nodeNow());
      num.blur();
    }
  });
  num.addEventListener('change', () => {
    const v = Number(String(num.value).replace(',', '.').replace(/[^0-9.+-]/g, ''));
    if (num.value.trim() !== '' && Number.isFinite(v)) edit(o.label, put(v));
    paint(nodeNow());
  });
  st.refreshers.push(paint);
  return row;
}

// A slider on a field of a part of the node (picker, key, window, LUT) that is made fresh first.
function partSlider(partName, fresh, path, scale, o) {
  const [a, b] = path;
  const obj = (v) => (v && typeof v === 'object' ? v : null);
  return slider(Object.assign({
    get: (n) => {
      const f = fresh(), part = obj(n[partName]);
      const v = b ? (part && obj(part[a]) && fin(part[a][b]) ? part[a][b] : f[a][b]) : (part && fin(part[a]) ? part[a] : f[a]);
      return v * scale;
    },
    put: (n, v) => {
      const part = Object.assign(fresh(), n[partName] && typeof n[partName] === 'object' ? n[partName] : {});
      if (b) part[a] = Object.assign(fresh()[a], part[a] || {}, { [b]: v / scale });
      else part[a] = v / scale;
      n[partName] = part;
    },
  }, o));
}

function group(caption, ...parts) {
  const g = el('div', 'co-group');
  if (caption) g.append(el('div', 'co-cap', caption));
  const grid = el('div', 'co-grid');
  grid.append(...parts);
  g.append(grid);
  return g;
}

function toggleButton(words, cls, isOn, act, icon) {
  const b = button('btn small co-toggle ' + (cls || ''), words, icon);
  b.addEventListener('click', act);
  st.refreshers.push((n) => {
    const on = !!isOn(n || {});
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  });
  return b;
}

// ---- The tool area -------------------------------------------------------------------------

function drawTool() {
  const c = current();
  const n = nodeNow();
  const key = [st.tab, c ? c.id : '', c ? indexOf(c) : '', n ? n.id : '', st.tab === 'curves' ? st.kind : ''].join('|');
  if (key !== st.toolKey) {
    st.toolKey = key;
    const tool = $p('.co-tool');
    st.refreshers = [];
    tool.replaceChildren();
    if (c) tool.append(TOOLS[st.tab]());
  }
  refreshTool();
}
function refreshTool() {
  const n = nodeNow();
  for (const fn of st.refreshers) fn(n);
}

const TOOLS = { wheels: wheelsTool, curves: curvesTool, picker: pickerTool, green: greenTool, window: windowTool, lut: lutTool };

// Wheels and primary sliders.
let discCache = null;
function discPicture(size) {
  if (discCache && discCache.width === size) return discCache;
  const c = document.createElement('canvas');
  c.width = c.height = size;
  const g = c.getContext('2d');
  g.putImageData(new ImageData(discPixels(size, G().wheelRgb), size, size), 0, 0);
  discCache = c;
  return c;
}

const wheelOf = (n, key) => Object.assign({ x: 0, y: 0, m: 0 }, n && n[key] && typeof n[key] === 'object' ? n[key] : {});
const setWheel = (key, part) => (n) => { n[key] = Object.assign(wheelOf(n, key), part); };

function wheelPart(key, name) {
  const box = el('div', 'co-wheel');
  const head = el('div', 'co-wheel-head');
  const reset = button('co-wheel-reset', '', 'reset', 'Reset ' + name.toLowerCase());
  head.append(el('span', 'co-wheel-name', name), reset);
  const disc = el('div', 'co-disc');
  disc.tabIndex = 0;
  disc.dataset.wheel = key;
  disc.setAttribute('role', 'slider');
  disc.setAttribute('aria-label', name);
  const paint = el('canvas', 'co-disc-paint');
  paint.width = paint.height = 280;
  paint.getContext('2d').drawImage(discPicture(280), 0, 0);
  const puck = el('span', 'co-puck');
  disc.append(paint, el('span', 'co-disc-mid'), puck);
  const master = slider({
    name: '', aria: name + ' brightness', min: -100, max: 100, step: 1, fresh: 0,
    get: (n) => wheelOf(n, key).m * 100, put: (n, v) => setWheel(key, { m: v / 100 })(n),
    label: name, reset: 'Reset ' + name.toLowerCase(),
  });
  master.classList.add('co-master');
  box.append(head, disc, master);
  st.refreshers.push((n) => {
    const w = wheelOf(n, key);
    const [left, top] = puckAt(w.x, w.y);
    puck.style.left = left + '%';
    puck.style.top = top + '%';
    disc.setAttribute('aria-valuetext', w.x.toFixed(2) + ', ' + w.y.toFixed(2));
  });
  reset.addEventListener('click', () => edit('Reset ' + name.toLowerCase(), setWheel(key, { x: 0, y: 0, m: 0 })));
  disc.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    disc.focus();
    disc.setPointerCapture(e.pointerId);
    const w = wheelOf(nodeNow(), key);
    st.drag = { x: w.x, y: w.y, px: e.clientX, py: e.clientY, radius: disc.getBoundingClientRect().width / 2 };
  });
  disc.addEventListener('pointermove', (e) => {
    const d = st.drag;
    if (!d || !disc.hasPointerCapture(e.pointerId)) return;
    const next = wheelStep(d.x, d.y, e.clientX - d.px, e.clientY - d.py, d.radius, e.shiftKey);
    d.x = next.x; d.y = next.y; d.px = e.clientX; d.py = e.clientY;
    live(name, setWheel(key, { x: next.x, y: next.y }));
  });
  const up = () => { st.drag = null; flush(); };
  disc.addEventListener('pointerup', up);
  disc.addEventListener('pointercancel', up);
  disc.addEventListener('dblclick', () => edit(name, setWheel(key, { x: 0, y: 0 })));
  disc.addEventListener('keydown', (e) => {
    const by = e.shiftKey ? WHEEL_KEY_BIG : WHEEL_KEY;
    const move = { ArrowLeft: [-by, 0], ArrowRight: [by, 0], ArrowUp: [0, by], ArrowDown: [0, -by] }[e.key];
    if (!move && e.key !== 'Delete' && e.key !== 'Backspace') return;
    e.preventDefault();
    e.stopPropagation();
    if (!move) { edit(name, setWheel(key, { x: 0, y: 0 })); return; }
    const w = wheelOf(nodeNow(), key);
    edit(name, setWheel(key, onDisc(w.x + move[0], w.y + move[1])));
  });
  return box;
}

// [name, field, min, max, step, fresh, scale]
const PRIMARIES = [
  ['Warmth', 'temp', -100, 100, 1, 0, 1], ['Tint', 'tint', -100, 100, 1, 0, 1],
  ['Contrast', 'contrast', -100, 100, 1, 0, 1], ['Pivot', 'pivot', 0, 100, 0.5, 43.5, 100],
  ['Shadows', 'shadows', -100, 100, 1, 0, 1], ['Highlights', 'highlights', -100, 100, 1, 0, 1],
  ['Saturation', 'sat', -100, 100, 1, 0, 1], ['Hue', 'hue', -180, 180, 1, 0, 1],
];

function wheelsTool() {
  const box = el('div', 'co-wheels-tool');
  const wheels = el('div', 'co-wheels');
  for (const [key, name] of WHEELS) wheels.append(wheelPart(key, name));
  const grid = el('div', 'co-grid co-primaries');
  for (const [name, field, min, max, step, fresh, scale] of PRIMARIES) {
    grid.append(slider({
      name, min, max, step, fresh, label: name, reset: 'Reset ' + name.toLowerCase(),
      get: (n) => (fin(n[field]) ? n[field] * scale : field === 'pivot' ? G().PIVOT * scale : 0),
      put: (n, v) => { n[field] = v / scale; },
    }));
  }
  box.append(wheels, grid);
  return box;
}

// Curves.
const kindName = (kind) => KINDS.find((k) => k[0] === kind)[1];
function storedPoints(n, kind) {
  const part = isValueKind(kind) ? n && n.curves : n && n.hueCurves;
  const pts = part && typeof part === 'object' ? part[kind] : null;
  return Array.isArray(pts) ? pts : null;
}
function pointsOf(n, kind) {
  const pts = storedPoints(n, kind);
  const list = pts ? pts.filter((p) => Array.isArray(p) && fin(p[0]) && fin(p[1])).map((p) => [p[0], p[1]]) : freshPoints(kind, G());
  return list.sort((a, b) => a[0] - b[0]);
}
const setPoints = (kind, pts) => (n) => {
  const field = isValueKind(kind) ? 'curves' : 'hueCurves';
  n[field] = Object.assign({}, n[field] && typeof n[field] === 'object' ? n[field] : {}, { [kind]: pts.map((p) => [p[0], p[1]]) });
};
const dropPoints = (kind) => (n) => {
  const field = isValueKind(kind) ? 'curves' : 'hueCurves';
  if (!n[field] || typeof n[field] !== 'object') return;
  const rest = Object.assign({}, n[field]);
  delete rest[kind];
  n[field] = Object.keys(rest).length ? rest : null;
};

function curvesTool() {
  const box = el('div', 'co-curves-tool');
  const side = el('div', 'co-curve-side');
  const kinds = el('div', 'co-kinds');
  for (const [kind, name] of KINDS) {
    const b = button('co-kind', name);
    b.dataset.kind = kind;
    kinds.append(b);
  }
  kinds.addEventListener('click', (e) => {
    const b = e.target instanceof Element && e.target.closest('[data-kind]');
    if (!b || b.dataset.kind === st.kind) return;
    flush();
    st.kind = b.dataset.kind;
    st.point = -1;
    drawTool();
  });
  const reset = button('btn small co-curve-reset', 'Reset this curve', 'reset');
  reset.addEventListener('click', () => {
    st.point = -1;
    edit('Reset curve ' + kindName(st.kind), dropPoints(st.kind));
  });
  side.append(kinds, reset, el('p', 'co-note', SAY.curveNote));
  const graph = el('canvas', 'co-graph');
  graph.tabIndex = 0;
  graph.setAttribute('role', 'img');
  graph.setAttribute('aria-label', 'Curve ' + kindName(st.kind));
  box.append(side, graph);
  st.refreshers.push((n) => {
    for (const b of kinds.children) {
      b.classList.toggle('on', b.dataset.kind === st.kind);
      b.classList.toggle('set', curveIsSet(b.dataset.kind, storedPoints(n, b.dataset.kind)));
      b.setAttribute('aria-pressed', b.dataset.kind === st.kind ? 'true' : 'false');
    }
    requestAnimationFrame(() => paintCurve(graph, nodeNow()));
  });
  wireGraph(graph);
  new ResizeObserver(() => paintCurve(graph, nodeNow())).observe(graph);
  return box;
}

// The graph's inner box and the sums between curve units and its pixels.
function graphBox(graph) {
  const r = graph.getBoundingClientRect();
  const w = Math.max(1, r.width - 2 * CURVE_MARGIN), h = Math.max(1, r.height - 2 * CURVE_MARGIN);
  const value = isValueKind(st.kind);
  return {
    r, w, h, value,
    toX: (x) => CURVE_MARGIN + x * w,
    toY: (y) => CURVE_MARGIN + (value ? 1 - y : (1 - y) / 2) * h,
    fromX: (px) => (px - CURVE_MARGIN) / w,
    fromY: (py) => (value ? 1 - (py - CURVE_MARGIN) / h : 1 - 2 * (py - CURVE_MARGIN) / h),
    pxX: w, pxY: value ? h : h / 2,
  };
}

function paintCurve(graph, n) {
  if (!graph.isConnected) return;
  const b = graphBox(graph);
  const dpr = window.devicePixelRatio || 1;
  const W = Math.round(b.r.width * dpr), H = Math.round(b.r.height * dpr);
  if (!W || !H) return;
  if (graph.width !== W || graph.height !== H) { graph.width = W; graph.height = H; }
  const g = graph.getContext('2d');
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, b.r.width, b.r.height);
  const css = getComputedStyle(graph);
  const text = css.getPropertyValue('--text').trim() || '#888';
  const line = css.getPropertyValue('--line').trim() || '#888';
  const kind = st.kind;
  const x0 = CURVE_MARGIN, y0 = CURVE_MARGIN;
  g.strokeStyle = line;
  g.lineWidth = 1;
  g.setLineDash([]);
  for (let i = 0; i <= 4; i++) {
    g.beginPath();
    g.moveTo(x0 + b.w * i / 4, y0); g.lineTo(x0 + b.w * i / 4, y0 + b.h);
    g.moveTo(x0, y0 + b.h * i / 4); g.lineTo(x0 + b.w, y0 + b.h * i / 4);
    g.stroke();
  }
  if (!b.value) {
    for (let i = 0; i < b.w; i++) {
      const u = i / b.w;
      const c = kind === 'ls' ? [u, u, u] : G().hueRgb(u * 360);
      g.fillStyle = 'rgb(' + c.map((v) => Math.round(v * 255)).join(',') + ')';
      g.fillRect(x0 + i, y0 + b.h - STRIP_PX, 1.5, STRIP_PX);
    }
  }
  g.strokeStyle = text;
  g.globalAlpha = 0.45;
  g.setLineDash([4, 4]);
  g.beginPath();
  if (b.value) { g.moveTo(b.toX(0), b.toY(0)); g.lineTo(b.toX(1), b.toY(1)); }
  else { g.moveTo(b.toX(0), b.toY(0)); g.lineTo(b.toX(1), b.toY(0)); }
  g.stroke();
  g.setLineDash([]);
  g.globalAlpha = 1;
  const pts = pointsOf(n, kind);
  const f = G().curve(pts, !b.value);
  const rgb = LINE_RGB[kind];
  g.strokeStyle = rgb ? 'rgb(' + rgb.join(',') + ')' : text;
  g.lineWidth = 2;
  g.beginPath();
  for (let i = 0; i <= CURVE_STEPS; i++) {
    const x = i / CURVE_STEPS;
    const y = clamp(f(x), b.value ? 0 : -1, 1);
    if (i) g.lineTo(b.toX(x), b.toY(y)); else g.moveTo(b.toX(x), b.toY(y));
  }
  g.stroke();
  pts.forEach((p, i) => {
    g.beginPath();
    g.arc(b.toX(p[0]), b.toY(p[1]), i === st.point ? 5.5 : 4.5, 0, Math.PI * 2);
    g.fillStyle = i === st.point ? g.strokeStyle : css.getPropertyValue('--card').trim() || '#fff';
    g.fill();
    g.lineWidth = 2;
    g.stroke();
  });
}

function wireGraph(graph) {
  const at = (e, b) => [b.fromX(e.clientX - b.r.left), b.fromY(e.clientY - b.r.top)];
  graph.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    graph.focus();
    const kind = st.kind;
    const b = graphBox(graph);
    const [x, y] = at(e, b);
    const before = pointsOf(nodeNow(), kind);
    const [pts, i] = pressCurve(kind, before, x, y, b.pxX, b.pxY);
    st.point = i;
    st.drag = { kind, pts, i };
    graph.setPointerCapture(e.pointerId);
    if (pts.length !== before.length) live('Curve ' + kindName(kind), setPoints(kind, pts));
    else paintCurve(graph, nodeNow());
  });
  graph.addEventListener('pointermove', (e) => {
    const d = st.drag;
    if (!d || !graph.hasPointerCapture(e.pointerId)) return;
    const b = graphBox(graph);
    const [x, y] = at(e, b);
    d.pts = movePoint(d.kind, d.pts, d.i, x, y);
    live('Curve ' + kindName(d.kind), setPoints(d.kind, d.pts));
  });
  const up = () => { st.drag = null; flush(); };
  graph.addEventListener('pointerup', up);
  graph.addEventListener('pointercancel', up);
  const remove = (i) => {
    const kind = st.kind;
    const pts = pointsOf(nodeNow(), kind);
    if (!canRemovePoint(kind, pts, i)) return;
    pts.splice(i, 1);
    st.point = -1;
    edit('Curve ' + kindName(kind), setPoints(kind, pts));
  };
  graph.addEventListener('dblclick', (e) => {
    const b = graphBox(graph);
    const pts = pointsOf(nodeNow(), st.kind);
    const px = e.clientX - b.r.left, py = e.clientY - b.r.top;
    const i = pts.findIndex((p) => Math.hypot(b.toX(p[0]) - px, b.toY(p[1]) - py) <= CURVE_HIT);
    if (i >= 0) remove(i);
  });
  graph.addEventListener('keydown', (e) => {
    const move = { ArrowLeft: [-CURVE_KEY, 0], ArrowRight: [CURVE_KEY, 0], ArrowUp: [0, CURVE_KEY], ArrowDown: [0, -CURVE_KEY] }[e.key];
    if (!move && e.key !== 'Delete' && e.key !== 'Backspace') return;
    e.preventDefault();
    e.stopPropagation();
    const kind = st.kind;
    const pts = pointsOf(nodeNow(), kind);
    if (st.point < 0 || st.point >= pts.length) return;
    if (!move) { remove(st.point); return; }
    const p = pts[st.point];
    edit('Curve ' + kindName(kind), setPoints(kind, movePoint(kind, pts, st.point, p[0] + move[0], p[1] + move[1])));
  });
}

// The colour picker.
function arm(what) {
  st.picking = st.picking === what ? '' : what;
  refreshTool();
  markPicking();
}
function markPicking() {
  const stage = st.parts && st.parts.stage;
  if (stage) stage.classList.toggle('co-picking', st.on && !!st.picking);
}
function setShowPicked(on) {
  st.showPicked = !!on;
  refreshTool();
  updateShow();
}

function pickerTool() {
  const box = el('div', 'co-picker-tool');
  const q = () => G().qualifier();
  const row = el('div', 'co-row');
  row.append(
    toggleButton('Pick from the picture', '', () => st.picking === 'qual', () => arm('qual'), 'drop'),
    toggleButton('Show what is picked', '', () => st.showPicked, () => setShowPicked(!st.showPicked)),
    toggleButton('Pick everything else', '', (n) => !!(n.qual && n.qual.invert), () => edit('Picker', (n) => {
      n.qual = Object.assign(q(), n.qual && typeof n.qual === 'object' ? n.qual : {});
      n.qual.invert = !n.qual.invert;
    })));
  const off = button('btn small co-toggle', 'Turn the picker off');
  off.addEventListener('click', () => edit('Picker off', (n) => { n.qual = null; }));
  st.refreshers.push((n) => { off.disabled = !(n && n.qual); });
  row.append(off);
  const hues = el('canvas', 'co-hues');
  hues.setAttribute('role', 'img');
  hues.setAttribute('aria-label', 'The hues the picker takes');
  st.refreshers.push((n) => paintHues(hues, n));
  const o = (name) => ({ name, label: 'Picker', reset: 'Reset picker' });
  const hue = group('Hue',
    partSlider('qual', q, ['h', 'c'], 360, Object.assign(o('Colour'), { min: 0, max: 360, fresh: 0 })),
    partSlider('qual', q, ['h', 'w'], 360, Object.assign(o('Width'), { min: 0, max: 360, fresh: 360 })),
    partSlider('qual', q, ['h', 'soft'], 360, Object.assign(o('Softness'), { min: 0, max: 180, fresh: 18 })));
  const band = (caption, key) => group(caption,
    partSlider('qual', q, [key, 'lo'], 100, Object.assign(o('From'), { min: 0, max: 100, fresh: 0 })),
    partSlider('qual', q, [key, 'hi'], 100, Object.assign(o('To'), { min: 0, max: 100, fresh: 100 })),
    partSlider('qual', q, [key, 'soft'], 100, Object.assign(o('Softness'), { min: 0, max: 100, fresh: 10 })));
  box.append(row, hues, el('div', 'co-groups'));
  box.lastChild.append(hue, band('Saturation', 's'), band('Brightness', 'l'));
  return box;
}

function paintHues(canvas, n) {
  const w = 360, h = 14;
  if (canvas.width !== w) { canvas.width = w; canvas.height = h; }
  const g = canvas.getContext('2d');
  const qual = n && n.qual ? { h: n.qual.h, s: { lo: 0, hi: 1, soft: 0 }, l: { lo: 0, hi: 1, soft: 0 }, invert: n.qual.invert } : null;
  for (let i = 0; i < w; i++) {
    const c = G().hueRgb(i);
    const k = qual ? G().qualKey(qual, c) : 1;
    const v = c.map((x) => Math.round((0.5 + (x - 0.5) * (0.25 + 0.75 * k)) * 255 * (0.45 + 0.55 * k)));
    g.fillStyle = 'rgb(' + v.join(',') + ')';
    g.fillRect(i, 0, 1, h);
  }
}

// The green-screen key.
function greenTool() {
  const box = el('div', 'co-green-tool');
  const row = el('div', 'co-row');
  const cut = el('label', 'co-switch');
  const check = el('input');
  check.type = 'checkbox';
  cut.append(check, el('span', '', 'Cut out the screen colour'));
  check.addEventListener('change', () => {
    if (check.checked) edit('Green screen', (n) => { n.green = G().greenKey(); });
    else edit('Green screen off', (n) => { n.green = null; });
  });
  const seg = el('div', 'seg co-seg');
  for (const [words, hue] of [['Green', GREEN_HUE], ['Blue', BLUE_HUE]]) {
    const b = button('', words);
    b.dataset.hue = String(hue);
    b.addEventListener('click', () => edit('Screen colour', (n) => {
      n.green = Object.assign(G().greenKey(), n.green && typeof n.green === 'object' ? n.green : {}, { hue });
    }));
    seg.append(b);
  }
  row.append(cut, seg, toggleButton('Pick from the picture', '', () => st.picking === 'green', () => arm('green'), 'drop'));
  st.refreshers.push((n) => {
    const on = !!(n && n.green);
    check.checked = on;
    for (const b of seg.children) b.classList.toggle('on', on && Number(b.dataset.hue) === n.green.hue);
  });
  const o = (name, min, max, fresh) => ({ name, min, max, fresh, label: 'Green screen', reset: 'Reset green screen', off: (n) => !n.green });
  const key = () => G().greenKey();
  box.append(row, group('',
    partSlider('green', key, ['range'], 1, o('Strength', 0, 180, 70)),
    partSlider('green', key, ['soft'], 1, o('Edge softness', 0, 90, 30)),
    partSlider('green', key, ['low'], 100, o('Keep dull parts', 0, 60, 10)),
    partSlider('green', key, ['spill'], 100, o('Remove colour spill', 0, 100, 60))));
  return box;
}

// The window.
function windowTool() {
  const box = el('div', 'co-window-tool');
  const row = el('div', 'co-row');
  const seg = el('div', 'seg co-seg');
  for (const [words, shape] of [['None', ''], ['Ellipse', 'ellipse'], ['Box', 'rect']]) {
    const b = button('', words);
    b.dataset.shape = shape;
    b.addEventListener('click', () => edit('Window', (n) => {
      if (!shape) n.window = null;
      else if (n.window && typeof n.window === 'object') n.window = Object.assign({}, n.window, { shape });
      else n.window = G().window(shape);
    }));
    seg.append(b);
  }
  const win = (n) => n && n.window && typeof n.window === 'object' ? n.window : null;
  st.refreshers.push((n) => {
    const w = win(n);
    for (const b of seg.children) b.classList.toggle('on', (w ? (w.shape === 'rect' ? 'rect' : 'ellipse') : '') === b.dataset.shape);
  });
  const inv = toggleButton('Grade outside the shape', '', (n) => !!(win(n) && win(n).invert), () => edit('Window', (n) => {
    if (win(n)) n.window = Object.assign({}, n.window, { invert: !n.window.invert });
  }));
  st.refreshers.push((n) => { inv.disabled = !win(n); });
  row.append(seg, inv, toggleButton('Show what is picked', '', () => st.showPicked, () => setShowPicked(!st.showPicked)));
  const fresh = () => G().window('ellipse');
  const o = (name, min, max, freshValue) => ({ name, min, max, fresh: freshValue, label: 'Window', reset: 'Reset window', off: (n) => !win(n) });
  box.append(row, group('',
    partSlider('window', fresh, ['w'], 100, o('Width', 1, 200, 50)),
    partSlider('window', fresh, ['h'], 100, o('Height', 1, 200, 50)),
    partSlider('window', fresh, ['soft'], 100, o('Softness', 0, 100, 20)),
    partSlider('window', fresh, ['x'], 100, o('Across', 0, 100, 50)),
    partSlider('window', fresh, ['y'], 100, o('Down', 0, 100, 50)),
    partSlider('window', fresh, ['rot'], 1, o('Turn', -180, 180, 0))));
  return box;
}

// LUT files.
function lutTool() {
  const box = el('div', 'co-lut-tool');
  const row = el('div', 'co-row');
  const imp = button('btn small co-toggle', 'Import a .cube file', 'file');
  imp.addEventListener('click', importLut);
  const info = el('p', 'co-lut-name');
  row.append(imp, info);
  const lut = (n) => n && n.lut && typeof n.lut === 'object' ? n.lut : null;
  const strength = slider({
    name: 'Strength', min: 0, max: 100, step: 1, fresh: 100, label: 'LUT strength', reset: 'Reset lut strength',
    get: (n) => (lut(n) ? (fin(n.lut.strength) ? n.lut.strength : 1) * 100 : 100),
    put: (n, v) => { if (lut(n)) n.lut = Object.assign({}, n.lut, { strength: v / 100 }); },
  });
  const remove = button('btn small co-toggle', 'Remove the LUT', 'bin');
  remove.addEventListener('click', () => edit('Remove the LUT', (n) => { n.lut = null; }));
  const more = el('div', 'co-row');
  more.append(strength, remove);
  st.refreshers.push((n) => {
    const l = lut(n);
    info.textContent = l ? (l.name || 'LUT') + ' (' + (l.dim === 1 ? '1D' : '3D') + ', ' + l.size + ' points)' : SAY.noLut;
    info.classList.toggle('none', !l);
    more.hidden = !l;
  });
  box.append(row, more);
  return box;
}

async function importLut() {
  const c = current();
  const fenn = window.app && window.app.fenn;
  if (!c || !fenn || typeof fenn.importLut !== 'function') return;
  flush();
  const id = c.id;
  const nodeId = nodeNow() ? nodeNow().id : null;
  let r;
  try {
    r = await fenn.importLut();
  } catch (err) {
    say(window.errMsg ? window.errMsg(err) || SAY.fileUnread : SAY.fileUnread, true);
    return;
  }
  if (r && r.cancelled) return;
  if (!r || r.ok === false || typeof r.text !== 'string') {
    say((r && r.error) || SAY.fileUnread, true);
    return;
  }
  let lut;
  try {
    lut = G().parseCube(r.text, r.name);
  } catch (err) {
    say(window.errMsg ? window.errMsg(err) : String(err && err.message), true);
    return;
  }
  if (st.current !== id) return;
  const clip = clipOf(id);
  const list = nodesOf(clip);
  const at = list.findIndex((n) => n && n.id === nodeId);
  if (at < 0) return;
  flush();
  S().edit('Import a LUT', (p) => {
    const f = M().find(p, id);
    if (!f) return;
    if (!hasNodes(f.clip)) f.clip.grade = Object.assign({}, f.clip.grade || {}, { nodes: [clone(seedOf(id))] });
    const n = f.clip.grade.nodes.find((x) => x && x.id === nodeId);
    if (n) n.lut = lut;
  });
}

// ---- Picking from the picture --------------------------------------------------------------

function pictureRect() {
  const stage = st.parts && st.parts.stage;
  if (!stage) return null;
  const c = stage.querySelector('.st-canvas') || stage.querySelector('canvas');
  const r = (c || stage).getBoundingClientRect();
  return r.width > 0 && r.height > 0 ? r : null;
}

function onPress(e) {
  if (!st.on || !st.parts) return;
  const t = e.target instanceof Node ? e.target : null;
  if (st.pending && t && !st.parts.panel.contains(t) && !(st.over && st.over.contains(t))) flush();
  if (!st.picking || e.button !== 0 || !t || !st.parts.stage.contains(t) || (st.over && st.over.contains(t) && t !== st.over)) return;
  const r = pictureRect();
  if (!r || e.clientX < r.left || e.clientX >= r.right || e.clientY < r.top || e.clientY >= r.bottom) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  st.swallow = true;
  pickAt((e.clientX - r.left) / r.width, (e.clientY - r.top) / r.height, e.shiftKey);
}

// The click that ends a press on the picture belongs to the pick too.
function onClick(e) {
  if (!st.swallow) return;
  st.swallow = false;
  if (st.parts && e.target instanceof Node && st.parts.stage.contains(e.target)) e.stopImmediatePropagation();
}

function pickAt(fx, fy, add) {
  const c = current();
  if (!c || st.reading) return;
  if (!holds(c, S().time)) { say(SAY.lineFirst); return; }
  const what = st.picking;
  if (!add) st.picking = '';
  st.reading = { fx, fy, add, what };
  markPicking();
  refreshTool();
  updateShow();
  const id = c.id;
  clearTimeout(st.readTimer);
  st.readTimer = setTimeout(() => readPick(id), READ_MS);
}

function readColour(fx, fy) {
  const s = window.Stage;
  if (!s || typeof s.frame !== 'function') return null;
  try {
    let c = s.frame(READ_WIDTH);
    if (!c || !(c.width > 0) || !(c.height > 0)) return null;
    let g = c.getContext && c.getContext('2d');
    if (!g) {
      const copy = document.createElement('canvas');
      copy.width = c.width;
      copy.height = c.height;
      copy.getContext('2d').drawImage(c, 0, 0);
      c = copy;
      g = copy.getContext('2d');
    }
    const q = squareAt(c.width, c.height, fx, fy);
    return meanColour(g.getImageData(q.x, q.y, q.w, q.h).data);
  } catch (_) {
    return null;   // a picture the page may not read
  }
}

function readPick(id) {
  const r = st.reading;
  if (!r) return;
  const rgb = readColour(r.fx, r.fy);
  st.reading = null;
  updateShow();
  if (!st.on || st.current !== id) return;
  if (!rgb) { say(SAY.noRead, true); return; }
  const c = current();
  const seen = G().pixel(nodesOf(c).slice(0, indexOf(c)), rgb);
  const hslc = G().hsl(seen[0], seen[1], seen[2]);
  if (r.what === 'green') {
    if (hslc[3] < SCREEN_CHROMA) { say(SAY.noColour); return; }
    const hue = Math.round(hslc[0] * 360) % 360;
    edit('Pick the screen colour', (n) => {
      n.green = Object.assign(G().greenKey(), n.green && typeof n.green === 'object' ? n.green : {}, { hue });
    });
    return;
  }
  const n = nodeNow();
  const q = pickQual(n && n.qual, hslc, r.add, G().qualifier());
  edit('Pick a colour', (node) => { node.qual = q; });
  if (!r.add && !st.showPicked) say(SAY.picked);
}

// ---- The window's shape over the preview ---------------------------------------------------

function buildOver(stage) {
  const over = el('div', 'co-over');
  const shape = el('div', 'co-shape');
  shape.append(el('div', 'co-soft'));
  for (const [h, cls] of [['w', 'co-handle co-h-w'], ['h', 'co-handle co-h-h'], ['wh', 'co-handle co-h-wh'], ['rot', 'co-knob']]) {
    const k = el('span', cls);
    k.dataset.h = h;
    shape.append(k);
  }
  over.append(shape);
  over.hidden = true;
  stage.append(over);
  shape.addEventListener('pointerdown', onShapePress);
  shape.addEventListener('pointermove', onShapeMove);
  shape.addEventListener('pointerup', onShapeUp);
  shape.addEventListener('pointercancel', onShapeUp);
  return over;
}

// The placement of the graded clip on the screen (relative to the stage) and its window.
function shapePlace() {
  const c = current();
  const n = nodeNow();
  const p = project();
  if (!st.on || st.tab !== 'window' || !c || !n || !n.window || typeof n.window !== 'object' || !p || !S() || S().playing) return null;
  const t = S().time;
  if (!holds(c, t) || !M()) return null;
  const r = pictureRect();
  if (!r) return null;
  const sr = st.parts.stage.getBoundingClientRect();
  const layer = M().layersAt(p, t).find((l) => l.clip.id === c.id);
  const now = layer ? layer.at : M().at(c, t);
  const m = Array.isArray(p.media) ? p.media.find((x) => x && x.id === c.media) : null;
  const placed = M().place(now, m, r.width, r.height);
  placed.cx += r.left - sr.left + (layer && layer.dx ? layer.dx * r.width : 0);
  placed.cy += r.top - sr.top;
  const win = Object.assign(G().window(n.window.shape), n.window);
  const crop = now.crop && typeof now.crop === 'object' ? now.crop : {};
  return { placed, crop, flipH: !!now.flipH, flipV: !!now.flipV, win, at: windowOnScreen(win, placed, crop, !!now.flipH, !!now.flipV) };
}

function placeShape() {
  const over = st.over;
  if (!over) return;
  const s = shapePlace();
  over.hidden = !s;
  if (!s) return;
  const shape = over.firstChild;
  const a = s.at;
  shape.classList.toggle('rect', s.win.shape === 'rect');
  shape.style.left = (a.cx - a.w / 2) + 'px';
  shape.style.top = (a.cy - a.h / 2) + 'px';
  shape.style.width = a.w + 'px';
  shape.style.height = a.h + 'px';
  shape.style.transform = 'rotate(' + a.turn + 'deg)';
  shape.style.setProperty('--co-soft', String(1 + clamp(fin(s.win.soft) ? s.win.soft : 0.2, 0, 1)));
}

function onShapePress(e) {
  if (e.button !== 0) return;
  const s = shapePlace();
  if (!s) return;
  e.preventDefault();
  e.stopPropagation();
  const shape = st.over.firstChild;
  shape.setPointerCapture(e.pointerId);
  const sr = st.parts.stage.getBoundingClientRect();
  const px = e.clientX - sr.left, py = e.clientY - sr.top;
  const [lx, ly] = turnBy(px - s.at.cx, py - s.at.cy, -s.at.turn);
  st.drag = {
    what: e.target instanceof Element && e.target.dataset.h ? e.target.dataset.h : 'move', s, px, py, lx, ly,
    angle: Math.atan2(px - s.at.cx, -(py - s.at.cy)) * 180 / Math.PI,
  };
}

function onShapeMove(e) {
  const d = st.drag;
  if (!d || !d.s || !st.over.firstChild.hasPointerCapture(e.pointerId)) return;
  const sr = st.parts.stage.getBoundingClientRect();
  const px = e.clientX - sr.left, py = e.clientY - sr.top;
  const s = d.s, w0 = s.win;
  let next = {};
  if (d.what === 'move') {
    const [dx, dy] = screenToWindow(px - d.px, py - d.py, s.placed, s.crop, s.flipH, s.flipV);
    next = { x: clamp(w0.x + dx, MOVE_LO, MOVE_HI), y: clamp(w0.y + dy, MOVE_LO, MOVE_HI) };
  } else if (d.what === 'rot') {
    const a = Math.atan2(px - s.at.cx, -(py - s.at.cy)) * 180 / Math.PI;
    let rot = (w0.rot || 0) + (a - d.angle) * s.at.sign;
    rot = e.shiftKey ? Math.round(rot / TURN_STEP) * TURN_STEP : Math.round(rot);
    next = { rot: wrapTurn(rot) };
  } else {
    const [lx, ly] = turnBy(px - s.at.cx, py - s.at.cy, -s.at.turn);
    if (d.what !== 'h' && Math.abs(d.lx) > 0.5) next.w = clamp(w0.w * lx / d.lx, SIZE_LO, SIZE_HI);
    if (d.what !== 'w' && Math.abs(d.ly) > 0.5) next.h = clamp(w0.h * ly / d.ly, SIZE_LO, SIZE_HI);
  }
  live('Window', (n) => { n.window = Object.assign({}, n.window, next); });
}

function onShapeUp() {
  if (st.drag && st.drag.s) { st.drag = null; flush(); }
}

// ---- The page object -----------------------------------------------------------------------

function tick() {
  if (!st.on) return;
  placeShape();
  const s = window.Stage, sc = window.Scopes, column = st.parts && st.parts.scopes;
  if (st.reading || !s || typeof s.frame !== 'function' || !sc || typeof sc.sample !== 'function') return;
  if (document.hidden || !column || !column.offsetWidth || !column.offsetHeight) return;
  const stage = st.parts.stage;
  if (!stage || !stage.offsetWidth) return;
  try {
    const c = s.frame(SCOPE_WIDTH);
    if (c) sc.sample(c);
  } catch (_) { /* the next tick tries again */ }
}

function forget() {
  clearTimeout(st.readTimer);
  Object.assign(st, {
    current: null, picked: {}, seeds: {}, copied: null, original: false, showPicked: false, picking: '', reading: null,
    pending: '', point: -1, drag: null, toolKey: '', stripKey: '',
  });
  if (G() && G().clearCache) G().clearCache();
  if (window.Scopes && typeof window.Scopes.clear === 'function') window.Scopes.clear();
}

function subscribe() {
  if (st.subs || !S() || typeof S().on !== 'function') return;
  st.subs = true;
  const s = S();
  s.on('project', () => {
    forget();
    if (st.on) { choose(); draw(); updateShow(); }
  });
  const changed = () => {
    if (!st.on) return;
    if (!clipOf(st.current)) choose();
    draw();
    updateShow();
  };
  s.on('change', changed);
  s.on('live', changed);
  s.on('select', () => {
    if (!st.on) return;
    const was = st.current;
    choose();
    if (st.current !== was) { st.point = -1; flush(); }
    draw();
    updateShow();
  });
  const follow = () => {
    if (!st.on || s.playing || s.sel.length > 1) return;
    const c = current();
    const t = s.time;
    if (c && holds(c, t)) return;
    const id = underLine();
    if (id && id !== st.current) {
      setCurrent(id);
      s.select([id]);
      draw();
      updateShow();
    }
  };
  s.on('time', () => { follow(); placeShape(); });
  s.on('playing', () => { follow(); placeShape(); });
}

function registerKeys() {
  const K = window.FennKeys;
  if (!K || typeof K.do !== 'function') return;
  const open = () => st.on && !!(window.Editor && window.Editor.isOpen && window.Editor.isOpen());
  K.do('node.add', () => { if (open()) addNode(); });
  K.do('node.toggle', () => { if (open()) toggleNode(); });
  K.do('grade.original', () => { if (open()) setOriginal(!st.original); });
}

function enter(parts) {
  if (!parts || !parts.panel) return;
  st.parts = parts;
  if (!st.built || !parts.panel.contains(st.panel)) build(parts.panel);
  if (parts.scopes && st.scopesEl !== parts.scopes && window.Scopes && typeof window.Scopes.mount === 'function') {
    window.Scopes.mount(parts.scopes);
    st.scopesEl = parts.scopes;
  }
  if (parts.stage && (!st.over || !parts.stage.contains(st.over))) st.over = buildOver(parts.stage);
  subscribe();
  st.on = true;
  choose();
  const c = current();
  if (c && !S().playing && !holds(c, S().time)) S().seek(c.start + Math.min(c.dur / 2, 0.5));
  clearInterval(st.tick);
  st.tick = setInterval(tick, TICK_MS);
  draw();
  updateShow();
}

function switchesOff() {
  flush();
  clearTimeout(st.readTimer);
  st.original = false;
  st.showPicked = false;
  st.picking = '';
  st.reading = null;
}

function leave() {
  switchesOff();
  st.on = false;
  st.drag = null;
  clearInterval(st.tick);
  st.tick = 0;
  if (st.over) st.over.hidden = true;
  markPicking();
  const g = G();
  if (g && g.seen && g.seen()) { g.show(null); redraw(); }
}

function clearView() {
  switchesOff();
  const g = G();
  if (g && g.show) g.show(null);
  redraw();
  if (st.on) draw();
  markPicking();
}

function takes(id) {
  if (!st.on) return false;
  if (id === 'copy') { copyGrade(); return true; }
  if (id === 'paste') { pasteGrade(false); return true; }
  return IDLE_KEYS.includes(id);
}

function state() {
  const c = current();
  return {
    on: st.on, tab: st.tab, current: st.current, node: c ? indexOf(c) : 0, nodes: c ? clone(nodesOf(c)) : [],
    original: st.original, showPicked: st.showPicked, picking: st.picking,
    grade: c && c.grade !== undefined ? clone(c.grade) : null,
  };
}

document.addEventListener('pointerdown', onPress, true);
document.addEventListener('click', onClick, true);
document.addEventListener('keydown', (e) => {
  if (!st.on || e.key !== 'Escape' || !st.picking) return;
  e.preventDefault();
  st.picking = '';
  refreshTool();
  markPicking();
});
registerKeys();
subscribe();

window.Color = Object.assign({
  enter, leave, clearView, takes, state, isOn: () => st.on,
}, Pure);
})();
