// Keybinds as accelerator texts ("Alt+Shift+R", "CommandOrControl+Z", "PrintScreen"): reading
// and tidying them, turning a key press into one, checking and comparing them, writing them as
// the computer writes keys, and warning about keys the desktop or most programs use.
(function () {
'use strict';

const MODS = ['CommandOrControl', 'Command', 'Control', 'Alt', 'Shift', 'Super'];
const MOD_NAMES = {
  commandorcontrol: 'CommandOrControl', cmdorctrl: 'CommandOrControl', command: 'Command', cmd: 'Command',
  control: 'Control', ctrl: 'Control', alt: 'Alt', option: 'Alt', shift: 'Shift',
  super: 'Super', meta: 'Super', win: 'Super',
};

// Keys by the physical key (the event's code), so one key gives one keybind on any layout.
const CODES = {
  Space: 'Space', Enter: 'Return', NumpadEnter: 'Return', Escape: 'Escape', Tab: 'Tab',
  Backspace: 'Backspace', Delete: 'Delete', Insert: 'Insert', Home: 'Home', End: 'End',
  PageUp: 'PageUp', PageDown: 'PageDown', ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right',
  Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';', Quote: "'",
  Comma: ',', Period: '.', Slash: '/', Backquote: '`', PrintScreen: 'PrintScreen', ScrollLock: 'Scrolllock',
  NumpadAdd: 'numadd', NumpadSubtract: 'numsub', NumpadMultiply: 'nummult', NumpadDivide: 'numdiv',
  NumpadDecimal: 'numdec', MediaPlayPause: 'MediaPlayPause', MediaTrackNext: 'MediaNextTrack',
  MediaTrackPrevious: 'MediaPreviousTrack', MediaStop: 'MediaStop', AudioVolumeUp: 'VolumeUp',
  AudioVolumeDown: 'VolumeDown', AudioVolumeMute: 'VolumeMute',
};

// Names an accelerator may use beyond the code table's, and other spellings of them.
const EXTRA_NAMES = ['Enter', 'Esc', 'Plus', 'Capslock', 'Numlock'];
const SPELLINGS = {
  enter: 'Return', return: 'Return', esc: 'Escape', escape: 'Escape', up: 'Up', down: 'Down',
  left: 'Left', right: 'Right', space: 'Space', printscreen: 'PrintScreen',
};
const SOLO = ['PrintScreen', 'MediaPlayPause', 'MediaNextTrack', 'MediaPreviousTrack', 'MediaStop',
  'VolumeUp', 'VolumeDown', 'VolumeMute', 'Scrolllock'];

const MAC_GLYPHS = { Control: '\u2303', Alt: '\u2325', Shift: '\u21E7', Command: '\u2318' };
const MAC_KEYS = {
  Escape: 'Esc', Esc: 'Esc', Return: '\u21A9', Enter: '\u21A9', Backspace: '\u232B', Delete: '\u2326', Tab: '\u21E5',
  PageUp: 'Page Up', PageDown: 'Page Down', PrintScreen: 'Print Screen',
};
const PC_KEYS = {
  Escape: 'Esc', Esc: 'Esc', Return: 'Enter', Enter: 'Enter', PageUp: 'Page Up', PageDown: 'Page Down',
  PrintScreen: 'Print Screen', Scrolllock: 'Scroll Lock',
};
const SHARED_KEYS = {
  Up: '\u2191', Down: '\u2193', Left: '\u2190', Right: '\u2192', Space: 'Space',
  numadd: 'Num +', numsub: 'Num \u2212', nummult: 'Num \u00D7', numdiv: 'Num \u00F7', numdec: 'Num .', Plus: '+',
  MediaPlayPause: 'Play/Pause', MediaNextTrack: 'Next Track', MediaPreviousTrack: 'Previous Track',
  MediaStop: 'Stop', VolumeUp: 'Volume Up', VolumeDown: 'Volume Down', VolumeMute: 'Mute',
};

const MAC_RESERVED = {
  'Command+Space': 'Spotlight opens with \u2318Space.',
  'Control+Space': 'macOS switches keyboard languages with \u2303Space.',
  'Command+Control+Space': 'macOS opens emoji and symbols with \u2303\u2318Space.',
  'Command+Tab': 'macOS switches apps with \u2318Tab.',
  'Command+Shift+3': 'macOS takes screenshots with \u2318\u21E73.',
  'Command+Shift+4': 'macOS takes screenshots with \u2318\u21E74.',
  'Command+Shift+5': 'macOS opens its screenshot tools with \u2318\u21E75.',
  'Command+Alt+Escape': 'macOS opens Force Quit with \u2325\u2318Esc.',
  'Command+Control+Q': 'macOS locks the screen with \u2303\u2318Q.',
  'Command+Shift+Q': 'macOS logs you out with \u21E7\u2318Q.',
  'Control+Up': 'macOS opens Mission Control with \u2303\u2191.',
  'Control+Down': 'macOS shows an app\u2019s windows with \u2303\u2193.',
  'Control+Left': 'macOS moves between desktops with \u2303\u2190.',
  'Control+Right': 'macOS moves between desktops with \u2303\u2192.',
};
// The desktop's own keys on every other platform.
const DESKTOP_RESERVED = {
  'Alt+Tab': 'The desktop switches apps with Alt+Tab.',
  'Alt+F4': 'The desktop closes apps with Alt+F4.',
  'Control+Alt+Delete': 'The desktop keeps Ctrl+Alt+Delete for itself.',
  'Control+Shift+Escape': 'The desktop keeps Ctrl+Shift+Esc for itself.',
  'Control+Escape': 'The desktop keeps Ctrl+Esc for itself.',
  'Alt+Space': 'The desktop opens the window menu with Alt+Space.',
};
const SUPER_NOTE = 'The desktop keeps most keys with the Super key for itself.';
const COMMON_MARKS = ',.;/[]\'=\\-`';

function knownKeyNames() {
  const names = new Set(Object.values(CODES));
  for (const n of EXTRA_NAMES) names.add(n);
  return names;
}
const KEY_NAMES = knownKeyNames();
const KEY_BY_LOWER = new Map([...KEY_NAMES].map(function (n) { return [n.toLowerCase(), n]; }));

// One key name as an accelerator may write it, in its tidy spelling; '' when it is no key.
function keyName(piece) {
  const lower = piece.toLowerCase();
  if (SPELLINGS[lower]) return SPELLINGS[lower];
  if (KEY_BY_LOWER.has(lower)) return KEY_BY_LOWER.get(lower);
  if (/^f([1-9]|1[0-9]|2[0-4])$/.test(lower)) return piece.toUpperCase();
  if (/^num[0-9]$/.test(lower)) return lower;
  if ([...piece].length === 1) return piece.toUpperCase();
  return '';
}

function parse(accel) {
  if (typeof accel !== 'string') return null;
  let text = accel.trim();
  if (!text) return null;
  let pieces;
  if (text.endsWith('++')) {
    pieces = text.slice(0, -2).split('+');
    pieces.push('Plus');
  } else {
    pieces = text.split('+');
  }
  const mods = new Set();
  let key = '';
  for (const raw of pieces) {
    const piece = raw.trim();
    if (!piece) return null;
    const mod = MOD_NAMES[piece.toLowerCase()];
    if (mod) {
      mods.add(mod);
      continue;
    }
    if (key) return null;
    key = keyName(piece);
    if (!key) return null;
  }
  return { mods: MODS.filter(function (m) { return mods.has(m); }), key: key };
}

function join(mods, key) {
  return MODS.filter(function (m) { return mods.includes(m); }).concat(key).join('+');
}

function normalize(accel) {
  const p = parse(accel);
  return p && p.key ? join(p.mods, p.key) : '';
}

function resolve(accel, platform) {
  const p = parse(accel);
  if (!p || !p.key) return '';
  const mods = p.mods.map(function (m) {
    return m === 'CommandOrControl' ? (platform === 'darwin' ? 'Command' : 'Control') : m;
  });
  const key = p.key === 'Esc' ? 'Escape' : p.key === 'Enter' ? 'Return' : p.key;
  return join(mods, key);
}

function same(a, b, platform) {
  if (!a) return false;
  const ra = resolve(a, platform);
  return ra !== '' && ra === resolve(b, platform);
}

function fromEvent(event, platform) {
  const mods = [];
  if (event.ctrlKey) mods.push('Control');
  if (event.metaKey) mods.push(platform === 'darwin' ? 'Command' : 'Super');
  if (event.altKey) mods.push('Alt');
  if (event.shiftKey) mods.push('Shift');
  const code = event.code || '';
  let key = CODES[code] || '';
  let m;
  if ((m = /^Key([A-Z])$/.exec(code))) key = m[1];
  else if ((m = /^Digit([0-9])$/.exec(code))) key = m[1];
  else if ((m = /^Numpad([0-9])$/.exec(code))) key = 'num' + m[1];
  else if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) key = code;
  return { mods: MODS.filter(function (x) { return mods.includes(x); }), key: key };
}

function check(accel, options) {
  const solo = !!(options && options.solo);
  const text = typeof accel === 'string' ? accel.trim() : '';
  if (!text) return { ok: false, reason: 'empty' };
  if (text.split('+').every(function (p) { return MOD_NAMES[p.trim().toLowerCase()]; })) {
    return { ok: false, reason: 'no-key' };
  }
  const p = parse(text);
  if (!p || !p.key) return { ok: false, reason: 'unknown' };
  const alone = SOLO.includes(p.key) || /^F([1-9]|1[0-9]|2[0-4])$/.test(p.key);
  if (!solo && !p.mods.length && !alone) return { ok: false, reason: 'needs-modifier' };
  return { ok: true, key: join(p.mods, p.key) };
}

function keyLabel(key, mac) {
  const own = mac ? MAC_KEYS : PC_KEYS;
  if (own[key] !== undefined) return own[key];
  if (SHARED_KEYS[key] !== undefined) return SHARED_KEYS[key];
  const m = /^num([0-9])$/.exec(key);
  if (m) return 'Num ' + m[1];
  return key;
}

function label(accel, platform) {
  const p = parse(accel);
  if (!p) return '';
  const mac = platform === 'darwin';
  const mods = new Set(p.mods.map(function (m) {
    if (m === 'CommandOrControl') return mac ? 'Command' : 'Control';
    if (m === 'Super' && mac) return 'Command';
    return m;
  }));
  const key = p.key ? keyLabel(p.key, mac) : '';
  if (mac) {
    return ['Control', 'Alt', 'Shift', 'Command'].filter(function (m) { return mods.has(m); })
      .map(function (m) { return MAC_GLYPHS[m]; }).join('') + key;
  }
  const words = [['Control', 'Ctrl'], ['Super', 'Super'], ['Command', 'Super'], ['Alt', 'Alt'], ['Shift', 'Shift']]
    .filter(function (w, i, all) {
      return mods.has(w[0]) && all.findIndex(function (o) { return o[1] === w[1] && mods.has(o[0]); }) === i;
    }).map(function (w) { return w[1]; });
  return key ? words.concat(key).join('+') : words.join('+');
}

function partial(mods, platform) {
  if (!mods || !mods.length) return '';
  const l = label(join(mods, 'A'), platform);
  return l.slice(0, -1) + '\u2026';
}

function warning(accel, platform, options) {
  const solo = !!(options && options.solo);
  const app = (options && options.app) || 'This app';
  const resolved = resolve(accel, platform);
  if (!resolved) return '';
  const p = parse(resolved);
  const mac = platform === 'darwin';
  const table = mac ? MAC_RESERVED : DESKTOP_RESERVED;
  if (table[resolved]) return table[resolved] + ' ' + app + ' would take it.';
  if (!mac && p.mods.includes('Super')) return SUPER_NOTE;
  const main = mac ? 'Command' : 'Control';
  const common = /^[A-Z0-9]$/.test(p.key) || COMMON_MARKS.includes(p.key);
  if (!solo && p.mods.length === 1 && p.mods[0] === main && common) {
    return 'Most apps use ' + label(resolved, platform) + '. ' + app + ' would take it from them.';
  }
  return '';
}

const KeyRules = {
  MODS: MODS, parse: parse, normalize: normalize, resolve: resolve, same: same, fromEvent: fromEvent,
  check: check, label: label, partial: partial, warning: warning,
};

if (typeof module === 'object' && module.exports) module.exports = KeyRules;
else window.KeyRules = KeyRules;
})();
