import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const X = createRequire(import.meta.url)('../../exportui.js');

test('output size: the short side asked for, both sides even', () => {
  const cases = [
    [{ w: 1080, h: 1920 }, 720, { w: 720, h: 1280 }],
    [{ w: 1920, h: 1080 }, 1080, { w: 1920, h: 1080 }],
    [{ w: 1080, h: 1350 }, 720, { w: 720, h: 900 }],
    [{ w: 1000, h: 1777 }, 1080, { w: 1080, h: 1920 }], // 1919.16 rounds to the even 1920
    [{ w: 1080, h: 1920 }, 1081, { w: 1082, h: 1922 }], // 1921.77 / 2 = 960.9 -> 1922
    [{ w: 1080, h: 1920 }, 1, { w: 2, h: 2 }],
  ];
  for (const [format, short, want] of cases) assert.deepEqual(X.outputSize(format, short), want, JSON.stringify([format, short]));
  assert.equal(X.even(3), 4); // halves round up, as the engine's
  assert.equal(X.even(5), 6);
});

test('span: the whole length or the marked range inside it', () => {
  assert.equal(X.span({}, 60), 60);
  assert.equal(X.span({ from: 10, to: 20 }, 60), 10);
  assert.equal(X.span({ from: 50, to: 80 }, 60), 10);
  assert.equal(X.span({ from: 70, to: 80 }, 60), 0);
  assert.equal(X.span({ from: 10 }, 60), 50); // a range without an end runs to the end
});

test('the size guess', () => {
  const tall = { w: 1080, h: 1920 };
  const o = { quality: 'good', fps: 30, codec: 'h264' };
  assert.ok(Math.abs(X.guessBytes(o, tall, 60) - 76_440_000) < 1e-3);
  const bits = (q, fps, codec, size) => (X.guessBytes({ quality: q, fps, codec }, size, 8));
  assert.ok(Math.abs(bits('small', 30, 'h264', tall) - (4e6 + 192e3)) < 1e-6);
  assert.ok(Math.abs(bits('best', 30, 'hevc', tall) - (20e6 * 0.6 + 192e3)) < 1e-6);
  assert.ok(Math.abs(bits('good', 60, 'h264', tall) - (10e6 * 2 ** 0.6 + 192e3)) < 1e-6);
  const half = { w: 540, h: 960 };
  assert.ok(Math.abs(bits('good', 30, 'h264', half) - (10e6 * 0.25 ** 0.85 + 192e3)) < 1e-6);
  assert.equal(X.guessBytes(o, tall, 0), 0);
});

test('time left and progress words', () => {
  const cases = [
    [null, 'Working out the time'], [undefined, 'Working out the time'], [-1, 'Working out the time'],
    [NaN, 'Working out the time'], [Infinity, 'Working out the time'], ['30', 'Working out the time'],
    [0, '1 second left'], [0.4, '1 second left'], [1.4, '1 second left'], [1.5, '2 seconds left'],
    [30, '30 seconds left'], [59.4, '59 seconds left'], [59.6, '60 seconds left'],
    [60, '1 minute left'], [61, '1 minute left'], [89, '1 minute left'], [150, '3 minutes left'], [3600, '60 minutes left'],
  ];
  for (const [left, want] of cases) assert.equal(X.timeLeft(left), want, String(left));
  assert.deepEqual(X.progress(1, 5), { n: 100, percent: '100%', line: 'Finishing the file' });
  assert.deepEqual(X.progress(2, 5), { n: 100, percent: '100%', line: 'Finishing the file' });
  // The last frame fills the bar to 99% (0.99, with or without loudness passes before): the file
  // is being finished, and no second is left to guess.
  assert.deepEqual(X.progress(0.99, 0), { n: 99, percent: '99%', line: 'Finishing the file' });
  assert.deepEqual(X.progress(0.1 + (0.99 - 0.1) * 1, 0), { n: 99, percent: '99%', line: 'Finishing the file' });
  assert.deepEqual(X.progress(0.98, 0.4), { n: 98, percent: '98%', line: '1 second left' });
  assert.deepEqual(X.progress(NaN, null), { n: 0, percent: '0%', line: 'Working out the time' });
  assert.deepEqual(X.progress(-0.5, 150), { n: 0, percent: '0%', line: '3 minutes left' });
});

test('the marked range is offered only when it starts before the end', () => {
  assert.equal(X.marked({}, 10), null);
  assert.equal(X.marked({ range: { in: 10, out: 12 } }, 10), null);
  assert.equal(X.marked({ range: { in: 10 - 1e-7, out: 12 } }, 10), null);
  assert.deepEqual(X.marked({ range: { in: 2, out: 12 } }, 10), { from: 2, to: 10 });
  assert.deepEqual(X.marked({ range: { in: 0, out: 4 } }, 10), { from: 0, to: 4 });
});

test('heard: a track and clip not muted, louder than 0 somewhere, with sound', () => {
  const clip = (more) => ({ id: 'c', volume: 1, muted: false, ...more });
  const project = (clips, muted = false) => ({ tracks: [{ muted, clips }] });
  const yes = () => true;
  assert.equal(X.heard(project([clip()]), yes), true);
  assert.equal(X.heard(project([clip()], true), yes), false);
  assert.equal(X.heard(project([clip({ muted: true })]), yes), false);
  assert.equal(X.heard(project([clip({ volume: 0 })]), yes), false);
  assert.equal(X.heard(project([clip({ volume: 0, keys: { volume: [{ t: 0, v: 0 }, { t: 1, v: 0.5 }] } })]), yes), true);
  assert.equal(X.heard(project([clip({ volume: 1, keys: { volume: [{ t: 0, v: 0 }] } })]), yes), false);
  assert.equal(X.heard(project([clip()]), () => false), false);
  assert.equal(X.loudest(clip({ keys: { volume: [] } })), 1);
});

test('text pictures: shown tracks only, keyed texts as sprites at their largest scale', async () => {
  const asked = [];
  globalThis.FennText = {
    ready: async () => { asked.push('ready'); },
    png: (c, w, h) => { asked.push(['png', c.id, w, h]); return 'png:' + c.id; },
    sprite: (c, w, h) => {
      asked.push(['sprite', c.id, c.scale, w, h]);
      return { canvas: { width: 4096, toDataURL: () => 'sprite:' + c.id }, w: 6000, h: 100 };
    },
  };
  const text = (id, more) => ({ id, type: 'text', scale: 1, ...more });
  const project = {
    format: { w: 1080, h: 1920 },
    tracks: [
      { clips: [{ id: 'v', type: 'video' }, text('plain', { keys: { x: [], opacity: [{ t: 0, v: 1 }] } })] },
      { hidden: true, clips: [text('gone')] },
      { clips: [text('grows', { scale: 2, keys: { scale: [{ t: 0, v: 3 }, { t: 1, v: 5 }] } }), text('moves', { scale: 1.5, keys: { x: [{ t: 0, v: 0 }] } })] },
    ],
  };
  const r = await X.texts(project, 720);
  assert.deepEqual(r.texts, { plain: 'png:plain', grows: 'sprite:grows', moves: 'sprite:moves' });
  assert.equal(r.textScales.grows, 5 * 4096 / 6000);
  assert.equal(r.textScales.moves, 1.5 * 4096 / 6000);
  assert.deepEqual(asked, ['ready', ['png', 'plain', 720, 1280], ['sprite', 'grows', 5, 720, 1280], ['sprite', 'moves', 1.5, 720, 1280]]);

  asked.length = 0;
  assert.deepEqual(await X.texts({ format: { w: 1, h: 1 }, tracks: [{ clips: [{ id: 'v', type: 'video' }] }] }, 720), { texts: {}, textScales: {} });
  assert.deepEqual(asked, []); // no texts: the fonts are not waited for
  delete globalThis.FennText;
});

test('grade tables: an entry for every graded picture clip shown, empty when the grade changes nothing', async () => {
  const Grade = createRequire(import.meta.url)('../../grade.js');
  const asked = [];
  globalThis.Grade = { stages: (c) => { asked.push(c); return Grade.stages(c); } };
  const sat = { nodes: [{ sat: 40 }] };
  const project = {
    tracks: [
      { kind: 'main', clips: [
        { id: 'warm', type: 'video', grade: sat },
        { id: 'same', type: 'image', grade: sat },
        { id: 'plain', type: 'video' },
        { id: 'neutral', type: 'video', grade: { nodes: [Grade.node()] } },
        { id: 'off', type: 'video', grade: { nodes: [{ sat: 40, on: false }] } },
        { id: 'empty', type: 'image', grade: {} },
        { id: 'words', type: 'text', grade: sat },
      ] },
      { kind: 'overlay', hidden: true, clips: [{ id: 'hidden', type: 'video', grade: sat }] },
      { kind: 'audio', clips: [{ id: 'song', type: 'audio', grade: sat }] },
    ],
  };
  const g = await X.grades(project);
  assert.deepEqual(Object.keys(g), ['warm', 'same', 'neutral', 'off', 'empty']);
  for (const id of ['neutral', 'off', 'empty']) assert.deepEqual(g[id], [], id);
  assert.equal(g.warm.length, 1);
  assert.equal(g.warm[0].window, null);
  assert.equal(Buffer.from(g.warm[0].lut, 'base64').length, 33 * 33 * 33 * 4);
  assert.equal(g.same[0].lut, g.warm[0].lut);
  // Only the type and the grade are asked for: the clip's own grade, not what the Color page shows.
  assert.deepEqual(asked[0], { type: 'video', grade: sat });

  // Base64 in chunks gives the same text as the whole at once.
  const big = new Uint8Array(100_000).map((_, i) => (i * 7) & 255);
  assert.equal(X.base64(big), Buffer.from(big).toString('base64'));

  assert.deepEqual(await X.grades({ tracks: [{ clips: [{ id: 'v', type: 'video' }] }] }), {});
  delete globalThis.Grade;
  await assert.rejects(X.grades(project), { message: 'The color tools did not load, so nothing was exported.' });
  assert.deepEqual(await X.grades({ tracks: [{ clips: [{ id: 'v', type: 'video' }] }] }), {}); // no grades, no need of them
});

test('the done card names each file with damaged pictures and how many', () => {
  assert.deepEqual(X.damageLines(undefined), []);
  assert.deepEqual(X.damageLines([]), []);
  assert.deepEqual(X.damageLines([{ name: 'onebad.mp4', pictures: 3 }, { name: 'phone clip.mov', pictures: 1 }, { name: 'x.mp4', pictures: 0 }]), [
    "3 pictures of onebad.mp4 couldn't be read; each shows the picture before it.",
    "1 picture of phone clip.mov couldn't be read; it shows the picture before it.",
  ]);
});
