// The looks the Effects, Hide, Speed ramp, Music and Voice and tone sections share: the field and
// its caption from the editor's style sheet, the chip group from the sound panel's, in the real
// editor with the preview. Each section is saved as a picture, light and dark.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { mkdir } from 'node:fs/promises';
import { shotsDir } from '../pages/harness.mjs';
import { setUp, openStage, media, clip, project, settle } from '../stage/kit.mjs';

let env;
test.before(async () => { env = await setUp(); });
test.after(async () => { await env.close(); });

const a = media('a', 'a.mp4');
const tone = media('t', 'a.mp4', { id: 't', kind: 'audio', name: 'tone.m4a' });
const hide = (n, k = {}) => ({ id: 'h' + n, shape: 'rect', kind: 'pixel', strength: 70, x: 0.5, y: 0.5, w: 0.3, h: 0.2, keys: null, ...k });
const fixture = () => project({
  media: [a, tone],
  main: [clip('m1', a, 0, 4)],
  tracks: [{ id: 'ov', kind: 'overlay', clips: [clip('o1', a, 0, 4, { scale: 0.5, blend: 'screen', hides: [hide(1), hide(2, { shape: 'ellipse', kind: 'blur' })] })] },
    { id: 'au', kind: 'audio', clips: [{ id: 's1', type: 'audio', media: 't', start: 0, dur: 4, in: 0 }] }],
});
const sec = (key) => `.in-sec[data-sec="${key}"]`;

async function open(page, key) {
  await page.waitForSelector(sec(key));
  if (!(await page.$(`${sec(key)}.open`))) await page.click(`${sec(key)} .in-sec-head`);
  await settle(page);
}

async function picture(page, key, name) {
  await mkdir(shotsDir, { recursive: true });
  await page.locator(sec(key)).screenshot({ path: path.join(shotsDir, name + '.png') });
}

// What a rule gives an element, with the kit's colour tokens worked out to compare with.
const looks = (page, q) => page.evaluate((q) => {
  const e = document.querySelector(q);
  const cs = getComputedStyle(e);
  const token = (name) => { const s = document.createElement('span'); s.style.color = `var(${name})`; document.body.append(s); const c = getComputedStyle(s).color; s.remove(); return c; };
  return {
    display: cs.display, direction: cs.flexDirection, gap: cs.rowGap, columns: cs.gridTemplateColumns.split(' ').length,
    size: cs.fontSize, weight: cs.fontWeight, color: cs.color, border: cs.borderTopColor, background: cs.backgroundColor,
    text2: token('--text-2'), edge: token('--sel-edge'), tint: token('--tint'),
  };
}, q);

test('fields, captions and chips look as the editor and the sound panel have them, light and dark', async () => {
  for (const dark of [false, true]) {
    const { page, errors, context } = await openStage(env, fixture(), { dark, height: 1100 });
    const mode = dark ? 'dark' : 'light';
    await page.evaluate(() => window.Session.select(['o1']));
    await settle(page);
    for (const key of ['fx', 'hide', 'ramp', 'voice']) await open(page, key);

    // The field: a column of its caption and its control, 8 px apart; the caption in 13 px bold
    // second-colour text.
    const field = await looks(page, `${sec('fx')} .ce-field`);
    assert.deepEqual([field.display, field.direction, field.gap], ['flex', 'column', '8px']);
    const cap = await looks(page, `${sec('hide')} .ce-cap`);
    assert.deepEqual([cap.size, cap.weight, cap.color], ['13px', '600', cap.text2]);
    // Chips: two to a row with 6 px gaps, the blend chips three to a row; the lit one picked.
    const chips = await looks(page, `${sec('ramp')} .su-chips`);
    assert.deepEqual([chips.display, chips.columns, chips.gap], ['grid', 2, '6px']);
    const hideChips = await looks(page, `${sec('hide')} .su-chips`);
    assert.deepEqual([hideChips.display, hideChips.columns], ['grid', 2]);
    const blends = await looks(page, `${sec('fx')} .fx-blends`);
    assert.deepEqual([blends.columns, blends.gap], [3, '6px']);
    const lit = await looks(page, `${sec('fx')} .fx-blends button.on`);
    assert.deepEqual([lit.border, lit.background], [lit.edge, lit.tint]);
    assert.equal(await page.textContent(`${sec('fx')} .fx-blends button.on`), 'Screen');
    for (const key of ['fx', 'hide', 'ramp', 'voice']) await picture(page, key, `looks-${key}-${mode}`);

    // On the main track the blend field is hidden, field rule or not.
    await page.evaluate(() => window.Session.select(['m1']));
    await settle(page);
    await open(page, 'fx');
    assert.equal(await page.$eval(`${sec('fx')} .fx-blend`, (e) => getComputedStyle(e).display), 'none');

    await page.evaluate(() => window.Session.select(['s1']));
    await settle(page);
    await open(page, 'music');
    await picture(page, 'music', `looks-music-${mode}`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});
