import test from 'node:test';
import assert from 'node:assert/strict';
import { Grade } from './load.mjs';

// A cube file of n points a side with f(r, g, b) as its values, red fastest.
function cube3(n, f = (r, g, b) => [r, g, b], head = '', drop = 0) {
  const lines = [head, `LUT_3D_SIZE ${n}`];
  for (let b = 0; b < n; b++) for (let g = 0; g < n; g++) for (let r = 0; r < n; r++) {
    lines.push(f(r / (n - 1), g / (n - 1), b / (n - 1)).map((v) => v.toFixed(6)).join(' '));
  }
  return lines.slice(0, lines.length - drop).join('\n');
}
const says = (fn, text) => assert.throws(fn, (e) => e.message === text);

test('sizes the reader takes and the sentences of those it refuses', () => {
  const big = Grade.parseCube(cube3(65, (r, g, b) => [1 - r, g * g, b]), 'big.CUBE');
  assert.deepEqual([big.dim, big.size, big.name], [3, 33, 'big']);
  says(() => Grade.parseCube(cube3(65, undefined, '', 1)), 'This .cube file should have 274625 lines of numbers and has 274624.');
  says(() => Grade.parseCube('LUT_3D_SIZE 130\n0 0 0'), 'This is not a .cube LUT file, or its size is not one Ostra Fenn can read.');
  says(() => Grade.parseCube('LUT_1D_SIZE 2.5\n0 0 0'), 'This is not a .cube LUT file, or its size is not one Ostra Fenn can read.');
  says(() => Grade.parseCube('0 0 0\n1 1 1'), 'This is not a .cube LUT file, or its size is not one Ostra Fenn can read.');
  says(() => Grade.parseCube('LUT_1D_SIZE 2\n0 0 0\n1 one 1'), 'This .cube file has a line that is not three numbers.');
  says(() => Grade.parseCube('LUT_1D_SIZE 2\nDOMAIN_MAX 1 0 1\n0 0 0\n1 1 1'), 'This .cube file has a range that makes no sense.');
  const small = Grade.parseCube(cube3(17), 'x');
  assert.equal(small.size, 17);
  const rows = ['LUT_1D_SIZE 65536'];
  for (let i = 0; i < 65536; i++) { const v = (i / 65535) ** 2; rows.push(`${v} ${v} ${v}`); }
  const long = Grade.parseCube(rows.join('\r\n'));
  assert.deepEqual([long.dim, long.size, Buffer.from(long.data, 'base64').length], [1, 4096, 4096 * 6]);
});

test('a header that claims a huge cube costs nothing before its lines arrive', () => {
  const before = process.memoryUsage().arrayBuffers;
  says(() => Grade.parseCube('LUT_3D_SIZE 129\n0 0 0\n'), 'This .cube file should have 2146689 lines of numbers and has 1.');
  assert.ok(process.memoryUsage().arrayBuffers - before < 4e6);
});

test('keywords, titles, ranges and identities', () => {
  const text = '# made by hand\nTITLE "Warm Film"\nlut_1d_size 2\nLUT_1D_INPUT_RANGE 0 2\nFOO bar\n\n0 0 0\n1 0.5 2\n';
  const a = Grade.parseCube(text, 'ignored.cube');
  assert.equal(a.name, 'Warm Film');
  assert.deepEqual([a.min, a.max, a.lo, a.hi, a.strength], [[0, 0, 0], [2, 2, 2], 0, 2, 1]);
  const b = Grade.parseCube(text.replace('Warm Film', 'Other'));
  assert.equal(a.id, b.id); // the same values, the same id
  assert.equal(Grade.parseCube('LUT_1D_SIZE 2\n0 0 0\n1 1 1').name, 'LUT');
  assert.equal(Grade.parseCube('LUT_1D_SIZE 2\n0 0 0\n1 1 1', 'x'.repeat(100) + '.cube').name.length, 80);
});

test('a LUT in a node maps colours through the file, at its strength', () => {
  const inv = Grade.parseCube(cube3(17, (r, g, b) => [1 - r, 1 - g, 1 - b]));
  const out = Grade.pixel([{ lut: inv }], [0.2, 0.5, 0.9]);
  [0.8, 0.5, 0.1].forEach((v, i) => assert.ok(Math.abs(out[i] - v) < 1e-4));
  const half = Grade.pixel([{ lut: { ...inv, strength: 0.5 } }], [0.2, 0.5, 0.9]);
  [0.5, 0.5, 0.5].forEach((v, i) => assert.ok(Math.abs(half[i] - v) < 1e-4));
  // a shaper before a cube: the shaper squares, the cube inverts
  const rows = ['LUT_1D_SIZE 3', 'LUT_3D_SIZE 2', '0 0 0', '0.25 0.25 0.25', '1 1 1'];
  for (let b = 0; b < 2; b++) for (let g = 0; g < 2; g++) for (let r = 0; r < 2; r++) rows.push(`${1 - r} ${1 - g} ${1 - b}`);
  const shaped = Grade.parseCube(rows.join('\n'));
  assert.deepEqual([shaped.dim, shaped.size], [3, 33]);
  const s = Grade.pixel([{ lut: shaped }], [0.5, 1, 0]);
  [0.75, 0, 1].forEach((v, i) => assert.ok(Math.abs(s[i] - v) < 1e-3, `${s[i]} ${v}`));
  // a value that does not unpack to the right count does nothing
  assert.deepEqual(Grade.pixel([{ lut: { ...inv, size: 16 } }], [0.2, 0.5, 0.9]), [0.2, 0.5, 0.9, 1]);
});
