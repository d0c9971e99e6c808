// The preview in the editor page: drawing while paused, fitting, the bar, the cover and the
// picture for reading.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { setUp, openStage, media, clip, project, until, dot, shot, settle, pauseClock, runUntil, clearUploads } from './kit.mjs';

let env;
test.before(async () => { env = await setUp(); });
test.after(async () => { await env.close(); });

const a = media('a', 'a.mp4');
const green = media('g', 'green.png');
const ready = (page) => until(page, () => window.Stage.state().drawnAt !== null && window.Stage.state().slots.every((s) => s.ready && !s.seeking));

test('paused: the frame under the playhead is drawn, a picture and a text over it', async () => {
  const p = project({
    media: [a, green],
    main: [clip('c1', a, 0, 2), clip('c2', a, 2, 2, { in: 2 })],
    tracks: [{ id: 'ov', kind: 'overlay', clips: [clip('g1', green, 0, 4, { scale: 0.3, x: 0.3, y: -0.3 })] },
      { id: 'tx', kind: 'text', clips: [{ id: 't1', type: 'text', start: 0, dur: 4, text: { words: 'Hello', color: '#ffffff' }, y: 0.35 }] }],
  });
  for (const dark of [false, true]) {
    const { page, errors, context } = await openStage(env, p, { dark });
    await ready(page);
    await until(page, () => window.Stage.state().shown.includes('ov'));
    const st = await page.evaluate(() => window.Stage.state());
    assert.equal(st.slots.length, 1);
    assert.equal(st.slots[0].key, 'c1');
    assert.ok(Math.abs(st.slots[0].at - 0.001) < 1e-6);
    // The picture overlay shows green at its place; the empty notice is hidden, the canvas shown.
    const g = await dot(page, 0.8, 0.2);
    assert.ok(g[1] > 120 && g[0] < 90, String(g));
    assert.equal(await page.$eval('.st-empty', (e) => e.hidden), true);
    assert.equal(await page.$eval('.st-canvas', (e) => e.hidden), false);
    // Seeking into the second half puts the same element on the frame there.
    await page.evaluate(() => window.Session.seek(3));
    await until(page, () => { const s = window.Stage.state().slots[0]; return s.ready && Math.abs(s.at - 3.001) < 1e-6; });
    assert.equal((await page.evaluate(() => window.Stage.state())).slots.length, 1);
    assert.equal(await page.$eval('.st-time [data-now]', (e) => e.textContent), '0:03.00');
    assert.equal(await page.$eval('.st-time [data-of]', (e) => e.textContent), '/ 0:04.00');
    await page.evaluate(() => window.Session.select(['g1']));
    await settle(page);
    await shot(page, 'stage-editor-' + (dark ? 'dark' : 'light'));
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('paused at the very end the last frame stays', async () => {
  const { page, context } = await openStage(env, project({ media: [a], main: [clip('c1', a, 0, 4)] }));
  await ready(page);
  await page.evaluate(() => window.Session.seek(4));
  await until(page, () => { const s = window.Stage.state().slots[0]; return s.ready && Math.abs(s.at - (4 - 1 / 30 + 0.001)) < 1e-6; });
  assert.ok(await dot(page, 0.5, 0.5));
  await context.close();
});

test('paused, a frame that reaches the compositor empty keeps the last picture, counts as late and is asked for again', async () => {
  const dark = media('d', 'dark.mp4');
  const { page, context } = await openStage(env, project({ media: [dark], main: [clip('c1', dark, 0, 3)] }));
  await page.evaluate(() => window.Session.seek(1.5));
  await ready(page);
  const red = (d) => d && d[0] > 150 && d[1] < 90;
  await until(page, () => window.Stage.state().late === 0);
  assert.ok(red(await dot(page, 0.5, 0.5)));
  // The web view hands WebGL a clear picture of each video frame from here on.
  await clearUploads(page);
  await page.evaluate(() => { window.__clear = true; });
  await page.evaluate(() => window.Session.seek(2.5));
  await until(page, () => { const st = window.Stage.state(); return st.drawnAt === 2.5 && st.slots.every((s) => s.ready && !s.seeking); });
  await until(page, () => window.Stage.state().late > 0, undefined, 3000);
  assert.ok(red(await dot(page, 0.5, 0.5)), 'the last picture stays');
  // The frame comes through: drawn, and nothing late.
  await page.evaluate(() => { window.__clear = false; });
  await until(page, () => window.Stage.state().late === 0);
  assert.ok(red(await dot(page, 0.5, 0.5)));
  await context.close();
});

test('fitting: 1080 x 1920 in a 1000 x 700 area at 2 dots a pixel, and the shape list', async () => {
  const { page, context } = await openStage(env, project({ media: [a], main: [clip('c1', a, 0, 4)] }));
  await ready(page);
  const box = await page.evaluate(async () => {
    Object.defineProperty(window, 'devicePixelRatio', { value: 2, configurable: true });
    const home = document.createElement('div');
    home.style.cssText = 'position:fixed;left:0;top:0;width:1000px;height:752px;z-index:50';
    document.body.append(home);
    window.Stage.mount(home);
    // The area's first size comes to its resize observer in the next frame's rendering.
    for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
    const c = document.querySelector('.st-canvas');
    const area = document.querySelector('.st-area').getBoundingClientRect();
    const r = c.getBoundingClientRect();
    return { W: c.width, H: c.height, w: r.width, h: r.height, aw: area.width, ah: area.height, left: r.left - area.left, top: r.top - area.top };
  });
  assert.deepEqual(box, { W: 725, H: 1288, w: 362.5, h: 644, aw: 1000, ah: 700, left: 319, top: 22 });
  const shapes = await page.$$eval('.st-shape option', (o) => o.map((x) => x.textContent));
  assert.deepEqual(shapes, ['9:16 Tall', '16:9 Wide', '1:1 Square', '4:5 Portrait', '3:4 Portrait', '4:3 Classic']);
  await page.selectOption('.st-shape', '1');
  assert.deepEqual(await page.evaluate(() => [window.Session.project.format.w, window.Session.project.format.h, window.Session.undoLabel]), [1920, 1080, 'Shape']);
  await page.evaluate(() => window.Session.undo());
  await page.selectOption('.st-shape', '3');
  assert.deepEqual(await page.evaluate(() => [window.Session.project.format.w, window.Session.project.format.h]), [1080, 1350]);
  // A format of no offered shape gets its own entry.
  await page.evaluate(() => window.Session.edit('Size', (q) => { q.format.w = 1000; q.format.h = 1100; }));
  await settle(page);
  assert.equal(await page.$eval('.st-shape', (s) => s.selectedOptions[0].textContent), '1000 x 1100');
  await context.close();
});

test('an empty project shows the notice and no picture; the play button is off', async () => {
  const { page, context } = await openStage(env, project());
  await settle(page);
  assert.equal(await page.$eval('.st-empty', (e) => !e.hidden && e.textContent.includes('Add a video to start')), true);
  assert.equal(await page.$eval('.st-canvas', (e) => e.hidden), true);
  assert.equal(await page.$eval('.st-play', (e) => e.disabled), true);
  assert.equal(await page.evaluate(() => window.Stage.cover()), null);
  await context.close();
});

test('the cover: a black start gives the picture of a later moment; frame() reads the picture', async () => {
  const dark = media('d', 'dark.mp4');
  const { page, context } = await openStage(env, project({ media: [dark], main: [clip('c1', dark, 0, 3)] }));
  await ready(page);
  const r = await page.evaluate(async () => {
    const url = await window.Stage.cover();
    const img = new Image();
    await new Promise((ok) => { img.onload = ok; img.src = url; });
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const frame = window.Stage.frame(100);
    return { w: img.width, h: img.height, mid: [...g.getImageData(img.width / 2, img.height / 2, 1, 1).data].slice(0, 3),
      jpeg: url.startsWith('data:image/jpeg'), frame: [frame.width, frame.height], same: frame === window.Stage.frame(100),
      slots: window.Stage.state().slots.length };
  });
  assert.deepEqual([r.w, r.h, r.jpeg], [270, 480, true]);
  assert.ok(r.mid[0] > 150 && r.mid[1] < 90, String(r.mid));
  assert.equal(r.frame[1], 100);
  assert.equal(r.same, true);
  // The cover's own elements are gone again, the preview's one stays where it was.
  assert.equal(r.slots, 1);
  assert.equal(await page.$$eval('.st-pool video', (v) => v.length), 1);
  await context.close();
});

// Decoding as WebKitGTK does it: an element's decode() runs until the test ends it, and it is
// the decoding of every element of that address (they share one decoded picture). What goes to
// WebGL meanwhile is written down: WebKitGTK's web process ends on such an upload.
const SLOW_DECODE = `
window.__decodes = [];
window.__early = [];
(function () {
  const running = new Map();
  const real = HTMLImageElement.prototype.decode;
  HTMLImageElement.prototype.decode = function () {
    const src = this.currentSrc || this.src;
    running.set(src, (running.get(src) || 0) + 1);
    return new Promise((ok, no) => window.__decodes.push({ src, end: (fine) => {
      running.set(src, running.get(src) - 1);
      if (fine) real.call(this).then(ok, no); else no(new DOMException('The source image cannot be decoded.', 'EncodingError'));
    } }));
  };
  for (const proto of [WebGLRenderingContext.prototype, window.WebGL2RenderingContext && WebGL2RenderingContext.prototype]) {
    if (!proto) continue;
    const upload = proto.texImage2D;
    proto.texImage2D = function (...args) {
      const src = args[args.length - 1];
      if (src instanceof HTMLImageElement && running.get(src.currentSrc || src.src) > 0) window.__early.push(src.src);
      return upload.apply(this, args);
    };
  }
})();`;

test('a picture goes to WebGL only once its decoding is over, however long it takes, the cover\'s too; one that can\'t be decoded can\'t be shown', async () => {
  const p = project({ media: [green], main: [clip('g1', green, 0, 4)] });
  const { page, context } = await openStage(env, p, { clock: true, script: SLOW_DECODE });
  await pauseClock(page);
  await runUntil(page, () => window.__decodes.length === 1);
  // Three seconds of the page's time into a decoding, and a cover asked for meanwhile: nothing
  // of the picture went to WebGL, and the preview waits for it.
  await page.evaluate(() => { window.__cover = window.Stage.cover(); });
  await page.clock.runFor(3000);
  const waiting = await page.evaluate(() => ({ early: window.__early, late: window.Stage.state().late > 0, decodes: window.__decodes.length }));
  assert.deepEqual(waiting, { early: [], late: true, decodes: 1 });
  await page.evaluate(() => window.__decodes[0].end(true));
  await runUntil(page, () => window.Stage.state().late === 0 && window.Stage.state().drawnAt !== null);
  const g = await dot(page, 0.5, 0.5);
  assert.ok(g[1] > 120 && g[0] < 90, String(g));
  // The cover shows the same picture, decoded once.
  const middle = await page.evaluate(async () => {
    const url = await window.__cover;
    const img = new Image();
    await new Promise((ok) => { img.onload = ok; img.src = url; });
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    c.getContext('2d').drawImage(img, 0, 0);
    return [...c.getContext('2d').getImageData(img.width / 2, img.height / 2, 1, 1).data].slice(0, 3);
  });
  assert.ok(middle[1] > 120 && middle[0] < 90, String(middle));
  assert.deepEqual(await page.evaluate(() => [window.__early, window.__decodes.length]), [[], 1]);
  await context.close();

  // A picture that loads but can't be decoded: never handed to WebGL, shown as one that can't be shown.
  const bad = await openStage(env, p, { clock: true, script: SLOW_DECODE });
  await pauseClock(bad.page);
  await runUntil(bad.page, () => window.__decodes.length === 1);
  await bad.page.evaluate(() => window.__decodes[0].end(false));
  await runUntil(bad.page, () => window.Stage.state().broken.includes('/media/green.png') && document.querySelector('.st-gone'));
  assert.deepEqual(await bad.page.evaluate(() => window.__early), []);
  await bad.context.close();
});

test('right after opening a late video: the project\'s cover stands in, then the frame itself', async () => {
  const answers = `{
    'fenn:projects': () => {
      const c = document.createElement('canvas'); c.width = 27; c.height = 48;
      const g = c.getContext('2d'); g.fillStyle = '#2040e0'; g.fillRect(0, 0, 27, 48);
      return { ok: true, list: [{ id: 'p1', name: 'Trip', edited: '2026-12-01T10:00:00.000Z', dur: 4, w: 1080, h: 1920, cover: c.toDataURL('image/jpeg') }] };
    },
    'fenn:url': (path) => new Promise((ok) => setTimeout(() => ok({ ok: true, copying: false, url: ${JSON.stringify(env.files.origin)} + '/f/a.mp4' }), 1200)),
  }`;
  const { page, context } = await openStage(env, project({ media: [a], main: [clip('c1', a, 0, 4)] }), { answers });
  await until(page, () => window.Stage.state().standIn);
  const blue = await dot(page, 0.5, 0.1);
  assert.ok(blue[2] > 150 && blue[0] < 80, String(blue));
  await until(page, () => !window.Stage.state().standIn && window.Stage.state().slots.some((s) => s.ready));
  const top = await dot(page, 0.5, 0.1);
  assert.ok(top[2] < 40, String(top));   // the project's black background above the video
  await context.close();
});

test('the picture: the track keeps its last picture while the next clip is on its way; one that fails to arrive is asked for again', async () => {
  const dark = media('d', 'dark.mp4');
  const answers = `{
    'fenn:url': (path) => {
      const url = ${JSON.stringify(env.files.origin)} + '/f/' + encodeURIComponent(String(path).split('/').pop());
      if (!String(path).endsWith('dark.mp4')) return { ok: true, copying: false, url };
      return new Promise((ok) => { window.__release = () => ok({ ok: true, copying: false, url }); });
    },
  }`;
  const p = project({ media: [a, dark], main: [clip('c1', a, 0, 3), clip('c2', dark, 3, 2, { in: 1 })],
    tracks: [{ id: 'tx', kind: 'text', clips: [{ id: 't1', type: 'text', start: 0, dur: 5, text: { words: 'Hi', color: '#ffffff' }, y: 0.4 }] }] });
  const { page, context } = await openStage(env, p, { answers });
  await page.evaluate(() => window.Session.seek(0.5));
  await ready(page);
  const mid = (test) => until(page, (t) => {
    const c = window.Stage.frame(64);
    const d = c ? c.getContext('2d').getImageData(32, 32, 1, 1).data : null;
    return d && { lit: d[0] + d[1] + d[2] > 120, red: d[0] > 150 && d[1] < 90 }[t];
  }, test, 6000);
  await mid('lit');
  // Across the cut the second file is still on its way: the track keeps what it showed last, the
  // first clip's picture, never black.
  await page.evaluate(() => window.Session.seek(4));
  await until(page, () => window.Stage.state().drawnAt === 4);
  await mid('lit');
  assert.ok(await page.evaluate(() => window.Stage.state().late > 0));
  await page.evaluate(() => window.__release());
  await until(page, () => window.Stage.state().slots.some((s) => s.key === 'c2' && s.ready));
  await mid('red');

  // The element says it is ready but gives no picture until it is sought again, and its picture on
  // the graphics card is gone; then the words change.
  await page.evaluate(() => {
    const slot = window.Stage.state().slots.find((s) => s.key === 'c2');
    const v = [...document.querySelectorAll('.st-pool video')].find((e) => decodeURIComponent(e.src).endsWith('dark.mp4'));
    const time = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
    Object.defineProperty(v, 'readyState', { configurable: true, get: () => 1 });
    Object.defineProperty(v, 'currentTime', { configurable: true, get() { return time.get.call(v); },
      set(t) { delete v.readyState; delete v.currentTime; time.set.call(v, t); } });
    window.Stage.gl.drop(slot.id);
    window.Session.edit('Words', (q) => { q.tracks[1].clips[0].text.words = 'Hello'; });
  });
  await mid('red');
  await context.close();
});

test('a paused video with transparent pictures is drawn, not taken for one still on its way', async () => {
  const clear = media('w', 'clear.webm', { dur: 2, sound: false });
  const p = project({ media: [clear], main: [clip('c1', clear, 0, 2)], w: 1920, h: 1080 });
  p.format.bg = '#2040ff';
  const { page, errors, context } = await openStage(env, p);
  await page.evaluate(() => window.Session.seek(0.5));
  // The red square is drawn at its place. Where the video is clear it is drawn opaque, as the
  // engine reads it, so the background never shows through: this browser's decoder keeps no
  // colour under a clear dot, so it is black there.
  await until(page, () => {
    const c = window.Stage.frame(160);
    if (!c) return false;
    const d = c.getContext('2d').getImageData(55, 40, 1, 1).data;
    return d[0] > 180 && d[1] < 90 && d[2] < 90;
  }, null, 6000);
  assert.deepEqual(await dot(page, 0.85, 0.8), [0, 0, 0]);
  const st = await page.evaluate(() => window.Stage.state());
  assert.equal(st.late, 0);
  assert.ok(st.slots[0].ready && !st.slots[0].seeking, JSON.stringify(st.slots));
  assert.deepEqual(errors, []);
  await context.close();
  // Clear everywhere, as the picture that never came is: sought once more, then drawn as it is.
  const unseen = media('u', 'unseen.webm', { dur: 2, sound: false });
  const q = project({ media: [unseen], main: [clip('c1', unseen, 0, 2)], w: 1920, h: 1080 });
  const again = await openStage(env, q);
  await again.page.evaluate(() => window.Session.seek(0.5));
  await until(again.page, () => window.Stage.state().shown.includes('main') && window.Stage.state().late === 0, null, 6000);
  await again.context.close();
});

test('a video with alpha is drawn opaque over what is under it, as the engine reads it: WebGL, a smooth mix and the 2D way', async () => {
  // What the engine reads at the sample points (its decoder, every alpha byte 255): BGR0 rows.
  const raw = execFileSync('ffmpeg', ['-loglevel', 'error', '-ss', '0.5', '-i', path.join(env.dir, 'half.webm'), '-frames:v', '1',
    '-pix_fmt', 'bgr0', '-f', 'rawvideo', '-']);
  const engine = (x) => { const i = (45 * 160 + x) * 4; return [raw[i + 2], raw[i + 1], raw[i]]; };
  const left = engine(40), right = engine(120);
  assert.ok(left[2] > 180 && right.every((v) => v < 16), String([left, right]));
  const half = media('h', 'half.webm', { dur: 2, sound: false });
  const noWebGL = `{ const get = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) { return /webgl/.test(kind) ? null : get.call(this, kind, ...rest); }; }`;
  const ways = [
    { way: 'WebGL', at: 0.5 },
    { way: 'smooth mix', at: 1 / 30, extra: { speed: 0.5, smooth: true }, mixed: true },
    { way: '2D', at: 0.5, script: noWebGL },
  ];
  for (const w of ways) {
    const p = project({ media: [half, green], w: 1920, h: 1080, main: [clip('g1', green, 0, 4)],
      tracks: [{ id: 'ov', kind: 'overlay', clips: [clip('v1', half, 0, w.extra ? 4 : 2, w.extra)] }] });
    const { page, errors, context } = await openStage(env, p, { script: w.script || '' });
    await page.evaluate((t) => window.Session.seek(t), w.at);
    await until(page, (mixed) => {
      const st = window.Stage.state();
      return st.late === 0 && st.slots.length > 0 && st.slots.every((s) => s.ready && !s.seeking) && st.shown.includes('ov') &&
        (!mixed || window.Stage.gl.keys().includes('mix:v1'));
    }, !!w.mixed, 8000);
    assert.equal(await page.evaluate(() => window.Stage.state().flat), w.way === '2D');
    const near = (got, want) => got && got.every((v, i) => Math.abs(v - want[i]) <= 14);
    // The clear half is the engine's colour there, not the green picture under it.
    for (const [x, want] of [[0.25, left], [0.75, right]]) {
      const got = await dot(page, x, 0.5);
      assert.ok(near(got, want), w.way + ' at ' + x + ': ' + got + ', the engine gives ' + want);
    }
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('the bar\'s drop-down carets: one whole caret, in the middle of the line, wide and narrow', async () => {
  for (const width of [1240, 1280, 1600]) {
    const { page, context } = await openStage(env, project({ media: [a], main: [clip('c1', a, 0, 4)] }), { width, height: width === 1600 ? 1000 : 800 });
    await ready(page);
    const carets = await page.$$eval('.st-bar select', (list) => list.filter((s) => s.offsetParent).map((s) => {
      const cs = getComputedStyle(s);
      return { image: cs.backgroundImage, x: cs.backgroundPositionX.split(',').map((v) => v.trim()), y: cs.backgroundPositionY.split(',').map((v) => v.trim()) };
    }));
    assert.ok(carets.length >= 1, String(width));
    for (const c of carets) {
      assert.ok(c.image.startsWith('url("data:image/svg+xml') && c.x.length === 1, width + ' ' + JSON.stringify(c));
      assert.ok(c.y.every((v) => v === '50%' || v === 'center'), width + ' ' + JSON.stringify(c));
    }
    await context.close();
  }
});

test('opening: a project with clips shows a loading plate, not the empty words, until its picture is drawn', async () => {
  const p = project({ media: [a], main: [clip('c1', a, 0, 2), clip('c2', a, 2, 2, { in: 2 })] });
  const { page, context } = await openStage(env, p, { open: false });
  await page.evaluate(() => {
    window.__look = () => {
      const e = document.querySelector('.st-empty');
      return { shown: !e.hidden, loading: e.classList.contains('st-loading'),
        words: getComputedStyle(e.querySelector('.st-empty-title')).visibility, canvas: !document.querySelector('.st-canvas').hidden };
    };
  });
  const look = () => window.__look();
  // At the moment the editor opens, before anything can be drawn.
  const opening = await page.evaluate(async (q) => {
    await window.Editor.open(q);
    const r = document.querySelector('.st-empty').getBoundingClientRect();
    return { drawnAt: window.Stage.state().drawnAt, ...window.__look(), plate: [r.x, r.y, r.width, r.height].map(Math.round) };
  }, p);
  const plate = opening.plate;
  delete opening.plate;
  assert.deepEqual(opening, { drawnAt: null, shown: true, loading: true, words: 'hidden', canvas: false });
  const box = (sel) => page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round); });
  await until(page, () => window.Stage.state().drawnAt !== null);
  await settle(page);
  assert.deepEqual(await page.evaluate(look), { shown: false, loading: true, words: 'hidden', canvas: true });
  // The picture takes the plate's place: nothing moves.
  const canvas = await box('.st-canvas');
  assert.ok(canvas.every((v, i) => Math.abs(v - plate[i]) <= 1), canvas + ' / ' + plate);
  // Every clip taken away: the empty project's words.
  await page.evaluate(() => window.Session.edit('Delete', (q) => { q.tracks[0].clips = []; }));
  await settle(page);
  assert.deepEqual(await page.evaluate(look), { shown: true, loading: false, words: 'visible', canvas: false });
  await context.close();
});

test('a seek into another clip of the same file keeps the picture shown until the new one is there', async () => {
  // The second clip starts too far on to be opened ahead.
  const p = project({ media: [a], main: [clip('c1', a, 0, 3), clip('c2', a, 3, 2, { in: 0 })] });
  const { page, context } = await openStage(env, p);
  await page.evaluate(() => window.Session.seek(0.5));
  await ready(page);
  const lit = () => until(page, () => {
    const c = window.Stage.frame(64);
    const d = c ? c.getContext('2d').getImageData(32, 32, 1, 1).data : null;
    return d && d[0] + d[1] + d[2] > 120;
  }, undefined, 6000);
  await lit();
  // The element is taken for the second clip, and its seek is held back until the test lets it go.
  await page.evaluate(() => {
    const v = document.querySelector('.st-pool video');
    const time = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
    Object.defineProperty(v, 'currentTime', { configurable: true, get() { return time.get.call(v); },
      set(t) { window.__go = () => { delete v.currentTime; v.currentTime = t; }; } });
    window.Session.seek(3.5);
  });
  await until(page, () => window.Stage.state().drawnAt === 3.5 && !!window.__go);
  const st = await page.evaluate(() => window.Stage.state());
  assert.deepEqual([st.slots.length, st.slots[0].key, st.late > 0], [1, 'c2', true], JSON.stringify(st));
  await lit();
  await page.evaluate(() => window.__go());
  await until(page, () => window.Stage.state().late === 0 && window.Stage.state().slots[0].ready);
  await lit();
  await context.close();
});

test('a slow seek is asked for once and drawn as it lands; one the player leaves hanging is asked for again at the retry, and once it is seen to hang, within a fifth of a second', async () => {
  const { page, context } = await openStage(env, project({ media: [a], main: [clip('c1', a, 0, 4)] }), { clock: true });
  await ready(page);
  await pauseClock(page);
  const at = () => page.evaluate(() => { const st = window.Stage.state(); return [st.slots[0].ready, st.slots[0].seeking, st.late > 0, st.drawnAt]; });
  // A player that starts a seek over when asked again: a seek of 1.5 s is left to land.
  await page.evaluate(() => {
    const v = document.querySelector('.st-pool video');
    const real = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
    window.__asked = 0;
    Object.defineProperty(v, 'currentTime', { configurable: true, get() { return real.get.call(v); }, set(t) { window.__asked++; real.set.call(v, t); } });
    window.__seekTakes = 1500;
    window.Session.seek(1.5);
  });
  await page.clock.runFor(1450);
  assert.deepEqual(await at(), [false, true, true, 1.5]);
  await page.clock.runFor(200);
  assert.deepEqual([...await at(), await page.evaluate(() => window.__asked)], [true, false, false, 1.5, 1]);
  // The first seek left hanging waits for the retry.
  await page.evaluate(() => { window.__seekTakes = 0; window.__seekHangs = true; window.Session.seek(2); });
  await page.clock.runFor(2400);
  assert.deepEqual(await at(), [false, true, true, 2]);
  await page.clock.runFor(400);
  assert.deepEqual(await at(), [true, false, false, 2]);
  // Seen to hang: hangs is how many times in a row the player leaves the place asked for
  // hanging; by, the ms of the page's time by which the new place's picture is drawn (asked
  // again at 150 ms, then at 450 ms).
  for (const [to, hangs, stillAt, by] of [[3, 1, 100, 300], [1, 2, 300, 600]]) {
    await page.evaluate(([t, n]) => { window.__seekHangs = n; window.Session.seek(t); }, [to, hangs]);
    await page.clock.runFor(stillAt);
    assert.deepEqual(await page.evaluate(() => [window.Stage.state().slots[0].seeking, window.Stage.state().late > 0]), [true, true], 'at ' + to);
    await page.clock.runFor(by - stillAt);
    const now = await page.evaluate(() => window.Stage.state());
    assert.deepEqual([now.slots[0].ready, now.slots[0].seeking, now.late, now.drawnAt], [true, false, 0, to], JSON.stringify(now));
  }
  await context.close();
});

test('paused, a player that says nothing when the picture of a seek comes: a picture that comes late is taken, not the one before left standing', async () => {
  const d = media('d', 'dark.mp4');
  const script = 'delete HTMLVideoElement.prototype.requestVideoFrameCallback;';
  const { page, context } = await openStage(env, project({ media: [d], main: [clip('c1', d, 0, 3)] }), { script });
  await ready(page);
  // The colour in the middle of the picture drawn now.
  await page.evaluate(() => {
    window.__middle = () => {
      const c = window.Stage.frame(64);
      return c ? [...c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data] : null;
    };
  });
  // The stage's seek to 0.5 s lands and its picture (black) is drawn; only then does the player's
  // picture turn to another (the red of 2 s), without a word.
  await page.evaluate(() => window.Session.seek(0.5));
  await until(page, () => {
    const st = window.Stage.state(), px = window.__middle();
    return st.drawnAt === 0.5 && st.late === 0 && st.slots[0].ready && px && px[0] < 40;
  });
  await page.evaluate(() => { document.querySelector('.st-pool video').currentTime = 2; });
  await until(page, () => { const px = window.__middle(); return px && px[0] > 150 && px[1] < 90; });
  await context.close();
});

test('a seek into a dissolve shows the picture before it until both clips are there, never one of them alone', async () => {
  const dark = media('d', 'dark.mp4');
  const p = project({ media: [a, dark], main: [clip('c1', a, 0, 3), clip('c2', dark, 2, 2, { in: 1.5, trans: { kind: 'dissolve', dur: 1 } })] });
  const { page, context } = await openStage(env, p);
  await page.evaluate(() => window.Session.seek(1));
  // Rested at 1 s, the second clip's element is opened ahead and waits before its cut.
  await until(page, () => window.Stage.state().slots.length === 2 && window.Stage.state().slots.every((s) => s.ready && !s.seeking) && window.Stage.state().late === 0);
  const picture = () => page.evaluate(() => [...window.Stage.frame(48).getContext('2d').getImageData(0, 0, 27, 48).data]);
  const apart = (x, y) => x.reduce((sum, v, i) => sum + Math.abs(v - y[i]), 0) / x.length;
  const before = await picture();
  // The second clip's seek is held back until the test lets it go.
  await page.evaluate(() => {
    const v = [...document.querySelectorAll('.st-pool video')].find((e) => decodeURIComponent(e.src).endsWith('dark.mp4'));
    const time = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
    Object.defineProperty(v, 'currentTime', { configurable: true, get() { return time.get.call(v); },
      set(t) { window.__go = () => { delete v.currentTime; v.currentTime = t; }; } });
    window.Session.seek(2.5);
  });
  await until(page, () => !!window.__go && window.Stage.state().slots.some((s) => s.key === 'c1' && s.ready && Math.abs(s.at - 2.501) < 1e-6));
  const meanwhile = [];
  for (let i = 0; i < 5; i++) {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    meanwhile.push(apart(await picture(), before));
  }
  assert.ok(meanwhile.every((d) => d < 1), JSON.stringify(meanwhile));
  await page.evaluate(() => window.__go());
  await until(page, () => window.Stage.state().late === 0 && window.Stage.state().slots.every((s) => s.ready && !s.seeking));
  // The dissolve: the test picture half over the red.
  const mixed = await page.evaluate(() => [...window.Stage.frame(48).getContext('2d').getImageData(13, 24, 1, 1).data]);
  assert.ok(apart(await picture(), before) > 10 && mixed[0] > 100, JSON.stringify(mixed));
  // On to the second clip alone, whose next frame reaches the compositor empty: the dissolve
  // stays until the frame comes through, never the second clip's last picture alone.
  const dissolve = await picture();
  await clearUploads(page);
  await page.evaluate(() => { window.__clear = true; window.Session.seek(3.5); });
  await until(page, () => window.Stage.state().drawnAt === 3.5 && window.Stage.state().slots.some((s) => s.key === 'c2' && s.ready && !s.seeking));
  for (let i = 0; i < 5; i++) {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.ok(apart(await picture(), dissolve) < 1, 'the dissolve stays');
  }
  await page.evaluate(() => { window.__clear = false; });
  await until(page, () => window.Stage.state().late === 0);
  assert.ok(apart(await picture(), dissolve) > 10);
  await context.close();
});
