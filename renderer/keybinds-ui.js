// Settings > Keybinds: every action with its keys, grouped, and a window that records a new key
// for one action. The program's keybinds bridge owns the table and answers a state object; this
// page keeps no keybinds itself. Key labels and program names sit inside data-raw elements, so
// the desktop wording never rewrites them.
(function () {
'use strict';

const ICONS = {
  keys: '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="2.5" y="6" width="19" height="12" rx="2.5" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M6 10h.01M9.5 10h.01M13 10h.01M16.5 10h.01M7.5 14h9" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/></svg>',
  add: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 6v12M6 12h12" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/></svg>',
  reset: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M5 12a7 7 0 1 0 2.1-5M5 4.5V8h3.5" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>',
  close: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M7 7l10 10M17 7L7 17" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/></svg>',
  warn: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 4l9 16H3z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/><path d="M12 10v4M12 17h.01" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/></svg>',
  pause: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M9 6v12M15 6v12" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/></svg>',
};

const page = { bridge: null, root: null, options: {}, state: null, rec: null, picker: null };

function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}
function raw(text) { return '<span data-raw>' + esc(text) + '</span>'; }
function platform() {
  if (page.state && page.state.platform) return page.state.platform;
  return /Mac/.test(navigator.platform || '') ? 'darwin' : 'linux';
}
function appName() { return (page.state && page.state.app) || 'This app'; }
function toast(msg) { if (page.options.toast) page.options.toast(msg); }
function actions() {
  const s = page.state;
  if (!s) return [];
  if (s.actions) return s.actions;
  return [].concat(...(s.groups || []).map(function (g) { return g.actions || []; }));
}
function action(id) { return actions().find(function (a) { return a.id === id; }); }
function labels(list) { return (list || []).map(function (k) { return typeof k === 'string' ? k : k.label; }); }

function messageFor(answer) {
  const mac = platform() === 'darwin';
  switch (answer.error) {
    case 'empty': return 'Press at least one key.';
    case 'no-key': return 'Add a key to those, like a letter, a number or an F key.';
    case 'needs-modifier':
      return 'Hold ' + (mac ? '\u2318, \u2303, \u2325 or \u21E7' : 'Ctrl, Alt or Shift') + ' with that key, or use an F key' +
        (mac ? '' : ' or Print Screen') + '.';
    case 'same': return 'It already has this keybind.';
    case 'app': return esc(appName()) + ' already uses this for <b>' + raw(answer.other) + '</b>.';
    case 'taken': return 'Another app already uses this keybind. Quit that app, or pick another.';
    case 'too-many': return 'That\u2019s as many keybinds as one action can have.';
    default: return esc(appName()) + ' can\u2019t listen for that key. Try another.';
  }
}

function rowHtml(a) {
  const taken = (a.keys || []).filter(function (k) { return k.status === 'taken'; });
  let keys = '';
  (a.keys || []).forEach(function (k, i) {
    const t = k.status === 'taken';
    keys += '<button type="button" class="kb-key' + (t ? ' taken' : '') + '" data-kb-key="' + i + '" title="' +
      (t ? 'Another app is using this keybind. Click to pick another.' : 'Click to change') + '">' +
      (t ? ICONS.warn : '') + raw(k.label) + '</button>';
  });
  if (!(a.keys || []).length) keys += '<span class="kb-off">Off</span>';
  if (a.canAdd) {
    keys += '<button type="button" class="kb-icon" data-kb-add title="' +
      ((a.keys || []).length ? 'Add another keybind' : 'Add a keybind') + '">' + ICONS.add + '</button>';
  }
  const defaults = (a.defaults || []).length ? labels(a.defaults).join(' or ') : 'no key';
  keys += '<button type="button" class="kb-icon' + (a.isDefault ? ' kb-hide' : '') + '" data-kb-reset' +
    (a.isDefault ? ' tabindex="-1" aria-hidden="true"' : '') + ' title="Reset to ' + esc(defaults) + '">' + ICONS.reset + '</button>';
  return '<div class="kb-row" data-kb-action="' + esc(a.id) + '"><div class="kb-what"><div class="kb-name">' + esc(a.name) +
    '</div>' + (a.about ? '<div class="kb-about">' + esc(a.about) + '</div>' : '') +
    (taken.length ? '<div class="kb-taken">Another app is using ' + raw(labels(taken).join(' and ')) +
      ', so it does nothing here yet.</div>' : '') +
    '</div><div class="kb-keys">' + keys + '</div></div>';
}

function paint(state) {
  if (state) page.state = state;
  if (page.rec) paintRecorderTitle();
  if (!page.root || !page.state) return;
  const s = page.state;
  const all = actions();
  const custom = all.some(function (a) { return !a.isDefault; });
  let html = '<section class="card kb-card"><div class="card-head"><div class="card-tile">' + ICONS.keys +
    '</div><div class="kb-head-text"><h2>Keybinds</h2><p class="card-sub">They work from any app, even with ' +
    esc(appName()) + '\u2019s window closed. Click a key to change it.</p></div>' +
    '<button type="button" class="btn small ghost" data-kb-reset-all' + (custom ? '' : ' hidden') + '>Reset all</button></div>';
  for (const g of s.groups || []) {
    html += '<div class="kb-group">' + (g.name ? '<div class="kb-gname">' + esc(g.name) + '</div>' : '');
    for (const a of g.actions || []) html += rowHtml(a);
    html += '</div>';
  }
  html += '</section>';
  const p = s.pause || {};
  if (p.supported) {
    html += '<section class="card kb-card"><div class="card-head"><div class="card-tile">' + ICONS.pause +
      '</div><div class="kb-head-text"><h2>Pause keybinds in</h2><p class="card-sub">While one of these apps is in front, ' +
      esc(appName()) + '\u2019s keybinds are off, so the app gets those keys. Handy for games.</p></div>' +
      '<button type="button" class="btn small" data-kb-add-app>Add an app</button></div><div class="kb-apps">';
    if ((p.apps || []).length) {
      for (const app of p.apps) {
        html += '<div class="kb-row"><div class="kb-what"><div class="kb-name">' + raw(app.name) +
          '</div></div><button type="button" class="kb-icon" data-kb-unpause="' + esc(app.id) + '" title="Take it off the list">' +
          ICONS.close + '</button></div>';
      }
    } else {
      html += '<p class="kb-off">No apps yet.</p>';
    }
    html += '</div>';
    for (const k of p.keepable || []) {
      html += '<label class="kb-keep"><input type="checkbox" data-kb-keep="' + esc(k.id) + '"' + (k.on ? ' checked' : '') +
        '> <span>' + esc(k.name) + ' keeps working in these apps</span></label>';
    }
    html += '</section>';
  }
  page.root.innerHTML = html;
}

async function refresh() {
  if (!page.bridge) return;
  paint(await page.bridge.state());
}

async function onClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t || !page.bridge) return;
  const row = t.closest('[data-kb-action]');
  const id = row && row.dataset.kbAction;
  let el;
  if ((el = t.closest('[data-kb-key]')) && id) return record(id, Number(el.dataset.kbKey));
  if (t.closest('[data-kb-add]') && id) return record(id, -1);
  if (t.closest('[data-kb-reset]') && id) {
    const a = action(id);
    const r = await page.bridge.reset(id);
    if (!r.ok) {
      if (r.state) paint(r.state);
      return toast(appName() + ' already uses ' + r.label + ' for ' + r.other + '. Change that one first.');
    }
    paint(r.state);
    const now = action(id) || a;
    const keys = labels(now.keys);
    return toast(now.name + ' is back to ' + (keys.length ? keys.join(' and ') : 'no key') + '.');
  }
  if (t.closest('[data-kb-reset-all]')) {
    const r = await page.bridge.resetAll();
    paint(r.state);
    return toast('Every keybind is back to how it came.');
  }
  if (t.closest('[data-kb-add-app]')) return openPicker();
  if ((el = t.closest('[data-kb-unpause]'))) {
    const apps = ((page.state.pause || {}).apps || []).filter(function (a) { return a.id !== el.dataset.kbUnpause; });
    return paint(await page.bridge.pause({ apps: apps }));
  }
}

async function onChange(e) {
  const t = e.target;
  if (!(t instanceof HTMLInputElement) || t.dataset.kbKeep === undefined || !page.bridge) return;
  const keep = {};
  keep[t.dataset.kbKeep] = t.checked;
  paint(await page.bridge.pause({ keep: keep }));
}

async function mount(root, bridge, options) {
  page.root = root;
  page.bridge = bridge;
  page.options = options || {};
  root.addEventListener('click', onClick);
  root.addEventListener('change', onChange);
  if (typeof bridge.onState === 'function') bridge.onState(paint);
  await refresh();
}

// The recorder.
function paintRecorderTitle() {
  const r = page.rec;
  const a = action(r.id);
  if (!a) return;
  const line = r.el.querySelector('.kb-now');
  const now = r.index < (a.keys || []).length ? (a.keys[r.index] || {}).label : '';
  line.replaceChildren(document.createTextNode(a.name));
  if (now) {
    line.append(document.createTextNode(' \u00B7 now '));
    const k = document.createElement('span');
    k.dataset.raw = '';
    k.textContent = now;
    line.append(k);
  }
}

function field(text, stateName) {
  const r = page.rec;
  const f = r.el.querySelector('.kb-field');
  f.className = 'kb-field ' + stateName;
  f.querySelector('.kb-field-keys').textContent = text;
}
function message(html, kind) {
  const m = page.rec.el.querySelector('.kb-msg');
  m.className = 'kb-msg' + (kind ? ' ' + kind : '');
  m.innerHTML = html || '';
}
function saving(on) { page.rec.el.querySelector('[data-kb-save]').disabled = !on; }

function listening() {
  const r = page.rec;
  r.accel = '';
  r.ok = false;
  r.seq++;
  field('Press your keys\u2026', 'listening');
  message('');
  saving(false);
}

async function take(accel) {
  const r = page.rec;
  r.accel = accel;
  r.ok = false;
  const seq = ++r.seq;
  const K = window.KeyRules;
  field(K.label(accel, platform()), 'checking');
  saving(false);
  const answer = await page.bridge.check(r.id, accel, r.index);
  if (page.rec !== r || r.seq !== seq) return;
  if (!answer.ok) {
    field(answer.label || K.label(accel, platform()), 'err');
    message(messageFor(answer), 'err');
    return;
  }
  r.accel = answer.key;
  r.ok = true;
  field(answer.label, answer.warning ? 'warn' : 'ok');
  message(answer.warning ? esc(answer.warning) : '', answer.warning ? 'warn' : '');
  saving(true);
}

// The Super key itself: some web views never set metaKey on the keys pressed with it, so the
// recorder follows it being held down.
const SUPER_CODES = ['MetaLeft', 'MetaRight', 'OSLeft', 'OSRight'];
const SUPER_NAMES = ['Meta', 'OS', 'Super', 'Hyper'];
function superKey(e) { return SUPER_CODES.includes(e.code) || SUPER_NAMES.includes(e.key); }

function onKey(e) {
  const r = page.rec;
  if (!r) return;
  e.preventDefault();
  e.stopPropagation();
  e.stopImmediatePropagation();
  const K = window.KeyRules;
  if (platform() !== 'darwin' && superKey(e)) r.superDown = e.type === 'keydown';
  if (e.repeat) return;
  const p = K.fromEvent(e, platform());
  const held = r.superDown || (typeof e.getModifierState === 'function' && !superKey(e) &&
    ['Super', 'OS', 'Hyper'].some(function (m) { return e.getModifierState(m); }));
  if (held && platform() !== 'darwin' && !p.mods.includes('Super')) {
    p.mods = K.MODS.filter(function (m) { return m === 'Super' || p.mods.includes(m); });
  }
  const join = function (mods, key) { return mods.concat(key).join('+'); };
  if (e.type === 'keyup') {
    if (p.key === 'PrintScreen') return take(join(p.mods, 'PrintScreen'));
    if (!r.accel) {
      const part = K.partial(p.mods, platform());
      field(part || 'Press your keys\u2026', 'listening');
    }
    return;
  }
  if (!p.key) {
    listening();
    field(K.partial(p.mods, platform()) || 'Press your keys\u2026', 'listening');
    return;
  }
  if (p.key === 'PrintScreen') return;   // taken when it is let go
  take(join(p.mods, p.key));
}

function onBlur(e) {
  if (e.target !== window || !page.rec) return;
  page.rec.superDown = false;   // the key may go up while another window has the focus
  if (page.bridge) page.bridge.suspend(false);
}
function onFocus(e) { if (e.target === window && page.rec && page.bridge) page.bridge.suspend(true); }

async function record(id, index) {
  if (!page.bridge) return;
  if (!page.state) await refresh();
  const a = action(id);
  if (!a) return;
  close();
  const keys = a.keys || [];
  const i = index === undefined || index < 0 || index >= keys.length ? -1 : index;
  const changing = i >= 0;
  const el = document.createElement('div');
  el.className = 'kb-modal';
  el.innerHTML = '<div class="kb-dialog" role="dialog" aria-modal="true" aria-labelledby="kb-title">' +
    '<h2 id="kb-title">' + (changing ? 'Change keybind' : 'Add a keybind') + '</h2>' +
    '<p class="kb-now"></p><p class="card-sub">Press and hold the keys you want to use.</p>' +
    '<div class="kb-field listening"><span class="kb-field-keys" data-raw></span></div><div class="kb-msg"></div>' +
    '<div class="kb-actions">' + (changing ? '<button type="button" class="btn small ghost" data-kb-remove>Remove</button>' : '') +
    '<button type="button" class="btn small ghost" data-kb-clear>Clear</button><span class="kb-spacer"></span>' +
    '<button type="button" class="btn small ghost" data-kb-cancel>Cancel</button>' +
    '<button type="button" class="btn small primary" data-kb-save disabled>Save keybind</button></div></div>';
  document.body.append(el);
  page.rec = { id: id, index: i, accel: '', ok: false, seq: 0, el: el, downOnBackdrop: false, superDown: false };
  paintRecorderTitle();
  listening();
  if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
  page.bridge.suspend(true);
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('keyup', onKey, true);
  window.addEventListener('blur', onBlur);
  window.addEventListener('focus', onFocus);
  el.addEventListener('mousedown', function (e) { page.rec.downOnBackdrop = e.target === el; });
  el.addEventListener('click', async function (e) {
    const r = page.rec;
    if (!r || r.el !== el) return;
    const t = e.target instanceof Element ? e.target : null;
    if (t === el) {
      if (r.downOnBackdrop) close();
      return;
    }
    if (t.closest('[data-kb-cancel]')) return close();
    if (t.closest('[data-kb-clear]')) return listening();
    if (t.closest('[data-kb-save]')) {
      if (!r.ok) return;
      const answer = await page.bridge.set(r.id, r.index, r.accel);
      if (page.rec !== r) return;
      if (!answer.ok) {
        field(answer.label || window.KeyRules.label(r.accel, platform()), 'err');
        message(messageFor(answer), 'err');
        saving(false);
        r.ok = false;
        return;
      }
      close();
      paint(answer.state);
      const label = window.KeyRules.label(answer.key || r.accel, platform());
      const nameNow = (action(r.id) || {}).name;
      toast(answer.status === 'taken' ? 'Saved, but another app is using ' + label + ' right now.'
        : label + ' now does ' + (nameNow || 'it') + '.');
      return;
    }
    if (t.closest('[data-kb-remove]')) {
      const answer = await page.bridge.set(r.id, r.index, null);
      close();
      paint(answer.state);
      const now = action(r.id) || a;
      const left = labels(now.keys);
      toast(left.length ? 'Removed. ' + now.name + ' still has ' + left.join(' and ') + '.' : now.name + ' has no keybind now.');
    }
  });
}

// The app picker (only with the pause card).
function openPicker() {
  closePicker();
  const el = document.createElement('div');
  el.className = 'kb-modal';
  el.innerHTML = '<div class="kb-dialog" role="dialog" aria-modal="true"><h2>Pause keybinds in\u2026</h2>' +
    '<p class="card-sub">Apps that are open now. If a game isn\u2019t here, open it first.</p>' +
    '<input type="search" class="kb-search" placeholder="Search" aria-label="Search apps">' +
    '<div class="kb-applist"><p class="kb-off">Looking\u2026</p></div>' +
    '<div class="kb-actions"><span class="kb-spacer"></span><button type="button" class="btn small primary" data-kb-done>Done</button></div></div>';
  document.body.append(el);
  const picker = { el: el, apps: null };
  page.picker = picker;
  const search = el.querySelector('.kb-search');
  search.focus();
  const list = el.querySelector('.kb-applist');
  function draw() {
    if (!picker.apps) return;
    const words = search.value.trim().toLowerCase();
    const shown = picker.apps.filter(function (a) { return a.name.toLowerCase().includes(words); });
    const paused = ((page.state.pause || {}).apps || []).map(function (a) { return a.id; });
    list.replaceChildren();
    if (!shown.length) {
      const p = document.createElement('p');
      p.className = 'kb-off';
      p.textContent = picker.apps.length ? 'No app by that name is open.' : 'No open apps found.';
      list.append(p);
      return;
    }
    for (const a of shown) {
      const row = document.createElement('div');
      row.className = 'kb-row';
      const n = document.createElement('span');
      n.dataset.raw = '';
      n.textContent = a.name;
      row.append(n);
      if (paused.includes(a.id)) {
        const s = document.createElement('span');
        s.className = 'kb-off';
        s.textContent = 'Added';
        row.append(s);
      } else {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'btn small';
        b.textContent = 'Add';
        b.addEventListener('click', async function () {
          const apps = ((page.state.pause || {}).apps || []).concat([{ id: a.id, name: a.name }]);
          paint(await page.bridge.pause({ apps: apps }));
          draw();
        });
        row.append(b);
      }
      list.append(row);
    }
  }
  search.addEventListener('input', draw);
  el.addEventListener('click', function (e) {
    if (e.target === el || (e.target instanceof Element && e.target.closest('[data-kb-done]'))) closePicker();
  });
  picker.onKey = function (e) { if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); closePicker(); } };
  window.addEventListener('keydown', picker.onKey, true);
  page.bridge.apps().then(function (apps) { picker.apps = apps || []; draw(); });
}

function closePicker() {
  const p = page.picker;
  if (!p) return;
  page.picker = null;
  window.removeEventListener('keydown', p.onKey, true);
  p.el.remove();
}

function close() {
  const r = page.rec;
  if (r) {
    page.rec = null;
    window.removeEventListener('keydown', onKey, true);
    window.removeEventListener('keyup', onKey, true);
    window.removeEventListener('blur', onBlur);
    window.removeEventListener('focus', onFocus);
    r.el.remove();
    if (page.bridge) page.bridge.suspend(false);
  }
  closePicker();
}

window.KeybindsUI = { mount: mount, record: record, refresh: refresh, close: close };
})();
