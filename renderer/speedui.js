// SpeedUI: the sums of the speed-ramp graph in the settings panel: its two axes (speed on a
// logarithmic scale, so 0.5x is as far from 1x as 2x; the file seconds the clip plays across),
// the line, the points' moves, adds and deletes, and the typed speed. The speed sums themselves
// (speedAt, fileAfter) are the page model's and are passed in. The section is built with the
// settings panel's kit.
(function (root) {
  'use strict';

  // The graph's own units: a view box of W x H; the plot runs from LEFT to RIGHT and TOP to FOOT.
  const GRAPH = { W: 240, H: 132, LEFT: 30, RIGHT: 232, TOP: 10, FOOT: 122 };
  const RAMP = { least: 0.1, most: 8, points: 24, gap: 0.01 }; // the model's ramp limits
  const GRID = [8, 2, 1, 0.5, 0.1];
  const SAMPLES = 120; // the line is drawn through SAMPLES + 1 points
  const DRAG_PX = 3; // screen pixels before a press on a point becomes a drag
  const NEAR_ADD = 2 * RAMP.gap; // no new point this close to another
  const NEAR_PLAYHEAD = 0.04; // of the stretch: "Add a point" takes the playhead unless a point is this close
  const FULL = 'That is the most points a ramp can have.';

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const hundredths = (v) => Math.round(v * 100) / 100;

  function yOf(v) {
    const { TOP, FOOT } = GRAPH;
    return FOOT - (Math.log(v / RAMP.least) / Math.log(RAMP.most / RAMP.least)) * (FOOT - TOP);
  }

  function vOf(y) {
    const { TOP, FOOT } = GRAPH;
    return RAMP.least * Math.exp(((FOOT - y) / (FOOT - TOP)) * Math.log(RAMP.most / RAMP.least));
  }

  // The stretch of the file the clip plays now: [a, b], at least 0.01 s.
  function stretch(clip, fileAfter) {
    return [clip.in, Math.max(clip.in + 0.01, fileAfter(clip, clip.dur))];
  }

  function xOf(s, [a, b]) {
    return GRAPH.LEFT + ((s - a) / (b - a)) * (GRAPH.RIGHT - GRAPH.LEFT);
  }

  function sOf(x, [a, b]) {
    return a + ((x - GRAPH.LEFT) / (GRAPH.RIGHT - GRAPH.LEFT)) * (b - a);
  }

  const say = (v) => hundredths(v) + 'x';
  const near1 = (v) => (Math.abs(Math.log(v)) < 0.07 ? 1 : hundredths(v));

  function slowed(clip) {
    if (clip.ramp && clip.ramp.length) return clip.ramp.some((p) => p.v < 0.999);
    return clip.speed < 0.999;
  }

  // The speed line: SAMPLES + 1 points across the stretch, two decimals each.
  function line(clip, part, speedAt) {
    const [a, b] = part;
    const out = [];
    for (let i = 0; i <= SAMPLES; i++) {
      const s = a + ((b - a) * i) / SAMPLES;
      out.push(xOf(s, part).toFixed(2) + ',' + yOf(speedAt(clip, s)).toFixed(2));
    }
    return out.join(' ');
  }

  // Grid lines with their labels, which end 4 units left of the plot and 3 below their line.
  function grid() {
    return GRID.map((v) => ({ v, y: yOf(v), one: v === 1, label: say(v), labelX: GRAPH.LEFT - 4, labelY: yOf(v) + 3 }));
  }

  // A point trimmed off the clip waits just outside the stretch, unseen.
  const shown = (s, [a, b]) => s >= a - 0.02 && s <= b + 0.02;

  // The playhead's x, or null unless it lies within the clip; t is session time minus clip start.
  function playheadX(clip, t, part, fileAfter) {
    if (!(t > -0.000001 && t < clip.dur + 0.000001)) return null;
    return xOf(fileAfter(clip, clamp(t, 0, clip.dur)), part);
  }

  // Point i moved to (s, v): kept 0.01 s from its neighbours and within [a, b]; the speed snaps to 1.
  function move(points, i, s, v, [a, b]) {
    const low = i === 0 ? a : Math.max(a, points[i - 1].s + RAMP.gap);
    const high = i === points.length - 1 ? b : Math.min(b, points[i + 1].s - RAMP.gap);
    const p = points[i];
    const next = points.slice();
    next[i] = { s: high < low ? p.s : clamp(s, low, high), v: near1(clamp(v, RAMP.least, RAMP.most)) };
    return next;
  }

  // A key on the focused graph: the moved points, or null when the key is not the graph's.
  function key(points, i, name, part) {
    const p = points[i];
    if (!p) return null;
    const step = (part[1] - part[0]) * 0.01;
    if (name === 'ArrowLeft') return move(points, i, p.s - step, p.v, part);
    if (name === 'ArrowRight') return move(points, i, p.s + step, p.v, part);
    if (name === 'ArrowUp') return move(points, i, p.s, p.v * 1.1, part);
    if (name === 'ArrowDown') return move(points, i, p.s, p.v / 1.1, part);
    return null;
  }

  // A new point at s: {points, picked}, {full} (the toast's words) when the ramp has all its
  // points, or null when another point is within 0.02 s.
  function add(clip, points, s, speedAt) {
    if (points.length >= RAMP.points) return { full: FULL };
    if (points.some((p) => Math.abs(p.s - s) <= NEAR_ADD + 1e-9)) return null; // 1.02 - 1 is 0.020000000000000018
    const next = points.concat([{ s, v: near1(speedAt(clip, s)) }]).sort((p, q) => p.s - q.s);
    return { points: next, picked: next.findIndex((p) => p.s === s) };
  }

  // Where "Add a point" puts one: the playhead's file second while it is strictly inside the clip
  // and clear of the points, else the middle of the widest gap between a, the points and b.
  function addAt(points, [a, b], playheadS) {
    if (playheadS != null && !points.some((p) => Math.abs(p.s - playheadS) < NEAR_PLAYHEAD * (b - a))) return playheadS;
    const stops = [a, ...points.map((p) => p.s).filter((s) => s > a && s < b), b];
    let best = 0;
    for (let i = 1; i < stops.length - 1; i++) if (stops[i + 1] - stops[i] > stops[best + 1] - stops[best]) best = i;
    return (stops[best] + stops[best + 1]) / 2;
  }

  function remove(points, i) {
    if (!points[i]) return null;
    return { points: points.filter((_, j) => j !== i), picked: Math.max(0, i - 1) };
  }

  // "Draw my own": two points at a quarter and three quarters of the stretch, both at 1x.
  function own([a, b]) {
    return [{ s: a + 0.25 * (b - a), v: 1 }, { s: a + 0.75 * (b - a), v: 1 }];
  }

  // A typed speed (a comma reads as a point), kept within the ramp's speeds and not snapped to 1:
  // the new speed, or null when it is not a number or comes to the point's speed at two decimals
  // (so typing 20 on a point at 8x makes no empty edit).
  function typed(text, current) {
    const t = String(text).trim().replace(',', '.');
    const n = Number(t);
    if (t === '' || !Number.isFinite(n)) return null;
    const v = clamp(n, RAMP.least, RAMP.most);
    return v.toFixed(2) === current.toFixed(2) ? null : v;
  }

  const dragging = (from, to) => Math.hypot(to.x - from.x, to.y - from.y) >= DRAG_PX;

  const SpeedUI = { GRAPH, yOf, vOf, stretch, xOf, sOf, say, near1, slowed, line, grid, shown, playheadX, move, key,
    add, addAt, remove, own, typed, dragging };
  root.SpeedUI = SpeedUI;
  if (typeof module === 'object' && module.exports) module.exports = SpeedUI;
})(typeof window !== 'undefined' ? window : globalThis);
