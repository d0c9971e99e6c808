// The library panel in Chromium with the real model and session and a fake bridge.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { serveReal, launch, openEditor, project, media, clip, shot, settle, json, toastText } from './real-page.mjs';

let srv;
let browser;
before(async () => { srv = await serveReal(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const beach = media('beach', 'video', 12);
const hills = media('hills', 'video', 8);
const song = media('song', 'audio', 2);
const talk = media('talk', 'audio', 600);
const pic = media('pic', 'image', 0);
const calls = (page, channel) => page.evaluate((c) => window.__calls.filter((x) => x[0] === c).map((x) => x.slice(1)), channel);
const names = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
const mainIds = (page) => page.evaluate(() => Session.project.tracks[0].clips.map((c) => c.id));

test('file tiles: pictures, waveforms, lengths, the used mark and names as text; light and dark', async () => {
  for (const dark of [false, true]) {
    const odd = media('odd', 'video', 3725, { name: '<img src=x onerror=alert(1)>.mp4', missing: true });
    const p = project({ media: [beach, pic, odd, song, talk], main: [clip('c1', beach, 0, 4)] });
    const { page, context, errors } = await openEditor(browser, srv.origin, p, { dark });
    await page.waitForSelector('.ce-tile[data-media="beach"] .thumb img');
    assert.deepEqual(await names(page, '.ce-grid .ce-tile-name'), ['beach.mp4', 'pic.jpg', '<img src=x onerror=alert(1)>.mp4']);
    assert.equal(await page.$$eval('.ce-lib img[src="x"]', (l) => l.length), 0);
    assert.equal(await page.textContent('[data-media="beach"] .dur'), '0:12');
    assert.equal(await page.textContent('[data-media="odd"] .dur'), 'Missing');
    assert.equal(await page.getAttribute('[data-media="odd"]', 'title'), 'This file was moved or deleted. Click to find it.');
    assert.equal(await page.getAttribute('[data-media="beach"]', 'title'), 'Click to add it, or drag it to the timeline.');
    assert.match(await page.getAttribute('[data-media="odd"]', 'class'), /missing/);
    assert.equal(await page.getAttribute('[data-media="beach"] .ce-used', 'title'), 'In the video');
    assert.equal(await page.$('[data-media="pic"] .ce-used'), null);
    assert.equal(await page.$('[data-media="pic"] .dur'), null, 'a picture shows no length');
    // One frame call per file, at a third in (at most 1 s), 180 px high. The timeline below asks
    // for its own strip of pictures of the clip at 112 px; those are not the library's, nor the
    // calls without times that ask whether a file the preview can't load (none loads here) is gone.
    const asked = (await calls(page, 'fenn:frames')).filter((c) => c[0].height !== 112 && c[0].times.length)
      .map((c) => [c[0].path, c[0].times, c[0].height]);
    assert.deepEqual(asked, [[beach.path, [1], 180], [pic.path, [0], 180]]);
    await shot(page, 'library-media-' + (dark ? 'dark' : 'light'));
    await page.click('.ce-tab[data-tab="sound"]');
    // The timeline asks for the sound of the beach clip for its own drawing; that call is not the library's.
    const waves = async () => (await calls(page, 'fenn:wave')).map((c) => c[0]).filter((a) => a.path !== beach.path);
    await page.waitForFunction((skip) => window.__calls.filter((c) => c[0] === 'fenn:wave' && c[1].path !== skip).length === 2, beach.path);
    assert.deepEqual(await waves(), [{ path: song.path, perSec: 50 }, { path: talk.path, perSec: 1 }]);
    assert.equal(await page.$$eval('.ce-rows .ce-tile', (l) => l.length), 2);
    assert.equal(await page.textContent('[data-media="talk"] .dur'), '10:00');
    await settle(page);
    // The waveform's bars are drawn in the accent colour.
    const painted = await page.$eval('[data-media="song"] canvas', (c) => {
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i]) n++;
      return n;
    });
    assert.ok(painted > 0);
    // The answer is kept: going back and forth between the tabs asks for no waveform again.
    await page.click('.ce-tab[data-tab="media"]');
    await page.click('.ce-tab[data-tab="sound"]');
    await settle(page);
    assert.equal((await waves()).length, 2);
    await shot(page, 'library-sound-' + (dark ? 'dark' : 'light'));
    assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
    await context.close();
  }
});

test('taking import answers: fresh files, a first video on the main track, skipped and known files', async () => {
  const { page, context } = await openEditor(browser, srv.origin, project({ media: [hills] }));
  await page.evaluate(() => Library.show('sound'));
  await page.evaluate(({ a, b }) => Library.take({ ok: true, media: [a, b], skipped: [] }), { a: song, b: beach });
  const after = await page.evaluate(() => ({ media: Session.project.media.map((m) => m.id), main: Session.project.tracks[0].clips.map((c) => c.media),
    sel: Session.sel, picked: Session.sel.map((id) => FennModel.find(Session.project, id).clip.media), tab: Library.tab, undo: Session.undoLabel }));
  assert.deepEqual(after.media, ['hills', 'song', 'beach']);
  assert.deepEqual(after.main, ['beach']);
  assert.deepEqual(after.picked, ['beach']);
  assert.equal(after.tab, 'media');
  assert.equal(after.undo, 'Import');
  assert.equal(await toastText(page), '');

  await page.evaluate((a) => Library.take({ ok: true, media: [a] }), hills);
  assert.equal(await toastText(page), 'Those files are already in the project.');
  assert.equal(await page.evaluate(() => Session.project.media.length), 3);

  const cases = [
    [{ ok: true, media: [], skipped: [{ name: 'notes.txt', why: 'It is not a video.' }] }, 'error: \u201Cnotes.txt\u201D could not be added. It is not a video.'],
    [{ ok: true, media: [], skipped: [{ name: 'a.txt' }, { name: 'b.txt', why: 'x' }] }, 'error: \u201Ca.txt\u201D could not be added. 1 more file was left out too.'],
    [{ ok: true, media: [], skipped: [{ name: 'a.txt', why: 'No.' }, {}, {}] }, 'error: \u201Ca.txt\u201D could not be added. No. 2 more files were left out too.'],
    [{ ok: false }, 'error: Those files could not be added.'],
    [{ ok: false, error: 'The disk said no.' }, 'error: The disk said no.'],
  ];
  for (const [answer, want] of cases) {
    await page.evaluate((a) => Library.take(a), answer);
    assert.equal(await toastText(page), want);
  }
  // Only sound taken turns to the Sound tab; the Import button asks for sound kinds there.
  await page.evaluate((a) => Library.take({ ok: true, media: [a] }), talk);
  assert.equal(await page.evaluate(() => Library.tab), 'sound');
  await page.evaluate(() => { window.__answers['fenn:import'] = { ok: true, media: [], skipped: [] }; });
  await page.click('.ce-import');
  await page.evaluate(() => Library.show('media'));
  await page.click('.ce-import');
  assert.deepEqual(await calls(page, 'fenn:import'),
    [[{ kinds: ['audio', 'video'], project: 'p1' }], [{ kinds: ['video', 'image', 'audio'], project: 'p1' }]]);
  await context.close();
});

test('a click adds at the end or at the line; sound goes to a sound track; undo gives the same project', async () => {
  const main = [clip('a', beach, 0, 4), clip('b', beach, 4, 4), clip('c', beach, 8, 4)];
  const { page, context } = await openEditor(browser, srv.origin, project({ media: [beach, hills, song], main }));
  const start = await json(page);
  await page.evaluate(() => Session.seek(0.01));
  await page.click('[data-media="hills"]');
  let ids = await mainIds(page);
  assert.deepEqual(ids.slice(0, 3), ['a', 'b', 'c']);
  assert.equal(ids.length, 4);
  assert.deepEqual(await page.evaluate(() => Session.sel), [ids[3]]);
  assert.equal(await page.evaluate(() => Session.undoLabel), 'Add');
  // The middle of the second clip: where the model's indexAt puts it.
  await page.evaluate(() => Session.undo());
  assert.equal(await json(page), start);
  await page.evaluate(() => Session.seek(6));
  const want = await page.evaluate(() => FennModel.indexAt(Session.project, 6));
  await page.click('[data-media="hills"]');
  ids = await mainIds(page);
  assert.equal(ids.indexOf((await page.evaluate(() => Session.sel))[0]), want);
  await page.evaluate(() => Session.undo());
  await page.click('.ce-tab[data-tab="sound"]');
  await page.click('[data-media="song"]');
  const placed = await page.evaluate(() => {
    const f = FennModel.find(Session.project, Session.sel[0]);
    return [f.track.kind, f.clip.start, f.clip.type];
  });
  assert.deepEqual(placed, ['audio', 6, 'audio']);
  await page.evaluate(() => Session.undo());
  assert.equal(await json(page), start);
  // "Put on top, at the line": an overlay track at the line.
  await page.evaluate(() => Session.seek(5));
  await page.evaluate(() => Library.add(Session.project.media.find((m) => m.id === 'hills'), true));
  assert.deepEqual(await page.evaluate(() => { const f = FennModel.find(Session.project, Session.sel[0]); return [f.track.kind, f.clip.start]; }), ['overlay', 5]);
  await page.evaluate(() => Session.undo());
  assert.equal(await json(page), start);
  // Enter on a focused tile adds it too; the focus comes back to it after the redraw.
  await page.click('.ce-tab[data-tab="media"]');
  await page.focus('[data-media="hills"]');
  await page.keyboard.press('Enter');
  assert.equal((await mainIds(page)).length, 4);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.media), 'hills');
  await context.close();
});

test('a file deleted while the project is open shows as missing once the window is back, and as found after', async () => {
  const { page, context } = await openEditor(browser, srv.origin, project({ media: [beach, song], main: [clip('a', beach, 0, 4)] }));
  await page.waitForSelector('[data-media="beach"] .thumb img');
  // The native side answers for a deleted file with its sentence; the frames of others as before.
  await page.evaluate(({ gone }) => {
    const frames = window.__answers['fenn:frames'];
    window.__gone = new Set(gone);
    window.__answers['fenn:frames'] = (a) => window.__gone.has(a.path)
      ? { ok: false, error: a.path.split('/').pop() + ' is not where it was. Find it again, or take it out of the project.' } : frames(a);
    window.__answers['fenn:relink'] = { ok: true, media: { id: 'x', path: '/new/beach.mp4', name: 'beach.mp4', kind: 'video', dur: 12, w: 1920, h: 1080, fps: 30, sound: true, size: 1000, mtime: 2 } };
  }, { gone: [beach.path] });
  const before = (await calls(page, 'fenn:frames')).length;
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.waitForSelector('[data-media="beach"].missing');
  // Its clip on the timeline says so too.
  await page.waitForSelector('.tl-clip[data-id="a"].gone');
  assert.match(await page.textContent('.tl-clip[data-id="a"] .tl-tag'), /File missing/);
  // Each file is asked once, without times, so no media file is opened.
  const checks = (await calls(page, 'fenn:frames')).slice(before).map((c) => c[0]);
  assert.deepEqual(checks.map((a) => [a.path, a.times]).sort(), [[beach.path, []], [song.path, []]]);
  assert.equal(await page.$('[data-media="beach"] .thumb img'), null);
  assert.equal(await page.textContent('[data-media="beach"] .dur'), 'Missing');
  assert.equal(await page.getAttribute('[data-media="beach"]', 'title'), 'This file was moved or deleted. Click to find it.');
  // Its menu offers only to find it, and to take it out.
  await page.click('[data-media="beach"]', { button: 'right' });
  assert.deepEqual(await names(page, '.dd-row'), ['Find the file', 'Remove from project']);
  await page.keyboard.press('Escape');
  await shot(page, 'library-gone-light');
  // A click asks for the file; the found one shows its picture again.
  await page.click('[data-media="beach"]');
  await page.waitForSelector('[data-media="beach"]:not(.missing) .thumb img');
  assert.equal(await page.evaluate(() => Session.project.media[0].path), '/new/beach.mp4');
  await page.waitForSelector('.tl-clip[data-id="a"]:not(.gone)');
  // A file put back where it was is shown again when the window is back.
  await page.evaluate(() => { window.__gone = new Set(['/new/beach.mp4']); window.dispatchEvent(new Event('focus')); });
  await page.waitForSelector('[data-media="beach"].missing');
  await page.waitForSelector('.tl-clip[data-id="a"].gone');
  await shot(page, 'library-gone-clip-light');
  const asked = (await calls(page, 'fenn:frames')).length;
  await page.evaluate(() => { window.__gone = new Set(); window.dispatchEvent(new Event('focus')); });
  await page.waitForSelector('[data-media="beach"]:not(.missing) .thumb img');
  await page.waitForSelector('.tl-clip[data-id="a"]:not(.gone)');
  assert.doesNotMatch(await page.textContent('.tl-clip[data-id="a"] .tl-tag'), /File missing/);
  // Back, its clip's pictures are asked for again.
  await page.waitForFunction((n) => window.__calls.slice(n).some((c) => c[0] === 'fenn:frames' && c[1].times.length > 0), asked);
  await context.close();
});

test('a file any channel calls gone is marked missing at once, without the window coming back', async () => {
  const { page, context, errors } = await openEditor(browser, srv.origin, project({ media: [beach, hills, song], main: [clip('a', beach, 0, 4), clip('b', hills, 4, 4)] }));
  await page.waitForSelector('[data-media="beach"] .thumb img');
  const sentence = (name) => name + ' is not where it was. Find it again, or take it out of the project.';
  await page.evaluate((s) => {
    const frames = window.__answers['fenn:frames'];
    window.__gone = new Set();
    window.__answers['fenn:frames'] = (a) => window.__gone.has(a.path) ? { ok: false, error: a.path.split('/').pop() + s } : frames(a);
    window.__answers['fenn:wave'] = (a) => ({ ok: false, error: a.path.split('/').pop() + s });
  }, sentence(''));
  // Another page's waveform call for the song says it is gone: its tile is marked.
  await page.evaluate((p) => window.app.fenn.wave({ path: p, perSec: 50 }), song.path);
  await page.click('.ce-rail [data-tab="sound"]');
  await page.waitForSelector('[data-media="song"].missing');
  assert.equal(await page.textContent('[data-media="song"] .dur'), 'Missing');
  await page.click('.ce-rail [data-tab="media"]');
  // A saved frame names the gone file only by its name: the files of that name are asked, and only
  // the one that is gone is marked.
  const before = (await calls(page, 'fenn:frames')).length;
  await page.evaluate(({ path, s }) => {
    window.__gone.add(path);
    window.__answers['fenn:save-frame'] = { ok: false, error: s };
    return window.app.fenn.saveFrame({ project: Session.project, t: 0, texts: {}, textScales: {}, grades: {} });
  }, { path: beach.path, s: sentence('beach.mp4') });
  await page.waitForSelector('[data-media="beach"].missing');
  assert.deepEqual((await calls(page, 'fenn:frames')).slice(before).map((c) => [c[0].path, c[0].times]), [[beach.path, []]]);
  assert.equal(await page.$('[data-media="hills"].missing'), null);
  // The preview's load failing asks too; a file that is there stays as it is.
  await page.evaluate((p) => Library.check(p), hills.path);
  await settle(page);
  assert.equal(await page.$('[data-media="hills"].missing'), null);
  await shot(page, 'library-gone-at-once');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a missing file asks for the file on a click and cannot be dragged; the found file keeps its id', async () => {
  const lost = media('lost', 'video', 5, { missing: true });
  const { page, context } = await openEditor(browser, srv.origin, project({ media: [lost], main: [clip('a', lost, 0, 4)] }));
  await page.evaluate((m) => { window.__answers['fenn:relink'] = { ok: true, media: { ...m, id: 'fresh', path: '/new/lost.mp4', missing: undefined } }; }, lost);
  const box = await page.$eval('[data-media="lost"]', (e) => { const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; });
  await page.mouse.move(box[0], box[1]);
  await page.mouse.down();
  await page.mouse.move(box[0] + 30, box[1] + 30, { steps: 4 });
  assert.equal(await page.evaluate(() => window.FennDrag || null), null);
  assert.equal(await page.$('.ce-ghost'), null);
  // Let go on the tile, the press is a click: it asks for the file.
  await page.mouse.up();
  await settle(page);
  // The open project is named, so the native side writes the found file into it at once.
  assert.deepEqual((await calls(page, 'fenn:relink')).map((c) => c.slice(1)), [[{ project: 'p1' }]]);
  const m = await page.evaluate(() => Session.project.media[0]);
  assert.deepEqual([m.id, m.path, 'missing' in m], ['lost', '/new/lost.mp4', false]);
  assert.equal(await page.evaluate(() => Session.undoLabel), 'Find the file');
  // A cancelled search says nothing; a failed one says why.
  await page.evaluate(() => { window.__answers['fenn:relink'] = { ok: true, media: null, cancelled: true }; document.getElementById('toast').hidden = true; });
  await page.evaluate(() => Library.relink(Session.project.media[0]));
  assert.equal(await toastText(page), '');
  await page.evaluate(() => { window.__answers['fenn:relink'] = { ok: false, error: 'That is a different video.' }; });
  await page.evaluate(() => Library.relink(Session.project.media[0]));
  assert.equal(await toastText(page), 'error: That is a different video.');
  await context.close();
});

test('removing a used file asks first and takes its clips; the file menu works from mouse and keys', async () => {
  const main = [clip('a', beach, 0, 2), clip('b', beach, 2, 2), clip('c', beach, 4, 2)];
  const { page, context } = await openEditor(browser, srv.origin, project({ media: [beach, hills, song], main }));
  const start = await json(page);
  await page.click('[data-media="beach"]', { button: 'right' });
  assert.deepEqual(await names(page, '.ce-menu .dd-row, .ce-menu .dd-line'),
    ['Add to the video', 'Put on top, at the line', 'Show in Folder', '', 'Remove from project']);
  await shot(page, 'library-menu-light');
  await page.click('.ce-menu .dd-row:has-text("Remove from project")');
  await page.waitForSelector('#modal:not([hidden])');
  assert.equal(await page.textContent('#modal-card h2'), 'Remove \u201Cbeach.mp4\u201D?');
  assert.equal(await page.textContent('#modal-card p'), 'It is in the video 3 times. That goes too. The file itself stays where it is.');
  await page.click('#modal-card [data-answer="1"]');
  await settle(page);
  assert.deepEqual(await page.evaluate(() => [Session.project.media.map((m) => m.id), Session.project.tracks[0].clips.length, Session.undoLabel]),
    [['hills', 'song'], 0, 'Remove from project']);
  await page.evaluate(() => Session.undo());
  assert.equal(await json(page), start);
  // An unused file goes without a question.
  await page.click('[data-media="hills"]', { button: 'right' });
  await page.click('.ce-menu .dd-row:has-text("Remove from project")');
  assert.equal(await page.isVisible('#modal'), false);
  assert.deepEqual(await page.evaluate(() => Session.project.media.map((m) => m.id)), ['beach', 'song']);
  // From the keyboard: the menu opens 20 px inside the tile; arrows wrap; Escape gives the focus back.
  await page.focus('[data-media="beach"]');
  await page.keyboard.press('Shift+F10');
  const [menu, tile] = await page.evaluate(() => [document.querySelector('.ce-menu').getBoundingClientRect().toJSON(),
    document.querySelector('[data-media="beach"]').getBoundingClientRect().toJSON()]);
  assert.deepEqual([Math.round(menu.left - tile.left), Math.round(menu.top - tile.top)], [20, 20]);
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Remove from project');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Add to the video');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.ce-menu'), null);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.media), 'beach');
  // Show in the file manager; a refusal shows why. Sound has no "Put on top".
  await page.evaluate(() => { window.__answers['fenn:show-file'] = { ok: false, error: 'Ostra Fenn shows only its own files.' }; });
  await page.keyboard.press('Shift+F10');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(await calls(page, 'fenn:show-file'), [[beach.path]]);
  assert.equal(await toastText(page), 'error: Ostra Fenn shows only its own files.');
  await page.click('.ce-tab[data-tab="sound"]');
  await page.click('[data-media="song"]', { button: 'right' });
  assert.deepEqual(await names(page, '.ce-menu .dd-row'), ['Add to the video', 'Show in Folder', 'Remove from project']);
  await page.mouse.click(5, 400);
  assert.equal(await page.$('.ce-menu'), null);
  await context.close();
});

test('dragging a tile carries the drag payload until the drop; the click after it is ignored', async () => {
  const { page, context } = await openEditor(browser, srv.origin, project({ media: [beach] }));
  await page.waitForSelector('[data-media="beach"] .thumb img');
  const r = await page.$eval('[data-media="beach"]', (e) => e.getBoundingClientRect().toJSON());
  const x = r.x + r.width / 2, y = r.y + r.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 3, y);
  assert.equal(await page.evaluate(() => window.FennDrag || null), null);
  await page.mouse.move(x + 200, y + 120, { steps: 5 });
  const during = await page.evaluate(() => ({ drag: window.FennDrag, dragging: document.documentElement.classList.contains('ce-dragging'),
    ghost: document.querySelector('.ce-ghost').getBoundingClientRect().toJSON() }));
  assert.deepEqual([during.drag.type, during.drag.media.id], ['video', 'beach']);
  assert.equal(during.dragging, true);
  assert.deepEqual([Math.round(during.ghost.x - x), Math.round(during.ghost.y - y)], [210, 130]);
  // The drop target reads the payload on release; it is gone on the next turn.
  await page.evaluate(() => window.addEventListener('pointerup', () => { window.__seen = window.FennDrag && window.FennDrag.type; }, { once: true }));
  await page.mouse.up();
  assert.equal(await page.evaluate(() => window.__seen), 'video');
  await settle(page);
  assert.equal(await page.evaluate(() => window.FennDrag), null);
  assert.equal(await page.$('.ce-ghost'), null);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('ce-dragging')), false);
  // A drag that ends back on the tile adds nothing.
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 40, y, { steps: 3 });
  await page.mouse.move(x, y, { steps: 3 });
  await page.mouse.up();
  await settle(page);
  assert.equal(await page.evaluate(() => Session.project.tracks[0].clips.length), 0);
  // Text tiles carry their style with its words; Escape ends the drag at once.
  await page.click('.ce-tab[data-tab="text"]');
  const t = await page.$eval('[data-text="caption"]', (e) => e.getBoundingClientRect().toJSON());
  await page.mouse.move(t.x + 20, t.y + 20);
  await page.mouse.down();
  await page.mouse.move(t.x + 60, t.y + 60, { steps: 3 });
  assert.deepEqual(await page.evaluate(() => window.FennDrag), { media: null, type: 'text',
    text: { size: 58, weight: 600, box: true, shadow: false, words: 'Your caption' } });
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.FennDrag), null);
  await page.mouse.up();
  await context.close();
});

test('texts are added at the line with their style and place', async () => {
  const { page, context } = await openEditor(browser, srv.origin, project({ media: [beach], main: [clip('a', beach, 0, 8)] }));
  await page.click('.ce-tab[data-tab="text"]');
  assert.deepEqual(await names(page, '.ce-tile-name'), ['Title', 'Subtitle', 'Caption', 'Bold outline', 'Handwritten', 'Small label']);
  await shot(page, 'library-text-light');
  await page.evaluate(() => Session.seek(2));
  await page.click('[data-text="label"]');
  const c = await page.evaluate(() => { const f = FennModel.find(Session.project, Session.sel[0]); return { kind: f.track.kind, c: f.clip }; });
  assert.deepEqual([c.kind, c.c.start, c.c.dur, c.c.x, c.c.y, c.c.text.words, c.c.text.size, c.c.text.shadow], ['text', 2, 3, -0.3, 0.4, 'Label', 40, true]);
  assert.equal(await page.evaluate(() => Session.undoLabel), 'Add text');
  await context.close();
});

test('transitions: the joint, dimmed tiles without one, a set transition, its length and every cut', async () => {
  const { page, context } = await openEditor(browser, srv.origin, project({ media: [beach, hills], main: [clip('a', beach, 0, 4)] }));
  await page.click('.ce-tab[data-tab="trans"]');
  assert.equal(await page.textContent('.ce-lib-note'), 'Put two clips next to each other on the main track first.');
  assert.match(await page.getAttribute('.ce-lib-body .ce-grid', 'class'), /dim/);
  await page.click('[data-trans="dissolve"]');
  assert.equal(await toastText(page), 'Put two clips next to each other on the main track first.');
  await page.click('.ce-every');
  assert.equal(await toastText(page), 'Put two clips next to each other on the main track first.');
  await page.evaluate(({ h }) => Session.edit('Add', (p) => {
    for (const [id, s, d] of [['b', 4, 4], ['c', 8, 0.1]]) FennModel.insertMain(p, Object.assign(FennModel.newClip(p, h.id, 'video'), { id, dur: d }), 9);
  }), { h: hills });
  await page.evaluate(() => Session.select(['b']));
  await settle(page);
  assert.equal(await page.textContent('.ce-lib-note'), 'On the cut at 0:04, before hills.mp4.');
  assert.deepEqual(await names(page, '.ce-tile-name'), ['None', 'Dissolve', 'Dip to black', 'Dip to white', 'Slide']);
  assert.match(await page.getAttribute('[data-trans="none"]', 'class'), /\bon\b/);
  await page.evaluate(() => Session.seek(1));
  await page.click('[data-trans="black"]');
  assert.deepEqual(await page.evaluate(() => [FennModel.find(Session.project, 'b').clip.trans, Session.time, Session.undoLabel]),
    [{ kind: 'black', dur: 0.5 }, 3.5, 'Transition']);
  await settle(page);
  assert.match(await page.getAttribute('[data-trans="black"]', 'class'), /\bon\b/);
  await shot(page, 'library-trans-light');
  // The length slider changes it live and makes one step when let go.
  await page.$eval('.ce-len-range', (r) => { r.value = '1.2'; r.dispatchEvent(new Event('input', { bubbles: true })); });
  assert.equal(await page.evaluate(() => [Session.isLive, FennModel.find(Session.project, 'b').clip.trans.dur].join()), 'true,1.2');
  await page.$eval('.ce-len-range', (r) => r.dispatchEvent(new Event('change', { bubbles: true })));
  assert.equal(await page.evaluate(() => Session.undoLabel), 'Length of the transition');
  // The last clip is too short for one.
  await page.evaluate(() => Session.select(['c']));
  await settle(page);
  await page.click('[data-trans="slide"]');
  assert.equal(await toastText(page), 'error: One of these clips is too short for a transition.');
  await page.click('.ce-every');
  assert.equal(await toastText(page), 'Dissolve is on 1 cut.');
  await page.click('[data-trans="none"]');
  await context.close();
});

test('looks: the clips they work on, the marked look, one clip or every clip', async () => {
  const { page, context } = await openEditor(browser, srv.origin, project({ media: [beach, song],
    main: [clip('a', beach, 0, 4), clip('b', beach, 4, 4)], tracks: [{ id: 's', kind: 'audio', clips: [clip('s1', song, 0, 2)] }] }));
  await page.click('.ce-tab[data-tab="looks"]');
  assert.equal(await page.textContent('.ce-lib-note'), 'For beach.mp4.');
  await page.evaluate(() => Session.select(['s1']));
  await settle(page);
  assert.equal(await page.textContent('.ce-lib-note'), 'Pick a clip first. Then click a look to use it.');
  await page.click('[data-look="1"]');
  assert.equal(await toastText(page), 'error: Pick a clip first.');
  await page.evaluate(() => Session.select(['a', 'b']));
  await settle(page);
  assert.equal(await page.textContent('.ce-lib-note'), 'For the 2 picked clips.');
  await page.click('[data-look="1"]');
  assert.deepEqual(await page.evaluate(() => Session.project.tracks[0].clips.map((c) => c.look.warmth)), [45, 45]);
  await settle(page);
  await page.waitForFunction(() => {
    const c = document.querySelector('[data-look="1"] canvas');
    return c.getContext('2d').getImageData(100, 10, 1, 1).data[3] === 255;
  });
  assert.match(await page.getAttribute('[data-look="1"]', 'class'), /\bon\b/);
  await shot(page, 'library-looks-light');
  await page.evaluate(() => Session.select(['a']));
  await settle(page);
  await page.click('[data-look="6"]');
  await page.click('.ce-every');
  assert.equal(await toastText(page), 'This look is on 2 clips.');
  assert.deepEqual(await page.evaluate(() => Session.project.tracks[0].clips.map((c) => c.look.saturation)), [-100, -100]);
  await context.close();
});

test('keys and the narrow editor: rail arrows wrap, Enter adds, Details shows the settings in the library\'s place', async () => {
  const { page, context } = await openEditor(browser, srv.origin, project({ media: [beach], main: [clip('a', beach, 0, 4), clip('b', beach, 4, 4)] }), { width: 860 });
  assert.equal(await page.isVisible('.ce-tab[data-tab="details"]'), true);
  await page.focus('.ce-tab[data-tab="media"]');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), 'details');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), 'media');
  await page.click('.ce-tab[data-tab="details"]');
  assert.match(await page.getAttribute('#editor', 'class'), /\bdetails\b/);
  assert.match(await page.getAttribute('.ce-tab[data-tab="details"]', 'class'), /\bon\b/);
  assert.equal(await page.isVisible('.ce-insp .in-close'), true);
  await shot(page, 'library-narrow-details-light');
  await page.click('.ce-insp .in-close');
  assert.doesNotMatch(await page.getAttribute('#editor', 'class'), /\bdetails\b/);
  // On the looks tab a move of the line redraws it for the clip under the line.
  await page.click('.ce-tab[data-tab="looks"]');
  await page.evaluate(() => Session.select([]));
  await page.evaluate(() => Session.edit('Look', (p) => { p.tracks[0].clips[1].look.warmth = 45; p.tracks[0].clips[1].look.contrast = 6; p.tracks[0].clips[1].look.saturation = 10; p.tracks[0].clips[1].look.brightness = 4; }));
  await page.evaluate(() => Session.seek(5));
  await page.waitForFunction(() => document.querySelector('[data-look="1"]').classList.contains('on'));
  await context.close();
});

test('Space on a tile the mouse clicked plays and pauses, also after a click on the ruler; after Tab it adds', async () => {
  const { page, context } = await openEditor(browser, srv.origin, project({ media: [beach, hills] }));
  await page.evaluate(() => { window.played = 0; FennKeys.do('play', () => { window.played += 1; }); });
  const state = async () => [await page.evaluate(() => window.played), (await mainIds(page)).length];
  await page.click('[data-media="hills"]');
  assert.deepEqual(await state(), [0, 1]);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.media), 'hills');
  await page.keyboard.press('Space');
  assert.deepEqual(await state(), [1, 1]);
  await page.click('.tl-ruler', { position: { x: 200, y: 6 } });
  await page.keyboard.press('Space');
  assert.deepEqual(await state(), [2, 1]);
  // The keyboard's focus: Space presses the tile as Enter does.
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.media), 'hills');
  await page.keyboard.press('Space');
  await page.keyboard.press('Enter');
  assert.deepEqual(await state(), [2, 3]);
  await context.close();
});

test('the picture cache: kept per path, tenth of a second and height; failures asked again; pictures fall back to their address', async () => {
  const { page, context } = await openEditor(browser, srv.origin, project({ media: [] }));
  const got = await page.evaluate(async ({ v, i }) => {
    const count = () => window.__calls.filter((c) => c[0] === 'fenn:frames').length;
    const out = {};
    const a = await Library.picture(v, 2.01, 90);
    const b = await Library.picture(v, 2.04, 90);
    out.same = a === b && a.startsWith('data:image/jpeg');
    out.calls = count();
    await Library.picture(v, 2.06, 90);
    out.another = count();
    window.__answers['fenn:frames'] = { ok: false, error: 'no' };
    out.failed = await Library.picture(v, 5, 90);
    await Library.picture(v, 5, 90);
    out.asked = count() - out.another;
    window.__answers['fenn:url'] = { ok: true, copying: false, url: 'http://127.0.0.1/__file/pic.jpg' };
    out.url = await Library.picture(i);
    out.urlArgs = window.__calls.filter((c) => c[0] === 'fenn:url').map((c) => c[1]);
    // Over 400 pictures the oldest goes and is asked for again.
    window.__answers['fenn:frames'] = (x) => ({ ok: true, frames: x.times.map(() => 'data:image/jpeg;base64,AA') });
    const before = count();
    for (let k = 0; k < 401; k++) await Library.picture(v, 1, 16 + k);
    const filled = count();
    await Library.picture(v, 1, 16);
    out.refilled = [filled - before, count() - filled];
    return out;
  }, { v: media('long', 'video', 12), i: pic });
  assert.deepEqual(got, { same: true, calls: 1, another: 2, failed: null, asked: 2, url: 'http://127.0.0.1/__file/pic.jpg',
    urlArgs: [pic.path], refilled: [401, 1] });
  await context.close();
});

test('looks of a picture that only the file server has are drawn from it', async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'looks-'));
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x90', '-frames:v', '1', path.join(dir, 'pic.png')]);
  const png = readFileSync(path.join(dir, 'pic.png'));
  rmSync(dir, { recursive: true, force: true });
  // As the program's file server answers: another origin, readable by the page.
  const files = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'image/png', 'access-control-allow-origin': '*' });
    res.end(png);
  });
  await new Promise((ok) => files.listen(0, '127.0.0.1', ok));
  const fileOrigin = 'http://127.0.0.1:' + files.address().port;
  const pages = await serveReal(fileOrigin);
  const { page, context, errors } = await openEditor(browser, pages.origin, project());
  // No frame of the picture, so the library takes the picture itself, by its address.
  await page.evaluate(({ o, m, c }) => {
    window.__answers['fenn:frames'] = (a) => ({ ok: true, frames: a.times.map(() => null) });
    window.__answers['fenn:url'] = (p) => ({ ok: true, copying: false, url: o + '/key/__file/' + encodeURIComponent(p) });
    Session.edit('Add', (q) => { q.media.push(m); q.tracks[0].clips.push(c); });
  }, { o: fileOrigin, m: pic, c: clip('a', pic, 0, 4) });
  await page.click('.ce-tab[data-tab="looks"]');
  // Each tile shows the test picture through its look: many colours, none of it left empty.
  const drawn = () => page.$$eval('.ce-look-art', (cs) => cs.map((c) => {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const colours = new Set();
    let empty = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] === 0) empty++;
      colours.add(d[i] * 65536 + d[i + 1] * 256 + d[i + 2]);
    }
    return empty === 0 && colours.size > 8;
  }));
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'fenn:url'));
  for (let i = 0; i < 50 && !(await drawn()).every(Boolean); i++) await settle(page);
  assert.deepEqual(errors, []);
  assert.deepEqual(await drawn(), [true, true, true, true, true, true, true, true]);
  await shot(page, 'library-looks-file-server-light');
  await context.close();
  await pages.close();
  await new Promise((ok) => files.close(ok));
});
