import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { makeKeys, TABLE } = require('../../keys.js');

function fresh(platform = 'linux', setting) {
  const saved = [];
  const keys = makeKeys(platform, async (map) => { saved.push(structuredClone(map)); });
  if (setting !== undefined) keys.load(setting);
  return { keys, saved };
}
const row = (state, id) => state.groups.flatMap((g) => g.actions).find((a) => a.id === id);

test('the table: nine groups, unique ids, and every default key passes the checks of its own action', () => {
  const { keys } = fresh();
  const s = keys.state();
  assert.equal(s.groups.length, 9);
  assert.equal(new Set(TABLE.map((a) => a.id)).size, TABLE.length);
  assert.deepEqual(s.pause, { supported: false, apps: [], keepable: [], front: '', paused: false });
  for (const a of TABLE) {
    for (const k of keys.keysOf(a.id)) assert.equal(keys.actionFor(k), a.id, a.id + ' ' + k);
  }
  assert.equal(keys.label('side.menu'), 'Ctrl+Shift+B');
  assert.equal(keys.label('marker.beats'), '');
  assert.equal(row(s, 'marker.beats').isDefault, true);
  assert.deepEqual(row(s, 'redo').defaults, ['Ctrl+Y', 'Ctrl+Shift+Z']);
  assert.deepEqual(fresh('darwin').keys.state().groups[2].actions.find((a) => a.id === 'redo').defaults, ['\u21E7\u2318Z']);
});

test('check: keys of other actions, of the window, and of the desktop', () => {
  const { keys } = fresh();
  const cases = [
    ['import', 'Ctrl+E', { ok: false, error: 'app', other: 'Export', label: 'Ctrl+E' }],
    ['import', 'Ctrl+X', { ok: false, error: 'app', other: 'Cut', label: 'Ctrl+X' }],
    ['import', 'Escape', { ok: false, error: 'app', other: 'Close a window', label: 'Esc' }],
    ['import', 'Return', { ok: false, error: 'app', other: 'Press the button', label: 'Enter' }],
    ['import', 'Ctrl+I', { ok: false, error: 'same', label: 'Ctrl+I' }],
    ['import', '', { ok: false, error: 'empty', label: '' }],
    ['import', 'Shift', { ok: false, error: 'no-key', label: 'Shift' }],
    ['import', 'Ctrl+Alt+J', { ok: true, key: 'Control+Alt+J', label: 'Ctrl+Alt+J', warning: '' }],
    ['import', 'Alt+F4', { ok: true, key: 'Alt+F4', label: 'Alt+F4', warning: 'The desktop closes apps with Alt+F4. Ostra Fenn would take it.' }],
    ['import', 'Super+J', { ok: true, key: 'Super+J', label: 'Super+J', warning: 'The desktop keeps most keys with the Super key for itself.' }],
    ['import', 'Shift+X', { ok: true, key: 'Shift+X', label: 'Shift+X', warning: '' }],
  ];
  for (const [id, accel, want] of cases) assert.deepEqual(keys.check(id, accel, -1), want, accel);
  // Replacing the key at index 0 with itself is not "same".
  assert.equal(keys.check('import', 'Ctrl+I', 0).ok, true);
});

test('set: replace, add up to four, remove; the setting keeps only what differs', async () => {
  const { keys, saved } = fresh();
  let r = await keys.set('redo', 0, null);
  assert.equal(r.ok, true);
  r = await keys.set('redo', 0, null);
  assert.deepEqual(saved.at(-1), { redo: [] });
  assert.equal(keys.label('redo'), '');
  assert.equal(row(r.state, 'redo').isDefault, false);
  assert.equal(keys.actionFor('Control+Y'), '');

  for (const k of ['Alt+1', 'Alt+2', 'Alt+3']) assert.equal((await keys.set('freeze', -1, k)).ok, true);
  assert.deepEqual(keys.keysOf('freeze'), ['F', 'Alt+1', 'Alt+2', 'Alt+3']);
  r = await keys.set('freeze', -1, 'Alt+5');  // a fifth key
  assert.equal(r.error, 'too-many');
  assert.equal(row(r.state, 'freeze').canAdd, false);
  r = await keys.set('freeze', 1, 'Alt+9');
  assert.deepEqual(keys.keysOf('freeze'), ['F', 'Alt+9', 'Alt+2', 'Alt+3']);
  // Putting the table's keys back removes the action from the setting.
  // Settings patches merge and never drop a key, so it goes out as null.
  for (let i = 3; i >= 1; i--) await keys.set('freeze', i, null);
  assert.deepEqual(saved.at(-1), { redo: [], freeze: null });
  assert.deepEqual(keys.keysOf('freeze'), ['F']);
});

test('reset is refused while another action holds a default key; keys put back go out as null', async () => {
  const { keys, saved } = fresh('linux', { export: ['Ctrl+Alt+E'], import: ['Ctrl+E'] });
  assert.equal(keys.actionFor('Control+E'), 'import');
  let r = await keys.reset('export');
  assert.deepEqual({ ok: r.ok, label: r.label, other: r.other }, { ok: false, label: 'Ctrl+E', other: 'Import' });
  r = await keys.reset('import');
  assert.equal(r.ok, true);
  assert.deepEqual(saved.at(-1), { export: ['Ctrl+Alt+E'], import: null });
  await keys.resetAll();
  assert.deepEqual(saved.at(-1), { export: null });
  assert.equal(keys.label('export'), 'Ctrl+E');
  // A setting read back with those nulls gives the table's keys.
  keys.load({ export: null, import: null, split: ['Alt+S'] });
  assert.deepEqual([keys.label('export'), keys.label('split')], ['Ctrl+E', 'Alt+S']);
});

test('a setting that is no object, or keys that do not parse, fall back cleanly', () => {
  for (const bad of [null, [], 'x', 3]) {
    const { keys } = fresh('linux', bad);
    assert.equal(keys.label('split'), 'Ctrl+B');
  }
  const { keys } = fresh('linux', { split: ['nonsense++x', 'Alt+S', 7] });
  assert.deepEqual(keys.keysOf('split'), ['Alt+S']);
});
