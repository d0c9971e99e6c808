// The shared vector files: the page model must give exactly the numbers they hold (the
// engine's C++ tests read the same files). ramps.json is written from the engine's side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { M, project } from './fixture.mjs';

const read = (name) => JSON.parse(readFileSync(new URL('../vectors/' + name, import.meta.url), 'utf8'));
const same = (a, b, what) => assert.ok(Object.is(a, b) || a === b, `${what}: ${a} vs ${b}`);

test('keys.json: keyed values with every ease', () => {
  const cases = read('keys.json');
  assert.ok(cases.length >= 45);
  const eases = new Set();
  for (const c of cases) {
    c.keys.forEach((k) => eases.add(k.ease));
    c.t.forEach((t, i) => same(M.valueAt(c.keys, t), c.v[i], JSON.stringify(c.keys) + ' at ' + t));
  }
  assert.deepEqual([...eases].sort(), [...M.EASES].sort());
});

test('layers.json: what is drawn at every frame', () => {
  const { project: p, cases } = read('layers.json');
  assert.equal(JSON.stringify(M.tidy(JSON.parse(JSON.stringify(p)))), JSON.stringify(p), 'the stored project is tidy');
  const kinds = new Set();
  for (const { frame, layers } of cases) {
    const got = M.layersAt(p, frame / p.format.fps).filter((l) => l.alpha > 0);
    assert.equal(got.length, layers.length, 'frame ' + frame);
    got.forEach((l, i) => {
      const want = layers[i];
      assert.equal(p.tracks[want.track].clips[want.clip], l.clip, 'frame ' + frame);
      same(l.time, want.time, 'file second at frame ' + frame);
      (l.clip.hides || []).forEach((h, k) => {
        const box = M.hideAt(h, l.time);
        for (const side of ['x', 'y', 'w', 'h']) same(box[side], want.boxes[k][side], `hide ${k} ${side} at frame ${frame}`);
      });
      same(l.alpha, want.alpha, 'alpha at frame ' + frame);
      same(l.dx, want.shift, 'shift at frame ' + frame);
      if (want.mix) {
        same(l.mix.part, want.mix.part, 'part at frame ' + frame);
        kinds.add(want.mix.grey);
      } else {
        assert.equal(l.mix, null);
      }
      if (want.shift) kinds.add('slide');
    });
  }
  assert.deepEqual([...kinds].sort(), [0, 255, 'slide'].sort());
});

test('look.json: look matrices and placement', () => {
  const { looks, place } = read('look.json');
  for (const { look, m } of looks) M.lookMatrix(look).forEach((x, i) => same(x, m[i], JSON.stringify(look) + ' entry ' + i));
  for (const c of place) {
    const got = M.place(M.at(c.clip, c.t), c.media, c.W, c.H);
    for (const k of ['cx', 'cy', 'w', 'h', 'rot']) same(got[k], c[k], k + ' of ' + JSON.stringify(c.clip));
  }
});

test('sounds.json: gains with fades, volume keys and crossfades', () => {
  const { project: p, cases } = read('sounds.json');
  let crossfades = 0;
  for (const { sample, sounds } of cases) {
    const got = M.soundsAt(p, sample / 48000).filter((s) => sounds.some((w) => w.id === s.clip.id));
    assert.deepEqual(got.map((s) => s.clip.id), sounds.map((s) => s.id), 'sample ' + sample);
    got.forEach((s, i) => same(s.gain, sounds[i].gain, s.clip.id + ' at sample ' + sample));
    if (sounds.filter((s) => ['a', 'b', 'c', 'd'].includes(s.id)).length === 2) crossfades++;
  }
  assert.ok(crossfades > 10);
});

test('duck.json: lowered music goes down, comes back up and stays at 1', () => {
  const { duck, spans, cases } = read('duck.json');
  for (const { frame, gain } of cases) same(M.duckAt(spans, (frame + 1) / 48000, duck), gain, 'frame ' + frame);
  assert.ok(cases.some((c) => c.gain === 1 && c.frame > 9 * 48000));
  assert.ok(cases.every((c) => c.gain <= 1));
});

test('settings.json: the usual values shown to the pages', () => {
  assert.deepEqual(read('settings.json'), { eq: M.EQ, comp: M.COMP, duck: M.DUCK, ramp: M.RAMP });
});

test('ramps.json (from the engine): the page maps ramps bit for bit', () => {
  const cases = read('ramps.json');
  assert.equal(cases.length, 49);
  // The page keeps ramp points to six decimals; the engine's own cases hold a point that differs.
  const tidied = (points) => {
    const p = project([['main', [{ id: 'c', type: 'video', media: 'v', dur: 1, ramp: points }]]], { media: [{ id: 'v', path: '/v', kind: 'video', dur: 0 }] });
    return p.tracks[0].clips[0].ramp || [];
  };
  const six = (v) => Math.round(v * 1e6) / 1e6;
  for (const c of cases) {
    const pts = tidied(c.points);
    if (c.fn === 'tidy') {
      assert.deepEqual(pts, c.expected.map((q) => ({ s: six(q.s), v: six(q.v) })), c.name);
      continue;
    }
    const got = c.fn === 'reach' ? M.reach(pts, c.input) : c.fn === 'sourceOf' ? M.sourceOf(pts, c.input) : M.speedAt({ ramp: pts }, c.input);
    if (c.tol > 0) assert.ok(Math.abs(got - c.expected) <= c.tol, `${c.name}: ${got}`);
    else same(got, c.expected, c.name);
  }
});
