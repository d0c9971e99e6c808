import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { Grade } from './load.mjs';

const W = (shape = 'ellipse') => Grade.window(shape);
const clip = (nodes, extra = {}) => ({ id: 'c1', type: 'video', grade: { nodes }, ...extra });

test('stages: runs without windows share a stage, a window gets its own, identity never shows', () => {
  Grade.clearCache();
  assert.deepEqual(Grade.stages(clip([Grade.node(), { qual: Grade.qualifier() }])), []);
  assert.deepEqual(Grade.stages(clip([{ sat: 40 }], { type: 'text' })), []);
  assert.equal(Grade.stages(clip([{ sat: 40 }, { temp: 20 }])).length, 1);
  const three = Grade.stages(clip([{ sat: 40 }, { temp: 20, window: W('rect') }, { contrast: 10 }]));
  assert.equal(three.length, 3);
  assert.deepEqual(three.map((s) => s.window && s.window.shape), [null, 'rect', null]);
  for (const s of three) {
    assert.equal(s.lut.length, 143748);
    for (let i = 3; i < s.lut.length; i += 4) assert.equal(s.lut[i], 255);
  }
  // a green key takes colours away in the fourth byte
  const [key] = Grade.stages(clip([{ green: Grade.greenKey() }]));
  assert.ok(key.lut.some((v, i) => i % 4 === 3 && v < 255));
});

test('stage keys change exactly with the table, and equal nodes share a cached table', () => {
  Grade.clearCache();
  const a = Grade.stages(clip([{ sat: 40 }]))[0];
  const b = Grade.stages(clip([{ sat: 40, id: 'other', pivot: 0.9 }]))[0]; // pivot alone means nothing
  assert.equal(a.key, b.key);
  assert.match(a.key, /^g[0-9a-z]+-[0-9a-z]+$/);
  assert.notEqual(Grade.stages(clip([{ sat: 41 }]))[0].key, a.key);
  // baking from a cached earlier cube gives the same bytes as baking from scratch
  const long = [{ sat: 30 }, { temp: 40 }, { contrast: 25 }];
  const warm = Grade.stages(clip(long))[0];
  Grade.clearCache();
  assert.deepEqual(Grade.stages(clip(long))[0].lut, warm.lut);
});

test('a window is made whole', () => {
  const [s] = Grade.stages(clip([{ sat: 50, window: { shape: 'rect', x: 0.2, w: 0, soft: 5, rot: NaN, invert: 1 } }]));
  assert.deepEqual(s.window, { shape: 'rect', x: 0.2, y: 0.5, w: 0.001, h: 0.5, rot: 0, soft: 1, invert: false });
});

test('the picked view greys what the picker leaves out, and its window gets a grey stage inverted', () => {
  Grade.clearCache();
  const q = { ...Grade.qualifier(), h: { c: 0, w: 0.1, soft: 0.02 } };
  const c = clip([{ sat: 20 }, { qual: q, gain: { x: 0, y: 0, m: 0.2 }, window: W() }]);
  Grade.show('c1', 1, 'picked');
  assert.deepEqual(Grade.seen(), { id: 'c1', index: 1, mode: 'picked' });
  const st = Grade.stages(c);
  assert.equal(st.length, 3);
  assert.deepEqual(st[2].window, { ...W(), invert: true });
  assert.ok(st[2].lut.every((v, i) => v === (i % 4 === 3 ? 255 : 128)));
  // a grey input is not picked and comes out grey 0.5; another clip is drawn as usual
  assert.deepEqual([...st[1].lut.subarray(0, 4)], [128, 128, 128, 255]);
  assert.equal(Grade.stages({ ...c, id: 'c2' }).length, 2);
  Grade.show('c1', 0, 'original');
  assert.deepEqual(Grade.stages(c), []);
  Grade.show(null);
  assert.equal(Grade.seen(), null);
});

test('the export grades name every graded clip on visible picture tracks, neutral ones with no stages', () => {
  const project = {
    tracks: [
      { kind: 'video', clips: [
        { id: 'a', type: 'video', grade: { nodes: [{ sat: 40 }] } },
        { id: 'b', type: 'image', grade: { nodes: [{ sat: 40 }, { temp: 10, window: W() }] } },
        { id: 'n', type: 'video', grade: { nodes: [Grade.node()] } },
        { id: 'u', type: 'video' },
        { id: 't', type: 'text', grade: { nodes: [{ sat: 40 }] } },
      ] },
      { kind: 'video', hidden: true, clips: [{ id: 'h', type: 'video', grade: { nodes: [{ sat: 40 }] } }] },
      { kind: 'audio', clips: [{ id: 's', type: 'audio', grade: { nodes: [{ sat: 40 }] } }] },
    ],
  };
  Grade.show('a', 0, 'original'); // a view on the Color page never reaches the export
  const g = Grade.grades(project);
  Grade.show(null);
  assert.deepEqual(Object.keys(g), ['a', 'b', 'n']);
  assert.deepEqual(g.n, []);
  assert.equal(g.b.length, 2);
  assert.equal(g.a[0].lut, g.b[0].lut); // one text per stage key, shared
  assert.equal(Buffer.from(g.a[0].lut, 'base64').length, 143748);
  assert.equal(g.b[1].window.shape, 'ellipse');
});

// The table the native compositor reads, with colours and what Grade.pixel says of them: the
// engine's test reads this file and checks its lookups against the page's maths.
const vectorFile = fileURLToPath(new URL('../vectors/grade_bake.json', import.meta.url));
function trilinear(lut, rgb) {
  const p = rgb.map((c) => c / 255 * 32), i = p.map((x) => Math.min(Math.floor(x), 31)), f = p.map((x, k) => x - i[k]);
  const out = [0, 0, 0];
  for (let db = 0; db < 2; db++) for (let dg = 0; dg < 2; dg++) for (let dr = 0; dr < 2; dr++) {
    const w = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
    const e = ((i[0] + dr) + 33 * (i[1] + dg) + 1089 * (i[2] + db)) * 4;
    for (let c = 0; c < 3; c++) out[c] += lut[e + c] * w;
  }
  return out;
}
function bakeVectors() {
  Grade.clearCache();
  const nodes = [
    { lift: { x: 0.1, y: -0.2, m: 0.1 }, gamma: { x: 0, y: 0, m: 0.2 }, gain: { x: -0.2, y: 0.1, m: 0.1 }, temp: 30, tint: -20, contrast: 20 },
    { sat: 30, hue: 12, shadows: 20, highlights: -15, curves: { m: [[0, 0.02], [0.5, 0.55], [1, 0.97]] } },
  ];
  const g = Grade.grades({ tracks: [{ kind: 'video', clips: [{ id: 'v', type: 'video', grade: { nodes } }] }] });
  // Colours on the table's grid come out as the maths says; colours between its points as the
  // preview reads the same bytes (trilinear, red fastest).
  const lut = Buffer.from(g.v[0].lut, 'base64');
  const samples = [];
  for (let i = 0; i < 60; i++) {
    const idx = [(i * 7 + 3) % 33, (i * 13 + 5) % 33, (i * 29 + 17) % 33];
    if (i < 2) idx.fill(i * 32);
    const onGrid = i % 2 === 0;
    const rgb = onGrid ? idx.map((k) => Math.round(k / 32 * 255)) : [(i * 37 + 11) % 256, (i * 91 + 60) % 256, (i * 53 + 200) % 256];
    const want = onGrid ? Grade.pixel(nodes, rgb.map((v) => v / 255)).slice(0, 3).map((v) => v * 255) : trilinear(lut, rgb);
    samples.push({ rgb, want: want.map((v) => Math.round(v * 1000) / 1000) });
  }
  return { nodes, stages: g.v, samples };
}

test('the baked grade vectors for the engine are current', () => {
  const want = bakeVectors();
  assert.equal(want.stages.length, 1);
  if (process.env.FENN_VECTORS_UPDATE) fs.writeFileSync(vectorFile, JSON.stringify(want, null, 1) + '\n');
  assert.deepEqual(JSON.parse(fs.readFileSync(vectorFile, 'utf8')), want,
    'renderer/tests/vectors/grade_bake.json is out of date: run with FENN_VECTORS_UPDATE=1');
});
