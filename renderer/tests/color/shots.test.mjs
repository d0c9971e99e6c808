// The Color page drawn light and dark, wide and narrow; the pictures go to build/shots/.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, serveAll, openColor, project, shot, settle, box } from './kit.mjs';

let browser, srv;
before(async () => { srv = await serveAll(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const GRADE = {
  nodes: [
    { id: 'a', lift: { x: -0.2, y: -0.3, m: 0 }, gain: { x: 0.35, y: 0.3, m: 0.1 }, temp: 25, contrast: 15,
      curves: { m: [[0, 0.05], [0.3, 0.22], [0.7, 0.8], [1, 0.95]] }, hueCurves: { hs: [[0, 0], [1 / 3, 0.4], [2 / 3, -0.3]] } },
    { id: 'b', on: false, sat: 20 },
    { id: 'c', window: { shape: 'ellipse', x: 0.5, y: 0.45, w: 0.6, h: 0.5, rot: 20, soft: 0.3, invert: false }, highlights: 20 },
  ],
};

for (const dark of [false, true]) {
  const look = dark ? 'dark' : 'light';
  test('the Color page, ' + look, async () => {
    const p = project();
    p.tracks[0].clips[0].grade = GRADE;
    const { page, errors, context } = await openColor(browser, srv.origin, p, { dark });
    await shot(page, 'color-wheels-' + look);
    // Four wheels in a row of 140 px beside the sliders.
    const wheels = await page.$$eval('.co-disc', (d) => d.map((x) => Math.round(x.getBoundingClientRect().width)));
    assert.deepEqual(wheels, [140, 140, 140, 140]);
    const tool = await box(page, '.co-tool');
    const panel = await box(page, '.ce-color');
    assert.ok(tool.y + tool.h <= panel.y + panel.h, 'the tool area stays inside the panel');
    await page.click('.co-tabs [data-tab="curves"]');
    await settle(page);
    await shot(page, 'color-curves-' + look);
    await page.click('.co-kind[data-kind="hs"]');
    await settle(page);
    await shot(page, 'color-huecurve-' + look);
    await page.click('.co-node[data-node="2"]');
    await page.click('.co-tabs [data-tab="window"]');
    await settle(page);
    assert.ok(!(await page.$eval('.co-over', (o) => o.hidden)));
    await shot(page, 'color-window-' + look);
    await page.click('.co-tabs [data-tab="picker"]');
    await page.click('.co-toggle:has-text("Pick from the picture")');
    await settle(page);
    await shot(page, 'color-picker-' + look);
    assert.deepEqual(errors, []);
    await context.close();
  });
}

test('1280 x 720 and 1600 x 1000: the wheels with their sliders, every tool and both scopes fit whole', async () => {
  for (const [width, height] of [[1280, 720], [1600, 1000]]) {
    for (const dark of [false, true]) {
      const p = project();
      p.tracks[0].clips[0].grade = GRADE;
      const { page, errors, context } = await openColor(browser, srv.origin, p, { width, height, dark });
      for (const tab of ['wheels', 'curves', 'picker', 'green', 'window', 'lut']) {
        await page.click(`.co-tabs [data-tab="${tab}"]`);
        await settle(page);
        if (tab === 'wheels') await shot(page, `color-${width}x${height}-${dark ? 'dark' : 'light'}`);
        const fit = await page.evaluate(() => {
          const tool = document.querySelector('.co-tool');
          const t = tool.getBoundingClientRect();
          const outside = [...tool.querySelectorAll('input, button, canvas')].filter((e) => {
            const b = e.getBoundingClientRect();
            return b.width > 0 && (b.right > t.right + 0.5 || b.left < t.left - 0.5 || b.bottom > t.bottom + 0.5);
          }).map((e) => e.className);
          const scopes = document.querySelector('.ce-scopes');
          const s = scopes.getBoundingClientRect();
          const screens = [...scopes.querySelectorAll('.scope-screen')].map((c) => c.getBoundingClientRect());
          // The sliders of a grid line up in each of its columns: the tracks and the numbers start
          // where the others' do, whatever the length of the name before them, and each track and
          // number sits on the middle of its name's row.
          const crooked = [];
          for (const grid of tool.querySelectorAll('.co-grid')) {
            const columns = new Map();
            for (const row of grid.querySelectorAll(':scope > .co-slider')) {
              const box = (sel) => row.querySelector(sel).getBoundingClientRect();
              const [name, track, num] = [box('.co-name'), box('.co-track'), box('.co-num')];
              if (!name.width) continue;
              const mid = (b) => b.top + b.height / 2;
              const say = row.querySelector('.co-name').textContent;
              if (Math.abs(mid(track) - mid(name)) > 1 || Math.abs(mid(num) - mid(name)) > 1) crooked.push(say + ' off its row');
              const key = Math.round(name.left);
              if (!columns.has(key)) columns.set(key, { track: track.left, num: num.left, right: track.right });
              const first = columns.get(key);
              if (Math.abs(track.left - first.track) > 1 || Math.abs(track.right - first.right) > 1 || Math.abs(num.left - first.num) > 1) {
                crooked.push(say + ' out of line by ' + Math.round(track.left - first.track) + ' px');
              }
            }
          }
          return {
            tool: tool.scrollHeight <= tool.clientHeight, outside, scopes: scopes.scrollHeight <= scopes.clientHeight,
            screens: screens.length === 2 && screens.every((b) => b.bottom <= s.bottom && Math.abs(b.width / b.height - 1.8) < 0.03),
            crooked,
          };
        });
        assert.deepEqual(fit, { tool: true, outside: [], scopes: true, screens: true, crooked: [] }, `${width}x${height} ${tab}`);
      }
      assert.deepEqual(errors, []);
      await context.close();
    }
  }
});

test('a narrow window: smaller wheels, actions without icons, no "Nodes" caption', async () => {
  const p = project();
  p.tracks[0].clips[0].grade = GRADE;
  const { page, errors, context } = await openColor(browser, srv.origin, p, { width: 980, height: 720 });
  await settle(page);
  await shot(page, 'color-narrow-light');
  const panel = await page.$eval('.co-page', (e) => [e.clientWidth, e.className]);
  assert.ok(panel[0] < 1040 && panel[0] >= 780 && /narrow/.test(panel[1]), panel.join(' '));
  assert.equal(await page.$eval('.co-disc', (d) => Math.round(d.getBoundingClientRect().width)), 116);
  assert.equal(await page.$eval('.co-act svg', (s) => getComputedStyle(s).display), 'none');
  assert.equal(await page.$eval('.co-nodes .co-cap', (s) => getComputedStyle(s).display), 'none');
  await context.close();
  const small = await openColor(browser, srv.origin, p, { width: 780, height: 720, dark: true });
  await small.page.click('.co-tabs [data-tab="curves"]');
  await settle(small.page);
  await shot(small.page, 'color-tight-dark');
  assert.match(await small.page.$eval('.co-page', (e) => e.className), /tight/);
  assert.equal(await small.page.$eval('.co-note', (s) => getComputedStyle(s).display), 'none');
  assert.deepEqual([...errors, ...small.errors], []);
  await small.context.close();
});
