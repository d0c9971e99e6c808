// The Color page over the real preview: the scopes measure the picture the preview draws, and a
// grade changed on the page changes that picture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setUp, openStage, media, clip, project, until, dot, shot, settle } from '../stage/kit.mjs';

let env;
before(async () => { env = await setUp(); });
after(async () => { await env.close(); });

// How much of a scope's screen is lit (not the black of an empty screen).
const lit = (page, i) => page.evaluate((n) => {
  const c = document.querySelectorAll('.ce-scopes .scope-screen')[n];
  if (!c || !c.width) return 0;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let on = 0;
  for (let k = 0; k < d.length; k += 4) if (d[k] + d[k + 1] + d[k + 2] > 60) on++;
  return on / (d.length / 4);
}, i);

test('the scopes read the preview, and a contrast drag on the Color page changes what it draws', async () => {
  for (const dark of [false, true]) {
    const a = media('a', 'a.mp4');
    const p = project({ media: [a], main: [clip('c', a, 0, 4)], w: 1280, h: 720 });
    const { page, errors, context } = await openStage(env, p, { width: 1400, height: 900, dark });
    await page.evaluate(() => window.Session.seek(1));
    await until(page, () => window.Stage.state().drawnAt > 0 && window.Stage.state().slots.some((s) => s.ready));
    await page.click('.ce-mode button[data-mode="color"]');
    await until(page, () => window.Color.isOn());
    await page.waitForFunction(() => document.querySelectorAll('.ce-scopes .scope-screen').length === 2);
    // The 100 ms tick samples the real picture: both screens light up.
    await page.waitForFunction(() => {
      const c = document.querySelector('.ce-scopes .scope-screen');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      for (let k = 0; k < d.length; k += 4) if (d[k] + d[k + 1] + d[k + 2] > 60) return true;
      return false;
    }, null, { timeout: 8000 });
    assert.ok(await lit(page, 0) > 0.002, 'upper scope');
    assert.ok(await lit(page, 1) > 0.0005, 'lower scope');
    // A mid-grey-ish dot of the test picture before and after raising the contrast.
    const spot = [0.5, 0.9];
    const before = await dot(page, ...spot);
    const t = await page.$eval('.co-primaries .co-slider:nth-child(3) .co-track', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height };
    });
    await page.mouse.move(t.x + t.w / 2, t.y + t.h / 2);
    await page.mouse.down();
    await page.mouse.move(t.x + t.w, t.y + t.h / 2, { steps: 6 });
    await page.mouse.up();
    await settle(page);
    assert.equal(await page.evaluate(() => window.Session.undoLabel), 'Contrast');
    await page.waitForFunction(([x, y, b]) => {
      const c = window.Stage.frame(4096);
      const d = c.getContext('2d').getImageData(Math.round(x * c.width), Math.round(y * c.height), 1, 1).data;
      return Math.abs(d[0] - b[0]) + Math.abs(d[1] - b[1]) + Math.abs(d[2] - b[2]) > 12;
    }, [...spot, before], { timeout: 8000 });
    await shot(page, 'color-real-preview-' + (dark ? 'dark' : 'light'));
    // Back on the Edit page the grade stays in the picture.
    await page.click('.ce-mode button[data-mode="edit"]');
    await settle(page);
    assert.equal(await page.evaluate(() => window.Color.isOn()), false);
    const after = await dot(page, ...spot);
    assert.ok(Math.abs(after[0] - before[0]) + Math.abs(after[1] - before[1]) + Math.abs(after[2] - before[2]) > 12, JSON.stringify({ before, after }));
    assert.deepEqual(errors, []);
    await context.close();
  }
});
