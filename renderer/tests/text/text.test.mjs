import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { FakeCanvas, glyphs } from './fake_canvas.mjs';

// The page script loads against a stub document: its canvases are fakes, its font loading writes
// down what was asked and answers when the test says so.
const made = [];
const asked = [];
let arrive;
const fontsArrived = new Promise((r) => { arrive = r; });
globalThis.document = {
  createElement: () => {
    const c = new FakeCanvas();
    made.push(c);
    return c;
  },
  fonts: { load: (font, sample) => { asked.push([font, sample]); return fontsArrived; } },
};
const T = createRequire(import.meta.url)('../../text.js');
delete globalThis.document.fonts; // loaded once at start; later calls get the same promise

const measurer = () => { T.box({ text: { words: 'x' } }, 1080, 1920); return made[0].ctx; };
const clipOf = (text, more = {}) => ({ x: 0, y: 0, scale: 1, rot: 0, ...more, text });
const px = 64; // a size-64 text on a short side of 1080

test('wrapping: paragraphs, blanks, long words and clusters', () => {
  const measure = (t) => glyphs(t) * 10;
  const family = '👨‍👩‍👧';
  const cases = [
    ['hello world', 60, ['hello', 'world']],
    ['hello world', 110, ['hello world']],
    ['a\n\nb', 100, ['a', '', 'b']],
    ['a\r\nb\rc', 100, ['a', 'b', 'c']],
    ['ab   ', 100, ['ab']],
    ['', 100, ['']],
    ['   ', 100, ['']],
    ['aaaa bbbb', 40, ['aaaa', 'bbbb']], // the blank between is dropped, not carried
    ['  ab', 100, ['  ab']], // leading blanks stay
    ['abcdefghij', 35, ['abc', 'def', 'ghi', 'j']],
    ['ab abcdefgh', 45, ['ab', 'abcd', 'efgh']],
    ['x ' + family.repeat(5), 25, ['x', family.repeat(2), family.repeat(2), family]],
    ['W', 5, ['W']], // a letter wider than the line still goes on it
    ['a\u00a0b c', 30, ['a\u00a0b', 'c']], // a no-break space holds
    ['\u00a0\u00a0\u00a0 bb', 30, ['\u00a0\u00a0\u00a0', 'bb']], // and is more than a blank
  ];
  for (const [words, most, want] of cases) assert.deepEqual(T.wrap(words, most, measure), want, JSON.stringify(words));
});

test('wrapping a 100,000-character text gives every word its place', () => {
  const words = 'abcd '.repeat(20000);
  const lines = T.wrap(words, 95, (t) => t.length * 10); // two words a line: "abcd abcd"
  assert.equal(lines.length, 10000);
  assert.ok(lines.every((l) => l === 'abcd abcd'));
  const breaks = T.wrap('\n'.repeat(99999), 100, (t) => t.length);
  assert.equal(breaks.length, 100000);
  const b = T.box(clipOf({ words: '\n'.repeat(99999) }), 1080, 1920);
  assert.ok(Math.abs(b.textH - 100000 * 76.8) < 1e-3);
});

test('family: known ids, and unknown ids quoted with quotes and backslashes taken out', () => {
  assert.equal(T.family('Georgia'), 'Georgia, "Times New Roman", serif');
  assert.equal(T.family('My "Fo\\nt'), '"My Font", sans-serif');
  assert.equal(T.box(clipOf({ words: 'a', font: 'Nope' }), 1080, 1920).font, '700 64px "Nope", sans-serif');
  assert.equal(T.box(clipOf({ words: 'a', italic: true, weight: 'x', size: 'big' }), 1080, 1920).font,
    'italic 700 64px "DM Sans", system-ui, sans-serif');
  assert.equal(T.FONTS.length, 8);
  assert.equal(T.LINE, 1.2);
});

test('the frame: sizes follow the short side, the box adds its margins, the scale its size', () => {
  const tall = T.box(clipOf({ words: 'Hello' }), 1080, 1920);
  assert.equal(tall.px, 64);
  assert.equal(tall.line, 76.8);
  assert.equal(tall.textW, 5 * 32);
  assert.equal(tall.textH, 76.8);
  assert.deepEqual([tall.w, tall.h, tall.padX, tall.padY], [160, 76.8, 0, 0]);
  assert.equal(T.box(clipOf({ words: 'Hello' }), 540, 960).px, 32);
  assert.equal(T.box(clipOf({ words: 'Hello', size: 0.001 }), 540, 960).px, 1);

  const boxed = T.box(clipOf({ words: 'Hello', box: true, outline: 4 }, { x: 0.25, y: -0.1, scale: 2, rot: 30 }), 540, 960);
  assert.equal(boxed.padX, 0.38 * 32);
  assert.equal(boxed.padY, 0.2 * 32);
  assert.ok(Math.abs(boxed.w - 2 * (80 + 2 * 0.38 * 32)) < 1e-9);
  assert.ok(Math.abs(boxed.h - 2 * (38.4 + 2 * 0.2 * 32)) < 1e-9);
  assert.deepEqual([boxed.cx, boxed.cy, boxed.rot, boxed.scale, boxed.outline], [405, 384, 30, 2, 2]);
  assert.ok(Math.abs(boxed.radius - 9.6) < 1e-9);

  const odd = T.box({ text: { words: 'a' }, x: 'left', y: NaN, scale: 0, rot: Infinity }, 100, 200);
  assert.deepEqual([odd.cx, odd.cy, odd.scale, odd.rot], [50, 100, 0.01, 0]);
});

test('lines line up left, right or centre and sit on their step', () => {
  const ctx = measurer();
  ctx.metrics = (p) => ({ fontBoundingBoxAscent: 0.9 * p, fontBoundingBoxDescent: 0.3 * p });
  try {
    for (const [align, xs] of [['left', [-48, -48]], ['right', [-48, 16]], ['center', [-48, -16]]]) {
      const c = new FakeCanvas().ctx;
      T.draw(c, clipOf({ words: 'abc\nx', align, shadow: false, size: 64.5 }), 1080, 1920);
      const fills = c.calls.filter((k) => k.op === 'fillText');
      const p = 64.5;
      assert.deepEqual(fills.map((f) => f.args[1]), xs.map((x) => (x * p) / 64), align);
      const step = p * 1.2;
      const ys = [-step / 2 + 0.3 * p, step / 2 + 0.3 * p];
      fills.forEach((f, i) => assert.ok(Math.abs(f.args[2] - ys[i]) < 1e-9, align));
    }
  } finally {
    ctx.metrics = null;
  }
  // Without the font's own ascent and descent: 0.95 and 0.25 of the size.
  const c = new FakeCanvas().ctx;
  T.draw(c, clipOf({ words: 'one', size: 63.5 }), 1080, 1920);
  assert.ok(Math.abs(c.calls.find((k) => k.op === 'fillText').args[2] - 0.35 * 63.5) < 1e-9);
});

// What each layer was painted with: [operation, colour, shadowed].
const layers = (calls) => calls.filter((k) => ['fill', 'strokeText', 'fillText'].includes(k.op))
  .map((k) => [k.op, k.op === 'strokeText' ? k.stroke : k.fill, !!k.shadow]);

test('the shadow goes under the lowest layer only', () => {
  const base = { words: 'Hi', color: '#ff0000', outlineColor: '#00ff00', boxColor: '#0000ff' };
  const cases = [
    [{}, [['fillText', '#ff0000', true]]],
    [{ shadow: false }, [['fillText', '#ff0000', false]]],
    [{ box: true }, [['fill', '#0000ff', true], ['fillText', '#ff0000', false]]],
    [{ outline: 3 }, [['strokeText', '#00ff00', true], ['fillText', '#ff0000', false]]],
    [{ outline: 3, box: true }, [['fill', '#0000ff', true], ['strokeText', '#00ff00', false], ['fillText', '#ff0000', false]]],
    [{ outline: 3, box: true, shadow: false }, [['fill', '#0000ff', false], ['strokeText', '#00ff00', false], ['fillText', '#ff0000', false]]],
    [{ outline: -2 }, [['fillText', '#ff0000', true]]],
  ];
  for (const [more, want] of cases) {
    const c = new FakeCanvas().ctx;
    T.draw(c, clipOf({ ...base, ...more }), 1080, 1920);
    assert.deepEqual(layers(c.calls), want, JSON.stringify(more));
  }
  const c = new FakeCanvas().ctx;
  T.draw(c, clipOf({ ...base, outline: 3 }), 540, 960);
  assert.equal(c.calls.find((k) => k.op === 'strokeText').lineWidth, 3); // twice 3 × 0.5
});

test('the shadow turns and grows with the text', () => {
  const c = new FakeCanvas().ctx;
  T.draw(c, clipOf({ words: 'Hi' }, { scale: 2, rot: 90, x: 0.1 }), 1080, 1920);
  const f = c.calls.find((k) => k.op === 'fillText');
  assert.ok(Math.abs(f.shadow.blur - px * 0.16 * 2) < 1e-9);
  assert.ok(Math.abs(f.shadow.dx - -px * 0.05 * 2) < 1e-9); // the text's down points left
  assert.ok(Math.abs(f.shadow.dy) < 1e-9);
  const moves = c.calls.filter((k) => ['translate', 'rotate', 'scale'].includes(k.op)).map((k) => [k.op, ...k.args]);
  assert.deepEqual(moves, [['translate', 540 + 108, 960], ['rotate', Math.PI / 2], ['scale', 2, 2]]);
});

test('the box has corners of 0.3 text sizes; empty words draw nothing, box or not', () => {
  const c = new FakeCanvas().ctx;
  T.draw(c, clipOf({ words: 'Hi', box: true }), 1080, 1920);
  const r = c.calls.filter((k) => k.op === 'arcTo').map((k) => k.args[4]);
  assert.deepEqual(r, [0.3 * 64, 0.3 * 64, 0.3 * 64, 0.3 * 64]);
  const thin = new FakeCanvas().ctx;
  T.draw(thin, clipOf({ words: '', box: true }), 1080, 1920);
  assert.equal(thin.calls.length, 0); // empty words: nothing at all
});

test('sprites: upright, room for shadow and outline, never a side over 4096', () => {
  const plain = T.sprite(clipOf({ words: 'Hello' }, { rot: 45, x: 0.3 }), 1080, 1920);
  const room = Math.ceil(32) + 2;
  assert.deepEqual([plain.canvas.width, plain.canvas.height], [160 + 2 * room, Math.ceil(76.8) + 2 * room]);
  assert.deepEqual([plain.w, plain.h], [plain.canvas.width, plain.canvas.height]);
  const moves = plain.canvas.ctx.calls.filter((k) => ['translate', 'rotate', 'scale'].includes(k.op)).map((k) => [k.op, ...k.args]);
  assert.deepEqual(moves, [['translate', plain.canvas.width / 2, plain.canvas.height / 2], ['rotate', 0], ['scale', 1, 1]]);

  // 864 wide at scale 1: ceil(864 × 5) + 2 × 162 = 4644 at scale 5.
  const big = T.sprite(clipOf({ words: 'abcdefghijklmnopqrstuvwxyz0' }, { scale: 5 }), 1080, 1920);
  const w = Math.ceil(27 * 32 * 5) + 2 * (Math.ceil(32 * 5) + 2);
  assert.equal(big.canvas.width, 4096);
  assert.ok(Math.abs(big.w - w) < 1e-9);
  const painted = big.canvas.ctx.calls.find((k) => k.op === 'scale').args[0];
  const textScale = 5 * big.canvas.width / big.w; // what the export is told
  assert.ok(Math.abs(painted - textScale) < 1e-12);
  assert.ok(Math.abs(textScale - 5 * 4096 / w) < 1e-12);

  const huge = T.sprite(clipOf({ words: 'Hi', outline: 10 }, { scale: 1e9 }), 1080, 1920);
  assert.ok(huge.canvas.width <= 4096 && huge.canvas.height <= 4096 && huge.canvas.height >= 1);

  const into = new FakeCanvas(5000, 5000);
  const empty = T.sprite(clipOf({ words: '' }), 1080, 1920, into);
  assert.equal(empty.canvas, into);
  assert.ok(into.width >= 1 && into.width < 5000 && into.height >= 1);
  assert.deepEqual(into.ctx.calls.map((k) => k.op), ['clearRect']);
});

test('the sprite key changes with what is drawn, not with place or turn', () => {
  const c = clipOf({ words: 'Hi' });
  const key = T.spriteKey(c, 1080, 1920);
  assert.match(key, /^\d+\|1080x1920\|1\|\{"words":"Hi",/);
  assert.equal(T.spriteKey({ ...c, x: 0.4, y: -0.2, rot: 33 }, 1080, 1920), key);
  for (const other of [{ ...c, scale: 2 }, clipOf({ words: 'Hi', size: 65 }), clipOf({ words: 'Hi', color: '#000000' })]) {
    assert.notEqual(T.spriteKey(other, 1080, 1920), key);
  }
  assert.notEqual(T.spriteKey(c, 540, 960), key);
});

test('fonts: every face asked for once; when they arrive, texts are measured and keyed again', async () => {
  assert.equal(asked.length, 8 * 4);
  assert.ok(asked.every(([, sample]) => sample === 'Ag'));
  assert.ok(asked.some(([f]) => f === '700 32px "DM Sans", system-ui, sans-serif'));
  assert.ok(asked.some(([f]) => f === 'italic 400 32px Impact, "Arial Narrow", sans-serif'));
  const p = T.ready();
  assert.equal(T.ready(), p);

  const clip = clipOf({ words: 'cached words' });
  const ctx = measurer();
  T.box(clip, 1080, 1920);
  const before = ctx.measured;
  T.draw(new FakeCanvas().ctx, clip, 1080, 1920);
  T.box(clip, 1080, 1920);
  assert.equal(ctx.measured, before); // drawing again measures nothing
  const key = T.spriteKey(clip, 1080, 1920);

  arrive();
  await p;
  T.box(clip, 1080, 1920);
  assert.ok(ctx.measured > before);
  assert.notEqual(T.spriteKey(clip, 1080, 1920), key);
});
