// The two measuring screens in headless Chromium: picks and their storage, what a picture paints,
// measuring a picture once, and pictures the page may not read.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { serve, launch, shot } from '../pages/harness.mjs';

// In the page: a canvas of one colour, and the colour of a screen pixel.
const HELPERS = `
  window.solid = (rgb, w = 256, h = 144) => {
    const c = document.createElement('canvas'); c.width = w; c.height = h;
    const x = c.getContext('2d'); x.fillStyle = 'rgb(' + rgb + ')'; x.fillRect(0, 0, w, h); return c;
  };
  window.px = (i, x, y) => Array.from(document.querySelectorAll('.scope-screen')[i].getContext('2d').getImageData(x, y, 1, 1).data);
  window.rows = (i, x) => { const d = document.querySelectorAll('.scope-screen')[i].getContext('2d').getImageData(x, 0, 1, 200).data;
    const out = []; for (let y = 0; y < 200; y++) out.push(d[4 * y] + d[4 * y + 1] + d[4 * y + 2]); return out; };
  window.pick = (i, kind) => { const s = document.querySelectorAll('.scope-pick')[i]; s.value = kind; s.dispatchEvent(new Event('change')); };
`;

let env;
test.before(async () => {
  const srv = await serve();
  // Another origin, for a picture the page may draw but not read.
  const other = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'image/svg+xml' });
    res.end('<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#0f0"/></svg>');
  });
  await new Promise((ok) => other.listen(0, '127.0.0.1', ok));
  env = { srv, other, browser: await launch(), foreign: `http://localhost:${other.address().port}/p.svg` };
});
test.after(async () => {
  await env.browser.close();
  await env.srv.close();
  env.other.close();
});

async function open({ dark = false, stored } = {}) {
  const context = await env.browser.newContext({ viewport: { width: 360, height: 560 }, colorScheme: dark ? 'dark' : 'light' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (stored !== undefined) await page.addInitScript((v) => localStorage.setItem('fenn.scopes', v), stored);
  await page.goto(env.srv.origin + '/tests/colour/scopes-page.html');
  await page.evaluate(HELPERS);
  await page.evaluate(() => document.fonts.load('10px "DM Sans"'));
  return { page, context, errors };
}

test('two screens start as parade and vectorscope; a new pick is painted and kept', async () => {
  const { page, context, errors } = await open();
  assert.equal(await page.evaluate(() => Scopes.sample(solid([0, 0, 0]))), false, 'no screens yet');
  await page.evaluate(() => Scopes.mount(document.querySelector('.col')));
  const screens = () => page.evaluate(() => Array.from(document.querySelectorAll('.scope')).map((s) => [
    s.querySelector('select').getAttribute('aria-label'), s.querySelector('select').value,
    s.querySelector('canvas').getAttribute('aria-label'), Array.from(s.querySelectorAll('option'), (o) => o.textContent).join('|')]));
  const names = 'RGB parade|Waveform|Vectorscope|Histogram';
  assert.deepEqual(await screens(), [['Upper scope', 'parade', 'RGB parade', names], ['Lower scope', 'vector', 'Vectorscope', names]]);
  assert.deepEqual(await page.evaluate(() => px(0, 180, 100)), [0, 0, 0, 255], 'black before a measurement');

  assert.equal(await page.evaluate(() => Scopes.sample(solid([0, 0, 0]))), true);
  await page.evaluate(() => pick(1, 'histo'));
  assert.deepEqual((await screens())[1].slice(1, 3), ['histo', 'Histogram']);
  assert.equal(await page.evaluate(() => localStorage.getItem('fenn.scopes')), '["parade","histo"]');
  // Painted at once from the last measurement: the spike at 0 reaches 8 pixels below the top.
  const col = await page.evaluate(() => rows(1, 0));
  assert.ok(col[8] > 0 && col[6] === 0, `spike top: ${col.slice(0, 12)}`);
  // A second mount reads the picks back.
  await page.evaluate(() => Scopes.mount(document.querySelector('.col')));
  assert.deepEqual((await screens()).map((s) => s[1]), ['parade', 'histo']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('broken or failing storage leaves the first picks', async () => {
  for (const stored of ['not json', '["wave","bogus"]', '{"a":1}']) {
    const { page, context } = await open({ stored });
    await page.evaluate(() => Scopes.mount(document.querySelector('.col')));
    const kinds = await page.evaluate(() => Array.from(document.querySelectorAll('.scope-pick'), (s) => s.value));
    assert.deepEqual(kinds, stored.startsWith('["wave"') ? ['wave', 'vector'] : ['parade', 'vector'], stored);
    await context.close();
  }
  const { page, context, errors } = await open();
  await page.evaluate(() => {
    Object.defineProperty(window, 'localStorage', { get() { throw new Error('no storage'); } });
    Scopes.mount(document.querySelector('.col'));
    pick(0, 'wave');
  });
  assert.equal(await page.evaluate(() => document.querySelector('.scope-screen').getAttribute('aria-label')), 'Waveform');
  assert.deepEqual(errors, []);
  await context.close();
});

test('black shows one bright line at the bottom; 75 % red lands in the R square', async () => {
  const { page, context } = await open({ stored: '["wave","vector"]' });
  await page.evaluate(() => { Scopes.mount(document.querySelector('.col')); Scopes.sample(solid([0, 0, 0])); });
  // Waveform: the last screen row reads the bottom bin; nothing lit above, apart from the level lines.
  const col = await page.evaluate(() => rows(0, 200));
  assert.ok(col[199] > 600, `bottom: ${col.slice(195)}`);
  const lit = col.map((v, y) => [v, y]).filter(([v, y]) => v > 0 && y < 199).map(([, y]) => y);
  assert.deepEqual(lit, [0, 50, 100, 150], 'only the level lines');
  // A black picture: one dot in the middle of the vectorscope.
  const mid = await page.evaluate(() => px(1, 180, 100));
  assert.ok(mid[0] > 100, `middle: ${mid}`);

  await page.evaluate(() => Scopes.sample(solid([191, 0, 0])));
  // The R square: 8 pixels around x = 180 − 0.2126/1.8556 × 150, y = 100 − 0.7874/1.5748 × 150.
  const at = await page.evaluate(() => {
    const d = document.querySelectorAll('.scope-screen')[1].getContext('2d').getImageData(80, 0, 200, 200).data;
    let best = [0, 0, 0];
    for (let y = 0; y < 200; y++) for (let x = 0; x < 200; x++) {
      const o = 4 * (y * 200 + x);
      if (d[o] > 150 && d[o] - d[o + 1] > 100 && d[o] > best[2]) best = [x + 80, y, d[o]];
    }
    return best;
  });
  const sx = 180 - 0.2126 / 1.8556 * 150, sy = 100 - 0.7874 / 1.5748 * 150;
  assert.ok(Math.abs(at[0] - sx) <= 4 && Math.abs(at[1] - sy) <= 4, `red at ${at}, square at ${sx},${sy}`);
  await context.close();
});

test('the same picture is measured once; clear paints black and measures again', async () => {
  const { page, context } = await open();
  const counted = await page.evaluate(() => {
    Scopes.mount(document.querySelector('.col'));
    // A measurement paints both screens; count the paints of the upper one (three parade strips).
    let n = 0;
    const screen = document.querySelector('.scope-screen').getContext('2d');
    const put = screen.putImageData.bind(screen);
    screen.putImageData = (...a) => { n++; return put(...a); };
    const red = solid([200, 40, 40]);
    const first = [Scopes.sample(red), n];
    const again = [Scopes.sample(solid([200, 40, 40])), n];
    const other = [Scopes.sample(solid([40, 200, 40])), n];
    Scopes.clear();
    const cleared = [px(0, 60, 100), n];
    const back = [Scopes.sample(red), n];
    return { first, again, other, cleared, back };
  });
  assert.deepEqual(counted.first, [true, 3]);
  assert.deepEqual(counted.again, [true, 3], 'an unchanged picture is neither measured nor painted');
  assert.deepEqual(counted.other, [true, 6]);
  assert.deepEqual(counted.cleared, [[0, 0, 0, 255], 6]);
  assert.deepEqual(counted.back, [true, 9], 'after clear the same picture is measured again');
  await context.close();
});

test('an empty or unreadable canvas gives false and leaves the screens as they were', async () => {
  const { page, context } = await open();
  await page.evaluate(() => { Scopes.mount(document.querySelector('.col')); Scopes.sample(solid([200, 40, 40])); });
  const before = await page.evaluate(() => document.querySelectorAll('.scope-screen')[0].toDataURL());
  const got = await page.evaluate(async (url) => {
    const img = new Image();
    img.src = url;
    await img.decode();
    const tainted = solid([0, 255, 0], 8, 8);
    tainted.getContext('2d').drawImage(img, 0, 0);
    return [Scopes.sample(tainted), Scopes.sample(solid([0, 0, 0], 0, 10)), Scopes.sample(solid([0, 0, 0], 10, 0)), Scopes.sample(null)];
  }, env.foreign);
  assert.deepEqual(got, [false, false, false, false]);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.scope-screen')[0].toDataURL()), before);
  // A readable picture after a tainted one is measured again.
  assert.equal(await page.evaluate(() => Scopes.sample(solid([0, 0, 0]))), true);
  assert.notEqual(await page.evaluate(() => document.querySelectorAll('.scope-screen')[0].toDataURL()), before);
  await context.close();
});

test('without a canvas the stage gives the picture', async () => {
  const { page, context } = await open();
  const got = await page.evaluate(() => {
    Scopes.mount(document.querySelector('.col'));
    const asked = [];
    const without = Scopes.sample();
    window.Stage = { frame: (w) => { asked.push(w); return solid([255, 255, 255]); } };
    return [without, Scopes.sample(), asked, px(0, 60, 0)[0] > 0];
  });
  assert.deepEqual(got, [false, true, [256], true]);
  await context.close();
});

// A picture with every kind of content, for a look at all four screens.
test('screens in light and dark', async () => {
  for (const dark of [false, true]) {
    const { page, context } = await open({ dark });
    await page.evaluate(() => {
      const col = document.querySelector('.col');
      Scopes.mount(col);
      const c = document.createElement('canvas'); c.width = 256; c.height = 144;
      const x = c.getContext('2d');
      const g = x.createLinearGradient(0, 0, 256, 0);
      g.addColorStop(0, '#000'); g.addColorStop(1, '#fff');
      x.fillStyle = g; x.fillRect(0, 0, 256, 72);
      ['#bf0000', '#bfbf00', '#00bf00', '#00bfbf', '#0000bf', '#bf00bf', '#e0a080', '#406080'].forEach((f, i) => { x.fillStyle = f; x.fillRect(i * 32, 72, 32, 72); });
      window.__pic = c;
      Scopes.sample(c);
    });
    const name = dark ? 'dark' : 'light';
    await shot(page, `scopes-parade-vector-${name}`);
    await page.evaluate(() => { pick(0, 'wave'); pick(1, 'histo'); });
    await shot(page, `scopes-wave-histo-${name}`);
    await context.close();
  }
});
