// SpeedUI: the speed-ramp tools of the settings panel: the "Speed ramp" section for one picked
// video or sound clip (the one-click ramps, "Draw my own", the curve with a point for each speed,
// the speed of the picked point, adding and deleting points) and the "Smooth slow motion" switch
// that the panel puts into its own "Speed" section. The graph's sums are the pure functions at
// the top (speed on a logarithmic axis, so 0.5x is as far from 1x as 2x; across, the file seconds
// the clip plays); the speed sums themselves are the page model's. Every change goes through the
// settings panel's kit as an undoable edit.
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
  // The one-click ramps in the page's order; their points are the model's.
  const PRESETS = [['middle', 'Slow in the middle'], ['up', 'Speed up'], ['down', 'Slow down'], ['hero', 'Hero moment']];
  const CURVE = 'Speed curve. Drag a point up to go faster, down to go slower.';
  const DOT_R = 5.5; // a point's circle, in the graph's units
  const SVG = 'http://www.w3.org/2000/svg';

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

  // ---- The panel's parts (pages only) -------------------------------------------------------

  const M = () => root.FennModel;
  const S = () => root.Session;
  const toast = (text) => { if (typeof root.toast === 'function') root.toast(text, false); };
  const speedAt = (c, s) => M().speedAt(c, s);
  const fileAfter = (c, t) => M().fileAfter(c, t);
  const retimable = (c) => !!c && (c.type === 'video' || c.type === 'audio') && !c.freeze;
  const ramped = (c) => !!c && Array.isArray(c.ramp) && c.ramp.length > 0;
  const pointsOf = (c) => (ramped(c) ? c.ramp : []);
  const oneOf = (kit) => (typeof kit.one === 'function' ? kit.one() : kit.one);

  // The point that the number and the keys are about: one for the page, so it outlives redraws.
  let picked = 0;

  function clipNow(id) {
    const p = S() && S().project;
    const f = p ? M().find(p, id) : null;
    return f ? f.clip : null;
  }

  function tag(name, cls, text) {
    const e = document.createElement(name);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function shape(name, attrs) {
    const e = document.createElementNS(SVG, name);
    for (const k of Object.keys(attrs || {})) e.setAttribute(k, String(attrs[k]));
    return e;
  }

  // The "Speed ramp" section: for one video or sound clip that is not a freeze.
  function sections(kit) {
    const one = oneOf(kit);
    if (!retimable(one)) return [];
    const id = one.id;
    const clip = () => clipNow(id);
    const about = tag('p', 'in-note', 'The speed changes inside the clip. Pick one, then drag its points.');
    const chips = tag('div', 'su-chips');
    chips.setAttribute('role', 'group');
    chips.setAttribute('aria-label', 'One-click speed ramps');
    for (const [name, words] of PRESETS) {
      const b = tag('button', '', words);
      b.type = 'button';
      b.dataset.preset = name;
      b.addEventListener('click', () => {
        picked = 0;
        kit.edit('Speed ramp', (c, p) => M().rampPreset(p, c.id, name), [id]);
      });
      chips.append(b);
    }
    const draw = kit.only(kit.button('Draw my own', '', () => {
      const c = clip();
      if (c) kit.edit('Speed ramp', (q, p) => M().setRamp(p, q.id, own(stretch(c, fileAfter))), [id]);
    }), () => !ramped(clip()));
    // Built the first time the clip has a ramp and kept after: a rebuild would end a drag.
    const box = kit.only(tag('div', 'sp-editor'), () => ramped(clip()));
    let graph = null;
    kit.refresh(() => {
      const c = clip();
      if (!c) return;
      if (!graph && ramped(c)) graph = editor(kit, id, box);
      if (graph) graph(c);
    });
    return [kit.section('ramp', 'Speed ramp', [about, chips, draw, box])];
  }

  // Fills the editor box: the graph, the number, the buttons. Gives its painter.
  function editor(kit, id, box) {
    const clip = () => clipNow(id);
    const { W, H, LEFT, RIGHT, TOP, FOOT } = GRAPH;
    const svg = shape('svg', { class: 'sp-graph', viewBox: '0 0 ' + W + ' ' + H, tabindex: 0, role: 'group', 'aria-label': CURVE });
    for (const g of grid()) {
      svg.append(shape('line', { class: g.one ? 'sp-grid one' : 'sp-grid', x1: LEFT, x2: RIGHT, y1: g.y.toFixed(2), y2: g.y.toFixed(2) }));
      const label = shape('text', { class: 'sp-label', x: g.labelX, y: g.labelY.toFixed(2), 'text-anchor': 'end' });
      label.textContent = g.label;
      svg.append(label);
    }
    const now = shape('line', { class: 'sp-now', y1: TOP, y2: FOOT });
    const path = shape('polyline', { class: 'sp-line' });
    const dots = shape('g', { class: 'sp-dots' });
    svg.append(now, path, dots);

    const number = tag('div', 'in-line sp-number');
    const field = tag('input', 'in-num');
    field.type = 'text';
    field.inputMode = 'decimal';
    field.spellcheck = false;
    field.setAttribute('aria-label', 'Speed at this point');
    const val = tag('span', 'in-val');
    val.append(field, tag('span', 'in-unit', 'x'));
    number.append(tag('span', 'in-name', 'Speed at this point'), val);

    let drag = null; // {i, part, points, from, moved} from a press on a point until the capture ends
    const partOf = (c) => (drag ? drag.part : stretch(c, fileAfter));
    const setPoints = (label, points) => kit.edit(label, (c, p) => M().setRamp(p, c.id, points), [id]);

    function paint(c) {
      c = c || clip();
      if (!c) return;
      const part = partOf(c);
      const pts = pointsOf(c);
      path.setAttribute('points', line(c, part, speedAt));
      while (dots.children.length > pts.length) dots.lastChild.remove();
      while (dots.children.length < pts.length) {
        const d = shape('circle', { r: DOT_R });
        d.append(shape('title'));
        dots.append(d);
      }
      pts.forEach((pt, i) => {
        const d = dots.children[i];
        d.dataset.i = String(i);
        d.setAttribute('cx', xOf(pt.s, part).toFixed(2));
        d.setAttribute('cy', yOf(pt.v).toFixed(2));
        d.classList.toggle('on', i === picked);
        if (shown(pt.s, part)) d.removeAttribute('display');
        else d.setAttribute('display', 'none');
        d.firstChild.textContent = say(pt.v);
      });
      const x = playheadX(c, S().time - c.start, part, fileAfter);
      if (x === null) now.setAttribute('display', 'none');
      else {
        now.removeAttribute('display');
        now.setAttribute('x1', x.toFixed(2));
        now.setAttribute('x2', x.toFixed(2));
      }
      if (document.activeElement !== field) field.value = pts[picked] ? pts[picked].v.toFixed(2) : '';
    }

    // The pointer in the graph's own units.
    function at(e) {
      const m = svg.getScreenCTM();
      return m ? new DOMPoint(e.clientX, e.clientY).matrixTransform(m.inverse()) : { x: NaN, y: NaN };
    }
    // The index of the point under the pointer, or -1 (the target is the graph while it holds the capture).
    function dotAt(e) {
      const hit = document.elementFromPoint(e.clientX, e.clientY);
      const d = hit && typeof hit.closest === 'function' ? hit.closest('circle') : null;
      return d && d.parentNode === dots ? Number(d.dataset.i) : -1;
    }

    function addPoint(s) {
      const c = clip();
      if (!c) return;
      const r = add(c, pointsOf(c), s, speedAt);
      if (!r) return;
      if (r.full) { toast(r.full); return; }
      picked = r.picked;
      setPoints('Add a speed point', r.points);
    }

    function deletePoint(i) {
      const c = clip();
      const r = c ? remove(pointsOf(c), i) : null;
      if (!r) return;
      picked = r.picked;
      setPoints('Delete a speed point', r.points);
    }

    function addHere() {
      const c = clip();
      if (!c) return;
      const t = S().time - c.start;
      addPoint(addAt(pointsOf(c), stretch(c, fileAfter), t > 0 && t < c.dur ? fileAfter(c, t) : null));
    }

    svg.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      svg.focus({ preventScroll: true });
      S().pause();
      const c = clip();
      if (!c) return;
      const part = stretch(c, fileAfter);
      const i = dotAt(e);
      if (i < 0) {
        const s = clamp(sOf(at(e).x, part), part[0], part[1]);
        if (Number.isFinite(s)) S().seek(c.start + M().clipTime(c, s));
        return;
      }
      kit.flush();
      picked = i;
      drag = { i, part, points: pointsOf(c).map((p) => ({ s: p.s, v: p.v })), from: { x: e.clientX, y: e.clientY }, moved: false };
      svg.setPointerCapture(e.pointerId);
      paint(c);
    });
    svg.addEventListener('pointermove', (e) => {
      if (!drag || !svg.hasPointerCapture(e.pointerId)) return;
      if (!drag.moved && !dragging(drag.from, { x: e.clientX, y: e.clientY })) return;
      drag.moved = true;
      const q = at(e);
      const points = move(drag.points, drag.i, sOf(q.x, drag.part), vOf(q.y), drag.part);
      kit.live('Speed ramp', (c, p) => M().setRamp(p, c.id, points), [id]);
    });
    svg.addEventListener('lostpointercapture', () => {
      if (!drag) return;
      drag = null;
      kit.flush();
      paint();
    });
    svg.addEventListener('dblclick', (e) => {
      const c = clip();
      if (!c) return;
      const i = dotAt(e);
      if (i >= 0) { deletePoint(i); return; }
      const x = at(e).x;
      if (!(x >= LEFT && x <= RIGHT)) return;
      const part = stretch(c, fileAfter);
      addPoint(clamp(sOf(x, part), part[0], part[1]));
    });
    svg.addEventListener('keydown', (e) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      const c = clip();
      const pts = c ? pointsOf(c) : [];
      if (!pts[picked]) return;
      if (e.key === 'Delete' || e.key === 'Backspace') {
        e.preventDefault();
        e.stopPropagation();
        deletePoint(picked);
        return;
      }
      const next = key(pts, picked, e.key, stretch(c, fileAfter));
      if (!next) return;
      e.preventDefault();
      e.stopPropagation();
      kit.live('Speed ramp', (q, p) => M().setRamp(p, q.id, next), [id]);
      kit.flush();
    });

    field.addEventListener('focus', () => field.select());
    field.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); field.blur(); }
      else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); field.value = ''; field.blur(); }
    });
    field.addEventListener('blur', () => {
      const c = clip();
      const pts = c ? pointsOf(c) : [];
      const i = picked;
      const v = pts[i] ? typed(field.value, pts[i].v) : null;
      if (v !== null) setPoints('Speed ramp', pts.map((p, j) => (j === i ? { s: p.s, v } : p)));
      paint();
    });

    box.append(svg, number,
      kit.row([kit.button('Add a point', '', addHere), kit.button('Delete point', '', () => deletePoint(picked))]),
      tag('p', 'in-note', 'Drag a point up to go faster, down to go slower. Double click the line to add one.'),
      kit.row([kit.button('Remove the ramp', '', () => setPoints('Remove the speed ramp', null))]));
    return paint;
  }

  // The "Smooth slow motion" switch for one video clip that is not a freeze, shown while the clip
  // is slowed or already smooth.
  function smooth(kit) {
    const one = oneOf(kit);
    if (!one || one.type !== 'video' || one.freeze) return null;
    const id = one.id;
    const box = tag('div', 'sp-smooth');
    box.append(
      kit.toggle('Smooth slow motion', () => { const c = clipNow(id); return !!c && c.smooth === true; },
        (on) => kit.edit(on ? 'Smooth slow motion' : 'Sharp slow motion', (c, p) => M().setSmooth(p, c.id, on), [id])),
      tag('p', 'in-note', 'Blends one frame into the next where the clip is slowed.'));
    return kit.only(box, () => { const c = clipNow(id); return !!c && (slowed(c) || c.smooth === true); });
  }

  const SpeedUI = { sections, smooth, GRAPH, yOf, vOf, stretch, xOf, sOf, say, near1, slowed, line, grid, shown, playheadX,
    move, key, add, addAt, remove, own, typed, dragging };
  root.SpeedUI = SpeedUI;
  if (typeof module === 'object' && module.exports) module.exports = SpeedUI;
})(typeof window !== 'undefined' ? window : globalThis);
