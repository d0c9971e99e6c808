// Every key the main window listens for, in one table. Pages say what an action does (in the
// editor, on the other pages, or both); key presses become actions; the person's own keys live
// in the setting "keybinds" (action id -> list of accelerators; an empty list means off).
// Settings > Keybinds is drawn by the kit from this table's bridge.
(function () {
'use strict';

const K = typeof module === 'object' && module.exports ? require('./keyrules.js') : window.KeyRules;

const APP = 'Ostra Fenn';
const MAX = 4;
const C = 'CommandOrControl';
// [group, id, name, about, keys]; "CommandOrControl" is Ctrl here and Cmd on the Mac.
const ROWS = [
  ['Project', 'project.new', 'New project', 'From your projects.', [C + '+N']],
  ['Project', 'import', 'Import', 'Videos, pictures and sound.', [C + '+I']],
  ['Project', 'export', 'Export', 'Save the video as a file.', [C + '+E']],
  ['Project', 'close', 'Back to your projects', 'Your work is saved first.', [C + '+Shift+W']],
  ['Project', 'settings.open', 'Open Settings', 'From your projects.', [C + '+,']],
  ['Play', 'play', 'Play or pause', '', ['Space']],
  ['Play', 'frame.back', 'One frame back', '', ['Left']],
  ['Play', 'frame.next', 'One frame on', '', ['Right']],
  ['Play', 'jump.back', 'One second back', '', ['Shift+Left']],
  ['Play', 'jump.next', 'One second on', '', ['Shift+Right']],
  ['Play', 'go.start', 'Go to the start', '', ['Home']],
  ['Play', 'go.end', 'Go to the end', '', ['End']],
  ['Edit', 'split', 'Split', 'Cuts in two at the line.', [C + '+B']],
  ['Edit', 'trim.start', 'Cut off the start', 'Everything in the clip before the line.', ['Q']],
  ['Edit', 'trim.end', 'Cut off the end', 'Everything in the clip after the line.', ['W']],
  ['Edit', 'delete', 'Delete', 'What is picked.', ['Backspace', 'Delete']],
  ['Edit', 'duplicate', 'Duplicate', 'What is picked.', [C + '+D']],
  ['Edit', 'copy', 'Copy', 'What is picked. In Color: the grade.', [C + '+C']],
  ['Edit', 'paste', 'Paste', 'At the line. In Color: the grade, on the picked clips.', [C + '+V']],
  ['Edit', 'undo', 'Undo', '', [C + '+Z']],
  ['Edit', 'redo', 'Redo', '', [C + '+Y', C + '+Shift+Z']],
  ['Edit', 'select.all', 'Select all', 'Everything on the timeline.', [C + '+A']],
  ['Edit', 'text.add', 'Add text', 'At the line.', ['T']],
  ['Movement', 'key.add', 'Add a key', 'At the line, for what is picked. Again to take it away.', ['K']],
  ['Movement', 'key.prev', 'Previous key', 'Of what is picked.', ['[']],
  ['Movement', 'key.next', 'Next key', 'Of what is picked.', [']']],
  ['Movement', 'freeze', 'Freeze frame', 'Holds the picture at the line for 2 seconds.', ['F']],
  ['Timeline', 'zoom.in', 'Zoom in', '', [C + '+=']],
  ['Timeline', 'zoom.out', 'Zoom out', '', [C + '+-']],
  ['Timeline', 'zoom.fit', 'Show the whole video', '', ['Shift+Z']],
  ['Timeline', 'snap', 'Snapping on or off', 'Clips stick to each other and to the line.', ['N']],
  ['Markers and range', 'marker.add', 'Add a marker', 'At the line. Again on a marker: its name and color.', ['M']],
  ['Markers and range', 'marker.prev', 'Previous marker', '', ['Shift+Up']],
  ['Markers and range', 'marker.next', 'Next marker', '', ['Shift+Down']],
  ['Markers and range', 'marker.beats', 'Mark the beats', 'Of the picked music.', []],
  ['Markers and range', 'range.in', 'Export range starts here', 'At the line.', ['I']],
  ['Markers and range', 'range.out', 'Export range ends here', 'At the line.', ['O']],
  ['Markers and range', 'range.clear', 'Clear the export range', '', ['Alt+X']],
  ['Picture', 'frame.save', 'Save this frame', 'The frame at the line, as a PNG.', ['Shift+S']],
  ['Picture', 'guides.next', 'Next safe-area guide', 'Off, Reels, TikTok, Shorts. Tall videos only.', ['G']],
  ['Color', 'color.mode', 'Color page on or off', 'Wheels, curves and scopes.', ['C']],
  ['Color', 'node.add', 'Add a node', 'In Color.', ['Alt+N']],
  ['Color', 'node.toggle', 'Turn the node on or off', 'In Color.', ['Alt+D']],
  ['Color', 'grade.original', 'Show the original', 'In Color: the picture without the grade.', ['Shift+D']],
  ['Window', 'side.menu', 'Hide or show the side menu', 'Its icons stay.', [C + '+Shift+B']],
  ['Window', 'light.dark', 'Light or dark', '', [C + '+Shift+L']],
];
const TABLE = ROWS.map(function (r) { return { group: r[0], id: r[1], name: r[2], about: r[3], keys: r[4] }; });
const GROUPS = [];
for (const a of TABLE) {
  let g = GROUPS.find(function (x) { return x.name === a.group; });
  if (!g) GROUPS.push(g = { name: a.group, actions: [] });
  g.actions.push(a);
}
const REPEATS = ['frame.back', 'frame.next', 'jump.back', 'jump.next', 'zoom.in', 'zoom.out', 'undo', 'redo'];
const TEXT_KEYS = ['A', 'C', 'V', 'X', 'Z', 'Y', 'Left', 'Right', 'Up', 'Down', 'Home', 'End', 'Backspace', 'Delete', 'Return'];
const FRAME_BUTTONS = { sideMenu: 'side.menu', lightDark: 'light.dark' };
const REPEAT_GUARD_MS = 300;

// The keys the window itself uses: [accelerator, name, needs the main modifier].
function windowKeys(platform) {
  const own = platform === 'darwin'
    ? [['Command+X', 'Cut'], ['Command+Q', 'Quit'], ['Command+W', 'Close the window'], ['Command+H', 'Hide'], ['Command+M', 'Minimize']]
    : [['Control+X', 'Cut']];
  return own.concat([['Escape', 'Close a window'], ['Tab', 'Go to the next button'], ['Return', 'Press the button']]);
}

// The keybind rules of the table, free of the page: used by the page object and by node tests.
function makeKeys(platform, saveSetting) {
  const mac = platform === 'darwin';
  let mine = {};
  function tableKeys(a) {
    if (mac && a.id === 'redo') return [C + '+Shift+Z'];
    return a.keys;
  }
  function find(id) { return TABLE.find(function (a) { return a.id === id; }); }
  function defaults(id) {
    const a = find(id);
    return a ? tableKeys(a).map(K.normalize) : [];
  }
  function keysOf(id) {
    const a = find(id);
    if (!a) return [];
    if (Array.isArray(mine[id])) return mine[id].map(K.normalize).filter(Boolean);
    return defaults(id);
  }
  function isDefault(id, keys) {
    const d = defaults(id);
    return keys.length === d.length && keys.every(function (k, i) { return K.same(k, d[i], platform); });
  }
  function load(value) {
    mine = {};
    if (value && typeof value === 'object' && !Array.isArray(value)) {
      for (const [id, list] of Object.entries(value)) if (Array.isArray(list)) mine[id] = list.filter(function (k) { return typeof k === 'string'; });
    }
  }
  function state(extra) {
    return Object.assign({
      platform: platform, app: APP, suspended: false,
      groups: GROUPS.map(function (g) {
        return {
          name: g.name,
          actions: g.actions.map(function (a) {
            const keys = keysOf(a.id);
            return {
              id: a.id, name: a.name, about: a.about, canAdd: keys.length < MAX, isDefault: isDefault(a.id, keys),
              keys: keys.map(function (k) { return { accel: k, label: K.label(k, platform), status: 'ok' }; }),
              defaults: defaults(a.id).map(function (k) { return K.label(k, platform); }),
            };
          }),
        };
      }),
      pause: { supported: false, apps: [], keepable: [], front: '', paused: false },
    }, extra || {});
  }
  function holder(accel, except) {
    for (const a of TABLE) {
      if (a.id === except) continue;
      if (keysOf(a.id).some(function (k) { return K.same(k, accel, platform); })) return a;
    }
    return null;
  }
  function check(id, accel, index) {
    const c = K.check(accel, { solo: true });
    if (!c.ok) return { ok: false, error: c.reason, label: c.reason === 'empty' ? '' : K.label(accel, platform) };
    const label = K.label(c.key, platform);
    const own = keysOf(id);
    if (own.some(function (k, i) { return i !== index && K.same(k, c.key, platform); })) return { ok: false, error: 'same', label: label };
    const other = holder(c.key, id);
    if (other) return { ok: false, error: 'app', other: other.name, label: label };
    const p = K.parse(K.resolve(c.key, platform));
    const main = mac ? 'Command' : 'Control';
    for (const [wk, name] of windowKeys(platform)) {
      const w = K.parse(wk);
      const wanted = w.mods.length ? [main] : [];
      if (p.key === w.key && p.mods.length === wanted.length && p.mods.every(function (m, i) { return m === wanted[i]; })) {
        return { ok: false, error: 'app', other: name, label: label };
      }
    }
    return { ok: true, key: c.key, label: label, warning: K.warning(c.key, platform, { solo: true, app: APP }) };
  }
  // Settings patches are merged deeply and never drop a key, so an action that goes back to its
  // table keys is written as null (read back as "not set").
  function write(next) {
    const patch = Object.assign({}, next);
    for (const id of Object.keys(mine)) if (!(id in next)) patch[id] = null;
    mine = next;
    return saveSetting(patch);
  }
  function store(id, keys) {
    const next = Object.assign({}, mine);
    if (isDefault(id, keys)) delete next[id];
    else next[id] = keys;
    return write(next);
  }
  async function set(id, index, accel) {
    const keys = keysOf(id).slice();
    if (accel === null || accel === undefined) {
      if (index >= 0) keys.splice(index, 1);
    } else {
      const c = check(id, accel, index);
      if (!c.ok) return Object.assign(c, { state: state() });
      if (index >= 0 && index < keys.length) keys[index] = c.key;
      else if (keys.length < MAX) keys.push(c.key);
      else return { ok: false, error: 'too-many', label: c.label, state: state() };
    }
    await store(id, keys);
    return { ok: true, key: accel ? K.normalize(accel) : null, status: 'ok', state: state() };
  }
  async function reset(id) {
    for (const k of defaults(id)) {
      const other = holder(k, id);
      if (other) return { ok: false, label: K.label(k, platform), other: other.name, state: state() };
    }
    const next = Object.assign({}, mine);
    delete next[id];
    await write(next);
    return { ok: true, state: state() };
  }
  async function resetAll() {
    await write({});
    return { ok: true, state: state() };
  }
  // The first action in table order with a key the same as the press.
  function actionFor(accel) {
    const a = TABLE.find(function (x) { return keysOf(x.id).some(function (k) { return K.same(k, accel, platform); }); });
    return a ? a.id : '';
  }
  return { load: load, keysOf: keysOf, state: state, check: check, set: set, reset: reset, resetAll: resetAll, actionFor: actionFor,
    label: function (id) { const k = keysOf(id)[0]; return k ? K.label(k, platform) : ''; } };
}

if (typeof module === 'object' && module.exports) {
  module.exports = { makeKeys: makeKeys, TABLE: TABLE, GROUPS: GROUPS, MAX: MAX, TEXT_KEYS: TEXT_KEYS, REPEATS: REPEATS };
  return;
}

// The page object.
const platform = window.app && window.app.platform === 'darwin' ? 'darwin' : ((window.app && window.app.platform) || 'linux');
const mainMod = platform === 'darwin' ? 'Command' : 'Control';
const editorDoes = new Map();
const homeDoes = new Map();
let paused = false;
let tell = null;
const last = { id: '', at: 0 };

function saveSetting(map) {
  const p = window.app.setSettings({ keybinds: map });
  return Promise.resolve(p).then(function (v) { titles(); if (tell) tell(rules.state({ suspended: paused })); return v; });
}
const rules = makeKeys(platform, saveSetting);

function editorOpen() { return !!(window.Editor && window.Editor.isOpen && window.Editor.isOpen()); }

function titles() {
  for (const el of document.querySelectorAll('[data-keybind][data-tip]')) {
    const id = FRAME_BUTTONS[el.dataset.keybind] || el.dataset.keybind;
    const label = rules.label(id);
    const t = el.dataset.tip + (label ? ' (' + label + ')' : '');
    if (el.getAttribute('title') !== t) el.setAttribute('title', t);
  }
}

function doAction(id, fn, where) {
  if (where === 'home') homeDoes.set(id, fn);
  else if (where === 'everywhere') { homeDoes.set(id, fn); editorDoes.set(id, fn); }
  else editorDoes.set(id, fn);
}

function run(id) {
  const open = editorOpen();
  if (!paused && !window.modalOpen && open && window.Color && window.Color.takes && window.Color.takes(id)) return true;
  const fn = (open ? editorDoes : homeDoes).get(id);
  if (!fn || paused || window.modalOpen) return false;
  fn();
  return true;
}

function typed(el) {
  if (!(el instanceof Element)) return false;
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  const ce = el.getAttribute('contenteditable');
  if (ce === '' || ce === 'true') return true;
  if (el instanceof HTMLInputElement) return !['checkbox', 'radio', 'range', 'button', 'color'].includes(el.type);
  return false;
}

// WebKitGTK leaves the focus, ring and all, on a control the mouse clicked, and a key press makes
// it count as keyboard focus. Space belongs to a focused control only when the keyboard (or a
// script after a key) put the focus there; after a click it plays and pauses as anywhere else.
let viaPointer = false;     // the last input was a pointer press, not a key
let pointerFocus = null;    // the element the pointer gave the focus to, until it moves on
// A press elsewhere that leaves the focus where it was keeps it a pointer's focus.
function notePointer() { viaPointer = true; }
function noteFocus() {
  const a = document.activeElement;
  pointerFocus = viaPointer && a && a !== document.body ? a : null;
}
window.addEventListener('pointerdown', notePointer, true);
window.addEventListener('mousedown', notePointer, true);
window.addEventListener('focusin', noteFocus, true);
// A click on a label focuses its control only at the click; one on the focused control moves nothing.
window.addEventListener('click', function () { if (viaPointer) noteFocus(); }, true);
window.addEventListener('keydown', function () { viaPointer = false; }, true);
const keyboardFocus = function (el) { return el !== pointerFocus && el.matches(':focus-visible'); };

document.addEventListener('keydown', function (e) {
  if (paused || e.defaultPrevented || e.isComposing) return;
  const p = K.fromEvent(e, platform);
  if (!p.key) return;
  const t = e.target;
  if (typed(t) && !(p.mods.includes(mainMod) && !TEXT_KEYS.includes(p.key))) return;
  if (!p.mods.length && t instanceof Element) {
    const buttonish = t.matches('button, input[type="checkbox"], input[type="radio"], summary, [role="button"]') && keyboardFocus(t);
    if (p.key === 'Space' && buttonish) return;
    if (['Left', 'Right', 'Home', 'End'].includes(p.key) && t.matches('input[type="range"], input[type="radio"]')) return;
  }
  const id = rules.actionFor(p.mods.concat(p.key).join('+'));
  if (!id) return;
  if (e.repeat && !REPEATS.includes(id)) {
    e.preventDefault();
    return;
  }
  if (run(id)) {
    e.preventDefault();
    last.id = id;
    last.at = performance.now();
  }
});

for (const type of ['copy', 'paste']) {
  document.addEventListener(type, function (e) {
    if (!editorOpen() || typed(e.target) || typed(document.activeElement)) return;
    if (last.id === type && performance.now() - last.at < REPEAT_GUARD_MS) {
      last.id = '';
      e.preventDefault();
      return;
    }
    if (run(type)) e.preventDefault();
  });
}

const bridge = {
  state: async function () { return rules.state({ suspended: paused }); },
  check: async function (id, accel, index) { return rules.check(id, accel, index); },
  set: function (id, index, accel) { return rules.set(id, index, accel); },
  reset: function (id) { return rules.reset(id); },
  resetAll: function () { return rules.resetAll(); },
  suspend: function (on) { paused = !!on; },
  pause: async function () { return rules.state({ suspended: paused }); },
  apps: async function () { return []; },
  onState: function (fn) { tell = fn; },
};

window.WLKeybinds = { titles: titles };
window.FennKeys = {
  do: doAction,
  run: run,
  label: function (id) { return rules.label(id); },
  // Whether the keyboard (or a script after a key) put the focus on el, so a key such as Space is
  // the control's own; after a click it is the editor's.
  keyboardFocused: keyboardFocus,
  load: function (value) { rules.load(value); titles(); },
  bridge: bridge,
};
})();
