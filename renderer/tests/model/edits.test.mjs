// Edits: placing, moving, cutting, trimming, speed, transitions, sound, pauses, keys, zoom,
// freeze, hides, markers and the range.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { M, project, video, audio, vclip, clipOf } from './fixture.mjs';

const near = (a, b, eps = 1e-9, what = '') => assert.ok(Math.abs(a - b) <= eps, `${what} ${a} vs ${b}`);
const starts = (p, ti) => p.tracks[ti].clips.map((c) => [c.id, +c.start.toFixed(6), +c.dur.toFixed(6)]);

test('newClip and newText', () => {
  const p = project([], { media: [video('v', 0)] });
  const v = M.newClip(p, 'v');
  assert.deepEqual([v.type, v.media, v.dur, v.crop, v.trans, v.text], ['video', 'v', 1, { l: 0, t: 0, r: 0, b: 0 }, null, null]);
  assert.deepEqual(Object.keys(v).slice(0, 4), ['id', 'type', 'media', 'start']);
  const sound = M.newClip(p, video('w', 4), 'audio');
  assert.deepEqual([sound.type, sound.dur, p.media.length], ['audio', 4, 2]);
  const pic = M.newClip(p, { id: 'i', path: '/i.png', kind: 'image', w: 5, h: 5 });
  assert.equal(pic.dur, 5);
  const t = M.newText(p, 'Hello');
  assert.deepEqual([t.type, t.dur, t.text.words, t.text.size], ['text', 3, 'Hello', 64]);
  assert.equal(M.newText(p, { size: 99 }).text.size, 99);
});

test('indexAt counts the main clips whose middle is not after t', () => {
  const p = project([['main', [vclip('a', 2), vclip('b', 4)]]]);
  assert.deepEqual([0.9, 1, 4, 99].map((t) => M.indexAt(p, t)), [0, 1, 2, 2]);
  assert.equal(M.indexAt(p, 4, ['a']), 1);
});

test('insertMain and addAt: transitions around the inserted clip go', () => {
  const p = project([['main', [vclip('a', 2), vclip('b', 2, { trans: { kind: 'dissolve', dur: 0.5 } })]]]);
  const c = M.newClip(p, 'v');
  c.dur = 1;
  M.insertMain(p, c, 1.4);
  assert.deepEqual(p.tracks[0].clips.map((x) => x.id), ['a', c.id, 'b']);
  assert.equal(clipOf(p, 'b').trans, null);
  const t = M.insertMain(p, M.newText(p, 'x'), 0);
  assert.equal(M.find(p, t.id).track.kind, 'text');
  const o = M.addAt(p, { ...M.newClip(p, 'v'), dur: 1 }, 'overlay', 1.01, { newAt: 1 });
  assert.equal(M.find(p, o.id).trackIndex, 1);
  assert.equal(o.start, 1);
});

test('move: to its own place changes nothing; off and onto the main track', () => {
  const p = project([['main', [vclip('a', 2), vclip('b', 2)]], ['overlay', [vclip('o', 1, { start: 5 })]]]);
  const text = JSON.stringify(p);
  M.move(p, 'a', { index: 0 });
  M.moveMain(p, ['b'], 1);
  assert.equal(JSON.stringify(p), text);
  assert.equal(M.move(p, 'nope', { t: 1 }), null);
  M.move(p, 'a', { t: 3, trackId: p.tracks[1].id });
  assert.deepEqual(starts(p, 0), [['b', 0, 2]]);
  assert.deepEqual(starts(p, 1), [['a', 3, 2], ['o', 5, 1]]);
  M.move(p, 'o', { index: 0 });
  assert.deepEqual(starts(p, 0), [['o', 0, 1], ['b', 1, 2]]);
  M.moveMain(p, ['a', 'b'], 0);
  assert.deepEqual(p.tracks[0].clips.map((c) => c.id), ['b', 'a', 'o'], 'in track order: the main track first');
});

test('shift keeps clips apart and never before 0', () => {
  const p = project([['main', []], ['overlay', [vclip('a', 1, { start: 1 }), vclip('b', 1, { start: 3 })]]]);
  assert.equal(M.shift(p, ['a', 'b'], -3), -1);
  assert.deepEqual(starts(p, 1), [['a', 0, 1], ['b', 2, 1]]);
  assert.equal(M.shift(p, ['a'], 0.51), 0.5);
  assert.deepEqual(starts(p, 1), [['a', 0.5, 1], ['b', 2, 1]]);
  assert.equal(M.shift(project([['main', [vclip('m', 1)]]]), ['m'], 1), 0);
});

test('split: nothing at the edges; the right half goes on in the file and keys', () => {
  const p = project([['main', [vclip('c', 4, { in: 10, speed: 2, fadeIn: 0.5, fadeOut: 0.5 })]]], { media: [video('v', 60)] });
  assert.deepEqual(M.split(p, ['c'], 0), []);
  assert.deepEqual(M.split(p, ['c'], 4), []);
  const [id] = M.split(p, null, 1);
  const left = clipOf(p, 'c'), right = clipOf(p, id);
  assert.deepEqual([left.dur, left.fadeOut, left.fadeIn], [1, 0, 0.5]);
  assert.deepEqual([right.start, right.dur, right.in, right.fadeIn, right.fadeOut], [1, 3, 12, 0, 0.5]);
  const keyed = project([['overlay', [vclip('k', 2, { keys: { x: [{ t: 0, v: 0 }, { t: 2, v: 1 }] } })]]]);
  const [r] = M.split(keyed, ['k'], 1);
  assert.deepEqual(clipOf(keyed, 'k').keys.x, [{ t: 0, v: 0, ease: 'linear' }, { t: 1, v: 0.5, ease: 'linear' }]);
  assert.deepEqual(clipOf(keyed, r).keys.x, [{ t: 0, v: 0.5, ease: 'linear' }, { t: 1, v: 1, ease: 'linear' }]);
});

test('remove, duplicate, copy and paste', () => {
  const p = project([
    ['main', [vclip('a', 1), vclip('b', 1, { trans: { kind: 'dissolve', dur: 0.2 } })]],
    ['overlay', [vclip('x', 1), vclip('y', 1, { start: 2 })]],
  ]);
  const ids = M.duplicate(p, ['y', 'x', 'a']);
  assert.equal(ids.length, 3);
  assert.deepEqual(starts(p, 1).map((r) => r[1]), [0, 2, 3, 5]);
  assert.deepEqual(p.tracks[0].clips.map((c) => c.id).slice(0, 2), ['a', ids[2]]);
  M.remove(p, ['a', ids[2]]);
  assert.equal(clipOf(p, 'b').trans, null, 'the clip after a removed one loses its transition');
  const kept = M.copy(p, ['x', 'b']);
  assert.deepEqual(kept.clips.map((k) => [k.clip.id, k.main]), [['x', false], ['b', true]], 'by start, equal starts as given');
  assert.equal(M.copy(p, ['nope']), null);
  // Into another project that has the same file under another id.
  const q = project([['main', [vclip('z', 1)]]], { media: [{ ...video('other'), path: '/media/v.mp4' }] });
  q.tracks[0].clips[0].media = 'other';
  const pasted = M.paste(q, JSON.parse(JSON.stringify(kept)), 0.2);
  assert.equal(pasted.length, 2);
  assert.equal(q.media.length, 1);
  for (const id of pasted) assert.equal(clipOf(q, id).media, 'other');
  assert.deepEqual(q.tracks[0].clips.map((c) => c.id), [pasted[0], 'z']);
  assert.deepEqual(M.paste(q, null, 0), []);
});

test('trim: the file and the neighbours bound the edges', () => {
  const p = project([['main', [vclip('c', 3, { in: 2 })]]]);
  assert.equal(M.trim(p, 'c', 'start', -5), -2);
  const c = clipOf(p, 'c');
  assert.deepEqual([c.in, c.dur], [0, 5]);
  assert.equal(M.trim(p, 'c', 'end', 100), 5);
  assert.equal(clipOf(p, 'c').dur, 10);
  const o = project([['main', []], ['overlay', [vclip('a', 1), vclip('b', 1, { start: 3 })]]]);
  assert.equal(M.trim(o, 'a', 'end', 10), 2);
  assert.equal(clipOf(o, 'a').dur, 3);
  assert.equal(M.trim(o, 'b', 'start', 0), 0);
  const k = project([['main', [vclip('k', 2, { in: 1, keys: { x: [{ t: 0.5, v: 1 }] } })]]]);
  M.trim(k, 'k', 'start', 0.5);
  assert.deepEqual([clipOf(k, 'k').in, clipOf(k, 'k').keys.x[0].t], [1.5, 0]);
  assert.equal(M.trim(k, 'nope', 'end', 1), 0);
});

test('snapPoints and snap', () => {
  const pts = [{ t: 0, kind: 'zero' }, { t: 5, kind: 'marker' }];
  const got = M.snap(pts, [4.9, 5.2], 0.3);
  assert.equal(got.t, 5);
  near(got.by, 0.1);
  assert.equal(M.snap(pts, [2], 0.3), null);
  const p = project([['main', [vclip('a', 1)]]], { markers: [{ t: 2 }] });
  assert.deepEqual(M.snapPoints(p, [], 0.5).map((x) => x.kind), ['zero', 'head', 'start', 'end', 'marker']);
  assert.equal(M.snapPoints(p, ['a']).length, 2);
});

test('setSpeed, setRamp and rampPreset retime the clip and its keys', () => {
  const p = project([['main', [vclip('c', 4, { keys: { x: [{ t: 2, v: 1 }] } })]]], { media: [video('v', 60)] });
  M.setSpeed(p, 'c', 2);
  assert.deepEqual([clipOf(p, 'c').dur, clipOf(p, 'c').keys.x[0].t], [2, 1]);
  assert.equal(M.setSpeed(p, 'c', 10).speed, 4);
  assert.equal(M.setSpeed(p, 'c', 0.1).speed, 0.25);
  M.setSpeed(p, 'c', 1);
  M.setRamp(p, 'c', [{ s: 0, v: 0.5 }, { s: 4, v: 0.5 }]);
  near(clipOf(p, 'c').dur, 8, 1e-6);
  M.setRamp(p, 'c', null);
  assert.deepEqual([clipOf(p, 'c').ramp, clipOf(p, 'c').speed, clipOf(p, 'c').dur], [null, 1, 4]);
  const q = project([['main', [vclip('c', 10, { in: 10 })]]], { media: [video('v', 60)] });
  M.rampPreset(q, 'c', 'up');
  assert.deepEqual(clipOf(q, 'c').ramp, [{ s: 12, v: 1 }, { s: 18, v: 3 }]);
  assert.equal(M.rampPreset(q, 'c', 'sideways'), null);
  const still = project([['main', [vclip('f', 2, { freeze: true }), { id: 'i', type: 'image', media: 'v', dur: 1 }]], ['text', [{ id: 't', type: 'text' }]]]);
  const text = JSON.stringify(still);
  for (const id of ['f', 'i', 't']) assert.equal(M.setSpeed(still, id, 2), null);
  assert.equal(M.setSmooth(still, 'f', true), null);
  assert.equal(JSON.stringify(still), text);
});

test('maxTrans and setTrans', () => {
  const p = project([['main', [vclip('a', 30 / 30), vclip('b', 21 / 30), vclip('c', 2)]]]);
  assert.equal(M.maxTrans(p, 'b'), 10 / 30);
  assert.equal(M.maxTrans(p, 'a'), 0);
  assert.equal(M.setTrans(p, 'a', { kind: 'slide' }), null);
  const two = project([['main', [vclip('a', 2), vclip('b', 2)]]]);
  assert.deepEqual(M.setTrans(two, 'b', { dur: 10 }), { kind: 'dissolve', dur: 1 });
  assert.equal(M.setTrans(two, 'b', { kind: 'wipe' }), null, 'a kind that is not a transition is none');
  assert.equal(M.setTrans(two, 'b', null), null);
  assert.equal(clipOf(two, 'b').trans, null);
});

test('detachSound: a copy on a sound track that is not lowered; not for silent, muted or frozen video', () => {
  const p = project([['main', [vclip('v1', 2, { x: 1, volume: 0.5, keys: { x: [{ t: 0, v: 1 }], volume: [{ t: 0, v: 0.2 }] } }), vclip('m', 1, { muted: true }), vclip('f', 1, { freeze: true })]]]);
  const s = M.detachSound(p, 'v1');
  assert.deepEqual([s.type, s.x, s.volume, s.start, Object.keys(s.keys)], ['audio', 0, 0.5, 0, ['volume']]);
  assert.equal(clipOf(p, 'v1').muted, true);
  assert.equal(M.find(p, s.id).track.kind, 'audio');
  assert.equal(M.detachSound(p, 'm'), null);
  assert.equal(M.detachSound(p, 'f'), null);
  const silent = project([['main', [vclip('a', 1)]]], { media: [video('v', 10, { sound: false })] });
  assert.equal(M.detachSound(silent, 'a'), null);
});

test('pauses and cutPauses at 30 fps: least pause 3 frames, no slivers', () => {
  const p = () => project([['main', [vclip('c', 2), vclip('d', 1)]]]);
  const f = (n) => n / 30;
  const rows = [
    [[[f(10), f(12)]], { count: 0, seconds: 0, all: false }],
    [[[f(10), f(20)]], { count: 1, seconds: f(10), all: false }],
    [[[f(10), f(58)]], { count: 1, seconds: f(50), all: false }],
    [[[f(10), f(20)], [f(22), f(30)]], { count: 1, seconds: f(20), all: false }],
    [[[0, 5]], { count: 1, seconds: 2, all: true }],
  ];
  for (const [spans, want] of rows) {
    const got = M.pauses(p(), 'c', spans);
    assert.equal(got.count, want.count, JSON.stringify(spans));
    near(got.seconds, want.seconds);
    assert.equal(got.all, want.all);
  }
  const q = p();
  assert.deepEqual(M.cutPauses(q, 'c', [[0, 5]]), []);
  const ids = M.cutPauses(q, 'c', [[f(10), f(20)]]);
  assert.equal(ids[0], 'c');
  assert.deepEqual(starts(q, 0), [['c', 0, +f(10).toFixed(6)], [ids[1], +f(10).toFixed(6), +f(40).toFixed(6)], ['d', +f(50).toFixed(6), 1]]);
  assert.equal(clipOf(q, ids[1]).in, +f(20).toFixed(6));
  assert.deepEqual(M.pauses(q, 'nope', [[0, 1]]), { count: 0, seconds: 0, all: false });
});

test('setKey, removeKey, toggleKey, moveKeys, easeKey and setEase', () => {
  const p = project([['main', [vclip('a', 1), vclip('c', 2)]]]);
  const k0 = M.setKey(p, 'c', 'x', 1, 0.3);
  assert.deepEqual(k0, { t: 0, v: 0.3, ease: 'both' });
  M.setKey(p, 'c', 'x', 2, 9);
  assert.equal(clipOf(p, 'c').keys.x[1].v, 5, 'bounded');
  M.setEase(p, 'c', 'x', 1.5, 'in');
  assert.equal(M.setKey(p, 'c', 'x', 1.5, 1).ease, 'in', 'a key put into a stretch goes on with its ease');
  const late = M.setKey(p, 'c', 'y', 9, 1);
  assert.equal(late.t, 59 / 30, 'after the end: the last frame');
  assert.equal(M.setKey(p, 'c', 'volume', 1, 1) !== null, true);
  assert.equal(M.setKey(p, 'c', 'blur', 1, 1), null);
  assert.deepEqual(M.keyTimes(p, clipOf(p, 'c'), 'x'), [1, 1.5, 2]);
  assert.equal(M.moveKeys(p, 'c', 1.5, 1.6, 'x'), 1.6);
  assert.deepEqual(clipOf(p, 'c').keys.x.map((k) => k.t), [0, 0.6, 1]);
  assert.equal(M.easeKey(p, clipOf(p, 'c'), 'x', 2.9).t, 0.6);
  assert.equal(M.setEase(p, 'c', 'x', 1, 'wobble'), false);
  // The only key of a property: it goes and the value stays.
  const q = project([['main', [vclip('c', 2, { keys: { x: [{ t: 0.5, v: 0.3 }] } })]]]);
  assert.equal(M.removeKey(q, 'c', 'x', 0.5), true);
  assert.deepEqual([clipOf(q, 'c').keys, clipOf(q, 'c').x], [null, 0.3]);
  assert.equal(M.removeKey(q, 'c', 'x', 0.5), false);
  assert.equal(M.toggleKey(q, 'c', 'scale', 1), true);
  assert.equal(clipOf(q, 'c').keys.scale[0].v, 1);
  assert.equal(M.toggleKey(q, 'c', 'scale', 1), false);
  assert.equal(M.toggleKey(q, 'c', 'color', 1), null);
});

test('zoom and zoomOf', () => {
  const p = project([['main', [vclip('c', 2)]]]);
  assert.equal(M.zoomOf(p, clipOf(p, 'c')), '');
  M.zoom(p, 'c', 'punch');
  assert.deepEqual(clipOf(p, 'c').keys.scale, [{ t: 0, v: 1, ease: 'out' }, { t: 8 / 30, v: 1.2, ease: 'out' }]);
  assert.equal(M.zoomOf(p, clipOf(p, 'c')), 'punch');
  M.zoom(p, 'c', 'out');
  assert.equal(M.zoomOf(p, clipOf(p, 'c')), 'out');
  clipOf(p, 'c').scale = 2;
  assert.equal(M.zoomOf(p, clipOf(p, 'c')), 'own');
  M.zoom(p, 'c', '');
  assert.equal(clipOf(p, 'c').keys, null);
  const s = project([['audio', [{ id: 'a', type: 'audio', media: 'm' }]]], { media: [audio('m')] });
  assert.equal(M.zoom(s, 'a', 'in'), false);
});

test('freeze: a still between the halves, before the clip at its first frame', () => {
  const p = project([['main', [vclip('c', 4, { in: 1, keys: { x: [{ t: 0, v: 0 }, { t: 4, v: 1 }] } })]]]);
  const id = M.freeze(p, 'c', 1);
  const ids = p.tracks[0].clips.map((c) => c.id);
  assert.equal(ids.length, 3);
  assert.equal(ids[1], id);
  const still = clipOf(p, id);
  assert.deepEqual([still.freeze, still.dur, still.in, still.start, still.keys, still.x], [true, 2, 2, 1, null, 0.25]);
  assert.equal(M.soundsAt(p, 2).length, 0);
  const q = project([['main', [vclip('c', 4)]]]);
  const first = M.freeze(q, 'c', 0);
  assert.deepEqual(q.tracks[0].clips.map((c) => c.id), [first, 'c']);
  assert.equal(M.freeze(q, first, 0.5), null);
  assert.equal(M.freeze(q, 'c', 99), null);
  const o = project([['main', []], ['overlay', [vclip('c', 4), vclip('d', 1, { start: 5 })]]]);
  M.freeze(o, 'c', 2);
  assert.deepEqual(starts(o, 1).map((r) => r[1]), [0, 2, 4, 6]);
});

test('hides: add, set, move, follow and remove', () => {
  const p = project([['main', [vclip('c', 4)]], ['text', [{ id: 't', type: 'text' }]]]);
  const h = M.addHide(p, 'c', 'ellipse');
  assert.deepEqual(clipOf(p, 'c').hides[0], { id: h, shape: 'ellipse', kind: 'blur', strength: 70, x: 0.5, y: 0.5, w: 0.2, h: 0.25, keys: null });
  assert.equal(M.addHide(p, 't'), null);
  for (let i = 0; i < 7; i++) M.addHide(p, 'c');
  assert.equal(M.addHide(p, 'c'), null);
  M.moveHide(p, 'c', h, 1, { x: 0.1, w: 'x' }, false);
  assert.deepEqual([clipOf(p, 'c').hides[0].x, clipOf(p, 'c').hides[0].w, clipOf(p, 'c').hides[0].keys], [0.1, 0.2, null]);
  M.moveHide(p, 'c', h, 1, { x: 0.2 }, true);
  assert.deepEqual(clipOf(p, 'c').hides[0].keys, [{ t: 1, x: 0.2, y: 0.5, w: 0.2, h: 0.25 }]);
  M.moveHide(p, 'c', h, 1.01, { x: 0.3 });
  assert.deepEqual(clipOf(p, 'c').hides[0].keys.map((k) => k.x), [0.3], 'in place of the key on the same picture');
  M.followHide(p, 'c', h, [{ t: 2, x: 0.4, y: 0.4, w: 0.1, h: 0.1 }, { t: 3, x: 9, y: 0.4, w: 0.1, h: 0.1 }]);
  assert.deepEqual(clipOf(p, 'c').hides[0].keys.map((k) => k.x), [0.3, 0.4, 1.5]);
  M.setHide(p, 'c', h, { keys: null, strength: 7 });
  assert.deepEqual([clipOf(p, 'c').hides[0].keys, clipOf(p, 'c').hides[0].strength], [null, 7]);
  M.removeHide(p, 'c', h);
  assert.equal(clipOf(p, 'c').hides.length, 7);
});

test('markers, beats and the range', () => {
  const p = project([['main', [vclip('c', 4)]]], { media: [video('v', 60)] });
  const a = M.addMarker(p, 1, { name: 'here' });
  assert.equal(M.addMarker(p, 1.01), a);
  assert.equal(p.markers.length, 1);
  assert.equal(M.markBeats(p, 'c', [0.5, 1, 1.5, NaN, 9]), 2);
  assert.equal(M.nextMarker(p, 1, 1).t, 1.5);
  assert.equal(M.nextMarker(p, 1, -1).t, 0.5);
  assert.equal(M.nextMarker(p, 0.2, -1), null);
  const beat = p.markers.find((m) => m.beat);
  assert.equal(M.setMarker(p, beat.id, { t: 1 }), null, 'the hand marker on that frame wins');
  const b2 = p.markers.find((m) => m.beat);
  assert.equal(M.setMarker(p, b2.id, { name: 'mine' }).beat, false);
  assert.equal(M.markBeats(p, 'c', [1.5, 2]), 1, 'a marker changed by hand stays');
  M.removeMarker(p, a);
  assert.equal(p.markers.some((m) => m.id === a), false);
  assert.equal(M.setRange(p, 'out', 4), null, 'the whole video is no range');
  // The range ends at the line, so its times are what is exported: 0:02 ends at 2 s, not a frame later.
  assert.deepEqual(M.setRange(p, 'out', 2), { in: 0, out: 2 });
  assert.deepEqual(M.setRange(p, 'in', 3), { in: 3, out: 4 });
  assert.deepEqual(M.setRange(p, 'out', 3.5), { in: 3, out: 3.5 });
  M.clearRange(p);
  assert.deepEqual(M.setRange(p, 'out', 4 - 1 / 30), { in: 0, out: 4 - 1 / 30 }, 'the last frame left out');
  assert.deepEqual(M.setRange(p, 'out', 0), { in: 0, out: 1 / 30 }, 'an end at 0 keeps the first frame');
  M.clearRange(p);
  assert.equal(p.range, null);
});
