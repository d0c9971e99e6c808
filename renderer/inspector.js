// Inspector: the settings panel on the right of the editor, for the picked clips or, with nothing
// picked, for the project. Every control reads the project Session holds and writes through
// Session.edit, or Session.live and a commit while it slides. Controls are drawn once for each
// pick and afterwards only told their new values, so a drag is never cut short. Other pages add
// their own sections through the kit the panel hands them. The colour rows, the colour mixer
// and the crop dialog live here too.
(function () {
'use strict';

// ---- Pure maths (node loads these for the tests) --------------------------------------------

const SWATCHES = ['#ffffff', '#000000', '#ffd60a', '#ff9f0a', '#ff453a', '#ff375f', '#32d74b', '#0a84ff'];
const CROPS = [['free', 'Free', 0], ['1:1', '1:1', 1], ['9:16', '9:16', 9 / 16], ['16:9', '16:9', 16 / 9], ['4:5', '4:5', 4 / 5], ['4:3', '4:3', 4 / 3]];
const MIN = 0.05;
const SHAPES = [['9:16', 1080, 1920], ['16:9', 1920, 1080], ['1:1', 1080, 1080], ['4:5', 1080, 1350], ['3:4', 1080, 1440], ['4:3', 1440, 1080]];
const HEX = /^#[0-9a-fA-F]{6}$/;

const clamp = (v, lo, hi) => Math.max(lo, Math.min(v, hi));

// A typed number: blanks dropped, a comma read as a decimal point; NaN when it isn't one.
function readNumber(text) {
  const t = String(text === undefined || text === null ? '' : text).replace(/\s+/g, '').replace(/,/g, '.');
  if (!/^[-+]?(\d+\.?\d*|\.\d+)$/.test(t)) return NaN;
  return Number(t);
}

// What an arrow key adds to a slider's shown value.
function arrowStep(digits, shift) {
  const one = digits > 0 ? 0.1 : 1;
  return shift ? one * 10 : one;
}

function toHsv(code) {
  const r = parseInt(code.slice(1, 3), 16) / 255;
  const g = parseInt(code.slice(3, 5), 16) / 255;
  const b = parseInt(code.slice(5, 7), 16) / 255;
  const v = Math.max(r, g, b);
  const d = v - Math.min(r, g, b);
  const s = v === 0 ? 0 : d / v;
  let h = 0;
  if (d !== 0) {
    if (v === r) h = 60 * ((((g - b) / d) + 6) % 6);
    else if (v === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
  }
  return [h, s, v];
}

function toHex(hsv) {
  const [h, s, v] = hsv;
  let out = '#';
  for (const n of [5, 3, 1]) {
    const k = (n + h / 60) % 6;
    const c = v - v * s * Math.max(0, Math.min(k, 4 - k, 1));
    out += Math.round(c * 255).toString(16).padStart(2, '0');
  }
  return out;
}

// The code a person typed, or null: trimmed, a number sign put in front when missing.
function typedColour(text) {
  let t = String(text || '').trim();
  if (t && t[0] !== '#') t = '#' + t;
  return HEX.test(t) ? t.toLowerCase() : null;
}

// The kept part of a picture with a shape's lock: the kept width over height in parts of the
// picture is want = lock / (file width / file height); the box keeps its middle, then moves
// inside the picture.
function lockBox(e, want) {
  const mx = (e.l + e.r) / 2;
  const my = (e.t + e.b) / 2;
  let h = Math.min(1, 1 / want);
  let w = h * want;
  if (w > 1) { w = 1; h = 1 / want; }
  const l = clamp(mx - w / 2, 0, 1 - w);
  const t = clamp(my - h / 2, 0, 1 - h);
  return { l, t, r: l + w, b: t + h };
}

// Moves the whole box by parts of the picture, held inside it.
function moveBox(e, dx, dy) {
  const w = e.r - e.l;
  const h = e.b - e.t;
  const l = clamp(e.l + dx, 0, 1 - w);
  const t = clamp(e.t + dy, 0, 1 - h);
  return { l, t, r: l + w, b: t + h };
}

// Moves the edges a handle holds ('l', 'r', 't', 'b' or a corner such as 'tl') from the box e0
// by dx, dy parts of the picture; with a lock (want > 0) the box keeps its shape.
function dragEdges(e0, handle, dx, dy, want) {
  const e = Object.assign({}, e0);
  const L = handle.includes('l'), R = handle.includes('r'), T = handle.includes('t'), B = handle.includes('b');
  if (L) e.l = clamp(e0.l + dx, 0, e.r - MIN);
  if (R) e.r = clamp(e0.r + dx, e.l + MIN, 1);
  if (T) e.t = clamp(e0.t + dy, 0, e.b - MIN);
  if (B) e.b = clamp(e0.b + dy, e.t + MIN, 1);
  if (want > 0) {
    const roomX = L ? e.r : 1 - e.l;
    const roomY = T ? e.b : 1 - e.t;
    const w = clamp(Math.max(e.r - e.l, (e.b - e.t) * want), MIN, Math.min(roomX, roomY * want));
    if (L) e.l = e.r - w; else e.r = e.l + w;
    const h = w / want;
    if (T) e.t = e.b - h; else e.b = e.t + h;
  }
  return e;
}

// The clip's crop from the kept part's edges.
function cropOf(e) {
  const side = (v) => (v < 0.002 ? 0 : Math.round(v * 10000) / 10000);
  return { l: side(e.l), t: side(e.t), r: side(1 - e.r), b: side(1 - e.b) };
}

// Where the colour mixer opens beside its button.
function mixerPlace(btn, w, h, W, H) {
  const left = Math.max(6, Math.min(btn.right - w, W - w - 6));
  let top = btn.bottom + 6;
  if (top + h > H - 6) top = Math.max(6, btn.top - 6 - h);
  return { left, top };
}

// The project shape whose width over height is within 0.005 of the project's, or ''.
function shapeOf(w, h) {
  const r = w / h;
  const s = SHAPES.find((x) => Math.abs(x[1] / x[2] - r) <= 0.005);
  return s ? s[0] : '';
}

const MATHS = { SWATCHES, CROPS, SHAPES, MIN, readNumber, arrowStep, toHsv, toHex, typedColour, lockBox, moveBox, dragEdges, cropOf, mixerPlace, shapeOf };
if (typeof window === 'undefined' || typeof document === 'undefined') {
  if (typeof module !== 'undefined' && module.exports) module.exports = MATHS;
  return;
}

(function styleSheet(name) {
  if (document.querySelector('link[href="' + name + '"]')) return;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = name;
  document.head.append(link);
})('inspector.css');

// ---- Panel state ---------------------------------------------------------------------------

const DEF = { volume: 1, muted: false, fadeIn: 0, fadeOut: 0, x: 0, y: 0, scale: 1, rot: 0, opacity: 1, flipH: false, flipV: false, fit: 'fit', speed: 1 };
const OPEN = { zoom: true, place: true, speed: true, sound: true, music: true, voice: true, words: true, style: true, project: true, files: false };
const STORE = 'fenn.sections';
const FPS_LIST = [24, 25, 30, 50, 60];
const ICON = {
  project: '<rect x="6" y="3.5" width="12" height="17" rx="3" fill="none" stroke="currentColor" stroke-width="1.8"/>',
  video: '<path d="M4 7a3 3 0 0 1 3-3h10a3 3 0 0 1 3 3v10a3 3 0 0 1-3 3H7a3 3 0 0 1-3-3z" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M10 9v6l5-3z" fill="currentColor"/>',
  image: '<rect x="4" y="5" width="16" height="14" rx="3" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M6 17l4.5-5 3 3 2-2 3 4" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linejoin="round"/>',
  audio: '<path d="M9 17V6l10-2v11" fill="none" stroke="currentColor" stroke-width="1.8"/><circle cx="6.5" cy="17" r="2.5" fill="none" stroke="currentColor" stroke-width="1.8"/><circle cx="16.5" cy="15" r="2.5" fill="none" stroke="currentColor" stroke-width="1.8"/>',
  text: '<path d="M5 6h14M12 6v13M9 19h6" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round"/>',
  many: '<rect x="3.5" y="7" width="11" height="11" rx="2.5" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M8 4.5h9a2.5 2.5 0 0 1 2.5 2.5v9" fill="none" stroke="currentColor" stroke-width="1.8"/>',
  close: '<path d="M14.5 6l-6 6 6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>',
  diamond: '<path d="M12 4l8 8-8 8-8-8z" fill="currentColor"/>',
  prev: '<path d="M14.5 6l-6 6 6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>',
  next: '<path d="M9.5 6l6 6-6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>',
  plus: '<path d="M12 6v12M6 12h12" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round"/>',
  warn: '<path d="M12 4l9 16H3z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/><path d="M12 10v4.5M12 17v.5" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>',
};

const st = { root: null, body: null, ids: [], drawnFor: null, refs: [], pending: null, open: null, mixer: null, warned: false };

const S = () => window.Session;
const M = () => window.FennModel;
// Nothing is drawn without the project model (a page without it has no projects to show).
const project = () => (S() && M() ? S().project : null);
const say = (text, isErr) => { if (typeof window.toast === 'function') window.toast(text, !!isErr); };
const fpsOf = (p) => (p && p.format && p.format.fps > 0 ? p.format.fps : 30);
const visual = (c) => !!c && (c.type === 'video' || c.type === 'image');
const mediaOf = (p, c) => (c && c.media ? (p.media || []).find((m) => m.id === c.media) || null : null);
const fileSound = (p, c) => c.type === 'audio' || (c.type === 'video' && !c.freeze && !!(mediaOf(p, c) || {}).sound);

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = text;
  return e;
}
function svg(name) {
  const s = el('span', 'in-icon');
  s.innerHTML = '<svg viewBox="0 0 24 24" aria-hidden="true">' + (ICON[name] || '') + '</svg>';
  return s;
}
function node(html) {
  const t = document.createElement('template');
  t.innerHTML = String(html).trim();
  return t.content.firstElementChild;
}

function sections() {
  if (st.open) return st.open;
  st.open = Object.assign({}, OPEN);
  try {
    const kept = JSON.parse(window.localStorage.getItem(STORE) || 'null');
    if (kept && typeof kept === 'object') for (const k of Object.keys(kept)) st.open[k] = kept[k] === true;
  } catch (_) { /* the stored memory only changes how the panel looks */ }
  return st.open;
}
function remember(key, on) {
  sections()[key] = on;
  try { window.localStorage.setItem(STORE, JSON.stringify(st.open)); } catch (_) { /* as above */ }
}

// ---- Picks, shown values and changes --------------------------------------------------------

function clipsOf(ids) {
  const p = project();
  if (!p) return [];
  return (ids || st.ids).map((id) => { const f = M().find(p, id); return f ? f.clip : null; }).filter(Boolean);
}
function one() { const c = clipsOf(); return c.length === 1 ? c[0] : null; }
function hasKeys(c, key) { return !!(c.keys && Array.isArray(c.keys[key]) && c.keys[key].length); }
function shownTime(c) {
  const p = project();
  return clamp(S().time, c.start, c.start + c.dur - 1 / fpsOf(p));
}
function inside(c) { const t = S().time; return t > c.start - 0.000001 && t < c.start + c.dur - 0.000001; }
function shown(c, key) {
  if (hasKeys(c, key)) return M().valueOf(c, key, shownTime(c));
  return c[key] === undefined || c[key] === null ? DEF[key] : c[key];
}
function writeProp(p, c, key, v) {
  if (hasKeys(c, key)) M().setKey(p, c.id, key, shownTime(c), v);
  else c[key] = v;
}
// Before a keyed value changes: one clip, the playhead outside it and keys there: the playhead
// goes onto the clip, where the new key can be seen.
function ontoClip(keys) {
  const c = one();
  if (!c || inside(c) || !keys.some((k) => hasKeys(c, k))) return;
  S().seek(shownTime(c));
}

function common(read, list) {
  const cs = list || clipsOf();
  if (!cs.length) return null;
  const first = read(cs[0]);
  return cs.every((c) => read(c) === first) ? first : null;
}

function flush() {
  if (st.pending === null) return;
  const label = st.pending;
  st.pending = null;
  S().commit(label);
}

function edit(label, fn, list) {
  flush();
  const ids = (list || st.ids).slice();
  return S().edit(label, (p) => {
    for (const id of ids) { const f = M().find(p, id); if (f) fn(f.clip, p); }
  });
}

function live(label, fn, list, opts) {
  st.pending = label;
  const ids = (list || st.ids).slice();
  return S().live((p) => {
    for (const id of ids) { const f = M().find(p, id); if (f) fn(f.clip, p); }
  }, opts);
}

function projectEdit(label, fn) { flush(); return S().edit(label, fn); }
function projectLive(label, fn) { st.pending = label; return S().live(fn); }

function refresh(fn) {
  st.refs.push(fn);
  fn();
}

// ---- The kit: sections, sliders, choices, switches and rows ----------------------------------

function section(key, name, parts, reset) {
  const sec = el('section', 'in-sec');
  sec.dataset.sec = key;
  const headBtn = el('button', 'in-sec-head');
  headBtn.type = 'button';
  headBtn.append(el('span', 'in-sec-name', name), svg('next'));
  const body = el('div', 'in-sec-body');
  for (const part of parts || []) if (part) body.append(part);
  if (reset) {
    const r = el('button', 'btn small ghost in-reset', 'Reset');
    r.type = 'button';
    r.addEventListener('click', reset);
    body.append(r);
  }
  const set = (on) => {
    sec.classList.toggle('open', on);
    headBtn.setAttribute('aria-expanded', on ? 'true' : 'false');
    body.hidden = !on;
  };
  set(!!sections()[key]);
  headBtn.addEventListener('click', () => {
    const on = !sec.classList.contains('open');
    set(on);
    remember(key, on);
  });
  sec.append(headBtn, body);
  return sec;
}

function slider(o) {
  const digits = o.digits || 0;
  const show = o.show || ((v) => v);
  const parse = o.parse || ((v) => v);
  const top = () => (o.top ? o.top() : o.max);
  const lo = () => (o.lo !== undefined ? o.lo : o.min);
  const hi = () => (o.hi !== undefined ? o.hi : top());
  const wrap = el('div', 'in-slider');
  const line = el('div', 'in-line');
  const name = el('span', 'in-name', o.name);
  name.title = 'Double click to set it back';
  const val = el('span', 'in-val');
  const num = el('input', 'in-num');
  num.type = 'text';
  num.inputMode = 'decimal';
  num.spellcheck = false;
  num.setAttribute('aria-label', o.name);
  val.append(num);
  if (o.unit) val.append(el('span', 'in-unit', o.unit));
  const range = el('input', 'in-range');
  range.type = 'range';
  range.min = String(o.min);
  range.max = String(o.max);
  range.step = String(o.step);
  range.setAttribute('aria-label', o.name);
  line.append(name);
  const bar = o.keys ? keyParts(o.keys, o.name) : null;
  if (bar && bar.bar) line.append(bar.bar);
  line.append(val);
  wrap.append(line, range);
  if (bar && bar.ease) wrap.append(bar.ease);

  let mixed = false;
  let now = null;   // the shown value now
  let typing = false;
  let skipBlur = false;
  const label = o.label || o.name;
  function write(shownValue) {
    if (o.before) o.before();
    const v = parse(shownValue);
    if (o.live) { st.pending = label; o.live(v); return; }
    live(label, (c, p) => o.write(c, v, p), o.ids ? o.ids() : undefined);
  }
  function paint() {
    const t = top();
    range.max = String(t);
    range.disabled = !(t > o.min);
    const v = o.read();
    mixed = v === null || v === undefined;
    now = mixed ? null : show(v);
    const at = mixed ? show(o.std) : now;
    if (!typing) num.value = mixed ? 'Mixed' : Number(now).toFixed(digits);
    range.value = String(at);
    const span = t - o.min;
    const part = span > 0 ? clamp((Number(range.value) - o.min) / span, 0, 1) : 0;
    range.style.setProperty('--fill', (part * 100).toFixed(2) + '%');
  }
  refresh(paint);
  range.addEventListener('input', () => write(Number(range.value)));
  range.addEventListener('change', () => { flush(); paint(); });
  const reset = () => { write(show(o.std)); flush(); paint(); };
  name.addEventListener('dblclick', reset);
  range.addEventListener('dblclick', reset);
  num.addEventListener('focus', () => { typing = true; num.select(); });
  num.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); num.blur(); }
    else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); skipBlur = true; num.blur(); }
    else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      e.preventDefault();
      const typed = readNumber(num.value);
      const from = Number.isFinite(typed) ? typed : now !== null ? now : show(o.std);
      const by = arrowStep(digits, e.shiftKey) * (e.key === 'ArrowUp' ? 1 : -1);
      const v = clamp(Math.round((from + by) * 1e6) / 1e6, lo(), hi());
      num.value = v.toFixed(digits);
      write(v);
    }
  });
  num.addEventListener('blur', () => {
    typing = false;
    if (skipBlur) { skipBlur = false; flush(); paint(); return; }
    const typed = readNumber(num.value);
    if (Number.isFinite(typed)) {
      const differs = mixed || now === null || typed.toFixed(digits) !== Number(now).toFixed(digits);
      if (differs) write(clamp(typed, lo(), hi()));
    }
    flush();
    paint();
  });
  return wrap;
}

const percent = { show: (v) => v * 100, parse: (v) => v / 100 };

function field(key, o) {
  return slider(Object.assign({
    std: DEF[key],
    read: () => common((c) => shown(c, key), o.list ? o.list() : undefined),
    before: () => ontoClip([key]),
    write: (c, v, p) => writeProp(p, c, key, v),
  }, o));
}

function seg(name, choices, read, pick) {
  const wrap = el('div', 'in-seg-row');
  if (name) wrap.append(el('span', 'in-name', name));
  const group = el('div', 'seg in-seg');
  group.setAttribute('role', 'group');
  if (name) group.setAttribute('aria-label', name);
  const buttons = choices.map((ch) => {
    const b = el('button', '', ch.words);
    b.type = 'button';
    b.dataset.value = String(ch.value);
    if (ch.tip) b.title = ch.tip;
    b.addEventListener('click', () => pick(ch.value));
    group.append(b);
    return b;
  });
  wrap.append(group);
  refresh(() => {
    const v = read();
    const text = v === null || v === undefined ? '\u0000' : String(v);
    for (const b of buttons) {
      const on = b.dataset.value === text;
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
  });
  return wrap;
}

function toggle(name, read, set) {
  const wrap = el('label', 'in-toggle');
  const box = el('input');
  box.type = 'checkbox';
  wrap.append(el('span', 'in-name', name), box);
  box.addEventListener('change', () => set(box.checked));
  refresh(() => { box.checked = !!read(); });
  return wrap;
}

function button(words, icon, fn) {
  const b = el('button', 'btn small in-btn');
  b.type = 'button';
  if (icon) b.append(typeof icon === 'string' ? svg(icon) : icon);
  b.append(el('span', '', words));
  b.addEventListener('click', fn);
  return b;
}

function row(parts) {
  const r = el('div', 'in-row');
  for (const p of parts) if (p) r.append(p);
  return r;
}

function only(part, show) {
  refresh(() => { part.hidden = !show(); });
  return part;
}

// ---- The key bar and the ease row ------------------------------------------------------------

const EASE_WORDS = [['both', 'Smooth'], ['linear', 'Linear'], ['in', 'Ease in'], ['out', 'Ease out'], ['hold', 'Hold']];

function keyTimesOf(p, c, props) {
  const set = new Set();
  for (const k of props) for (const t of M().keyTimes(p, c, k)) set.add(t);
  return [...set].sort((a, b) => a - b);
}

function keyParts(props, name) {
  const c = one();
  if (!c || !M().canKey(c, props[0])) return { bar: null, ease: null };
  const id = c.id;
  const bar = el('span', 'in-keys');
  const prev = el('button', 'in-key-arrow');
  prev.type = 'button';
  prev.title = 'Previous key';
  prev.setAttribute('aria-label', name + ': previous key');
  prev.append(svg('prev'));
  const dia = el('button', 'in-key');
  dia.type = 'button';
  dia.append(svg('diamond'));
  const next = el('button', 'in-key-arrow');
  next.type = 'button';
  next.title = 'Next key';
  next.setAttribute('aria-label', name + ': next key');
  next.append(svg('next'));
  bar.append(prev, dia, next);
  const clipNow = () => clipsOf([id])[0] || null;
  const half = () => 0.5 / fpsOf(project());
  function near(dir) {
    const q = clipNow();
    if (!q) return null;
    const now = S().time;
    const list = keyTimesOf(project(), q, props).filter((t) => (dir < 0 ? t < now - half() : t > now + half()));
    return list.length ? (dir < 0 ? list[list.length - 1] : list[0]) : null;
  }
  function here(q) {
    return inside(q) && props.some((k) => M().keyAt(project(), q, k, S().time));
  }
  refresh(() => {
    const q = clipNow();
    if (!q) return;
    const any = props.some((k) => hasKeys(q, k));
    const at = here(q);
    dia.classList.toggle('on', any);
    dia.classList.toggle('here', at);
    let tip = at ? 'Remove the key at the playhead' : 'Add a key at the playhead';
    if (!at && props[0] !== 'opacity' && window.FennKeys && window.FennKeys.label) {
      const l = window.FennKeys.label('key.add');
      if (l) tip += ' (' + l + ' keys all that move)';
    }
    dia.title = tip;
    dia.setAttribute('aria-label', tip);
    prev.hidden = next.hidden = !any;
    prev.disabled = near(-1) === null;
    next.disabled = near(1) === null;
  });
  dia.addEventListener('click', () => {
    flush();
    const q = clipNow();
    if (!q) return;
    if (!inside(q)) S().seek(shownTime(q));
    const t = S().time;
    if (here(clipNow())) {
      S().edit('Remove key', (p) => { for (const k of props) M().removeKey(p, id, k, t); });
    } else {
      S().edit('Add key', (p) => {
        for (const k of props) {
          const f = M().find(p, id);
          if (f && !M().keyAt(p, f.clip, k, t)) M().setKey(p, id, k, t, M().valueOf(f.clip, k, t));
        }
      });
    }
  });
  for (const [b, dir] of [[prev, -1], [next, 1]]) {
    b.addEventListener('click', () => {
      const t = near(dir);
      if (t === null) return;
      flush();
      S().pause();
      S().seek(t);
    });
  }
  const ease = el('label', 'in-ease');
  const sel = el('select');
  sel.title = 'How it gets from one key to the next, here';
  for (const [v, w] of EASE_WORDS) { const o = el('option', '', w); o.value = v; sel.append(o); }
  ease.append(el('span', 'in-name', 'Ease'), sel);
  const ruling = () => {
    const q = clipNow();
    if (!q) return null;
    for (const k of props) { const key = M().easeKey(project(), q, k, shownTime(q)); if (key) return key; }
    return null;
  };
  refresh(() => {
    const k = ruling();
    ease.hidden = !k;
    if (k && document.activeElement !== sel) sel.value = k.ease;
  });
  sel.addEventListener('change', () => {
    const q = clipNow();
    if (!q) return;
    const t = shownTime(q);
    flush();
    S().edit('Ease', (p) => { for (const k of props) M().setEase(p, id, k, t, sel.value); });
  });
  return { bar, ease };
}

// ---- Colour rows and the colour mixer --------------------------------------------------------

function colour(name, read, put) {
  const wrap = el('div', 'in-colour');
  wrap.append(el('span', 'in-name', name));
  const list = el('div', 'in-swatches');
  const buttons = SWATCHES.map((code) => {
    const b = el('button', 'in-swatch');
    b.type = 'button';
    b.style.background = code;
    b.dataset.code = code;
    b.setAttribute('aria-label', code);
    b.addEventListener('click', () => { put(code); flush(); });
    list.append(b);
    return b;
  });
  const more = el('button', 'in-swatch in-more');
  more.type = 'button';
  more.title = 'Another colour';
  more.setAttribute('aria-label', 'Another colour');
  more.append(svg('plus'));
  more.addEventListener('click', () => mixer(more, read(), put));
  list.append(more);
  wrap.append(list);
  refresh(() => {
    const v = read();
    const code = typeof v === 'string' ? v.toLowerCase() : '';
    let found = false;
    for (const b of buttons) {
      const on = b.dataset.code === code;
      found = found || on;
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    const other = !found && !!code;
    more.classList.toggle('on', other);
    more.style.background = other ? code : '';
  });
  return wrap;
}

function closeMixer() {
  const m = st.mixer;
  if (!m) return;
  st.mixer = null;
  m.box.remove();
  window.removeEventListener('pointerdown', m.outside, true);
  flush();
  if (m.giveBack && m.by.isConnected) m.by.focus({ preventScroll: true });
}

function mixer(by, start, put) {
  closeMixer();
  let hsv = typeof start === 'string' && HEX.test(start) ? toHsv(start) : [0, 0, 1];
  const box = el('div', 'in-mixer');
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-label', 'Colour');
  const sq = el('div', 'in-mix-square');
  sq.tabIndex = 0;
  sq.setAttribute('aria-label', 'Strength and brightness');
  const dot = el('span', 'in-mix-dot');
  sq.append(dot);
  const hue = el('input', 'in-mix-hue');
  hue.type = 'range';
  hue.min = '0';
  hue.max = '359';
  hue.step = '1';
  hue.setAttribute('aria-label', 'Colour');
  const code = el('input', 'in-mix-code');
  code.type = 'text';
  code.maxLength = 7;
  code.spellcheck = false;
  code.dataset.raw = '';
  code.setAttribute('aria-label', 'Colour code');
  const now = el('span', 'in-mix-now');
  const foot = el('div', 'in-mix-foot');
  foot.append(now, code);
  box.append(sq, hue, foot);
  function paint() {
    const hex = toHex(hsv);
    sq.style.background = toHex([hsv[0], 1, 1]);
    dot.style.left = (hsv[1] * 100) + '%';
    dot.style.top = ((1 - hsv[2]) * 100) + '%';
    hue.value = String(Math.round(hsv[0]));
    if (document.activeElement !== code) code.value = hex;
    now.style.background = hex;
  }
  function change(next) {
    hsv = next;
    paint();
    put(toHex(hsv));
  }
  function fromPointer(e) {
    const r = sq.getBoundingClientRect();
    change([hsv[0], clamp((e.clientX - r.left) / r.width, 0, 1), 1 - clamp((e.clientY - r.top) / r.height, 0, 1)]);
  }
  sq.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    sq.setPointerCapture(e.pointerId);
    sq.focus({ preventScroll: true });
    fromPointer(e);
  });
  sq.addEventListener('pointermove', (e) => { if (sq.hasPointerCapture(e.pointerId)) fromPointer(e); });
  sq.addEventListener('lostpointercapture', () => flush());
  sq.addEventListener('keydown', (e) => {
    const d = { ArrowLeft: [-0.02, 0], ArrowRight: [0.02, 0], ArrowDown: [0, -0.02], ArrowUp: [0, 0.02] }[e.key];
    if (!d) return;
    e.preventDefault();
    const s = clamp(hsv[1] + d[0], 0, 1);
    const v = clamp(hsv[2] + d[1], 0, 1);
    if (s !== hsv[1] || v !== hsv[2]) change([hsv[0], s, v]);
    flush();
  });
  hue.addEventListener('input', () => change([Number(hue.value), hsv[1] || 1, hsv[2] || 1]));
  hue.addEventListener('change', () => flush());
  code.addEventListener('input', () => {
    const c = typedColour(code.value);
    if (!c) return;
    hsv = toHsv(c);
    paint();
    put(c);
    flush();
  });
  code.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); st.mixer.giveBack = true; closeMixer(); }
  });
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); st.mixer.giveBack = true; closeMixer(); }
  });
  document.body.append(box);
  paint();
  const r = by.getBoundingClientRect();
  const at = mixerPlace(r, box.offsetWidth, box.offsetHeight, window.innerWidth, window.innerHeight);
  box.style.left = at.left + 'px';
  box.style.top = at.top + 'px';
  const m = {
    box, by, giveBack: false,
    outside: (e) => { if (!(e.target instanceof Node && (box.contains(e.target) || by.contains(e.target)))) closeMixer(); },
  };
  st.mixer = m;
  window.addEventListener('pointerdown', m.outside, true);
  sq.focus({ preventScroll: true });
  return box;
}

// ---- The crop dialog -------------------------------------------------------------------------

async function cropper(clip) {
  flush();
  S().pause();
  const p = project();
  const m = mediaOf(p, clip);
  if (!m || m.missing) return say('The file of this clip was moved or deleted.', true);
  const L = window.Library;
  let src = null;
  if (L && L.picture) {
    const t = clip.type === 'image' ? 0 : M().fileTime(clip, clamp(S().time, clip.start, clip.start + clip.dur - 0.05));
    try { src = await L.picture(m, t, 720); } catch (_) { src = null; }
  }
  if (!src) return say('This picture could not be read.', true);
  const id = clip.id;
  const c0 = clip.crop || { l: 0, t: 0, r: 0, b: 0 };
  let e = { l: c0.l || 0, t: c0.t || 0, r: 1 - (c0.r || 0), b: 1 - (c0.b || 0) };
  let lock = 0;
  const aspect = m.w > 0 && m.h > 0 ? m.w / m.h : 16 / 9;
  const want = () => lock / aspect;
  const card = window.openModal(
    '<h2>Crop</h2><p class="muted">Drag the edges. What is dark is cut off.</p>' +
    '<div class="in-crop-stage"><img alt=""><div class="in-crop-box" tabindex="0" aria-label="The part that stays"></div></div>' +
    '<div class="seg in-crop-shapes" role="group" aria-label="Shape"></div>' +
    '<div class="actions"><button type="button" class="btn ghost" data-crop="reset">Reset</button><span class="spacer"></span>' +
    '<button type="button" class="btn ghost" data-crop="cancel">Cancel</button>' +
    '<button type="button" class="btn primary" data-crop="ok">Crop</button></div>', 'in-crop-card');
  const stage = card.querySelector('.in-crop-stage');
  const img = stage.querySelector('img');
  const boxEl = stage.querySelector('.in-crop-box');
  img.src = src;
  const width = Math.min(card.clientWidth - 48, 0.52 * window.innerHeight * aspect);
  stage.style.width = Math.max(80, width) + 'px';
  stage.style.aspectRatio = String(aspect);
  for (const h of ['tl', 't', 'tr', 'r', 'br', 'b', 'bl', 'l']) {
    const d = el('span', 'in-crop-h h-' + h);
    d.dataset.h = h;
    boxEl.append(d);
  }
  const shapes = card.querySelector('.in-crop-shapes');
  for (const [key, words, value] of CROPS) {
    const b = el('button', '', words);
    b.type = 'button';
    b.dataset.shape = key;
    b.dataset.lock = String(value);
    shapes.append(b);
  }
  function paint() {
    boxEl.style.left = (e.l * 100) + '%';
    boxEl.style.top = (e.t * 100) + '%';
    boxEl.style.width = ((e.r - e.l) * 100) + '%';
    boxEl.style.height = ((e.b - e.t) * 100) + '%';
    for (const b of shapes.children) {
      const on = Number(b.dataset.lock) === lock;
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
  }
  paint();
  shapes.addEventListener('click', (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('[data-shape]');
    if (!b) return;
    lock = Number(b.dataset.lock);
    if (lock > 0) e = lockBox(e, want());
    paint();
  });
  boxEl.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0) return;
    ev.preventDefault();
    const handle = ev.target instanceof Element && ev.target.dataset.h ? ev.target.dataset.h : '';
    const r = stage.getBoundingClientRect();
    const x0 = ev.clientX, y0 = ev.clientY, from = Object.assign({}, e);
    boxEl.setPointerCapture(ev.pointerId);
    const move = (mv) => {
      const dx = (mv.clientX - x0) / r.width, dy = (mv.clientY - y0) / r.height;
      e = handle ? dragEdges(from, handle, dx, dy, lock > 0 ? want() : 0) : moveBox(from, dx, dy);
      paint();
    };
    const up = () => {
      boxEl.removeEventListener('pointermove', move);
      boxEl.removeEventListener('pointerup', up);
      boxEl.removeEventListener('pointercancel', up);
    };
    boxEl.addEventListener('pointermove', move);
    boxEl.addEventListener('pointerup', up);
    boxEl.addEventListener('pointercancel', up);
  });
  boxEl.addEventListener('keydown', (ev) => {
    const d = { ArrowLeft: [-0.01, 0], ArrowRight: [0.01, 0], ArrowUp: [0, -0.01], ArrowDown: [0, 0.01] }[ev.key];
    if (!d) return;
    ev.preventDefault();
    e = moveBox(e, d[0], d[1]);
    paint();
  });
  card.addEventListener('click', (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('[data-crop]');
    if (!b) return;
    if (b.dataset.crop === 'reset') { e = { l: 0, t: 0, r: 1, b: 1 }; lock = 0; paint(); return; }
    window.closeModal();
    if (b.dataset.crop === 'ok') {
      const crop = cropOf(e);
      edit('Crop', (c) => { c.crop = crop; }, [id]);
    }
  });
  return card;
}

// ---- Drawing ---------------------------------------------------------------------------------

function mount(root) {
  st.root = root;
  root.classList.add('in-panel');
  st.body = el('div', 'in-body');
  root.replaceChildren(st.body);
  const s = S();
  s.on('select', () => {
    flush();
    const p = project();
    if (!p) return;
    if (p.id + ':' + pickedIds(p).join(',') !== st.drawnFor) {
      st.body.scrollTop = 0;
      draw();
    }
  });
  s.on('project', () => { st.pending = null; st.drawnFor = null; });
  s.on('live', update);
  s.on('change', update);
  s.on('time', () => { if (st.ids.length) update(); });
  document.addEventListener('pointerdown', (e) => {
    if (st.pending === null) return;
    const t = e.target;
    if (t instanceof Node && (root.contains(t) || (st.mixer && st.mixer.box.contains(t)))) return;
    flush();
  }, true);
}

function pickedIds(p) { return S().sel.filter((id) => M().find(p, id)); }

function draw() {
  if (!st.body) return;
  const p = project();
  closeMixer();
  st.refs = [];
  if (!p) { st.body.replaceChildren(); st.drawnFor = null; return; }
  const top = st.body.scrollTop;
  st.ids = pickedIds(p);
  st.drawnFor = p.id + ':' + st.ids.join(',');
  st.body.replaceChildren();
  st.warned = false;
  st.body.append(drawHead(p));
  const cs = clipsOf();
  const parts = cs.length ? clipSections(p, cs) : projectSections(p);
  for (const part of parts) if (part) st.body.append(part);
  st.body.scrollTop = top;
}

function update() {
  const p = project();
  if (!st.body) return;
  if (!p) { if (st.drawnFor !== null) draw(); return; }
  if (p.id + ':' + pickedIds(p).join(',') !== st.drawnFor) return draw();
  if (st.warned) {
    const c = one();
    const m = c ? mediaOf(p, c) : null;
    if (!m || !m.missing) return draw();
  }
  for (const fn of st.refs) fn();
}

function drawHead(p) {
  const cs = clipsOf();
  const h = el('header', 'in-head');
  let icon = 'project', title = 'Project', line = p.name || '';
  if (cs.length === 1) {
    const c = cs[0];
    const m = mediaOf(p, c);
    icon = c.type;
    title = { video: 'Video', image: 'Picture', audio: 'Sound', text: 'Text' }[c.type] || 'Clip';
    line = c.type === 'text' ? String((c.text && c.text.words) || '').split('\n')[0] : (m && m.name) || '';
  } else if (cs.length > 1) {
    icon = 'many';
    title = cs.length + ' picked';
    line = 'Changes go to all of them.';
  }
  const words = el('div', 'in-head-words');
  words.append(el('h2', 'in-title', title));
  const sub = el('p', 'in-sub', line);
  sub.dataset.raw = '';
  words.append(sub);
  // The project's name, a text's first line and a clip's file (found again under another name)
  // change under the panel while it shows them.
  if (!cs.length) refresh(() => { sub.textContent = project().name || ''; });
  else if (cs.length === 1) {
    const id = cs[0].id;
    refresh(() => {
      const c = clipsOf([id])[0];
      if (!c) return;
      const m = mediaOf(project(), c);
      sub.textContent = c.type === 'text' ? String((c.text && c.text.words) || '').split('\n')[0] : (m && m.name) || '';
    });
  }
  const close = el('button', 'fr-btn in-close');
  close.type = 'button';
  close.title = 'Back to the library';
  close.setAttribute('aria-label', 'Back to the library');
  close.append(svg('close'));
  close.addEventListener('click', () => { if (window.Editor && window.Editor.details) window.Editor.details(false); });
  h.append(close, svg(icon), words);
  const frag = document.createDocumentFragment();
  frag.append(h);
  const c = one();
  const m = c ? mediaOf(p, c) : null;
  if (m && m.missing) {
    st.warned = true;
    const w = el('div', 'in-warn');
    w.append(svg('warn'));
    const t = el('div', 'in-warn-words');
    t.append(el('strong', '', 'This file was moved or deleted.'), el('p', '', 'The clip stays where it is. Show the app where the file is now.'));
    t.append(button('Find the file', null, () => { if (window.Library && window.Library.relink) window.Library.relink(m); }));
    w.append(t);
    frag.append(w);
  }
  const wrap = el('div', 'in-top');
  wrap.append(frag);
  return wrap;
}

function kitFor(list) {
  const kit = {
    section, slider, toggle, button, row, only, refresh, node, edit, flush, common, field, seg, colour, keyParts,
    one, clips: list ? () => clipsOf().filter(list) : () => clipsOf(),
  };
  return kit;
}

function borrowed(name, kit) {
  const X = window[name];
  if (!X || typeof X.sections !== 'function') return [];
  try {
    const r = X.sections(kit);
    return (Array.isArray(r) ? r : [r]).filter((x) => x instanceof Node);
  } catch (err) {
    console.error('[inspector] the sections of ' + name + ' failed:', err);
    return [];
  }
}

function clipSections(p, cs) {
  const out = [];
  const allPics = cs.every(visual);
  const allTexts = cs.every((c) => c.type === 'text');
  const kit = kitFor();
  const speedKit = Object.assign({}, kit, { live });
  if (allPics) out.push(...borrowed('HideUI', kit), ...borrowed('FxUI', kit));
  if (allTexts) out.push(...textSections(p, cs), zoomSection(cs), placeSection(cs, true));
  if (allPics) out.push(zoomSection(cs), placeSection(cs, false));
  if (cs.length === 1 && cs[0].type === 'audio') out.push(...borrowed('Markers', speedKit));
  const timed = cs.filter((c) => (c.type === 'video' || c.type === 'audio') && !c.freeze);
  if (timed.length) out.push(speedSection(p, cs, timed), ...borrowed('SpeedUI', speedKit));
  else if (cs.every((c) => c.freeze)) {
    out.push(section('speed', 'Freeze frame', [el('p', 'in-note', 'A still picture with no sound. Drag its edges to make it longer or shorter.')]));
  }
  const sounding = cs.filter((c) => fileSound(p, c));
  if (sounding.length) {
    const ids = sounding.map((c) => c.id);
    out.push(soundSection(p, cs, ids), ...borrowed('SoundUI', kitFor((c) => fileSound(project(), c))));
  }
  if (cs.some(visual)) out.push(adjustSection(cs));
  if (!cs.some((c) => c.type === 'audio')) out.push(showSection(cs));
  return out;
}

function idsOf(list) { return list.map((c) => c.id); }

function zoomSection(cs) {
  const ids = idsOf(cs.filter((c) => c.type !== 'audio'));
  const choices = [
    { value: 'punch', words: 'Punch in', tip: 'Grows fast, then stays' },
    { value: 'in', words: 'Slow push in', tip: 'Grows slowly all the way' },
    { value: 'out', words: 'Slow pull out', tip: 'Shrinks slowly all the way' },
    { value: 'none', words: 'None', tip: 'No zoom' },
  ];
  return section('zoom', 'Zoom', [seg('', choices,
    () => common((c) => M().zoomOf(project(), c) || 'none', clipsOf(ids)),
    (kind) => edit('Zoom', (c, p) => M().zoom(p, c.id, kind), ids))]);
}

function placeSection(cs, texts) {
  const parts = [field('scale', Object.assign({ name: texts ? 'Scale' : 'Size', unit: '%', min: 10, max: 400, step: 1, lo: 1, hi: 2000, label: 'Size', keys: ['scale'] }, percent))];
  if (cs.length === 1) {
    const pos = keyParts(['x', 'y'], 'Position');
    const line = el('div', 'in-line in-pos');
    line.append(el('span', 'in-name', 'Position'));
    if (pos.bar) line.append(pos.bar);
    parts.push(line);
    for (const [key, name] of [['x', 'Left and right'], ['y', 'Up and down']]) {
      parts.push(field(key, Object.assign({ name, unit: '%', min: -100, max: 100, step: 1, lo: -500, hi: 500, label: 'Place' }, percent)));
    }
    if (pos.ease) parts.push(pos.ease);
  }
  parts.push(field('rot', { name: 'Rotation', unit: '\u00B0', min: -180, max: 180, step: 1, lo: -360, hi: 360, label: 'Turn', keys: ['rot'] }));
  if (!texts) {
    parts.push(seg('In the frame', [{ value: 'fit', words: 'Fit' }, { value: 'fill', words: 'Fill' }],
      () => common((c) => c.fit || DEF.fit), (v) => edit('Fit or fill', (c) => { c.fit = v; })));
    const flip = (key, words) => {
      const b = button(words, null, () => edit('Flip', (c) => { c[key] = !c[key]; }));
      refresh(() => {
        const on = common((c) => !!c[key]) === true;
        b.classList.toggle('on', on);
        b.setAttribute('aria-pressed', on ? 'true' : 'false');
      });
      return b;
    };
    const crop = cs.length === 1 ? button('Crop', null, () => { const c = one(); if (c) cropper(c); }) : null;
    parts.push(row([crop, flip('flipH', 'Flip sideways'), flip('flipV', 'Flip upside down')]));
  }
  return section('place', texts ? 'Place' : 'Size and place', parts, () => edit('Reset size and place', (c) => {
    for (const k of ['scale', 'x', 'y', 'rot', 'flipH', 'flipV', 'fit']) c[k] = DEF[k];
    if (c.keys) for (const k of ['scale', 'x', 'y', 'rot']) delete c.keys[k];
    if (!texts) c.crop = { l: 0, t: 0, r: 0, b: 0 };
  }));
}

function speedSection(p, cs, timed) {
  const ids = idsOf(timed);
  const parts = [];
  const single = timed.length === 1 && cs.length === 1 ? timed[0] : null;
  // The one clip's ramp, as it is now: set or taken off in Speed ramp below, or by an undo.
  const ramped = () => {
    const c = single && clipsOf([single.id])[0];
    return !!c && Array.isArray(c.ramp) && c.ramp.length > 0;
  };
  parts.push(only(el('p', 'in-note', 'The speed of this clip changes. See Speed ramp below.'), ramped));
  parts.push(only(slider({ name: 'Speed', unit: 'x', digits: 2, min: 0.25, max: 4, step: 0.05, std: 1, label: 'Speed', ids: () => ids,
    read: () => common((c) => c.speed, clipsOf(ids)), write: (c, v, q) => M().setSpeed(q, c.id, v) }), () => !ramped()));
  parts.push(only(seg('Quick picks', [0.5, 1, 1.5, 2].map((v) => ({ value: v, words: v + 'x' })),
    () => common((c) => c.speed, clipsOf(ids)), (v) => edit('Speed', (c, q) => M().setSpeed(q, c.id, v), ids)), () => !ramped()));
  const len = el('p', 'in-fact');
  refresh(() => {
    const sum = clipsOf(ids).reduce((a, c) => a + c.dur, 0);
    len.textContent = (ids.length === 1 ? 'Length now' : 'Together') + ': ' + sum.toFixed(1) + ' s';
  });
  parts.push(len);
  if (cs.length === 1) {
    const U = window.SpeedUI;
    if (U && typeof U.smooth === 'function') {
      try { const s = U.smooth(Object.assign(kitFor(), { live })); if (s instanceof Node) parts.push(s); } catch (err) { console.error(err); }
    }
    if (cs[0].type === 'video') {
      const fz = button('Freeze frame', null, () => {
        flush();
        if (window.Timeline && typeof window.Timeline.do === 'function') window.Timeline.do('freeze');
      });
      fz.title = 'Cuts here and holds this picture for 2 seconds.';
      refresh(() => { const c = clipsOf()[0]; fz.disabled = !c || !inside(c); });
      parts.push(fz);
    }
  }
  return section('speed', 'Speed', parts);
}

function fades(list) {
  const ids = () => (list ? list() : st.ids);
  const top = () => clamp(Math.min(...clipsOf(ids()).map((c) => c.dur)), 0.1, 5);
  return ['fadeIn', 'fadeOut'].map((key) => slider({
    name: key === 'fadeIn' ? 'Fade in' : 'Fade out', unit: 's', digits: 1, min: 0, max: 5, step: 0.1, std: 0, top,
    read: () => common((c) => (c[key] === undefined ? 0 : c[key]), clipsOf(ids())), write: (c, v) => { c[key] = v; }, ids,
  }));
}

function soundSection(p, cs, ids) {
  const parts = [field('volume', Object.assign({
    name: 'Volume', unit: '%', min: 0, max: 200, step: 1, keys: ['volume'], ids: () => ids, list: () => clipsOf(ids),
    write: (c, v, q) => {
      writeProp(q, c, 'volume', v);
      const f = M().find(q, c.id);
      if (f && v > 0) f.clip.muted = false;
    },
  }, percent))];
  parts.push(toggle('Mute', () => clipsOf(ids).every((c) => c.muted), (on) => edit(on ? 'Mute' : 'Sound on', (c) => { c.muted = on; }, ids)));
  if (cs.every((c) => c.type === 'audio')) parts.push(...fades());
  if (cs.length === 1 && cs[0].type === 'video') {
    const b = button('Detach sound', null, () => edit('Detach sound', (c, q) => M().detachSound(q, c.id)));
    b.title = 'Puts the sound on its own track, so you can move and cut it apart from the picture.';
    parts.push(only(b, () => { const c = one(); return !!c && !c.muted; }));
  }
  return section('sound', 'Sound', parts);
}

function adjustSection(cs) {
  const ids = idsOf(cs.filter(visual));
  const rows = [['brightness', 'Brightness', -100], ['contrast', 'Contrast', -100], ['saturation', 'Colour', -100], ['warmth', 'Warmth', -100], ['fade', 'Fade', 0]];
  const parts = rows.map(([key, name, min]) => slider({
    name, min, max: 100, step: 1, std: 0, label: 'Adjust', ids: () => ids,
    read: () => common((c) => Object.assign({}, M().LOOK, c.look || {})[key], clipsOf(ids)),
    write: (c, v) => { c.look = Object.assign({}, M().LOOK, c.look || {}, { [key]: v }); },
  }));
  parts.push(button('Open color grading', null, () => {
    flush();
    if (window.Editor && window.Editor.color) window.Editor.color(true);
  }));
  return section('adjust', 'Adjust', parts, () => edit('Reset adjust', (c) => { c.look = Object.assign({}, M().LOOK); }, ids));
}

function showSection() {
  return section('show', 'Opacity and fades', [
    field('opacity', Object.assign({ name: 'Opacity', unit: '%', min: 0, max: 100, step: 1, keys: ['opacity'] }, percent)),
    ...fades(),
  ]);
}

// ---- Text sections ---------------------------------------------------------------------------

const T = (c) => Object.assign({}, M().TEXT, c.text || {});
const WORDS_PAUSE_MS = 1000;  // typing in Words is one step once it pauses this long

// Ctrl+Z (Cmd+Z), or Ctrl+Shift+Z and Ctrl+Y: 'undo', 'redo' or ''.
function undoKey(e) {
  const mac = !!(window.app && window.app.platform === 'darwin');
  if ((mac ? !e.metaKey || e.ctrlKey : !e.ctrlKey || e.metaKey) || e.altKey) return '';
  if (e.code === 'KeyZ') return e.shiftKey ? 'redo' : 'undo';
  if (e.code === 'KeyY' && !e.shiftKey && !mac) return 'redo';
  return '';
}
function setText(c, fields) { c.text = Object.assign({}, c.text || {}, fields); }

function textSections(p, cs) {
  const out = [];
  if (cs.length === 1) {
    const box = el('textarea', 'in-words');
    box.rows = 3;
    box.placeholder = 'Your text';
    box.dataset.raw = '';
    box.setAttribute('aria-label', 'Words');
    // Typing is one live change that becomes the step "Words" once the typing pauses; each key
    // counts as a change for the save at once, so the file holds the words as edits are held.
    let pause = null;
    const settleWords = () => { clearTimeout(pause); pause = null; flush(); };
    box.addEventListener('input', () => {
      const v = box.value;
      live('Words', (c) => setText(c, { words: v }), undefined, { save: true });
      clearTimeout(pause);
      pause = setTimeout(settleWords, WORDS_PAUSE_MS);
    });
    box.addEventListener('blur', settleWords);
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); box.blur(); return; }
      // Undo and redo here are the editor's, one step a press: the typing just done is that step.
      const back = undoKey(e);
      if (!back) return;
      e.preventDefault();
      e.stopPropagation();
      settleWords();
      if (back === 'undo') S().undo(); else S().redo();
    });
    refresh(() => {
      if (document.activeElement === box && st.pending !== null) return;
      const c = one();
      if (c && box.value !== T(c).words) box.value = T(c).words;
    });
    out.push(section('words', 'Words', [box]));
  }
  const fonts = window.FennText && Array.isArray(window.FennText.FONTS) && window.FennText.FONTS.length
    ? window.FennText.FONTS.map((f) => ({ id: f.id, name: f.name || f.id })) : [{ id: 'DM Sans', name: 'DM Sans' }];
  for (const c of cs) { const f = T(c).font; if (!fonts.some((x) => x.id === f)) fonts.push({ id: f, name: f }); }
  const fontRow = el('label', 'in-select');
  const sel = el('select');
  sel.setAttribute('aria-label', 'Font');
  for (const f of fonts) { const o = el('option', '', f.name); o.value = f.id; sel.append(o); }
  fontRow.append(el('span', 'in-name', 'Font'), sel);
  sel.addEventListener('change', () => { const v = sel.value; edit('Font', (c) => setText(c, { font: v })); });
  refresh(() => { const v = common((c) => T(c).font); sel.value = v === null ? '' : v; });
  const bold = button('B', null, () => {
    const all = clipsOf().every((c) => T(c).weight >= 600);
    edit('Bold', (c) => setText(c, { weight: all ? 400 : 700 }));
  });
  bold.title = 'Bold';
  bold.classList.add('in-bold');
  const italic = button('Italic', null, () => {
    const all = clipsOf().every((c) => T(c).italic);
    edit('Italic', (c) => setText(c, { italic: !all }));
  });
  refresh(() => {
    const b = clipsOf().every((c) => T(c).weight >= 600);
    const i = clipsOf().every((c) => T(c).italic);
    bold.classList.toggle('on', b);
    bold.setAttribute('aria-pressed', b ? 'true' : 'false');
    italic.classList.toggle('on', i);
    italic.setAttribute('aria-pressed', i ? 'true' : 'false');
  });
  const align = seg('Line up', [{ value: 'left', words: 'Left' }, { value: 'center', words: 'Middle' }, { value: 'right', words: 'Right' }],
    () => common((c) => T(c).align), (v) => edit('Line up', (c) => setText(c, { align: v })));
  out.push(section('style', 'Style', [
    fontRow,
    slider({ name: 'Size', min: 16, max: 300, step: 1, lo: 8, hi: 800, std: 64, label: 'Text size',
      read: () => common((c) => T(c).size), write: (c, v) => setText(c, { size: v }) }),
    row([bold, italic]), align,
    colour('Colour', () => common((c) => T(c).color), (v) => live('Text colour', (c) => setText(c, { color: v }))),
  ]));
  out.push(section('extras', 'Outline, box and shadow', [
    slider({ name: 'Outline', min: 0, max: 30, step: 1, hi: 60, std: 0, label: 'Outline',
      read: () => common((c) => T(c).outline), write: (c, v) => setText(c, { outline: v }) }),
    only(colour('Outline colour', () => common((c) => T(c).outlineColor), (v) => live('Outline colour', (c) => setText(c, { outlineColor: v }))),
      () => clipsOf().some((c) => T(c).outline > 0)),
    toggle('Box behind the words', () => clipsOf().every((c) => T(c).box), (on) => edit('Box', (c) => setText(c, { box: on }))),
    only(colour('Box colour', () => common((c) => T(c).boxColor), (v) => live('Box colour', (c) => setText(c, { boxColor: v }))),
      () => clipsOf().some((c) => T(c).box)),
    toggle('Shadow', () => clipsOf().every((c) => T(c).shadow), (on) => edit('Shadow', (c) => setText(c, { shadow: on }))),
  ]));
  return out;
}

// ---- Project sections ------------------------------------------------------------------------

function projectSections(p) {
  const shapes = el('div', 'in-shapes');
  shapes.setAttribute('role', 'group');
  shapes.setAttribute('aria-label', 'Shape');
  const buttons = SHAPES.map(([name, w, h]) => {
    const b = el('button', 'in-shape');
    b.type = 'button';
    b.title = w + ' x ' + h;
    b.dataset.shape = name;
    const pic = el('span', 'in-shape-pic');
    pic.style.aspectRatio = w + ' / ' + h;
    b.append(pic, el('span', '', name));
    b.addEventListener('click', () => projectEdit('Shape', (q) => { q.format.w = w; q.format.h = h; }));
    shapes.append(b);
    return b;
  });
  refresh(() => {
    const q = project();
    const now = shapeOf(q.format.w, q.format.h);
    for (const b of buttons) {
      const on = b.dataset.shape === now;
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
  });
  const fpsRow = el('label', 'in-select');
  const sel = el('select');
  sel.setAttribute('aria-label', 'Frames a second');
  const rates = FPS_LIST.slice();
  if (!rates.includes(p.format.fps)) rates.push(p.format.fps);
  for (const r of rates) { const o = el('option', '', String(r)); o.value = String(r); sel.append(o); }
  sel.addEventListener('change', () => { const v = Number(sel.value); projectEdit('Frames a second', (q) => { q.format.fps = v; }); });
  refresh(() => { sel.value = String(project().format.fps); });
  fpsRow.append(el('span', 'in-name', 'Frames a second'), sel);
  const facts = el('dl', 'in-facts');
  refresh(() => {
    const q = project();
    const n = q.tracks.reduce((a, t) => a + t.clips.length, 0);
    facts.replaceChildren();
    for (const [k, v] of [['Length', M().length(q).toFixed(1) + ' s'], ['Picture', q.format.w + ' x ' + q.format.h], ['Clips', String(n)]]) {
      facts.append(el('dt', '', k), el('dd', '', v));
    }
  });
  const shapeRow = el('div', 'in-seg-row');
  shapeRow.append(el('span', 'in-name', 'Shape'), shapes);
  const video = section('project', 'Video', [
    shapeRow, fpsRow,
    colour('Background', () => project().format.bg, (v) => projectLive('Background', (q) => { q.format.bg = v; })),
    facts,
  ]);
  const list = el('div', 'in-files');
  refresh(() => {
    const q = project();
    const used = (q.media || []).filter((m) => q.tracks.some((t) => t.clips.some((c) => c.media === m.id)));
    list.replaceChildren();
    if (!used.length) { list.append(el('p', 'in-note', 'Nothing on the timeline yet.')); return; }
    for (const m of used) {
      const r = el('div', 'in-file' + (m.missing ? ' missing' : ''));
      const icon = window.Library && window.Library.icon ? window.Library.icon(m.kind === 'audio' ? 'sound' : 'media') : svg(m.kind === 'audio' ? 'audio' : 'video');
      const name = el('span', 'in-file-name', m.name || '');
      name.title = m.path || '';
      name.dataset.raw = '';
      r.append(icon, name);
      if (m.missing) r.append(el('span', 'in-missing', 'Missing'));
      list.append(r);
    }
  });
  return [video, section('files', 'Files used', [list])];
}

const Inspector = {
  mount, draw, update, edit, live, flush, common, one, section, slider, field, seg, toggle, button, row, only, refresh, node,
  colour, mixer, cropper, keyParts, SWATCHES, CROPS,
  clips: () => clipsOf(),
  get pending() { return st.pending; },
  closeMixer,
};
Object.assign(Inspector, { maths: MATHS });
window.Inspector = Inspector;
if (typeof module !== 'undefined' && module.exports) module.exports = Inspector;
})();
