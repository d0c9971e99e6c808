// The library: the panel on the left of the editor with the project's files (Media and Sound),
// ready-made text styles, transitions and looks. A click on a tile adds it; a drag carries it
// to the timeline through window.FennDrag. It changes the project only through Session and
// FennModel, and asks the native side for pictures, waveforms, imports and relinks.
(function () {
'use strict';

const TABS = [['media', 'Media'], ['sound', 'Sound'], ['text', 'Text'], ['trans', 'Transitions'], ['looks', 'Looks']];
const TEXTS = [
  { id: 'title', name: 'Title', sample: 'Title', text: { size: 130, weight: 800 }, tile: 380 },
  { id: 'subtitle', name: 'Subtitle', sample: 'Subtitle', text: { size: 76, weight: 600 }, tile: 250 },
  { id: 'caption', name: 'Caption', sample: 'Caption', text: { size: 58, weight: 600, box: true, shadow: false }, tile: 240, y: 0.32 },
  { id: 'outline', name: 'Bold outline', sample: 'Bold', text: { size: 110, weight: 900, outline: 10, shadow: false }, tile: 360 },
  { id: 'hand', name: 'Handwritten', sample: 'Hello', text: { size: 104, weight: 500 }, tile: 360, hand: true },
  { id: 'label', name: 'Small label', sample: 'Label', text: { size: 40, weight: 600, shadow: true }, tile: 180, x: -0.3, y: 0.4 },
];
const TRANS = [
  { id: 'dissolve', name: 'Dissolve' }, { id: 'black', name: 'Dip to black', colour: '#000000' },
  { id: 'white', name: 'Dip to white', colour: '#ffffff' }, { id: 'slide', name: 'Slide' },
];
const LOOKS = [
  ['None', 0, 0, 0, 0, 0], ['Warm', 4, 6, 10, 45, 0], ['Cool', 0, 8, 0, -45, 0], ['Vivid', 4, 20, 45, 5, 0],
  ['Soft', 10, -20, -8, 8, 12], ['Faded', 0, -12, -22, 8, 60], ['Black and white', 0, 14, -100, 0, 0],
  ['Moody', -18, 26, -28, -14, 12],
].map(function (r) { return { name: r[0], look: { brightness: r[1], contrast: r[2], saturation: r[3], warmth: r[4], fade: r[5] } }; });
const LOOK_W = 208;
const LOOK_H = 130;
const PICTURES_MOST = 400;
const TILE_H = 180;
const DRAG_PX = 5;
const TIME_REDRAW_MS = 250;
const NO_JOINT = 'Put two clips next to each other on the main track first.';
const EDGE = 6;
const KEY_MENU_IN = 20;
// The native side's sentence for an added file that is no longer where it was.
const GONE_SENTENCE = / is not where it was\. /;

const ICONS = {
  media: '<path d="M4 7a3 3 0 0 1 3-3h10a3 3 0 0 1 3 3v10a3 3 0 0 1-3 3H7a3 3 0 0 1-3-3z" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M10 9v6l5-3z" fill="currentColor"/>',
  sound: '<path d="M9 17V6l10-2v11" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/><circle cx="6.5" cy="17" r="2.5" fill="none" stroke="currentColor" stroke-width="1.8"/><circle cx="16.5" cy="15" r="2.5" fill="none" stroke="currentColor" stroke-width="1.8"/>',
  text: '<path d="M5 6h14M12 6v13M9 19h6" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round"/>',
  trans: '<rect x="3.5" y="6" width="9" height="12" rx="2" fill="none" stroke="currentColor" stroke-width="1.8"/><rect x="11.5" y="6" width="9" height="12" rx="2" fill="currentColor" opacity="0.35"/>',
  looks: '<circle cx="9" cy="10" r="5" fill="none" stroke="currentColor" stroke-width="1.8"/><circle cx="15" cy="10" r="5" fill="none" stroke="currentColor" stroke-width="1.8"/><circle cx="12" cy="15" r="5" fill="none" stroke="currentColor" stroke-width="1.8"/>',
  details: '<path d="M5 7h14M5 12h14M5 17h9" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round"/>',
  import: '<path d="M12 4.5V15M7.5 10.5L12 15l4.5-4.5M5 14.5v3a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-3" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round"/>',
  plus: '<path d="M12 6v12M6 12h12" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round"/>',
  check: '<path d="M6 12.5l4 4L18 8" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>',
  none: '<circle cx="12" cy="12" r="7" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M7 17L17 7" stroke="currentColor" stroke-width="1.8"/>',
  layer: '<rect x="8" y="8" width="11" height="11" rx="2.5" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M16 5H7.5A2.5 2.5 0 0 0 5 7.5V16" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/>',
  trash: '<path d="M5 7h14M10 7V5h4v2M7 7l1 12h8l1-12M10.5 11v5M13.5 11v5" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>',
};

// ---- Pure helpers --------------------------------------------------------------------------

// A length in whole seconds as minutes and seconds, with hours only when there are any.
function clock(sec) {
  const s = Math.max(0, Math.round(Number(sec) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = String(s % 60).padStart(2, '0');
  return h ? h + ':' + String(m).padStart(2, '0') + ':' + r : m + ':' + r;
}

// Peaks a second for about 240 peaks over the whole file.
function perSec(len) {
  return Math.ceil(Math.min(50, Math.max(1, 240 / Math.max(Number(len) || 0, 0.1))));
}

// The time of a file's picture: 0 for a picture file, else the given time or a third in (at
// most 1 s), kept inside the file.
function pictureTime(m, t) {
  if (!m || m.kind === 'image') return 0;
  const len = Number(m.dur) || 0;
  const want = t === undefined || t === null ? Math.min(1, len / 3) : Number(t) || 0;
  return Math.max(0, Math.min(want, len - 0.05));
}

// What a text style's new clip gets: its settings and words.
function styleText(style, fonts) {
  const out = Object.assign({}, style.text);
  if (style.hand) {
    const hand = (fonts || []).find(function (f) { return f && /hand/i.test(String(f.kind || '')); });
    if (hand) out.font = hand.id || hand.name;
    else { out.font = 'DM Sans'; out.italic = true; }
  }
  out.words = style.id === 'caption' ? 'Your caption' : style.id === 'outline' || style.id === 'hand' ? 'Your text' : style.sample;
  return out;
}

if (typeof window === 'undefined' || typeof document === 'undefined') {
  if (typeof module !== 'undefined' && module.exports) module.exports = { clock, perSec, pictureTime, styleText, TEXTS, TRANS, LOOKS };
  return;
}

// The panel's style sheet comes with its script, so the main page's list of sheets stays as it is.
function styleSheet(name) {
  if (document.querySelector('link[href="' + name + '"]')) return;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = name;
  document.head.append(link);
}
styleSheet('library.css');

// ---- Page state ----------------------------------------------------------------------------

const state = {
  root: null, openedId: null, rail: null, body: null, tab: 'media', len: 0.5, sig: '', narrow: false,
  pictures: new Map(), waves: new Map(), timeTimer: 0, menu: null, drag: null, swallowClick: false,
  gone: new Set(),   // paths the native side said are gone since the project opened
};

const S = function () { return window.Session; };
const M = function () { return window.FennModel; };
// Nothing is drawn without the project model (a page without it has no projects to show).
const project = function () { return S() && M() ? S().project : null; };
function say(text, isErr) { if (typeof window.toast === 'function') window.toast(text, !!isErr); }
function why(err) { return typeof window.errMsg === 'function' ? window.errMsg(err) : String(err && err.message || err); }
function call(name) {
  const args = Array.prototype.slice.call(arguments, 1);
  return Promise.resolve().then(function () { return window.app.fenn[name].apply(null, args); })
    .catch(function (err) { return { ok: false, error: why(err) }; });
}

function icon(name, cls) {
  const span = document.createElement('span');
  span.className = 'ce-icon' + (cls ? ' ' + cls : '');
  span.innerHTML = '<svg viewBox="0 0 24 24" aria-hidden="true">' + (ICONS[name] || ICONS.media) + '</svg>';
  return span;
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = text;
  return e;
}

function mainClips(p) { return p && p.tracks && p.tracks[0] ? p.tracks[0].clips : []; }
function allClips(p) {
  const out = [];
  for (const t of (p && p.tracks) || []) for (const c of t.clips || []) out.push(c);
  return out;
}
function uses(p, id) { return allClips(p).filter(function (c) { return c.media === id; }).length; }
function mediaOf(p, c) { return c && c.media ? (p.media || []).find(function (m) { return m.id === c.media; }) || null : null; }
// A file marked missing when the project opened, or found gone since.
function isGone(m) { return !!m && (!!m.missing || state.gone.has(m.path)); }
function visual(c) { return !!c && (c.type === 'video' || c.type === 'image'); }

// ---- Pictures and waveforms ----------------------------------------------------------------

function picture(m, t, h) {
  if (!m || !m.path) return Promise.resolve(null);
  const time = pictureTime(m, t);
  const height = h || TILE_H;
  const key = m.path + '|' + time.toFixed(1) + '|' + height;
  const kept = state.pictures.get(key);
  if (kept) return kept;
  const forget = function (v) {
    if (!v && state.pictures.get(key) === promise) state.pictures.delete(key);
    return v || null;
  };
  const promise = call('frames', { path: m.path, times: [time], height: height }).then(function (r) {
    noteAnswer(m.path, r);
    const f = r && r.ok !== false && Array.isArray(r.frames) ? r.frames[0] : null;
    if (f) return f;
    if (m.kind !== 'image') return null;
    return call('url', m.path).then(function (u) { return u && u.ok !== false && u.url ? u.url : null; });
  }).then(forget, function () { return forget(null); });
  state.pictures.set(key, promise);
  while (state.pictures.size > PICTURES_MOST) state.pictures.delete(state.pictures.keys().next().value);
  return promise;
}

function wave(m) {
  let w = state.waves.get(m.path);
  if (!w) {
    const asked = perSec(m.dur);
    w = call('wave', { path: m.path, perSec: asked }).then(function (r) {
      noteAnswer(m.path, r);
      const shape = M().soundShape(r, asked);
      if (shape) return shape.peaks;
      if (state.waves.get(m.path) === w) state.waves.delete(m.path);
      return null;
    });
    state.waves.set(m.path, w);
  }
  return w;
}

// What an answer about a file says of it: a file the native side calls gone is shown as missing,
// with its pictures and waveform forgotten; one that answers again is shown as it is.
function noteAnswer(path, r) {
  const gone = !!r && r.ok === false && GONE_SENTENCE.test(String(r.error || ''));
  if (gone === state.gone.has(path) || (!gone && (!r || r.ok === false))) return;
  if (gone) {
    state.gone.add(path);
    forgetFile(path);
  } else state.gone.delete(path);
  redraw(false);
  tellMissing(path, gone);
}

// The timeline marks the clips of a file found gone, and asks again for those of one that is back.
function tellMissing(path, gone) {
  window.dispatchEvent(new CustomEvent('fenn-missing', { detail: { path: path, gone: gone } }));
}

function forgetFile(path) {
  for (const key of Array.from(state.pictures.keys())) if (key.startsWith(path + '|')) state.pictures.delete(key);
  state.waves.delete(path);
}

// Asks whether a file of the project is still there. A picture call without times checks the
// path and opens no file.
function check(path) {
  const p = project();
  if (!p || p.id !== state.openedId || typeof path !== 'string' || !path) return;
  const opened = state.openedId;
  call('frames', { path: path, times: [], height: TILE_H }).then(function (r) {
    const q = project();
    if (q && q.id === opened) noteAnswer(path, r);
  });
}

// Asks of every file, when the person comes back to the window (a file may have been moved or
// deleted meanwhile).
function checkFiles() {
  const p = project();
  if (!p || p.id !== state.openedId) return;
  for (const m of p.media || []) if (m && !m.missing && typeof m.path === 'string' && m.path) check(m.path);
}

// Any channel that said a file is not where it was (the bridge's "fenn-gone"): the file is marked
// missing at once. An export's or a saved frame's sentence names the file but not its path: the
// project's files of that name are asked.
function heardGone(d) {
  const p = project();
  if (!p || p.id !== state.openedId || !d) return;
  const media = (p.media || []).filter(function (m) { return m && !m.missing && typeof m.path === 'string' && m.path; });
  if (typeof d.path === 'string' && d.path) {
    if (media.some(function (m) { return m.path === d.path; })) noteAnswer(d.path, { ok: false, error: String(d.error) });
    return;
  }
  const name = String(d.error || '').split(' is not where it was. ')[0];
  for (const m of media) {
    if (!isGone(m) && (m.name === name || m.path.split('/').pop() === name)) check(m.path);
  }
}

// The project's file that a sentence says is not where it was ("Beach is not where it was. ..."),
// once the native side has said it is gone; null when the sentence says nothing of the kind or no
// file of that name is gone.
async function goneNamed(text) {
  const words = String(text || '');
  const p = project();
  if (!GONE_SENTENCE.test(words) || !p || p.id !== state.openedId) return null;
  const name = words.split(' is not where it was. ')[0];
  const named = (p.media || []).filter(function (m) {
    return m && typeof m.path === 'string' && m.path && (m.name === name || m.path.split('/').pop() === name);
  });
  const known = named.find(isGone);
  if (known) return known;
  for (const m of named) {
    const r = await call('frames', { path: m.path, times: [], height: TILE_H });
    const q = project();
    if (!q || q.id !== p.id) return null;
    noteAnswer(m.path, r);
    if (isGone(m)) return m;
  }
  return null;
}

function accent() {
  const v = getComputedStyle(state.root || document.documentElement).getPropertyValue('--accent').trim();
  return v || '#5ce1e6';
}

function drawWave(canvas, peaks) {
  const dpr = window.devicePixelRatio || 1;
  const W = Math.max(1, Math.round(canvas.clientWidth * dpr)) || 240;
  const H = Math.max(1, Math.round(canvas.clientHeight * dpr)) || 60;
  canvas.width = W;
  canvas.height = H;
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, W, H);
  if (!peaks || !peaks.length) return;
  g.fillStyle = accent();
  const bars = Math.max(1, Math.floor(W / (3 * dpr)));
  const share = Math.max(1, peaks.length / bars);
  for (let i = 0; i < bars; i++) {
    const a = Math.floor(i * share);
    if (a >= peaks.length) break;
    const b = Math.max(a + 1, Math.floor((i + 1) * share));
    let most = 0;
    for (let j = a; j < b && j < peaks.length; j++) most = Math.max(most, peaks[j] || 0);
    const h = Math.max(2 * dpr, most / 255 * 0.9 * H);
    g.fillRect(i * 3 * dpr, (H - h) / 2, 2 * dpr, h);
  }
}

function fillPicture(box, m, t) {
  picture(m, t).then(function (src) {
    if (!src || !box.isConnected) return;
    const img = el('img');
    img.alt = '';
    img.draggable = false;
    img.src = src;
    box.prepend(img);
  });
}

// ---- Drawing -------------------------------------------------------------------------------

function mount(root) {
  state.root = root;
  root.classList.add('ce-library');
  state.rail = el('nav', 'ce-rail');
  state.rail.setAttribute('aria-label', 'Library');
  for (const [id, name] of TABS.concat([['details', 'Details']])) {
    const b = el('button', 'ce-tab');
    b.type = 'button';
    b.dataset.tab = id;
    b.dataset.key = 'tab:' + id;
    b.append(icon(id), el('span', 'ce-tab-name', name));
    if (id === 'details') b.hidden = true;
    state.rail.append(b);
  }
  state.body = el('div', 'ce-lib-body lib-body');
  root.replaceChildren(state.rail, state.body);
  state.rail.addEventListener('click', function (e) {
    const b = e.target instanceof Element && e.target.closest('[data-tab]');
    if (!b) return;
    if (b.dataset.tab === 'details') {
      if (window.Editor && window.Editor.details) window.Editor.details(true);
      return;
    }
    if (window.Editor && window.Editor.details) window.Editor.details(false);
    show(b.dataset.tab);
  });
  state.rail.addEventListener('keydown', function (e) {
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    const list = Array.from(state.rail.querySelectorAll('[data-tab]')).filter(function (b) { return !b.hidden; });
    const i = list.indexOf(document.activeElement);
    if (i < 0) return;
    e.preventDefault();
    list[(i + (e.key === 'ArrowDown' ? 1 : list.length - 1)) % list.length].focus();
  });
  wireBody();
  const s = S();
  if (s && s.on) {
    s.on('change', function () { redraw(false); });
    // A project that opens is drawn by opened(), which the editor calls next; one that closes goes now.
    s.on('project', function (p) { if (!p) { state.openedId = null; redraw(false); } });
    s.on('select', function () { redraw(false); });
    s.on('time', function () {
      if (state.tab !== 'trans' && state.tab !== 'looks') return;
      clearTimeout(state.timeTimer);
      state.timeTimer = setTimeout(function () { if (!S().playing) redraw(false); }, TIME_REDRAW_MS);
    });
  }
  window.addEventListener('focus', checkFiles);
  window.addEventListener('fenn-gone', function (e) { heardGone(e.detail); });
  document.addEventListener('visibilitychange', function () { if (document.visibilityState === 'visible') checkFiles(); });
  if (window.matchMedia) {
    const mq = window.matchMedia('(prefers-color-scheme: dark)');
    if (mq.addEventListener) mq.addEventListener('change', function () { redraw(true); });
  }
  markTabs();
  redraw(true);
}

function markTabs() {
  if (!state.rail) return;
  const details = !!(state.root && state.root.closest('.editor.details'));
  for (const b of state.rail.querySelectorAll('[data-tab]')) {
    if (b.dataset.tab === 'details') b.hidden = !state.narrow;
    const on = details ? b.dataset.tab === 'details' : b.dataset.tab === state.tab;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
}

function narrow(on) {
  if (on !== undefined) state.narrow = !!on;
  markTabs();
}

function show(tab) {
  if (!TABS.some(function (t) { return t[0] === tab; })) return;
  state.tab = tab;
  markTabs();
  redraw(true);
}

function opened() {
  const p = project();
  state.openedId = p ? p.id : null;
  state.tab = 'media';
  state.pictures.clear();
  state.waves.clear();
  state.gone.clear();
  closeMenu(false);
  markTabs();
  redraw(true);
}

function signature(p) {
  const t = state.tab;
  if (!p) return t + '|none';
  if (t === 'media' || t === 'sound') {
    return t + '|' + p.id + '|' + (p.media || []).map(function (m) {
      return [m.id, m.path, isGone(m), uses(p, m.id) > 0].join(',');
    }).join(';');
  }
  if (t === 'text') return t + '|' + p.id;
  if (t === 'trans') {
    const j = joint(p);
    return t + '|' + p.id + '|' + (j ? j.id + ':' + JSON.stringify(j.trans) : '-') + '|' + mainClips(p).length + '|' + state.len;
  }
  return t + '|' + p.id + '|' + lookClips(p).map(function (c) { return [c.id, c.media, c.in, JSON.stringify(c.look)].join(','); }).join(';');
}

function redraw(force) {
  if (!state.body) return;
  // Until the editor says a project opened, the panel shows none (its pictures are not asked twice).
  const q = project();
  const p = q && q.id === state.openedId ? q : null;
  const sig = signature(p);
  if (!force && sig === state.sig) return;
  state.sig = sig;
  const focusKey = document.activeElement && state.body.contains(document.activeElement) ? document.activeElement.dataset.key : '';
  const top = state.body.scrollTop;
  state.body.replaceChildren();
  if (p) {
    if (state.tab === 'media' || state.tab === 'sound') drawFiles(p);
    else if (state.tab === 'text') drawTexts();
    else if (state.tab === 'trans') drawTrans(p);
    else drawLooks(p);
  }
  state.body.scrollTop = top;
  if (focusKey) {
    const again = Array.from(state.body.querySelectorAll('[data-key]')).find(function (e) { return e.dataset.key === focusKey; });
    if (again) again.focus({ preventScroll: true });
  }
}

function head(title, tools) {
  const h = el('div', 'ce-lib-head');
  h.append(el('h2', 'ce-lib-title', title));
  if (tools) h.append(tools);
  return h;
}

function tile(key, cls) {
  const t = el('div', 'ce-tile' + (cls ? ' ' + cls : ''));
  t.tabIndex = 0;
  t.setAttribute('role', 'button');
  t.dataset.key = key;
  return t;
}

function drawFiles(p) {
  const sound = state.tab === 'sound';
  const imp = el('button', 'btn small ce-import');
  imp.type = 'button';
  imp.dataset.key = 'import';
  imp.dataset.act = 'import';
  imp.append(icon('import'), el('span', '', 'Import'));
  state.body.append(head(sound ? 'Sound' : 'Media', imp));
  const list = (p.media || []).filter(function (m) { return (m.kind === 'audio') === sound; });
  if (!list.length) {
    const b = el('button', 'ce-empty');
    b.type = 'button';
    b.dataset.key = 'empty';
    b.dataset.act = 'import';
    b.append(icon(sound ? 'sound' : 'import'), el('strong', '', sound ? 'No sound yet' : 'Add your videos and pictures'),
      el('span', 'muted', sound ? 'Click to pick music or a recording, or drop it here.' : 'Click to pick files, or drop them here.'));
    state.body.append(b);
    return;
  }
  const box = el('div', sound ? 'ce-rows' : 'ce-grid');
  for (const m of list) {
    const gone = isGone(m);
    const t = tile('m:' + m.id, gone ? 'missing' : '');
    t.dataset.media = m.id;
    t.title = gone ? 'This file was moved or deleted. Click to find it.' : 'Click to add it, or drag it to the timeline.';
    const thumb = el('div', 'thumb');
    if (sound) {
      const c = el('canvas', 'ce-wave');
      thumb.append(c);
      if (!gone) {
        wave(m).then(function (peaks) { if (peaks && c.isConnected) drawWave(c, peaks); });
      }
    } else if (!gone) fillPicture(thumb, m);
    if (uses(p, m.id)) {
      const u = icon('check', 'ce-used');
      u.title = 'In the video';
      thumb.append(u);
    }
    // A picture has no length to show.
    if (gone || m.kind !== 'image') thumb.append(el('span', 'dur', gone ? 'Missing' : clock(m.dur)));
    thumb.append(icon('plus', 'ce-plus'));
    t.append(thumb, el('div', 'ce-tile-name', m.name || ''));
    box.append(t);
  }
  state.body.append(box);
}

function textTileCanvas(style) {
  const c = el('canvas', 'ce-text-art');
  c.width = 320;
  c.height = 180;
  // Drawn once and kept in memory: a canvas the web view draws on the graphics card can come back
  // blank once the tab was hidden (the Color page hides the library), with no event to redraw it.
  const g = c.getContext('2d', { willReadFrequently: true });
  g.fillStyle = '#15191b';
  g.fillRect(0, 0, c.width, c.height);
  const fonts = window.FennText && Array.isArray(window.FennText.FONTS) ? window.FennText.FONTS : [];
  const text = Object.assign({}, (M() && M().TEXT) || {}, styleText(style, fonts), { words: style.sample });
  // Text sizes are pixels of a picture whose short side is 1080; the tile shows the style at its
  // own size, with the outline in proportion.
  const clip = {
    type: 'text', x: 0, y: 0, scale: 1, rot: 0, opacity: 1,
    text: Object.assign({}, text, { size: style.tile, outline: (text.outline || 0) * style.tile / text.size }),
  };
  if (window.FennText && typeof window.FennText.draw === 'function') {
    try { window.FennText.draw(g, clip, c.width, c.height); return c; } catch (_) { /* drawn plainly below */ }
  }
  const k = Math.min(c.width, c.height) / 1080;
  const size = clip.text.size * k;
  const t = clip.text;
  g.font = (t.italic ? 'italic ' : '') + t.weight + ' ' + size + 'px "' + t.font + '", sans-serif';
  g.textAlign = 'center';
  g.textBaseline = 'middle';
  if (t.box) {
    const w = g.measureText(style.sample).width;
    g.fillStyle = t.boxColor || '#000000';
    g.fillRect((c.width - w) / 2 - 10, c.height / 2 - size * 0.65, w + 20, size * 1.3);
  }
  if (t.outline > 0) {
    g.lineWidth = t.outline * k * 2;
    g.strokeStyle = t.outlineColor || '#000000';
    g.lineJoin = 'round';
    g.strokeText(style.sample, c.width / 2, c.height / 2);
  }
  g.fillStyle = t.color || '#ffffff';
  g.fillText(style.sample, c.width / 2, c.height / 2);
  return c;
}

function drawTexts() {
  state.body.append(head('Text'));
  const box = el('div', 'ce-grid');
  for (const s of TEXTS) {
    const t = tile('t:' + s.id, 'ce-text-tile');
    t.dataset.text = s.id;
    t.title = 'Click to add it, or drag it to the timeline.';
    const thumb = el('div', 'thumb');
    thumb.append(textTileCanvas(s), icon('plus', 'ce-plus'));
    t.append(thumb, el('div', 'ce-tile-name', s.name));
    box.append(t);
  }
  state.body.append(box);
}

// The clip right after the joint the transitions tab works on, or null.
function joint(p) {
  const main = mainClips(p);
  if (main.length < 2) return null;
  const sel = S().sel;
  const i = main.findIndex(function (c) { return sel.includes(c.id); });
  if (i >= 0) return main[Math.max(1, i)];
  const now = S().time;
  let best = main[1];
  for (let k = 2; k < main.length; k++) if (Math.abs(main[k].start - now) < Math.abs(best.start - now)) best = main[k];
  return best;
}

function slider(value, onInput, onChange) {
  const row = el('label', 'ce-len');
  const name = el('span', 'ce-len-name', 'Length');
  const out = el('span', 'ce-len-val', value.toFixed(1) + ' s');
  const r = el('input', 'ce-len-range');
  r.type = 'range';
  r.min = '0.2';
  r.max = '2';
  r.step = '0.1';
  r.value = String(value);
  r.dataset.key = 'len';
  r.addEventListener('input', function () { out.textContent = Number(r.value).toFixed(1) + ' s'; onInput(Number(r.value)); });
  r.addEventListener('change', function () { onChange(Number(r.value)); });
  row.append(name, r, out);
  return row;
}

function drawTrans(p) {
  state.body.append(head('Transitions'));
  const j = joint(p);
  const main = mainClips(p);
  if (j && j.trans) state.len = Math.min(2, Math.max(0.2, Math.round(j.trans.dur * 10) / 10));
  let words = NO_JOINT;
  if (j) {
    const m = mediaOf(p, j);
    const name = (m && m.name) || 'the clip';
    words = 'On the cut at ' + clock(j.start) + ', before ' + name + '.';
  }
  state.body.append(el('p', 'ce-lib-note', words));
  const box = el('div', 'ce-grid' + (j ? '' : ' dim'));
  const now = j && j.trans ? j.trans.kind : 'none';
  const before = j ? main[main.indexOf(j) - 1] : null;
  for (const tr of [{ id: 'none', name: 'None' }].concat(TRANS)) {
    const t = tile('tr:' + tr.id, tr.id === now ? 'on' : '');
    t.dataset.trans = tr.id;
    const thumb = el('div', 'thumb ce-trans-art k-' + tr.id);
    if (tr.id === 'none') thumb.append(icon('none'));
    else {
      const a = el('div', 'ce-ta');
      const b = el('div', 'ce-tb');
      if (before) fillPicture(a, mediaOf(p, before), before.in || 0);
      if (j) fillPicture(b, mediaOf(p, j), j.in || 0);
      thumb.append(a);
      if (tr.colour) {
        const mid = el('div', 'ce-tm');
        mid.style.background = tr.colour;
        thumb.append(mid);
      }
      thumb.append(b);
    }
    t.append(thumb, el('div', 'ce-tile-name', tr.name));
    box.append(t);
  }
  state.body.append(box);
  state.body.append(slider(state.len, function (v) {
    state.len = v;
    const jj = joint(project());
    if (!jj || !jj.trans) return;
    S().live(function (q) {
      M().setTrans(q, jj.id, { kind: jj.trans.kind, dur: Math.min(v, M().maxTrans(q, jj.id)) });
    });
  }, function () {
    if (S().isLive) S().commit('Length of the transition');
  }));
  const every = el('button', 'btn small ce-every', 'Add to every cut');
  every.type = 'button';
  every.dataset.key = 'every';
  every.dataset.act = 'every-trans';
  state.body.append(every);
}

function pickTrans(id) {
  const p = project();
  const j = joint(p);
  if (!j) return say(NO_JOINT);
  if (id === 'none') {
    if (j.trans) S().edit('Remove transition', function (q) { M().setTrans(q, j.id, null); });
    return;
  }
  const most = M().maxTrans(p, j.id);
  if (most < 0.1) return say('One of these clips is too short for a transition.', true);
  S().edit('Transition', function (q) { M().setTrans(q, j.id, { kind: id, dur: Math.min(state.len, most) }); });
  if (!S().playing) {
    const f = M().find(S().project, j.id);
    if (f) S().seek(f.clip.start);
  }
}

function everyCut() {
  const p = project();
  const main = mainClips(p);
  if (main.length < 2) return say(NO_JOINT);
  const j = joint(p);
  const kind = j && j.trans ? j.trans.kind : 'dissolve';
  const ids = main.slice(1).map(function (c) { return c.id; });
  const n = S().edit('Transition on every cut', function (q) {
    let count = 0;
    for (const id of ids) {
      const most = M().maxTrans(q, id);
      if (most >= 0.1) { M().setTrans(q, id, { kind: kind, dur: Math.min(state.len, most) }); count++; }
    }
    return count;
  }) || 0;
  const name = TRANS.find(function (t) { return t.id === kind; }).name;
  say(name + ' is on ' + n + (n === 1 ? ' cut.' : ' cuts.'));
}

// The clips the looks tab works on.
function lookClips(p) {
  if (!p) return [];
  const sel = S().sel;
  if (sel.length) {
    const picked = sel.map(function (id) { const f = M().find(p, id); return f && f.clip; }).filter(Boolean);
    return picked.every(visual) ? picked : [];
  }
  const main = mainClips(p);
  if (!main.length) return [];
  const t = S().time;
  let c = main.find(function (x) { return t >= x.start && t < x.start + x.dur; });
  if (!c && t >= main[main.length - 1].start + main[main.length - 1].dur) c = main[main.length - 1];
  return c && visual(c) ? [c] : [];
}

// Addresses of the page's own origin, and data and blob addresses, need no leave to be read.
function ownAddress(u) {
  if (/^(data|blob):/.test(u)) return true;
  try { return new URL(u, location.href).origin === location.origin; } catch (_) { return false; }
}

function sameLook(a, b) {
  const A = Object.assign({}, M().LOOK, a || {});
  return Object.keys(M().LOOK).every(function (k) { return Math.round(A[k]) === Math.round(b[k]); });
}

function drawLookArt(canvas, src, look) {
  const img = new Image();
  // The pixels are read back below: a picture from the file server (another origin) must come
  // with its leave to be read, or the canvas is tainted.
  if (!ownAddress(src)) img.crossOrigin = 'anonymous';
  img.onload = function () {
    if (!canvas.isConnected) return;
    const g = canvas.getContext('2d', { willReadFrequently: true });
    const s = Math.max(LOOK_W / img.naturalWidth, LOOK_H / img.naturalHeight);
    const w = img.naturalWidth * s;
    const h = img.naturalHeight * s;
    g.drawImage(img, (LOOK_W - w) / 2, (LOOK_H - h) / 2, w, h);
    const d = g.getImageData(0, 0, LOOK_W, LOOK_H);
    const m = M().lookMatrix(look);
    const px = d.data;
    for (let i = 0; i < px.length; i += 4) {
      const r = px[i] / 255, gg = px[i + 1] / 255, b = px[i + 2] / 255;
      px[i] = 255 * (m[0] * r + m[1] * gg + m[2] * b + m[3]);
      px[i + 1] = 255 * (m[4] * r + m[5] * gg + m[6] * b + m[7]);
      px[i + 2] = 255 * (m[8] * r + m[9] * gg + m[10] * b + m[11]);
    }
    g.putImageData(d, 0, 0);
  };
  img.src = src;
}

function drawLooks(p) {
  state.body.append(head('Looks'));
  const clips = lookClips(p);
  let words = 'Pick a clip first. Then click a look to use it.';
  if (clips.length > 1) words = 'For the ' + clips.length + ' picked clips.';
  else if (clips.length === 1) {
    const m = mediaOf(p, clips[0]);
    words = 'For ' + ((m && m.name) || 'this clip') + '.';
  }
  state.body.append(el('p', 'ce-lib-note', words));
  const first = clips[0];
  const src = first ? picture(mediaOf(p, first), first.in || 0) : Promise.resolve(null);
  const box = el('div', 'ce-grid' + (clips.length ? '' : ' dim'));
  LOOKS.forEach(function (l, i) {
    const t = tile('lk:' + i, first && sameLook(first.look, l.look) ? 'on' : '');
    t.dataset.look = String(i);
    const thumb = el('div', 'thumb');
    const c = el('canvas', 'ce-look-art');
    c.width = LOOK_W;
    c.height = LOOK_H;
    thumb.append(c);
    src.then(function (s) { if (s) drawLookArt(c, s, l.look); });
    t.append(thumb, el('div', 'ce-tile-name', l.name));
    box.append(t);
  });
  state.body.append(box);
  const every = el('button', 'btn small ce-every', 'Use on every clip');
  every.type = 'button';
  every.dataset.key = 'every-look';
  every.dataset.act = 'every-look';
  state.body.append(every);
}

function pickLook(i) {
  const clips = lookClips(project());
  if (!clips.length) return say('Pick a clip first.', true);
  const ids = clips.map(function (c) { return c.id; });
  const look = LOOKS[i].look;
  S().edit('Look', function (q) {
    for (const id of ids) { const f = M().find(q, id); if (f) f.clip.look = Object.assign({}, look); }
  });
}

function everyLook() {
  const clips = lookClips(project());
  if (!clips.length) return say('Pick a clip first.', true);
  const look = Object.assign({}, M().LOOK, clips[0].look || {});
  const n = S().edit('Look on every clip', function (q) {
    let count = 0;
    for (const t of q.tracks) for (const c of t.clips) if (visual(c)) { c.look = Object.assign({}, look); count++; }
    return count;
  }) || allClips(project()).filter(visual).length;
  say('This look is on ' + n + (n === 1 ? ' clip.' : ' clips.'));
}

// ---- Adding, importing, relinking and removing ---------------------------------------------

function importFiles() {
  if (!project()) return;
  const kinds = state.tab === 'sound' ? ['audio', 'video'] : ['video', 'image', 'audio'];
  return call('import', { kinds: kinds, project: project().id }).then(take);
}

function take(r) {
  const p = project();
  if (!p || !r) return;
  if (r.ok === false) {
    say(r.error || 'Those files could not be added.', true);
    return;
  }
  const given = Array.isArray(r.media) ? r.media.filter(function (m) { return m && m.path; }) : [];
  const fresh = [];
  for (const m of given) {
    if (!(p.media || []).some(function (x) { return x.path === m.path; }) && !fresh.some(function (x) { return x.path === m.path; })) fresh.push(m);
  }
  if (fresh.length) {
    const picked = S().edit('Import', function (q) {
      M().addMedia(q, fresh);
      const v = fresh.find(function (m) { return m.kind === 'video'; });
      if (v && !mainClips(q).length) {
        const c = M().newClip(q, v.id, 'video');
        if (c) { M().insertMain(q, c, 0); return c.id; }
      }
      return null;
    });
    if (picked) S().select([picked]);
    show(fresh.some(function (m) { return m.kind !== 'audio'; }) ? 'media' : 'sound');
  }
  const skipped = Array.isArray(r.skipped) ? r.skipped : [];
  if (skipped.length) {
    const one = skipped[0] || {};
    let text = '\u201C' + (one.name || '') + '\u201D could not be added.' + (one.why ? ' ' + one.why : '');
    const more = skipped.length - 1;
    if (more) text += ' ' + more + (more === 1 ? ' more file was left out too.' : ' more files were left out too.');
    say(text, true);
  } else if (given.length && !fresh.length) {
    say('Those files are already in the project.');
  }
}

function add(m, onTop) {
  if (!m) return;
  if (isGone(m)) return relink(m);
  const t = S().time;
  const id = S().edit('Add', function (q) {
    const c = M().newClip(q, m.id, m.kind);
    if (!c) return null;
    if (m.kind === 'audio') M().addAt(q, c, 'audio', t);
    else if (onTop) M().addAt(q, c, 'overlay', t);
    else {
      const main = mainClips(q);
      const end = main.length ? main[main.length - 1].start + main[main.length - 1].dur : 0;
      const atEnd = !main.length || t < 0.02 || Math.abs(t - end) <= 0.05 || t > end;
      M().insertMain(q, c, atEnd ? main.length : M().indexAt(q, t));
    }
    return c.id;
  });
  if (id) S().select([id]);
}

function addText(id) {
  if (!project()) return;
  const style = TEXTS.find(function (s) { return s.id === id; }) || TEXTS[0];
  const fonts = window.FennText && Array.isArray(window.FennText.FONTS) ? window.FennText.FONTS : [];
  const t = S().time;
  const made = S().edit('Add text', function (q) {
    const c = M().newText(q, styleText(style, fonts));
    c.dur = M().grid(q, 3);
    if (style.x !== undefined) c.x = style.x;
    if (style.y !== undefined) c.y = style.y;
    M().addAt(q, c, 'text', t);
    return c.id;
  });
  if (made) S().select([made]);
}

// True once the file was found and the project names it.
async function relink(m) {
  if (!m) return false;
  // Named by its project, the found file is written into the project's file at once.
  const r = await call('relink', m, { project: project().id });
  if (!r || !r.media) {
    if (r && r.error && !r.cancelled) say(r.error, true);
    return false;
  }
  state.gone.delete(m.path);
  forgetFile(m.path);
  if (typeof r.media.path === 'string') { state.gone.delete(r.media.path); forgetFile(r.media.path); }
  let found = false;
  S().edit('Find the file', function (q) {
    const i = q.media.findIndex(function (x) { return x.id === m.id; });
    if (i < 0) return;
    const rec = Object.assign({}, r.media, { id: m.id });
    delete rec.missing;
    q.media[i] = rec;
    found = true;
  });
  if (typeof r.media.path === 'string') tellMissing(r.media.path, false);
  return found;
}

async function removeFile(m) {
  const p = project();
  const n = uses(p, m.id);
  if (n) {
    const ok = await window.confirmDialog('Remove \u201C' + (m.name || '') + '\u201D?',
      'It is in the video ' + (n === 1 ? 'once' : n + ' times') + '. That goes too. The file itself stays where it is.', 'Remove');
    if (!ok) return;
  }
  S().edit('Remove from project', function (q) {
    const ids = allClips(q).filter(function (c) { return c.media === m.id; }).map(function (c) { return c.id; });
    if (ids.length) M().remove(q, ids);
    q.media = q.media.filter(function (x) { return x.id !== m.id; });
  });
}

async function showFile(m) {
  const r = await call('showFile', m.path);
  if (r && r.ok === false) say(r.error || 'That file could not be shown.', true);
}

// ---- The file menu -------------------------------------------------------------------------

function closeMenu(giveBack) {
  const m = state.menu;
  if (!m) return;
  state.menu = null;
  m.list.remove();
  window.removeEventListener('pointerdown', m.outside, true);
  window.removeEventListener('blur', m.blur);
  if (giveBack && m.back && m.back.isConnected) m.back.focus({ preventScroll: true });
}

// A small menu at a point of the window. Rows are {text, fn, danger, icon} and lines {line: true},
// or, as other pages give them, [words, icon, fn, danger] and null for a line.
function menu(rows, x, y, back) {
  closeMenu(false);
  const list = el('div', 'dd menu ce-menu');
  list.setAttribute('role', 'menu');
  list.tabIndex = -1;
  const items = [];
  for (const given of rows) {
    const r = Array.isArray(given) ? { text: given[0], icon: given[1], fn: given[2], danger: !!given[3] } : given || { line: true };
    if (r.line) { list.append(el('div', 'dd-line')); continue; }
    const row = el('button', 'dd-row' + (r.danger ? ' danger' : ''));
    row.type = 'button';
    row.setAttribute('role', 'menuitem');
    row.tabIndex = -1;
    if (r.icon && ICONS[r.icon]) row.append(icon(r.icon));
    row.append(el('span', 'dd-text', r.text));
    row.addEventListener('click', function () { closeMenu(true); r.fn(); });
    row.addEventListener('pointermove', function () { mark(items.indexOf(row)); });
    items.push(row);
    list.append(row);
  }
  document.body.append(list);
  const W = window.innerWidth, H = window.innerHeight;
  const w = list.offsetWidth, h = list.offsetHeight;
  list.style.left = Math.max(EDGE, Math.min(x, W - EDGE - w)) + 'px';
  list.style.top = Math.max(EDGE, Math.min(y, H - EDGE - h)) + 'px';
  let at = -1;
  function mark(i) {
    at = i;
    items.forEach(function (r, k) { r.classList.toggle('marked', k === i); });
    if (items[i]) items[i].focus({ preventScroll: true });
  }
  list.addEventListener('keydown', function (e) {
    e.stopPropagation();
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const n = items.length;
      mark(at < 0 ? (e.key === 'ArrowDown' ? 0 : n - 1) : (at + (e.key === 'ArrowDown' ? 1 : n - 1)) % n);
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      if (items[at]) items[at].click();
    } else if (e.key === 'Escape' || e.key === 'Tab') {
      e.preventDefault();
      closeMenu(true);
    }
  });
  const m = {
    list: list, back: back,
    outside: function (e) { if (!(e.target instanceof Node && list.contains(e.target))) closeMenu(false); },
    blur: function () { closeMenu(false); },
  };
  state.menu = m;
  window.addEventListener('pointerdown', m.outside, true);
  window.addEventListener('blur', m.blur);
  list.focus({ preventScroll: true });
  return list;
}

function fileMenu(m, x, y, back) {
  const rows = isGone(m) ? [{ text: 'Find the file', fn: function () { relink(m); } }] : [
    { text: 'Add to the video', fn: function () { add(m); } },
  ].concat(m.kind === 'audio' ? [] : [{ text: 'Put on top, at the line', fn: function () { add(m, true); } }]).concat([
    { text: 'Show in Finder', fn: function () { showFile(m); } },
  ]);
  rows.push({ line: true }, { text: 'Remove from project', danger: true, fn: function () { removeFile(m); } });
  return menu(rows, x, y, back);
}

// ---- Events of the body --------------------------------------------------------------------

function tileMedia(t) {
  const p = project();
  return p && t && t.dataset.media ? (p.media || []).find(function (m) { return m.id === t.dataset.media; }) || null : null;
}

function clickTile(t) {
  if (t.dataset.media) add(tileMedia(t));
  else if (t.dataset.text) addText(t.dataset.text);
  else if (t.dataset.trans) pickTrans(t.dataset.trans);
  else if (t.dataset.look) pickLook(Number(t.dataset.look));
}

function wireBody() {
  const b = state.body;
  b.addEventListener('click', function (e) {
    if (state.swallowClick) { state.swallowClick = false; return; }
    const t = e.target instanceof Element && e.target.closest('.ce-tile, [data-act]');
    if (!t) return;
    if (t.dataset.act === 'import') importFiles();
    else if (t.dataset.act === 'every-trans') everyCut();
    else if (t.dataset.act === 'every-look') everyLook();
    else if (t.classList.contains('ce-tile')) clickTile(t);
  });
  b.addEventListener('keydown', function (e) {
    const t = e.target instanceof Element && e.target.closest('.ce-tile');
    if (!t) return;
    // A tile the mouse focused leaves Space to play and pause; the keyboard's focus presses it.
    const spaceIsOurs = e.key === ' ' && window.FennKeys && window.FennKeys.keyboardFocused(t);
    if (e.key === 'Enter' || spaceIsOurs) {
      e.preventDefault();
      clickTile(t);
    } else if ((e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) && t.dataset.media) {
      e.preventDefault();
      const r = t.getBoundingClientRect();
      fileMenu(tileMedia(t), r.left + KEY_MENU_IN, r.top + KEY_MENU_IN, t);
    }
  });
  b.addEventListener('contextmenu', function (e) {
    const t = e.target instanceof Element && e.target.closest('.ce-tile[data-media]');
    if (!t) return;
    e.preventDefault();
    fileMenu(tileMedia(t), e.clientX, e.clientY, t);
  });
  b.addEventListener('pointerdown', function (e) {
    if (e.button !== 0 || e.ctrlKey) return;
    const t = e.target instanceof Element && e.target.closest('.ce-tile[data-media], .ce-tile[data-text]');
    if (!t) return;
    const m = tileMedia(t);
    if (t.dataset.media && (!m || isGone(m))) return;
    startPress(e, t, m);
  });
}

function startPress(e, t, m) {
  const d = { x0: e.clientX, y0: e.clientY, id: e.pointerId, tile: t, media: m, on: false, ghost: null };
  state.drag = d;
  function begin() {
    d.on = true;
    if (m) window.FennDrag = { media: m, type: m.kind };
    else {
      const style = TEXTS.find(function (s) { return s.id === t.dataset.text; });
      const fonts = window.FennText && Array.isArray(window.FennText.FONTS) ? window.FennText.FONTS : [];
      window.FennDrag = { media: null, type: 'text', text: styleText(style, fonts) };
    }
    const src = t.querySelector('.thumb');
    const g = src.cloneNode(true);
    g.classList.add('ce-ghost');
    const from = src.querySelectorAll('canvas');
    g.querySelectorAll('canvas').forEach(function (c, i) {
      c.width = from[i].width;
      c.height = from[i].height;
      c.getContext('2d').drawImage(from[i], 0, 0);
    });
    g.style.width = src.offsetWidth + 'px';
    g.style.height = src.offsetHeight + 'px';
    document.body.append(g);
    d.ghost = g;
    document.documentElement.classList.add('ce-dragging');
  }
  function move(ev) {
    if (ev.pointerId !== d.id) return;
    if (!d.on && Math.hypot(ev.clientX - d.x0, ev.clientY - d.y0) >= DRAG_PX) begin();
    if (d.on) {
      d.ghost.style.left = (ev.clientX + 10) + 'px';
      d.ghost.style.top = (ev.clientY + 10) + 'px';
    }
  }
  function end(now) {
    window.removeEventListener('pointermove', move, true);
    window.removeEventListener('pointerup', up, true);
    window.removeEventListener('pointercancel', cancel, true);
    window.removeEventListener('keydown', key, true);
    state.drag = null;
    if (!d.on) return;
    if (d.ghost) d.ghost.remove();
    document.documentElement.classList.remove('ce-dragging');
    if (now) window.FennDrag = null;
    else setTimeout(function () { window.FennDrag = null; }, 0);
  }
  function up(ev) {
    if (ev.pointerId !== d.id) return;
    if (d.on) {
      state.swallowClick = true;
      setTimeout(function () { state.swallowClick = false; }, 0);
    }
    end(false);
  }
  function cancel(ev) { if (ev.pointerId === d.id) end(true); }
  function key(ev) {
    if (ev.key === 'Escape' && d.on) {
      ev.preventDefault();
      ev.stopPropagation();
      end(true);
    }
  }
  window.addEventListener('pointermove', move, true);
  window.addEventListener('pointerup', up, true);
  window.addEventListener('pointercancel', cancel, true);
  window.addEventListener('keydown', key, true);
}

const Library = {
  mount: mount, opened: opened, show: show, importFiles: importFiles, take: take, addText: addText, relink: relink, check: check,
  isGone: isGone, goneNamed: goneNamed,
  picture: picture, icon: icon, menu: menu, clock: clock, narrow: narrow,
  add: add, TEXTS: TEXTS, TRANS: TRANS, LOOKS: LOOKS,
  get tab() { return state.tab; },
};
window.Library = Library;
if (typeof module !== 'undefined' && module.exports) module.exports = Library;
})();
