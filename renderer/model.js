// FennModel: the project document as the pages hold it, and every edit made to it.
//
// Plain functions over a plain object that JSON writes and reads back unchanged. Every edit
// changes the project it is given in place and ends with tidy, so whatever a page or a file put
// into a project, the pages only ever see a tidy one. Nothing here touches a page element, so
// node can load it for the tests.
//
// Three time scales, all in seconds: timeline seconds (a clip's start, the playhead, markers),
// clip seconds (from a clip's start: key times) and file seconds (inside a media file: in, ramp
// points, hide keys, beats, silences). Timeline and clip times lie on the frame grid.
//
// The preview must equal the export: the sums that the engine also computes (keyed values,
// ramps, layers, the look matrix, placement, sound gains, ducking) are written here with the
// same operations in the same order as fenn-engine's compose, ramp and sound code.
(function () {
  'use strict';

  // ---- Constants ---------------------------------------------------------------------------

  const SPEED = [0.25, 4];
  const RAMP = { least: 0.1, most: 8, steps: 128, points: 24, gap: 0.01 };
  const MARK_COLORS = ['accent', 'ok', 'warn', 'danger', 'link', 'text'];
  const MOST_MARKERS = 1000;
  const TRANS = ['dissolve', 'black', 'white', 'slide'];
  const IMAGE_LENGTH = 5;
  const TEXT_LENGTH = 3;
  const LOOK = { brightness: 0, contrast: 0, saturation: 0, warmth: 0, fade: 0 };
  const TEXT = {
    words: 'Your text', font: 'DM Sans', size: 64, weight: 700, italic: false, align: 'center',
    color: '#ffffff', outline: 0, outlineColor: '#000000', box: false, boxColor: '#000000', shadow: true,
  };
  const BASE = {
    media: null, start: 0, dur: 1, in: 0, speed: 1, ramp: null, smooth: false, volume: 1, muted: false,
    fadeIn: 0, fadeOut: 0, x: 0, y: 0, scale: 1, rot: 0, opacity: 1, flipH: false, flipV: false,
    fit: 'fit', keys: null, freeze: false, hides: null, fx: null, blend: 'normal',
  };
  const MOST_HIDES = 8;
  const FX = ['blur', 'sharpen', 'vignette', 'glow', 'grain'];
  const BLENDS = ['normal', 'screen', 'multiply', 'overlay', 'add'];
  const BOX = { x: [-0.5, 1.5, 0.5], y: [-0.5, 1.5, 0.5], w: [0.005, 2, 0.25], h: [0.005, 2, 0.15] };
  const EASES = ['both', 'linear', 'in', 'out', 'hold'];
  const KEYED = { x: [-5, 5], y: [-5, 5], scale: [0.01, 20], rot: [-3600, 3600], opacity: [0, 1], volume: [0, 2] };
  const ZOOM = { punch: 1.2, in: 1.15, out: 1.15 };
  const PUNCH = 0.25;
  const FREEZE_LENGTH = 2;
  const PRESETS = {
    middle: [[0.2, 1], [0.4, 0.3], [0.6, 0.3], [0.8, 1]],
    up: [[0.2, 1], [0.8, 3]],
    down: [[0.2, 1], [0.8, 0.35]],
    hero: [[0.25, 2.5], [0.42, 0.25], [0.62, 0.25], [0.8, 2]],
  };

  // The sound tools' settings: [usual, least, most]. The usual values equal the engine's
  // defaults (fenn-engine/project/sound_settings.h); a test compares the two.
  const EQ_RULES = {
    lowCut: [0, 0, 1000], lowFreq: [120, 20, 2000], lowGain: [0, -18, 18], midFreq: [1000, 50, 12000],
    midGain: [0, -18, 18], midQ: [1, 0.1, 10], highFreq: [8000, 1000, 16000], highGain: [0, -18, 18],
  };
  const COMP_RULES = {
    threshold: [-18, -60, 0], ratio: [3, 1, 20], knee: [6, 0, 24], attack: [0.01, 0.001, 0.2],
    release: [0.15, 0.01, 2], makeup: [0, -12, 24],
  };
  const DUCK_RULES = {
    amount: [12, 0, 40], threshold: [-40, -70, -10], attack: [0.15, 0.01, 2], release: [0.5, 0.05, 5],
    hold: [0.4, 0, 5],
  };

  const TYPES = ['video', 'image', 'audio', 'text'];
  const KEYED_PROPS = Object.keys(KEYED);
  const EQ_KEYS = Object.keys(EQ_RULES);
  const EDGE = 0.0000001;  // margin of a clip's span when drawing
  const NEAR = 0.000001;   // a key on a cut

  // ---- Small shared functions --------------------------------------------------------------

  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const keyCount = (o) => {
    let n = 0;
    for (const k in o) if (Object.prototype.hasOwnProperty.call(o, k)) n++;
    return n;
  };
  const copy = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
  const clamp = (v, a, b) => Math.max(a, Math.min(v, b));
  const num = (v, or) => (typeof v === 'number' && Number.isFinite(v) ? v : or);
  const fine = (v) => Math.round(v * 1000000) / 1000000;
  const fpsOf = (p) => {
    const f = p && isObj(p.format) ? p.format.fps : undefined;
    return typeof f === 'number' && f > 0 && Number.isFinite(f) ? f : 30;
  };
  const round0 = (x) => Math.round(x) + 0;  // −0 counts as 0
  const frames = (p, t) => round0(t * fpsOf(p));
  const grid = (p, t) => frames(p, t) / fpsOf(p);
  const end = (c) => c.start + c.dur;
  const media = (p, id) => (p && Array.isArray(p.media) && p.media.find((m) => isObj(m) && m.id === id)) || null;
  const kindFor = (type) => (type === 'audio' ? 'audio' : type === 'text' ? 'text' : 'overlay');
  const fits = (track, type) => {
    if (!track) return false;
    if (track.kind === 'main' || track.kind === 'overlay') return type === 'video' || type === 'image';
    if (track.kind === 'text') return type === 'text';
    if (track.kind === 'audio') return type === 'audio';
    return false;
  };
  const timed = (c) => !!c && (c.type === 'video' || c.type === 'audio');
  const retimable = (c) => timed(c) && !c.freeze;

  function uid() {
    const c = typeof globalThis !== 'undefined' ? globalThis.crypto : undefined;
    if (c && typeof c.randomUUID === 'function') return c.randomUUID();
    let s = '';
    for (let i = 0; i < 32; i++) s += i === 12 ? '4' : i === 16 ? '8' : Math.floor(Math.random() * 16).toString(16);
    return s;
  }

  // The tracks that can be read (objects with a clips list), for functions that only read.
  const tracksOf = (p) => (isObj(p) && Array.isArray(p.tracks) ? p.tracks.filter((t) => isObj(t) && Array.isArray(t.clips)) : []);
  const mainOf = (p) => tracksOf(p).find((t) => t.kind === 'main') || null;
  const clipsOf = (track) => track.clips.filter(isObj);

  function find(p, id) {
    const tracks = tracksOf(p);
    for (let ti = 0; ti < tracks.length; ti++) {
      const clips = tracks[ti] && Array.isArray(tracks[ti].clips) ? tracks[ti].clips : [];
      for (let i = 0; i < clips.length; i++) {
        if (clips[i] && clips[i].id === id) return { clip: clips[i], track: tracks[ti], index: i, trackIndex: ti };
      }
    }
    return null;
  }

  function length(p) {
    let most = 0;
    for (const t of tracksOf(p)) for (const c of clipsOf(t)) most = Math.max(most, num(c.start + c.dur, 0));
    return most;
  }

  function usual(rules) {
    const out = {};
    for (const k of Object.keys(rules)) out[k] = rules[k][0];
    return out;
  }

  function settings(given, rules) {
    if (!isObj(given)) return null;
    const out = {};
    for (const k of Object.keys(rules)) {
      const [u, lo, hi] = rules[k];
      out[k] = clamp(num(given[k], u), lo, hi);
    }
    return out;
  }

  // ---- Keyed values ------------------------------------------------------------------------

  function eased(ease, u) {
    switch (ease) {
      case 'in': return u * u;
      case 'out': return 1 - (1 - u) * (1 - u);
      case 'both': return (3 - 2 * u) * u * u;  // the engine's order of the same product
      case 'hold': return 0;
      default: return u;
    }
  }

  function valueAt(keys, t) {
    if (!Array.isArray(keys) || keys.length === 0) return null;
    const n = keys.length - 1;
    if (t <= keys[0].t) return keys[0].v;
    if (t >= keys[n].t) return keys[n].v;
    let i = 1;
    while (i < n && !(keys[i].t > t)) i++;
    const a = keys[i - 1], b = keys[i];
    const u = b.t > a.t ? (t - a.t) / (b.t - a.t) : 1;
    return a.v + (b.v - a.v) * eased(a.ease, u);
  }

  function valueOf(c, prop, t) {
    const list = c.keys && c.keys[prop];
    if (Array.isArray(list) && list.length) return valueAt(list, t - c.start);
    return num(c[prop], BASE[prop]);
  }

  function at(c, t) {
    if (!isObj(c.keys)) return c;
    const out = Object.assign({}, c);
    for (const prop of Object.keys(KEYED)) {
      const list = c.keys[prop];
      if (Array.isArray(list) && list.length) out[prop] = valueAt(list, t - c.start);
    }
    return out;
  }

  function canKey(c, prop) {
    if (prop === 'volume') return retimable(c);
    if (prop === 'x' || prop === 'y' || prop === 'scale' || prop === 'rot' || prop === 'opacity') return !!c && c.type !== 'audio';
    return false;
  }

  function partOf(ease, u0, u1) {
    const from = eased(ease, u0);
    const span = eased(ease, u1) - from;
    if (ease === 'linear' || ease === 'hold' || !EASES.includes(ease) || Math.abs(span) < 0.000000001) return ease;
    let best = null, bestErr = Infinity;
    for (const cand of ['linear', 'in', 'out', 'both']) {
      let worst = 0;
      for (let i = 1; i <= 19; i++) {
        const e = Math.abs((eased(ease, u0 + (u1 - u0) * i / 20) - from) / span - eased(cand, i / 20));
        if (e > worst) worst = e;
      }
      if (best === null || worst < bestErr - 0.000000001) { best = cand; bestErr = worst; }
    }
    return best;
  }

  // One property's list cut at clip second t: [before, after].
  function cutList(list, t) {
    const v = fine(valueAt(list, t));
    const early = [], late = [];
    let on = null;
    for (const k of list) {
      if (k.t < t - NEAR) early.push(Object.assign({}, k));
      else if (k.t > t + NEAR) late.push(Object.assign({}, k));
      else if (!on) on = k;
    }
    let first = 'linear', second = 'linear';
    if (on) {
      first = second = on.ease;
    } else if (early.length && late.length) {
      const a = early[early.length - 1], b = late[0];
      const u = (t - a.t) / (b.t - a.t);
      first = partOf(a.ease, 0, u);
      second = partOf(a.ease, u, 1);
      a.ease = first;
    }
    const before = early.concat([{ t, v, ease: first }]);
    const after = [{ t: 0, v, ease: second }].concat(late.map((k) => Object.assign(k, { t: k.t - t })));
    return [before, after];
  }

  function cutKeys(keys, t) {
    if (!isObj(keys)) return [null, null];
    const before = {}, after = {};
    let any = false;
    for (const prop of Object.keys(keys)) {
      const list = keys[prop];
      if (!Array.isArray(list) || !list.length) continue;
      [before[prop], after[prop]] = cutList(list, t);
      any = true;
    }
    return any ? [before, after] : [null, null];
  }

  function shiftKeys(keys, by) {
    if (!isObj(keys)) return null;
    const out = {};
    for (const prop of Object.keys(keys)) {
      if (Array.isArray(keys[prop])) out[prop] = keys[prop].map((k) => Object.assign({}, k, { t: k.t + by }));
    }
    return out;
  }

  // ---- Speed ramps -------------------------------------------------------------------------

  const knotCache = new WeakMap();
  // Every edit works on a copy read back from JSON, so the same points come back as a new list
  // each time: the knots are also kept by the points' values (a few hundred ramps at most).
  const knotsByValue = new Map();
  const MOST_KEPT_KNOTS = 512;

  // The knots of a ramp: S (file seconds) and T (timeline seconds from the first point), with
  // 128 steps a span, each timed at the speed in its middle. Same operations as fenn::Ramp.
  function rampMap(points) {
    let map = knotCache.get(points);
    if (map) return map;
    let name = '';
    for (const q of points) name += q.s + ' ' + q.v + ';';
    map = knotsByValue.get(name);
    if (map) {
      knotCache.set(points, map);
      return map;
    }
    const n = points.length;
    const S = new Float64Array(1 + RAMP.steps * (n - 1));
    const T = new Float64Array(S.length);
    S[0] = points[0].s;
    T[0] = 0;
    let t = 0, k = 1;
    for (let i = 0; i + 1 < n; i++) {
      const a = points[i], b = points[i + 1];
      const h = (b.s - a.s) * 0.0078125;
      for (let j = 0; j < RAMP.steps; j++) {
        const u = (j + 0.5) * 0.0078125;
        const speed = (3 - 2 * u) * ((b.v - a.v) * u * u) + a.v;
        t += h / speed;
        S[k] = j === RAMP.steps - 1 ? b.s : (j + 1) * h + a.s;
        T[k] = t;
        k++;
      }
    }
    map = { S, T, first: points[0].v, last: points[n - 1].v };
    knotCache.set(points, map);
    if (knotsByValue.size >= MOST_KEPT_KNOTS) knotsByValue.clear();
    knotsByValue.set(name, map);
    return map;
  }

  // The last index k with v[k] <= x, for v[0] <= x < v[last].
  function lastAtOrBelow(v, x) {
    let lo = 0, hi = v.length - 1;
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1;
      if (v[mid] <= x) lo = mid; else hi = mid;
    }
    return lo;
  }

  function reach(points, s) {
    if (Number.isNaN(s)) return s;
    const { S, T, first, last } = rampMap(points);
    const n = S.length - 1;
    if (s <= S[0]) return (s - S[0]) / first;
    if (s >= S[n]) return T[n] + (s - S[n]) / last;
    const k = lastAtOrBelow(S, s);
    return T[k] + (T[k + 1] - T[k]) * (s - S[k]) / (S[k + 1] - S[k]);
  }

  function sourceOf(points, t) {
    if (Number.isNaN(t)) return t;
    const { S, T, first, last } = rampMap(points);
    const n = T.length - 1;
    if (t <= 0) return S[0] + t * first;
    if (t >= T[n]) return S[n] + (t - T[n]) * last;
    const k = lastAtOrBelow(T, t);
    return S[k] + (S[k + 1] - S[k]) * (t - T[k]) / (T[k + 1] - T[k]);
  }

  const hasRamp = (c) => Array.isArray(c.ramp) && c.ramp.length > 0;

  function speedAt(c, s) {
    if (!hasRamp(c)) return num(c.speed, 1);
    const r = c.ramp, n = r.length - 1;
    if (s <= r[0].s) return r[0].v;
    if (s >= r[n].s) return r[n].v;
    let i = 1;
    while (i < n && !(r[i].s > s)) i++;
    const a = r[i - 1], b = r[i];
    const u = (s - a.s) / (b.s - a.s);
    return a.v + (b.v - a.v) * u * u * (3 - 2 * u);
  }

  function fileAfter(c, tau) {
    const inS = num(c.in, 0);
    if (hasRamp(c)) return sourceOf(c.ramp, reach(c.ramp, inS) + tau);
    return inS + tau * num(c.speed, 1);
  }

  function clipTime(c, s) {
    const inS = num(c.in, 0);
    if (hasRamp(c)) return reach(c.ramp, s) - reach(c.ramp, inS);
    return (s - inS) / num(c.speed, 1);
  }

  const fileTime = (c, t) => (c.freeze ? num(c.in, 0) : fileAfter(c, t - c.start));
  const blendAt = (c, s) => c.type === 'video' && !c.freeze && c.smooth === true && speedAt(c, s) < 0.999;

  function mostFrames(p, c) {
    const m = media(p, c.media);
    if (!retimable(c) || !m || !(m.dur > 0)) return Infinity;
    return Math.max(1, Math.floor(clipTime(c, m.dur) * fpsOf(p) + 0.001));
  }

  function hideAt(h, s) {
    const keys = h.keys;
    if (!Array.isArray(keys) || !keys.length) return { x: h.x, y: h.y, w: h.w, h: h.h };
    let i = 0;
    while (i < keys.length && !(keys[i].t > s)) i++;
    const a = keys[Math.max(i - 1, 0)], b = keys[Math.min(i, keys.length - 1)];
    const u = b.t > a.t ? clamp((s - a.t) / (b.t - a.t), 0, 1) : 0;
    return { x: a.x + u * (b.x - a.x), y: a.y + u * (b.y - a.y), w: a.w + u * (b.w - a.w), h: a.h + u * (b.h - a.h) };
  }

  // ---- Tidying -----------------------------------------------------------------------------

  function tidyRamp(given) {
    if (!Array.isArray(given)) return null;
    const pts = [];
    for (const e of given) {
      if (!isObj(e) || !Number.isFinite(e.s) || !Number.isFinite(e.v)) continue;
      pts.push({ s: fine(Math.max(0, e.s)), v: fine(clamp(e.v, RAMP.least, RAMP.most)) });
    }
    pts.sort((a, b) => a.s - b.s);
    const out = [];
    for (const q of pts) {
      if (out.length >= RAMP.points) break;
      if (!out.length || q.s - out[out.length - 1].s >= RAMP.gap - 0.000000001) out.push(q);
    }
    return out.length ? out : null;
  }

  // A ramp stays the same list object while its points are the same, so its knots stay cached.
  function sameRamp(a, b) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      if (!isObj(a[i]) || a[i].s !== b[i].s || a[i].v !== b[i].v || Object.keys(a[i]).length !== 2) return false;
    }
    return true;
  }

  // One property's keys put on frames: null when none is usable. A list that is tidy already
  // (on frames, in order, one a frame, values bounded) is kept as it is: the common case.
  function tidyList(list, fps, lo, hi) {
    let tidyAlready = true;
    let last = -Infinity;
    for (let i = 0; i < list.length && tidyAlready; i++) {
      const k = list[i];
      if (!isObj(k) || !Number.isFinite(k.t) || !Number.isFinite(k.v)) { tidyAlready = false; break; }
      const n = round0(k.t * fps);
      tidyAlready = n > last && k.t === n / fps && k.v === fine(clamp(k.v, lo, hi)) &&
        EASES.includes(k.ease) && keyCount(k) === 3;
      last = n;
    }
    if (tidyAlready) return list.length ? list : null;
    const byFrame = new Map();
    for (const k of list) {
      if (!isObj(k) || !Number.isFinite(k.t) || !Number.isFinite(k.v)) continue;
      const n = round0(k.t * fps);
      byFrame.set(n, { t: n / fps, v: fine(clamp(k.v, lo, hi)), ease: EASES.includes(k.ease) ? k.ease : 'linear' });
    }
    if (!byFrame.size) return null;
    return [...byFrame.keys()].sort((a, b) => a - b).map((n) => byFrame.get(n));
  }

  function tidyKeys(p, c) {
    if (!isObj(c.keys)) { c.keys = null; return; }
    const fps = fpsOf(p);
    const out = {};
    let any = false;
    for (const prop of KEYED_PROPS) {
      const list = c.keys[prop];
      if (!canKey(c, prop) || !Array.isArray(list)) continue;
      const kept = tidyList(list, fps, KEYED[prop][0], KEYED[prop][1]);
      if (kept) { out[prop] = kept; any = true; }
    }
    c.keys = any ? out : null;
  }

  function tidyHide(h, seen) {
    const out = {};
    const given = h.id === undefined || h.id === null ? '' : String(h.id);
    out.id = given && !seen.has(given) ? given : uid();
    seen.add(out.id);
    out.shape = h.shape === 'ellipse' ? 'ellipse' : 'rect';
    out.kind = h.kind === 'blur' ? 'blur' : 'pixel';
    out.strength = Math.round(clamp(num(h.strength, 70), 0, 100));
    for (const k of ['x', 'y', 'w', 'h']) out[k] = clamp(fine(num(h[k], BOX[k][2])), BOX[k][0], BOX[k][1]);
    out.keys = null;
    if (Array.isArray(h.keys)) {
      const byMs = new Map();
      for (const k of h.keys) {
        if (!isObj(k) || !Number.isFinite(k.t)) continue;
        const key = { t: fine(Math.max(0, k.t)) };
        for (const side of ['x', 'y', 'w', 'h']) key[side] = clamp(num(k[side], out[side]), BOX[side][0], BOX[side][1]);
        byMs.set(Math.max(0, Math.round(key.t * 1000)), key);
      }
      if (byMs.size) out.keys = [...byMs.keys()].sort((a, b) => a - b).map((ms) => byMs.get(ms));
    }
    return out;
  }

  function tidyPicture(c) {
    const picture = c.type === 'video' || c.type === 'image';
    if (picture && Array.isArray(c.hides)) {
      const seen = new Set();
      const list = c.hides.filter(isObj).slice(0, MOST_HIDES).map((h) => tidyHide(h, seen));
      c.hides = list.length ? list : null;
    } else {
      c.hides = null;
    }
    if (picture && isObj(c.fx)) {
      const fx = {};
      let any = false;
      for (const k of FX) {
        fx[k] = Math.round(clamp(num(c.fx[k], 0), 0, 100));
        if (fx[k] !== 0) any = true;
      }
      c.fx = any ? fx : null;
    } else {
      c.fx = null;
    }
    c.blend = picture && BLENDS.includes(c.blend) ? c.blend : 'normal';
  }

  // Every BASE key that is missing or null takes its BASE value. Written out key by key: a
  // loop over the key names reads the clip through dynamic names, which costs most of tidy.
  function baseDefaults(c) {
    if (c.media === undefined || c.media === null) c.media = null;
    if (c.start == null) c.start = 0;
    if (c.dur == null) c.dur = 1;
    if (c.in == null) c.in = 0;
    if (c.speed == null) c.speed = 1;
    if (c.ramp === undefined) c.ramp = null;
    if (c.smooth == null) c.smooth = false;
    if (c.volume == null) c.volume = 1;
    if (c.muted == null) c.muted = false;
    if (c.fadeIn == null) c.fadeIn = 0;
    if (c.fadeOut == null) c.fadeOut = 0;
    if (c.x == null) c.x = 0;
    if (c.y == null) c.y = 0;
    if (c.scale == null) c.scale = 1;
    if (c.rot == null) c.rot = 0;
    if (c.opacity == null) c.opacity = 1;
    if (c.flipH == null) c.flipH = false;
    if (c.flipV == null) c.flipV = false;
    if (c.fit == null) c.fit = 'fit';
    if (c.keys === undefined) c.keys = null;
    if (c.freeze == null) c.freeze = false;
    if (c.hides === undefined) c.hides = null;
    if (c.fx === undefined) c.fx = null;
    if (c.blend == null) c.blend = 'normal';
  }

  // A crop and a look that are within their bounds already are kept as they are (most are).
  function tidyCrop(cr) {
    const side = (v) => clamp(num(v, 0), 0, 0.95);
    if (isObj(cr)) {
      const { l, t, r, b } = cr;
      if (l === side(l) && t === side(t) && r === side(r) && b === side(b) && l + r <= 0.95 && t + b <= 0.95 &&
        keyCount(cr) === 4) return cr;
    } else {
      cr = {};
    }
    const crop = { l: side(cr.l), t: side(cr.t), r: side(cr.r), b: side(cr.b) };
    if (crop.l + crop.r > 0.95) crop.r = fine(0.95 - crop.l);
    if (crop.t + crop.b > 0.95) crop.b = fine(0.95 - crop.t);
    return crop;
  }

  function tidyLook(lk) {
    const part = (v) => clamp(num(v, 0), -100, 100);
    const fade = (v) => clamp(num(v, 0), 0, 100);
    if (isObj(lk)) {
      if (lk.brightness === part(lk.brightness) && lk.contrast === part(lk.contrast) && lk.saturation === part(lk.saturation) &&
        lk.warmth === part(lk.warmth) && lk.fade === fade(lk.fade) && keyCount(lk) === 5) return lk;
    } else {
      lk = {};
    }
    return {
      brightness: part(lk.brightness), contrast: part(lk.contrast), saturation: part(lk.saturation),
      warmth: part(lk.warmth), fade: fade(lk.fade),
    };
  }

  function tidyClip(p, c) {
    const fps = fpsOf(p);
    baseDefaults(c);
    const isTimed = timed(c);
    c.freeze = c.type === 'video' && c.freeze === true;
    const moving = isTimed && !c.freeze;
    if (moving) {
      const r = tidyRamp(c.ramp);
      if (!sameRamp(r, c.ramp)) c.ramp = r;
    } else {
      c.ramp = null;
    }
    if (!Array.isArray(c.ramp)) c.ramp = null;
    c.speed = moving && !c.ramp ? fine(clamp(num(c.speed, 1), SPEED[0], SPEED[1])) : 1;
    c.smooth = c.type === 'video' && !c.freeze && c.smooth === true;
    c.volume = clamp(num(c.volume, 1), 0, 2);
    c.opacity = clamp(num(c.opacity, 1), 0, 1);
    c.scale = clamp(num(c.scale, 1), 0.01, 20);
    c.x = clamp(num(c.x, 0), -5, 5);
    c.y = clamp(num(c.y, 0), -5, 5);
    c.rot = num(c.rot, 0) % 360 + 0;
    c.muted = c.muted === true;
    c.flipH = c.flipH === true;
    c.flipV = c.flipV === true;
    c.fit = c.fit === 'fill' ? 'fill' : 'fit';
    c.crop = tidyCrop(c.crop);
    c.look = tidyLook(c.look);
    c.text = c.type === 'text' ? Object.assign({}, TEXT, isObj(c.text) ? c.text : {}) : null;
    if (!((c.type === 'video' || c.type === 'image') && isObj(c.grade) && Array.isArray(c.grade.nodes))) c.grade = null;
    c.trans = isObj(c.trans) && TRANS.includes(c.trans.kind) ? { kind: c.trans.kind, dur: num(c.trans.dur, 0.5) } : null;
    c.clean = isTimed ? fine(clamp(num(c.clean, 0), 0, 1)) : 0;
    if (isTimed) {
      const eq = settings(c.eq, EQ_RULES);
      c.eq = eq && EQ_KEYS.some((k) => eq[k] !== EQ_RULES[k][0]) ? eq : null;
      c.comp = settings(c.comp, COMP_RULES);
    } else {
      c.eq = null;
      c.comp = null;
    }
    if (isTimed) {
      let inS = Math.max(0, num(c.in, 0));
      const m = media(p, c.media);
      if (m && num(m.dur, 0) > 0) {
        const most = c.ramp ? sourceOf(c.ramp, reach(c.ramp, m.dur) - 1 / fps) : m.dur - c.speed / fps;
        inS = Math.max(0, Math.min(inS, most));
      }
      c.in = fine(inS);
    } else {
      c.in = 0;
    }
    c.start = Math.max(0, num(c.start, 0));
    const n = clamp(round0(num(c.dur, 1) * fps), 1, mostFrames(p, c));
    c.dur = n / fps;
    c.fadeIn = clamp(round0(num(c.fadeIn, 0) * fps), 0, n) / fps;
    c.fadeOut = clamp(round0(num(c.fadeOut, 0) * fps), 0, n - round0(c.fadeIn * fps)) / fps;
    tidyKeys(p, c);
    tidyPicture(c);
    return c;
  }

  function tidyMarks(p) {
    const fps = fpsOf(p);
    const byFrame = new Map();
    const seen = new Set();
    for (const m of Array.isArray(p.markers) ? p.markers : []) {
      if (!isObj(m) || !Number.isFinite(m.t)) continue;
      const n = Math.max(0, round0(m.t * fps));
      const there = byFrame.get(n);
      if (there && !there.beat) continue;
      const given = m.id === undefined || m.id === null ? '' : String(m.id);
      const id = given && !seen.has(given) ? given : uid();
      seen.add(id);
      byFrame.set(n, {
        id, t: n / fps, name: typeof m.name === 'string' ? m.name.slice(0, 60) : '',
        color: MARK_COLORS.includes(m.color) ? m.color : 'accent', beat: m.beat === true,
      });
    }
    p.markers = [...byFrame.keys()].sort((a, b) => a - b).slice(0, MOST_MARKERS).map((n) => byFrame.get(n));
    const r = isObj(p.range) ? p.range : null;
    const rin = r && Number.isFinite(r.in) ? Math.max(0, round0(r.in * fps)) : null;
    const rout = r && Number.isFinite(r.out) ? round0(r.out * fps) : null;
    p.range = rin !== null && rout !== null && rout > rin ? { in: rin / fps, out: rout / fps } : null;
  }

  // Whether no clip of a track (but those in skip) covers a frame of [t, t + dur).
  function roomIn(p, track, t, dur, skip) {
    const a = frames(p, t), b = a + frames(p, dur);
    for (const c of track.clips) {
      if (skip && skip.has(c.id)) continue;
      const s = frames(p, c.start), e = frames(p, c.start + c.dur);
      if (s < b && a < e) return false;
    }
    return true;
  }

  function newTrack(p, kind, where) {
    const track = { id: uid(), kind, muted: false, hidden: false, clips: [] };
    const list = p.tracks;
    let top = list.findIndex((t) => t.kind === 'audio');
    if (top < 0) top = list.length;
    let i;
    const given = typeof where === 'number' && Number.isFinite(where);
    if (kind === 'audio') i = given ? clamp(Math.round(where), top, list.length) : list.length;
    else if (given) i = clamp(Math.round(where), 1, top);
    else if (kind === 'text') i = top;
    else {
      i = 0;
      for (let j = 0; j < top; j++) if (list[j].kind === 'overlay' || list[j].kind === 'main') i = j + 1;
    }
    list.splice(i, 0, track);
    return track;
  }

  function sortByStart(track) {
    track.clips.sort((a, b) => a.start - b.start);
  }

  // Puts clip c on a track of `kind` at t: the wanted track `where` when it has room, else by
  // the rules for each kind, else on a new track. Gives the track.
  function place1(p, c, kind, t, where, duck) {
    t = Math.max(0, grid(p, num(t, 0)));
    c.trans = null;
    let track = null;
    if (isObj(where)) {
      track = newTrack(p, kind, where.newAt);
    } else {
      const wanted = p.tracks.find((tr) => tr.kind === kind && tr.id === where);
      if (wanted && roomIn(p, wanted, t, c.dur)) track = wanted;
    }
    if (!track && kind === 'audio') {
      track = p.tracks.find((tr) => tr.kind === 'audio' && roomIn(p, tr, t, c.dur) &&
        (duck === undefined || (duck === null ? !tr.duck : isObj(tr.duck)))) || null;
    } else if (!track) {
      const list = p.tracks.filter((tr) => tr.kind === kind);
      let busy = -1;
      for (let j = 0; j < list.length; j++) if (!roomIn(p, list[j], t, c.dur)) busy = j;
      track = list[busy + 1] || null;
    }
    if (!track) {
      track = newTrack(p, kind);
      if (kind === 'audio' && isObj(duck)) track.duck = copy(duck);
    }
    c.start = t;
    track.clips.push(c);
    sortByStart(track);
    return track;
  }

  function tidy(p) {
    if (!isObj(p)) p = {};
    if (p.v === undefined || p.v === null || p.v === 0) p.v = 1;
    const f = isObj(p.format) ? p.format : {};
    p.format = Object.assign({}, f);
    for (const [k, v] of [['w', 1080], ['h', 1920], ['fps', 30], ['bg', '#000000']]) {
      if (p.format[k] === undefined || p.format[k] === null) p.format[k] = v;
    }
    if (!Array.isArray(p.media)) p.media = [];
    const given = (Array.isArray(p.tracks) ? p.tracks : []).filter((t) => isObj(t) && Array.isArray(t.clips));
    let main = given.find((t) => t.kind === 'main');
    if (!main) main = { kind: 'main', clips: [] };
    const order = [main].concat(given.filter((t) => t !== main));
    const seen = new Set();
    const lost = [];
    for (const track of order) {
      if (typeof track.id !== 'string' || !track.id || seen.has(track.id)) track.id = uid();
      seen.add(track.id);
      track.muted = !!track.muted;
      track.hidden = !!track.hidden;
      if (track !== main && !['overlay', 'text', 'audio'].includes(track.kind)) track.kind = 'overlay';
      if (track.kind === 'audio' && isObj(track.duck)) track.duck = settings(track.duck, DUCK_RULES);
      else delete track.duck;
      const kept = [];
      for (const c of track.clips) {
        if (!isObj(c) || !TYPES.includes(c.type)) continue;
        if (typeof c.id !== 'string' || !c.id || seen.has(c.id)) c.id = uid();
        seen.add(c.id);
        tidyClip(p, c);
        if (fits(track, c.type)) kept.push(c); else lost.push(c);
      }
      track.clips = kept;
    }
    const others = order.slice(1);
    p.tracks = [main].concat(others.filter((t) => t.kind !== 'audio'), others.filter((t) => t.kind === 'audio'));
    layOut(p);
    for (const c of lost) place1(p, c, kindFor(c.type), c.start);
    p.tracks = p.tracks.filter((t) => t === main || t.clips.length);
    tidyMarks(p);
    return p;
  }

  function layOut(p) {
    const fps = fpsOf(p);
    const main = p.tracks[0];
    let atF = 0, prev = 0;
    main.clips.forEach((c, i) => {
      const n = round0(c.dur * fps);
      let over = 0;
      if (c.trans && i > 0) over = clamp(round0(c.trans.dur * fps), 0, Math.floor(Math.min(n, prev) / 2));
      c.trans = over > 0 ? { kind: c.trans.kind, dur: over / fps } : null;
      c.start = (atF - over) / fps;
      atF += n - over;
      prev = n;
    });
    for (const track of p.tracks.slice(1)) {
      sortByStart(track);
      let free = 0;
      for (const c of track.clips) {
        const s = Math.max(free, round0(c.start * fps));
        c.start = s / fps;
        c.trans = null;
        free = s + round0(c.dur * fps);
      }
    }
  }

  // ---- What is drawn and heard -------------------------------------------------------------

  function lookMatrix(look) {
    const l = Object.assign({}, LOOK, isObj(look) ? look : {});
    const m = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]];
    const scaleAdd = (k0, k1, k2, a) => {
      const k = [k0, k1, k2];
      for (let i = 0; i < 3; i++) {
        for (let j = 0; j < 4; j++) m[i][j] *= k[i];
        m[i][3] += a;
      }
    };
    const k = Math.pow(2, num(l.brightness, 0) / 100);
    scaleAdd(k, k, k, 0);
    const c = 1 + 0.6 * num(l.contrast, 0) / 100;
    scaleAdd(c, c, c, 0.5 - 0.5 * c);
    const s = 1 + num(l.saturation, 0) / 100;
    for (let j = 0; j < 4; j++) {
      const grey = 0.2126 * m[0][j] + 0.7152 * m[1][j] + 0.0722 * m[2][j];
      for (let i = 0; i < 3; i++) m[i][j] = grey + (m[i][j] - grey) * s;
    }
    const w = num(l.warmth, 0);
    scaleAdd(1 + 0.15 * w / 100, 1, 1 - 0.15 * w / 100, 0);
    const f = num(l.fade, 0) / 100;
    scaleAdd(1 - 0.25 * f, 1 - 0.25 * f, 1 - 0.25 * f, 0.12 * f);
    return m[0].concat(m[1], m[2]);
  }

  function place(clip, m, W, H) {
    const cr = Object.assign({ l: 0, t: 0, r: 0, b: 0 }, isObj(clip.crop) ? clip.crop : {});
    const mw = m && m.w > 0 ? m.w : W, mh = m && m.h > 0 ? m.h : H;
    const cw = mw * (1 - cr.l - cr.r), ch = mh * (1 - cr.t - cr.b);
    const fit = clip.fit === 'fill' ? Math.max(W / cw, H / ch) : Math.min(W / cw, H / ch);
    const factor = fit * num(clip.scale, 1);
    return {
      cx: W / 2 + num(clip.x, 0) * W, cy: H / 2 + num(clip.y, 0) * H,
      w: cw * factor, h: ch * factor, rot: num(clip.rot, 0),
    };
  }

  function workSize(m, c, W, H) {
    const keys = c.keys && Array.isArray(c.keys.scale) && c.keys.scale.length ? c.keys.scale : null;
    const scale = keys ? Math.max(...keys.map((k) => k.v)) : num(c.scale, 1);
    const placed = place(Object.assign({}, c, { scale }), m, W, H);
    const cr = Object.assign({ l: 0, t: 0, r: 0, b: 0 }, isObj(c.crop) ? c.crop : {});
    const whole = [
      clamp(Math.round(placed.w / (1 - cr.l - cr.r)), 2, 16384),
      clamp(Math.round(placed.h / (1 - cr.t - cr.b)), 2, 16384),
    ];
    const own = [m && m.w > 0 ? m.w : whole[0], m && m.h > 0 ? m.h : whole[1]];
    if (c.type === 'image') {
      if (own[0] <= whole[0] * 1.15 && own[1] <= whole[1] * 1.15) return own;
      return [Math.min(own[0], whole[0]), Math.min(own[1], whole[1])];
    }
    const k = Math.min(1, Math.max(whole[0] / own[0], whole[1] / own[1]));
    return [Math.max(2, Math.round(own[0] * k)), Math.max(2, Math.round(own[1] * k))];
  }

  // Fades multiplied in the engine's order: first the fade in, then the fade out.
  function faded(g, c, t) {
    if (c.fadeIn > 0) g *= clamp((t - c.start) / c.fadeIn, 0, 1);
    if (c.fadeOut > 0) g *= clamp((c.start + c.dur - t) / c.fadeOut, 0, 1);
    return g;
  }

  function layersAt(p, t) {
    const out = [];
    const len = length(p);
    if (t >= len) t = len - 1 / fpsOf(p);
    t = Math.max(0, num(t, 0));
    for (const track of tracksOf(p)) {
      if (track.kind === 'audio' || track.hidden) continue;
      const isMain = track.kind === 'main';
      const clips = clipsOf(track);
      for (let i = 0; i < clips.length; i++) {
        const c = clips[i];
        if (!(t >= c.start - EDGE && t < c.start + c.dur - EDGE)) continue;
        const now = at(c, t);
        const opacity = clamp(num(now.opacity, 1), 0, 1);
        const layer = {
          clip: c, at: now, media: media(p, c.media), track, time: fileTime(c, t),
          alpha: opacity * faded(1, c, t), dx: 0, mix: null,
        };
        let keep = true;
        // Coming in while q = (t − start) / dur is below 1; the same test as the engine's.
        const qIn = isMain && i > 0 && c.trans && c.trans.dur > 0 ? (t - c.start) / c.trans.dur : 1;
        if (qIn < 1) {
          const q = Math.max(qIn, 0);
          const kind = c.trans.kind;
          if (kind === 'dissolve') layer.alpha = layer.alpha * q;
          else if (kind === 'slide') layer.dx = 1 - q;
          else {
            keep = q >= 0.5;
            layer.mix = { color: kind === 'white' ? [1, 1, 1] : [0, 0, 0], part: 2 - 2 * q };
          }
        }
        const next = isMain ? clips[i + 1] : null;
        const qOut = next && next.trans && next.trans.dur > 0 && t >= next.start - EDGE ? (t - next.start) / next.trans.dur : 1;
        if (qOut < 1) {
          const q = Math.max(qOut, 0);
          const kind = next.trans.kind;
          if (kind === 'slide') layer.dx = layer.dx - q;
          else if (kind !== 'dissolve' && keep) {
            keep = q < 0.5;
            layer.mix = { color: kind === 'white' ? [1, 1, 1] : [0, 0, 0], part: 2 * q };
          }
        }
        if (keep) out.push(layer);
      }
    }
    return out;
  }

  function hasSound(p, c) {
    if (!retimable(c)) return false;
    const m = media(p, c.media);
    return !!m && (m.kind === 'audio' || m.sound === true);
  }

  function soundsAt(p, t) {
    const out = [];
    for (const track of tracksOf(p)) {
      if (track.muted) continue;
      const isMain = track.kind === 'main';
      const clips = clipsOf(track);
      for (let i = 0; i < clips.length; i++) {
        const c = clips[i];
        if (!(t >= c.start && t < c.start + c.dur) || c.muted || !hasSound(p, c)) continue;
        let g = clamp(num(valueOf(c, 'volume', t), 0), 0, 2);
        g = faded(g, c, t);
        if (isMain && i > 0 && c.trans && c.trans.dur > 0 && t < c.start + c.trans.dur) {
          g *= Math.sin(clamp((t - c.start) / c.trans.dur, 0, 1) * Math.PI / 2);
        }
        const next = isMain ? clips[i + 1] : null;
        if (next && next.trans && next.trans.dur > 0 && t >= next.start) {
          g *= Math.cos(clamp((t - next.start) / next.trans.dur, 0, 1) * Math.PI / 2);
        }
        out.push({ clip: c, media: media(p, c.media), track, time: fileTime(c, t), gain: g });
      }
    }
    return out;
  }

  // The sound shape of a "fenn:wave" answer: its peaks (one byte a step, sent as Base64 text) and
  // the steps a second they were made at; null for a failed answer or peaks that can't be read.
  function soundShape(answer, perSec) {
    if (!answer || answer.ok === false || typeof answer.peaks !== 'string') return null;
    let bin;
    try { bin = atob(answer.peaks); } catch (_) { return null; }
    const peaks = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) peaks[i] = bin.charCodeAt(i);
    const rate = Number(answer.perSec) > 0 ? Number(answer.perSec) : Number(perSec) > 0 ? Number(perSec) : 50;
    return { peaks, perSec: rate };
  }

  function voiceSpans(p, duck, wave) {
    const d = settings(duck, DUCK_RULES) || usual(DUCK_RULES);
    const level = Math.pow(10, (d.threshold + 6) / 20) * 255;
    const found = [];
    for (const track of tracksOf(p)) {
      if (track.muted || track.duck) continue;
      for (const c of clipsOf(track)) {
        if (c.muted || !hasSound(p, c)) continue;
        const vk = c.keys && Array.isArray(c.keys.volume) && c.keys.volume.length ? c.keys.volume : null;
        const loudest = vk ? Math.max(...vk.map((k) => k.v)) : num(c.volume, 1);
        if (!(loudest > 0)) continue;
        const w = typeof wave === 'function' ? wave(media(p, c.media)) : null;
        if (!w || !w.peaks || !(w.perSec > 0)) continue;
        const peaks = w.peaks, per = w.perSec;
        const from = Math.max(0, Math.floor(num(c.in, 0) * per));
        const to = Math.min(peaks.length, Math.ceil(fileAfter(c, c.dur) * per));
        const stop = c.start + c.dur;
        for (let i = from; i < to; i++) {
          const stepAt = c.start + clipTime(c, i / per);
          if (peaks[i] * valueOf(c, 'volume', stepAt) < level) continue;
          const a = Math.max(c.start, stepAt);
          const b = Math.min(stop, c.start + clipTime(c, (i + 1) / per));
          const last = found[found.length - 1];
          if (last && a >= last[0] && a <= last[1] + NEAR) last[1] = Math.max(last[1], b);
          else found.push([a, b]);
        }
      }
    }
    found.sort((x, y) => x[0] - y[0]);
    const out = [];
    for (const [a, b] of found) {
      const span = [Math.max(0, a - d.attack), b + d.hold];
      const last = out[out.length - 1];
      if (last && span[0] <= last[1]) last[1] = Math.max(last[1], span[1]);
      else out.push(span);
    }
    return out;
  }

  // How far lowered music is down at t (0 as loud as it was, 1 all the way), and its gain.
  // After a span the music comes back up over `release` and then stays up: the part that a
  // span keeps down never goes below 0, so a gain never rises above 1.
  function duckAt(spans, t, duck) {
    const d = settings(duck, DUCK_RULES) || usual(DUCK_RULES);
    let down = 0;
    for (const [from, to] of Array.isArray(spans) ? spans : []) {
      if (from > t) break;
      const here = t < to
        ? (from <= 0 ? 1 : Math.min(1, (t - from) / d.attack))
        : Math.max(0, 1 - (t - to) / d.release);
      if (here > down) down = here;
    }
    return Math.pow(10, -d.amount * down / 20);
  }

  // ---- Making and placing clips ------------------------------------------------------------

  function addMedia(p, list) {
    const given = Array.isArray(list) ? list : [list];
    const out = [];
    for (const m of given) {
      if (!isObj(m)) continue;
      const there = p.media.find((x) => isObj(x) && (x.id === m.id || (m.path && x.path === m.path)));
      if (there) { out.push(there); continue; }
      const rec = copy(m);
      p.media.push(rec);
      out.push(rec);
    }
    return out;
  }

  function freshClip(type) {
    const c = { id: uid(), type };
    Object.assign(c, copy(BASE));
    c.crop = { l: 0, t: 0, r: 0, b: 0 };
    c.look = Object.assign({}, LOOK);
    c.trans = null;
    c.text = null;
    return c;
  }

  function newClip(p, m, type) {
    const rec = isObj(m) ? addMedia(p, m)[0] : media(p, m);
    if (!rec) return null;
    const c = freshClip(type || rec.kind);
    c.media = rec.id;
    c.dur = timed(c) ? (rec.dur > 0 ? rec.dur : 1) : IMAGE_LENGTH;
    return tidyClip(p, c);
  }

  function newText(p, words) {
    const c = freshClip('text');
    c.dur = TEXT_LENGTH;
    c.text = Object.assign({}, TEXT);
    if (typeof words === 'string') c.text.words = words;
    else if (isObj(words)) Object.assign(c.text, words);
    return tidyClip(p, c);
  }

  function indexAt(p, t, skipIds) {
    const skip = new Set(skipIds || []);
    const main = mainOf(p);
    let n = 0;
    for (const c of main ? clipsOf(main) : []) {
      if (skip.has(c.id)) continue;
      if (c.start + c.dur / 2 > t) break;
      n++;
    }
    return n;
  }

  function mainInsert(p, list, index) {
    const main = mainOf(p);
    const i = clamp(Math.round(num(index, main.clips.length)), 0, main.clips.length);
    for (const c of list) c.trans = null;
    main.clips.splice(i, 0, ...list);
    const after = main.clips[i + list.length];
    if (after) after.trans = null;
  }

  function insertMain(p, clip, index) {
    if (clip.type !== 'video' && clip.type !== 'image') return addAt(p, clip, kindFor(clip.type), clip.start);
    mainInsert(p, [clip], index);
    tidy(p);
    return clip;
  }

  function addAt(p, clip, kind, t, trackId) {
    if (kind === 'main' && fits(mainOf(p), clip.type)) return insertMain(p, clip, indexAt(p, t));
    place1(p, clip, kindFor(clip.type), t, trackId);
    tidy(p);
    return clip;
  }

  // Takes the clips of `ids` out of every track; the clip right after a removed one loses its
  // transition. Empty tracks stay until tidy, so a newAt place still counts them.
  function take(p, ids) {
    const want = new Set(ids);
    const out = [];
    for (const track of p.tracks) {
      const kept = [];
      let cut = false;
      for (const c of track.clips) {
        if (want.has(c.id)) { out.push({ clip: c, track }); cut = true; continue; }
        if (cut) c.trans = null;
        cut = false;
        kept.push(c);
      }
      track.clips = kept;
    }
    return out;
  }

  function move(p, id, to) {
    const f = find(p, id);
    if (!f) return null;
    const { t, trackId, index } = isObj(to) ? to : {};
    const main = mainOf(p);
    const toMain = fits(main, f.clip.type) &&
      (index !== undefined && index !== null || trackId === main.id || ((trackId === undefined || trackId === null) && f.track === main));
    if (toMain) {
      moveMain(p, [id], index !== undefined && index !== null ? index : indexAt(p, t, [id]));
      return f.clip;
    }
    const duck = f.track.duck ? f.track.duck : null;
    take(p, [id]);
    const want = trackId === undefined || trackId === null ? f.track.id : trackId;
    place1(p, f.clip, kindFor(f.clip.type), Number.isFinite(t) ? t : f.clip.start, want, duck);
    tidy(p);
    return f.clip;
  }

  function moveMain(p, ids, index) {
    const main = mainOf(p);
    if (!main) return [];
    const want = new Set(ids);
    const picked = [];
    for (const track of p.tracks) for (const c of track.clips) if (want.has(c.id) && fits(main, c.type)) picked.push(c);
    if (!picked.length) return [];
    const rest = main.clips.filter((c) => !picked.includes(c));
    const i = clamp(Math.round(num(index, rest.length)), 0, rest.length);
    const order = rest.slice(0, i).concat(picked, rest.slice(i));
    if (order.length === main.clips.length && order.every((c, k) => c === main.clips[k])) return picked;
    take(p, picked.map((c) => c.id));
    mainInsert(p, picked, i);
    tidy(p);
    return picked;
  }

  function shift(p, ids, by) {
    const main = mainOf(p);
    const want = new Set(ids);
    const picked = [];
    for (const track of p.tracks) {
      if (track === main) continue;
      for (const c of track.clips) if (want.has(c.id)) picked.push({ clip: c, track });
    }
    if (!picked.length) return 0;
    const earliest = Math.min(...picked.map((x) => x.clip.start));
    by = grid(p, Math.max(num(by, 0), -earliest));
    if (by === 0) return 0;
    take(p, picked.map((x) => x.clip.id));
    picked.sort((a, b) => a.clip.start - b.clip.start);
    for (const { clip, track } of picked) {
      place1(p, clip, kindFor(clip.type), clip.start + by, track.id, track.duck ? track.duck : null);
    }
    tidy(p);
    return by;
  }

  function room(p, trackId, t, dur, skipIds) {
    const track = tracksOf(p).find((tr) => tr.id === trackId);
    return track ? roomIn(p, track, t, dur, new Set(skipIds || [])) : false;
  }

  // ---- Cutting, copying and trimming -------------------------------------------------------

  // Cuts one clip at frame atF when that lies inside it; gives the right half or null.
  function cutOne(p, f, atF) {
    const fps = fpsOf(p);
    const c = f.clip;
    const s = frames(p, c.start), e = s + frames(p, c.dur);
    if (!(s < atF && e > atF)) return null;
    const left = (atF - s) / fps;
    const right = copy(c);
    right.id = uid();
    right.start = c.start + left;
    right.dur = c.dur - left;
    if (retimable(c)) right.in = fileAfter(c, left);
    const [before, after] = cutKeys(c.keys, left);
    c.keys = before;
    right.keys = after;
    right.fadeIn = 0;
    right.trans = null;
    c.dur = left;
    c.fadeOut = 0;
    f.track.clips.splice(f.track.clips.indexOf(c) + 1, 0, right);
    return right;
  }

  function split(p, ids, t) {
    const atF = frames(p, num(t, NaN));
    if (!Number.isFinite(atF)) return [];
    let list;
    if (ids === undefined || ids === null || (Array.isArray(ids) && !ids.length)) {
      const main = mainOf(p);
      const inside = main ? main.clips.filter((c) => frames(p, c.start) < atF && frames(p, c.start) + frames(p, c.dur) > atF) : [];
      list = inside.length ? [inside[inside.length - 1].id] : [];
    } else {
      list = Array.isArray(ids) ? ids : [ids];
    }
    const out = [];
    for (const id of list) {
      const f = find(p, id);
      const right = f && cutOne(p, f, atF);
      if (right) out.push(right.id);
    }
    if (out.length) tidy(p);
    return out;
  }

  function remove(p, ids) {
    take(p, Array.isArray(ids) ? ids : [ids]);
    return tidy(p);
  }

  function duplicate(p, ids) {
    const main = mainOf(p);
    const list = (Array.isArray(ids) ? ids : [ids]).map((id) => find(p, id)).filter(Boolean);
    const copies = new Map();
    const mains = list.filter((f) => f.track === main).sort((a, b) => a.index - b.index);
    if (mains.length) {
      const made = mains.map((f) => {
        const c = copy(f.clip);
        c.id = uid();
        copies.set(f.clip.id, c.id);
        return c;
      });
      mainInsert(p, made, mains[mains.length - 1].index + 1);
    }
    const others = list.filter((f) => f.track !== main).sort((a, b) => a.clip.start - b.clip.start);
    if (others.length) {
      const by = Math.max(...others.map((f) => end(f.clip))) - others[0].clip.start;
      for (const f of others) {
        const c = copy(f.clip);
        c.id = uid();
        copies.set(f.clip.id, c.id);
        place1(p, c, kindFor(c.type), f.clip.start + by, f.track.id, f.track.duck ? f.track.duck : null);
      }
    }
    if (!copies.size) return [];
    tidy(p);
    return list.map((f) => copies.get(f.clip.id));
  }

  function copyClips(p, ids) {
    const main = mainOf(p);
    const list = (Array.isArray(ids) ? ids : [ids]).map((id) => find(p, id)).filter(Boolean);
    if (!list.length) return null;
    list.sort((a, b) => a.clip.start - b.clip.start);
    const used = new Set(list.map((f) => f.clip.media).filter((m) => m !== null && m !== undefined));
    return {
      clips: list.map((f) => ({ clip: copy(f.clip), main: f.track === main, trackId: f.track.id, duck: f.track.duck ? copy(f.track.duck) : null })),
      media: (Array.isArray(p.media) ? p.media : []).filter((m) => isObj(m) && used.has(m.id)).map(copy),
    };
  }

  function paste(p, kept, t) {
    if (!isObj(kept) || !Array.isArray(kept.clips) || !kept.clips.length) return [];
    const k = copy(kept);
    const ids = new Map();
    for (const m of Array.isArray(k.media) ? k.media : []) {
      const there = addMedia(p, m)[0];
      if (there && isObj(m)) ids.set(m.id, there.id);
    }
    const items = k.clips.filter((x) => isObj(x) && isObj(x.clip) && TYPES.includes(x.clip.type));
    for (const x of items) {
      x.clip.id = uid();
      if (ids.has(x.clip.media)) x.clip.media = ids.get(x.clip.media);
    }
    const main = mainOf(p);
    const mains = items.filter((x) => x.main && fits(main, x.clip.type)).map((x) => x.clip);
    const others = items.filter((x) => !(x.main && fits(main, x.clip.type)));
    const out = [];
    if (mains.length) {
      mainInsert(p, mains, indexAt(p, t));
      out.push(...mains.map((c) => c.id));
    }
    if (others.length) {
      const first = num(others[0].clip.start, 0);
      for (const x of others) {
        // Tidied first, so that its length is known when room is looked for.
        tidyClip(p, x.clip);
        place1(p, x.clip, kindFor(x.clip.type), num(t, 0) + (x.clip.start - first), x.trackId, x.duck);
        out.push(x.clip.id);
      }
    }
    tidy(p);
    return out;
  }

  function trim(p, id, edge, t) {
    const f = find(p, id);
    if (!f) return 0;
    const fps = fpsOf(p);
    const c = f.clip;
    const isMain = f.track === mainOf(p);
    const s = frames(p, c.start), e = s + frames(p, c.dur);
    let atF = frames(p, num(t, c.start));
    const prev = isMain ? null : f.track.clips[f.index - 1];
    const next = isMain ? null : f.track.clips[f.index + 1];
    if (edge === 'end') {
      let most = s + mostFrames(p, c);
      if (next) most = Math.min(most, frames(p, next.start));
      atF = Math.max(s + 1, Math.min(atF, most));
      c.dur = (atF - s) / fps;
      tidy(p);
      return (atF - e) / fps;
    }
    const spare = retimable(c) ? Math.floor(-clipTime(c, 0) * fps + 0.001) : Infinity;
    let least = s - spare;
    if (!isMain) least = Math.max(least, prev ? frames(p, prev.start) + frames(p, prev.dur) : 0);
    atF = Math.min(Math.max(atF, least), e - 1);
    const by = (atF - s) / fps;
    if (retimable(c)) c.in = Math.max(0, fileAfter(c, by));
    c.keys = shiftKeys(c.keys, -by);
    c.dur = (e - atF) / fps;
    if (!isMain) c.start = atF / fps;
    tidy(p);
    return by;
  }

  // ---- Snapping ----------------------------------------------------------------------------

  function snapPoints(p, skipIds, time) {
    const skip = new Set(skipIds || []);
    const out = [{ t: 0, kind: 'zero' }];
    if (typeof time === 'number') out.push({ t: time, kind: 'head' });
    for (const track of tracksOf(p)) {
      for (const c of clipsOf(track)) {
        if (skip.has(c.id)) continue;
        out.push({ t: c.start, kind: 'start', id: c.id }, { t: end(c), kind: 'end', id: c.id });
      }
    }
    for (const m of isObj(p) && Array.isArray(p.markers) ? p.markers : []) if (isObj(m)) out.push({ t: m.t, kind: 'marker' });
    return out;
  }

  function snap(points, times, within) {
    const list = Array.isArray(times) ? times : [times];
    let best = null, bestD = Infinity;
    for (const time of list) {
      for (const point of points) {
        const d = Math.abs(point.t - time);
        if (d <= within && d < bestD) { best = { t: point.t, by: point.t - time, point }; bestD = d; }
      }
    }
    return best;
  }

  // ---- Speed, transitions, sound and pauses ------------------------------------------------

  function retime(p, c, change) {
    const endS = fileAfter(c, c.dur);
    const keyed = [];
    if (isObj(c.keys)) {
      for (const prop of Object.keys(c.keys)) for (const k of c.keys[prop] || []) keyed.push([k, fileAfter(c, k.t)]);
    }
    change();
    c.dur = clipTime(c, endS);
    for (const [k, s] of keyed) k.t = clipTime(c, s);
    tidy(p);
    return c;
  }

  function setSpeed(p, id, speed) {
    const f = find(p, id);
    if (!f || !retimable(f.clip)) return null;
    return retime(p, f.clip, () => {
      f.clip.ramp = null;
      f.clip.speed = fine(clamp(num(speed, 1), SPEED[0], SPEED[1]));
    });
  }

  function setRamp(p, id, points) {
    const f = find(p, id);
    if (!f || !retimable(f.clip)) return null;
    return retime(p, f.clip, () => {
      f.clip.ramp = tidyRamp(points);
      f.clip.speed = 1;
    });
  }

  function rampPreset(p, id, name) {
    const f = find(p, id);
    if (!f || !retimable(f.clip) || !Object.prototype.hasOwnProperty.call(PRESETS, name)) return null;
    const from = num(f.clip.in, 0);
    const long = fileAfter(f.clip, f.clip.dur) - from;
    return setRamp(p, id, PRESETS[name].map(([x, v]) => ({ s: from + x * long, v })));
  }

  function setSmooth(p, id, on) {
    const f = find(p, id);
    if (!f || f.clip.type !== 'video' || f.clip.freeze) return null;
    f.clip.smooth = !!on;
    tidy(p);
    return f.clip;
  }

  function maxTrans(p, id) {
    const f = find(p, id);
    if (!f || f.track !== mainOf(p) || f.index === 0) return 0;
    const before = f.track.clips[f.index - 1];
    return Math.floor(Math.min(frames(p, f.clip.dur), frames(p, before.dur)) / 2) / fpsOf(p);
  }

  function setTrans(p, id, trans) {
    const f = find(p, id);
    if (!f || f.track !== mainOf(p) || f.index === 0) return null;
    const kind = isObj(trans) && trans.kind !== undefined && trans.kind !== null ? trans.kind : 'dissolve';
    f.clip.trans = isObj(trans) ? { kind, dur: num(trans.dur, 0.5) } : null;
    tidy(p);
    return f.clip.trans;
  }

  function detachSound(p, id) {
    const f = find(p, id);
    if (!f || f.clip.type !== 'video' || f.clip.muted || !hasSound(p, f.clip)) return null;
    const s = copy(f.clip);
    Object.assign(s, {
      id: uid(), type: 'audio', x: 0, y: 0, scale: 1, rot: 0, opacity: 1, flipH: false, flipV: false,
      crop: { l: 0, t: 0, r: 0, b: 0 }, look: Object.assign({}, LOOK), trans: null, grade: null, hides: null,
      fx: null, blend: 'normal', keys: s.keys && s.keys.volume ? { volume: s.keys.volume } : null,
    });
    f.clip.muted = true;
    place1(p, s, 'audio', f.clip.start, undefined, null);
    tidy(p);
    return s;
  }

  // The pauses of a clip in timeline frames: [[from, to], ...], and its first and last frame.
  function pauseFrames(p, c, spans) {
    const fps = fpsOf(p);
    const first = frames(p, c.start), last = first + frames(p, c.dur);
    const least = Math.max(2, Math.round(0.1 * fps));
    const pos = (s) => (c.start + clipTime(c, s)) * fps;
    const out = [];
    for (const span of Array.isArray(spans) ? spans : []) {
      if (!Array.isArray(span) || !Number.isFinite(span[0]) || !Number.isFinite(span[1])) continue;
      let from = Math.max(first, Math.ceil(pos(span[0] - 0.001)));
      let to = Math.min(last, Math.floor(pos(span[1] + 0.001)));
      if (to - from < least) continue;
      const prev = out[out.length - 1];
      const since = prev ? prev[1] : first;
      if (from - since < least) from = since;
      if (last - to < least) to = last;
      if (prev && from <= prev[1]) prev[1] = Math.max(prev[1], to);
      else out.push([from, to]);
    }
    return { list: out, first, last };
  }

  function pauses(p, id, spans) {
    const f = find(p, id);
    if (!f || !retimable(f.clip)) return { count: 0, seconds: 0, all: false };
    const { list, first, last } = pauseFrames(p, f.clip, spans);
    const n = list.reduce((a, [x, y]) => a + (y - x), 0);
    return { count: list.length, seconds: n / fpsOf(p), all: n >= last - first };
  }

  function cutPauses(p, id, spans) {
    const f = find(p, id);
    if (!f || !retimable(f.clip)) return [];
    const fps = fpsOf(p);
    const c = f.clip;
    const { list, first, last } = pauseFrames(p, c, spans);
    const kept = [];
    let from = first;
    for (const [a, b] of list) {
      if (a > from) kept.push([from, a]);
      from = b;
    }
    if (last > from) kept.push([from, last]);
    if (!list.length || !kept.length) return [];
    let startAt = c.start;
    const pieces = kept.map(([a, b], i) => {
      const piece = copy(c);
      if (i > 0) { piece.id = uid(); piece.trans = null; }
      piece.fadeIn = i === 0 ? c.fadeIn : 0;
      piece.fadeOut = i === kept.length - 1 ? c.fadeOut : 0;
      piece.in = fine(fileAfter(c, (a - first) / fps));
      piece.dur = (b - a) / fps;
      piece.start = startAt;
      startAt += piece.dur;
      let keys = copy(c.keys);
      if (a > first) keys = cutKeys(keys, (a - first) / fps)[1];
      if (b < last) keys = cutKeys(keys, piece.dur)[0];
      piece.keys = keys;
      return piece;
    });
    f.track.clips.splice(f.index, 1, ...pieces);
    tidy(p);
    return pieces.map((x) => x.id);
  }

  // ---- Keys --------------------------------------------------------------------------------

  function keyFrame(p, c, t) {
    const lastF = Math.max(0, frames(p, c.dur) - 1);
    return clamp(frames(p, num(t, 0)) - frames(p, c.start), 0, lastF);
  }

  function listOf(c, prop) {
    return isObj(c.keys) && Array.isArray(c.keys[prop]) ? c.keys[prop] : [];
  }

  function keyAt(p, c, prop, t) {
    if (!c) return null;
    const n = keyFrame(p, c, t);
    return listOf(c, prop).find((k) => frames(p, k.t) === n) || null;
  }

  function keyTimes(p, c, prop) {
    if (!c) return [];
    const fps = fpsOf(p);
    const lastF = Math.max(0, frames(p, c.dur) - 1);
    const s = frames(p, c.start);
    const set = new Set();
    for (const name of prop ? [prop] : Object.keys(KEYED)) {
      for (const k of listOf(c, name)) {
        const n = frames(p, k.t);
        if (n >= 0 && n <= lastF) set.add(n);
      }
    }
    return [...set].sort((a, b) => a - b).map((n) => (s + n) / fps);
  }

  function setKey(p, id, prop, t, v) {
    const f = find(p, id);
    if (!f || !canKey(f.clip, prop)) return null;
    const c = f.clip;
    const fps = fpsOf(p);
    const n = keyFrame(p, c, t);
    if (!isObj(c.keys)) c.keys = {};
    const list = listOf(c, prop).slice();
    const there = list.find((k) => frames(p, k.t) === n);
    if (there) {
      there.v = v;
    } else {
      const before = list.filter((k) => frames(p, k.t) < n);
      const ease = before.length ? before[before.length - 1].ease : list.length ? list[0].ease : 'both';
      list.push({ t: n / fps, v, ease });
    }
    c.keys[prop] = list;
    tidy(p);
    return keyAt(p, c, prop, c.start + n / fps);
  }

  function removeKey(p, id, prop, t) {
    const f = find(p, id);
    if (!f) return false;
    const c = f.clip;
    const n = keyFrame(p, c, t);
    const list = listOf(c, prop);
    if (!list.some((k) => frames(p, k.t) === n)) return false;
    const was = valueOf(c, prop, c.start + n / fpsOf(p));
    const lastF = Math.max(0, frames(p, c.dur) - 1);
    const left = list.filter((k) => frames(p, k.t) !== n);
    if (left.some((k) => frames(p, k.t) >= 0 && frames(p, k.t) <= lastF)) {
      c.keys[prop] = left;
    } else {
      delete c.keys[prop];
      c[prop] = was;
    }
    tidy(p);
    return true;
  }

  function toggleKey(p, id, prop, t) {
    const f = find(p, id);
    if (!f || !canKey(f.clip, prop)) return null;
    if (keyAt(p, f.clip, prop, t)) { removeKey(p, id, prop, t); return false; }
    const n = keyFrame(p, f.clip, t);
    setKey(p, id, prop, t, valueOf(f.clip, prop, f.clip.start + n / fpsOf(p)));
    return true;
  }

  function moveKeys(p, id, from, to, prop) {
    const f = find(p, id);
    if (!f) return null;
    const c = f.clip;
    const fps = fpsOf(p);
    const a = keyFrame(p, c, from), b = keyFrame(p, c, to);
    if (a !== b && isObj(c.keys)) {
      for (const name of prop ? [prop] : Object.keys(KEYED)) {
        const list = listOf(c, name);
        const k = list.find((x) => frames(p, x.t) === a);
        if (!k) continue;
        c.keys[name] = list.filter((x) => x !== k && frames(p, x.t) !== b).concat([Object.assign({}, k, { t: b / fps })]);
      }
      tidy(p);
    }
    return (frames(p, c.start) + b) / fps;
  }

  function easeKey(p, c, prop, t) {
    const list = c ? listOf(c, prop) : [];
    if (list.length < 2) return null;
    const n = frames(p, num(t, 0)) - frames(p, c.start);
    let i = 0;
    while (i < list.length - 2 && !(frames(p, list[i + 1].t) > n)) i++;
    return list[i];
  }

  function setEase(p, id, prop, t, ease) {
    const f = find(p, id);
    if (!f || !EASES.includes(ease)) return false;
    const k = easeKey(p, f.clip, prop, t);
    if (!k) return false;
    k.ease = ease;
    tidy(p);
    return true;
  }

  // ---- Zoom, freeze and hides --------------------------------------------------------------

  function zoomKeys(p, c, kind) {
    const base = c.scale;
    const last = Math.max(0, frames(p, c.dur) - 1) / fpsOf(p);
    const big = fine(clamp(base * ZOOM[kind], 0.01, 20));
    if (kind === 'punch') return [{ t: 0, v: base, ease: 'out' }, { t: Math.min(last, grid(p, PUNCH)), v: big, ease: 'out' }];
    if (kind === 'in') return [{ t: 0, v: base, ease: 'linear' }, { t: last, v: big, ease: 'linear' }];
    return [{ t: 0, v: big, ease: 'linear' }, { t: last, v: base, ease: 'linear' }];
  }

  function zoom(p, id, kind) {
    const f = find(p, id);
    if (!f || !canKey(f.clip, 'scale')) return false;
    const c = f.clip;
    if (!isObj(c.keys)) c.keys = {};
    if (Object.prototype.hasOwnProperty.call(ZOOM, kind)) c.keys.scale = zoomKeys(p, c, kind);
    else delete c.keys.scale;
    tidy(p);
    return true;
  }

  function zoomOf(p, c) {
    const own = listOf(c, 'scale');
    if (!own.length) return '';
    const text = JSON.stringify(own);
    for (const kind of ['punch', 'in', 'out']) {
      const probe = { type: c.type, freeze: c.freeze, keys: { scale: zoomKeys(p, c, kind) } };
      tidyKeys(p, probe);
      if (probe.keys && JSON.stringify(probe.keys.scale) === text) return kind;
    }
    return 'own';
  }

  function freeze(p, id, t) {
    const f = find(p, id);
    if (!f || f.clip.type !== 'video' || f.clip.freeze) return null;
    const fps = fpsOf(p);
    const c = f.clip;
    const n = frames(p, num(t, NaN));
    const s = frames(p, c.start), e = s + frames(p, c.dur);
    if (!(s <= n && e > n)) return null;
    const here = n / fps;
    const now = at(c, here);
    const still = copy(c);
    Object.assign(still, {
      id: uid(), freeze: true, start: here, dur: FREEZE_LENGTH, in: fine(fileTime(c, here)), speed: 1, ramp: null,
      smooth: false, fadeIn: 0, fadeOut: 0, trans: null, keys: null,
      x: now.x, y: now.y, scale: now.scale, rot: now.rot, opacity: now.opacity,
    });
    const right = cutOne(p, f, n);
    const after = right || c;
    const track = f.track;
    if (track === mainOf(p)) {
      track.clips.splice(track.clips.indexOf(after), 0, still);
      still.trans = null;
      after.trans = null;
    } else {
      after.start = here + FREEZE_LENGTH;
      track.clips.splice(track.clips.indexOf(after), 0, still);
    }
    tidy(p);
    return still.id;
  }

  function pictureClip(p, id) {
    const f = find(p, id);
    return f && (f.clip.type === 'video' || f.clip.type === 'image') ? f.clip : null;
  }

  function hideOf(c, hideId) {
    return c && Array.isArray(c.hides) ? c.hides.find((h) => h.id === hideId) || null : null;
  }

  function addHide(p, id, shape) {
    const c = pictureClip(p, id);
    if (!c || (Array.isArray(c.hides) && c.hides.length >= MOST_HIDES)) return null;
    const oval = shape === 'ellipse';
    const h = {
      id: uid(), shape: oval ? 'ellipse' : 'rect', kind: oval ? 'blur' : 'pixel', strength: 70, x: 0.5, y: 0.5,
      w: oval ? 0.2 : 0.25, h: oval ? 0.25 : 0.12, keys: null,
    };
    c.hides = (Array.isArray(c.hides) ? c.hides : []).concat([h]);
    tidy(p);
    return h.id;
  }

  function setHide(p, id, hideId, fields) {
    const h = hideOf(pictureClip(p, id), hideId);
    if (!h || !isObj(fields)) return;
    for (const k of ['shape', 'kind', 'strength', 'keys']) if (k in fields) h[k] = copy(fields[k]);
    tidy(p);
  }

  function removeHide(p, id, hideId) {
    const c = pictureClip(p, id);
    if (!hideOf(c, hideId)) return;
    c.hides = c.hides.filter((h) => h.id !== hideId);
    tidy(p);
  }

  function moveHide(p, id, hideId, s, box, keyed) {
    const c = pictureClip(p, id);
    const h = hideOf(c, hideId);
    if (!h || !Number.isFinite(s)) return;
    const was = hideAt(h, s);
    const nb = {};
    for (const k of ['x', 'y', 'w', 'h']) {
      nb[k] = clamp(fine(num(isObj(box) ? box[k] : undefined, was[k])), BOX[k][0], BOX[k][1]);
    }
    if (keyed === true || (Array.isArray(h.keys) && h.keys.length)) {
      const half = 0.5 * speedAt(c, s) / fpsOf(p);
      h.keys = (Array.isArray(h.keys) ? h.keys : []).filter((k) => !(Math.abs(k.t - s) <= half));
      h.keys.push(Object.assign({ t: Math.max(0, s) }, nb));
    } else {
      Object.assign(h, nb);
    }
    tidy(p);
  }

  function followHide(p, id, hideId, keys) {
    const h = hideOf(pictureClip(p, id), hideId);
    const given = Array.isArray(keys) ? keys.filter((k) => isObj(k) && Number.isFinite(k.t)) : [];
    if (!h || !given.length) return;
    const ts = given.map((k) => k.t);
    const a = Math.min(...ts) - 0.001, b = Math.max(...ts) + 0.001;
    h.keys = (Array.isArray(h.keys) ? h.keys : []).filter((k) => !(k.t >= a && k.t <= b)).concat(copy(given));
    tidy(p);
  }

  // ---- Markers and the range ---------------------------------------------------------------

  function addMarker(p, t, fields) {
    const n = frames(p, Math.max(0, num(t, 0)));
    if (!Array.isArray(p.markers)) p.markers = [];
    const there = p.markers.find((m) => frames(p, m.t) === n);
    if (there) return there.id;
    if (p.markers.length >= MOST_MARKERS) return null;
    const m = Object.assign({ id: uid(), t: Math.max(0, grid(p, num(t, 0))), name: '', color: 'accent' }, isObj(fields) ? copy(fields) : {});
    p.markers.push(m);
    tidyMarks(p);
    const kept = p.markers.find((x) => x.id === m.id);
    return kept ? kept.id : null;
  }

  function setMarker(p, id, fields) {
    const m = Array.isArray(p.markers) ? p.markers.find((x) => x.id === id) : null;
    if (!m) return null;
    const f = isObj(fields) ? fields : {};
    if ('name' in f) m.name = f.name;
    if ('color' in f) m.color = f.color;
    let moved = false;
    if ('t' in f && Number.isFinite(f.t)) { m.t = f.t; moved = true; }
    m.beat = false;
    if (moved) {
      // Placed last so that a marker made by hand already on its new frame wins.
      p.markers = p.markers.filter((x) => x !== m).concat([m]);
    }
    tidyMarks(p);
    return p.markers.find((x) => x.id === id) || null;
  }

  function removeMarker(p, id) {
    if (!Array.isArray(p.markers)) return;
    p.markers = p.markers.filter((m) => m.id !== id);
    tidyMarks(p);
  }

  function nextMarker(p, t, dir) {
    const n = frames(p, num(t, 0));
    const list = isObj(p) && Array.isArray(p.markers) ? p.markers.filter(isObj) : [];
    if (dir > 0) return list.find((m) => frames(p, m.t) > n) || null;
    for (let i = list.length - 1; i >= 0; i--) if (frames(p, list[i].t) < n) return list[i];
    return null;
  }

  function markBeats(p, id, beats) {
    const f = find(p, id);
    if (!f || !retimable(f.clip)) return 0;
    const c = f.clip;
    const fps = fpsOf(p);
    const from = frames(p, c.start), to = from + frames(p, c.dur);
    if (!Array.isArray(p.markers)) p.markers = [];
    p.markers = p.markers.filter((m) => !(m.beat === true && frames(p, m.t) >= from && frames(p, m.t) < to));
    const taken = new Set(p.markers.map((m) => frames(p, m.t)));
    let added = 0;
    for (const b of Array.isArray(beats) ? beats : []) {
      const n = frames(p, c.start + clipTime(c, b));
      if (!Number.isFinite(n) || n < from || n >= to || taken.has(n) || p.markers.length >= MOST_MARKERS) continue;
      p.markers.push({ id: uid(), t: n / fps, name: '', color: 'ok', beat: true });
      taken.add(n);
      added++;
    }
    tidyMarks(p);
    return added;
  }

  function setRange(p, which, t) {
    const fps = fpsOf(p);
    const n = Math.max(0, frames(p, num(t, 0)));
    const last = frames(p, length(p));
    let from = p.range ? frames(p, p.range.in) : 0;
    let to = p.range ? frames(p, p.range.out) : last;
    if (which === 'in') {
      from = Math.max(0, Math.min(n, last - 1));
      if (!(to > from)) to = last;
    } else {
      // The range ends at the line, as its times read: an out at 0:25 exports up to 0:25 and
      // not the frame after it. At least the first frame stays in it.
      to = Math.min(Math.max(n, 1), last);
      if (!(from < to)) from = 0;
    }
    p.range = to > from && !(from === 0 && to === last) ? { in: from / fps, out: to / fps } : null;
    return p.range;
  }

  function clearRange(p) {
    p.range = null;
  }

  // Whether a project has the shape that the edits walk: a main track first, every track an
  // object with a list of clip objects, a media list. An edit given anything else tidies it
  // first (which it would do at its end anyway), so that no edit throws on a bad document.
  function shaped(p) {
    if (!Array.isArray(p.tracks) || !Array.isArray(p.media) || !isObj(p.format)) return false;
    if (p.markers !== undefined && p.markers !== null && !Array.isArray(p.markers)) return false;
    if (!isObj(p.tracks[0]) || p.tracks[0].kind !== 'main') return false;
    for (const t of p.tracks) {
      if (!isObj(t) || !Array.isArray(t.clips)) return false;
      for (const c of t.clips) if (!isObj(c)) return false;
    }
    return true;
  }

  const guarded = (fn) => function (p, ...rest) {
    if (!isObj(p)) return null;
    if (!shaped(p)) tidy(p);
    return fn(p, ...rest);
  };

  const EDITS = {
    newClip, newText, addMedia, insertMain, addAt, move, moveMain, shift, split, remove, duplicate, paste, trim, setSpeed, setRamp, rampPreset, setSmooth, setTrans, detachSound, cutPauses,
    setKey, removeKey, toggleKey, moveKeys, setEase, zoom, freeze, addHide, setHide, removeHide, moveHide, followHide,
    addMarker, setMarker, removeMarker, markBeats, setRange, clearRange,
  };
  for (const name of Object.keys(EDITS)) EDITS[name] = guarded(EDITS[name]);

  // ---- The page object ---------------------------------------------------------------------

  const FennModel = {
    tidy, length, find, media, grid, fits, kindFor, uid,
    TEXT, LOOK, TRANS, EASES, FX, BLENDS, MOST_HIDES, RAMP, MARK_COLORS,
    EQ: usual(EQ_RULES), COMP: usual(COMP_RULES), DUCK: usual(DUCK_RULES),
    valueAt, valueOf, at, canKey, reach, sourceOf, speedAt, fileAfter, clipTime, blendAt, fileTime, hideAt,
    cutKeys, shiftKeys, mostFrames,
    lookMatrix, place, workSize, layersAt, hasSound, soundsAt, soundShape, voiceSpans, duckAt,
    indexAt, snapPoints, snap, room, PRESETS, maxTrans, pauses, keyAt, keyTimes, easeKey, zoomOf, nextMarker,
    copy: copyClips, ...EDITS,
  };

  // The tables are the model's own: other pages read them and never change them.
  for (const table of [TEXT, LOOK, TRANS, EASES, FX, BLENDS, RAMP, MARK_COLORS, FennModel.EQ, FennModel.COMP, FennModel.DUCK, PRESETS]) {
    Object.freeze(table);
  }
  for (const points of Object.values(PRESETS)) points.forEach((pt) => Object.freeze(pt));

  if (typeof window !== 'undefined') window.FennModel = FennModel;
  if (typeof module !== 'undefined' && module.exports) module.exports = FennModel;
})();
