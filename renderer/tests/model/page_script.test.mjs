// model.js and session.js as plain page scripts: no module system, only a window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { answerOf } from '../channels.mjs';

const read = (name) => readFileSync(new URL('../../' + name, import.meta.url), 'utf8');

test('the two scripts put FennModel and Session on window and work together', async () => {
  const saved = [];
  const window = { app: { fenn: { save: async (p) => { saved.push(p.name); return answerOf('fenn:save'); } } } };
  const context = vm.createContext({ window, console, setTimeout, clearTimeout, Math, JSON });
  vm.runInContext(read('model.js'), context, { filename: 'model.js' });
  vm.runInContext(read('session.js'), context, { filename: 'session.js' });
  const { FennModel: M, Session: S } = window;
  assert.equal(typeof M.tidy, 'function');
  // Without the platform's random UUID, ids are 32 hex digits with a 4 and an 8 in place.
  const id = M.uid();
  assert.match(id, /^[0-9a-f]{12}4[0-9a-f]{3}8[0-9a-f]{15}$/);
  S.open({ id: 'p', name: 'A', tracks: [{ kind: 'main', clips: [{ type: 'video', dur: 1 }] }] });
  assert.equal(S.project.tracks[0].clips.length, 1);
  S.edit('Rename', (p) => { p.name = 'B'; });
  assert.equal(await S.save(), true);
  assert.deepEqual(saved, ['B']);
  assert.equal(S.project.edited, answerOf('fenn:save').edited);
});
