import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const K = require('../../keyrules.js');

test('parse: pluses, modifiers only and second keys', () => {
  assert.deepEqual(K.parse('Alt++'), { mods: ['Alt'], key: 'Plus' });
  assert.equal(K.parse('+'), null);
  assert.equal(K.parse('Ctrl++A'), null);
  assert.deepEqual(K.parse('ctrl+shift'), { mods: ['Control', 'Shift'], key: '' });
  assert.equal(K.parse('Ctrl+A+B'), null);
  assert.equal(K.parse('   '), null);
  assert.deepEqual(K.parse('shift+meta+ctrl+shift+x'), { mods: ['Control', 'Shift', 'Super'], key: 'X' });
});

test('normalize and resolve', () => {
  const cases = [
    [' cmdorctrl + z ', 'CommandOrControl+Z'],
    ['option+f5', 'Alt+F5'],
    ['ctrl+NUM1', 'Control+num1'],
    ['Ctrl+Numpad1', ''],
    ['shift+cmd+z', 'Command+Shift+Z'],
    ['ctrl+esc', 'Control+Escape'],
    ['ctrl+pageup', 'Control+PageUp'],
    ['Shift', ''],
  ];
  for (const [a, b] of cases) assert.equal(K.normalize(a), b, a);
  assert.equal(K.resolve('CommandOrControl+Enter', 'linux'), 'Control+Return');
  assert.equal(K.resolve('CommandOrControl+Esc', 'darwin'), 'Command+Escape');
  assert.equal(K.same('CommandOrControl+Z', 'Ctrl+Z', 'linux'), true);
  assert.equal(K.same('CommandOrControl+Z', 'Ctrl+Z', 'darwin'), false);
  assert.equal(K.same('Esc', 'Escape', 'darwin'), true);
  assert.equal(K.same('', '', 'linux'), false);
});

test('check: reasons and the keys that may stand alone', () => {
  assert.deepEqual(K.check('A'), { ok: false, reason: 'needs-modifier' });
  assert.deepEqual(K.check('a', { solo: true }), { ok: true, key: 'A' });
  assert.deepEqual(K.check('F13'), { ok: true, key: 'F13' });
  assert.deepEqual(K.check('PrintScreen'), { ok: true, key: 'PrintScreen' });
  assert.deepEqual(K.check('Shift'), { ok: false, reason: 'no-key' });
  assert.deepEqual(K.check('Ctrl+Nokey'), { ok: false, reason: 'unknown' });
  assert.deepEqual(K.check(''), { ok: false, reason: 'empty' });
  assert.deepEqual(K.check('shift+ctrl+b'), { ok: true, key: 'Control+Shift+B' });
});

test('label and partial: the Mac writes glyphs, this desktop words with Super', () => {
  assert.equal(K.label('CommandOrControl+Shift+Z', 'linux'), 'Ctrl+Shift+Z');
  assert.equal(K.label('CommandOrControl+Shift+Z', 'darwin'), '\u21E7\u2318Z');
  assert.equal(K.label('Super+Alt+numadd', 'linux'), 'Super+Alt+Num +');
  assert.equal(K.label('Alt+Shift+R', 'darwin'), '\u2325\u21E7R');
  assert.equal(K.label('CommandOrControl+Return', 'darwin'), '\u2318\u21A9');
  assert.equal(K.label('CommandOrControl+Return', 'linux'), 'Ctrl+Enter');
  assert.equal(K.label('Scrolllock', 'linux'), 'Scroll Lock');
  assert.equal(K.label('Control+PageDown', 'linux'), 'Ctrl+Page Down');
  assert.equal(K.label('nonsense+', 'linux'), '');
  assert.equal(K.partial(['Alt', 'Shift'], 'linux'), 'Alt+Shift+\u2026');
  assert.equal(K.partial(['Alt', 'Shift'], 'darwin'), '\u2325\u21E7\u2026');
  assert.equal(K.partial([], 'linux'), '');
});

test('warning: the desktop\'s own keys, Super, and the keys most apps use', () => {
  const app = { app: 'Ostra Fenn' };
  const cases = [
    ['Ctrl+C', {}, 'Most apps use Ctrl+C. Ostra Fenn would take it from them.'],
    ['Ctrl+C', { solo: true }, ''],
    ['Alt+F4', {}, 'The desktop closes apps with Alt+F4. Ostra Fenn would take it.'],
    ['Alt+Tab', { solo: true }, 'The desktop switches apps with Alt+Tab. Ostra Fenn would take it.'],
    ['Ctrl+Shift+Esc', {}, 'The desktop keeps Ctrl+Shift+Esc for itself. Ostra Fenn would take it.'],
    ['CommandOrControl+Escape', {}, 'The desktop keeps Ctrl+Esc for itself. Ostra Fenn would take it.'],
    ['Ctrl+Alt+Delete', {}, 'The desktop keeps Ctrl+Alt+Delete for itself. Ostra Fenn would take it.'],
    ['Alt+Space', {}, 'The desktop opens the window menu with Alt+Space. Ostra Fenn would take it.'],
    ['Super+K', {}, 'The desktop keeps most keys with the Super key for itself.'],
    ['Ctrl+[', {}, 'Most apps use Ctrl+[. Ostra Fenn would take it from them.'],
    ['Ctrl+Shift+C', {}, ''],
    ['Ctrl+F5', {}, ''],
    ['garbage+', {}, ''],
  ];
  for (const [accel, opts, want] of cases) assert.equal(K.warning(accel, 'linux', { ...app, ...opts }), want, accel);
  assert.equal(K.warning('Ctrl+C', 'linux'), 'Most apps use Ctrl+C. This app would take it from them.');
  assert.equal(K.warning('Command+Space', 'darwin', app), 'Spotlight opens with \u2318Space. Ostra Fenn would take it.');
  assert.equal(K.warning('CommandOrControl+C', 'darwin', app), 'Most apps use \u2318C. Ostra Fenn would take it from them.');
});

test('fromEvent reads the physical key; Meta is Super off the Mac', () => {
  const ev = (code, mods = {}) => ({ code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
  assert.deepEqual(K.fromEvent(ev('KeyQ', { shiftKey: true, ctrlKey: true }), 'linux'), { mods: ['Control', 'Shift'], key: 'Q' });
  assert.deepEqual(K.fromEvent(ev('KeyQ', { metaKey: true }), 'linux'), { mods: ['Super'], key: 'Q' });
  assert.deepEqual(K.fromEvent(ev('KeyQ', { metaKey: true }), 'darwin'), { mods: ['Command'], key: 'Q' });
  assert.deepEqual(K.fromEvent(ev('Numpad7'), 'linux'), { mods: [], key: 'num7' });
  assert.deepEqual(K.fromEvent(ev('ShiftLeft', { shiftKey: true }), 'linux'), { mods: ['Shift'], key: '' });
  assert.deepEqual(K.fromEvent(ev('NumpadEnter'), 'linux'), { mods: [], key: 'Return' });
  assert.deepEqual(K.fromEvent(ev('F24'), 'linux'), { mods: [], key: 'F24' });
  assert.deepEqual(K.fromEvent(ev('IntlBackslash'), 'linux'), { mods: [], key: '' });
});
