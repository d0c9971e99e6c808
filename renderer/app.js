// The main page's start: the program's facts and settings, light and dark, the side menu, the
// keybind actions outside the editor, the frame, Settings > Keybinds, the About version, the app
// menus, files opened from outside and the notes. window.FennApp serves the quit hook's save.
(function () {
'use strict';

const app = window.app;
let info = {};
let settings = {};
let folding = false;

function save(patch) {
  return Promise.resolve(app.setSettings(patch)).then(function (next) {
    if (next && typeof next === 'object') settings = next;
    return settings;
  });
}

function editorOpen() { return !!(window.Editor && window.Editor.isOpen()); }

function theme() { return settings.theme || 'system'; }

function markTheme() {
  const choice = theme();
  for (const b of document.querySelectorAll('#theme-seg [data-theme]')) {
    const on = b.dataset.theme === choice;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
}

function pickTheme(value) {
  settings = Object.assign({}, settings, { theme: value });
  markTheme();
  return save({ theme: value }).then(markTheme, function (err) { toast(errMsg(err), true); });
}

function tucked() { return document.querySelector('.app').classList.contains('tucked'); }

function fold(on) {
  const appEl = document.querySelector('.app');
  const want = on ? true : !!settings.sideHidden;
  if (tucked() === want || appEl.classList.contains('narrow') || !window.Frame) return;
  folding = true;
  try {
    // Hidden for the editor at once: the editor is laid out at its own width from its first frame.
    // A slide would run while the project's first pictures load, when the page may not draw for
    // seconds, and end in a jump of everything in the editor.
    window.Frame.toggle(on);
  } finally {
    folding = false;
  }
}

// Before the program quits: true once the file holds the open project, false when the disk
// refused it (the quit hook then asks before the changes are lost).
async function saveNow() {
  const s = window.Session;
  if (s && typeof s.save === 'function') return (await s.save()) !== false;
  return true;
}

function inField(el) {
  if (el instanceof HTMLTextAreaElement) return true;
  return el instanceof HTMLInputElement && !['range', 'checkbox', 'radio'].includes(el.type);
}

function onMenuFile(id) {
  if (window.modalOpen) return;
  const open = editorOpen();
  if (id === 'new') {
    if (open) toast('Go back to your projects first, then make a new one.');
    else window.Home.newProject();
  } else if (id === 'import') {
    if (open) window.FennKeys.run('import');
    else window.Home.importNew();
  } else if (id === 'export') {
    if (open) window.FennKeys.run('export');
    else toast('Open a project first.');
  }
}

function onMenuEdit(id) {
  const el = document.activeElement;
  if (inField(el)) {
    if (id === 'select.all') el.select();
    else if (id === 'undo' || id === 'redo') document.execCommand(id);
    return;
  }
  window.FennKeys.run(id);
}

// A row of the side menu while a project is open: close it first, then go where it leads.
document.getElementById('side').addEventListener('click', async function (e) {
  const row = e.target instanceof Element && e.target.closest('[data-view], [data-goto]');
  if (!row || !editorOpen()) return;
  e.stopPropagation();
  e.preventDefault();
  await window.Editor.close();
  if (!editorOpen()) setView(row.dataset.view || row.dataset.goto);
}, true);

document.getElementById('theme-seg').addEventListener('click', function (e) {
  const b = e.target instanceof Element && e.target.closest('[data-theme]');
  if (b) pickTheme(b.dataset.theme);
});

// The web view starts its media engine the first time a page asks it about media, and that
// holds the page for about a second. Asked here, while the projects show, so that the first
// video of a project (dropped on the timeline, or opened) doesn't hold the editor, its clicks
// and its first picture.
function wakeMedia() {
  try { document.createElement('video').canPlayType('video/mp4'); } catch (_) { /* no media here */ }
}

async function start() {
  const both = await Promise.all([app.info(), app.getSettings()]);
  info = both[0] || {};
  settings = both[1] || {};
  app.onSettings(function (next) {
    settings = next || {};
    markTheme();
    if (window.FennSettings) window.FennSettings.draw();
  });
  const keys = window.FennKeys;
  keys.load(settings.keybinds);
  keys.do('project.new', function () { window.Home.newProject(); }, 'home');
  keys.do('import', function () { window.Home.importNew(); }, 'home');
  keys.do('settings.open', function () { setView('settings'); }, 'home');
  keys.do('side.menu', function () { window.Frame.toggle(); }, 'everywhere');
  keys.do('light.dark', function () { window.Frame.flip(); }, 'everywhere');
  window.Frame.start({
    tucked: !!settings.sideHidden,
    onTuck: function (hidden) {
      if (folding || editorOpen()) return;
      settings = Object.assign({}, settings, { sideHidden: hidden });
      save({ sideHidden: hidden }).catch(function () {});
    },
    onTheme: pickTheme,
  });
  await window.KeybindsUI.mount(document.getElementById('keybinds-root'), keys.bridge, { toast: toast });
  if (app.platform !== 'darwin') document.getElementById('dir-exports').textContent = 'Videos \u203A Ostra Fenn \u203A Exports';
  document.getElementById('about-version').textContent = 'Version ' + (info.version || '');
  markTheme();
  window.FennSettings.draw();
  showSection('appearance');
  setView('home');
  // Once the projects are drawn.
  requestAnimationFrame(function () { setTimeout(wakeMedia, 0); });
  if (app.onMenuFile) app.onMenuFile(onMenuFile);
  if (app.onMenuEdit) app.onMenuEdit(onMenuEdit);
  app.fenn.onOpenFiles(function (found) {
    if (editorOpen() && window.Library && window.Library.take) window.Library.take(Object.assign({ ok: true }, found));
    else window.Home.makeFrom(found);
  });
  // Loaded again with a project open (the web process ended): it opens as it is on disk.
  const kept = window.Editor && window.Editor.kept && window.Editor.kept();
  if (kept && !editorOpen()) {
    const opened = await window.Editor.open(kept);
    if (!opened) history.replaceState(null, '', location.pathname + location.search);
  }
  const notes = await app.notes();
  for (const line of notes || []) toast(line, true);
  app.onNote(function (line) { toast(line, true); });
}

window.FennApp = {
  saveNow: saveNow,
  fold: fold,
  save: save,
  get settings() { return settings; },
  get info() { return info; },
};

start().catch(function (err) {
  toast('Ostra Fenn could not start right. ' + errMsg(err), true);
});
})();
