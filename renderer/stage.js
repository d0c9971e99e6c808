// Stage: the picture in the middle of the editor. It plays the project in the page (a clock moves
// the time and hidden media elements follow it), composes every frame with GLCompose by the
// export's layers and formulas, makes the project's cover and hands out the picture for reading.
// Around it: the bar under the picture, and picking, moving, sizing, turning and typing on the
// picture itself, each change a live edit of the session committed as one undo step.
// The sums at the top are free of the page, so node loads them for the tests.
(function () {
'use strict';

const AHEAD = 1.5;          // s before its cut a clip's element is opened and put in place
const MOST = { video: 6, audio: 8 };
const LEAD = 0.12;          // s a clip runs unseen before its cut
const WARM = 0.04;          // s an element takes to really start playing
const HOLD = 500;           // ms the clock waits for the pictures when play is pressed
const COVER = 250;          // ms a just-opened project waits for its cover
const REST = 200;           // ms after a seek before the clips from there on are opened
const FAR = 0.3;            // s off the clock from which an element jumps
const LEAD_MOST = 1.5;      // s the most a playing element is put ahead of the clock when it jumps
const ROUGH = 0.1;          // s an element may be off its new speed's path after a change of speed
// A ramped clip's element keeps one speed for STEER s, aimed at where the clock will be by then;
// it is changed only when the aim is more than STEER_BAND (as a share, on a log scale) off it.
const STEER = 1, STEER_BAND = 0.1;
const OFF = 0.025, CLOSE = 0.008;
const LOW_CUT_Q = -3.0102999566;
const SNAP = 6;             // screen px within which a drag snaps
const WATCH = 250, GIVE_UP = 2500, TRIES = 3;
const PAUSE = 1000, PAUSE_MOST = 30000; // ms before a file that failed for a passing reason is tried again: doubled each time
const FAILS = 5;            // rounds of such tries a file that never gave a picture gets once it is shown as one that can't be shown
const ASK = 150;            // ms before a seek is asked for again on a player seen to hang, then twice as long each time
const BLANK = 750;          // ms a slot that says it is ready may give no picture before it is sought again
const MISS = 40;            // ms before a frame that reached the compositor empty is asked for again
const SILENT = 2000;        // ms of zeros from WebAudio before a file plays without it
const COVER_SIDE = 480;
const MIX_SIDE = 1920;
const FRAME_SIDE = 480;
const SHAPES = [[9, 16, 'Tall'], [16, 9, 'Wide'], [1, 1, 'Square'], [4, 5, 'Portrait'], [3, 4, 'Portrait'], [4, 3, 'Classic']];
const WORDS = {
  empty: 'Add a video to start', emptySub: 'Drop files here, or pick them on the left.',
  play: 'Play', pause: 'Pause', full: 'Fill the window', back: 'Back to the editor (Esc)', turn: 'Turn it',
  shape: 'Shape of the video', words: 'The words', thisFile: 'This file', find: 'Find it',
  cantShow: 'This file can’t be shown. Pick another copy of it.', gone: 'This file was moved or deleted.',
  grade: (e) => 'Ostra Fenn: a color grade could not be worked out (' + e.message + ').',
  flat: 'This computer refused the preview’s fast way of drawing, so the preview shows your clips without their looks, color grades and effects. The export has them all.',
};

const root = typeof window !== 'undefined' ? window : globalThis;
const M = () => root.FennModel || (typeof require === 'function' ? require('./model.js') : null);
const S = () => root.Session;
const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);
const num = (v, or) => (typeof v === 'number' && Number.isFinite(v) ? v : or);
const fpsOf = (p) => (p && p.format && p.format.fps > 0 ? p.format.fps : 30);
const round5 = (v) => Math.round(v * 100000) / 100000 + 0;
const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
// A file marked missing when the project opened, or one the library has found gone since.
const isGone = (m) => !!m && (!!m.missing || !!(root.Library && root.Library.isGone && root.Library.isGone(m)));

// ---- Sums free of the page ---------------------------------------------------------------------

// The runs of a project: stretches of one file that play on without a jump, bottom track first.
// A split clip stays one run with its neighbour, so the cut is neither seen nor heard.
function makeRuns(p) {
  const out = [];
  const byClip = new Map();
  const tracks = p && Array.isArray(p.tracks) ? p.tracks : [];
  for (const track of tracks) {
    let r = null;
    for (const c of track.clips || []) {
      const m = c && (c.type === 'video' || c.type === 'audio') && c.media ? M().media(p, c.media) : null;
      if (!m) { r = null; continue; }
      const ramped = Array.isArray(c.ramp) && c.ramp.length ? JSON.stringify(c.ramp) : '';
      const speed = c.freeze ? 0 : num(c.speed, 1);
      const seen = c.type === 'video' && !track.hidden && track.kind !== 'audio';
      const heard = !track.muted && !c.muted && M().hasSound(p, c);
      const smooth = seen && c.type === 'video' && !c.freeze && c.smooth === true;
      if (r && !r.still && !c.freeze && r.path === m.path && r.speed === speed && r.ramped === ramped && !c.trans &&
          Math.abs(r.end - c.start) < 1e-4 && Math.abs(fileAt(r, c.start) - num(c.in, 0)) <= 0.004 * speed) {
        r.end = c.start + c.dur;
        r.seen = r.seen || seen;
        r.heard = r.heard || heard;
        r.smooth = r.smooth || smooth;
        r.clips.push(c.id);
      } else {
        r = {
          key: c.id, path: m.path, gone: isGone(m), kind: c.type, start: c.start, end: c.start + c.dur,
          from: num(c.in, 0), still: !!c.freeze, speed, ramp: ramped ? c.ramp : null, ramped,
          begin: ramped ? M().reach(c.ramp, num(c.in, 0)) : 0, fps: m.fps > 0 ? m.fps : 30,
          seen, heard, clips: [c.id], smooth, ahead: 0, track: track.id,
        };
        out.push(r);
      }
      byClip.set(c.id, [r]);
    }
  }
  for (const r of out.slice()) {
    if (!r.smooth) continue;
    const mate = Object.assign({}, r, { key: r.key + '+', ahead: 1 / r.fps, heard: false, clips: r.clips.slice(), mate: true });
    out.push(mate);
    for (const id of r.clips) byClip.get(id).push(mate);
  }
  // Clips that joined a run after their own entry was made point at the run they joined.
  for (const r of out) if (!r.mate) for (const id of r.clips) byClip.get(id)[0] = r;
  out.sort((a, b) => a.start - b.start);
  return { runs: out, byClip };
}

function fileAt(r, t) {
  const base = r.ramp ? M().sourceOf(r.ramp, r.begin + (t - r.start)) : r.from + (t - r.start) * r.speed;
  return base + (r.ahead || 0);
}
function rateAt(r, t) {
  return r.ramp ? M().speedAt({ ramp: r.ramp, speed: r.speed }, fileAt(r, t) - (r.ahead || 0)) : r.speed;
}
// The speed that takes a ramped run's element from file second `at` to where the clock puts the
// run STEER seconds after t, when it stands still for `still` seconds after the change: the ramp's
// mean speed over that time, the element's own error taken up on the way, within the ramp's speeds.
function aimRate(r, t, at, still) {
  const R = M().RAMP;
  const runs = STEER - clamp(num(still, 0), 0, STEER / 2);
  return clamp((fileAt(r, t + STEER) - at) / runs, R.least, R.most);
}
const firstPlace = (r) => Math.max(0, fileAt(r, r.start - LEAD));
const soon = (r, t) => t >= r.start - LEAD - WARM;

// The playback rate of an element `off` seconds (timeline) off the clock; `nudged` turns on past
// OFF and off again within CLOSE.
function nudge(off, speed, nudged) {
  const a = Math.abs(off);
  const on = a > OFF ? true : a < CLOSE ? false : !!nudged;
  return { nudged: on, rate: on ? speed * (1 - clamp(3 * off, -0.1, 0.1)) : speed };
}

// The canvas for a format in an area: its dots and its place on the screen.
function fitSize(format, aw0, ah0, dpr0, full) {
  const pad = full ? 0 : 1;
  const aw = Math.max(40, aw0 - 32 * pad), ah = Math.max(40, ah0 - 56 * pad);
  const k = Math.min(aw / format.w, ah / format.h);
  const dpr = Math.min(dpr0 || 1, 3);
  const W = Math.max(2, Math.round(format.w * k * dpr)), H = Math.max(2, Math.round(format.h * k * dpr));
  const less = Math.min(1, 3840 / Math.max(W, H));
  const w = W / dpr, h = H / dpr;
  const snap = (v) => Math.round(v * dpr) / dpr;
  const left = snap((aw0 - w) / 2), top = snap((ah0 - h) / 2 - 6 * pad);
  return { W, H, dw: Math.max(2, Math.round(W * less)), dh: Math.max(2, Math.round(H * less)), w, h, left, top, dpr };
}

const even = (n) => Math.round(n / 2) * 2;
function shapeSize(format, a, b) {
  const short = Math.min(format.w, format.h);
  return a >= b ? { w: even(short * a / b), h: short } : { w: short, h: even(short * b / a) };
}

function clock(t) {
  const cs = Math.round(Math.max(0, num(t, 0)) * 100);
  const h = Math.floor(cs / 360000), m = Math.floor(cs / 6000) % 60, s = Math.floor(cs / 100) % 60, c = cs % 100;
  const two = (v) => String(v).padStart(2, '0');
  return (h ? h + ':' + two(m) : String(m)) + ':' + two(s) + '.' + two(c);
}

// Turning: Shift snaps to 15°, else within 3° of a quarter turn snaps to it; plain turns wrap.
function turnTo(rot, straight, keyed) {
  let r = straight ? Math.round(rot / 15) * 15 : rot;
  if (!straight) {
    const q = Math.round(rot / 90) * 90;
    if (Math.abs(rot - q) < 3) r = q;
  }
  if (!keyed) {
    r = ((r + 180) % 360 + 360) % 360 - 180;
    if (r === -180 && rot > 0) r = 180;
  }
  return r + 0;
}

// Half the width and height of the upright box around a turned thing.
function upright(t) {
  const a = (t.rot || 0) * Math.PI / 180, c = Math.abs(Math.cos(a)), s = Math.abs(Math.sin(a));
  return { hx: (t.w * c + t.h * s) / 2, hy: (t.w * s + t.h * c) / 2 };
}

// Sizing by `by` with the thing's middle at (cx, cy): snaps to the canvas edges and to scale 1.
function sizeSnap(by, thing, scale, W, H, k) {
  const { hx, hy } = upright(thing);
  const cands = [
    { k: (W - thing.cx) / hx, half: hx, line: { x: W } }, { k: thing.cx / hx, half: hx, line: { x: 0 } },
    { k: (H - thing.cy) / hy, half: hy, line: { y: H } }, { k: thing.cy / hy, half: hy, line: { y: 0 } },
    { k: 1 / scale, half: Math.max(hx, hy), line: null },
  ];
  let best = null;
  for (const c of cands) {
    if (!(c.k > 0.01) || !Number.isFinite(c.k)) continue;
    const d = Math.abs(by - c.k) * c.half;
    if (d < SNAP / k && (!best || d < best.d)) best = { d, k: c.k };
  }
  const out = best ? best.k : by;
  const guides = cands.filter((c) => c.line && Math.abs(out - c.k) * c.half < 0.6).map((c) => c.line);
  return { scale: clamp(scale * out, 0.02, 20), guides };
}

// Moving by (dx, dy) canvas dots: the thing's middle and edges snap to the canvas middle and edges.
function moveSnap(dx, dy, thing, W, H, k, straight) {
  if (straight) {
    if (Math.abs(dx) >= Math.abs(dy)) dy = 0; else dx = 0;
  }
  const { hx, hy } = upright(thing);
  const guides = [];
  const axis = (d, mid, half, size, name, moves) => {
    if (!moves) return d;
    const tries = [];
    for (const off of [0, -half, half]) for (const line of [size / 2, 0, size]) tries.push({ gap: line - (mid + d + off), line });
    let best = null;
    for (const t of tries) {
      if (Math.abs(t.gap) >= SNAP / k) continue;
      if (!best || Math.abs(t.gap) < Math.abs(best.gap) - 0.01) best = t;
    }
    if (!best) return d;
    const seen = new Set();
    for (const t of tries) {
      if (Math.abs(t.gap - best.gap) <= 0.6 && !seen.has(t.line)) { seen.add(t.line); guides.push({ [name]: t.line }); }
    }
    return d + best.gap;
  };
  const mx = axis(dx, thing.cx, hx, W, 'x', !straight || dx !== 0);
  const my = axis(dy, thing.cy, hy, H, 'y', !straight || dy !== 0);
  return { dx: mx, dy: my, guides };
}

function cursorFor(angle) {
  const a = ((angle % 180) + 180) % 180;
  if (a < 22.5 || a >= 157.5) return 'ew-resize';
  if (a < 67.5) return 'nwse-resize';
  if (a < 112.5) return 'ns-resize';
  return 'nesw-resize';
}

// Whether canvas point q lies on a thing (4 screen px of slack).
function inside(t, q, k) {
  const a = -(t.rot || 0) * Math.PI / 180, dx = q.x - t.cx, dy = q.y - t.cy;
  const x = dx * Math.cos(a) - dy * Math.sin(a), y = dx * Math.sin(a) + dy * Math.cos(a);
  const slack = 4 / k;
  return Math.abs(x) <= t.w / 2 + slack && Math.abs(y) <= t.h / 2 + slack;
}

function flatPixels(data) {
  let lo = 255, hi = 0;
  for (let i = 0; i < data.length; i += 4) {
    for (let j = 0; j < 3; j++) { const v = data[i + j]; if (v < lo) lo = v; if (v > hi) hi = v; }
  }
  return hi - lo < 12;
}

const sums = { makeRuns, fileAt, rateAt, aimRate, STEER, nudge, fitSize, shapeSize, clock, turnTo, sizeSnap, moveSnap, cursorFor, inside, flatPixels, SHAPES };
if (typeof module === 'object' && module.exports) module.exports = sums;
if (typeof document === 'undefined') return;

// ---- The page ----------------------------------------------------------------------------------

const ui = {};
let built = false;
let gl = null;
let size = { k: 1, left: 0, top: 0, w: 0, h: 0 };
let W = 2, H = 2;
let runs = [], runOf = new Map();
let slots = [];
let slotCount = 0;
const urls = new Map();
const broken = new Set();
const played = new Set();    // paths that gave a picture since the project was opened
const copying = new Set();   // paths whose copy for the page the program is making
const fullRange = new Set(); // paths whose address is a full-range video the player stretches a second time
const pics = new Map();
const sprites = new Map();
const mixes = new Map();
const shown = new Map();
const retired = new Set();   // keys of reused slots' old pictures still kept on the card
const noWebAudio = new Set();
const unread = new Map();    // paths by how often their picture was refused to WebGL
let flatTold = false;
// `play` counts the plays and the person's moves of the time: a clip's picture never goes back within one.
const clk = { playing: false, from: 0, since: 0, holding: 0, lateSince: 0, movedAt: 0, dirty: true, play: 0 };
let drawnAt = null, drawn = false, whole = false, standIn = false, openedAt = 0, coverPic = null;
let draws = 0;     // drawings made since the page started, for counting frames from outside
let pictures = []; // the videos' pictures in the last drawing and the timeline second each shows
let rough = false;  // changes of speed make this player's elements skip: they are not nudged
let hangs = false;  // this player's seeks have been seen to hang until the same place is asked for again
let project = null;
let fromClock = false;
let asked = false, rafId = 0, timerId = 0, restTimer = 0, missTimer = 0;
let audioCtx = null;
let gradeWarned = false;
let things = [];
let guides = [];
let drag = null;
let typing = null;
let overSig = '';
let isFull = false;
let fitFor = '';   // the format the canvas was last fitted to, as "w x h"
let readCanvas = null;
let madeVer = 0;   // versions of made pictures: never repeated, so the card never keeps a stale one

const el = (tag, cls, props) => Object.assign(document.createElement(tag), cls ? { className: cls } : {}, props || {});
const svg = (inner, s) => '<svg viewBox="0 0 24 24" width="' + (s || 18) + '" height="' + (s || 18) + '" aria-hidden="true">' + inner + '</svg>';
const ICON = {
  film: svg('<rect x="3" y="5" width="18" height="14" rx="3" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M7 5v14M17 5v14M3 9.5h4M3 14.5h4M17 9.5h4M17 14.5h4" stroke="currentColor" stroke-width="1.6"/>', 40),
  play: svg('<path d="M8 5.5v13l10.5-6.5z" fill="currentColor"/>', 20),
  pause: svg('<rect x="6.5" y="5" width="4" height="14" rx="1.2" fill="currentColor"/><rect x="13.5" y="5" width="4" height="14" rx="1.2" fill="currentColor"/>', 20),
  grow: svg('<path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>'),
  shrink: svg('<path d="M9 4v5H4M15 4v5h5M9 20v-5H4M15 20v-5h5" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>'),
  turn: svg('<path d="M19 12a7 7 0 1 1-2.05-4.95M19 4v4h-4" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>', 14),
};

const P = () => (S() ? S().project : null);
const lengthOf = (p) => (p ? M().length(p) : 0);
const hasClip = (p) => !!p && (p.tracks || []).some((t) => (t.clips || []).length > 0);

// ---- Addresses and pictures ----

function urlOf(path) {
  if (urls.has(path)) return urls.get(path);
  const fenn = root.app && root.app.fenn;
  const ask = (async () => {
    const r = await fenn.url(path);
    const u = r && (r.url || (r.ok && r.ok.url));
    if (!u) throw new Error((r && r.error) || 'no address');
    if (r.copying || (r.ok && r.ok.copying)) copying.add(path); else copying.delete(path);
    if (r.fullRange || (r.ok && r.ok.fullRange)) fullRange.add(path); else fullRange.delete(path);
    return u;
  })();
  urls.set(path, ask);
  ask.catch(() => {
    if (urls.get(path) === ask) urls.delete(path);
    breakPath(path);
  });
  return ask;
}
const homeOf = (u) => { try { return new URL(u, location.href).origin === location.origin || /^(data|blob):/.test(u); } catch (_) { return false; } };

// The program made a copy of a file for the preview (a video in colours the player can't show):
// the address is asked for again, which now answers the copy's, and the file's elements go over
// to it at the same place. Each keeps its last picture on the screen until the copy gives one.
function copyReady(path) {
  if (!path) return;
  copying.delete(path);
  if (!urls.has(path)) return;
  urls.delete(path);
  broken.delete(path);
  for (const s of slots.slice()) {
    if (s.path !== path) continue;
    const r = runs.find((x) => x.key === s.key);
    if (!r) { dropSlot(s); continue; }
    const want = s.want;
    openSlot(s, r, false);
    s.want = want;
  }
  dirty();
}

function breakPath(path) {
  if (broken.has(path)) return;
  broken.add(path);
  dirty();
  // A file that can't be shown may be gone: the library asks, and marks it missing if so.
  if (root.Library && root.Library.check) root.Library.check(path);
}

// A picture is decoded off the page's thread, and it is ready only once that is over, however
// long a big photo takes on a busy computer: WebKitGTK's WebGL takes a picture still being
// decoded (this element or another of the same address) for one it can read, and its web
// process ends on it. `over` settles when the picture is ready or has failed.
function picOf(path) {
  let pic = pics.get(path);
  if (pic) return pic;
  let over = null;
  pic = { img: new Image(), ready: false, done: false, over: new Promise((r) => { over = r; }) };
  pics.set(path, pic);
  const fail = () => { pic.done = true; over(); if (pics.get(path) === pic) breakPath(path); };
  urlOf(path).then((u) => {
    if (pics.get(path) !== pic) { fail(); return; }
    if (!homeOf(u)) pic.img.crossOrigin = 'anonymous';
    pic.img.decoding = 'async';
    pic.img.onload = () => {
      const fine = () => { pic.ready = true; pic.done = true; over(); dirty(); };
      // A picture that loads but can't be decoded can't be shown either.
      if (pic.img.decode) pic.img.decode().then(fine, fail); else fine();
    };
    pic.img.onerror = fail;
    pic.img.src = u;
  }, () => { pic.done = true; over(); });
  return pic;
}

function readAhead(p, t) {
  for (const track of p.tracks || []) {
    if (track.hidden || track.kind === 'audio') continue;
    for (const c of track.clips || []) {
      if (c.type !== 'image' || !(c.start < t + AHEAD && c.start + c.dur > t)) continue;
      const m = M().media(p, c.media);
      if (m && !isGone(m) && !broken.has(m.path)) picOf(m.path);
    }
  }
}

// ---- Slots ----

function newSlot(kind) {
  const e = document.createElement(kind);
  e.preload = 'auto';
  e.playsInline = true;
  e.setAttribute('playsinline', '');
  e.disableRemotePlayback = true;
  e.preservesPitch = true;
  const s = {
    id: 'v' + (++slotCount), kind, el: e, path: '', key: '', ready: false, full: false, want: 0, at: 0, seeking: false, seekAt: 0,
    shownAt: 0, ver: 0, waiting: 0, tries: 0, fails: 0, later: 0, home: false, again: false, hushed: false, asked: false, nudged: false,
    jumped: 0, used: 0, startedAt: 0, steeredAt: 0, steer: null, still: 0, rate: 1, off: 0, chain: null, frameWait: 0, heardAt: 0, probed: -1, blankSince: 0, missed: 0,
    clear: false, resought: false, opening: false, spent: false,
    lead: WARM, landedAt: 0, jumping: false, shownIn: 0, ahead: false, pictureAt: 0, rateSet: null, poked: false, pokedAt: 0, floorOf: '', floor: -Infinity,
  };
  e.addEventListener('loadedmetadata', () => { s.waiting = 0; go(s); });
  e.addEventListener('seeked', () => seeked(s));
  // Some players, once an element has played to its end, keep its last picture through the seeks
  // after (and leave them hanging), or start it over by themselves: such an element is loaded
  // again before it is put anywhere else.
  e.addEventListener('ended', () => { s.spent = true; });
  e.addEventListener('seeking', () => { if (!s.seeking) s.spent = true; });
  e.addEventListener('error', () => failed(s));
  if (kind === 'video' && typeof e.requestVideoFrameCallback === 'function') {
    const frame = () => {
      s.shownAt = now();
      s.ver++;
      s.pictureAt = e.currentTime;
      if (s.frameWait) { clearTimeout(s.frameWait); s.frameWait = 0; landed(s); }
      if (slots.includes(s)) { dirty(); e.requestVideoFrameCallback(frame); }
    };
    e.requestVideoFrameCallback(frame);
    s.frames = true;
  }
  if (ui.pool) ui.pool.append(e);
  slots.push(s);
  return s;
}

function openSlot(s, r, keepPlace) {
  const path = r.path;
  // How far ahead its jumps land was learnt on the file it had: another file starts afresh.
  if (s.path !== path) { s.lead = WARM; s.jumped = 0; }
  s.path = path;
  s.key = r.key;
  s.ready = false;
  s.shownIn = 0;
  s.seeking = false;
  clearTimeout(s.frameWait);
  s.frameWait = 0;
  clearTimeout(s.later);
  s.later = 0;
  s.tries = keepPlace ? s.tries : 0;
  if (!keepPlace) { s.again = false; s.hushed = false; s.clear = false; s.resought = false; s.fails = 0; }
  s.waiting = now();
  // The element as it is is not sought any more: its load starts it afresh.
  s.opening = true;
  s.spent = false;
  urlOf(path).then((u) => {
    if (s.path !== path || !slots.includes(s)) return;
    s.home = homeOf(u);
    // The address's own levels: a copy made later is opened with its own.
    s.full = fullRange.has(path);
    if (s.home) s.el.removeAttribute('crossorigin'); else s.el.crossOrigin = 'anonymous';
    s.opening = false;
    s.seeking = false;
    s.el.src = u;
    s.el.load();
  }, () => {});
}

// Put the slot's element on file second t: the newest place wins, one seek at a time.
function put(s, t) {
  s.want = t;
  s.jumping = false;
  s.rateSet = null;
  go(s);
}
function lastOf(e) { return Number.isFinite(e.duration) && e.duration > 0 ? e.duration - 0.005 : Infinity; }
function go(s) {
  const e = s.el;
  if (s.seeking || s.later || s.opening || e.readyState < 1) return;
  const place = Math.max(0, Math.min(s.want, lastOf(e)));
  // There already, and shown or about to be: no new seek (it would only put the picture off).
  if (Math.abs(e.currentTime - place) < 1e-4 && (s.ready || s.frameWait)) return;
  const r = s.spent ? runs.find((x) => x.key === s.key) : null;
  if (r) { const want = s.want; openSlot(s, r, true); s.want = want; return; }
  clearTimeout(s.frameWait);
  s.frameWait = 0;
  s.missed = 0;
  s.seeking = true;
  s.poked = false;
  s.seekAt = now();
  s.waiting = s.seekAt;
  s.at = place;
  s.ready = false;
  e.currentTime = place;
  // A player once seen leaving a seek hanging until the same place is asked for again (and then
  // saying at once that it is done) is asked again soon, and less often the longer it takes.
  if (!hangs) return;
  const at = s.seekAt;
  let wait = ASK;
  const again = () => {
    if (!s.seeking || s.seekAt !== at || !slots.includes(s)) return;
    s.poked = true;
    s.pokedAt = now();
    e.currentTime = s.at;
    wait *= 2;
    setTimeout(again, wait);
  };
  setTimeout(again, wait);
}
function seeked(s) {
  if (!s.seeking) return;
  s.seeking = false;
  if (s.poked && now() - s.pokedAt < 30) hangs = true;
  s.waiting = 0;
  s.tries = 0;
  const place = Math.max(0, Math.min(s.want, lastOf(s.el)));
  if (Math.abs(place - s.at) > 1e-4) { go(s); return; }
  if (s.kind !== 'video' || !s.frames || s.shownAt > s.seekAt) {
    landed(s);
    s.ver++;
    s.pictureAt = s.el.currentTime;
    if (s.kind === 'video' && !s.frames) lookAgain(s);
  } else {
    clearTimeout(s.frameWait);
    s.frameWait = setTimeout(() => { s.frameWait = 0; landed(s); s.ver++; s.pictureAt = s.el.currentTime; lookAgain(s); dirty(); }, 80);
  }
  dirty();
}
// A paused video that landed without its player saying that the picture of its new place came
// (this web view's often says nothing after a paused seek) may still show the picture it had, or
// none: its picture is looked at again, soon and then every few seconds for half a minute while
// it stays there, and taken again whenever it changed, so that a late picture never leaves the
// old one standing.
const LOOKS = [150, 400, 1000, 2500], LOOK_MORE = 12;
function lookAgain(s) {
  if (!s.el.paused) return;
  const at = s.seekAt;
  let seen = printOf(s), i = 0;
  const look = () => {
    if (s.seekAt !== at || s.seeking || !s.ready || !s.el.paused || !slots.includes(s)) return;
    const p = printOf(s);
    if (p !== seen) { seen = p; s.ver++; dirty(); }
    i++;
    if (i < LOOKS.length + LOOK_MORE) setTimeout(look, i < LOOKS.length ? LOOKS[i] - LOOKS[i - 1] : LOOKS[LOOKS.length - 1]);
  };
  setTimeout(look, LOOKS[0]);
}
// The slot's picture is the one of its place now.
function landed(s) {
  s.ready = true;
  s.landedAt = now();
  // A file that gives a picture is a good one, whatever it did before.
  s.fails = 0;
  played.add(s.path);
  if (broken.delete(s.path)) dirty();
  if (s.jumping) { s.jumping = false; s.jumped = s.landedAt; }
}
// The file server always lets this page read its files, so an element is never opened without
// cross-origin reading: its picture could never reach WebGL, and a video WebGL may not read took
// the looks off the whole preview. A player says "not supported" for any load that fails before it
// knows the file (one that took too long on a computer busy with an export, say), so a first
// failure of any kind is tried once more the same way.
const NOT_SUPPORTED = 4;
function failed(s) {
  if (!s.path || !s.el.getAttribute('src')) return;
  const code = s.el.error ? s.el.error.code : 0;
  const refused = !code || code === NOT_SUPPORTED;
  if (!s.again) {
    s.again = true;
    const r = runs.find((x) => x.key === s.key);
    if (r) { const want = s.want; openSlot(s, r, true); s.want = want; return; }
  }
  // Refused on both tries before it ever gave a picture: a file this player can't show, unless the
  // program is making a copy of it. Any other failure may pass (a busy computer's player fails to
  // decode or to load in time): the file is tried again later.
  if (refused && unseen(s.path)) breakPath(s.path);
  else later(s);
}
// A file that never gave a picture since the project was opened and whose copy is not on its way.
const unseen = (path) => !played.has(path) && !copying.has(path);

// A file that failed for a reason that may pass is opened again after a pause that doubles each
// time, its address asked for again (its copy may be there by then); meanwhile its track keeps
// its last picture. A file that never gave a picture, and whose copy is not on its way, is shown
// as one that can't be shown at its first such failure, and is still tried FAILS rounds: a try
// that gives a picture takes that back.
function later(s) {
  s.fails++;
  s.ready = false;
  s.seeking = false;
  s.waiting = 0;
  s.tries = 0;
  clearTimeout(s.frameWait);
  s.frameWait = 0;
  clearTimeout(s.later);
  s.later = 0;
  if (unseen(s.path)) {
    breakPath(s.path);
    if (s.fails > FAILS) return;
  }
  const path = s.path, key = s.key;
  s.later = setTimeout(() => {
    s.later = 0;
    if (s.path !== path || s.key !== key || !slots.includes(s)) return;
    const r = runs.find((x) => x.key === key);
    if (!r) return;
    if (urls.has(path)) urls.delete(path);
    const want = s.want;
    openSlot(s, r, true);
    s.want = want;
  }, Math.min(PAUSE_MOST, PAUSE * 2 ** (s.fails - 1)));
  dirty();
}

// A seek or a load that never reports back is tried again, then given up.
function watch() {
  const t = now();
  for (const s of slots) {
    // A picture the page sees empty still after being sought once more is clear there (a video
    // with alpha): it is drawn as it is from then on. Playing, the next pictures come by
    // themselves: only a paused element is sought again.
    const again = () => {
      if (!s.ready || s.seeking || s.el.readyState < 1) return;
      if (s.resought) { s.clear = true; return; }
      s.resought = true;
      if (clk.playing && !s.el.paused) return;
      s.ready = false;
      go(s);
    };
    if (s.blankSince && t - s.blankSince >= BLANK) {
      s.blankSince = 0;
      again();
      dirty();
    } else if (s.blankSince) dirty();
    // A frame that reaches the compositor empty while the page itself sees the video whole is
    // an upload of the web view's that failed, however long that lasts: paused, the place is
    // sought again; it never makes the video one that is drawn as it comes.
    if (s.missed && t - s.missed >= BLANK) {
      s.missed = 0;
      if (!(s.ready && !s.seeking && givesPicture(s))) again();
      else if (!s.clear && !(clk.playing && !s.el.paused)) { s.ready = false; go(s); }
      dirty();
    }
    // Each round of tries waits longer: a busy computer's player may take that long to load.
    if (!s.waiting || t - s.waiting < GIVE_UP * 2 ** Math.min(s.fails, 3)) continue;
    s.tries++;
    if (s.tries > TRIES) { later(s); continue; }
    const r = runs.find((x) => x.key === s.key);
    // Playing, the place asked for then is long gone: the clock gives the new one. A seek asked
    // for again that then lands at once was left hanging by the player: from then on its seeks
    // are asked for again early (see go).
    if (s.tries === 1 && s.el.readyState >= 1) {
      const was = s.seeking ? s.at : NaN;
      s.seeking = false;
      s.ready = false;
      s.waiting = t;
      if (!clk.playing || s.el.paused) {
        go(s);
        if (s.seeking && s.at === was) { s.poked = true; s.pokedAt = t; }
      } else dirty();
    }
    else if (r) { const want = s.want; openSlot(s, r, true); s.want = want; }
  }
}

function playSlot(s) {
  if (s.asked) return;
  s.asked = true;
  let pr;
  try { pr = s.el.play(); } catch (e) { s.asked = false; return; }
  Promise.resolve(pr).then(() => { s.asked = false; }, (e) => {
    s.asked = false;
    if (e && e.name === 'NotAllowedError' && !s.el.muted) { s.hushed = true; s.el.muted = true; playSlot(s); }
  });
}
function pauseSlot(s) { if (!s.el.paused) s.el.pause(); }
function setRate(s, rate) {
  // A playing element is looked at again in a moment: where it is then tells whether the change
  // of speed was smooth.
  s.rateSet = !s.el.paused && !s.seeking ? { at: now(), from: s.el.currentTime, rate } : null;
  s.rate = rate;
  try { s.el.playbackRate = rate; } catch (_) { /* a rate the element refuses keeps the last one */ }
}
// Some players start over at each change of speed: the element skips ahead or stands still for
// a moment, so nudging it only puts it further off. Once one is seen doing so, elements keep
// their plain speed and only jump.
function rateSmooth(s, early) {
  const c = s.rateSet;
  if (!c) return;
  const dt = (now() - c.at) / 1000;
  if (dt < 0.25 && !early) return;
  s.rateSet = null;
  if (dt <= 1 && Math.abs(s.el.currentTime - c.from - dt * c.rate) > ROUGH) rough = true;
}

function dropSlot(s) {
  const i = slots.indexOf(s);
  if (i >= 0) slots.splice(i, 1);
  clearTimeout(s.frameWait);
  clearTimeout(s.later);
  s.later = 0;
  try { s.el.pause(); } catch (_) { /* already gone */ }
  s.el.removeAttribute('src');
  try { s.el.load(); } catch (_) { /* nothing to stop */ }
  s.el.remove();
  if (s.chain) { try { s.chain.source.disconnect(); s.chain.out.disconnect(); } catch (_) { /* gone */ } }
  if (gl) gl.drop(s.id);
  s.path = '';
  s.key = '';
}

const useful = (r) => (r.seen || r.heard) && !r.gone && !broken.has(r.path);
const slotFor = (r) => slots.find((s) => s.key === r.key) || null;

// Makes sure the runs at t (and those starting within `ahead`) have elements; gives the running
// runs that have one.
function keep(t, ahead) {
  const nowRuns = runs.filter((r) => useful(r) && r.start - 1e-7 <= t && t < r.end - 1e-7);
  const next = ahead > 0 ? runs.filter((r) => useful(r) && t < r.start && r.start <= t + ahead) : [];
  const wanted = [];
  for (const kind of ['video', 'audio']) {
    const list = nowRuns.concat(next).filter((r) => r.kind === kind);
    const order = list.filter((r) => !r.mate).concat(list.filter((r) => r.mate));
    wanted.push(...order.slice(0, MOST[kind]));
  }
  const keys = new Set(wanted.map((r) => r.key));
  for (const s of slots) if (!keys.has(s.key)) pauseSlot(s);
  const stamp = now();
  for (const r of wanted) {
    // The clip's file was found again under another path: the lost file's element goes whole
    // (its source is never swapped under it) and the clip gets one of its own.
    const had = slotFor(r);
    if (had && had.path !== r.path) dropSlot(had);
    if (slotFor(r)) continue;
    const free = slots.filter((s) => s.kind === r.kind && !keys.has(s.key));
    let s = free.filter((x) => x.path === r.path).sort((a, b) => Math.abs(a.el.currentTime - r.from) - Math.abs(b.el.currentTime - r.from))[0];
    if (s) {
      s.key = r.key;
      s.ready = false;
      s.nudged = false;
      clearTimeout(s.frameWait);
      s.frameWait = 0;
      retire(s);
    } else if (slots.filter((x) => x.kind === r.kind).length < MOST[r.kind]) {
      s = newSlot(r.kind);
      openSlot(s, r);
    } else {
      s = free.sort((a, b) => a.used - b.used)[0];
      if (!s) continue;
      retire(s);
      openSlot(s, r);
    }
    s.used = stamp;
    if (r.start > t && !(clk.playing && !r.still && soon(r, t))) put(s, firstPlace(r) + 0.001);
  }
  for (const r of wanted) { const s = slotFor(r); if (s) s.used = stamp; }
  return nowRuns.filter((r) => slotFor(r));
}

// ---- Sound ----

function context() {
  if (audioCtx) return audioCtx;
  const A = root.AudioContext || root.webkitAudioContext;
  if (!A) return null;
  try { audioCtx = new A(); } catch (_) { audioCtx = null; }
  return audioCtx;
}
function resume() { const c = audioCtx; if (c && c.state !== 'running') c.resume().catch(() => null); }

function chainFor(s) {
  const c = context();
  if (!c) return null;
  if (c.state !== 'running') { resume(); return null; }
  try {
    const source = c.createMediaElementSource(s.el);
    const analyser = c.createAnalyser();
    analyser.fftSize = 512;
    const low = c.createBiquadFilter(); low.type = 'highpass'; low.Q.value = LOW_CUT_Q;
    const shelf = c.createBiquadFilter(); shelf.type = 'lowshelf';
    const peak = c.createBiquadFilter(); peak.type = 'peaking';
    const high = c.createBiquadFilter(); high.type = 'highshelf';
    const out = c.createGain();
    source.connect(analyser);
    source.connect(low); low.connect(shelf); shelf.connect(peak); peak.connect(high); high.connect(out); out.connect(c.destination);
    return { source, analyser, low, shelf, peak, high, out, eq: '', zeroSince: 0, tested: false, buf: new Float32Array(512) };
  } catch (_) {
    noWebAudio.add(s.path);
    return null;
  }
}

function setEq(ch, eq) {
  const q = Object.assign({}, M().EQ, eq || {});
  const text = JSON.stringify(q);
  if (ch.eq === text) return;
  ch.eq = text;
  ch.low.frequency.value = q.lowCut;
  ch.shelf.frequency.value = q.lowFreq; ch.shelf.gain.value = q.lowGain;
  ch.peak.frequency.value = q.midFreq; ch.peak.gain.value = q.midGain; ch.peak.Q.value = q.midQ;
  ch.high.frequency.value = q.highFreq; ch.high.gain.value = q.highGain;
}

function loud(s, gain, heard, eq) {
  const e = s.el;
  if (!heard || s.hushed) { if (!e.muted) e.muted = true; return; }
  if (e.muted) e.muted = false;
  const boost = gain > 1.001 || !!eq;
  if (boost && !s.chain && !noWebAudio.has(s.path)) s.chain = chainFor(s);
  if (s.chain) {
    if (e.volume !== 1) e.volume = 1;
    const ch = s.chain;
    if (ch.gain !== gain) { ch.gain = gain; ch.out.gain.setTargetAtTime(gain, audioCtx.currentTime, 0.008); }
    setEq(ch, eq);
    if (!ch.tested && clk.playing && !e.paused && gain > 0) {
      ch.analyser.getFloatTimeDomainData(ch.buf);
      if (ch.buf.some((v) => v !== 0)) ch.tested = true;
      else if (!ch.zeroSince) ch.zeroSince = now();
      else if (now() - ch.zeroSince > SILENT) { noWebAudio.add(s.path); dropSlot(s); }
    } else if (!ch.tested) ch.zeroSince = 0;
    return;
  }
  const v = clamp(gain, 0, 1);
  if (Math.abs(e.volume - v) > 0.002 || (v === 0) !== (e.volume === 0)) e.volume = v;
}

function duck(p, t, track) {
  const D = root.SoundUI && root.SoundUI.duck;
  if (typeof D !== 'function') return 1;
  try { const g = D(p, t, track); return num(g, 1); } catch (_) { return 1; }
}

// ---- The clock ----

function request() {
  if (asked) return;
  asked = true;
  rafId = requestAnimationFrame(step);
  timerId = setTimeout(step, 60);
}
function step() {
  asked = false;
  cancelAnimationFrame(rafId);
  clearTimeout(timerId);
  if (!P()) return;
  if (clk.playing) run(); else rest();
}
function dirty() { clk.dirty = true; request(); }

function startPlay() {
  resume();
  clk.playing = true;
  clk.play++;
  clk.from = S().time;
  clk.holding = now();
  clk.since = clk.holding;
  if (ui.root) ui.root.classList.add('playing');
  bar();
  dirty();
}
function stopPlay() {
  clk.playing = false;
  clk.holding = 0;
  for (const s of slots) pauseSlot(s);
  clk.movedAt = now();
  if (ui.root) ui.root.classList.remove('playing');
  bar();
  dirty();
}

function run() {
  const p = P();
  const t0 = now();
  const len = lengthOf(p);
  const t = clk.holding ? clk.from : Math.min(len, clk.from + (t0 - clk.since) / 1000);
  if (!clk.holding) {
    fromClock = true;
    try { S().tick(t); } finally { fromClock = false; }
    if (!clk.playing) return;
  }
  const running = keep(t, AHEAD);
  readAhead(p, t);
  const sounds = M().soundsAt(p, t);
  const soundOf = (r) => sounds.find((x) => r.clips.includes(x.clip.id)) || null;
  let moving = true, moved = Infinity;
  for (const r of running) {
    const s = slotFor(r);
    if (!s) continue;
    const snd = r.heard ? soundOf(r) : null;
    const gain = snd ? snd.gain * duck(p, t, snd.track) : 0;
    loud(s, clk.holding ? 0 : gain, r.heard, snd && snd.clip.eq ? snd.clip.eq : null);
    if (!slots.includes(s)) continue;
    if (!follow(s, r, t)) moving = false;
    else if (clk.holding && !r.still && !s.el.paused) moved = Math.min(moved, (s.el.currentTime - s.startedAt) / (rateAt(r, t) || 1));
  }
  for (const r of runs) {
    if (!(r.start > t) || !soon(r, t) || !useful(r)) continue;
    const s = slotFor(r);
    if (!s) continue;
    loud(s, 0, r.heard, null);
    if (!clk.holding) follow(s, r, t);
  }
  if (clk.holding && (moving || t0 - clk.holding >= HOLD)) {
    clk.holding = 0;
    // The clock takes over where the pictures are: some players are a good part of a second on
    // by the time they say they have started, and a clock that started behind them would make
    // them jump back.
    clk.since = now() - (moving && Number.isFinite(moved) ? clamp(moved, 0, FAR) * 1000 : 0);
  }
  paint(t);
  request();
}

// Keeps a slot on the clock; true when its picture moves.
function follow(s, r, t) {
  const e = s.el;
  if (s.seeking || e.readyState < 1) {
    if (e.readyState < 1) s.want = fileAt(r, t) + 0.001;
    return false;
  }
  const goal = Math.max(0, fileAt(r, t));
  if (r.still) {
    pauseSlot(s);
    if (!(s.ready && Math.abs(s.want - (goal + 0.001)) < 1e-4)) put(s, goal + 0.001);
    return s.ready;
  }
  // Its last picture stays once the clock is there, or at the end where it stopped: an element
  // that played to its end is put back when the clock is taken back.
  if (goal >= lastOf(e) - 0.02 || (e.ended && goal >= e.currentTime - FAR)) return true;
  const speed = rateAt(r, t);
  const off = (e.currentTime - goal) / speed;
  s.off = off;
  // Its first picture after a seek is on its way: a new place now would only start it over, and
  // an element sought again and again never shows anything but the picture it had.
  if (s.frameWait) return false;
  // While the clock holds it stands where play was pressed: an element that has started runs on
  // ahead of it, and the clock takes over where the pictures are once they all move.
  if (clk.holding && s.ready && !e.paused) return e.currentTime > s.startedAt + 0.001;
  // Ahead of the clock with its picture shown in this play, it waits for the clock to come to it
  // (once it has had a moment to settle after landing). A jump back would show an older picture:
  // this web view's player shows the picture of a seek's place for a while after its time says it
  // is past it, so no look at its time can hold that picture over. Ahead so soon after a jump, its
  // jumps are put less far ahead.
  if (s.ready && s.shownIn === clk.play && off > (e.paused ? WARM : FAR)) {
    if (!e.paused && now() - s.landedAt < 700) return true;
    if (!e.paused) {
      if (s.jumped && now() - s.jumped < 1500) s.lead = clamp(s.lead - off, 0, LEAD_MOST);
      pauseSlot(s);
      s.ahead = true;
    }
    return true;
  }
  if (!s.ready || Math.abs(off) > FAR) {
    // Just landed and playing: it is given a moment to settle before it is judged.
    if (s.ready && !e.paused && now() - s.landedAt < 700) return true;
    // A playing element is put where the clock will be once it shows its new place: how far
    // ahead is learnt from where its last jump ended up (a slow machine takes longer to seek and
    // to decode, and some players start a little ahead of the place they were given).
    if (s.ready && !e.paused && s.jumped && now() - s.jumped < 1500) s.lead = clamp(s.lead - off, 0, LEAD_MOST);
    put(s, e.paused ? goal + 0.001 : goal + s.lead * speed);
    s.jumping = !e.paused;
    return false;
  }
  if (e.paused) {
    s.ahead = false;
    s.startedAt = e.currentTime;
    s.nudged = false;
    // Its speed is set only when it is another (an element that waited for the clock has it).
    if (s.rate !== speed || e.playbackRate !== speed) setRate(s, speed); else s.rateSet = null;
    s.steeredAt = now();
    playSlot(s);
    return false;
  }
  if (clk.holding) return e.currentTime > s.startedAt + 0.001;
  rateSmooth(s);
  if (r.ramp) return steer(s, r, t);
  const plain = { nudged: false, rate: speed };
  let n = rough ? plain : nudge(off, speed, s.nudged);
  const changes = (q) => Math.abs(q.rate - s.rate) > 0.01 * speed || (q.rate === speed && !r.ramp && s.rate !== speed);
  // Before the next change, the last one is judged with what is known of it by now.
  if (changes(n)) { rateSmooth(s, true); if (rough) n = plain; }
  s.nudged = n.nudged;
  if (changes(n)) setRate(s, n.rate);
  return true;
}

// A ramped run's element is steered, not nudged: its speed follows the ramp in steps at most a
// STEER apart, each aimed at where the clock will be by the next. This web view's player starts
// its decoding over at each change of speed (from the last key frame, which in a phone's file can
// be the first), so following the curve frame by frame left the picture standing still.
// How long it stands still after a change is learnt from where the element is at the next step.
function steer(s, r, t) {
  const at = now(), e = s.el;
  if (s.steeredAt && at - s.steeredAt < STEER * 1000) return true;
  const c = s.steer;
  if (c && c.at === s.steeredAt) s.still = clamp((at - c.at) / 1000 - (e.currentTime - c.from) / c.rate, 0, STEER / 2);
  s.steeredAt = at;
  s.steer = null;
  const want = aimRate(r, t, e.currentTime, s.still);
  if (Math.abs(Math.log(want / s.rate)) <= STEER_BAND) return true;
  setRate(s, want);
  s.steer = { at, from: e.currentTime, rate: want };
  return true;
}

function rest() {
  const p = P();
  const t = S().time;
  const t0 = now();
  const rested = t0 - clk.movedAt >= REST;
  const len = lengthOf(p);
  const fps = fpsOf(p);
  const at = Math.min(t, Math.max(0, len - 1 / fps));
  keep(at, rested ? AHEAD : 0);
  readAhead(p, at);
  for (const s of slots) pauseSlot(s);
  for (const e of M().layersAt(p, at)) {
    if (e.clip.type !== 'video') continue;
    const list = runOf.get(e.clip.id) || [];
    const s = list[0] ? slotFor(list[0]) : null;
    if (s) place(s, e.time + 0.001);
    if (list[1] && M().blendAt(e.clip, e.time)) {
      const mate = slotFor(list[1]);
      const mf = e.media && e.media.fps > 0 ? e.media.fps : 30;
      const a = Math.floor((e.time + 0.001) * mf + 1e-6) / mf;
      if (mate) place(mate, a + 1 / mf + 0.001);
    }
  }
  if (rested) {
    for (const r of runs) {
      if (r.kind !== 'audio' || !useful(r) || !(r.start - 1e-7 <= at && at < r.end - 1e-7)) continue;
      const s = slotFor(r);
      if (s && Math.abs(s.want - fileAt(r, at)) > 1e-3) put(s, fileAt(r, at));
    }
  } else if (!restTimer) {
    restTimer = setTimeout(() => { restTimer = 0; request(); }, Math.max(0, REST + 10 - (t0 - clk.movedAt)));
  }
  if (clk.dirty) paint(t);
}
function place(s, t) {
  if (Math.abs(s.want - t) < 1e-4 && (s.ready || s.seeking || s.frameWait || s.el.readyState < 1)) return;
  put(s, t);
}

// ---- The scene ----

function gradeOf(c, own) {
  if (!root.Grade || !c.grade) return null;
  try {
    const st = root.Grade.stages(own ? { type: c.type, grade: c.grade } : c);
    return Array.isArray(st) && st.length ? st : null;
  } catch (e) {
    if (!gradeWarned) { gradeWarned = true; console.warn(WORDS.grade(e)); }
    return null;
  }
}
const looked = (lk) => !!lk && ['brightness', 'contrast', 'saturation', 'warmth', 'fade'].some((k) => num(lk[k], 0) !== 0);

function spriteOf(c, at, Wd, Hd) {
  const T = root.FennText;
  const keys = c.keys && Array.isArray(c.keys.scale) && c.keys.scale.length ? c.keys.scale : null;
  const big = keys ? Math.max(...keys.map((k) => k.v)) : Math.max(0.01, num(at.scale, 1));
  const drawn = Object.assign({}, at, { scale: big, rot: 0 });
  const key = T.spriteKey(drawn, Wd, Hd);
  let sp = sprites.get(c.id);
  if (!sp || sp.key !== key) {
    const drawnSprite = T.sprite(drawn, Wd, Hd, sp ? sp.canvas : undefined);
    sp = { key, ver: ++madeVer, canvas: drawnSprite.canvas, w: drawnSprite.w, h: drawnSprite.h, big };
    sprites.set(c.id, sp);
  }
  return sp;
}

// The layers at t for a canvas Wd × Hd. `pictureOf(entry)` gives a video's {src, key, ver} or null.
function scene(p, t, Wd, Hd, opts) {
  const out = [];
  const fps = p.format && p.format.fps > 0 ? p.format.fps : 30;
  const frameNo = Math.floor(t * fps + 0.001);
  for (const e of M().layersAt(p, t)) {
    const c = e.clip, a = e.at;
    if (typing && typing.id === c.id && !opts.cover) continue;
    const common = {
      track: e.track.id, clip: c.id, alpha: e.alpha, rot: num(a.rot, 0),
      mix: e.mix ? { r: e.mix.color[0], g: e.mix.color[1], b: e.mix.color[2], part: e.mix.part } : null,
    };
    if (c.type === 'text') {
      const words = c.text && c.text.words != null ? String(c.text.words) : '';
      if (!words || !root.FennText) continue;
      const sp = spriteOf(c, a, Wd, Hd);
      const k = Math.max(0.01, num(a.scale, 1)) / sp.big;
      out.push(Object.assign(common, {
        key: 't:' + c.id, ver: sp.ver, src: sp.canvas, still: true, cx: Wd / 2 + num(a.x, 0) * Wd + e.dx * Wd,
        cy: Hd / 2 + num(a.y, 0) * Hd, w: sp.w * k, h: sp.h * k, flipH: false, flipV: false, crop: null, sharp: true,
      }));
      continue;
    }
    const m = e.media;
    if (!m || isGone(m) || broken.has(m.path)) continue;
    let pic;
    if (c.type === 'image') {
      const got = opts.image ? opts.image(m) : pics.get(m.path);
      if (!got || !got.ready) { if (!opts.cover) out.push({ late: e.track.id, clip: c.id }); continue; }
      pic = { src: got.img, key: 'p:' + m.path, ver: 1, still: true };
    } else {
      pic = opts.video(e);
      if (!pic) { if (!opts.cover) out.push({ late: e.track.id, clip: c.id }); continue; }
    }
    const src = pic.src;
    const dims = { w: m.w > 0 ? m.w : src.videoWidth || src.naturalWidth || src.width, h: m.h > 0 ? m.h : src.videoHeight || src.naturalHeight || src.height };
    const pl = M().place(a, dims, Wd, Hd);
    const fx = c.fx || {};
    const hides = (Array.isArray(c.hides) ? c.hides : []).map((h) => Object.assign(M().hideAt(h, e.time), {
      strength: num(h.strength, 100) / 100, shape: h.shape, kind: h.kind,
    })).filter((h) => [h.x, h.y, h.w, h.h].every(Number.isFinite) && h.w > 0 && h.h > 0);
    const any = hides.length || fx.blur > 0 || fx.sharpen > 0 || fx.glow > 0;
    out.push(Object.assign(common, {
      key: pic.key, ver: pic.ver, src, still: !!pic.still, check: !!pic.check,
      // The engine reads a video's pictures with every alpha byte 255: the export covers what is
      // under a video with alpha, and so does the preview.
      opaque: c.type === 'video',
      // A full-range video's levels as the engine reads them, until its copy is there.
      full: !!pic.full,
      cx: pl.cx + e.dx * Wd, cy: pl.cy, w: pl.w, h: pl.h, rot: pl.rot,
      flipH: !!a.flipH, flipV: !!a.flipV, crop: c.crop || null,
      look: looked(c.look) ? M().lookMatrix(c.look) : null,
      grade: gradeOf(c, !!opts.cover),
      fx: any ? { size: M().workSize(m, a, Wd, Hd), crop: c.crop || null, blur: num(fx.blur, 0) / 100, sharpen: num(fx.sharpen, 0) / 100, glow: num(fx.glow, 0) / 100, hides } : null,
      vignette: num(fx.vignette, 0) / 100,
      grain: fx.grain > 0 ? { amount: fx.grain / 100, cell: Math.min(Wd, Hd) / 540, shift: [(frameNo * 97) % 256, (frameNo * 57) % 256] } : null,
      blend: e.track.kind === 'main' ? 'normal' : c.blend || 'normal',
      sharp: false,
      // The timeline second the picture belongs to (it may be behind t on a slow machine).
      shows: pic.file == null ? t : t - (M().clipTime(c, e.time) - M().clipTime(c, pic.file)),
    }));
  }
  return out;
}

// A video layer's picture on the screen: its slot's element, or its mixed pair.
function livePicture(e) {
  const list = runOf.get(e.clip.id) || [];
  const r = list[0];
  const s = r ? slotFor(r) : null;
  if (!s) return null;
  if (!s.ready) return null;
  const has = s.el.readyState >= 2 || (gl && gl.has(s.id));
  // Paused, a picture that fails to arrive (the element says ready but gives nothing) is asked
  // for again: the watch seeks once more after BLANK.
  if (!clk.playing) {
    if (!has || (s.probed !== s.ver && !s.clear && !givesPicture(s))) {
      if (!s.blankSince) s.blankSince = now();
      return null;
    }
    s.probed = s.ver;
    s.resought = false;
  }
  s.blankSince = 0;
  if (!has) return null;
  if (clk.playing) {
    if (e.clip.id === r.clips[0] && !r.mate && s.el.currentTime < num(e.clip.in, 0) - 0.004) return null;
    // Within one play a clip's picture only goes forward: a player that shows an older picture for
    // a moment (a seek taken up again, a jump back to the clock) is held over until it is past.
    const floorOf = clk.play + ':' + e.clip.id;
    if (s.floorOf !== floorOf) { s.floorOf = floorOf; s.floor = -Infinity; }
    if (s.el.currentTime < s.floor - 0.001) return null;
    s.floor = s.el.currentTime;
    s.shownIn = clk.play;
    // Waiting for the clock, its picture is taken again too: the one of its last place may have
    // come after it stopped.
    if (now() - s.shownAt > 100 && (s.lastTime !== s.el.currentTime || s.ahead)) { s.ver++; s.shownAt = now(); s.pictureAt = s.el.currentTime; }
    s.lastTime = s.el.currentTime;
  }
  const mate = list[1] ? slotFor(list[1]) : null;
  if (mate && M().blendAt(e.clip, e.time)) {
    const mixed = mixOf(e, s, mate);
    if (mixed) return mixed;
  }
  // The compositor checks that the picture really reached it (by clear dots: not for a video
  // whose pictures are clear in places), playing too: a video is drawn opaque, so an empty upload
  // would be a black box.
  return { src: s.el, key: s.id, ver: s.ver, check: !s.clear, file: s.pictureAt, full: s.full };
}

let probe = null;
const PROBE = 8;
// A video's picture now as PROBE by PROBE dots (their colours and alpha); throws when the page
// may not read it.
function dotsOf(e) {
  if (!probe) {
    probe = document.createElement('canvas');
    probe.width = PROBE;
    probe.height = PROBE;
    probe.g = probe.getContext('2d', { willReadFrequently: true });
  }
  probe.g.clearRect(0, 0, PROBE, PROBE);
  probe.g.drawImage(e, 0, 0, PROBE, PROBE);
  return probe.g.getImageData(0, 0, PROBE, PROBE).data;
}
// The video's picture now, as the colours of its dots (null when it can't be read).
function printOf(s) {
  const e = s.el;
  if (e.readyState < 2 || !e.videoWidth) return null;
  try {
    return dotsOf(e).join(',');
  } catch (_) {
    return null;
  }
}
// Whether a slot's video gives a picture now: it can report a frame after a seek before the
// frame has reached the page, and a picture taken then is empty (clear everywhere). Eight by
// eight dots are read; a picture clear at some and not at others is one with alpha, which marks
// the slot as one whose clear dots say nothing.
function givesPicture(s) {
  const e = s.el;
  if (e.readyState < 2 || !e.videoWidth) return false;
  let d;
  try {
    d = dotsOf(e);
  } catch (_) {
    return true;  // a picture the page may not read is taken as it comes
  }
  let seen = 0;
  for (let i = 3; i < d.length; i += 4) if (d[i] > 0) seen++;
  if (seen > 0 && seen < PROBE * PROBE) s.clear = true;
  return seen > 0;
}

function mixOf(e, s, mate) {
  const fps = e.media && e.media.fps > 0 ? e.media.fps : 30;
  const a = Math.floor((e.time + 0.001) * fps + 1e-6) / fps;
  const part = Math.round(clamp((e.time - a) * fps, 0, 1) * 256);
  if (!(part > 0) || !mate.ready || mate.el.readyState < 2 || s.el.readyState < 2) return null;
  if (!clk.playing && (mate.seeking || Math.abs(mate.el.currentTime - (a + 1 / fps + 0.001)) > 1e-3)) return null;
  const vw = s.el.videoWidth, vh = s.el.videoHeight;
  if (!vw || !vh) return null;
  const f = Math.min(1, MIX_SIDE / Math.max(vw, vh));
  const cw = Math.max(2, Math.round(vw * f)), ch = Math.max(2, Math.round(vh * f));
  let mx = mixes.get(e.clip.id);
  const from = [s.ver, mate.ver, part, cw, ch].join(':');
  if (!mx) { mx = { canvas: document.createElement('canvas'), ahead: document.createElement('canvas'), ver: 0, from: '' }; mixes.set(e.clip.id, mx); }
  if (mx.from !== from) {
    mx.canvas.width = cw; mx.canvas.height = ch;
    mx.ahead.width = cw; mx.ahead.height = ch;
    // WebKitGTK draws a video under a global alpha in place of what is there, not over it, which
    // left the mix see-through (a dark dip on black, in a dissolve too). The frame ahead is taken
    // into a canvas of its own at full strength first; a canvas mixes over as it should.
    // Both frames are taken over black, as a video's pictures are opaque (see scene).
    const ga = mx.ahead.getContext('2d');
    ga.fillStyle = '#000';
    ga.fillRect(0, 0, cw, ch);
    ga.drawImage(mate.el, 0, 0, cw, ch);
    const g = mx.canvas.getContext('2d');
    g.globalAlpha = 1;
    g.fillStyle = '#000';
    g.fillRect(0, 0, cw, ch);
    g.drawImage(s.el, 0, 0, cw, ch);
    g.globalAlpha = part / 256;
    g.drawImage(mx.ahead, 0, 0);
    mx.from = from;
    mx.ver = ++madeVer;
  }
  return { src: mx.canvas, key: 'mix:' + e.clip.id, ver: mx.ver, file: s.pictureAt, full: s.full };
}

function paint(t) {
  const p = P();
  if (!gl || gl.lost || !p) return;
  clk.dirty = false;
  let layers = scene(p, t, W, H, { video: livePicture });
  const lateTracks = new Set(layers.filter((l) => l.late).map((l) => l.late));
  const allTracks = new Set(layers.map((l) => l.late || l.track));
  let late = lateTracks.size > 0;
  if (late) {
    if (!clk.lateSince) clk.lateSince = now();
    if (!whole && coverPic && coverPic.ready) {
      layers = [{ key: 'cover', ver: 1, src: coverPic.img, still: true, track: '', alpha: 1, rot: 0, mix: null,
        cx: W / 2, cy: H / 2, w: W, h: H, crop: null }];
      standIn = true;
    } else if (!whole && coverPic && !coverPic.done && now() - openedAt < COVER) {
      clk.dirty = true;
      request();
      return;
    } else {
      layers = heldOver(layers);
    }
  } else {
    clk.lateSince = 0;
  }
  const bg = p.format && p.format.bg ? p.format.bg : '#000000';
  gl.draw({ bg, layers: layers.filter((l) => !l.late) });
  if (gl.refused && gl.refused.length) reread(gl.refused);
  // A video whose frame came to the compositor empty is still on its way: its track shows what
  // it showed last (playing, the video's own last picture when it has one); the frame counts as
  // late, and it is asked for again at the next drawing; a frame that stays empty is sought
  // again after BLANK.
  const missed = (gl.missed || []).slice();
  const bare = missed.filter((key) => !clk.playing || !gl.has(key));
  if (bare.length) {
    layers = heldOver(layers.map((l) => (bare.includes(l.key) ? { late: l.track, clip: l.clip } : l)));
    gl.draw({ bg, layers });
  }
  if (missed.length) {
    late = true;
    if (!clk.lateSince) clk.lateSince = now();
    for (const s of slots) if (missed.includes(s.id) && !s.missed) s.missed = now();
    if (!missTimer) missTimer = setTimeout(() => { missTimer = 0; dirty(); }, MISS);
  }
  for (const s of slots) if (s.missed && !missed.includes(s.id) && layers.some((l) => l.key === s.id)) { s.missed = 0; s.resought = false; }
  if (!late && !whole) {
    whole = true;
    standIn = false;
    gl.drop('cover');
  }
  if (!standIn) remember(layers, lateTracks, allTracks);
  pictures = layers.filter((l) => !l.late && !l.still && typeof l.shows === 'number').map((l) => ({ track: l.track, key: l.key, shows: l.shows, held: !!l.held }));
  drawnAt = t;
  draws++;
  drawn = true;
  paintOver();
}

// Pictures WebGL was not allowed to read (counted as another origin's): each is loaded again with
// cross-origin reading, its track keeping what it showed meanwhile; a file refused again is one
// that can't be shown.
function reread(keys) {
  const again = (path) => {
    const n = (unread.get(path) || 0) + 1;
    unread.set(path, n);
    if (n > 1) { breakPath(path); return false; }
    return true;
  };
  const reopen = (s) => {
    if (!again(s.path)) return;
    const r = runs.find((x) => x.key === s.key);
    if (!r) { dropSlot(s); return; }
    const want = s.want;
    openSlot(s, r, true);
    s.want = want;
  };
  for (const key of keys) {
    if (key === 'cover') { coverPic = null; continue; }
    if (key.startsWith('p:')) {
      const path = key.slice(2);
      if (gl) gl.drop(key);
      pics.delete(path);
      if (again(path)) picOf(path);
      continue;
    }
    if (key.startsWith('mix:')) {
      const id = key.slice(4);
      mixes.delete(id);
      for (const r of runOf.get(id) || []) { const s = slotFor(r); if (s) reopen(s); }
      continue;
    }
    const s = slots.find((x) => x.id === key);
    if (s) reopen(s);
  }
  dirty();
}

// A track whose picture is late shows what it showed last, whichever clip that was (a cut to a
// clip still on its way, a seek), until its own picture is there. Paused, the track waits whole:
// a seek into a dissolve shows the picture before it until both clips are on their new place,
// never one of them there and the other still where it was. Playing, the pictures that are
// there go on.
function heldOver(layers) {
  const out = [];
  const waits = new Set(clk.playing ? [] : layers.filter((l) => l.late).map((l) => l.late));
  const waiting = (l) => !!l.late || (waits.has(l.track) && shown.has(l.track));
  const live = new Set(layers.filter((l) => !waiting(l)).map((l) => l.key));
  const keys = new Set();
  const tracks = new Set();
  for (const l of layers) {
    if (!waiting(l)) { if (!keys.has(l.key)) { keys.add(l.key); out.push(l); } continue; }
    const track = l.late || l.track;
    if (tracks.has(track)) continue;
    tracks.add(track);
    const was = shown.get(track);
    if (!was) continue;
    const fx = W / was.W, fy = H / was.H, fs = Math.min(fx, fy);
    for (const o of was.layers) {
      if (keys.has(o.key) || live.has(o.key) || !(gl && gl.has(o.key))) continue;
      keys.add(o.key);
      out.push(Object.assign({}, o, { cx: o.cx * fx, cy: o.cy * fy, w: o.w * fs, h: o.h * fs, held: true }));
    }
  }
  return out;
}

// What each track showed, for a track whose picture is late in a later frame.
function remember(layers, lateTracks, allTracks) {
  const tracks = new Map();
  for (const l of layers) if (l.track) { if (!tracks.has(l.track)) tracks.set(l.track, []); tracks.get(l.track).push(l); }
  for (const [id, list] of tracks) if (!lateTracks.has(id) && !list.some((l) => l.held)) shown.set(id, { layers: list, W, H });
  for (const id of [...shown.keys()]) if (!allTracks.has(id)) shown.delete(id);
  // A reused element's old picture is kept on the card only while a track may still stand in with it.
  for (const key of [...retired]) {
    if ([...shown.values()].some((w) => w.layers.some((l) => l.key === key))) continue;
    retired.delete(key);
    if (gl) gl.drop(key);
  }
}

// A slot taken for another clip goes on under a new key: its last picture stays on the card under
// the old one, for its track to show until the new clip's picture is there, and is never taken for
// the new clip's own.
function retire(s) {
  if (gl && gl.has(s.id)) retired.add(s.id);
  s.id = 'v' + (++slotCount);
}

// ---- Fit and the bar ----

const formatKey = (p) => (p && p.format ? p.format.w + 'x' + p.format.h : '');

function fit() {
  const p = P();
  if (!built || !p || !ui.area.clientWidth) return;
  const f = fitSize(p.format, ui.area.clientWidth, ui.area.clientHeight, root.devicePixelRatio || 1, isFull);
  fitFor = formatKey(p);
  W = f.W; H = f.H;
  const changed = gl ? gl.size(f.dw, f.dh) : false;
  if (gl) { W = f.dw; H = f.dh; }
  size = { k: f.w / W, left: f.left, top: f.top, w: f.w, h: f.h };
  for (const node of [gl && gl.canvas, ui.empty]) {
    if (!node) continue;
    Object.assign(node.style, { left: f.left + 'px', top: f.top + 'px', width: f.w + 'px', height: f.h + 'px' });
  }
  if (root.Guides && root.Guides.place) root.Guides.place(size, p.format);
  if (changed) {
    clk.dirty = true;
    if (clk.playing) run(); else rest();
  } else dirty();
}

function bar() {
  if (!built) return;
  const p = P();
  const len = lengthOf(p);
  ui.now.textContent = clock(S() ? S().time : 0);
  ui.of.textContent = '/ ' + clock(len);
  const playing = clk.playing;
  const words = playing ? WORDS.pause : WORDS.play;
  const key = root.FennKeys && root.FennKeys.label ? root.FennKeys.label('play') : '';
  const look = [playing, isFull, key, len > 0].join('|');
  if (ui.bar.dataset.look !== look) {
    ui.bar.dataset.look = look;
    ui.play.innerHTML = playing ? ICON.pause : ICON.play;
    ui.play.setAttribute('aria-label', words);
    ui.play.title = key ? words + ' (' + key + ')' : words;
    ui.play.disabled = !(len > 0);
    ui.fill.innerHTML = isFull ? ICON.shrink : ICON.grow;
    const fw = isFull ? WORDS.back : WORDS.full;
    ui.fill.title = fw;
    ui.fill.setAttribute('aria-label', fw);
  }
  shapes(p);
}

function shapes(p) {
  if (!p) return;
  const f = p.format;
  const ratio = f.w / f.h;
  let pick = SHAPES.findIndex(([a, b]) => Math.abs(a / b - ratio) < 0.005);
  const sig = pick + ':' + f.w + 'x' + f.h;
  if (ui.shape.dataset.sig === sig) return;
  ui.shape.dataset.sig = sig;
  ui.shape.textContent = '';
  SHAPES.forEach(([a, b, name], i) => ui.shape.append(el('option', '', { value: String(i), textContent: a + ':' + b + ' ' + name })));
  if (pick < 0) ui.shape.append(el('option', '', { value: 'own', textContent: f.w + ' x ' + f.h }));
  ui.shape.value = pick < 0 ? 'own' : String(pick);
}

function chooseShape() {
  const i = Number(ui.shape.value);
  const sh = SHAPES[i];
  if (!sh || !P()) return;
  S().edit('Shape', (q) => { const n = shapeSize(q.format, sh[0], sh[1]); q.format.w = n.w; q.format.h = n.h; });
  ui.shape.dataset.sig = '';
  bar();
  fit();
}

function full(on) {
  const want = on === undefined ? true : !!on;
  if (!built || want === isFull) return;
  endTyping(true);
  isFull = want;
  ui.root.classList.toggle('full', isFull);
  if (isFull) document.body.append(ui.root); else if (ui.home) ui.home.append(ui.root);
  bar();
  fit();
}

// ---- The overlay ----

function thingsNow() {
  const p = P();
  if (!p) return [];
  const out = [];
  for (const e of M().layersAt(p, S().time)) {
    const c = e.clip, a = e.at, m = e.media;
    let box;
    if (c.type === 'text') {
      if (!root.FennText) continue;
      box = root.FennText.box(a, W, H);
    } else box = M().place(a, m ? { w: m.w, h: m.h } : null, W, H);
    out.push({
      id: c.id, clip: a, media: m, gone: c.type !== 'text' && (!m || isGone(m) || broken.has(m.path)),
      cx: box.cx + e.dx * W, cy: box.cy, w: box.w, h: box.h, rot: num(box.rot, 0),
    });
  }
  return out;
}

const screenOf = (x, y) => ({ x: size.left + x * size.k, y: size.top + y * size.k });
function cornersOf(t) {
  const a = t.rot * Math.PI / 180, c = Math.cos(a), s = Math.sin(a);
  const at = (lx, ly) => screenOf(t.cx + lx * c - ly * s, t.cy + lx * s + ly * c);
  return { at, c, s };
}

// The plate in the picture's place: the empty project's words, or, while a project with clips
// has no picture drawn yet, a plain plate that says it is loading. It follows the project at
// once, not the first drawing, which can wait for the compositor and the files.
function plate() {
  if (!built) return;
  const p = P();
  const empty = !p || !hasClip(p);
  ui.empty.hidden = !empty && drawn;
  ui.empty.classList.toggle('st-loading', !empty);
  if (gl) gl.canvas.hidden = !(drawn && !empty);
}

function paintOver() {
  if (!built) return;
  const p = P();
  things = thingsNow();
  plate();
  const aw = ui.area.clientWidth, ah = ui.area.clientHeight;
  const keepIn = (v, lo, hi) => clamp(v, lo, Math.max(lo, hi));
  const parts = [];
  for (const t of things) {
    if (!t.gone) continue;
    const pos = { x: size.left + keepIn(t.cx * size.k, 20, size.w - 20), y: size.top + keepIn(t.cy * size.k, 20, size.h - 20) };
    const m = t.media;
    parts.push({ gone: t.id, x: pos.x, y: pos.y, name: (m && m.name) || WORDS.thisFile,
      words: m && !isGone(m) ? WORDS.cantShow : WORDS.gone, find: !!m });
  }
  const sel = S() ? S().sel : [];
  if (!clk.playing && p) {
    const picked = things.filter((t) => sel.includes(t.id) && !(typing && typing.id === t.id));
    for (const t of picked) {
      const mid = screenOf(t.cx, t.cy);
      parts.push({ pick: t.id, x: mid.x, y: mid.y, w: t.w * size.k, h: t.h * size.k, rot: t.rot });
    }
    // A thing whose picture can't be shown keeps its outline under its card, without handles
    // peeking out around the card: there is nothing on the screen to size or turn.
    if (sel.length === 1 && picked.length === 1 && !picked[0].gone) {
      const t = picked[0];
      const { at, c, s } = cornersOf(t);
      [[-1, -1], [1, -1], [1, 1], [-1, 1]].forEach(([sx, sy], i) => {
        const q = at(sx * t.w / 2, sy * t.h / 2);
        const ang = Math.atan2(sy * t.h, sx * t.w) * 180 / Math.PI + t.rot;
        parts.push({ h: i, x: keepIn(q.x, 10, aw - 10), y: keepIn(q.y, 10, ah - 10), cursor: cursorFor(ang) });
      });
      const ly = t.h / 2 + 24 / size.k;
      const q = screenOf(t.cx - ly * s, t.cy + ly * c);
      parts.push({ h: 'turn', x: keepIn(q.x, 12, aw - 12), y: keepIn(q.y, 12, ah - 12) });
    }
    for (const g of guides) parts.push(g.x !== undefined ? { guide: 'x', at: size.left + g.x * size.k } : { guide: 'y', at: size.top + g.y * size.k });
  }
  const sig = JSON.stringify([parts, size.left, size.top, size.w, size.h]);
  if (sig === overSig) return;
  overSig = sig;
  const kept = typing ? typing.el : null;
  // The typing field stays where it is: taking it off the page would end the typing.
  for (const n of [...ui.over.children]) if (n !== kept) n.remove();
  const add = (n) => (kept && kept.parentNode === ui.over ? ui.over.insertBefore(n, kept) : ui.over.append(n));
  for (const q of parts) {
    if (q.gone) {
      const card = el('div', 'st-gone');
      card.dataset.id = q.gone;
      card.style.left = q.x + 'px';
      card.style.top = q.y + 'px';
      card.append(el('div', 'st-gone-name', { textContent: q.name }), el('div', 'st-gone-words', { textContent: q.words }));
      if (q.find) {
        const b = el('button', 'btn small st-find', { type: 'button', textContent: WORDS.find });
        b.addEventListener('click', () => findFile(q.gone));
        card.append(b);
      }
      add(card);
    } else if (q.pick) {
      const o = el('div', 'st-pick');
      Object.assign(o.style, { left: q.x + 'px', top: q.y + 'px', width: q.w + 'px', height: q.h + 'px', transform: 'translate(-50%, -50%) rotate(' + q.rot + 'deg)' });
      add(o);
    } else if (q.h !== undefined) {
      const h = el('div', q.h === 'turn' ? 'st-h st-turn' : 'st-h');
      h.dataset.h = String(q.h);
      Object.assign(h.style, { left: q.x + 'px', top: q.y + 'px' });
      if (q.h === 'turn') { h.title = WORDS.turn; h.innerHTML = ICON.turn; } else h.style.cursor = q.cursor;
      add(h);
    } else if (q.guide) {
      const g = el('div', 'st-guide st-guide-' + q.guide);
      if (q.guide === 'x') Object.assign(g.style, { left: q.at + 'px', top: size.top + 'px', height: size.h + 'px' });
      else Object.assign(g.style, { top: q.at + 'px', left: size.left + 'px', width: size.w + 'px' });
      add(g);
    }
  }
  if (kept) { if (kept.parentNode !== ui.over) ui.over.append(kept); placeTyping(); }
}

async function findFile(id) {
  const p = P();
  const f = p && M().find(p, id);
  const m = f ? M().media(p, f.clip.media) : null;
  if (!m) return;
  let r;
  try { r = await root.app.fenn.relink(m, { project: p.id }); } catch (e) { r = { error: root.errMsg ? root.errMsg(e) : String(e && e.message) }; }
  if (r && r.error) { if (root.toast) root.toast(String(r.error), true); return; }
  const fresh = r && (r.media || (r.ok && r.ok.media));
  if (!fresh || !P()) return;
  broken.delete(m.path);
  unread.delete(m.path);
  if (fresh.path) { broken.delete(fresh.path); unread.delete(fresh.path); urls.delete(fresh.path); pics.delete(fresh.path); }
  urls.delete(m.path);
  pics.delete(m.path);
  S().edit('Find a file', (q) => {
    const rec = M().media(q, m.id);
    if (!rec) return;
    Object.assign(rec, fresh, { id: m.id });
    delete rec.missing;
  });
  remake();
}

// ---- Pointer ----

function canvasPoint(e) {
  const r = ui.area.getBoundingClientRect();
  return { x: (e.clientX - r.left - size.left) / size.k, y: (e.clientY - r.top - size.top) / size.k };
}
const topAt = (q) => { let hit = null; for (const t of things) if (inside(t, q, size.k)) hit = t; return hit; };

function press(e) {
  if (e.button !== 0 || !P() || !built) return;
  if (e.target.closest('.st-gone, .st-type')) return;
  const wasTyping = !!typing;
  endTyping(true);
  things = thingsNow();
  const q = canvasPoint(e);
  const h = e.target.closest('.st-h');
  const sel = S().sel;
  if (h && sel.length === 1) {
    const b = things.find((t) => t.id === sel[0]);
    if (!b) return;
    const how = h.dataset.h === 'turn' ? 'turn' : 'size';
    begin(e, how, b, [b], null, q);
    return;
  }
  if (clk.playing || S().playing) S().pause();
  const top = topAt(q);
  if (e.shiftKey && top) {
    S().select(sel.includes(top.id) ? sel.filter((id) => id !== top.id) : sel.concat(top.id));
    return;
  }
  let b = null, click = null;
  const under = things.filter((t) => sel.includes(t.id) && inside(t, q, size.k));
  if (under.length) {
    b = under[under.length - 1];
    if (!wasTyping) click = top;
  } else {
    S().select(top ? [top.id] : []);
    b = top;
  }
  if (!b) return;
  const ids = S().sel;
  begin(e, 'move', b, things.filter((t) => ids.includes(t.id)), click, q);
}

function begin(e, how, b, all, click, q) {
  const mid = b;
  drag = {
    how, b, q, all, click, sx: e.clientX, sy: e.clientY, on: false, id: e.pointerId,
    turn0: Math.atan2(q.y - mid.cy, q.x - mid.cx) * 180 / Math.PI,
    far0: Math.max(4, Math.hypot(q.x - mid.cx, q.y - mid.cy)),
    at: S().time,
  };
  try { ui.area.setPointerCapture(e.pointerId); } catch (_) { /* the drag works without capture */ }
  e.preventDefault();
}

function setProp(q, id, prop, v) {
  const f = M().find(q, id);
  if (!f) return;
  const keys = f.clip.keys && Array.isArray(f.clip.keys[prop]) && f.clip.keys[prop].length;
  if (keys) M().setKey(q, id, prop, S().time, v);
  else f.clip[prop] = v;
}

function moveTo(e) {
  if (!drag) {
    if (!P() || e.buttons) return;
    const q = canvasPoint(e);
    const over = e.target.closest && e.target.closest('.st-h, .st-gone, .st-type');
    ui.area.style.cursor = !over && topAt(q) && !clk.playing ? 'move' : '';
    return;
  }
  if (!drag.on && Math.hypot(e.clientX - drag.sx, e.clientY - drag.sy) < 3) return;
  drag.on = true;
  const q = canvasPoint(e);
  const straight = e.shiftKey;
  const d = drag;
  if (d.how === 'move') {
    const m = moveSnap(q.x - d.q.x, q.y - d.q.y, d.b, W, H, size.k, straight);
    guides = m.guides;
    S().live((p) => {
      for (const t of d.all) {
        setProp(p, t.id, 'x', round5(num(t.clip.x, 0) + m.dx / W));
        setProp(p, t.id, 'y', round5(num(t.clip.y, 0) + m.dy / H));
      }
    });
  } else if (d.how === 'turn') {
    let turned = Math.atan2(q.y - d.b.cy, q.x - d.b.cx) * 180 / Math.PI - d.turn0;
    turned = ((turned + 180) % 360 + 360) % 360 - 180;
    const c = d.b.clip;
    const f = M().find(P(), d.b.id);
    const keyed = !!(f && f.clip.keys && Array.isArray(f.clip.keys.rot) && f.clip.keys.rot.length);
    const rot = turnTo(num(c.rot, 0) + turned, straight, keyed);
    guides = [];
    S().live((p) => setProp(p, d.b.id, 'rot', round5(rot)));
  } else {
    const by = Math.hypot(q.x - d.b.cx, q.y - d.b.cy) / d.far0;
    const sc = num(d.b.clip.scale, 1);
    const r = sizeSnap(by, d.b, sc, W, H, size.k);
    guides = r.guides;
    S().live((p) => setProp(p, d.b.id, 'scale', round5(r.scale)));
  }
  paintOver();
}

function release(e, cancel) {
  const d = drag;
  if (!d) return;
  drag = null;
  guides = [];
  try { ui.area.releasePointerCapture(d.id); } catch (_) { /* not captured */ }
  if (cancel) {
    if (S().isLive) S().cancelLive();
  } else if (d.on) {
    S().commit(d.how === 'move' ? 'Move' : d.how === 'turn' ? 'Turn' : 'Size');
  } else if (d.click) {
    const sel = S().sel;
    if (!(sel.length === 1 && sel[0] === d.click.id)) S().select([d.click.id]);
  }
  overSig = '';
  paintOver();
}

// ---- Typing on the picture ----

function editText(id) {
  const p = P();
  const f = p && M().find(p, id);
  if (!f || f.clip.type !== 'text' || !built) return;
  endTyping(true);
  if (S().playing) S().pause();
  const c = f.clip;
  const here = (t) => { const g = M().find(P(), id); return !!g && t >= g.clip.start - 1e-7 && t < g.clip.start + g.clip.dur - 1e-7; };
  if (!here(S().time)) S().seek(c.start);
  S().select([id]);
  const field = el('textarea', 'st-type');
  field.spellcheck = false;
  field.setAttribute('aria-label', WORDS.words);
  field.value = c.text && c.text.words != null ? String(c.text.words) : '';
  typing = { id, el: field, here };
  field.addEventListener('input', () => {
    if (!typing || typing.el !== field) return;
    const v = field.value;
    // Saved as typed, like the Words field; the step forms when the typing ends.
    S().live((q) => { const g = M().find(q, id); if (g) g.clip.text = Object.assign({}, g.clip.text || {}, { words: v }); }, { save: true });
    placeTyping();
  });
  field.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Escape' || (e.key === 'Enter' && (e.ctrlKey || e.metaKey))) { e.preventDefault(); endTyping(true); }
  });
  field.addEventListener('blur', () => { if (typing && typing.el === field && document.hasFocus()) endTyping(true); });
  overSig = '';
  paintOver();
  dirty();
  if (!field.isConnected) ui.over.append(field);
  placeTyping();
  field.focus();
  field.select();
}

function placeTyping() {
  if (!typing) return;
  const p = P();
  const f = p && M().find(p, typing.id);
  if (!f || !root.FennText) return;
  const a = M().at(f.clip, S().time);
  const b = root.FennText.box(a, W, H);
  const st = Object.assign({}, root.FennText.DEFAULT, f.clip.text || {});
  const mid = screenOf(b.cx, b.cy);
  Object.assign(typing.el.style, {
    left: mid.x + 'px', top: mid.y + 'px',
    width: Math.ceil(b.textW) + 2 + 2 * b.padX + 'px', height: Math.ceil(b.textH) + 2 * b.padY + 'px',
    padding: b.padY + 'px ' + b.padX + 'px',
    transform: 'translate(-50%, -50%) rotate(' + b.rot + 'deg) scale(' + b.scale * size.k + ')',
    font: b.font, lineHeight: b.line + 'px', textAlign: st.align, color: st.color, caretColor: st.color,
    background: st.box ? st.boxColor : 'transparent', borderRadius: st.box ? b.radius + 'px' : '0',
    webkitTextStroke: b.outline > 0 ? 2 * b.outline + 'px ' + st.outlineColor : '',
  });
}

function endTyping(keepWords) {
  const t = typing;
  if (!t) return;
  typing = null;
  t.el.remove();
  const p = P();
  const f = p && M().find(p, t.id);
  const words = t.el.value;
  if (!keepWords || !f || !words.trim()) { if (S().isLive) S().cancelLive(); }
  else if (S().isLive) S().commit('Words');
  overSig = '';
  dirty();
}

// ---- Opening, changes and time ----

function remake() {
  const p = P();
  const made = p ? makeRuns(p) : { runs: [], byClip: new Map() };
  runs = made.runs;
  runOf = made.byClip;
  const ids = new Set(runOf.keys());
  for (const id of [...sprites.keys()]) if (!ids.has(id) && !(p && M().find(p, id))) sprites.delete(id);
  for (const id of [...mixes.keys()]) if (!ids.has(id)) mixes.delete(id);
  if (gl) for (const key of gl.keys()) if (key.startsWith('t:') && !sprites.has(key.slice(2))) gl.drop(key);
}

function opened(p) {
  endTyping(false);
  clk.playing = false;
  clk.holding = 0;
  for (const s of slots.slice()) dropSlot(s);
  urls.clear(); broken.clear(); played.clear(); copying.clear(); fullRange.clear(); unread.clear(); pics.clear(); sprites.clear(); mixes.clear(); shown.clear(); retired.clear(); noWebAudio.clear();
  if (gl) for (const key of gl.keys()) gl.drop(key);
  drawn = false; whole = false; standIn = false; drawnAt = null; coverPic = null;
  openedAt = now();
  project = p;
  if (isFull) full(false);
  if (ui.root) ui.root.classList.remove('playing');
  remake();
  if (p) askCover(p);
  overSig = '';
  plate();
  bar();
  fit();
  dirty();
}

async function askCover(p) {
  const pic = { img: new Image(), ready: false, done: false };
  coverPic = pic;
  try {
    const r = await root.app.fenn.projects();
    const list = (r && (r.list || (r.ok && r.ok.list))) || [];
    const entry = list.find((x) => x && x.id === p.id);
    if (coverPic !== pic || !entry || !entry.cover) { pic.done = true; dirty(); return; }
    if (!homeOf(entry.cover)) pic.img.crossOrigin = 'anonymous';
    pic.img.onload = () => { pic.ready = coverPic === pic; pic.done = true; dirty(); };
    pic.img.onerror = () => { pic.done = true; dirty(); };
    pic.img.src = entry.cover;
  } catch (_) {
    pic.done = true;
    dirty();
  }
}

function timeMoved(t, how) {
  bar();
  if (fromClock) return;
  if (typing && !typing.here(t)) endTyping(true);
  clk.movedAt = now();
  clk.play++;
  if (clk.playing) {
    clk.from = t;
    clk.since = now();
  }
  dirty();
}

function changed(p) {
  if (p !== project) project = p;
  remake();
  if (clk.playing) { clk.from = S().time; clk.since = now(); }
  if (typing && !M().find(p, typing.id)) endTyping(false);
  plate();
  bar();
  // The area's size is followed by its resize observer, so a change fits again only when the
  // format changed: the live steps of a drag never make the page work out its layout.
  if (formatKey(p) !== fitFor) fit();
  dirty();
}

// ---- Cover and the picture for reading ----

const within = (pr, ms) => Promise.race([pr, new Promise((_, no) => setTimeout(() => no(new Error('late')), ms))]);

async function cover() {
  const p = built ? P() : null;
  if (!p || !(lengthOf(p) > 0)) return null;
  const len = lengthOf(p);
  const f = p.format;
  const k = COVER_SIDE / Math.max(f.w, f.h);
  const CW = Math.max(2, Math.round(f.w * k)), CH = Math.max(2, Math.round(f.h * k));
  let g = null;
  const videos = new Map();
  const images = new Map();
  try {
    g = root.GLCompose.create({});
    g.size(CW, CH);
    if (root.FennText) await root.FennText.ready();
    const first = Math.min(len, ...(p.tracks || []).filter((t) => t.kind !== 'audio' && !t.hidden)
      .flatMap((t) => (t.clips || []).map((c) => c.start)));
    const times = [];
    for (const t of [0, first, 0.5, 1, 2, len / 2]) if (t < len && !times.includes(t)) times.push(t);
    let firstShot = null;
    const small = document.createElement('canvas');
    small.width = 16; small.height = 16;
    const sg = small.getContext('2d', { willReadFrequently: true });
    for (const t of times) {
      const entries = M().layersAt(p, t);
      for (const e of entries) {
        const m = e.media;
        if (!m || m.missing || broken.has(m.path)) continue;
        if (e.clip.type === 'image' && !images.has(m.path)) images.set(m.path, await coverImage(m.path));
        if (e.clip.type === 'video') {
          let v = videos.get(e.clip.id);
          if (v === undefined) { v = await coverVideo(m.path); videos.set(e.clip.id, v); }
          if (v) await coverSeek(v, e.time);
        }
      }
      const layers = scene(p, t, CW, CH, {
        cover: true,
        image: (m) => images.get(m.path) || null,
        video: (e) => {
          const v = videos.get(e.clip.id);
          return v && v.readyState >= 2 ? { src: v, key: 'c:' + e.clip.id, ver: Math.random(), full: !!v.full } : null;
        },
      });
      g.draw({ bg: f.bg || '#000000', layers });
      const url = g.canvas.toDataURL('image/jpeg', 0.82);
      sg.clearRect(0, 0, 16, 16);
      sg.drawImage(g.canvas, 0, 0, 16, 16);
      if (!flatPixels(sg.getImageData(0, 0, 16, 16).data)) return P() === p ? url : null;
      if (!firstShot) firstShot = url;
    }
    return P() === p ? firstShot : null;
  } catch (_) {
    return null;
  } finally {
    for (const v of videos.values()) if (v) { v.pause(); v.removeAttribute('src'); try { v.load(); } catch (_) { /* gone */ } v.remove(); }
    if (g) g.dispose();
  }
}

// The preview's own picture of the file, once it is decoded (see picOf): an element of its own
// would share the decoding the preview may have started, and go to WebGL in the middle of it.
async function coverImage(path) {
  const pic = picOf(path);
  try {
    await within(pic.over, 5000);
  } catch (_) { return null; }
  return pic.ready ? pic : null;
}
async function coverVideo(path) {
  try {
    const u = await urlOf(path);
    const v = document.createElement('video');
    v.muted = true; v.playsInline = true; v.preload = 'auto';
    if (!homeOf(u)) v.crossOrigin = 'anonymous';
    v.full = fullRange.has(path);
    if (ui.pool) ui.pool.append(v);
    await within(new Promise((ok, no) => { v.onloadeddata = ok; v.onerror = no; v.src = u; }), 5000);
    return v;
  } catch (_) { return null; }
}
async function coverSeek(v, s) {
  try {
    const to = clamp(s + 0.001, 0, Math.max(0, v.duration - 0.005));
    await within(new Promise((ok) => {
      if (Math.abs(v.currentTime - to) < 1e-4 && v.readyState >= 2) return ok();
      v.addEventListener('seeked', ok, { once: true });
      v.currentTime = to;
    }), 4000);
    await new Promise((r) => setTimeout(r, 40));
  } catch (_) { /* drawn as it stands */ }
}

function frame(max) {
  const most = max > 0 ? max : FRAME_SIDE;
  if (!drawn || !gl || !gl.again()) return null;
  const c = gl.canvas;
  const k = Math.min(1, most / Math.max(c.width, c.height));
  const w = Math.max(1, Math.round(c.width * k)), h = Math.max(1, Math.round(c.height * k));
  if (!readCanvas) readCanvas = document.createElement('canvas');
  if (readCanvas.width !== w) readCanvas.width = w;
  if (readCanvas.height !== h) readCanvas.height = h;
  const g = readCanvas.getContext('2d', { willReadFrequently: true });
  g.clearRect(0, 0, w, h);
  g.drawImage(c, 0, 0, w, h);
  return readCanvas;
}

function state() {
  return {
    // How long the picture has been late, in ms: never 0 while it is (it may have become late
    // this very millisecond), since 0 says it is not.
    playing: clk.playing, holding: !!clk.holding, late: clk.lateSince ? Math.max(1, Math.round(now() - clk.lateSince)) : 0,
    drawnAt, draws, pictures, flat: !!(gl && gl.flat), size: Object.assign({ W, H }, size), broken: [...broken], standIn, shown: [...shown.keys()],
    slots: slots.map((s) => ({
      id: s.id, kind: s.kind, key: s.key, path: s.path, ready: s.ready, seeking: s.seeking, paused: s.el.paused,
      at: s.at, rate: s.rate, volume: s.el.volume, muted: s.el.muted, off: s.off, boosted: !!s.chain, full: s.full,
      time: s.el.currentTime,
    })),
  };
}

function redraw() { dirty(); }

// ---- Mounting ----

function build() {
  ui.root = el('div', 'st');
  ui.area = el('div', 'st-area');
  ui.pool = el('div', 'st-pool');
  ui.pool.setAttribute('aria-hidden', 'true');
  ui.empty = el('div', 'st-empty');
  ui.empty.innerHTML = ICON.film;
  ui.empty.append(el('div', 'st-empty-title', { textContent: WORDS.empty }), el('div', 'st-empty-sub', { textContent: WORDS.emptySub }));
  ui.over = el('div', 'st-over');
  ui.area.append(ui.pool, ui.empty, ui.over);
  ui.bar = el('div', 'st-bar');
  const time = el('div', 'st-time');
  ui.now = el('b', '', { textContent: '0:00.00' });
  ui.now.dataset.now = '';
  ui.of = el('span', '', { textContent: '/ 0:00.00' });
  ui.of.dataset.of = '';
  time.append(ui.now, ' ', ui.of);
  ui.play = el('button', 'st-play', { type: 'button' });
  ui.play.dataset.do = 'play';
  ui.right = el('div', 'st-right');
  ui.shape = el('select', 'st-shape');
  ui.shape.setAttribute('aria-label', WORDS.shape);
  ui.shape.title = WORDS.shape;
  ui.fill = el('button', 'st-ib', { type: 'button' });
  ui.fill.dataset.do = 'full';
  ui.right.append(ui.shape, ui.fill);
  ui.bar.append(time, ui.play, ui.right);
  ui.root.append(ui.area, ui.bar);
  built = true;

  if (root.Guides && root.Guides.mount) root.Guides.mount(ui.area, ui.right);
  gl = root.GLCompose.create({
    onRestored: () => { clk.dirty = true; dirty(); },
    // Drawing the flat way is told once, not only written in the log.
    onSwap: () => {
      if (!flatTold && root.toast) { flatTold = true; root.toast(WORDS.flat, true); }
      dirty();
    },
  });
  gl.canvas.classList.add('st-canvas');
  gl.canvas.hidden = true;
  ui.area.insertBefore(gl.canvas, ui.empty);

  if (typeof ResizeObserver === 'function') new ResizeObserver(() => fit()).observe(ui.area);
  if (root.FennText) root.FennText.ready().then(() => { sprites.clear(); dirty(); });

  ui.play.addEventListener('click', () => { ui.play.blur(); if (P()) S().toggle(); });
  ui.fill.addEventListener('click', () => { ui.fill.blur(); full(!isFull); });
  ui.shape.addEventListener('change', chooseShape);

  ui.area.addEventListener('pointerdown', press);
  ui.area.addEventListener('pointermove', moveTo);
  ui.area.addEventListener('pointerup', (e) => release(e, false));
  ui.area.addEventListener('pointercancel', (e) => release(e, true));
  ui.area.addEventListener('lostpointercapture', (e) => { if (drag && drag.id === e.pointerId) release(e, false); });
  ui.area.addEventListener('dblclick', (e) => {
    if (!P() || e.target.closest('.st-gone, .st-type')) return;
    const top = topAt(canvasPoint(e));
    if (top && top.clip.type === 'text') editText(top.id);
  });
  // A file the library finds gone stops being drawn and says so; one that is back is tried again.
  window.addEventListener('fenn-missing', () => { if (!P()) return; remake(); overSig = ''; dirty(); });
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (drag) { e.stopPropagation(); e.preventDefault(); release(e, true); return; }
    if (isFull && !root.modalOpen && !typing) { e.stopPropagation(); e.preventDefault(); full(false); }
  }, true);

  const s = S();
  s.on('project', opened);
  s.on('change', changed);
  s.on('live', changed);
  s.on('select', () => { overSig = ''; paintOver(); });
  s.on('playing', (on) => { if (on) startPlay(); else stopPlay(); });
  s.on('time', timeMoved);
  const fenn = root.app && root.app.fenn;
  if (fenn && fenn.onCopyReady) fenn.onCopyReady((r) => copyReady(r && r.path));

  const K = root.FennKeys;
  if (K && K.do) {
    const when = (fn) => () => { if (P()) fn(); };
    const go = (t) => S().seek(t);
    K.do('play', when(() => S().toggle()));
    K.do('frame.back', when(() => { S().pause(); go(S().time - 1 / fpsOf(P())); }));
    K.do('frame.next', when(() => { S().pause(); go(S().time + 1 / fpsOf(P())); }));
    K.do('jump.back', when(() => go(S().time - 1)));
    K.do('jump.next', when(() => go(S().time + 1)));
    K.do('go.start', when(() => go(0)));
    K.do('go.end', when(() => go(lengthOf(P()))));
  }
  setInterval(watch, WATCH);
  if (P()) opened(P());
}

function mount(where) {
  // Without the project model and the compositor there is nothing to draw.
  if (!where || !M() || !root.GLCompose || !S()) return;
  if (!built) build();
  ui.home = where;
  if (!isFull) where.append(ui.root);
  bar();
  fit();
}

root.Stage = Object.freeze({
  mount, cover, editText, frame, full, state, redraw,
  get gl() { return gl; },
});
})();
