// The timeline's drawing in the real editor: geometry from element positions, the pictures it
// asks for, and screenshots light and dark.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveAll, launch, openTimeline, project, clip, media, shot, settle, boxes } from './kit.mjs';
import { undrawable } from '../pages/harness.mjs';

let srv, browser;
before(async () => { srv = await serveAll(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const text = (id, start, words, extra = {}) => ({ id, type: 'text', start, dur: 3, text: { words }, ...extra });
const sound = (id, start, extra = {}) => ({ id, type: 'audio', media: 'm1', start, dur: 5, in: 0, ...extra });

function rich() {
  return project([
    { id: 'tm', kind: 'main', clips: [clip('a', 'm1', { dur: 5, fadeIn: 1 }), clip('b', 'm2', { dur: 5, trans: { kind: 'dissolve', dur: 1 }, speed: 2 }),
      clip('c', 'm1', { dur: 4, in: 10, keys: { x: [{ t: 1, v: 0.1, ease: 'both' }, { t: 3, v: 0.3, ease: 'both' }] } })] },
    { id: 'o1', kind: 'overlay', clips: [clip('d', 'm2', { start: 2, dur: 3 })] },
    { id: 'o2', kind: 'overlay', clips: [clip('e', 'm1', { start: 6, dur: 2, freeze: true, in: 3 })] },
    { id: 'tx', kind: 'text', clips: [text('f', 1, 'Hello\nthere'), text('g', 6, '')] },
    { id: 's1', kind: 'audio', clips: [sound('h', 0, { dur: 12 })] },
  ], { markers: [{ id: 'k1', t: 4, name: 'Drop', color: 'accent' }] });
}

test('rows from the top, clips meeting in a transition, tags, joints and key diamonds', async () => {
  const { page, errors } = await openTimeline(browser, srv.origin, rich());
  const rows = await boxes(page, '.tl-row');
  assert.deepEqual(await page.$$eval('.tl-row', (l) => l.map((r) => r.dataset.track)).then((ids) => ids.length), 5);
  const order = await page.$$eval('.tl-row', (l) => l.map((r) => ({ id: r.dataset.track, top: r.getBoundingClientRect().top })).sort((x, y) => x.top - y.top).map((r) => r.id));
  assert.deepEqual(order, ['tx', 'o2', 'o1', 'tm', 's1']);
  for (let i = 1; i < rows.length; i++) assert.ok(rows[i].h > 0);
  const heads = await boxes(page, '.tl-head');
  assert.equal(heads.length, 5);
  const clips = Object.fromEntries((await boxes(page, '.tl-clip')).map((b) => [b.id, b]));
  // a ends at 5, b starts at 4 with a 1 s transition: they meet at 4.5 s, one pixel in each.
  const px = (clips.a.w + 2) / 4.5;
  assert.ok(Math.abs(clips.b.x - (clips.a.x + clips.a.w) - 2) < 0.2, JSON.stringify([clips.a, clips.b]));
  assert.ok(Math.abs(clips.a.x - 17) < 0.2);
  assert.ok(Math.abs(clips.b.x - (16 + 4.5 * px + 1)) < 0.3);
  assert.match(clips.b.text, /^m2\.mp4 {2}· {2}2x/);
  assert.match(clips.e.text, /Freeze/);
  assert.match(clips.f.text, /^Hello(?!\n)/);
  assert.doesNotMatch(clips.f.text, /there/);
  assert.match(clips.g.text, /^Text/);
  assert.equal(await page.getAttribute('.tl-clip[data-id="a"]', 'aria-label'), 'm1.mp4, 5.00 s');
  // Joints: b has its transition (always seen, with a bar), c a plus seen only near it.
  assert.equal(await page.getAttribute('.tl-joint[data-id="b"]', 'title'), 'Change the transition');
  assert.equal(await page.getAttribute('.tl-joint[data-id="c"]', 'title'), 'Add a transition');
  assert.equal(await page.$eval('.tl-joint[data-id="c"]', (j) => getComputedStyle(j).opacity), '0');
  const jc = await boxes(page, '.tl-joint[data-id="c"]');
  const lanes = await page.$eval('.tl-lanes', (l) => l.getBoundingClientRect());
  await page.mouse.move(lanes.left + jc[0].x + 30, lanes.top + clips.c.y + 20);
  await settle(page);
  assert.equal(await page.$eval('.tl-joint[data-id="c"]', (j) => getComputedStyle(j).opacity), '1');
  assert.equal(await page.$$eval('.tl-over:not([hidden])', (l) => l.length), 1);
  // Keys at 1 s and 3 s into c, 7 px inside each end at most.
  const keys = await page.$$eval('.tl-clip[data-id="c"] .tl-key', (l) => l.map((k) => parseFloat(k.style.left)));
  assert.equal(keys.length, 2);
  assert.ok(Math.abs(keys[0] - (1 * px - 1)) < 0.5 && Math.abs(keys[1] - (3 * px - 1)) < 0.5, JSON.stringify([keys, px]));
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('a muted clip\'s tag shows the muted sign as an icon; every character drawn is in the shipped faces', async () => {
  const p = project([{ id: 'tm', kind: 'main', muted: true, clips: [clip('a', 'm1', { dur: 16, speed: 0.5 }), clip('b', 'm2', { start: 16, dur: 4 })] },
    { id: 'o1', kind: 'overlay', clips: [clip('c', 'm1', { start: 2, dur: 6, muted: true })] }]);
  const { page, errors } = await openTimeline(browser, srv.origin, p);
  const tag = (id) => page.$eval(`.tl-clip[data-id="${id}"] .tl-tag`, (t) => [t.textContent, !!t.querySelector('.tl-quiet svg')]);
  assert.deepEqual(await tag('a'), ['m1.mp4  ·  0.5x  ·    ·  16.0 s', true]);
  assert.deepEqual(await tag('b'), ['m2.mp4  ·  4.00 s', false], 'a file without sound has no muted sign');
  assert.deepEqual(await tag('c'), ['m1.mp4  ·    ·  6.00 s', true]);
  assert.deepEqual(await undrawable(page, '#editor'), []);
  // Sound back on: the sign goes, and comes back with the next mute.
  await page.evaluate(() => window.Session.edit('Sound on', (q) => { q.tracks[0].muted = false; }));
  await settle(page);
  assert.deepEqual(await tag('a'), ['m1.mp4  ·  0.5x  ·  16.0 s', false]);
  await page.evaluate(() => window.Session.edit('Mute', (q) => { q.tracks[0].muted = true; }));
  await settle(page);
  assert.deepEqual(await tag('a'), ['m1.mp4  ·  0.5x  ·    ·  16.0 s', true]);
  await shot(page, 'timeline-muted-tags-light');
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('a box under 44 px wide has no tag, fade dots or keys; from 44 px it has them', async () => {
  const { page, errors } = await openTimeline(browser, srv.origin, project([{ id: 'tm', kind: 'main', clips: [clip('a', 'm1', { dur: 10 })] }]));
  const a = (await boxes(page, '.tl-clip'))[0];
  const px = (a.w + 2) / 10;
  // The frame counts whose boxes fall either side of 44 px.
  const f = Math.ceil((46 * 30) / px);
  const small = (f - 1) / 30, big = f / 30;
  const keys = { x: [{ t: 0, v: 0, ease: 'both' }] };
  await page.evaluate(([s, b, k]) => window.Session.edit('Add', (q) => {
    q.tracks.push({ id: 'o1', kind: 'overlay', clips: [
      { id: 'thin', type: 'video', media: 'm1', start: 1, dur: s, in: 0, keys: k, fadeIn: 0.01 },
      { id: 'wide', type: 'video', media: 'm1', start: 3, dur: b, in: 0, keys: k, fadeIn: 0.01 }] });
  }), [small, big, keys]);
  await page.evaluate(() => window.Session.select(['thin', 'wide']));
  await settle(page);
  const got = await page.$$eval('.tl-clip.overlay', (l) => l.map((e) => ({
    id: e.dataset.id, w: e.getBoundingClientRect().width, thin: e.classList.contains('thin'),
    tag: getComputedStyle(e.querySelector('.tl-tag')).display !== 'none',
    dot: getComputedStyle(e.querySelector('.tl-fade.in')).display !== 'none',
    keys: e.querySelectorAll('.tl-key').length,
  })));
  const thin = got.find((g) => g.id === 'thin'), wide = got.find((g) => g.id === 'wide');
  assert.ok(thin.w < 44 && wide.w >= 44, JSON.stringify(got));
  assert.deepEqual([thin.thin, thin.tag, thin.dot, thin.keys], [true, false, false, 0]);
  assert.deepEqual([wide.thin, wide.tag, wide.dot, wide.keys], [false, true, true, 1]);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('a picked photo clip keeps its tag clear of its trim handles, short or long, at 1280 x 720 and 1600 x 1000', async () => {
  // Photos of a few seconds in a minute-long project are short boxes once it is fitted.
  const photo = (id, start, dur) => ({ id, type: 'image', media: 'pic', start, dur });
  const p = project([
    { id: 'tm', kind: 'main', clips: [clip('a', 'm1', { dur: 50 }), photo('p1', 50, 3), photo('p2', 53, 1.6), photo('p3', 54.6, 14)] },
    { id: 'o1', kind: 'overlay', clips: [photo('o1', 1, 1.2), photo('o2', 4, 2), photo('o3', 8, 5)] },
  ]);
  p.media.push(media('pic', { kind: 'image', path: '/v/IMG_2041.jpg', name: 'IMG_2041.jpg', dur: 0, sound: false }));
  for (const [width, height] of [[1280, 720], [1600, 1000]]) {
    for (const dark of [false, true]) {
      const { page, errors } = await openTimeline(browser, srv.origin, p, { width, height, dark });
      await page.evaluate(() => window.Session.select(['p1', 'p2', 'p3', 'o1', 'o2', 'o3']));
      await settle(page);
      const got = await page.$$eval('.tl-clip.sel:not(.thin)', (l) => l.map((e) => {
        const r = (sel) => e.querySelector(sel).getBoundingClientRect();
        const tag = r('.tl-tag'), start = r('.tl-edge.start'), end = r('.tl-edge.end');
        return { id: e.dataset.id, w: Math.round(e.getBoundingClientRect().width), clear: tag.left >= start.right && tag.right <= end.left };
      }));
      assert.ok(got.some((g) => g.w < 80) && got.some((g) => g.w > 150), JSON.stringify(got));
      assert.deepEqual(got.filter((g) => !g.clear), [], `${width}x${height}`);
      await shot(page, `timeline-photos-${width}x${height}-${dark ? 'dark' : 'light'}`);
      assert.deepEqual(errors, []);
      await page.context().close();
    }
  }
});

test('a picked clip\'s tag is whole inside its box on every kind of row, down to the lowest rows', async () => {
  const p = rich();
  for (const [width, height] of [[1280, 720], [1600, 1000]]) {
    const { page } = await openTimeline(browser, srv.origin, p, { width, height });
    for (const id of ['a', 'd', 'f', 'h']) {
      await page.evaluate((c) => window.Session.select([c]), id);
      await settle(page);
      const got = await page.$eval(`.tl-clip[data-id="${id}"]`, (c) => {
        const b = c.getBoundingClientRect();
        const t = c.querySelector('.tl-tag').getBoundingClientRect();
        return { box: Math.round(b.height), above: Math.round(t.top - b.top), below: Math.round(b.bottom - t.bottom) };
      });
      assert.ok(got.above >= 2 && got.below >= 2, `${width}x${height}, ${id} picked: ${JSON.stringify(got)}`);
      if (id === 'h' && width === 1280) await shot(page, 'timeline-sound-picked-1280x720-light');
    }
    await page.context().close();
  }
});

test('picking a clip on a row out of view scrolls by whole rows: none is left half under the ruler, at 1280 x 720 and 1600 x 1000', async () => {
  const p = project([
    { id: 'tm', kind: 'main', clips: [clip('a', 'm1', { dur: 8 })] },
    { id: 'tx', kind: 'text', clips: [text('t', 0, 'Lake trip')] },
    { id: 'o1', kind: 'overlay', clips: [{ id: 'ph', type: 'image', media: 'm2', start: 1, dur: 5 }] },
    { id: 's1', kind: 'audio', clips: [sound('s', 0, { dur: 12 })] },
  ]);
  for (const [width, height] of [[1280, 720], [1600, 1000]]) {
    for (const dark of [false, true]) {
      const { page, errors } = await openTimeline(browser, srv.origin, p, { width, height, dark });
      const look = `${width}x${height} ${dark ? 'dark' : 'light'}`;
      // Each row: above the ruler's foot, below it, or cut by it; and whether the view scrolls.
      const rows = () => page.evaluate(() => {
        const foot = document.querySelector('.tl-ruler').getBoundingClientRect().bottom;
        const sc = document.querySelector('.tl-scroll');
        const out = {};
        for (const r of document.querySelectorAll('.tl-row')) {
          const b = r.getBoundingClientRect();
          out[r.dataset.track] = b.bottom <= foot + 0.5 ? 'under' : b.top >= foot - 0.5 ? 'seen' : 'cut';
        }
        return { rows: out, scrolls: sc.scrollHeight > sc.clientHeight };
      });
      for (const id of ['s', 't', 's', 'ph', 'a', 's']) {
        await page.evaluate((c) => window.Session.select([c]), id);
        for (let i = 0; i < 3; i++) await settle(page);
        const got = await rows();
        const track = { s: 's1', t: 'tx', ph: 'o1', a: 'tm' }[id];
        assert.equal(got.rows[track], 'seen', `${look}: ${id} picked, its row in view: ${JSON.stringify(got)}`);
        assert.deepEqual(Object.values(got.rows).filter((v) => v === 'cut'), [], `${look}: ${id} picked: ${JSON.stringify(got)}`);
        if (width === 1280 && id === 's' && !dark) {
          assert.equal(got.scrolls, true, 'four rows need more room than 1280 x 720 gives');
          await shot(page, 'timeline-rows-1280x720-light');
        }
      }
      assert.deepEqual(errors, []);
      await page.context().close();
    }
  }
});

test('pictures: a missing file asks for none; a picture on its way is not asked for twice', async () => {
  const p = project([{ id: 'tm', kind: 'main', clips: [clip('a', 'm1', { dur: 6 }), clip('b', 'gone', { dur: 3 }), clip('c', 'nowhere', { dur: 3 })] }]);
  p.media.push(media('gone', { missing: true }));
  const { page, errors } = await openTimeline(browser, srv.origin, p, { hold: true });
  const first = await page.evaluate(() => window.__frames.map((a) => a.path + ':' + a.times.join(',')));
  assert.ok(first.length >= 1 && first.length <= 2, JSON.stringify(first));   // at most two calls at once
  assert.ok(first.every((c) => c.startsWith('/v/m1.mp4:')));
  const asked = await page.evaluate(() => window.__frames);
  for (const a of asked) {
    assert.ok(a.times.length <= 8);
    assert.equal(a.height, 112);
    assert.deepEqual(a.times, a.times.slice().sort((x, y) => x - y));
  }
  await page.evaluate(() => { window.Timeline.redraw(); });
  await settle(page);
  await page.evaluate(() => { window.Timeline.redraw(); });
  await settle(page);
  assert.equal(await page.evaluate(() => window.__frames.length), first.length);
  const tags = Object.fromEntries((await boxes(page, '.tl-clip')).map((b) => [b.id, b]));
  assert.match(tags.b.text, /^gone\.mp4 {2}· {2}File missing/);
  assert.match(tags.b.cls, /\bgone\b/);
  assert.match(tags.c.text, /^File missing/);
  // Once the answers come, the rest is asked for; the missing file never is.
  for (let i = 0; i < 6; i++) { await page.evaluate(() => window.__release()); await settle(page); }
  const all = await page.evaluate(() => window.__frames);
  assert.ok(all.length > first.length);
  assert.ok(all.every((a) => a.path === '/v/m1.mp4'));
  const times = all.flatMap((a) => a.times);
  assert.equal(new Set(times).size, times.length, 'no time asked twice');
  assert.equal(await page.evaluate(() => window.__calls.filter((c) => c[0] === 'fenn:wave').length), 1);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('the zoom slider, its ends, and Ctrl with the wheel', async () => {
  const { page } = await openTimeline(browser, srv.origin, project([{ id: 'tm', kind: 'main', clips: [clip('a', 'm1', { dur: 10 })] }]));
  const width = async () => (await boxes(page, '.tl-clip'))[0].w + 2;
  const set = (v) => page.$eval('.tl-zoom', (s, v) => { s.value = String(v); s.dispatchEvent(new Event('input')); }, v);
  await set(100);
  await settle(page);
  assert.equal(await width(), 420 * 10);            // most: max(240, 30 x 14) per second
  await set(0);
  await settle(page);
  const least = await width();
  assert.ok(least <= 200 && least > 0);
  await set(50);
  await settle(page);
  const mid = await width();
  const scroll = await page.$eval('.tl-scroll', (s) => s.getBoundingClientRect());
  await page.keyboard.down('Control');
  await page.mouse.move(scroll.left + 300, scroll.top + 100);
  await page.mouse.wheel(0, 1000);
  await page.keyboard.up('Control');
  await settle(page);
  const after = await width();
  assert.ok(Math.abs(after - mid * Math.exp(-1)) < 1, after + ' vs ' + mid);
  await page.context().close();
});

test('screenshots of the editor with the timeline, light and dark', async () => {
  for (const dark of [false, true]) {
    const { page, errors } = await openTimeline(browser, srv.origin, rich(), { dark });
    for (let i = 0; i < 4; i++) await settle(page);
    await page.evaluate(() => { window.Session.select(['c']); window.Session.seek(7); });
    await settle(page);
    await shot(page, 'timeline-' + (dark ? 'dark' : 'light'));
    assert.deepEqual(errors, []);
    await page.context().close();
  }
});

test('an empty project asks for a video; a seek out of view brings the line to 30 %', async () => {
  const { page, errors } = await openTimeline(browser, srv.origin, project([{ id: 'tm', kind: 'main', clips: [] }]), { stage: false });
  assert.equal(await page.$eval('.tl-none', (e) => !e.hidden && e.textContent), 'Drag a video here to start');
  await page.evaluate(() => window.Session.edit('Add', (q) => { q.tracks[0].clips.push({ id: 'a', type: 'video', media: 'm1', start: 0, dur: 60, in: 0 }); }));
  await settle(page);
  assert.equal(await page.$eval('.tl-none', (e) => e.hidden), true);
  // The first clip: px = min(fit, 90); a minute at fit is far less than 90 px a second.
  const a = await page.$eval('.tl-clip', (e) => e.getBoundingClientRect().width);
  const view = await page.$eval('.tl-scroll', (s) => s.clientWidth - 92);
  assert.ok(Math.abs(a + 2 - (view - 76)) < 1, a + ' / ' + view);
  await page.evaluate(() => { for (let i = 0; i < 8; i++) window.Timeline.do('zoom.in'); });
  await settle(page);
  const px = (await page.$eval('.tl-clip', (e) => e.getBoundingClientRect().width) + 2) / 60;
  await page.evaluate(() => window.Session.seek(40));
  await settle(page);
  const left = await page.$eval('.tl-scroll', (s) => s.scrollLeft);
  assert.ok(Math.abs(16 + 40 * px - left - 0.3 * view) < 2, JSON.stringify({ left, px, view }));
  assert.equal(await page.$eval('.tl-time', (e) => e.textContent), '0:40.00');
  // While playing, a line 30 px from the right edge brings the view to 15 %; short of it, nothing.
  await page.evaluate(() => window.Session.play());
  const edge = (left + view - 40 - 16) / px;
  await page.evaluate((t) => window.Session.tick(t), edge);
  await settle(page);
  assert.equal(await page.$eval('.tl-scroll', (s) => s.scrollLeft), left);
  const past = (left + view - 20 - 16) / px;
  await page.evaluate((t) => window.Session.tick(t), past);
  await settle(page);
  const now = await page.$eval('.tl-scroll', (s) => s.scrollLeft);
  assert.ok(Math.abs(16 + past * px - now - 0.15 * view) < 2, JSON.stringify({ now, past, px, view }));
  await page.evaluate(() => window.Session.pause());
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('a picture clip shows its page address, and only without one the frame at 0 s', async () => {
  for (const url of [true, false]) {
    const p = project([{ id: 'tm', kind: 'main', clips: [{ id: 'i', type: 'image', media: 'pic', start: 0, dur: 3 }] }]);
    p.media.push(media('pic', { kind: 'image', path: '/v/pic.png', name: 'pic.png', dur: 0, sound: false }));
    // A 1 x 1 PNG as the page address.
    const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    const answers = url ? { 'fenn:url': { ok: true, copying: false, url: png } } : {};
    const { page, errors } = await openTimeline(browser, srv.origin, p, { answers });
    for (let i = 0; i < 3; i++) await settle(page);
    const frames = await page.evaluate(() => window.__frames.filter((a) => a.path === '/v/pic.png').map((a) => a.times));
    if (url) assert.deepEqual(frames, [], 'with an address no frames are asked');
    else assert.deepEqual(frames, [[0]]);
    assert.deepEqual(errors, []);
    await page.context().close();
  }
});

test('a scroll bar laid over the lanes, as GTK draws them, never covers the bottom row', async () => {
  const { page } = await openTimeline(browser, srv.origin, rich(), { width: 1240, height: 800 });
  // Chromium's own bars take room; one that takes none stands for the overlay kind.
  await page.addStyleTag({ content: '.tl-scroll::-webkit-scrollbar { width: 0; height: 0; }' });
  await page.evaluate(() => window.dispatchEvent(new Event('resize')));
  await page.evaluate(() => window.Timeline && window.Timeline.redraw ? window.Timeline.redraw() : null);
  await settle(page);
  await page.$eval('.tl-scroll', (e) => { e.scrollTop = e.scrollHeight; });
  await settle(page);
  const got = await page.evaluate(() => {
    const sc = document.querySelector('.tl-scroll');
    const rows = [...document.querySelectorAll('.tl-row')].map((r) => r.getBoundingClientRect().bottom);
    return { rows: Math.max(...rows), view: sc.getBoundingClientRect().bottom, over: sc.offsetHeight === sc.clientHeight };
  });
  assert.equal(got.over, true);
  assert.ok(got.rows <= got.view - 14, JSON.stringify(got));
  await page.context().close();
});
