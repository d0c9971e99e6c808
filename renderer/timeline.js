// Timeline: the lower part of the editor: tools, a ruler with the play line, one row per track
// and one box per clip with its pictures and sound, and the editing done on it (actions, the
// pointer, drops from the library, the right-click menu, track heads). It only draws what
// Session holds and asks for every change through Session with FennModel's functions.
// The maths at the top is free of the page, so node loads it for the tests.
(function () {
'use strict';

const HEAD = 92;       // column of track heads
const RULER = 30;      // ruler height
const PAD = 16;        // room left of time 0: t is at x = PAD + t * px
const GAP = 6;         // between rows
const TALL = { main: 78, overlay: 52, text: 30, audio: 46 };
const LOW = { main: 54, overlay: 36, text: 26, audio: 31 };
const WAVE = { main: 20, overlay: 14 };
const SNAP = 10;       // snapping distance on screen
const SLOP = 5;        // a press becomes a drag after this many px
const EDGE = 64;       // band at each side that scrolls during a drag
const OVER_BAR = 14;   // px kept free under the rows for a scroll bar laid over them
const FAST = 16;       // most px scrolled per 16.7 ms at the very edge
const AHEAD = 400;     // px drawn beyond the visible part on each side
const STILL = 112;     // height of the pictures asked for
const START_PX = 60;
const THIN = 44;       // boxes narrower than this lose their tag, dots and keys
const QUEUE_MOST = 240, HELD_MOST = 900, HELD_KEEP = 600, BATCH = 8, CALLS = 2;
const FOLLOW_PLAY_MS = 1500, FOLLOW_SEEK_MS = 300;
const EPS = 1e-6;

const root = typeof window !== 'undefined' ? window : globalThis;
const M = () => root.FennModel || (typeof require === 'function' ? require('./model.js') : null);
const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);
const fpsOf = (p) => (p && p.format && p.format.fps > 0 ? p.format.fps : 30);
// A file marked missing when the project opened, or one the library has found gone since.
const missing = (m) => !!m && (!!m.missing || !!(root.Library && root.Library.isGone && root.Library.isGone(m)));

// ---- Layout ----------------------------------------------------------------------------------

// Rows from the top: the picture and text tracks above the main one, highest first; the main
// track; then the sound tracks in their order.
function rowOrder(p) {
  const tracks = p && Array.isArray(p.tracks) ? p.tracks : [];
  const out = [];
  const main = tracks.find((t) => t.kind === 'main');
  const ups = tracks.map((t, i) => ({ track: t, index: i })).filter((r) => r.track !== main && r.track.kind !== 'audio');
  for (let i = ups.length - 1; i >= 0; i--) out.push(ups[i]);
  if (main) out.push({ track: main, index: tracks.indexOf(main) });
  tracks.forEach((t, i) => { if (t.kind === 'audio') out.push({ track: t, index: i }); });
  return out.map((r) => ({ track: r.track, index: r.index, kind: r.track.kind }));
}

// Row heights and places for a scroller `viewH` px high: rows shrink towards LOW before the
// lanes scroll.
function layRows(p, viewH) {
  const rows = rowOrder(p);
  const room = Math.max(0, viewH - RULER);
  const gaps = GAP * Math.max(0, rows.length - 1);
  const low = rows.reduce((s, r) => s + LOW[r.kind], 0) + gaps;
  const tall = rows.reduce((s, r) => s + TALL[r.kind], 0) + gaps;
  const k = tall > low ? clamp((room - 16 - low) / (tall - low), 0, 1) : 1;
  let sum = 0;
  for (const r of rows) { r.h = Math.round(LOW[r.kind] + (TALL[r.kind] - LOW[r.kind]) * k); sum += r.h; }
  sum += gaps;
  let height = Math.max(room, sum + 16);
  let y = Math.max(8, Math.round((height - sum) / 2));
  for (const r of rows) { r.top = y; y += r.h + GAP; }
  // Lanes that scroll are brought into view by whole rows (keepInView), so that none is left half
  // under the ruler: they reach down far enough for the view to stop where a row starts.
  if (height > room) {
    const start = rows.slice(1).map((r) => r.top - GAP).find((t) => t >= height - room);
    if (start !== undefined) height = room + start;
  }
  return { rows, height, k, sum };
}

// The drawn span of a clip: clips with a transition meet in its middle.
function spanOf(track, i) {
  const c = track.clips[i];
  const next = track.clips[i + 1];
  const a = c.start + (c.trans ? c.trans.dur / 2 : 0);
  const b = c.start + c.dur - (next && next.trans ? next.trans.dur / 2 : 0);
  return { a, b };
}

function boxOf(span, px) {
  const x = PAD + span.a * px;
  const w = (span.b - span.a) * px;
  return { x: x + 1, w: Math.max(3, w - 2) };
}

const hundredths = (s) => Math.round(s * 100) / 100;
function lengthText(s) {
  const r = hundredths(s);
  return (r < 10 ? r.toFixed(2) : r.toFixed(1)) + ' s';
}
function timeText(s) {
  const r = hundredths(Math.max(0, s));
  const m = Math.floor(r / 60 + EPS);
  const sec = r - m * 60;
  return m + ':' + (sec < 10 ? '0' : '') + sec.toFixed(2);
}
function signed(s) { return (s < 0 ? '-' : '+') + Math.abs(hundredths(s)).toFixed(2) + ' s'; }

function clipName(p, c) {
  if (c.type === 'text') {
    const words = c.text && typeof c.text.words === 'string' ? c.text.words.split('\n')[0].trim() : '';
    return words || 'Text';
  }
  const m = M().media(p, c.media);
  if (!m) return 'File missing';
  return m.name || String(m.path || '').split(/[\\/]/).pop() || 'File';
}

// The muted sign among a tag's badges: drawn as the track head's icon, since no face the pages
// ship has a speaker.
const MUTED = 'muted';
function badges(p, c, track, wide) {
  const out = [];
  const m = c.type === 'text' ? null : M().media(p, c.media);
  if (missing(m)) out.push('File missing');
  const speed = typeof c.speed === 'number' ? c.speed : 1;
  if (!(Array.isArray(c.ramp) && c.ramp.length) && Math.abs(speed - 1) > EPS) out.push(hundredths(speed) + 'x');
  if (Array.isArray(c.ramp) && c.ramp.length) out.push('Ramp');
  if (c.freeze) out.push('Freeze');
  if (M().hasSound(p, c) && (c.muted || track.muted)) out.push(MUTED);
  if (wide) out.push(lengthText(c.dur));
  return out;
}

// ---- The ruler -------------------------------------------------------------------------------

function rulerSteps(fps, px) {
  const all = [1 / fps, 2 / fps, 5 / fps, 10 / fps, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600];
  const steps = [];
  for (const s of all) if (!steps.length || s > steps[steps.length - 1]) steps.push(s);
  const big = steps.find((s) => s * px >= 78) || 3600;
  let small;
  if (big * px >= 150 && big > 1 / fps + EPS) small = big < 0.5 ? Math.round(big * fps) : 10;
  else small = big < 0.5 ? Math.max(1, Math.round(big * fps)) : 5;
  return { big, small };
}

function rulerLabel(t, big, fps) {
  const whole = Math.abs(t - Math.round(t)) < EPS;
  if (whole) {
    const s = Math.round(t);
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }
  if (big < 0.5) return Math.round((t - Math.floor(t + EPS)) * fps) + 'f';
  const m = Math.floor(t / 60);
  const sec = t - m * 60;
  return m + ':' + (sec < 10 ? '0' : '') + sec.toFixed(1);
}

// ---- Zoom ------------------------------------------------------------------------------------

function zoomRange(len, viewW, fps) {
  const L = Math.max(len, 0.1);
  const fit = Math.max(80, viewW - 16 - 60) / Math.max(L, 1);
  return { fit, least: Math.min(fit * 0.5, 20), most: Math.max(240, fps * 14) };
}
const sliderPx = (v, r) => r.least * Math.pow(r.most / r.least, v / 100);
const pxSlider = (px, r) => (r.most > r.least ? 100 * Math.log(px / r.least) / Math.log(r.most / r.least) : 0);
function wheelFactor(deltaY, lines, cmdOnly) {
  const u = lines ? 16 : 1;
  return Math.exp(-clamp(deltaY * u, -120, 120) / (cmdOnly ? 260 : 120));
}

// ---- Picture tiles ---------------------------------------------------------------------------

// The tiles of a clip's picture strip between box x = from and x = to (box coordinates), each
// {x, w, t: the file time wanted, exact: whether only that picture will do}.
function tilesOf(p, c, m, px, tileW, from, to) {
  const out = [];
  const length = m && m.dur > 0 ? m.dur : Infinity;
  const keep = (t) => clamp(t, 0, Math.max(0, length - 0.1));
  const first = Math.max(0, Math.floor(from / tileW));
  if (c.type === 'image' || c.freeze) {
    const t = c.type === 'image' ? 0 : keep(typeof c.in === 'number' ? c.in : 0);
    for (let i = first; i * tileW < to; i++) out.push({ x: i * tileW, w: tileW, t });
    return out;
  }
  if (Array.isArray(c.ramp) && c.ramp.length) {
    for (let i = first; i * tileW < to; i++) {
      const ft = M().fileTime(c, c.start + (i * tileW) / px);
      out.push({ x: i * tileW, w: tileW, t: keep(Math.round(ft * 8) / 8) });
    }
    return out;
  }
  // Tiles belong to the file's time, so a trim uncovers tiles instead of sliding them.
  const speed = typeof c.speed === 'number' && c.speed > 0 ? c.speed : 1;
  const T = (tileW / px) * speed;
  let step = 1 / 8;
  while (step * 2 <= T) step *= 2;
  const left = typeof c.in === 'number' ? c.in : 0;
  const i0 = Math.floor((left + (from / px) * speed) / T);
  for (let i = Math.max(0, i0); ; i++) {
    const x = ((i * T - left) / speed) * px;
    if (x >= to) break;
    out.push({ x, w: tileW, t: keep(Math.round((i * T) / step) * step) });
  }
  return out;
}

// ---- Where a clip lands ----------------------------------------------------------------------

// `rows` from layRows; y in lane coordinates. Answers {main: true}, {trackId}, or
// {newAt, line: y of the new-track line}, with `row` the row under the pointer.
function aim(p, rows, y, t, d, type, movedIds) {
  const model = M();
  const moved = movedIds || [];
  let row = null;
  if (rows.length && y >= rows[0].top - 3) {
    row = rows.find((r) => y >= r.top - 3 && y < r.top + r.h + 3) || null;
    if (!row) {
      // Between two rows counts as the row below; below all rows counts as the last.
      row = rows.find((r) => y < r.top) || rows[rows.length - 1];
    }
  }
  const tracks = p.tracks;
  const top = tracks.filter((tr) => tr.kind !== 'audio').length;
  const has = (tr) => model.room(p, tr.id, t, d, moved);
  const share = row ? (y - row.top) / row.h : 0;
  const above = (r) => r.top - GAP / 2;
  const below = (r) => r.top + r.h + GAP / 2;
  const firstRow = rows[0];
  const atTop = { newAt: top, line: firstRow ? above(rows.find((r) => r.kind !== 'audio') || firstRow) : 8 };
  if (type === 'audio') {
    if (row && row.kind === 'audio') {
      const firstMoved = row.track.clips.length && moved.includes(row.track.clips[0].id);
      if (share > 1) return { newAt: row.index + 1, line: below(row), row };
      if (share < 0.18 && !firstMoved) return { newAt: row.index, line: above(row), row };
      if (has(row.track)) return { trackId: row.track.id, row };
      return share < 0.5 ? { newAt: row.index, line: above(row), row } : { newAt: row.index + 1, line: below(row), row };
    }
    const free = tracks.find((tr) => tr.kind === 'audio' && has(tr));
    if (free) return { trackId: free.id, row: rows.find((r) => r.track === free) };
    const firstSound = rows.find((r) => r.kind === 'audio');
    const mainRow = rows.find((r) => r.kind === 'main');
    return { newAt: top, line: firstSound ? above(firstSound) : mainRow ? below(mainRow) : 8, row };
  }
  if (!row) return atTop;
  if ((type === 'video' || type === 'image') && (row.kind === 'main' || row.kind === 'audio')) return { main: true, row };
  if (type === 'text' && (row.kind === 'main' || row.kind === 'audio')) {
    const free = tracks.find((tr) => tr.kind === 'text' && has(tr));
    return free ? { trackId: free.id, row: rows.find((r) => r.track === free) } : atTop;
  }
  const own = type === 'text' ? 'text' : 'overlay';
  const upAt = row.index + 1, downAt = Math.max(1, row.index);
  if (row.kind !== own) {
    return share < 0.5 ? { newAt: upAt, line: above(row), row } : { newAt: downAt, line: below(row), row };
  }
  if (share < 0.18) return { newAt: upAt, line: above(row), row };
  if (share > 0.82) return { newAt: downAt, line: below(row), row };
  if (has(row.track)) return { trackId: row.track.id, row };
  return { newAt: upAt, line: above(row), row };
}

// ---- Actions on a project (no page) ----------------------------------------------------------

// The clips at the line: picked clips holding it strictly inside, else the last such main clip.
function clipsAtLine(p, sel, t) {
  const model = M();
  const inside = (c) => t > c.start + EPS && t < c.start + c.dur - EPS;
  const picked = sel.map((id) => model.find(p, id)).filter((f) => f && inside(f.clip)).map((f) => f.clip.id);
  if (picked.length) return picked;
  const main = p.tracks.find((tr) => tr.kind === 'main');
  const held = main ? main.clips.filter(inside) : [];
  return held.length ? [held[held.length - 1].id] : [];
}

function freezeClip(p, sel, t) {
  const model = M();
  const ok = (c) => c && c.type === 'video' && !c.freeze && t >= c.start - EPS && t < c.start + c.dur - EPS;
  for (const id of sel) { const f = model.find(p, id); if (f && ok(f.clip)) return f.clip.id; }
  const main = p.tracks.find((tr) => tr.kind === 'main');
  const held = main ? main.clips.filter(ok) : [];
  return held.length ? held[held.length - 1].id : null;
}

function keyClip(p, sel, t) {
  if (sel.length > 1) return null;
  if (sel.length === 1) return sel[0];
  const main = p.tracks.find((tr) => tr.kind === 'main');
  const held = main ? main.clips.filter((c) => t >= c.start && t < c.start + c.dur) : [];
  return held.length ? held[held.length - 1].id : null;
}

const KEYED = ['x', 'y', 'scale', 'rot', 'opacity', 'volume'];
function keyPlan(p, id, t) {
  const model = M();
  const f = model.find(p, id);
  if (!f) return null;
  const c = f.clip;
  const fps = fpsOf(p);
  const props = KEYED.filter((k) => c.keys && Array.isArray(c.keys[k]) && c.keys[k].length);
  const list = props.length ? props : (c.type === 'audio' ? ['volume'] : ['x', 'y', 'scale']).filter((k) => model.canKey(c, k));
  const at = clamp(t, c.start, c.start + Math.max(0, c.dur - 1 / fps));
  const all = list.length > 0 && list.every((k) => model.keyAt(p, c, k, at));
  return { props: list, at, all };
}

// ---- The page ---------------------------------------------------------------------------------

const Timeline = {
  mount, zoomFit, redraw, do: run,
  onJoint: null,
  get snap() { return st.snap; },
  get clipboard() { return st.clipboard; },
};

const st = {
  root: null, px: START_PX, snap: true, clipboard: null, drag: null, menu: null,
  els: null, boxes: new Map(), rowsEls: [], headEls: [], jointEls: new Map(),
  layout: null, view: null, frame: 0, drawnLeft: 0, lastWheel: -1e9, colors: null, dpr: 1,
  pics: new Map(), order: [], waves: new Map(), queue: [], running: 0, near: null, offs: [],
};

const S = () => root.Session;
const toast = (m, bad) => { if (typeof root.toast === 'function') root.toast(m, bad); };
const fenn = () => (root.app && root.app.fenn) || null;

function make(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}
function setStyle(el, key, value) {
  if (el.__s === undefined) el.__s = {};
  if (el.__s[key] === value) return;
  el.__s[key] = value;
  el.style[key] = value;
}
function setText(el, text) { if (el.textContent !== text) el.textContent = text; }

const ICON = {
  undo: '<path d="M9 7 4.5 11.5 9 16M5 11.5h9a5 5 0 0 1 0 10h-2" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>',
  redo: '<path d="M15 7l4.5 4.5L15 16M19 11.5h-9a5 5 0 0 0 0 10h2" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>',
  split: '<path d="M12 3v18M7 7l-3 5 3 5M17 7l3 5-3 5" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>',
  trimStart: '<path d="M9 4v16M13 8h7v8h-7z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/>',
  trimEnd: '<path d="M15 4v16M4 8h7v8H4z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/>',
  delete: '<path d="M5 7h14M10 7V5h4v2M7 7l1 13h8l1-13" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>',
  duplicate: '<rect x="8" y="8" width="11" height="11" rx="3" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M5 15V7a2 2 0 0 1 2-2h8" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/>',
  marker: '<path d="M7 4h10v11l-5 5-5-5z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/>',
  snap: '<path d="M7 4v7a5 5 0 0 0 10 0V4M7 8h3M14 8h3" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/>',
  zoomOut: '<circle cx="11" cy="11" r="6" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M8 11h6M16 16l4 4" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/>',
  zoomIn: '<circle cx="11" cy="11" r="6" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M8 11h6M11 8v6M16 16l4 4" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/>',
  fit: '<path d="M4 9V5h4M20 9V5h-4M4 15v4h4M20 15v4h-4" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>',
  main: '<rect x="3" y="6" width="18" height="12" rx="3" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M10 9.5v5l4-2.5z" fill="currentColor"/>',
  overlay: '<rect x="3" y="8" width="13" height="11" rx="3" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M8 5h10a3 3 0 0 1 3 3v8" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/>',
  text: '<path d="M6 6h12M12 6v13" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>',
  audio: '<path d="M4 12h2M8 8v8M12 5v14M16 9v6M20 11v2" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/>',
  sound: '<path d="M4 10v4h4l5 4V6L8 10z" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linejoin="round"/><path d="M16 9a4 4 0 0 1 0 6" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round"/>',
  muted: '<path d="M4 10v4h4l5 4V6L8 10z" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linejoin="round"/><path d="M16 10l4 4M20 10l-4 4" stroke="currentColor" stroke-width="1.7" stroke-linecap="round"/>',
  eye: '<path d="M2.5 12s3.5-6 9.5-6 9.5 6 9.5 6-3.5 6-9.5 6-9.5-6-9.5-6z" fill="none" stroke="currentColor" stroke-width="1.7"/><circle cx="12" cy="12" r="2.6" fill="none" stroke="currentColor" stroke-width="1.7"/>',
  hidden: '<path d="M2.5 12s3.5-6 9.5-6 9.5 6 9.5 6-3.5 6-9.5 6-9.5-6-9.5-6z" fill="none" stroke="currentColor" stroke-width="1.7"/><path d="M4 20 20 4" stroke="currentColor" stroke-width="1.7" stroke-linecap="round"/>',
  plus: '<path d="M12 7v10M7 12h10" stroke="currentColor" stroke-width="2.2" stroke-linecap="round"/>',
  blend: '<path d="M5 18 19 6M5 6l14 12" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>',
};
const svg = (name) => '<svg viewBox="0 0 24 24" aria-hidden="true">' + ICON[name] + '</svg>';

// Tools, left to right: [action, name, icon]; null is a divider, 'grow' the space in the middle.
const TOOLS = [
  ['undo', 'Undo', 'undo'], ['redo', 'Redo', 'redo'], null,
  ['split', 'Split', 'split'], ['trim.start', 'Trim the start to here', 'trimStart'], ['trim.end', 'Trim the end to here', 'trimEnd'], null,
  ['delete', 'Delete', 'delete'], ['duplicate', 'Duplicate', 'duplicate'], 'grow',
  ['marker.add', 'Add a marker', 'marker'], ['snap', 'Snap clips to each other', 'snap'], null,
  ['zoom.out', 'Zoom out', 'zoomOut'], 'slider', ['zoom.in', 'Zoom in', 'zoomIn'], ['zoom.fit', 'Fit to window', 'fit'],
];

function keyLabel(id) {
  const K = root.FennKeys;
  try { return K && K.label ? K.label(id) || '' : ''; } catch (_) { return ''; }
}

function build(host) {
  const tl = make('div', 'tl');
  const bar = make('div', 'tl-bar');
  const buttons = {};
  let slider = null;
  for (const t of TOOLS) {
    if (t === null) { bar.append(make('span', 'tl-sep')); continue; }
    if (t === 'grow') { bar.append(make('span', 'tl-grow')); continue; }
    if (t === 'slider') {
      slider = make('input', 'tl-zoom');
      slider.type = 'range'; slider.min = '0'; slider.max = '100'; slider.step = '0.1';
      slider.setAttribute('aria-label', 'Zoom');
      bar.append(slider);
      continue;
    }
    const b = make('button', 'tl-tool');
    b.type = 'button';
    b.dataset.do = t[0];
    b.dataset.name = t[1];
    b.setAttribute('aria-label', t[1]);
    b.innerHTML = svg(t[2]);
    buttons[t[0]] = b;
    bar.append(b);
  }
  const scroll = make('div', 'tl-scroll');
  const content = make('div', 'tl-content');
  const corner = make('div', 'tl-corner');
  const ruler = make('div', 'tl-ruler');
  const rulerCanvas = make('canvas', 'tl-ruler-canvas');
  const label = make('div', 'tl-time');
  ruler.append(rulerCanvas, label);
  const heads = make('div', 'tl-heads');
  const lanes = make('div', 'tl-lanes');
  const none = make('div', 'tl-none', 'Drag a video here to start');
  const slot = make('div', 'tl-slot');
  const fresh = make('div', 'tl-new');
  const box = make('div', 'tl-box');
  const line = make('div', 'tl-line');
  const snapline = make('div', 'tl-snapline');
  const tip = make('div', 'tl-tip');
  const over = make('div', 'tl-over');
  for (const e of [none, slot, fresh, box, snapline, tip, over]) e.hidden = true;
  lanes.append(none, over, slot, fresh, box, line, snapline, tip);
  content.append(corner, ruler, heads, lanes);
  scroll.append(content);
  tl.append(bar, scroll);
  host.append(tl);
  return { tl, bar, buttons, slider, scroll, content, corner, ruler, rulerCanvas, label, heads, lanes, none, slot, fresh, box, line, snapline, tip, over };
}

function mount(host) {
  if (st.root) unmount();
  // Without the project model there is nothing to draw (pages that stand in for the editor).
  if (!root.FennModel || !S() || typeof S().on !== 'function') return null;
  const els = build(host);
  st.els = els;
  st.root = els.tl;
  st.boxes = new Map();
  st.rowsEls = [];
  st.headEls = [];
  st.jointEls = new Map();
  wire(els);
  readColors();
  opened(S() && S().project);
  return els.tl;
}

function unmount() {
  for (const off of st.offs) { try { off(); } catch (_) { /* already gone */ } }
  st.offs = [];
  endDrag(true);
  closeMenu();
  if (st.root && st.root.parentNode) st.root.parentNode.removeChild(st.root);
  st.root = null;
  st.els = null;
}

function viewW() { return st.els ? Math.max(0, st.els.scroll.clientWidth - HEAD) : 0; }
// The lanes' height to lay rows in. A scroll bar drawn over the content (as GTK's are) takes no
// room of its own, so the rows keep clear of it.
function overBar() {
  const sc = st.els.scroll;
  return sc.offsetHeight === sc.clientHeight && sc.scrollWidth > sc.clientWidth ? OVER_BAR : 0;
}
function viewH() { return st.els ? Math.max(0, st.els.scroll.clientHeight - overBar()) : 0; }
function range() {
  const p = S() && S().project;
  return zoomRange(p ? M().length(p) : 0, viewW(), fpsOf(p));
}

// ---- Zoom and scrolling ------------------------------------------------------------------------

// Sets the zoom keeping time still at `at` px from the lanes' view left (the play line when it
// is in view, else the middle).
function setPx(px, at) {
  const r = range();
  const next = clamp(px, r.least, r.most);
  const sc = st.els.scroll;
  let x = at;
  if (x === undefined) {
    const lx = PAD + S().time * st.px - sc.scrollLeft;
    x = lx >= 0 && lx <= viewW() ? lx : viewW() / 2;
  }
  const t = (sc.scrollLeft + x - PAD) / st.px;
  st.px = next;
  sizeLanes();
  sc.scrollLeft = Math.max(0, PAD + t * next - x);
  redraw();
}

function zoomFit() {
  if (!st.els) return;
  const r = range();
  st.px = Math.min(r.fit, r.most);
  sizeLanes();
  st.els.scroll.scrollLeft = 0;
  redraw();
}

function lanesWidth(p) {
  let end = p ? M().length(p) : 0;
  if (st.drag && st.drag.end) end = Math.max(end, st.drag.end);
  return Math.max(viewW(), PAD + end * st.px + Math.max(220, 0.4 * viewW()));
}

function sizeLanes() {
  const p = st.drag && st.drag.view ? st.drag.view : S() && S().project;
  const w = Math.ceil(lanesWidth(p));
  setStyle(st.els.content, 'width', (HEAD + w) + 'px');
}

function opened(p) {
  endDrag(true);
  closeMenu();
  if (!st.els) return;
  st.hadLength = !!(p && M().length(p) > 0);
  st.px = START_PX;
  st.els.scroll.scrollLeft = 0;
  st.els.scroll.scrollTop = 0;
  if (p && M().length(p) > 0) {
    zoomFit();
    const main = p.tracks.find((t) => t.kind === 'main');
    if (main && main.clips.length) keepInView(main.clips[0].id);
  }
  redraw();
}

function keepInView(id) {
  const L = st.layout;
  if (!L || !st.els) return;
  const p = S().project;
  const f = p && M().find(p, id);
  if (!f) return;
  const i = L.rows.findIndex((r) => r.track.id === f.track.id);
  const sc = st.els.scroll;
  const room = viewH() - RULER;
  if (i < 0 || L.height <= room) return;
  // The view stops only where a row starts (just past the gap above it), so that no row is left
  // half under the ruler: up to the row itself, or down as far as the row needs and on to the
  // next such place.
  const starts = L.rows.map((r, k) => (k === 0 ? 0 : r.top - GAP));
  const row = L.rows[i];
  if (starts[i] < sc.scrollTop) sc.scrollTop = starts[i];
  else if (row.top + row.h + 8 > sc.scrollTop + room) {
    const need = row.top + row.h + 8 - room;
    const next = starts.find((y) => y >= need);
    sc.scrollTop = next === undefined ? need : Math.min(starts[i], next);
  }
}

// Moves the view so that the play line is seen, by the follow rules.
function follow(how) {
  if (!st.els || st.drag) return;
  const now = performance.now();
  const sc = st.els.scroll;
  const w = viewW();
  const x = PAD + S().time * st.px;
  const left = sc.scrollLeft, right = left + w;
  if (how.seek) {
    if (now - st.lastWheel < FOLLOW_SEEK_MS) return;
    if (x < left || x > right - 10) sc.scrollLeft = Math.max(0, x - 0.3 * w);
  } else if (S().playing) {
    if (now - st.lastWheel < FOLLOW_PLAY_MS) return;
    if (x > right - 30 || x < left) sc.scrollLeft = Math.max(0, x - 0.15 * w);
  }
}

// ---- Drawing ------------------------------------------------------------------------------------

function redraw() {
  if (!st.els || st.frame) return;
  st.frame = requestAnimationFrame(() => { st.frame = 0; draw(); });
}

function readColors() {
  if (!st.root) return;
  const cs = getComputedStyle(st.root);
  const v = (name, alt) => cs.getPropertyValue(name).trim() || alt;
  st.colors = {
    thumb: v('--thumb-bg', '#dce6eb'), field: v('--field', '#f4f8f9'), text: v('--text', '#0f1e26'),
    text2: v('--text-2', '#4a5d68'), text3: v('--text-3', '#4a5d68'), line2: v('--line-2', '#888'),
    deep: v('--accent-deep', '#1fb5bb'), font: v('--font', 'sans-serif'),
    theme: matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light',
  };
}

function draw() {
  const els = st.els;
  if (!els) return;
  const s = S();
  const p = st.drag && st.drag.view ? st.drag.view : s && s.project;
  st.dpr = Math.min(2, root.devicePixelRatio || 1);
  const L = layRows(p, viewH());
  st.layout = L;
  sizeLanes();
  setStyle(els.content, 'height', (RULER + L.height + overBar()) + 'px');
  setStyle(els.lanes, 'height', L.height + 'px');
  st.root.classList.toggle('moving', !!(st.drag && (st.drag.kind === 'move' || st.drag.kind === 'drop')));
  drawTools(p);
  drawRows(p, L);
  drawClips(p, L);
  drawJoints(p, L);
  drawOverlays(p, L);
  drawRuler(p);
  drawLine();
  st.drawnLeft = els.scroll.scrollLeft;
}

function drawTools(p) {
  const els = st.els;
  const s = S();
  const b = els.buttons;
  const atLine = p ? clipsAtLine(p, s.sel, s.time).length > 0 : false;
  const able = {
    undo: s.canUndo, redo: s.canRedo, split: atLine, 'trim.start': atLine, 'trim.end': atLine,
    delete: s.sel.length > 0, duplicate: s.sel.length > 0,
  };
  for (const [id, btn] of Object.entries(b)) {
    const key = keyLabel(id);
    const title = btn.dataset.name + (key ? ' (' + key + ')' : '');
    if (btn.title !== title) btn.title = title;
    const off = id in able ? !able[id] : !p;
    if (btn.disabled !== off) btn.disabled = off;
  }
  b.snap.classList.toggle('on', st.snap);
  b.snap.setAttribute('aria-pressed', String(st.snap));
  const r = range();
  const v = String(Math.round(clamp(pxSlider(st.px, r), 0, 100) * 10) / 10);
  if (document.activeElement !== els.slider && els.slider.value !== v) els.slider.value = v;
}

function drawRows(p, L) {
  const els = st.els;
  while (st.rowsEls.length > L.rows.length) { st.rowsEls.pop().remove(); st.headEls.pop().remove(); }
  L.rows.forEach((r, i) => {
    let row = st.rowsEls[i];
    let head = st.headEls[i];
    if (!row) {
      row = make('div', 'tl-row');
      els.lanes.insertBefore(row, els.lanes.firstChild);
      st.rowsEls[i] = row;
      head = makeHead();
      els.heads.append(head);
      st.headEls[i] = head;
    }
    const off = r.kind === 'audio' ? r.track.muted : r.track.hidden;
    const cls = 'tl-row ' + r.kind + (off ? ' off' : '');
    if (row.className !== cls) row.className = cls;
    row.dataset.track = r.track.id;
    setStyle(row, 'top', r.top + 'px');
    setStyle(row, 'height', r.h + 'px');
    drawHead(head, r);
  });
}

function makeHead() {
  const head = make('div', 'tl-head');
  const sign = make('span', 'tl-sign');
  const sound = make('button', 'tl-hbtn tl-mute');
  sound.type = 'button';
  const eye = make('button', 'tl-hbtn tl-eye');
  eye.type = 'button';
  head.append(sign, sound, eye);
  return head;
}

function drawHead(head, r) {
  setStyle(head, 'top', r.top + 'px');
  setStyle(head, 'height', r.h + 'px');
  const cls = 'tl-head ' + r.kind;
  if (head.className !== cls) head.className = cls;
  head.dataset.track = r.track.id;
  const [sign, sound, eye] = head.children;
  if (sign.dataset.kind !== r.kind) { sign.dataset.kind = r.kind; sign.innerHTML = svg(r.kind); }
  sound.hidden = r.kind === 'text';
  eye.hidden = r.kind === 'audio';
  const mt = r.track.muted ? 'Turn the sound on' : 'Mute this track';
  if (sound.title !== mt) { sound.title = mt; sound.setAttribute('aria-label', mt); sound.innerHTML = svg(r.track.muted ? 'muted' : 'sound'); }
  const et = r.track.hidden ? 'Show this track' : 'Hide this track';
  if (eye.title !== et) { eye.title = et; eye.setAttribute('aria-label', et); eye.innerHTML = svg(r.track.hidden ? 'hidden' : 'eye'); }
  sound.classList.toggle('on', !!r.track.muted);
  eye.classList.toggle('on', !!r.track.hidden);
}

function visible() {
  const sc = st.els.scroll;
  return { left: sc.scrollLeft, right: sc.scrollLeft + viewW() };
}

function drawClips(p, L) {
  const s = S();
  const sel = new Set(s.sel);
  const vis = visible();
  const from = vis.left - AHEAD, to = vis.right + AHEAD;
  const seen = new Set();
  const drag = st.drag;
  for (const r of L.rows) {
    const track = r.track;
    for (let i = 0; i < track.clips.length; i++) {
      const c = track.clips[i];
      const span = spanOf(track, i);
      let b = boxOf(span, st.px);
      if (drag && drag.shiftIds && drag.shiftIds.has(c.id)) b = { x: b.x + drag.shiftBy * st.px, w: b.w };
      if (b.x + b.w < from || b.x > to) continue;
      seen.add(c.id);
      let el = st.boxes.get(c.id);
      if (!el) { el = makeBox(); st.boxes.set(c.id, el); st.els.lanes.insertBefore(el, st.els.over); }
      drawBox(el, p, c, track, r, b, sel.has(c.id), from, to);
    }
  }
  for (const [id, el] of st.boxes) if (!seen.has(id)) { el.remove(); st.boxes.delete(id); }
}

function makeBox() {
  const el = make('div', 'tl-clip');
  const canvas = make('canvas', 'tl-paint');
  const rin = make('div', 'tl-ramp in');
  const rout = make('div', 'tl-ramp out');
  const tag = make('div', 'tl-tag');
  const es = make('div', 'tl-edge start'); es.dataset.part = 'start';
  const ee = make('div', 'tl-edge end'); ee.dataset.part = 'end';
  const fi = make('div', 'tl-fade in'); fi.title = 'Fade in'; fi.dataset.part = 'in';
  const fo = make('div', 'tl-fade out'); fo.title = 'Fade out'; fo.dataset.part = 'out';
  const keys = make('div', 'tl-keys');
  el.append(canvas, rin, rout, tag, es, ee, fi, fo, keys);
  el.__p = { canvas, rin, rout, tag, fi, fo, keys, key: '' };
  return el;
}

function drawBox(el, p, c, track, r, b, picked, from, to) {
  const parts = el.__p;
  const m = c.type === 'text' ? null : M().media(p, c.media);
  const drag = st.drag;
  const held = !!(drag && drag.kind === 'move' && drag.moved.includes(c.id));
  const edge = !!(drag && drag.id === c.id && (drag.kind === 'trim' || drag.kind === 'fade' || drag.kind === 'key'));
  const thin = b.w < THIN;
  const off = r.kind === 'audio' ? false : !!track.hidden;
  let cls = 'tl-clip ' + r.kind;
  if (picked) cls += ' sel';
  if (held) cls += ' held';
  if (edge) cls += ' edge';
  if (thin) cls += ' thin';
  if (off) cls += ' off';
  if (missing(m)) cls += ' gone';
  if (el.className !== cls) el.className = cls;
  el.dataset.id = c.id;
  setStyle(el, 'left', b.x + 'px');
  setStyle(el, 'top', r.top + 'px');
  setStyle(el, 'width', b.w + 'px');
  setStyle(el, 'height', r.h + 'px');
  const name = clipName(p, c);
  setTag(parts.tag, [name].concat(badges(p, c, track, b.w > 150)));
  const aria = name + ', ' + lengthText(c.dur);
  if (el.getAttribute('aria-label') !== aria) el.setAttribute('aria-label', aria);
  const fin = Math.min(b.w, (c.fadeIn || 0) * st.px), fout = Math.min(b.w, (c.fadeOut || 0) * st.px);
  setStyle(parts.rin, 'width', fin + 'px');
  setStyle(parts.rout, 'width', fout + 'px');
  parts.rin.hidden = !(fin > 0);
  parts.rout.hidden = !(fout > 0);
  setStyle(parts.fi, 'left', clamp(fin, 21, Math.max(21, b.w - 21)) + 'px');
  setStyle(parts.fo, 'left', clamp(b.w - fout, 21, Math.max(21, b.w - 21)) + 'px');
  drawKeys(parts.keys, p, c, b);
  paintBox(el, p, c, track, r, b, m, from, to);
}

// The tag's words and badges joined by dots; the muted sign as an icon among them.
function setTag(el, list) {
  const at = list.indexOf(MUTED, 1);
  if (at < 0) { setText(el, list.join('  ·  ')); return; }
  const text = list.join('  ·  ');
  if (el.__tag === text && el.querySelector('.tl-quiet')) return;
  el.__tag = text;
  const before = list.slice(0, at).join('  ·  ') + '  ·  ';
  const after = at + 1 < list.length ? '  ·  ' + list.slice(at + 1).join('  ·  ') : '';
  const sign = make('span', 'tl-quiet');
  sign.innerHTML = svg(MUTED);
  el.replaceChildren(before, sign, after);
}

function drawKeys(host, p, c, b) {
  const times = b.w >= THIN && c.keys ? M().keyTimes(p, c) : [];
  const fps = fpsOf(p);
  const text = times.join(',') + '|' + b.w + '|' + st.px;
  if (host.__k === text) return;
  host.__k = text;
  host.textContent = '';
  for (const t of times) {
    const k = make('div', 'tl-key');
    const frame = Math.round((t - c.start) * fps);
    k.dataset.t = String(t);
    k.title = 'A key. Drag it to move it in time.';
    k.style.left = clamp((frame / fps) * st.px - 1, 7, Math.max(7, b.w - 7)) + 'px';
    host.append(k);
  }
}

function drawJoints(p, L) {
  const main = p && p.tracks.find((t) => t.kind === 'main');
  const row = L.rows.find((r) => r.kind === 'main');
  const seen = new Set();
  const vis = visible();
  if (main && row) {
    for (let i = 1; i < main.clips.length; i++) {
      const c = main.clips[i];
      const b = boxOf(spanOf(main, i), st.px);
      if (b.w <= 14 || b.x < vis.left - AHEAD || b.x > vis.right + AHEAD) continue;
      seen.add(c.id);
      let j = st.jointEls.get(c.id);
      if (!j) {
        j = make('button', 'tl-joint');
        j.type = 'button';
        st.jointEls.set(c.id, j);
        st.els.lanes.insertBefore(j, st.els.slot);
      }
      j.dataset.id = c.id;
      const has = !!c.trans;
      const title = has ? 'Change the transition' : 'Add a transition';
      if (j.title !== title) { j.title = title; j.setAttribute('aria-label', title); j.innerHTML = svg(has ? 'blend' : 'plus'); }
      j.classList.toggle('has', has);
      j.classList.toggle('near', st.near === c.id);
      setStyle(j, 'left', (b.x - 1 - 10) + 'px');
      setStyle(j, 'top', (row.top + row.h - 22) + 'px');
      let bar = j.__bar;
      if (has) {
        if (!bar) { bar = j.__bar = make('div', 'tl-over'); st.els.lanes.insertBefore(bar, st.els.slot); }
        setStyle(bar, 'left', (PAD + c.start * st.px) + 'px');
        setStyle(bar, 'width', (c.trans.dur * st.px) + 'px');
        setStyle(bar, 'top', row.top + 'px');
        bar.hidden = false;
      } else if (bar) { bar.remove(); j.__bar = null; }
    }
  }
  for (const [id, j] of st.jointEls) if (!seen.has(id)) { if (j.__bar) j.__bar.remove(); j.remove(); st.jointEls.delete(id); }
}

function drawOverlays(p, L) {
  const els = st.els;
  const d = st.drag;
  const mainRow = L.rows.find((r) => r.kind === 'main');
  const empty = !(p && M().length(p) > 0) && !d;
  els.none.hidden = !empty || !mainRow;
  if (!els.none.hidden) { setStyle(els.none, 'top', (mainRow.top + 8) + 'px'); setStyle(els.none, 'height', (mainRow.h - 16) + 'px'); }
  const slot = d && d.slot;
  els.slot.hidden = !slot;
  if (slot) {
    setStyle(els.slot, 'left', (PAD + slot.a * st.px) + 'px');
    setStyle(els.slot, 'width', Math.max(3, (slot.b - slot.a) * st.px) + 'px');
    setStyle(els.slot, 'top', slot.top + 'px');
    setStyle(els.slot, 'height', slot.h + 'px');
  }
  els.fresh.hidden = !(d && d.newLine !== undefined && d.newLine !== null);
  if (!els.fresh.hidden) setStyle(els.fresh, 'top', (d.newLine - 1) + 'px');
  els.snapline.hidden = !(d && d.snapAt !== null && d.snapAt !== undefined);
  if (!els.snapline.hidden) setStyle(els.snapline, 'left', (PAD + d.snapAt * st.px - 1) + 'px');
  els.tip.hidden = !(d && d.tip);
  if (!els.tip.hidden) {
    setText(els.tip, d.tip.text);
    setStyle(els.tip, 'left', Math.max(2, d.tip.x) + 'px');
    setStyle(els.tip, 'top', Math.max(2, d.tip.y) + 'px');
  }
  const bx = d && d.kind === 'marquee' && d.moved ? d.rect : null;
  els.box.hidden = !bx;
  if (bx) {
    setStyle(els.box, 'left', bx.x + 'px'); setStyle(els.box, 'top', bx.y + 'px');
    setStyle(els.box, 'width', bx.w + 'px'); setStyle(els.box, 'height', bx.h + 'px');
  }
}

function drawLine() {
  const els = st.els;
  if (!els) return;
  const s = S();
  const x = PAD + s.time * st.px;
  setStyle(els.line, 'left', (x - 1) + 'px');
  // Scrolled out to the left, the line would lie under the track heads: it stays in the lanes.
  const under = x - 1 < els.scroll.scrollLeft;
  if (els.line.hidden !== under) els.line.hidden = under;
  setText(els.label, timeText(s.time));
  const w = els.label.offsetWidth;
  const left = Math.max(els.scroll.scrollLeft + 2, x - w / 2);
  setStyle(els.label, 'left', left + 'px');
}

function drawRuler(p) {
  const els = st.els;
  const c = els.rulerCanvas;
  const w = viewW(), h = RULER, dpr = st.dpr;
  if (c.width !== Math.round(w * dpr) || c.height !== Math.round(h * dpr)) {
    c.width = Math.round(w * dpr); c.height = Math.round(h * dpr);
    c.style.width = w + 'px'; c.style.height = h + 'px';
  }
  const g = c.getContext('2d');
  if (!g) return;
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, w, h);
  const fps = fpsOf(p);
  const { big, small } = rulerSteps(fps, st.px);
  const left = els.scroll.scrollLeft;
  const col = st.colors || {};
  g.fillStyle = col.text3 || '#888';
  g.font = '500 11px "DM Sans", sans-serif';
  g.textBaseline = 'top';
  const t0 = Math.max(0, Math.floor((left - PAD) / st.px / big) * big);
  const tEnd = (left + w - PAD) / st.px;
  for (let n = Math.round(t0 / big); n * big <= tEnd + big; n++) {
    const t = n * big;
    const x = PAD + t * st.px - left;
    g.fillRect(Math.round(x), h - 10, 1, 10);
    g.fillText(rulerLabel(t, big, fps), x + 5, 7);
    for (let k = 1; k < small; k++) {
      const sx = x + (k * big * st.px) / small;
      g.fillRect(Math.round(sx), h - 5, 1, 5);
    }
  }
  if (root.Markers && typeof root.Markers.ruler === 'function') {
    try { root.Markers.ruler(els.ruler, st.px, (t) => PAD + t * st.px); } catch (err) { console.error('[timeline] markers:', err); }
  }
}

// ---- Painting a box's canvas -------------------------------------------------------------------

function paintBox(el, p, c, track, r, b, m, from, to) {
  const parts = el.__p;
  const a = Math.max(0, Math.floor(from - b.x)), z = Math.min(b.w, Math.ceil(to - b.x));
  const canvas = parts.canvas;
  if (z <= a) { canvas.hidden = true; return; }
  canvas.hidden = false;
  const pic = m ? st.pics.get(m.id) : null;
  const wave = m ? st.waves.get(m.id) : null;
  const keyParts = [c.media, m && m.path, missing(m), c.type === 'text' ? JSON.stringify(c.text) : '', c.start, c.in, c.dur, c.speed,
    JSON.stringify(c.ramp || null), c.freeze, st.px, a, z, r.h, pic ? pic.version : 0, wave ? wave.version : 0,
    c.muted, track.muted, c.volume, c.keys && c.keys.volume ? JSON.stringify(c.keys.volume) : '', st.colors && st.colors.theme, st.dpr];
  const key = keyParts.join('|');
  if (parts.key === key) return;
  parts.key = key;
  const dpr = st.dpr, w = z - a, h = r.h;
  canvas.width = Math.round(w * dpr);
  canvas.height = Math.round(h * dpr);
  canvas.style.left = a + 'px';
  canvas.style.width = w + 'px';
  canvas.style.height = h + 'px';
  const g = canvas.getContext('2d');
  if (!g) return;
  g.setTransform(dpr, 0, 0, dpr, -a * dpr, 0);
  const col = st.colors || {};
  if (c.type === 'text' || !m) return;
  const sound = M().hasSound(p, c);
  if (r.kind === 'audio') {
    drawWave(g, p, c, track, m, a, z, 18, h - 4, 'middle', col.deep);
    return;
  }
  const strip = sound ? Math.round((WAVE[r.kind] || 14) * h / TALL[r.kind]) : 0;
  const ph = h - strip;
  g.fillStyle = col.thumb || '#ccc';
  g.fillRect(a, 0, w, ph);
  const aspect = m.w > 0 && m.h > 0 ? m.w / m.h : 16 / 9;
  const tileW = Math.max(12, ph * aspect);
  if (!missing(m)) {
    for (const tile of tilesOf(p, c, m, st.px, tileW, a, z)) {
      const img = picture(m, tile.t, c.type === 'image' || c.freeze ? 'exact' : 'near');
      if (img) g.drawImage(img, tile.x, 0, tileW, ph);
    }
  }
  if (strip) {
    g.fillStyle = col.field || '#eee';
    g.fillRect(a, ph, w, strip);
    drawWave(g, p, c, track, m, a, z, ph, h - 2, 'foot', col.text3);
  }
}

function volumeAt(c, track, t) {
  if (c.muted || track.muted) return 1;
  return M().valueOf(c, 'volume', t);
}

function drawWave(g, p, c, track, m, a, z, top, foot, how, color) {
  if (missing(m)) return;  // a file that is gone is heard no more than it is seen
  const wave = st.waves.get(m.id);
  if (!wave || wave.path !== m.path) { askWave(m); return; }
  if (!wave.peaks || !wave.peaks.length) return;
  const room = foot - top;
  const per = wave.perSec;
  const faint = c.muted || track.muted;
  g.fillStyle = color || '#888';
  g.globalAlpha = faint ? 0.35 : 1;
  const startX = Math.floor(a / 3) * 3;
  for (let x = startX; x < z; x += 3) {
    const t0 = c.start + x / st.px, t1 = c.start + (x + 3) / st.px;
    const f0 = M().fileTime(c, t0), f1 = M().fileTime(c, t1);
    let i0 = Math.floor(Math.min(f0, f1) * per), i1 = Math.floor(Math.max(f0, f1) * per);
    if (i1 < i0 + 1) i1 = i0 + 1;
    let most = 0;
    for (let i = Math.max(0, i0); i < Math.min(wave.peaks.length, i1); i++) if (wave.peaks[i] > most) most = wave.peaks[i];
    const hgt = Math.max(1, Math.min(1, (most / 255) * volumeAt(c, track, t0)) * room);
    if (how === 'middle') g.fillRect(x, top + (room - hgt) / 2, 2, hgt);
    else g.fillRect(x, foot - hgt, 2, hgt);
  }
  g.globalAlpha = 1;
}

// ---- Getting pictures and waveforms ------------------------------------------------------------

function picsOf(m) {
  let e = st.pics.get(m.id);
  if (!e || e.path !== m.path) {
    if (e) st.order = st.order.filter((id) => id !== m.id);
    e = { path: m.path, map: new Map(), asked: [], whole: undefined, version: (e ? e.version : 0) + 1 };
    st.pics.set(m.id, e);
    st.order.push(m.id);
  }
  return e;
}

// The picture for file time t: the one there, else (for `near`) the nearest held one; asks for
// what is missing.
function picture(m, t, how) {
  const e = picsOf(m);
  if (m.kind === 'image') {
    // The page address first; the frame at 0 s only when there is none.
    if (e.whole === undefined) askWhole(m, e);
    if (e.whole) return e.whole;
    if (e.whole === null) return null;
  }
  const got = e.map.get(t);
  if (got) return got;
  if (got === undefined) want(m, t);
  if (how !== 'near') return null;
  let best = null, bestD = Infinity;
  for (const [time, img] of e.map) {
    if (!img) continue;
    const d = Math.abs(time - t);
    if (d < bestD) { bestD = d; best = img; }
  }
  return best;
}

function want(m, t) {
  const key = m.id + '@' + t;
  const i = st.queue.findIndex((q) => q.key === key);
  if (i >= 0) st.queue.splice(i, 1);
  st.queue.push({ key, id: m.id, path: m.path, t });
  if (st.queue.length > QUEUE_MOST) st.queue.splice(0, st.queue.length - QUEUE_MOST);
  pump();
}

function pump() {
  const api = fenn();
  while (st.running < CALLS && st.queue.length && api) {
    const newest = st.queue[st.queue.length - 1];
    const mine = st.queue.filter((q) => q.id === newest.id && q.path === newest.path).slice(-BATCH);
    st.queue = st.queue.filter((q) => !mine.includes(q));
    mine.sort((x, y) => x.t - y.t);
    const e = st.pics.get(newest.id);
    if (!e || e.path !== newest.path) continue;
    for (const q of mine) { e.map.set(q.t, null); e.asked.push(q.t); }
    st.running++;
    const times = mine.map((q) => q.t);
    Promise.resolve().then(() => api.frames({ path: newest.path, times, height: STILL }))
      .catch(() => null)
      .then((r) => {
        const list = r && r.ok !== false && Array.isArray(r.frames) ? r.frames : [];
        return Promise.all(times.map((t, i) => (typeof list[i] === 'string' ? loadImage(list[i]) : Promise.resolve(false))));
      })
      .then((imgs) => {
        const now = st.pics.get(newest.id);
        if (now && now.path === newest.path) {
          times.forEach((t, i) => now.map.set(t, imgs[i] || false));
          now.version++;
          trimHeld();
          redraw();
        }
      })
      .finally(() => { st.running--; pump(); });
  }
}

// A picture answer drawn into a canvas at most STILL px high; false when it can't be read.
function loadImage(src) {
  return new Promise((done) => {
    const img = new Image();
    img.onload = () => {
      const h = Math.min(STILL, img.naturalHeight || STILL);
      const w = Math.max(1, Math.round((img.naturalWidth || 1) * h / (img.naturalHeight || 1)));
      const c = document.createElement('canvas');
      c.width = w; c.height = h;
      const g = c.getContext('2d');
      if (g) g.drawImage(img, 0, 0, w, h);
      done(c);
    };
    img.onerror = () => done(false);
    img.src = src;
  });
}

function askWhole(m, e) {
  e.whole = null;
  const api = fenn();
  if (!api || missing(m)) return;
  Promise.resolve().then(() => api.url(m.path)).catch(() => null)
    .then((r) => (r && r.ok !== false && typeof r.url === 'string' ? loadImage(r.url) : false))
    .then((img) => {
      const now = st.pics.get(m.id);
      if (!now || now.path !== m.path) return;
      now.whole = img || false;
      now.version++;
      redraw();
    });
}

function trimHeld() {
  let held = 0;
  for (const e of st.pics.values()) held += e.map.size;
  if (held <= HELD_MOST) return;
  for (const id of st.order.slice()) {
    const e = st.pics.get(id);
    if (!e) continue;
    while (e.asked.length && held > HELD_KEEP) {
      const t = e.asked.shift();
      if (e.map.delete(t)) held--;
    }
    if (held <= HELD_KEEP) break;
  }
}

function askWave(m) {
  const have = st.waves.get(m.id);
  if (have && have.path === m.path) return;
  const entry = { path: m.path, peaks: null, perSec: 50, version: (have ? have.version : 0) + 1 };
  st.waves.set(m.id, entry);
  const api = fenn();
  if (!api || missing(m)) return;
  Promise.resolve().then(() => api.wave({ path: m.path, perSec: 50 })).catch(() => null).then((r) => {
    const now = st.waves.get(m.id);
    // A waveform that can't be read is left out.
    const shape = now === entry ? M().soundShape(r, 50) : null;
    if (!shape) return;
    entry.peaks = shape.peaks;
    entry.perSec = shape.perSec;
    entry.version++;
    redraw();
  });
}

// ---- Actions -----------------------------------------------------------------------------------

function edit(label, fn) { return S().edit(label, fn); }

const ACTIONS = {
  undo: () => S().undo(),
  redo: () => S().redo(),
  split() {
    const s = S();
    const ids = clipsAtLine(s.project, s.sel, s.time);
    if (!ids.length) return;
    const right = edit('Split', (q) => M().split(q, ids, s.time));
    if (right && right.length) s.select(right);
  },
  'trim.start': () => trimAtLine('start'),
  'trim.end': () => trimAtLine('end'),
  delete() {
    const s = S();
    const ids = s.sel;
    if (!ids.length) return;
    edit(ids.length > 1 ? 'Delete clips' : 'Delete', (q) => M().remove(q, ids));
  },
  duplicate() {
    const s = S();
    const ids = s.sel;
    if (!ids.length) return;
    const made = edit('Duplicate', (q) => M().duplicate(q, ids));
    if (made && made.length) s.select(made);
  },
  copy() {
    const s = S();
    if (!s.sel.length) return;
    const got = M().copy(s.project, s.sel);
    if (got) st.clipboard = got;
    redraw();
  },
  paste() {
    const s = S();
    if (!st.clipboard) return;
    const kept = st.clipboard;
    const made = edit('Paste', (q) => M().paste(q, kept, s.time));
    if (made && made.length) s.select(made);
  },
  'select.all'() {
    const s = S();
    const ids = [];
    for (const t of s.project.tracks) for (const c of t.clips) ids.push(c.id);
    s.select(ids);
  },
  'key.add'() {
    const s = S();
    const id = keyClip(s.project, s.sel, s.time);
    if (!id) { toast('Pick one clip first.'); return; }
    const plan = keyPlan(s.project, id, s.time);
    if (!plan || !plan.props.length) return;
    if (Math.abs(plan.at - s.time) > EPS) s.seek(plan.at);
    const at = s.time;
    if (plan.all) edit('Remove key', (q) => { for (const k of plan.props) M().removeKey(q, id, k, at); });
    else {
      edit('Add key', (q) => {
        const c = M().find(q, id).clip;
        for (const k of plan.props) if (!M().keyAt(q, c, k, at)) M().setKey(q, id, k, at, M().valueOf(c, k, at));
      });
    }
    s.select([id]);
  },
  'key.prev': () => jumpKey(-1),
  'key.next': () => jumpKey(1),
  freeze() {
    const s = S();
    const id = freezeClip(s.project, s.sel, s.time);
    if (!id) { toast('Move the line onto a video clip first.'); return; }
    const still = edit('Freeze frame', (q) => M().freeze(q, id, s.time));
    if (typeof still === 'string') s.select([still]);
  },
  'marker.add': () => { if (root.Markers && root.Markers.add) root.Markers.add(); },
  'range.in': () => { if (root.Markers && root.Markers.range) root.Markers.range('in'); },
  'range.out': () => { if (root.Markers && root.Markers.range) root.Markers.range('out'); },
  'range.clear': () => { if (root.Markers && root.Markers.range) root.Markers.range(null); },
  'zoom.in': () => setPx(st.px * 1.4),
  'zoom.out': () => setPx(st.px / 1.4),
  'zoom.fit': () => zoomFit(),
  snap: () => { st.snap = !st.snap; redraw(); },
  detach() {
    const s = S();
    const ids = s.sel;
    edit('Detach sound', (q) => { for (const id of ids) M().detachSound(q, id); });
  },
  quiet() {
    const s = S();
    const p = s.project;
    const list = s.sel.map((id) => M().find(p, id)).filter((f) => f && M().hasSound(p, f.clip));
    if (!list.length) return;
    const mute = list.some((f) => !f.clip.muted);
    edit(mute ? 'Mute' : 'Sound on', (q) => { for (const f of list) { const g = M().find(q, f.clip.id); if (g) g.clip.muted = mute; } });
  },
};
const NOT_KEYED = ['detach', 'quiet', 'marker.add', 'range.in', 'range.out', 'range.clear'];

function trimAtLine(edge) {
  const s = S();
  const p = s.project;
  const ids = clipsAtLine(p, s.sel, s.time);
  if (!ids.length) return;
  const t = s.time;
  const first = M().find(p, ids[0]);
  edit(edge === 'start' ? 'Trim the start' : 'Trim the end', (q) => { for (const id of ids) M().trim(q, id, edge, t); });
  if (edge === 'start' && first && first.track.kind === 'main') {
    const now = M().find(s.project, ids[0]);
    if (now) s.seek(now.clip.start);
  }
}

function jumpKey(dir) {
  const s = S();
  const p = s.project;
  const id = keyClip(p, s.sel, s.time);
  if (!id) { toast('Pick one clip first.'); return; }
  const f = M().find(p, id);
  const half = 0.5 / fpsOf(p);
  const times = M().keyTimes(p, f.clip);
  const list = dir < 0 ? times.filter((t) => t < s.time - half) : times.filter((t) => t > s.time + half);
  if (!list.length) return;
  s.pause();
  s.select([id]);
  s.seek(dir < 0 ? list[list.length - 1] : list[0]);
}

function run(id) {
  const fn = ACTIONS[id];
  if (!fn || !st.root || st.drag || !S() || !S().project) return false;
  fn();
  return true;
}

function registerKeys() {
  const K = root.FennKeys;
  if (!K || typeof K.do !== 'function') return;
  for (const id of Object.keys(ACTIONS)) {
    if (NOT_KEYED.includes(id)) continue;
    K.do(id, () => { if (!typing()) run(id); });
  }
}

function typing() {
  const el = document.activeElement;
  if (!el || el === document.body) return false;
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (el.isContentEditable) return true;
  if (el instanceof HTMLInputElement) return !['range', 'checkbox', 'radio', 'button'].includes(el.type);
  return false;
}

// ---- The pointer ------------------------------------------------------------------------------

function lanePoint(e) {
  const r = st.els.lanes.getBoundingClientRect();
  return { x: e.clientX - r.left, y: e.clientY - r.top };
}
const timeAt = (x) => (x - PAD) / st.px;
const adding = (e) => e.shiftKey || e.metaKey || e.ctrlKey;

function snapPoints(p, skip) { return M().snapPoints(p, skip, S().time); }

// Snapping of a start t and length d against points; sets drag.snapAt.
function pull(d, t, len, e) {
  if (!st.snap || (e && e.altKey)) { d.snapAt = null; return Math.max(0, t); }
  const hit = M().snap(d.points, [t, t + len], SNAP / st.px);
  if (hit && t + hit.by >= 0) { d.snapAt = hit.t; return t + hit.by; }
  d.snapAt = null;
  return Math.max(0, t);
}

function onDown(e) {
  if (e.button !== 0 || !S() || !S().project || st.drag) return;
  closeMenu();
  const ae = document.activeElement;
  if (ae && ae !== document.body && typing()) ae.blur();
  const t = e.target;
  if (t.closest('.tl-heads, .tl-corner, .tl-joint')) return;
  const s = S();
  const pt = lanePoint(e);
  const base = { x0: e.clientX, y0: e.clientY, last: e, moved: false, pointerId: e.pointerId };
  if (t.closest('.mk')) return;
  if (t.closest('.tl-ruler')) {
    s.pause();
    startDrag(Object.assign(base, { kind: 'scrub', points: markerPoints(s.project) }));
    scrub(e);
    e.preventDefault();
    return;
  }
  const box = t.closest('.tl-clip');
  if (!box) {
    if (!t.closest('.tl-lanes')) return;
    startDrag(Object.assign(base, { kind: 'marquee', add: adding(e), was: s.sel, x: pt.x, y: pt.y, t: timeAt(pt.x) }));
    e.preventDefault();
    return;
  }
  const id = box.dataset.id;
  const f = M().find(s.project, id);
  if (!f) return;
  const part = t.closest('.tl-edge, .tl-fade, .tl-key');
  if (part && !adding(e)) {
    const picked = s.sel.length === 1 && s.sel[0] === id;
    if (part.classList.contains('tl-edge') || picked) {
      if (!picked) s.select([id]);
      s.pause();
      const c = f.clip;
      if (part.classList.contains('tl-edge')) {
        const edge = part.dataset.part;
        const skip = [id];
        if (edge === 'end' && f.track.kind === 'main') for (const x of f.track.clips.slice(f.index + 1)) skip.push(x.id);
        startDrag(Object.assign(base, { kind: 'trim', id, edge, main: f.track.kind === 'main', from: edge === 'start' ? c.start : c.start + c.dur,
          len: c.dur, points: snapPoints(s.project, skip) }));
      } else if (part.classList.contains('tl-fade')) {
        const dir = part.dataset.part;
        startDrag(Object.assign(base, { kind: 'fade', id, dir, from: dir === 'in' ? c.fadeIn || 0 : c.fadeOut || 0 }));
      } else {
        startDrag(Object.assign(base, { kind: 'key', id, from: Number(part.dataset.t), at: Number(part.dataset.t), points: snapPoints(s.project, [id]) }));
      }
      e.preventDefault();
      return;
    }
  }
  if (adding(e)) {
    const sel = s.sel;
    s.select(sel.includes(id) ? sel.filter((x) => x !== id) : sel.concat([id]));
    return;
  }
  const several = s.sel.length > 1 && s.sel.includes(id);
  if (!several && !(s.sel.length === 1 && s.sel[0] === id)) s.select([id]);
  startDrag(Object.assign(base, { kind: 'press', id, several }));
  e.preventDefault();
}

function markerPoints(p) {
  return (Array.isArray(p.markers) ? p.markers : []).map((m) => ({ t: m.t, kind: 'marker' }));
}

function startDrag(d) {
  st.drag = d;
  d.lastFrame = performance.now();
  if (!st.scroller) st.scroller = requestAnimationFrame(edgeScroll);
}

function onMove(e) {
  const d = st.drag;
  if (!d || d.kind === 'drop') return;
  d.last = e;
  if (!d.pending) { d.pending = true; requestAnimationFrame(() => { if (st.drag === d) { d.pending = false; work(d); } }); }
}

// Works out the drag from its latest pointer event; at most once per animation frame.
function work(d) {
  const e = d.last;
  const far = Math.hypot(e.clientX - d.x0, e.clientY - d.y0) >= SLOP;
  if (d.kind === 'scrub') { scrub(e); return; }
  if (d.kind === 'press') {
    if (!far) return;
    beginMove(d);
  }
  if (d.kind === 'move') { moveStep(d, e); return; }
  if (d.kind === 'marquee') { if (far || d.moved) { d.moved = true; marquee(d, e); } return; }
  if (d.kind === 'trim') { trimStep(d, e); return; }
  if (d.kind === 'fade') { fadeStep(d, e); return; }
  if (d.kind === 'key') { if (far || d.moved) { d.moved = true; keyStep(d, e); } }
}

function scrub(e) {
  const d = st.drag;
  const pt = lanePoint(e);
  let t = Math.max(0, timeAt(pt.x));
  d.snapAt = null;
  if (st.snap && !e.altKey) {
    const hit = M().snap(d.points, t, SNAP / st.px);
    if (hit) { t = hit.t; d.snapAt = hit.t; }
  }
  S().seek(t);
  redraw();
}

function dx(d, e) { return (e.clientX - d.x0 + (st.els.scroll.scrollLeft - (d.scroll0 === undefined ? (d.scroll0 = st.els.scroll.scrollLeft) : d.scroll0))) / st.px; }

function beginMove(d) {
  const s = S();
  const p = s.project;
  const f = M().find(p, d.id);
  const isMain = f.track.kind === 'main';
  let moved = [d.id];
  if (d.several) {
    moved = s.sel.filter((id) => { const g = M().find(p, id); return g && (g.track.kind === 'main') === isMain; });
  }
  Object.assign(d, { kind: 'move', moved, main: isMain, type: f.clip.type, start: f.clip.start, len: f.clip.dur, points: snapPoints(p, moved) });
}

function moveStep(d, e) {
  const s = S();
  const p = s.project;
  const pt = lanePoint(e);
  const t0 = d.start + dx(d, e);
  const L = layRows(p, viewH());
  d.slot = null; d.newLine = null; d.tip = null;
  if (d.moved.length > 1 && !d.main) {
    const firstStart = Math.min(...d.moved.map((id) => M().find(p, id).clip.start));
    let by = pull(d, t0, d.len, e) - d.start;
    by = Math.max(by, -firstStart);
    d.by = by;
    const view = JSON.parse(JSON.stringify(p));
    M().shift(view, d.moved, by);
    d.view = view;
    d.tip = { text: d.moved.length + ' clips  ' + signed(by), x: pt.x + 12, y: pt.y - 28 };
    d.target = { shift: true };
    redraw();
    return;
  }
  const startT = M().grid(p, Math.max(0, t0));
  const aimed = d.moved.length > 1 ? { main: true } : aim(p, L.rows, pt.y, startT, d.len, d.type, d.moved);
  if (aimed.main) {
    const main = p.tracks[0];
    let index;
    if (d.main) {
      const oldIndex = main.clips.findIndex((c) => c.id === d.id);
      index = countBefore(main, d.moved, oldIndex, t0, d.len);
    } else {
      index = M().indexAt(p, timeAt(pt.x), d.moved);
    }
    const view = JSON.parse(JSON.stringify(p));
    M().moveMain(view, d.moved, index);
    d.view = view;
    d.snapAt = null;
    d.target = { main: true, index };
    const row = L.rows.find((r) => r.kind === 'main');
    const vf = M().find(view, d.id);
    if (vf && row) {
      const mainV = view.tracks[0];
      const ids = d.moved;
      const first = mainV.clips.findIndex((c) => ids.includes(c.id));
      let last = first;
      while (last + 1 < mainV.clips.length && ids.includes(mainV.clips[last + 1].id)) last++;
      const a = spanOf(mainV, first).a, b = spanOf(mainV, last).b;
      d.slot = { a, b, top: row.top, h: row.h };
    }
    redraw();
    return;
  }
  const t = M().grid(p, pull(d, t0, d.len, e));
  const aimed2 = aim(p, L.rows, pt.y, t, d.len, d.type, d.moved);
  const view = JSON.parse(JSON.stringify(p));
  M().remove(view, d.moved);
  d.view = view;
  d.target = Object.assign({ t }, aimed2);
  showLanding(d, aimed2, t, p, L);
  d.tip = { text: timeText(t), x: PAD + t * st.px, y: (d.slot ? d.slot.top : (aimed2.line || 0)) - 24 };
  redraw();
}

// The number of other main clips the moved ones have passed the middle of.
function countBefore(main, moved, oldIndex, t0, len) {
  let n = 0;
  main.clips.forEach((c, i) => {
    if (moved.includes(c.id)) return;
    const mid = c.start + c.dur / 2;
    if (i > oldIndex ? t0 + len > mid : t0 > mid) n++;
  });
  return n;
}

function showLanding(d, aimed, t, p, L) {
  if (aimed.trackId) {
    const row = L.rows.find((r) => r.track.id === aimed.trackId);
    if (row) d.slot = { a: t, b: t + d.len, top: row.top, h: row.h };
    d.newLine = null;
  } else if (aimed.newAt !== undefined) {
    d.newLine = aimed.line;
    d.slot = null;
  }
  d.end = t + d.len;
}

function trimStep(d, e) {
  const s = S();
  let to = d.from + dx(d, e);
  d.snapAt = null;
  let hit = null;
  if (st.snap && !e.altKey) {
    hit = M().snap(d.points, to, SNAP / st.px);
    if (hit) { to = hit.t; d.snapAt = hit.t; }
  }
  const went = s.live((q) => M().trim(q, d.id, d.edge, to));
  const fps = fpsOf(s.project);
  if (hit && Math.abs(d.from + went - hit.t) > 0.51 / fps) d.snapAt = null;
  const f = M().find(s.project, d.id);
  if (d.edge === 'start' && d.main && f) {
    // The clip's end and the clips after it stay where they were until the release.
    d.shiftIds = new Set(f.track.clips.slice(f.index).map((c) => c.id));
    d.shiftBy = Math.max(went, -f.clip.start);
  }
  const pt = lanePoint(e);
  if (f) d.tip = { text: lengthText(f.clip.dur) + '  ' + signed(f.clip.dur - d.len), x: pt.x + 12, y: pt.y - 28 };
  redraw();
}

function fadeStep(d, e) {
  const s = S();
  const way = dx(d, e);
  let v = d.from + (d.dir === 'in' ? way : -way);
  if (v * st.px < 4) v = 0;
  const prop = d.dir === 'in' ? 'fadeIn' : 'fadeOut';
  const other = d.dir === 'in' ? 'fadeOut' : 'fadeIn';
  s.live((q) => {
    const f = M().find(q, d.id);
    if (!f) return;
    f.clip[prop] = clamp(v, 0, Math.max(0, f.clip.dur - (f.clip[other] || 0)));
  });
  const f = M().find(s.project, d.id);
  const pt = lanePoint(e);
  if (f) d.tip = { text: (d.dir === 'in' ? 'Fade in' : 'Fade out') + '  ' + lengthText(f.clip[prop]), x: pt.x + 12, y: pt.y - 28 };
  redraw();
}

function keyStep(d, e) {
  const s = S();
  let to = d.from + dx(d, e);
  d.snapAt = null;
  if (st.snap && !e.altKey) {
    const hit = M().snap(d.points, to, SNAP / st.px);
    if (hit) { to = hit.t; d.snapAt = hit.t; }
  }
  const landed = s.live((q) => M().moveKeys(q, d.id, d.from, to));
  d.at = typeof landed === 'number' ? landed : to;
  const pt = lanePoint(e);
  d.tip = { text: 'Key  ' + timeText(d.at), x: pt.x + 12, y: pt.y - 28 };
  redraw();
}

function marquee(d, e) {
  const s = S();
  const p = s.project;
  const pt = lanePoint(e);
  const x = Math.min(d.x, pt.x), y = Math.min(d.y, pt.y);
  d.rect = { x, y, w: Math.abs(pt.x - d.x), h: Math.abs(pt.y - d.y) };
  const ids = d.add ? d.was.slice() : [];
  const L = st.layout;
  for (const r of L.rows) {
    if (r.top > d.rect.y + d.rect.h || r.top + r.h < d.rect.y) continue;
    r.track.clips.forEach((c, i) => {
      const b = boxOf(spanOf(r.track, i), st.px);
      if (b.x <= d.rect.x + d.rect.w && b.x + b.w >= d.rect.x && !ids.includes(c.id)) ids.push(c.id);
    });
  }
  s.select(ids);
  redraw();
}

function onUp(e) {
  const d = st.drag;
  if (!d || d.kind === 'drop') {
    if (d && d.kind === 'drop') finishDrop();
    return;
  }
  if (d.pending || e.clientX !== d.last.clientX || e.clientY !== d.last.clientY) { d.last = e; d.pending = false; work(d); }
  const s = S();
  st.drag = null;
  if (d.kind === 'press') {
    if (d.several) s.select([d.id]);
  } else if (d.kind === 'move' && d.target) {
    const tg = d.target;
    if (tg.shift) { if (d.by) edit('Move clips', (q) => M().shift(q, d.moved, d.by)); }
    else if (tg.main) edit('Move', (q) => M().moveMain(q, d.moved, tg.index));
    else if (tg.trackId) edit('Move', (q) => M().move(q, d.id, { t: tg.t, trackId: tg.trackId }));
    else if (tg.newAt !== undefined) edit('Move', (q) => M().move(q, d.id, { t: tg.t, trackId: { newAt: tg.newAt } }));
  } else if (d.kind === 'marquee') {
    if (!d.moved) {
      if (!d.add) s.select([]);
      s.pause();
      s.seek(Math.max(0, d.t));
    }
  } else if (d.kind === 'trim') {
    s.commit(d.edge === 'start' ? 'Trim the start' : 'Trim the end');
  } else if (d.kind === 'fade') {
    s.commit(d.dir === 'in' ? 'Fade in' : 'Fade out');
  } else if (d.kind === 'key') {
    if (d.moved) s.commit('Move key');
    else { s.cancelLive(); s.seek(d.from); }
  }
  redraw();
}

// Ends the drag in progress without a change.
function endDrag(quiet) {
  const d = st.drag;
  if (!d) return;
  st.drag = null;
  const s = S();
  if (d.kind === 'trim' || d.kind === 'fade' || d.kind === 'key') s.cancelLive();
  else if (d.kind === 'marquee') s.select(d.was);
  else if (d.kind === 'drop') root.FennDrag = null;
  if (!quiet) redraw();
}

function edgeScroll(now) {
  st.scroller = 0;
  const d = st.drag;
  if (!d || !st.els) return;
  const k = Math.min(3, (now - d.lastFrame) / 16.7);
  d.lastFrame = now;
  const active = d.kind !== 'press' && !(d.kind === 'marquee' && !d.moved);
  if (active && d.last) {
    const sc = st.els.scroll;
    const r = sc.getBoundingClientRect();
    const left = r.left + HEAD, right = r.right;
    const x = d.last.clientX;
    let by = 0;
    if (x - left < EDGE && sc.scrollLeft > 0) by = -FAST * k * clamp(1 - (x - left) / EDGE, 0, 1);
    else if (right - x < EDGE && (d.kind !== 'drop' || endBeyondView())) by = FAST * k * clamp(1 - (right - x) / EDGE, 0, 1);
    let up = 0;
    if (!['scrub', 'trim', 'fade', 'key'].includes(d.kind)) {
      const y = d.last.clientY;
      if (y - (r.top + RULER) < 24) up = -8 * k;
      else if (r.bottom - y < 24) up = 8 * k;
    }
    if (by || up) {
      const l0 = sc.scrollLeft, t0 = sc.scrollTop;
      sc.scrollLeft = Math.max(0, l0 + by);
      sc.scrollTop = t0 + up;
      if (sc.scrollLeft !== l0 || sc.scrollTop !== t0) work(d);
    }
  }
  st.scroller = requestAnimationFrame(edgeScroll);
}

// Whether the project goes on past the right edge of the view. A drop from the library lands
// where it is let go, so the view never runs on into the empty lanes after the end by itself.
function endBeyondView() {
  const p = S() && S().project;
  return !!p && PAD + M().length(p) * st.px > st.els.scroll.scrollLeft + viewW();
}

// ---- Drops from the library ---------------------------------------------------------------------

function carried() {
  const g = root.FennDrag;
  if (!g || (!g.media && g.type !== 'text')) return null;
  return g;
}

// The clips a drop would make, on a copy of the project that holds the carried media.
function dropClips(q, g) {
  if (g.type === 'text') return [M().newText(q, g.text)].filter(Boolean);
  const list = Array.isArray(g.media) ? g.media : [g.media];
  return list.map((m) => M().newClip(q, m, g.type === 'audio' ? 'audio' : m.kind)).filter(Boolean);
}

function dropOver(e) {
  const g = carried();
  if (!g || !S() || !S().project) return false;
  let d = st.drag;
  if (d && d.kind !== 'drop') return false;
  if (!d) {
    const probe = JSON.parse(JSON.stringify(S().project));
    const made = dropClips(probe, g);
    if (!made.length) return false;
    d = { kind: 'drop', carry: g, first: made[0], len: made[0].dur, type: made[0].type, last: e, x0: e.clientX, y0: e.clientY, points: snapPoints(S().project, []) };
    startDrag(d);
  }
  d.last = e;
  if (!d.pending) { d.pending = true; requestAnimationFrame(() => { if (st.drag === d) { d.pending = false; dropStep(d); } }); }
  return true;
}

function dropStep(d) {
  const e = d.last;
  const p = S().project;
  const pt = lanePoint(e);
  const L = layRows(p, viewH());
  d.slot = null; d.newLine = null; d.tip = null; d.snapAt = null;
  const tp = Math.max(0, timeAt(pt.x));
  const aimed = aim(p, L.rows, pt.y, M().grid(p, tp), d.len, d.type, []);
  if (aimed.main) {
    const index = M().indexAt(p, tp);
    const view = JSON.parse(JSON.stringify(p));
    const made = dropClips(view, d.carry);
    if (made.length) M().insertMain(view, made[0], index);
    d.view = view;
    d.target = { main: true, index };
    const row = L.rows.find((r) => r.kind === 'main');
    const f = made.length ? M().find(view, made[0].id) : null;
    if (f && row) d.slot = { a: f.clip.start, b: f.clip.start + f.clip.dur, top: row.top, h: row.h };
    d.end = M().length(view);
  } else {
    const t = M().grid(p, pull(d, tp, d.len, e));
    const again = aim(p, L.rows, pt.y, t, d.len, d.type, []);
    d.view = null;
    d.target = Object.assign({ t }, again);
    showLanding(d, again, t, p, L);
    d.tip = { text: timeText(t), x: PAD + t * st.px, y: (d.slot ? d.slot.top : (again.line || 0)) - 24 };
  }
  redraw();
}

function finishDrop() {
  const d = st.drag;
  if (!d || d.kind !== 'drop') return;
  if (d.pending) { d.pending = false; dropStep(d); }
  st.drag = null;
  const s = S();
  const g = d.carry;
  const tg = d.target || { t: s.time };
  let made = [];
  edit('Add', (q) => {
    const clips = dropClips(q, g);
    const main = q.tracks[0];
    let index = tg.main ? tg.index : null;
    let t = typeof tg.t === 'number' ? tg.t : s.time;
    let trackId = tg.trackId || (tg.newAt !== undefined ? { newAt: tg.newAt } : undefined);
    for (const c of clips) {
      if (index !== null && M().fits(main, c.type)) {
        M().insertMain(q, c, index);
        index++;
      } else {
        const kind = tg.main ? 'main' : M().kindFor(c.type);
        if (index !== null) t = typeof tg.t === 'number' ? tg.t : s.time;
        const placed = M().addAt(q, c, kind, t, trackId);
        const f = placed && M().find(q, c.id);
        if (f) { trackId = f.track.id; t = f.clip.start + f.clip.dur; }
      }
      made.push(c.id);
    }
    return made;
  });
  root.FennDrag = null;
  if (made.length) s.select(made);
  redraw();
}

// ---- The right-click menu ------------------------------------------------------------------------

function menuItems(p, onClip) {
  const s = S();
  const items = [];
  const add = (id, name, extra) => items.push(Object.assign({ id, name }, extra || {}));
  if (onClip) {
    const sel = s.sel;
    const atLine = clipsAtLine(p, sel, s.time);
    if (atLine.some((id) => sel.includes(id))) add('split', 'Split');
    if (freezeClip(p, sel, s.time)) add('freeze', 'Freeze frame');
    add('duplicate', 'Duplicate');
    add('copy', 'Copy');
    if (st.clipboard) add('paste', 'Paste');
    const found = sel.map((id) => M().find(p, id)).filter(Boolean);
    const sound = found.filter((f) => M().hasSound(p, f.clip));
    if (sound.length) {
      const detachable = sound.some((f) => f.clip.type === 'video' && !f.clip.muted);
      let line = true;
      if (detachable) { add('detach', 'Detach sound', { line: true }); line = false; }
      add('quiet', sound.some((f) => !f.clip.muted) ? 'Mute' : 'Sound on', { line });
    }
    add('delete', 'Delete', { line: true, danger: true });
  } else {
    const len = M().length(p) > 0;
    if (st.clipboard) add('paste', 'Paste');
    if (len) add('select.all', 'Select all');
    add('zoom.fit', 'Fit to window');
    add('marker.add', 'Add a marker at the line', { line: true });
    if (len) { add('range.in', 'Export range starts at the line'); add('range.out', 'Export range ends at the line'); }
    if (p.range) add('range.clear', 'Clear the export range');
  }
  if (items.length && items[0].line) items[0].line = false;
  return items;
}

function onContext(e) {
  if (!S() || !S().project || st.drag) return;
  if (!e.target.closest('.tl-lanes, .tl-ruler')) return;
  e.preventDefault();
  const box = e.target.closest('.tl-clip');
  if (box && !S().sel.includes(box.dataset.id)) S().select([box.dataset.id]);
  openMenu(menuItems(S().project, !!box), e.clientX, e.clientY);
}

function openMenu(items, x, y) {
  closeMenu();
  const m = make('div', 'tl-menu');
  m.setAttribute('role', 'menu');
  for (const it of items) {
    if (it.line) m.append(make('div', 'tl-menu-line'));
    const b = make('button', 'tl-menu-item' + (it.danger ? ' danger' : ''));
    b.type = 'button';
    b.setAttribute('role', 'menuitem');
    b.dataset.do = it.id;
    b.append(make('span', 'tl-menu-name', it.name), make('span', 'tl-menu-key', keyLabel(it.id)));
    m.append(b);
  }
  document.body.append(m);
  const w = m.offsetWidth, h = m.offsetHeight;
  m.style.left = clamp(x, 6, Math.max(6, innerWidth - 6 - w)) + 'px';
  m.style.top = clamp(y, 6, Math.max(6, innerHeight - 6 - h)) + 'px';
  m.addEventListener('click', (ev) => {
    const b = ev.target.closest('.tl-menu-item');
    if (!b) return;
    closeMenu();
    run(b.dataset.do);
  });
  m.addEventListener('keydown', (ev) => {
    const list = Array.from(m.querySelectorAll('.tl-menu-item'));
    const i = list.indexOf(document.activeElement);
    if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
      const n = list.length;
      const next = i < 0 ? (ev.key === 'ArrowDown' ? 0 : n - 1) : (i + (ev.key === 'ArrowDown' ? 1 : -1) + n) % n;
      list[next].focus();
      ev.preventDefault();
      ev.stopPropagation();
    } else if (ev.key === 'Enter' || ev.key === ' ') {
      if (i >= 0) { ev.preventDefault(); ev.stopPropagation(); closeMenu(); run(list[i].dataset.do); }
    }
  });
  st.menu = m;
  const first = m.querySelector('.tl-menu-item');
  if (first) first.focus({ preventScroll: true });
}

function closeMenu() {
  if (st.menu) { st.menu.remove(); st.menu = null; }
}

// ---- Wiring ---------------------------------------------------------------------------------------

function wire(els) {
  const s = S();
  const on = (target, type, fn, opts) => { target.addEventListener(type, fn, opts); st.offs.push(() => target.removeEventListener(type, fn, opts)); };
  els.bar.addEventListener('click', (e) => {
    const b = e.target.closest('.tl-tool');
    if (b && !b.disabled) run(b.dataset.do);
  });
  els.slider.addEventListener('input', () => { if (S().project) setPx(sliderPx(Number(els.slider.value), range())); });
  els.heads.addEventListener('click', (e) => {
    const b = e.target.closest('.tl-hbtn');
    if (!b || !S().project || st.drag) return;
    const id = b.closest('.tl-head').dataset.track;
    const track = S().project.tracks.find((t) => t.id === id);
    if (!track) return;
    if (b.classList.contains('tl-mute')) {
      const to = !track.muted;
      edit(to ? 'Mute track' : 'Track sound on', (q) => { const t = q.tracks.find((x) => x.id === id); if (t) t.muted = to; });
    } else {
      const to = !track.hidden;
      edit(to ? 'Hide track' : 'Show track', (q) => { const t = q.tracks.find((x) => x.id === id); if (t) t.hidden = to; });
    }
  });
  els.lanes.addEventListener('click', (e) => {
    const j = e.target.closest('.tl-joint');
    if (j) jointClick(j.dataset.id);
  });
  els.scroll.addEventListener('pointerdown', onDown);
  els.scroll.addEventListener('contextmenu', onContext);
  els.scroll.addEventListener('scroll', () => {
    if (st.drag || Math.abs(els.scroll.scrollLeft - st.drawnLeft) > 240) redraw();
    else { drawRuler(st.drag && st.drag.view ? st.drag.view : S().project); drawLine(); }
  });
  els.scroll.addEventListener('wheel', onWheel, { passive: false });
  // Pinches, from web views that report them as gestures.
  let pinch = null;
  els.scroll.addEventListener('gesturestart', (e) => { e.preventDefault(); pinch = st.px; });
  els.scroll.addEventListener('gesturechange', (e) => {
    if (pinch === null || !S().project || !(e.scale > 0)) return;
    e.preventDefault();
    st.lastWheel = performance.now();
    const r = els.scroll.getBoundingClientRect();
    setPx(pinch * e.scale, e.clientX - r.left - HEAD);
  });
  els.scroll.addEventListener('gestureend', () => { pinch = null; });
  els.scroll.addEventListener('pointermove', (e) => {
    if (st.drag) return;
    const row = st.layout && st.layout.rows.find((r) => r.kind === 'main');
    let near = null;
    if (row) {
      const pt = lanePoint(e);
      if (pt.y >= row.top && pt.y <= row.top + row.h) {
        for (const [id, j] of st.jointEls) if (Math.abs(parseFloat(j.style.left) + 10 - pt.x) <= 26) near = id;
      }
    }
    if (near !== st.near) { st.near = near; for (const [id, j] of st.jointEls) j.classList.toggle('near', id === near); }
  });
  on(window, 'pointermove', onMove, true);
  on(window, 'pointerup', onUp, true);
  on(window, 'pointercancel', () => endDrag(false), true);
  on(window, 'keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (st.menu) { closeMenu(); e.preventDefault(); e.stopPropagation(); return; }
    if (st.drag) { endDrag(false); e.preventDefault(); e.stopPropagation(); }
  }, true);
  on(window, 'blur', () => closeMenu());
  on(document, 'pointerdown', (e) => { if (st.menu && !st.menu.contains(e.target)) closeMenu(); }, true);
  // Drags from the library arrive as pointer moves (or the browser's own drag and drop).
  on(window, 'pointermove', (e) => {
    if (st.drag && st.drag.kind !== 'drop') return;
    if (!carried()) return;
    const over = st.els.scroll.contains(document.elementFromPoint(e.clientX, e.clientY));
    if (over) dropOver(e);
    else if (st.drag && st.drag.kind === 'drop') { st.drag = null; redraw(); }
  }, true);
  on(window, 'dragover', (e) => {
    if (!carried()) return;
    if (!st.els.scroll.contains(e.target)) {
      if (st.drag && st.drag.kind === 'drop') { st.drag = null; redraw(); }
      return;
    }
    if (dropOver(e)) { e.preventDefault(); if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy'; }
  }, true);
  on(window, 'drop', (e) => {
    if (st.drag && st.drag.kind === 'drop' && st.els.scroll.contains(e.target)) { e.preventDefault(); e.stopPropagation(); finishDrop(); }
  }, true);
  // A file found gone (or back) since the project opened: its clips say so. One that is back
  // has its pictures and sound asked for again.
  on(window, 'fenn-missing', (e) => {
    const d = (e && e.detail) || {};
    if (!d.gone && typeof d.path === 'string') {
      for (const [id, v] of Array.from(st.pics)) if (v.path === d.path) { st.pics.delete(id); st.order = st.order.filter((x) => x !== id); }
      for (const [id, v] of Array.from(st.waves)) if (v.path === d.path) st.waves.delete(id);
    }
    redraw();
  });
  const dark = matchMedia('(prefers-color-scheme: dark)');
  const scheme = () => { readColors(); redraw(); };
  if (dark.addEventListener) { dark.addEventListener('change', scheme); st.offs.push(() => dark.removeEventListener('change', scheme)); }
  const ro = new ResizeObserver(() => {
    redraw();
    const sel = S().sel;
    if (sel.length === 1) requestAnimationFrame(() => keepInView(sel[0]));
  });
  ro.observe(els.scroll);
  st.offs.push(() => ro.disconnect());
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(() => redraw());
  if (s && typeof s.on === 'function') {
    st.offs.push(s.on('project', (p) => opened(p)));
    st.offs.push(s.on('change', (p) => changed(p)));
    st.offs.push(s.on('live', () => redraw()));
    st.offs.push(s.on('select', (ids) => { redraw(); if (ids.length === 1) requestAnimationFrame(() => keepInView(ids[0])); }));
    st.offs.push(s.on('playing', () => { follow({ seek: false }); drawLine(); }));
    st.offs.push(s.on('time', (t, how) => {
      follow(how || {});
      drawLine();
      if (st.els && !st.frame) drawTools(st.drag && st.drag.view ? st.drag.view : S().project);
    }));
  }
  registerKeys();
}

function changed(p) {
  const had = st.hadLength;
  const now = p ? M().length(p) > 0 : false;
  st.hadLength = now;
  if (!had && now && st.els && !st.drag) {
    const r = range();
    st.px = Math.min(r.fit, 90);
  }
  // A project that now fits the view (an undo took back what was added) is shown from 0:00, not
  // from where the longer one was scrolled to.
  if (p && st.els && !st.drag && st.els.scroll.scrollLeft > 0 && PAD + M().length(p) * st.px <= viewW()) {
    st.els.scroll.scrollLeft = 0;
  }
  redraw();
}

function onWheel(e) {
  if (!S() || !S().project) return;
  const mac = root.app && root.app.platform === 'darwin';
  if (e.ctrlKey || e.metaKey) {
    e.preventDefault();
    st.lastWheel = performance.now();
    const r = st.els.scroll.getBoundingClientRect();
    setPx(st.px * wheelFactor(e.deltaY, e.deltaMode === 1, mac && e.metaKey && !e.ctrlKey), e.clientX - r.left - HEAD);
    return;
  }
  const L = st.layout;
  const needsV = L && L.height > viewH() - RULER;
  if (!e.shiftKey && !needsV && Math.abs(e.deltaY) > Math.abs(e.deltaX)) {
    e.preventDefault();
    st.lastWheel = performance.now();
    st.els.scroll.scrollLeft += e.deltaY * (e.deltaMode === 1 ? 16 : 1);
  }
}

function jointClick(id) {
  const s = S();
  if (!s.project || st.drag) return;
  const f = M().find(s.project, id);
  if (!f) return;
  if (!f.clip.trans) {
    if (!(M().maxTrans(s.project, id) > 0)) { toast('These clips are too short for a transition.'); return; }
    edit('Add a transition', (q) => M().setTrans(q, id, { kind: 'dissolve', dur: 0.5 }));
  }
  s.select([id]);
  if (typeof Timeline.onJoint === 'function') Timeline.onJoint(id);
}

const LAYOUT = { HEAD, RULER, PAD, GAP, TALL, LOW, WAVE, SNAP, SLOP, EDGE, FAST, AHEAD, STILL };

if (typeof window !== 'undefined' && typeof document !== 'undefined') window.Timeline = Timeline;
if (typeof module !== 'undefined' && module.exports) {
  module.exports = {
    Timeline, LAYOUT, rowOrder, layRows, spanOf, boxOf, lengthText, timeText, clipName, badges, rulerSteps, rulerLabel,
    zoomRange, sliderPx, pxSlider, wheelFactor, tilesOf, aim, clipsAtLine, freezeClip, keyClip, keyPlan, menuItems,
  };
}
})();
