// The "Beats" section of the settings panel, with a stand-in for the panel's kit.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
globalThis.FennModel = require('../../model.js');
const Session = require('../../session.js');
globalThis.Session = Session;
const { Markers } = require('../../markers.js');

function kit(one) {
  const made = { only: [] };
  return {
    made, one, flush() { made.flushed = true; },
    node: (html) => ({ html }), row: (parts) => ({ row: parts }),
    button: (words, icon, action) => ({ words, action }),
    only: (part, show) => made.only.push({ part, show }),
    section: (key, name, parts) => ({ key, name, parts }),
  };
}

test('the Beats section: only for one sound clip; Take them away only while beat marks lie in it', () => {
  Session.open({ id: 'p', format: { w: 1080, h: 1920, fps: 30 }, media: [{ id: 's', path: '/s.wav', kind: 'audio', dur: 30, sound: true }],
    tracks: [{ id: 'tm', kind: 'main', clips: [] }, { id: 'a1', kind: 'audio', clips: [{ id: 'c', type: 'audio', media: 's', start: 2, dur: 4, in: 0 }] }],
    markers: [{ id: 'b1', t: 2, beat: true }, { id: 'b2', t: 6, beat: true }, { id: 'h', t: 3, name: 'Mine' }] });
  const c = Session.project.tracks.find((t) => t.kind === 'audio').clips[0];
  assert.deepEqual(Markers.sections(kit(null)), []);
  assert.deepEqual(Markers.sections(kit({ id: 'v', type: 'video' })), []);
  const k = kit(c);
  const [section] = Markers.sections(k);
  assert.equal(section.key, 'beats');
  assert.equal(section.name, 'Beats');
  assert.equal(section.parts[0].html, '<p class="mk-about">Puts a marker on every beat. Clips and the line snap to them.</p>');
  const [mark, take] = section.parts[1].row;
  assert.deepEqual([mark.words, take.words], ['Mark the beats', 'Take them away']);
  assert.equal(k.made.only[0].part, take);
  assert.equal(k.made.only[0].show(), true);
  take.action();
  assert.equal(Session.undoLabel, 'Take the beat marks away');
  // The beat at the clip's end (6 s) and the marker set by hand stay.
  assert.deepEqual(Session.project.markers.map((m) => m.id), ['h', 'b2']);
  assert.equal(k.made.only[0].show(), false);
  Session.close();
});
