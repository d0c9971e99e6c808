// Markers: named, coloured points in time and the export range, drawn into the timeline's
// ruler; the small window that names, colours or deletes a marker; their keybinds; and
// "Mark the beats" over the beats channel. Every change goes through Session.edit.
(function () {
'use strict';

const COLORS = [['accent', 'Orange'], ['ok', 'Green'], ['danger', 'Red'], ['link', 'Bronze'], ['text', 'Plain']];
const NAME_MOST = 60;
const LAST_ROOM = 160;   // room of the last marker's name
const CARD_W = 224;

const root = typeof window !== 'undefined' ? window : globalThis;
const M = () => root.FennModel;
const S = () => root.Session;
const toast = (m, bad) => { if (typeof root.toast === 'function') root.toast(m, bad); };
const fpsOf = (p) => (p && p.format && p.format.fps > 0 ? p.format.fps : 30);

function timeText(s) {
  const r = Math.round(Math.max(0, s) * 100) / 100;
  const m = Math.floor(r / 60 + 1e-9);
  const sec = r - m * 60;
  return m + ':' + (sec < 10 ? '0' : '') + sec.toFixed(2);
}

// The room for a marker's name: up to the next marker (160 px for the last), less the flag.
function nameRoom(list, i, px) {
  const next = list[i + 1];
  return (next ? (next.t - list[i].t) * px : LAST_ROOM) - 16;
}

const st = { layers: new WeakMap(), card: null, busy: false, wired: false, offs: [] };

function make(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// ---- The ruler ---------------------------------------------------------------------------

function ruler(el, px, xOf) {
  wire();
  let L = st.layers.get(el);
  if (!L) {
    const layer = make('div', 'mk-layer');
    layer.addEventListener('pointerdown', (e) => { if (e.target.closest('.mk')) e.stopPropagation(); });
    layer.addEventListener('click', (e) => {
      const b = e.target.closest('.mk');
      if (b) open(b.dataset.id, false);
    });
    el.append(layer);
    L = { layer, key: '' };
    st.layers.set(el, L);
  }
  const p = S() && S().project;
  const marks = p && Array.isArray(p.markers) ? p.markers : [];
  const key = JSON.stringify([marks, p ? p.range : null, px, xOf(0)]);
  if (key === L.key) return;
  L.key = key;
  const layer = L.layer;
  layer.textContent = '';
  if (p && p.range) {
    const band = make('div', 'mk-range');
    band.style.left = xOf(p.range.in) + 'px';
    band.style.width = Math.max(2, (p.range.out - p.range.in) * px) + 'px';
    band.title = 'Export range: ' + timeText(p.range.in) + ' to ' + timeText(p.range.out);
    layer.append(band);
  }
  marks.forEach((m, i) => {
    const b = make('button', 'mk' + (m.beat ? ' beat' : ''));
    b.type = 'button';
    b.dataset.id = m.id;
    b.style.left = xOf(m.t) + 'px';
    b.style.setProperty('--mk', 'var(--' + m.color + ')');
    const title = (m.name || 'Marker') + ', ' + timeText(m.t);
    b.title = title;
    b.setAttribute('aria-label', title);
    b.append(make('span', 'mk-flag'));
    const room = nameRoom(marks, i, px);
    if (m.name && room > 24) {
      const n = make('span', 'mk-name', m.name);
      n.style.maxWidth = Math.min(160, room) + 'px';
      b.append(n);
    }
    layer.append(b);
  });
}

// ---- The marker window -------------------------------------------------------------------

function open(id, select) {
  const s = S();
  if (!s || !s.project) return;
  close(true);
  const m = (s.project.markers || []).find((x) => x.id === id);
  const btn = document.querySelector('.mk[data-id="' + CSS.escape(id) + '"]');
  if (!m || !btn) return;
  s.pause();
  s.seek(m.t);
  const card = make('div', 'mk-card');
  card.setAttribute('role', 'dialog');
  card.setAttribute('aria-label', 'Marker');
  const cap = make('label', 'mk-cap', 'Name');
  const field = make('input', 'mk-field');
  field.type = 'text';
  field.maxLength = NAME_MOST;
  field.spellcheck = false;
  field.value = m.name || '';
  cap.append(field);
  const colors = make('div', 'mk-colors');
  for (const [c, name] of COLORS) {
    const b = make('button', 'mk-color');
    b.type = 'button';
    b.dataset.color = c;
    b.title = name;
    b.setAttribute('aria-label', name);
    b.style.setProperty('--mk', 'var(--' + c + ')');
    colors.append(b);
  }
  const foot = make('div', 'mk-foot');
  const time = make('span', 'mk-time', timeText(m.t));
  const del = make('button', 'btn small danger mk-delete', 'Delete');
  del.type = 'button';
  foot.append(time, del);
  card.append(cap, colors, foot);
  document.body.append(card);
  st.card = { el: card, id, field };
  mark();
  const r = btn.getBoundingClientRect();
  const h = card.offsetHeight;
  let top = r.bottom + 8;
  if (top + h > innerHeight - 6) top = r.top - 8 - h;
  card.style.top = Math.max(6, top) + 'px';
  card.style.left = Math.min(Math.max(6, r.left - 20), innerWidth - 6 - CARD_W) + 'px';
  field.addEventListener('change', () => saveName());
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); close(true); }
  });
  colors.addEventListener('click', (e) => {
    const b = e.target.closest('.mk-color');
    if (!b) return;
    const c = b.dataset.color;
    S().edit('Marker color', (q) => M().setMarker(q, id, { color: c }));
  });
  del.addEventListener('click', () => {
    close(false);
    S().edit('Delete the marker', (q) => M().removeMarker(q, id));
  });
  if (select) { field.focus(); field.select(); }
}

function mark() {
  const c = st.card;
  if (!c) return;
  const p = S().project;
  const m = p && (p.markers || []).find((x) => x.id === c.id);
  if (!m) { close(false); return; }
  for (const b of c.el.querySelectorAll('.mk-color')) b.classList.toggle('on', b.dataset.color === m.color);
}

function saveName() {
  const c = st.card;
  if (!c) return;
  const p = S().project;
  const m = p && (p.markers || []).find((x) => x.id === c.id);
  const name = c.field.value.trim();
  if (m && name !== (m.name || '')) S().edit('Name the marker', (q) => M().setMarker(q, c.id, { name }));
}

function close(save) {
  const c = st.card;
  if (!c) return;
  if (save) saveName();
  st.card = null;
  c.el.remove();
}

// ---- Verbs -------------------------------------------------------------------------------

function add() {
  const s = S();
  if (!s || !s.project) return;
  const p = s.project;
  const fps = fpsOf(p);
  const n = Math.round(s.time * fps);
  const there = (p.markers || []).find((m) => Math.round(m.t * fps) === n);
  if (there) {
    s.pause();
    if (document.querySelector('.mk[data-id="' + CSS.escape(there.id) + '"]')) open(there.id, true);
    return;
  }
  const t = s.time;
  s.edit('Add a marker', (q) => M().addMarker(q, t));
}

function range(which) {
  const s = S();
  if (!s || !s.project || !(M().length(s.project) > 0)) return;
  const t = s.time;
  if (which === null || which === undefined) {
    if (s.project.range) s.edit('Clear the export range', (q) => M().clearRange(q));
    return;
  }
  s.edit(which === 'in' ? 'Export range starts here' : 'Export range ends here', (q) => M().setRange(q, which, t));
}

function jump(dir) {
  const s = S();
  if (!s || !s.project) return;
  const m = M().nextMarker(s.project, s.time, dir);
  if (!m) return;
  close(true);
  s.pause();
  s.seek(m.t);
}

async function beats(clipId) {
  const s = S();
  if (!s || !s.project || st.busy) return;
  const p = s.project;
  const ids = clipId ? [clipId] : s.sel;
  const found = ids.map((id) => M().find(p, id)).filter(Boolean).map((f) => f.clip);
  const music = found.filter((c) => (c.type === 'audio' || c.type === 'video') && !c.freeze && M().hasSound(p, c));
  const c = music.find((x) => x.type === 'audio') || music[0];
  if (!c) { toast('Pick the music first.'); return; }
  const m = M().media(p, c.media);
  if (!m || m.missing) { toast('This file was moved or deleted.', true); return; }
  st.busy = true;
  try {
    toast('Listening for the beats.');
    let r = null;
    try { r = await root.app.fenn.beats({ path: m.path }); } catch (err) { r = { ok: false, error: String(err && err.message || err).replace(/^Error invoking remote method '[^']*': (Error: )?/, '') }; }
    if (!r || r.ok === false) { toast((r && r.error) || 'The beats could not be read.', true); return; }
    if (S().project !== p && (!S().project || S().project.id !== p.id)) return;
    const list = Array.isArray(r.beats) ? r.beats.filter((x) => typeof x === 'number') : [];
    if (!list.length) { toast('No steady beat was found.'); return; }
    const made = S().edit('Mark the beats', (q) => M().markBeats(q, c.id, list));
    if (made > 0) toast(made + ' beats marked.' + (typeof r.bpm === 'number' ? ' About ' + Math.round(r.bpm) + ' a minute.' : ''));
    else toast('No steady beat was found.');
  } finally {
    st.busy = false;
  }
}

// Beat markers lying within a clip: from its start to its end, the end left out.
function beatsIn(p, c) {
  const marks = p && Array.isArray(p.markers) ? p.markers : [];
  return marks.filter((m) => m.beat && m.t >= c.start - 1e-6 && m.t < c.start + c.dur - 1e-6);
}

function takeBeats(id) {
  const s = S();
  const f = s && s.project && M().find(s.project, id);
  if (!f || !beatsIn(s.project, f.clip).length) return;
  s.edit('Take the beat marks away', (q) => {
    const g = M().find(q, id);
    if (!g) return;
    for (const m of beatsIn(q, g.clip)) M().removeMarker(q, m.id);
  });
}

// The "Beats" section of the settings panel, for exactly one sound clip.
function sections(kit) {
  const one = typeof kit.one === 'function' ? kit.one() : kit.one;
  if (!one || one.type !== 'audio') return [];
  const id = one.id;
  const about = kit.node('<p class="mk-about">Puts a marker on every beat. Clips and the line snap to them.</p>');
  const mark = kit.button('Mark the beats', '', () => { if (kit.flush) kit.flush(); beats(id); });
  const take = kit.button('Take them away', '', () => takeBeats(id));
  kit.only(take, () => {
    const s = S();
    const f = s && s.project && M().find(s.project, id);
    return !!f && beatsIn(s.project, f.clip).length > 0;
  });
  return [kit.section('beats', 'Beats', [about, kit.row([mark, take])])];
}

function wire() {
  if (st.wired || typeof document === 'undefined') return;
  const s = S();
  if (!s || typeof s.on !== 'function') return;
  st.wired = true;
  s.on('change', () => mark());
  s.on('project', () => close(false));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && st.card) { e.preventDefault(); e.stopPropagation(); close(false); }
  }, true);
  document.addEventListener('pointerdown', (e) => {
    if (st.card && !st.card.el.contains(e.target)) close(true);
  }, true);
}

function registerKeys() {
  const K = root.FennKeys;
  if (!K || typeof K.do !== 'function') return;
  const typing = () => {
    const el = document.activeElement;
    if (!el || el === document.body) return false;
    if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement || el.isContentEditable) return true;
    return el instanceof HTMLInputElement && !['range', 'checkbox', 'radio', 'button'].includes(el.type);
  };
  const when = (fn) => () => { if (!typing() && S() && S().project) fn(); };
  K.do('marker.add', when(add));
  K.do('marker.prev', when(() => jump(-1)));
  K.do('marker.next', when(() => jump(1)));
  K.do('marker.beats', when(() => beats()));
  K.do('range.in', when(() => range('in')));
  K.do('range.out', when(() => range('out')));
  K.do('range.clear', when(() => range(null)));
}

const Markers = { ruler, add, range, jump, beats, sections };

if (typeof window !== 'undefined' && typeof document !== 'undefined') {
  window.Markers = Markers;
  registerKeys();
}
if (typeof module !== 'undefined' && module.exports) module.exports = { Markers, timeText, nameRoom, beatsIn, COLORS };
})();
