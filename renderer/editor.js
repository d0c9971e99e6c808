// The editor's frame: its bar, the library on the left, the picture in the middle, the settings
// of what is picked on the right and the timeline below; their sizes (kept in the setting
// "editorSizes"), fitting them to small windows, the Edit and Color pages, dropped files, and
// opening and closing a project. The panels inside draw themselves.
(function () {
'use strict';

const NARROW = 920;   // px: narrower shows the settings in the library's place, no scopes
const TIGHT = 740;    // px: narrower makes everything smaller
const GAP = 12;       // px, a divider's thickness
const SIZES = { time: 0, lib: 328, insp: 300 };  // 0: the timeline follows the window
const KEY_STEP = 16;
const SAVE_SIZES_MS = 400;
const DROP_HIDE_MS = 250;
const NAME_MAX = 120;
const NAME_PAD = 14;
const NAME_MIN = 60;
const NAME_MAX_PX = 340;
const PAINT_WAIT_MS = 120; // the most an opening waits for the frame to be drawn (a hidden window draws none)

const ICON = {
  back: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M14.5 6l-6 6 6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>',
  undo: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M9 14L4.5 9.5 9 5M5 9.5h9a5 5 0 0 1 0 10h-3" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>',
  redo: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M15 14l4.5-4.5L15 5M19 9.5h-9a5 5 0 0 0 0 10h3" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>',
  export: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 15V4.5M7.5 9L12 4.5 16.5 9M5 14.5v3a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-3" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round"/></svg>',
  import: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 4.5V15M7.5 10.5L12 15l4.5-4.5M5 14.5v3a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-3" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round"/></svg>',
};

const ed = document.getElementById('editor');
const pageEl = ed.closest('.page');
const main = pageEl.querySelector('main');
const state = {
  built: false, mounted: false, actions: false, busy: false, subs: [],
  kept: Object.assign({}, SIZES), pressInLib: false, saveTimer: 0, dropTimer: 0, lastSaveError: '',
  exportAsked: false,  // Export was pressed while the project was opening
};

function S() { return window.Session; }
function project() { return S() ? S().project : null; }
function flag(v) { return typeof v === 'function' ? !!v.call(S()) : !!v; }
function hasClips(p) {
  return !!(p && Array.isArray(p.tracks) && p.tracks.some(function (t) { return t && Array.isArray(t.clips) && t.clips.length; }));
}
function $e(sel) { return ed.querySelector(sel); }
function call(name, ...args) {
  return Promise.resolve().then(function () { return window.app.fenn[name](...args); })
    .catch(function (err) { return { ok: false, error: errMsg(err) }; });
}

function build() {
  ed.innerHTML =
    '<div class="ed-top">' +
      '<button type="button" class="btn ghost ce-back" data-keybind="close" data-tip="Back to your projects">' + ICON.back + '<span>Projects</span></button>' +
      '<div class="ce-name"><input type="text" class="ce-title" aria-label="Name of the project" maxlength="' + NAME_MAX + '" spellcheck="false" data-raw>' +
      '<span class="ce-saved ok" role="status"><span class="ce-dot"></span><span class="ce-saved-text">Saved</span></span></div>' +
      '<div class="ce-mid"><div class="seg ce-mode" role="group" aria-label="What you are doing">' +
        '<button type="button" data-mode="edit" class="on" aria-pressed="true" data-keybind="color.mode" data-tip="Cut, text and sound">Edit</button>' +
        '<button type="button" data-mode="color" aria-pressed="false" data-keybind="color.mode" data-tip="Color grading">Color</button>' +
      '</div></div>' +
      '<div class="ce-actions">' +
        '<button type="button" class="fr-btn" data-do="undo" aria-label="Undo" data-keybind="undo" data-tip="Undo">' + ICON.undo + '</button>' +
        '<button type="button" class="fr-btn" data-do="redo" aria-label="Redo" data-keybind="redo" data-tip="Redo">' + ICON.redo + '</button>' +
        '<button type="button" class="btn primary small ce-export" data-do="export" data-keybind="export" data-tip="Save the video as a file">' + ICON.export + '<span>Export</span></button>' +
      '</div>' +
    '</div>' +
    '<div class="ce-body">' +
      '<section class="ce-lib" aria-label="Library"></section>' +
      '<div class="ce-div ce-div-v" data-div="lib" role="separator" aria-orientation="vertical" aria-label="Width of the library" tabindex="0"><span></span></div>' +
      '<section class="ce-scopes" aria-label="Scopes"></section>' +
      '<section class="ce-stage" aria-label="Picture"><div class="ce-opening" role="status" hidden>' +
        '<span class="ce-spin" aria-hidden="true"></span><span class="ce-opening-text">Opening the project\u2026</span></div></section>' +
      '<div class="ce-div ce-div-v" data-div="insp" role="separator" aria-orientation="vertical" aria-label="Width of the settings" tabindex="0"><span></span></div>' +
      '<section class="ce-insp" aria-label="Settings of what is picked"></section>' +
    '</div>' +
    '<div class="ce-div ce-div-h" data-div="time" role="separator" aria-orientation="horizontal" aria-label="Height of the timeline" tabindex="0"><span></span></div>' +
    '<section class="ce-time" aria-label="Timeline"></section>' +
    '<section class="ce-color" aria-label="Color"></section>' +
    '<div class="ce-drop" hidden><div class="ce-drop-card">' + ICON.import + '<span>Drop to add to the project</span></div></div>';
  state.built = true;
  if (window.Library && window.Library.mount) window.Library.mount($e('.ce-lib'));
  if (window.Inspector && window.Inspector.mount) window.Inspector.mount($e('.ce-insp'));
  wire();
  if (window.WLKeybinds) window.WLKeybinds.titles();
}

// Layout.
function clamp(v, lo, hi) { return Math.min(Math.max(v, lo), Math.max(lo, hi)); }

function layout() {
  const W = ed.clientWidth;
  const H = ed.clientHeight;
  if (!W) return null;
  const narrow = W < NARROW;
  ed.classList.toggle('narrow', narrow);
  ed.classList.toggle('tight', W < TIGHT);
  if (!narrow) ed.classList.remove('details');
  const k = state.kept;
  const time = clamp(k.time || Math.min(300, 0.36 * H), 150, H - 64 - 250);
  const libHi = narrow ? Math.min(320, 0.44 * W) : Math.min(460, W - 32 - 4 * GAP - k.insp - 320);
  const lib = clamp(k.lib, 264, libHi);
  const insp = clamp(k.insp, 264, Math.min(420, W - 32 - 2 * GAP - lib - 320));
  const out = { time: Math.round(time), lib: Math.round(lib), insp: Math.round(insp) };
  ed.style.setProperty('--ce-time', out.time + 'px');
  ed.style.setProperty('--ce-lib', out.lib + 'px');
  ed.style.setProperty('--ce-insp', out.insp + 'px');
  if (window.Library && window.Library.narrow) window.Library.narrow(narrow);
  // At least the height that shows the wheels and their sliders whole.
  const color = Math.round(clamp(0.42 * H, 324, Math.min(348, H - 64 - 220)));
  ed.style.setProperty('--ce-color', color + 'px');
  ed.style.setProperty('--ce-scopes', (W < 1200 ? 240 : 300) + 'px');
  ed.classList.toggle('no-scopes', narrow);
  return out;
}

function current(name) {
  const v = parseFloat(ed.style.getPropertyValue('--ce-' + name));
  return isFinite(v) ? v : SIZES[name];
}

function keepSizes() {
  clearTimeout(state.saveTimer);
  state.saveTimer = setTimeout(function () {
    const sizes = { time: state.kept.time, lib: state.kept.lib, insp: state.kept.insp };
    const save = window.FennApp && window.FennApp.save ? window.FennApp.save : window.app.setSettings;
    Promise.resolve().then(function () { return save({ editorSizes: sizes }); }).catch(function () {});
  }, SAVE_SIZES_MS);
}

function resize(name, value) {
  state.kept[name] = Math.round(value);
  const out = layout();
  if (out) state.kept[name] = out[name];
}

function wireDivider(div) {
  const name = div.dataset.div;
  div.addEventListener('pointerdown', function (e) {
    if (e.button !== 0) return;
    e.preventDefault();
    div.setPointerCapture(e.pointerId);
    div.classList.add('drag');
    const x0 = e.clientX;
    const y0 = e.clientY;
    const s0 = current(name);
    function move(ev) {
      const d = name === 'time' ? y0 - ev.clientY : name === 'lib' ? ev.clientX - x0 : x0 - ev.clientX;
      resize(name, s0 + d);
    }
    function up() {
      div.classList.remove('drag');
      div.removeEventListener('pointermove', move);
      div.removeEventListener('pointerup', up);
      div.removeEventListener('pointercancel', up);
      keepSizes();
    }
    div.addEventListener('pointermove', move);
    div.addEventListener('pointerup', up);
    div.addEventListener('pointercancel', up);
  });
  div.addEventListener('dblclick', function () {
    state.kept[name] = SIZES[name];
    layout();
    keepSizes();
  });
  div.addEventListener('keydown', function (e) {
    const grow = { time: ['ArrowUp', 'ArrowDown'], lib: ['ArrowRight', 'ArrowLeft'], insp: ['ArrowLeft', 'ArrowRight'] }[name];
    const by = e.key === grow[0] ? KEY_STEP : e.key === grow[1] ? -KEY_STEP : 0;
    if (!by) return;
    e.preventDefault();
    e.stopPropagation();
    resize(name, current(name) + by);
    keepSizes();
  });
}

// The bar.
function saved(kind, text) {
  const el = $e('.ce-saved');
  if (!el) return;
  el.className = 'ce-saved ' + kind;
  el.querySelector('.ce-saved-text').textContent = text || (kind === 'ok' ? 'Saved' : kind === 'wait' ? 'Saving' : 'Not saved');
}

// The dot says what the file holds of what is shown, as the session knows it.
function markSaved() {
  const s = S();
  const kind = s && typeof s.saveState === 'string' ? s.saveState : 'ok';
  saved(kind === 'bad' || kind === 'wait' ? kind : 'ok');
}

function fitName() {
  const f = $e('.ce-title');
  if (!f) return;
  const c = fitName.canvas || (fitName.canvas = document.createElement('canvas'));
  const g = c.getContext('2d');
  const cs = getComputedStyle(f);
  g.font = cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily;
  // Up to the next whole pixel: a width rounded down leaves the text a fraction too wide for the
  // field, which then cuts its last letters.
  const w = Math.ceil(g.measureText(f.value || f.placeholder || '').width) + NAME_PAD;
  f.style.width = Math.min(NAME_MAX_PX, Math.max(NAME_MIN, w)) + 'px';
}

function updateBar() {
  const p = project();
  if (!p || !state.built) return;
  const f = $e('.ce-title');
  if (document.activeElement !== f) {
    f.value = p.name || '';
    fitName();
  }
  $e('[data-do="undo"]').disabled = !flag(S().canUndo);
  $e('[data-do="redo"]').disabled = !flag(S().canRedo);
  if (window.WLKeybinds) window.WLKeybinds.titles();
}

async function leaveName() {
  const f = $e('.ce-title');
  const p = project();
  if (!p) return;
  const text = f.value.trim();
  if (!text || text === p.name) {
    f.value = p.name || '';
    fitName();
    return;
  }
  S().edit('Rename', function (q) { q.name = text; });
  fitName();
  const r = await call('rename', p.id, text);
  if (!r || r.ok !== true) toast((r && r.error) || 'The name could not be changed.', true);
}

function exportAction() {
  if (!isOpen()) {
    // The frame shows Export while the project is read: the press is kept for when it is open.
    if (state.built && ed.classList.contains('opening')) state.exportAsked = true;
    return;
  }
  if (window.Color && window.Color.clearView) window.Color.clearView();
  if (!hasClips(project())) {
    toast('Add something to the timeline first.');
    return;
  }
  if (window.ExportUI) window.ExportUI.open();
}

function markMode(on) {
  for (const b of ed.querySelectorAll('.ce-mode [data-mode]')) {
    const mine = (b.dataset.mode === 'color') === on;
    b.classList.toggle('on', mine);
    b.setAttribute('aria-pressed', mine ? 'true' : 'false');
  }
}

function color(on) {
  const C = window.Color;
  if (!state.built || !C || !isOpen()) return;
  markMode(!!on);
  if (!!C.isOn() === !!on) return;
  const a = document.activeElement;
  if (a && ed.contains(a) && !$e('.ed-top').contains(a)) a.blur();
  ed.classList.toggle('color', !!on);
  ed.classList.remove('details');
  layout();
  if (on) C.enter({ panel: $e('.ce-color'), scopes: $e('.ce-scopes'), stage: $e('.ce-stage') });
  else {
    C.leave();
    if (window.Inspector && window.Inspector.draw) window.Inspector.draw();
  }
}

function details(on) {
  const narrow = ed.classList.contains('narrow');
  ed.classList.toggle('details', !!on && narrow);
  if (window.Library && window.Library.narrow) window.Library.narrow(narrow);
}

function wire() {
  for (const d of ed.querySelectorAll('[data-div]')) wireDivider(d);
  const f = $e('.ce-title');
  f.addEventListener('focus', function () { f.select(); });
  f.addEventListener('input', fitName);
  f.addEventListener('blur', leaveName);
  f.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') {
      const p = project();
      if (p) f.value = p.name || '';
    }
    if (e.key === 'Enter' || e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      f.blur();
    }
  });
  $e('.ce-back').addEventListener('click', function () { close(); });
  $e('.ce-mode').addEventListener('click', function (e) {
    const b = e.target instanceof Element && e.target.closest('[data-mode]');
    if (b) color(b.dataset.mode === 'color');
  });
  $e('.ce-actions').addEventListener('click', function (e) {
    const b = e.target instanceof Element && e.target.closest('[data-do]');
    if (!b) return;
    if (b.dataset.do === 'export') return exportAction();
    if (!isOpen()) return;
    if (b.dataset.do === 'undo') S().undo();
    else if (b.dataset.do === 'redo') S().redo();
  });
  ed.addEventListener('pointerdown', function (e) {
    state.pressInLib = e.target instanceof Node && $e('.ce-lib').contains(e.target);
  }, true);
  new ResizeObserver(function () { if (isOpen()) layout(); }).observe(ed);
}

function registerActions() {
  if (state.actions || !window.FennKeys) return;
  state.actions = true;
  const K = window.FennKeys;
  const when = function (fn) { return function () { if (isOpen()) fn(); }; };
  K.do('import', when(function () { if (window.Library && window.Library.importFiles) window.Library.importFiles(); }));
  K.do('text.add', when(function () { if (window.Library && window.Library.addText) window.Library.addText(); }));
  K.do('export', exportAction);
  K.do('close', when(function () { close(); }));
  K.do('color.mode', when(function () { color(!(window.Color && window.Color.isOn())); }));
}

function subscribe() {
  for (const off of state.subs) off();
  const s = S();
  state.subs = [
    s.on('project', updateBar),
    s.on('change', function () { markSaved(); updateBar(); }),
    s.on('live', markSaved),
    s.on('saved', function (r) {
      state.lastSaveError = r && r.ok === false ? r.error || '' : '';
      markSaved();
      updateBar();
    }),
    s.on('select', function (ids) {
      if (!ids || !ids.length) details(false);
      else if (!state.pressInLib) details(true);
    }),
  ].filter(function (off) { return typeof off === 'function'; });
}

function moveTheme(intoEditor) {
  const t = document.getElementById('fr-theme');
  if (!t) return;
  if (intoEditor) $e('.ce-actions').append(t);
  else {
    const end = pageEl.querySelector('.topbar .top-end');
    if (end) end.append(t);
  }
}

function showEditor(on) {
  ed.hidden = !on;
  main.inert = on;
  pageEl.classList.toggle('editing', on);
  moveTheme(on);
}

function missingToast(p) {
  const missing = (p.media || []).filter(function (m) { return m && m.missing; });
  if (missing.length === 1) {
    toast('\u201C' + missing[0].name + '\u201D was moved or deleted. Click it on the left to find it again.', true);
  } else if (missing.length > 1) {
    toast(missing.length + ' files were moved or deleted. Click them on the left to find them again.', true);
  }
}

// The sizes to lay out at: each positive value of the setting "editorSizes" over SIZES.
function sizesFrom(settings) {
  state.kept = Object.assign({}, SIZES);
  const sizes = settings && settings.editorSizes;
  if (sizes && typeof sizes === 'object') {
    for (const k of Object.keys(SIZES)) if (typeof sizes[k] === 'number' && sizes[k] > 0) state.kept[k] = sizes[k];
  }
}

// Resolves once the page has drawn what it shows now: the next frame, or PAINT_WAIT_MS when the
// window draws none.
function painted() {
  return new Promise(function (done) {
    let over = false;
    const end = function () { if (!over) { over = true; done(); } };
    requestAnimationFrame(function () { setTimeout(end, 0); });
    setTimeout(end, PAINT_WAIT_MS);
  });
}

// The frame of the editor at once, named, with its panels covered by the loading state while the
// project is read and its picture, timeline and library are set up (which the web view may take
// seconds to draw the first time); false takes it away again.
function opening(on, name) {
  ed.classList.toggle('opening', on);
  const note = $e('.ce-opening');
  note.hidden = !on;
  if (!on) return;
  state.exportAsked = false;
  const f = $e('.ce-title');
  f.value = name || '';
  fitName();
  $e('[data-do="undo"]').disabled = true;
  $e('[data-do="redo"]').disabled = true;
}

async function open(what, hint) {
  if (state.busy) return false;
  if (!S()) {
    toast('The editor is not ready.', true);
    return false;
  }
  state.busy = true;
  const given = typeof what === 'object' && what !== null;
  let framed = false;
  try {
    if (!state.built) build();
    if (!isOpen()) {
      // The frame first: the press shows the editor at once, its panels coming after, laid out at
      // the sizes the page last heard of (read again below, as each open does).
      framed = true;
      sizesFrom(window.FennApp && window.FennApp.settings);
      state.pressInLib = false;
      if (window.Color && window.Color.isOn && window.Color.isOn()) window.Color.leave();
      ed.classList.remove('color', 'details');
      markMode(false);
      opening(true, given ? what.name : hint && hint.name);
      showEditor(true);
      if (window.FennApp) window.FennApp.fold(true);
      layout();
      await painted();
    }
    let p = what;
    if (!given) {
      const r = await call('open', what);
      if (!r || r.ok !== true || !r.project) {
        toast((r && r.error) || 'That project could not be opened.', true);
        return false;
      }
      p = r.project;
    }
    let s = null;
    try { s = await window.app.getSettings(); } catch (_) { s = null; }
    sizesFrom(s);
    state.pressInLib = false;
    if (window.Color && window.Color.isOn && window.Color.isOn()) window.Color.leave();
    ed.classList.remove('color', 'details');
    markMode(false);
    showEditor(true);
    if (window.FennApp) window.FennApp.fold(true);
    layout();
    subscribe();
    registerActions();
    S().open(p);
    framed = false;  // from here on the project is open, whatever follows
    // The address keeps the open project: a page loaded again (its web process ended) opens it.
    history.replaceState(null, '', '#project=' + encodeURIComponent(p.id));
    if (!state.mounted) {
      state.mounted = true;
      if (window.Stage && window.Stage.mount) window.Stage.mount($e('.ce-stage'));
      if (window.Timeline && window.Timeline.mount) window.Timeline.mount($e('.ce-time'));
    }
    if (window.Library && window.Library.opened) window.Library.opened();
    if (window.Inspector && window.Inspector.draw) window.Inspector.draw();
    opening(false);
    markSaved();
    updateBar();
    fitName();
    missingToast(S().project || p);
    if (state.exportAsked) {
      state.exportAsked = false;
      exportAction();
    }
    return true;
  } finally {
    state.exportAsked = false;
    if (state.built && ed.classList.contains('opening')) opening(false);
    // An opening that did not get through takes its frame away: the projects stay as they were.
    if (framed) {
      showEditor(false);
      if (window.FennApp) window.FennApp.fold(false);
    }
    state.busy = false;
  }
}

// Saves and closes; the editor stays, with its project, unless the save went through.
async function close() {
  if (state.busy || !project()) return;
  state.busy = true;
  const before = project();
  try {
    const a = document.activeElement;
    if (a && ed.contains(a)) a.blur();
    S().pause();
    if (window.Color && window.Color.isOn && window.Color.isOn()) window.Color.leave();
    let cover = null;
    if (hasClips(before) && window.Stage && window.Stage.cover) {
      try { cover = await window.Stage.cover(); } catch (_) { cover = null; }
    }
    // The session lets the project go at once and then saves it: the panels are hidden until the
    // editor is, so they never show an empty project while the save and the cover are written.
    ed.classList.add('closing');
    let ok;
    try {
      ok = await S().close();
    } catch (err) {
      ok = false;
      state.lastSaveError = errMsg(err);
    }
    if (ok !== true) throw new Error(state.lastSaveError);
    // The projects page lists the covers on disk: the new one is written before it asks.
    if (cover) await call('cover', before.id, cover);
    history.replaceState(null, '', location.pathname + location.search);
    showEditor(false);
    if (window.FennApp) window.FennApp.fold(false);
    setView('home');
  } catch (err) {
    const why = errMsg(err);
    // The session let the project go before its save; take it up again (with what is unsaved).
    if (!project()) S().open(before);
    updateBar();
    saved('bad');
    // The native side's text leads with the same sentence, ended by a full stop or a colon: it is
    // said once, and what follows a colon as a sentence of its own.
    const lead = /^The project (?:could not|couldn't|couldn\u2019t) be saved([.:])\s*/.exec(why);
    let reason = lead ? why.slice(lead[0].length) : why;
    if (lead && lead[1] === ':') reason = reason.charAt(0).toUpperCase() + reason.slice(1);
    toast('The project could not be saved.' + (reason ? ' ' + reason : ''), true);
  } finally {
    ed.classList.remove('closing');
    state.busy = false;
  }
}

function isOpen() { return !ed.hidden && !!project(); }

// Files dropped while a project is open.
function hasFiles(e) { return !!e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files'); }
window.addEventListener('dragover', function (e) {
  if (!isOpen() || !hasFiles(e) || !state.built) return;
  e.preventDefault();
  e.dataTransfer.dropEffect = 'copy';
  const c = $e('.ce-drop');
  c.hidden = false;
  clearTimeout(state.dropTimer);
  state.dropTimer = setTimeout(function () { c.hidden = true; }, DROP_HIDE_MS);
});
window.addEventListener('drop', async function (e) {
  if (!isOpen() || !hasFiles(e) || !state.built) return;
  e.preventDefault();
  clearTimeout(state.dropTimer);
  $e('.ce-drop').hidden = true;
  const r = await call('dropped', { project: project().id });
  if (r && r.ok === true) {
    if (window.Library && window.Library.take) window.Library.take(r);
  } else {
    toast((r && r.error) || 'That did not work. Try again.', true);
  }
});

// The project the address names (see open), or null.
function kept() {
  const m = /^#project=([^&]+)$/.exec(location.hash || '');
  if (!m) return null;
  try { return decodeURIComponent(m[1]); } catch (_) { return null; }
}

window.Editor = { open: open, close: close, details: details, color: color, isOpen: isOpen, kept: kept };
})();
