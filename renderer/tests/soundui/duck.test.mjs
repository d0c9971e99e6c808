// The preview's lowering of music under a voice, with the sound shapes asked of a fake bridge,
// and the words a look for pauses ends in.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const M = require('../../model.js');
const S = require('../../soundui.js');
const { checked, sent } = await import('../channels.mjs');

const near = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) < eps, a + ' ' + b);
const tick = () => new Promise((r) => setTimeout(r, 0));
const base64 = (bytes) => Buffer.from(bytes).toString('base64');

// A voice on the main track loud from file second 2 to 4 (10 steps a second) and music under it.
function project(voicePath, duck = {}) {
  return M.tidy({
    id: 'p', format: { w: 1080, h: 1920, fps: 30, bg: '#000000' },
    media: [
      { id: 'v', kind: 'video', path: voicePath, dur: 10, sound: true, w: 1920, h: 1080, fps: 30 },
      { id: 'm', kind: 'audio', path: '/music.mp3', dur: 10 },
    ],
    tracks: [
      { id: 'main', kind: 'main', clips: [{ id: 'a', type: 'video', media: 'v', start: 0, dur: 10 }] },
      { id: 'music', kind: 'audio', duck, clips: [{ id: 'b', type: 'audio', media: 'm', start: 0, dur: 10 }] },
    ],
  });
}
const loud = new Uint8Array(100);
loud.fill(220, 20, 40);

// A fake bridge whose answers the test sets by path, each one the native side gives; it keeps
// every call.
function bridge(answers) {
  const calls = [];
  globalThis.app = { fenn: { wave: async (a) => {
    sent('fenn:wave', [a]);
    calls.push(a);
    const r = answers[a.path];
    if (r instanceof Error) throw r;
    return checked('fenn:wave', r);
  } } };
  return calls;
}

test('duck: 1 without settings; lowered inside the voice once its shape arrived; asked once per file', async () => {
  const calls = bridge({ '/voice-1.mp4': { ok: true, peaks: base64(loud), perSec: 10 } });
  try {
    const p = project('/voice-1.mp4');
    const music = p.tracks.find((t) => t.id === 'music');
    assert.equal(S.duck(p, 3, p.tracks[0]), 1); // a track without DuckSettings
    assert.equal(S.duck(p, 3, null), 1);
    // Until its shape arrives the voice counts as silent; it is asked for once (the lowered
    // music is no voice, so its shape is not needed).
    assert.equal(S.duck(p, 3, music), 1);
    assert.equal(S.duck(p, 3.5, music), 1);
    await tick();
    assert.deepEqual(calls, [{ path: '/voice-1.mp4', perSec: 50 }]);
    // The voice runs 2 to 4 s, widened to [1.85, 4.4]; 12 dB down inside, back up over 0.5 s.
    const down = Math.pow(10, -12 / 20);
    near(S.duck(p, 3, music), down);
    near(S.duck(p, 1.925, music), Math.pow(10, -6 / 20)); // half way through the attack
    near(S.duck(p, 4.65, music), Math.pow(10, -6 / 20)); // half way back up
    assert.equal(S.duck(p, 1, music), 1);
    assert.equal(S.duck(p, 8, music), 1);
    // The same shapes serve a changed project: no more asking.
    const q = JSON.parse(JSON.stringify(p));
    q.tracks[1].duck.amount = 20;
    near(S.duck(q, 3, q.tracks[1]), Math.pow(10, -1));
    assert.equal(calls.length, 1);
  } finally {
    delete globalThis.app;
  }
});

test('duck: a failed shape is forgotten and asked for again; until then the file is silent', async () => {
  const answers = { '/voice-2.mp4': { ok: false, error: 'That file could not be read.' } };
  const calls = bridge(answers);
  try {
    const p = project('/voice-2.mp4');
    const music = p.tracks[1];
    // A failed answer, a thrown one and a shape that is not Base64 are each forgotten: the spans
    // of the next project (every edit makes one) ask again, and meanwhile the voice is silent.
    // The same project keeps its spans until a shape arrives, so it does not ask again.
    for (const next of [new Error('gone'), { ok: true, peaks: '%%%', perSec: 10 }, { ok: true, peaks: base64(loud), perSec: 10 }]) {
      const q = JSON.parse(JSON.stringify(p));
      assert.equal(S.duck(q, 3, q.tracks[1]), 1);
      await tick();
      assert.equal(S.duck(q, 3, q.tracks[1]), 1);
      await tick();
      answers['/voice-2.mp4'] = next;
    }
    assert.equal(calls.length, 3);
    // The fourth answer is good; the spans the project made before it arrived are made again.
    assert.equal(S.duck(p, 3, music), 1);
    await tick();
    assert.equal(calls.length, 4);
    near(S.duck(p, 3, music), Math.pow(10, -12 / 20));
    // Missing media is never asked for.
    const gone = project('/voice-3.mp4');
    gone.media[0].missing = true;
    const before = calls.length;
    assert.equal(S.duck(gone, 3, gone.tracks[1]), 1);
    assert.ok(!calls.slice(before).some((c) => c.path === '/voice-3.mp4'));
  } finally {
    delete globalThis.app;
  }
});

test('the words of a look for pauses and of the cut', () => {
  const cases = [
    [{ count: 0, seconds: 0, all: false }, 'No pauses found, so the clip stays as it is.', false],
    [{ count: 1, seconds: 10, all: true }, 'This clip is quiet from start to end, so nothing is cut.', false],
    [{ count: 1, seconds: 0.6333, all: false }, 'Found 1 pause, 0.6 s in all.', true],
    [{ count: 3, seconds: 2.25, all: false }, 'Found 3 pauses, 2.3 s in all.', true],
  ];
  for (const [r, words, cut] of cases) assert.deepEqual(S.pauseWords(r), { words, cut });
  assert.equal(S.cutWords(1), 'Cut 1 pause. Undo brings it back.');
  assert.equal(S.cutWords(4), 'Cut 4 pauses. Undo brings them back.');
});

test('tones are laid over the usual EQ values, and the tidy project keeps them whole', () => {
  assert.deepEqual(S.TONES.map((t) => t.name), ['None', 'Clearer voice', 'Less rumble', 'More bass']);
  const p = project('/voice-4.mp4');
  const c = p.tracks[0].clips[0];
  c.eq = { ...M.EQ, ...S.TONES[2].eq };
  M.tidy(p);
  assert.deepEqual(c.eq, { lowCut: 100, lowFreq: 120, lowGain: 0, midFreq: 1000, midGain: 0, midQ: 1, highFreq: 8000, highGain: 0 });
});
