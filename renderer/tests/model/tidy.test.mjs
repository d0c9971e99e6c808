// The document's grid and constants, tidying and placing clips on tracks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { M, project, video, audio, vclip, clipOf } from './fixture.mjs';

test('frames: halves go up, a bad fps works at 30', () => {
  const at30 = { format: { fps: 30 } };
  assert.equal(M.grid(at30, 1 / 60), 1 / 30);
  assert.equal(M.grid(at30, -1 / 60), 0);
  assert.ok(Object.is(M.grid(at30, -1 / 60), 0), '−0 comes out as 0');
  for (const fps of [0, -5, undefined, NaN, '25', Infinity]) {
    assert.equal(M.grid({ format: { fps } }, 0.5), 0.5, String(fps));
    assert.equal(M.grid({ format: { fps } }, 1 / 30 + 0.001), 1 / 30, String(fps));
  }
  assert.equal(M.grid({}, 0.02), 1 / 30);
  assert.equal(M.grid({ format: { fps: 25 } }, 0.02), 0.04, 'half a frame goes up');
});

test('uid gives distinct version 4 ids', () => {
  const ids = new Set(Array.from({ length: 200 }, () => M.uid()));
  assert.equal(ids.size, 200);
  for (const id of ids) assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});

test('addMedia adds a file once: by id, or by a non-empty path', () => {
  const p = project([], { media: [video('a')] });
  const [same] = M.addMedia(p, { ...video('b'), path: '/media/a.mp4' });
  assert.equal(same, p.media[0]);
  const [byId] = M.addMedia(p, { id: 'a', path: '/elsewhere.mp4' });
  assert.equal(byId, p.media[0]);
  const got = M.addMedia(p, [{ id: 'x', path: '' }, null, { id: 'y', path: '' }, { id: 'x', path: '' }]);
  assert.deepEqual(got.map((m) => m.id), ['x', 'y', 'x']);
  assert.deepEqual(p.media.map((m) => m.id), ['a', 'x', 'y']);
});

test('the constants shown to other pages', () => {
  assert.deepEqual(M.EQ, { lowCut: 0, lowFreq: 120, lowGain: 0, midFreq: 1000, midGain: 0, midQ: 1, highFreq: 8000, highGain: 0 });
  assert.deepEqual(M.COMP, { threshold: -18, ratio: 3, knee: 6, attack: 0.01, release: 0.15, makeup: 0 });
  assert.deepEqual(M.DUCK, { amount: 12, threshold: -40, attack: 0.15, release: 0.5, hold: 0.4 });
  assert.deepEqual(M.EASES, ['both', 'linear', 'in', 'out', 'hold']);
  assert.deepEqual(M.RAMP, { least: 0.1, most: 8, steps: 128, points: 24, gap: 0.01 });
  assert.equal(M.TEXT.words, 'Your text');
});

test('tracks: one main track, empty others gone, wrong kinds mended, ids unique', () => {
  const empty = M.tidy({ tracks: 'nope' });
  assert.equal(empty.tracks.length, 1);
  assert.equal(empty.tracks[0].kind, 'main');
  assert.equal(typeof empty.tracks[0].id, 'string');
  assert.deepEqual(empty.format, { w: 1080, h: 1920, fps: 30, bg: '#000000' });
  assert.equal(empty.v, 1);

  const fresh = project([['main', []], ['overlay', []], ['audio', []]]);
  assert.deepEqual(fresh.tracks.map((t) => t.kind), ['main']);

  const p = project([
    ['audio', [{ id: 'a1', type: 'audio', media: 'm', dur: 1 }], { duck: { amount: 99, threshold: 'x' } }],
    ['main', [vclip('t1', 1), vclip('c1', 1)]],
    ['main', [vclip('c1', 1)]],
    ['weird', [vclip('c3', 1)], { duck: {} }],
  ], { media: [video('v'), audio('m')] });
  assert.deepEqual(p.tracks.map((t) => t.kind), ['main', 'overlay', 'overlay', 'audio']);
  const ids = p.tracks.flatMap((t) => [t.id, ...t.clips.map((c) => c.id)]);
  assert.equal(new Set(ids).size, ids.length);
  assert.ok(!('duck' in p.tracks[1]) && !('duck' in p.tracks[2]));
  assert.deepEqual(p.tracks[3].duck, { amount: 40, threshold: -40, attack: 0.15, release: 0.5, hold: 0.4 });
  // A clip whose id is its track's id gets a new one; the track keeps its own.
  const clash = project([['main', [vclip('t0', 1)]]]);
  assert.notEqual(clash.tracks[0].clips[0].id, 't0');
  assert.equal(clash.tracks[0].id, 't0');
});

test('clips on the wrong track move to a track of their kind at their start', () => {
  const p = project([
    ['main', [vclip('v1', 2), { id: 'a1', type: 'audio', media: 'm', dur: 1, start: 0.5 }]],
    ['audio', [{ id: 'v2', type: 'video', media: 'v', dur: 1, start: 3 }, { id: 'a2', type: 'audio', media: 'm', dur: 1, start: 9 }]],
    ['text', [{ id: 'x1', type: 'text', dur: 1 }, { id: 'bad', type: 'sticker' }, 'junk', null]],
  ], { media: [video('v'), audio('m')] });
  const a1 = M.find(p, 'a1');
  assert.equal(a1.track.kind, 'audio');
  assert.equal(a1.clip.start, 0.5);
  const v2 = M.find(p, 'v2');
  assert.equal(v2.track.kind, 'overlay');
  assert.equal(v2.clip.start, 3);
  assert.equal(M.find(p, 'bad'), null);
  assert.deepEqual(p.tracks.map((t) => t.kind), ['main', 'overlay', 'text', 'audio']);
});

test('main track closes up; a transition is bounded by half the shorter clip', () => {
  const p = project([['main', [vclip('a', 1, { start: 7 }), vclip('b', 20 / 30, { trans: { kind: 'dissolve', dur: 20 / 30 } })]]]);
  const [a, b] = p.tracks[0].clips;
  assert.equal(a.start, 0);
  assert.equal(Math.round(b.trans.dur * 30), 10);
  assert.equal(Math.round(b.start * 30), 20);
  assert.equal(Math.round(M.length(p) * 30), 40);
  const first = project([['main', [vclip('a', 1, { trans: { kind: 'slide', dur: 0.5 } })]]]);
  assert.equal(first.tracks[0].clips[0].trans, null);
  const tiny = project([['main', [vclip('a', 1 / 30), vclip('b', 1, { trans: { kind: 'black' } })]]]);
  assert.equal(tiny.tracks[0].clips[1].trans, null, 'half of one frame is no frame');
});

test('other tracks: clips that lie on each other move right', () => {
  const p = project([['main', []], ['overlay', [vclip('a', 10 / 30), vclip('b', 10 / 30), vclip('c', 1, { start: 0.2, trans: { kind: 'slide' } })]]]);
  const [a, b, c] = p.tracks[1].clips;
  assert.deepEqual([a.start, b.start, c.start].map((t) => Math.round(t * 30)), [0, 10, 20]);
  assert.equal(c.trans, null);
});

test('tidyClip bounds every value', () => {
  const cases = [
    [{ rot: 370 }, 'rot', 10],
    [{ rot: -370 }, 'rot', -10],
    [{ rot: 720 }, 'rot', 0],
    [{ rot: NaN }, 'rot', 0],
    [{ speed: 10 }, 'speed', 4],
    [{ speed: 0.1 }, 'speed', 0.25],
    [{ speed: 'fast' }, 'speed', 1],
    [{ volume: -1 }, 'volume', 0],
    [{ volume: 3 }, 'volume', 2],
    [{ opacity: 2 }, 'opacity', 1],
    [{ scale: 0 }, 'scale', 0.01],
    [{ x: 99 }, 'x', 5],
    [{ y: -Infinity }, 'y', 0],
    [{ fit: 'FILL' }, 'fit', 'fit'],
    [{ crop: { l: 0.6, r: 0.6 } }, 'crop', { l: 0.6, t: 0, r: 0.35, b: 0 }],
    [{ crop: 'x' }, 'crop', { l: 0, t: 0, r: 0, b: 0 }],
    [{ look: { brightness: 500, fade: -5 } }, 'look', { brightness: 100, contrast: 0, saturation: 0, warmth: 0, fade: 0 }],
    [{ eq: { ...M.EQ } }, 'eq', null],
    [{ eq: { lowGain: 40 } }, 'eq', { ...M.EQ, lowGain: 18 }],
    [{ comp: { ...M.COMP } }, 'comp', { ...M.COMP }],
    [{ comp: 5 }, 'comp', null],
    [{ clean: 1.5 }, 'clean', 1],
    [{ trans: { kind: 'wipe' } }, 'trans', null],
    [{ text: { words: 'x' } }, 'text', null],
    [{ smooth: 'yes' }, 'smooth', false],
    [{ freeze: 1 }, 'freeze', false],
    [{ dur: -4 }, 'dur', 1 / 30],
    [{ dur: 2, fadeIn: 5, fadeOut: 5 }, 'fadeOut', 0],
    [{ dur: 2, fadeIn: 0.5, fadeOut: 5 }, 'fadeOut', 1.5],
    [{ fx: { blur: 20.4, grain: 500 } }, 'fx', { blur: 20, sharpen: 0, vignette: 0, glow: 0, grain: 100 }],
    [{ fx: { blur: 0 } }, 'fx', null],
    [{ blend: 'screen' }, 'blend', 'screen'],
    [{ blend: 'Screen' }, 'blend', 'normal'],
  ];
  for (const [fields, key, want] of cases) {
    const p = project([['main', [vclip('c', 2, fields)]]]);
    assert.deepEqual(clipOf(p, 'c')[key], want, JSON.stringify(fields));
  }
});

test('text and picture clips lose what only timed or picture clips have', () => {
  const p = project([
    ['main', [{ id: 'i', type: 'image', media: 'img', dur: 2, in: 3, speed: 2, eq: { lowGain: 3 }, clean: 1, ramp: [{ s: 0, v: 2 }] }]],
    ['text', [{ id: 't', type: 'text', dur: 2, hides: [{}], fx: { blur: 9 }, blend: 'add', grade: { nodes: [] } }]],
  ], { media: [{ id: 'img', path: '/i.png', kind: 'image', w: 10, h: 10 }] });
  const i = clipOf(p, 'i'), t = clipOf(p, 't');
  assert.deepEqual([i.in, i.speed, i.eq, i.clean, i.ramp], [0, 1, null, 0, null]);
  assert.deepEqual([t.hides, t.fx, t.blend, t.grade], [null, null, 'normal', null]);
  assert.deepEqual(t.text, M.TEXT);
});

test('in is held to the last frame of the file, and the length to what the file holds', () => {
  const p = project([['main', [vclip('c', 5, { in: 12, speed: 2 })]]]);
  const c = clipOf(p, 'c');
  assert.equal(c.in, 9.933333);
  assert.equal(c.dur, 1 / 30);
  const ramped = project([['main', [vclip('r', 50, { in: 1, ramp: [{ s: 0, v: 1 }, { s: 10, v: 2 }] })]]]);
  const r = clipOf(ramped, 'r');
  assert.ok(r.dur < 9 && r.dur > 5, String(r.dur));
  assert.ok(M.fileAfter(r, r.dur) <= 10 + 1e-9);
});

test('ramp points: bounded, sorted, 0.01 apart, at most 24; a kept ramp keeps its list', () => {
  const pts = [{ s: 2, v: 9 }, { s: -1, v: 0 }, { s: 0.005, v: 1 }, { s: NaN, v: 1 }, 'x', { s: 1, v: 1 }];
  const c = clipOf(project([['main', [vclip('c', 2, { ramp: pts })]]]), 'c');
  assert.deepEqual(c.ramp, [{ s: 0, v: 0.1 }, { s: 1, v: 1 }, { s: 2, v: 8 }]);
  assert.equal(c.speed, 1);
  const many = Array.from({ length: 100 }, (_, i) => ({ s: i * 0.05, v: 1 + (i % 3) }));
  const p = project([['main', [vclip('c', 3, { ramp: many })]]]);
  const list = clipOf(p, 'c').ramp;
  assert.equal(list.length, 24);
  M.tidy(p);
  assert.equal(clipOf(p, 'c').ramp, list, 'a tidy ramp is left as the same object');
});

test('keys: on frames, bounded, one a frame (the later wins), bad ones dropped', () => {
  const keys = {
    x: [{ t: 0.5, v: 9, ease: 'in' }, { t: 0.01, v: 1, ease: 'bogus' }, { t: 0.02, v: 2 }, { t: NaN, v: 1 }, { t: -0.001, v: 3 }],
    volume: [{ t: 0, v: 1 }], opacity: 'x', color: [{ t: 0, v: 1 }],
  };
  const c = clipOf(project([['main', [vclip('c', 2, { keys })]]]), 'c');
  assert.deepEqual(c.keys.x, [{ t: 0, v: 3, ease: 'linear' }, { t: 1 / 30, v: 2, ease: 'linear' }, { t: 0.5, v: 5, ease: 'in' }]);
  assert.deepEqual(Object.keys(c.keys), ['x', 'volume']);
  const none = clipOf(project([['main', [vclip('c', 2, { keys: { x: [] } })]]]), 'c');
  assert.equal(none.keys, null);
  const audioKeys = project([['audio', [{ id: 'a', type: 'audio', media: 'm', dur: 2, keys: { x: [{ t: 0, v: 1 }], volume: [{ t: 0, v: 3 }] } }]]], { media: [audio('m')] });
  assert.deepEqual(clipOf(audioKeys, 'a').keys, { volume: [{ t: 0, v: 2, ease: 'linear' }] });
});

test('hides: at most 8, ids unique on a clip, boxes and keys bounded', () => {
  const hides = Array.from({ length: 10 }, (_, i) => ({ id: i < 2 ? 'same' : 'h' + i, x: 9, strength: 50.6, shape: 'ellipse' }));
  hides[0].keys = [{ t: 1.0004, x: 0.2 }, { t: 1.0001, x: 0.3 }, { t: -2, w: 9 }, { t: 'x' }];
  const c = clipOf(project([['main', [vclip('c', 2, { hides })]]]), 'c');
  assert.equal(c.hides.length, 8);
  assert.equal(new Set(c.hides.map((h) => h.id)).size, 8);
  assert.equal(c.hides[0].id, 'same');
  assert.deepEqual([c.hides[0].x, c.hides[0].strength, c.hides[0].shape, c.hides[0].kind], [1.5, 51, 'ellipse', 'pixel']);
  assert.deepEqual(c.hides[0].keys, [{ t: 0, x: 1.5, y: 0.5, w: 2, h: 0.15 }, { t: 1.0001, x: 0.3, y: 0.5, w: 0.25, h: 0.15 }]);
});

test('markers: one a frame, a hand marker wins, a beat marker is replaced; range in order', () => {
  const p = project([], {
    markers: [
      { id: 'h', t: 1, name: 'x'.repeat(80), color: 'pink' }, { id: 'h2', t: 1.01, beat: true },
      { id: 'b', t: 2, beat: true }, { id: 'b2', t: 2.01, color: 'ok' }, { t: -3 }, { id: 'b', t: 'x' }, null,
    ],
    range: { in: 2, out: 1 },
  });
  assert.deepEqual(p.markers.map((m) => [m.id === undefined ? '?' : m.t, m.beat]), [[0, false], [1, false], [2, false]]);
  assert.deepEqual([p.markers[1].id, p.markers[1].name.length, p.markers[1].color], ['h', 60, 'accent']);
  assert.equal(p.markers[2].id, 'b2');
  assert.equal(p.range, null);
  assert.deepEqual(project([], { range: { in: -1, out: 1.01 } }).range, { in: 0, out: 1 });
  const lots = project([], { markers: Array.from({ length: 1200 }, (_, i) => ({ t: i })) });
  assert.equal(lots.markers.length, 1000);
});

test('place1: over what shows at that time, on a track that is free', () => {
  const empty = (id) => ({ id, kind: 'overlay', muted: false, hidden: false, clips: [] });
  // A (lowest) busy from 0 s to 3 s, B above it empty: the clip goes on B.
  let p = project([['main', []], ['overlay', [vclip('a', 3)], { id: 'A' }]]);
  p.tracks.splice(2, 0, empty('B'));
  const onB = M.addAt(p, { ...M.newClip(p, 'v'), dur: 2 }, 'overlay', 1);
  assert.equal(M.find(p, onB.id).track.id, 'B');
  // A empty, B busy: a new track above B, not A.
  p = project([['main', []], ['overlay', [vclip('b', 3)], { id: 'B' }]]);
  p.tracks.splice(1, 0, empty('A'));
  const above = M.addAt(p, { ...M.newClip(p, 'v'), dur: 2 }, 'overlay', 1);
  const f = M.find(p, above.id);
  assert.ok(f.track.id !== 'A' && f.track.id !== 'B');
  assert.equal(f.trackIndex, p.tracks.findIndex((t) => t.id === 'B') + 1);
});

test('place1 of a sound clip keeps tracks that are lowered alike', () => {
  const sound = (id, start) => ({ id, type: 'audio', media: 'm', dur: 1, start });
  const p = project([
    ['main', [vclip('v1', 2)]],
    ['audio', [sound('x', 5)], { id: 'D', duck: {} }],
    ['audio', [sound('y', 0)], { id: 'P' }],
  ], { media: [video('v'), audio('m')] });
  // The only sound track with room at 0 s goes down under voices: the video's sound gets a new one.
  const s = M.detachSound(p, 'v1');
  const f = M.find(p, s.id);
  assert.ok(f.track.id !== 'D' && f.track.id !== 'P');
  assert.equal('duck' in f.track, false);
  assert.equal(p.tracks.at(-1), f.track, 'a new sound track goes last');
  // A lowered clip wanted on a busy plain track stays with the lowered tracks.
  M.move(p, 'x', { t: 0, trackId: 'P' });
  assert.equal(M.find(p, 'x').track.id, 'D');
  assert.equal(M.find(p, 'x').clip.start, 0);
});

test('bad documents come out valid, and every edit runs on them without throwing', () => {
  const bad = [
    null, 7, 'x', [], {}, { tracks: [{ clips: 'x' }, 5, { kind: 'main', clips: [null, {}, { type: 'video', dur: NaN, start: -5, in: -1, keys: 'x', ramp: {} }] }] },
    { format: { fps: -1 }, media: 'x', markers: {}, range: 'x', tracks: [{ kind: 'audio', clips: [{ type: 'audio', dur: -3, media: 'nope', volume: NaN }] }] },
    { tracks: [{ kind: 'main', clips: [{ type: 'video', id: 7, keys: { x: [{ t: Infinity, v: 1 }] }, hides: 'x', fx: [], crop: null }] }] },
  ];
  const edits = (p, id) => [
    () => M.split(p, [id], 0.5), () => M.split(p, null, NaN), () => M.trim(p, id, 'end', NaN), () => M.trim(p, id, 'start', -9),
    () => M.move(p, id, { t: NaN }), () => M.move(p, id, { index: 'x' }), () => M.moveMain(p, [id, 'nope'], NaN),
    () => M.shift(p, [id], NaN), () => M.duplicate(p, [id, 'nope']), () => M.paste(p, M.copy(p, [id]), NaN),
    () => M.paste(p, { clips: [{ clip: null }, { clip: { type: 'text' } }] }, 1), () => M.remove(p, ['nope']),
    () => M.setSpeed(p, id, NaN), () => M.setRamp(p, id, [{ s: NaN }]), () => M.rampPreset(p, id, 'hero'),
    () => M.setTrans(p, id, { dur: NaN }), () => M.detachSound(p, id), () => M.pauses(p, id, [[NaN, 1], 'x']),
    () => M.cutPauses(p, id, [[0, 100]]), () => M.setKey(p, id, 'x', NaN, NaN), () => M.toggleKey(p, id, 'scale', 0),
    () => M.removeKey(p, id, 'x', 0), () => M.moveKeys(p, id, 0, NaN), () => M.setEase(p, id, 'x', 0, 'in'),
    () => M.zoom(p, id, 'punch'), () => M.zoomOf(p, M.find(p, id) ? M.find(p, id).clip : {}), () => M.freeze(p, id, 0),
    () => M.addHide(p, id), () => M.moveHide(p, id, 'x', NaN, null, true), () => M.followHide(p, id, 'x', [{ t: 1 }]),
    () => M.addMarker(p, NaN, { color: 5 }), () => M.markBeats(p, id, [NaN, 'x', 1]), () => M.setRange(p, 'out', NaN),
    () => M.layersAt(p, NaN), () => M.soundsAt(p, NaN), () => M.voiceSpans(p, null, () => ({ peaks: [255, 255], perSec: 1 })),
    () => M.insertMain(p, M.newText(p, { size: 'x' }), 'x'), () => M.addAt(p, M.newText(p, null), 'text', NaN, { newAt: NaN }),
  ];
  // What only reads leaves even a bad document as it was.
  const reads = (p) => [
    () => M.copy(p, ['x']), () => M.layersAt(p, 0), () => M.soundsAt(p, 0), () => M.snapPoints(p, [], 0), () => M.length(p),
    () => M.pauses(p, 'x', [[0, 1]]), () => M.voiceSpans(p, null, () => null), () => M.indexAt(p, 1), () => M.nextMarker(p, 0, 1),
  ];
  for (const doc of bad) {
    const raw = JSON.parse(JSON.stringify(doc));
    const text = JSON.stringify(raw);
    for (const run of reads(raw)) assert.doesNotThrow(run, run.toString());
    assert.equal(JSON.stringify(raw), text);
  }
  // Straight on the bad documents, each edit on a fresh copy.
  for (const doc of bad) {
    const count = edits({}, 'x').length;
    for (let i = 0; i < count; i++) {
      const raw = JSON.parse(JSON.stringify(doc));
      const id = raw && Array.isArray(raw.tracks) && raw.tracks[2] && raw.tracks[2].clips ? 'x' : 'nope';
      const run = edits(raw, id)[i];
      assert.doesNotThrow(run, JSON.stringify(doc) + ': ' + run.toString());
    }
  }
  for (const doc of bad) {
    const p = M.tidy(doc);
    assert.ok(p && typeof p === 'object' && Array.isArray(p.tracks) && p.tracks[0].kind === 'main');
    const first = p.tracks[0].clips[0];
    const id = first ? first.id : 'nope';
    for (const run of edits(p, id)) {
      assert.doesNotThrow(run, run.toString());
      const again = JSON.stringify(p);
      assert.equal(JSON.stringify(M.tidy(JSON.parse(again))), again, 'stays tidy after ' + run.toString());
    }
  }
});

test('tidy is idempotent on a large project', () => {
  const clips = Array.from({ length: 10000 }, (_, i) => vclip('c' + i, 0.5 + (i % 7) * 0.1, { trans: i % 5 ? null : { kind: 'dissolve', dur: 0.2 } }));
  const p = project([['main', clips], ['overlay', clips.slice(0, 500).map((c) => ({ ...c, id: 'o' + c.id, start: 0 }))]]);
  assert.equal(p.tracks[0].clips.length, 10000);
  const text = JSON.stringify(p);
  assert.equal(JSON.stringify(M.tidy(JSON.parse(text))), text);
  const o = p.tracks[1].clips;
  for (let i = 1; i < o.length; i++) assert.ok(o[i].start >= o[i - 1].start + o[i - 1].dur - 1e-9);
});

test('a clip of nothing but a type takes every default', () => {
  const base = {
    media: null, start: 0, dur: 1, in: 0, speed: 1, ramp: null, smooth: false, volume: 1, muted: false, fadeIn: 0, fadeOut: 0,
    x: 0, y: 0, scale: 1, rot: 0, opacity: 1, flipH: false, flipV: false, fit: 'fit', keys: null, freeze: false, hides: null,
    fx: null, blend: 'normal',
  };
  for (const given of [{ type: 'video' }, { type: 'video', ...Object.fromEntries(Object.keys(base).map((k) => [k, null])) }]) {
    const c = project([['main', [given]]]).tracks[0].clips[0];
    for (const [k, v] of Object.entries(base)) assert.deepEqual(c[k], v, k);
    assert.deepEqual([c.crop, c.look, c.text, c.grade, c.trans, c.clean, c.eq, c.comp], [{ l: 0, t: 0, r: 0, b: 0 }, M.LOOK, null, null, null, 0, null, null]);
  }
});
