// The Export window in the editor page with the real model and session against the fake bridge:
// the form and its guess, what an export prepares and sends, the working card, stop, the done
// card, the failure dialog, one export at a time, and saving the frame at the playhead.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { serveReal, launch, openEditor, project, media, clip, shot, settle, toastText } from '../library/real-page.mjs';

const require = createRequire(import.meta.url);
const X = require('../../exportui.js');
const { fmtBytes } = require('../../ui.js');

let srv;
let browser;
before(async () => { srv = await serveReal(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const beach = media('beach', 'video', 60);
const pic = media('pic', 'image', 0);
const song = media('song', 'audio', 60);
const text = (id, start, dur, extra = {}) => ({ id, type: 'text', start, dur, text: { words: id }, ...extra });
const FILE = '/home/me/Videos/Ostra Fenn/Exports/20261226-190000 Trip cut.mp4';

// A log of the preparation in the page, and an export answer the test gives when it wants.
const WATCH = `
window.__log = [];
for (const name of ['ready', 'png', 'sprite']) {
  const own = FennText[name];
  FennText[name] = function (...a) { __log.push('text.' + name + (a[0] && a[0].id ? ':' + a[0].id : '')); return own.apply(this, a); };
}
const stagesOwn = Grade.stages;
Grade.stages = function (c) { __log.push('grade'); return stagesOwn(c); };
window.Stage = { cover: async () => { __log.push('cover'); return 'data:image/jpeg;base64,/9j/4AAQ'; } };
__answers['fenn:save'] = () => { __log.push('save'); return { ok: true, edited: '2026-12-01T10:00:00.000Z' }; };
__answers['fenn:cover'] = () => { __log.push('fenn:cover'); return { ok: true }; };
__answers['fenn:export'] = (req) => { __log.push('fenn:export'); return new Promise((r) => { window.__answer = r; }); };
`;

async function openWith(p, opts = {}) {
  const r = await openEditor(browser, srv.origin, p, opts);
  await r.page.evaluate(WATCH);
  return r;
}
const calls = (page, channel) => page.evaluate((c) => window.__calls.filter((x) => x[0] === c).map((x) => x.slice(1)), channel);
const card = (page) => page.evaluate(() => {
  const m = document.getElementById('modal');
  const c = document.getElementById('modal-card');
  return m.hidden ? null : { cls: c.className, title: (c.querySelector('h2') || {}).textContent, text: c.textContent };
});
const guess = (page) => page.textContent('#x-guess');
const words = (o, size, seconds, clock) => size.w + ' \u00D7 ' + size.h + ', ' + clock + ' long, about ' +
  fmtBytes(X.guessBytes(o, size, seconds)) + '.';
const answer = (page, a) => page.evaluate((v) => window.__answer(v), a);
const waitLog = (page, entry) => page.waitForFunction((e) => window.__log.includes(e), entry);

test('the form: the usual choices, the marked range and loudness boxes, and a guess that follows them; light and dark', async () => {
  for (const dark of [false, true]) {
    const p = project({ media: [beach], main: [clip('c1', beach, 0, 60)] });
    p.range = { in: 10, out: 100 }; // ends after the project: offered up to the end
    const { page, context, errors } = await openWith(p, { dark, settings: { exports: { short: 720, fps: 60, quality: 'best', codec: 'hevc', sound: false, from: 1 } } });
    await page.evaluate(() => ExportUI.open());
    assert.equal((await card(page)).cls, 'modal-card export-card');
    assert.deepEqual(await page.evaluate(() => {
      const n = document.getElementById('x-name');
      return [n.value, n.maxLength, n.spellcheck, document.activeElement === n, n.selectionStart, n.selectionEnd];
    }), ['Holiday', 120, false, true, 0, 7]);
    assert.deepEqual(await page.$$eval('#x-form select', (l) => l.map((s) => s.id + '=' + s.value)), ['x-short=720', 'x-fps=60', 'x-codec=hevc']);
    assert.equal(await page.textContent('#x-form [data-quality].on'), 'Best');
    assert.equal(await page.textContent('label:has(#x-range)'), 'Only the marked range (0:10 to 1:00)');
    assert.equal(await page.getAttribute('label:has(#x-range)', 'title'), 'Set it with the range keys on the timeline');
    assert.equal(await page.textContent('label:has(#x-loud)'), 'Match loudness for social videos');
    assert.equal(await page.getAttribute('label:has(#x-loud)', 'title'), 'The whole video is made as loud as social apps play (-14 LUFS)');
    // The loudness switch is styled as the sound panel's style sheet has it: its words, then the
    // switch at the far end of the row, 16 px below the field above.
    assert.deepEqual(await page.$eval('label:has(#x-loud)', (l) => {
      const s = getComputedStyle(l), box = l.getBoundingClientRect(), sw = l.querySelector('input').getBoundingClientRect();
      return [s.marginTop, s.justifyContent, Math.round(box.right - sw.right), sw.width];
    }), ['16px', 'space-between', 0, 36]);
    const o = { short: 720, fps: 60, quality: 'best', codec: 'hevc' };
    assert.equal(await guess(page), words(o, { w: 720, h: 1280 }, 50, '0:50'));
    await shot(page, 'export-form-' + (dark ? 'dark' : 'light'));

    await page.selectOption('#x-short', '1080');
    await page.click('#x-form [data-quality="good"]');
    await page.selectOption('#x-codec', 'h264');
    await page.selectOption('#x-fps', '30');
    assert.equal(await guess(page), words({ short: 1080, fps: 30, quality: 'good', codec: 'h264' }, { w: 1080, h: 1920 }, 50, '0:50'));
    await page.click('label:has(#x-range)');
    assert.equal(await guess(page), '1080 \u00D7 1920, 1:00 long, about 73 MB.'); // the whole minute again
    await page.click('label:has(#x-loud)');
    await page.fill('#x-name', '   ');
    await page.click('#x-form [type="submit"]');
    await waitLog(page, 'fenn:export');
    const [[req]] = await calls(page, 'fenn:export');
    assert.equal(req.project.name, 'Holiday'); // an empty name exports under the project's name
    assert.deepEqual(req.options, { short: 1080, fps: 30, quality: 'good', codec: 'h264', loudness: null });
    await answer(page, { ok: false, stopped: true });
    if (!dark) {
      // Cancel closes the card and nothing is exported.
      await page.evaluate(() => ExportUI.open());
      await page.click('[data-cancel]');
      assert.equal(await card(page), null);
      assert.equal((await calls(page, 'fenn:export')).length, 1);
    }
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('what is offered: a range starting at the end is not, muted or silent sound gives no loudness box', async () => {
  const cases = [
    ['range at the end, sound heard', { in: 60, out: 70 }, {}, false, true],
    ['muted clip', null, { muted: true }, false, false],
    ['silent clip, keys at 0', null, { volume: 0, keys: { volume: [{ t: 0, v: 0, ease: 'linear' }] } }, false, false],
    ['silent clip, a key above 0', { in: 0, out: 5 }, { volume: 0, keys: { volume: [{ t: 1, v: 0.5, ease: 'linear' }] } }, true, true],
  ];
  const p = project({ media: [beach, song], main: [clip('c1', beach, 0, 60, { muted: true })] });
  const { page, context, errors } = await openWith(p);
  for (const [name, range, more, hasRange, hasLoud] of cases) {
    const q = project({ media: [beach, song], main: [clip('c1', beach, 0, 60, { muted: true })],
      tracks: [{ id: 'a1', kind: 'audio', clips: [clip('s1', song, 0, 60, more)] }] });
    if (range) q.range = range;
    await page.evaluate((v) => window.Editor.open(v), q);
    await settle(page);
    await page.evaluate(() => ExportUI.open());
    assert.deepEqual([!!(await page.$('#x-range')), !!(await page.$('#x-loud'))], [hasRange, hasLoud], name);
    await page.click('#x-form [type="submit"]');
    await page.waitForFunction((n) => window.__log.filter((e) => e === 'fenn:export').length === n, cases.findIndex((c) => c[0] === name) + 1);
    const req = (await calls(page, 'fenn:export')).at(-1)[0];
    assert.equal(req.options.loudness, hasLoud ? -14 : null, name);
    assert.equal('from' in req.options, hasRange, name);
    assert.equal('sound' in req.options, false);
    await answer(page, { ok: false, stopped: true });
    await page.waitForFunction(() => !ExportUI.running);
  }
  // An empty timeline: only the toast.
  await page.evaluate(() => window.Editor.open({ ...Session.project, tracks: [{ id: 'main', kind: 'main', clips: [] }] }));
  await settle(page);
  await page.evaluate(() => ExportUI.open());
  assert.equal(await card(page), null);
  assert.equal(await toastText(page), 'Add something to the timeline first.');
  assert.deepEqual(errors, []);
  await context.close();
});

// While the page is busy, presses wait and reach it late, each stamped with when it was made. The
// second of two quick clicks on Export then lands on the window's backdrop.
test('two quick clicks on Export: the window stays for the second press, made before it showed; a later press on the backdrop closes it', async () => {
  const p = project({ media: [beach], main: [clip('c1', beach, 0, 60)] });
  const { page, context, errors } = await openWith(p);
  const cdp = await context.newCDPSession(page);
  const at = await page.$eval('.ce-export', (b) => {
    const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  // Seconds since 1970, as the input's stamps are given; 50 ms before this step, after the page began.
  const made = (await page.evaluate(() => performance.timeOrigin + performance.now() - 50)) / 1000;
  const press = async (timestamp) => {
    for (const type of ['mousePressed', 'mouseReleased']) {
      await cdp.send('Input.dispatchMouseEvent', { type, ...at, button: 'left', clickCount: 1, ...(timestamp ? { timestamp } : {}) });
    }
  };
  await page.mouse.click(at.x, at.y);
  assert.equal((await card(page)).title, 'Export');
  assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y).id, [at.x, at.y]), 'modal');
  await press(made);
  await settle(page);
  assert.equal((await card(page))?.title, 'Export', 'a press made before the window showed');
  await press(null);
  assert.equal(await card(page), null, 'a press made after');
  assert.deepEqual(errors, []);
  await context.close();
});

test('an export: the preparation in order, the request, progress, one at a time, and the done card', async () => {
  const keyed = text('grows', 0, 4, { scale: 1, keys: { scale: [{ t: 0, v: 1, ease: 'linear' }, { t: 2, v: 3, ease: 'linear' }] } });
  const sat = { nodes: [{ sat: 40 }] };
  const p = project({
    media: [beach, pic],
    main: [clip('c1', beach, 0, 30, { grade: sat }), clip('c2', beach, 30, 30, { grade: { nodes: [{ sat: 0 }] } })],
    tracks: [
      { id: 'o1', kind: 'overlay', clips: [clip('p1', pic, 0, 5, { grade: sat })] },
      { id: 't1', kind: 'text', clips: [text('hello', 0, 3), keyed] },
      { id: 't2', kind: 'text', hidden: true, clips: [text('gone', 0, 3)] },
    ],
  });
  p.range = { in: 2, out: 12 };
  const { page, context, errors } = await openWith(p);
  // A change not yet saved: the export saves it first.
  await page.evaluate(() => Session.edit('Move', (q) => { q.tracks[0].clips[0].x = 0.1; }));
  await page.evaluate(() => ExportUI.open());
  await page.fill('#x-name', '  Trip cut ');
  await page.click('#x-form [type="submit"]');
  await waitLog(page, 'fenn:export');
  assert.deepEqual(await page.evaluate(() => __log), ['save', 'text.ready', 'text.png:hello', 'text.sprite:grows',
    'grade', 'grade', 'grade', 'cover', 'fenn:cover', 'fenn:export']);
  const [[req]] = await calls(page, 'fenn:export');
  assert.equal(req.project.name, 'Trip cut');
  assert.equal(req.project.tracks[0].clips[0].x, 0.1);
  assert.equal(await page.evaluate(() => Session.project.name), 'Holiday'); // the typed name is only the file's
  assert.deepEqual(req.options, { short: 1080, fps: 30, quality: 'good', codec: 'h264', from: 2, to: 12, loudness: -14 });
  assert.deepEqual(Object.keys(req.texts), ['hello', 'grows']);
  for (const url of Object.values(req.texts)) assert.match(url, /^data:image\/png;base64,/);
  assert.deepEqual(Object.keys(req.textScales), ['grows']);
  assert.ok(Math.abs(req.textScales.grows - 3) < 1e-9);
  // Every graded picture clip has its entry; a grade that changes nothing an empty list.
  assert.deepEqual(Object.keys(req.grades), ['c1', 'c2', 'p1']);
  assert.deepEqual(req.grades.c2, []);
  assert.equal(req.grades.c1.length, 1);
  assert.equal(req.grades.c1[0].window, null);
  assert.equal(Buffer.from(req.grades.c1[0].lut, 'base64').length, 33 * 33 * 33 * 4);
  assert.equal(req.grades.p1[0].lut, req.grades.c1[0].lut);
  assert.deepEqual(await calls(page, 'fenn:cover'), [['p1', 'data:image/jpeg;base64,/9j/4AAQ']]);

  const working = () => page.evaluate(() => ({
    cls: document.getElementById('modal-card').className,
    what: document.querySelector('.x-what').textContent,
    now: document.querySelector('.x-bar').getAttribute('aria-valuenow'),
    width: document.querySelector('.x-bar > div').style.width,
    part: document.getElementById('x-part').textContent,
    left: document.getElementById('x-left').textContent,
  }));
  assert.deepEqual(await working(), { cls: 'modal-card narrow export-card', what: 'Trip cut', now: '0', width: '', part: '0%', left: 'Getting ready' });
  assert.deepEqual(await page.evaluate(() => {
    const b = document.querySelector('.x-bar');
    return [b.getAttribute('role'), b.getAttribute('aria-label'), b.getAttribute('aria-valuemin'), b.getAttribute('aria-valuemax')];
  }), ['progressbar', 'Export', '0', '100']);
  const steps = [
    [{ part: 0.5, left: 30 }, '50', '50%', '30 seconds left'],
    [{ part: 0.333, left: null }, '33', '33%', 'Working out the time'],
    [{ part: 0.9, left: 150 }, '90', '90%', '3 minutes left'],
    [{ part: 0.98, left: 1 }, '98', '98%', '1 second left'],
    // Every frame made: the file is being finished, which the time left of the frames can't say.
    [{ part: 0.99, left: 0 }, '99', '99%', 'Finishing the file'],
    [{ part: 1, left: 0 }, '100', '100%', 'Finishing the file'],
  ];
  for (const [report, now, part, left] of steps) {
    await page.evaluate((r) => window.__emit('fenn:progress', r), report);
    const w = await working();
    assert.deepEqual([w.now, w.width, w.part, w.left], [now, part, part, left], JSON.stringify(report));
  }
  await page.evaluate(() => window.__emit('fenn:progress', { part: 0.42, left: 61 }));
  assert.deepEqual((await working()).left, '1 minute left');
  await shot(page, 'export-working-light');

  // One at a time: the card can't be opened again, dismissed by the backdrop or Escape, or replaced by a saved frame.
  assert.equal(await page.evaluate(() => ExportUI.running), true);
  await page.evaluate(() => { ExportUI.running = false; });
  assert.equal(await page.evaluate(() => ExportUI.running), true);
  await page.evaluate(() => ExportUI.open());
  await page.mouse.click(5, 5);
  await page.keyboard.press('Escape');
  await page.evaluate(() => ExportUI.still());
  await page.keyboard.press('Control+E');
  assert.equal((await card(page)).title, 'Exporting');
  assert.equal((await calls(page, 'fenn:save-frame')).length, 0);

  await answer(page, { ok: true, file: FILE, name: '20261226-190000 Trip cut.mp4', bytes: 76_440_000, seconds: 10 });
  await page.waitForSelector('[data-done]');
  assert.equal(await page.evaluate(() => ExportUI.running), false);
  const done = await card(page);
  assert.equal(done.cls, 'modal-card narrow export-card');
  assert.equal(done.title, 'Your video is ready');
  assert.equal(await page.textContent('.x-file'), '20261226-190000 Trip cut.mp4');
  assert.equal(await page.textContent('.x-size'), '73 MB');
  assert.equal(await page.textContent('[data-show]'), 'Show in Folder');
  assert.equal(await page.evaluate(() => document.activeElement.hasAttribute('data-done')), true);
  await shot(page, 'export-done-light');
  // Progress after the end changes nothing.
  await page.evaluate(() => window.__emit('fenn:progress', { part: 0.1, left: 5 }));
  await page.click('[data-show]');
  assert.deepEqual(await calls(page, 'fenn:show-file'), [[FILE]]);
  await page.click('[data-done]');
  assert.equal(await card(page), null);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the working and done cards, dark', async () => {
  const p = project({ media: [beach], main: [clip('c1', beach, 0, 60)] });
  const { page, context, errors } = await openWith(p, { dark: true });
  await page.evaluate(() => ExportUI.open());
  await page.click('#x-form [type="submit"]');
  await waitLog(page, 'fenn:export');
  await page.evaluate(() => window.__emit('fenn:progress', { part: 0.64, left: 42 }));
  await shot(page, 'export-working-dark');
  await answer(page, { ok: true, file: FILE, name: 'Holiday.mp4', bytes: 5_300_000, seconds: 60 });
  await page.waitForSelector('[data-done]');
  assert.equal(await page.textContent('.x-size'), '5.1 MB');
  await shot(page, 'export-done-dark');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the done card of a video with damaged pictures says which files and how many, light and dark', async () => {
  for (const dark of [false, true]) {
    const p = project({ media: [beach], main: [clip('c1', beach, 0, 60)] });
    const { page, context, errors } = await openWith(p, { dark });
    await page.evaluate(() => ExportUI.open());
    await page.click('#x-form [type="submit"]');
    await waitLog(page, 'fenn:export');
    await page.evaluate((file) => {
      const a = ChannelShapes.example(window.__channelRecord, 'fenn:export', 'a clip with a damaged picture');
      a.file = file;
      a.damaged.push({ name: 'onebad.mp4', pictures: 3 });
      window.__answer(a);
    }, FILE);
    await page.waitForSelector('[data-done]');
    assert.equal((await card(page)).title, 'Your video is ready');
    assert.deepEqual(await page.$$eval('.x-damage', (ps) => ps.map((x) => x.textContent)), [
      "1 picture of overwritten-8.mp4 couldn't be read; it shows the picture before it.",
      "3 pictures of onebad.mp4 couldn't be read; each shows the picture before it.",
    ]);
    await shot(page, 'export-done-damaged-' + (dark ? 'dark' : 'light'));
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('stop: while the texts are drawn nothing is exported; during the export the native side is asked to stop', async () => {
  const p = project({ media: [beach], main: [clip('c1', beach, 0, 60)], tracks: [{ id: 't1', kind: 'text', clips: [text('hello', 0, 3)] }] });
  const { page, context, errors } = await openWith(p);
  await page.evaluate(() => {
    const own = FennText.ready;
    FennText.ready = () => new Promise((r) => { window.__fonts = () => { FennText.ready = own; r(own()); }; });
  });
  await page.evaluate(() => ExportUI.open());
  await page.click('#x-form [type="submit"]');
  await page.waitForFunction(() => window.__fonts);
  await page.click('[data-stop]');
  assert.equal(await page.textContent('#x-left'), 'Stopping');
  assert.equal(await page.evaluate(() => document.querySelector('[data-stop]').disabled), true);
  assert.deepEqual(await calls(page, 'fenn:export-stop'), [[]]);
  await page.evaluate(() => window.__fonts());
  await page.waitForFunction(() => !ExportUI.running);
  assert.equal(await card(page), null);
  assert.equal(await toastText(page), 'Export stopped. No file was kept.');
  assert.equal((await calls(page, 'fenn:export')).length, 0);

  // During the export: stop once, progress no longer shown, the stopped answer.
  await page.evaluate(() => ExportUI.open());
  await page.click('#x-form [type="submit"]');
  await waitLog(page, 'fenn:export');
  await page.evaluate(() => window.__emit('fenn:progress', { part: 0.25, left: 20 }));
  await page.click('[data-stop]');
  await page.evaluate(() => document.querySelector('[data-stop]').click());
  await page.evaluate(() => window.__emit('fenn:progress', { part: 0.5, left: 10 }));
  assert.deepEqual([await page.textContent('#x-part'), await page.textContent('#x-left')], ['25%', 'Stopping']);
  assert.equal((await calls(page, 'fenn:export-stop')).length, 2);
  await answer(page, { ok: false, stopped: true });
  await page.waitForFunction(() => !ExportUI.running);
  assert.equal(await card(page), null);
  assert.equal(await toastText(page), 'Export stopped. No file was kept.');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a failure: the dialog, Try again with the same name and options, a thrown error, and the color tools missing', async () => {
  const p = project({ media: [beach], main: [clip('c1', beach, 0, 60, { grade: { nodes: [{ sat: 40 }] } })] });
  const { page, context, errors } = await openWith(p);
  await page.evaluate(() => ExportUI.open());
  await page.fill('#x-name', 'Cut 2');
  await page.selectOption('#x-short', '720');
  await page.click('#x-form [type="submit"]');
  await waitLog(page, 'fenn:export');
  await answer(page, { ok: false, error: "This computer can't read beach.mp4." });
  await page.waitForSelector('[data-answer="1"]');
  assert.equal(await page.evaluate(() => ExportUI.running), false);
  const dialog = await card(page);
  assert.equal(dialog.title, 'The export stopped');
  assert.equal(await page.textContent('#modal-card p'), "This computer can't read beach.mp4. No file was kept.");
  assert.equal(await page.textContent('[data-answer="1"]'), 'Try again');
  await page.click('[data-answer="1"]');
  await page.waitForFunction(() => __log.filter((e) => e === 'fenn:export').length === 2);
  const [[first], [again]] = await calls(page, 'fenn:export');
  assert.deepEqual([again.project.name, again.options], [first.project.name, first.options]);
  assert.equal(again.options.short, 720);
  assert.equal(again.project.name, 'Cut 2');

  // The dispatcher's answer for a crashed job, then a thrown bridge error read without the bridge's prefix.
  await answer(page, { ok: false, error: 'Something went wrong inside Ostra Fenn. Try again.' });
  await page.waitForSelector('[data-answer="1"]');
  assert.equal(await page.textContent('#modal-card p'), 'Something went wrong inside Ostra Fenn. Try again. No file was kept.');
  await page.click('[data-answer="0"]');
  assert.equal(await card(page), null);
  await page.evaluate(() => { __answers['fenn:export'] = { $throw: 'The disk said no.' }; });
  await page.evaluate(() => ExportUI.open());
  await page.click('#x-form [type="submit"]');
  await page.waitForSelector('[data-answer="1"]');
  assert.equal(await page.textContent('#modal-card p'), 'The disk said no. No file was kept.');
  await page.keyboard.press('Escape'); // the dialog is not the working card: Escape closes it
  assert.equal(await card(page), null);

  const before = (await calls(page, 'fenn:export')).length;
  await page.evaluate(() => { window.__grade = window.Grade; delete window.Grade; });
  await page.evaluate(() => ExportUI.open());
  await page.click('#x-form [type="submit"]');
  await page.waitForSelector('[data-answer="1"]');
  assert.equal(await page.textContent('#modal-card p'), 'The color tools did not load, so nothing was exported. No file was kept.');
  assert.equal((await calls(page, 'fenn:export')).length, before);
  await page.click('[data-answer="0"]');
  await page.evaluate(() => { window.Grade = window.__grade; });
  assert.deepEqual(errors, []);
  await context.close();
});

test('a failure for a file that is gone: the file and its clip are marked, Find the file, and the export runs again', async () => {
  const hills = media('hills', 'video', 60);
  const p = project({ media: [beach, hills], main: [clip('c1', beach, 0, 30), clip('c2', hills, 30, 30)] });
  const { page, context, errors } = await openWith(p);
  const GONE = 'beach.mp4 is not where it was. Find it again, or take it out of the project.';
  await page.evaluate((path) => {
    const frames = window.__answers['fenn:frames'];
    window.__gone = new Set([path]);
    window.__answers['fenn:frames'] = (a) => window.__gone.has(a.path)
      ? { ok: false, error: a.path.split('/').pop() + ' is not where it was. Find it again, or take it out of the project.' } : frames(a);
  }, beach.path);
  await page.evaluate(() => ExportUI.open());
  await page.fill('#x-name', 'Cut 3');
  await page.click('#x-form [type="submit"]');
  await waitLog(page, 'fenn:export');
  await answer(page, { ok: false, error: GONE });
  await page.waitForSelector('[data-answer="1"]');
  assert.equal(await page.textContent('#modal-card p'), GONE + ' No file was kept.');
  // Trying again could only fail again: the dialog offers to find the file.
  assert.equal(await page.textContent('[data-answer="1"]'), 'Find the file');
  await page.waitForSelector('[data-media="beach"].missing');
  await page.waitForSelector('.tl-clip[data-id="c1"].gone');
  assert.equal(await page.$('[data-media="hills"].missing'), null);
  assert.equal(await page.$('.tl-clip[data-id="c2"].gone'), null);
  await shot(page, 'export-gone-light');

  // A search given up: nothing runs.
  await page.evaluate(() => { window.__answers['fenn:relink'] = { ok: true, media: null, cancelled: true }; });
  await page.click('[data-answer="1"]');
  await page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'fenn:relink').length === 1);
  await settle(page);
  assert.equal((await calls(page, 'fenn:export')).length, 1);
  assert.equal(await card(page), null);

  // Found: the project names the found file and the export runs again with its name and options.
  await page.evaluate(() => ExportUI.open());
  await page.fill('#x-name', 'Cut 3');
  await page.click('#x-form [type="submit"]');
  await page.waitForFunction(() => __log.filter((e) => e === 'fenn:export').length === 2);
  await page.evaluate((m) => { window.__answers['fenn:relink'] = { ok: true, media: { ...m, id: 'new', path: '/home/me/Moved/beach.mp4' } }; }, beach);
  await answer(page, { ok: false, error: GONE });
  await page.waitForSelector('[data-answer="1"]');
  assert.equal(await page.textContent('[data-answer="1"]'), 'Find the file');
  await page.click('[data-answer="1"]');
  await page.waitForFunction(() => __log.filter((e) => e === 'fenn:export').length === 3);
  const all = await calls(page, 'fenn:export');
  const again = all[2][0];
  assert.equal(again.project.name, 'Cut 3');
  assert.deepEqual(again.options, all[1][0].options);
  assert.deepEqual(again.project.media.map((m) => [m.id, m.path]), [['beach', '/home/me/Moved/beach.mp4'], ['hills', hills.path]]);
  await page.waitForSelector('[data-media="beach"]:not(.missing)');
  await page.waitForSelector('.tl-clip[data-id="c1"]:not(.gone)');
  await answer(page, { ok: false, stopped: true });

  // A file of that name that is there after all: trying again is what can help.
  await page.evaluate(() => { window.__gone = new Set(); });
  await page.evaluate(() => ExportUI.open());
  await page.click('#x-form [type="submit"]');
  await page.waitForFunction(() => __log.filter((e) => e === 'fenn:export').length === 4);
  await answer(page, { ok: false, error: GONE });
  await page.waitForSelector('[data-answer="1"]');
  assert.equal(await page.textContent('[data-answer="1"]'), 'Try again');
  await page.click('[data-answer="0"]');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the marked range reads what is exported: an end set at the line, and an end between seconds', async () => {
  const p = project({ media: [beach], main: [clip('c1', beach, 0, 60)] });
  const { page, context, errors } = await openWith(p);
  // The range keys at 0:15 and 0:25: exactly those ten seconds.
  await page.evaluate(() => { Session.seek(15); Markers.range('in'); Session.seek(25); Markers.range('out'); });
  assert.deepEqual(await page.evaluate(() => Session.project.range), { in: 15, out: 25 });
  await page.evaluate(() => ExportUI.open());
  assert.equal(await page.textContent('label:has(#x-range)'), 'Only the marked range (0:15 to 0:25)');
  assert.match(await guess(page), /, 0:10 long, /);
  await page.click('#x-form [type="submit"]');
  await waitLog(page, 'fenn:export');
  const [[req]] = await calls(page, 'fenn:export');
  assert.deepEqual([req.options.from, req.options.to], [15, 25]);
  await answer(page, { ok: false, stopped: true });
  // A range kept from before ends a frame after a whole second: the card says so.
  await page.evaluate(() => Session.edit('Range', (q) => { q.range = { in: 15, out: 25 + 1 / 30 }; }));
  await page.evaluate(() => ExportUI.open());
  assert.equal(await page.textContent('label:has(#x-range)'), 'Only the marked range (0:15 to 0:25.03)');
  await page.click('[data-cancel]');
  assert.deepEqual(errors, []);
  await context.close();
});

test('saving the frame at the playhead: Shift+S, its card, its failures, one save at a time', async () => {
  const p = project({ media: [beach], w: 720, h: 1280, main: [clip('c1', beach, 0, 60, { grade: { nodes: [] } })],
    tracks: [{ id: 't1', kind: 'text', clips: [text('hello', 0, 3)] }] });
  const { page, context, errors } = await openWith(p);
  await page.evaluate(() => {
    __answers['fenn:save-frame'] = () => new Promise((r) => { window.__saved = r; });
    Session.seek(2.5);
    Session.play();
  });
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.keyboard.press('Shift+S');
  await page.waitForFunction(() => window.__saved);
  assert.equal(await page.evaluate(() => Session.playing), false);
  assert.match(await toastText(page), /^Saving the picture at 0:0[23]\u2026$/);
  const told = await toastText(page);
  // The playhead where Shift+S paused it (the preview's clock ran from 2.5 until then).
  const at = await page.evaluate(() => Session.time);
  // While one is saved, a press does nothing: no second save, no other toast, no pause.
  const paused = await page.evaluate(() => {
    let n = 0;
    const was = Session.pause;
    Session.pause = function () { n++; return was.apply(this, arguments); };
    ExportUI.still();
    Session.pause = was;
    return n;
  });
  assert.equal(paused, 0);
  assert.equal(await toastText(page), told);
  const [[req]] = await calls(page, 'fenn:save-frame');
  assert.equal((await calls(page, 'fenn:save-frame')).length, 1);
  assert.deepEqual(Object.keys(req), ['project', 't', 'texts', 'textScales', 'grades']);
  assert.ok(at >= 2.5 && Math.abs(req.t - at) < 1e-6, req.t + ' / ' + at);
  assert.equal(req.project.name, 'Holiday');
  assert.deepEqual(req.grades, { c1: [] });
  // The texts at the project's own size.
  const size = await page.evaluate((u) => new Promise((r) => {
    const i = new Image();
    i.onload = () => r([i.width, i.height]);
    i.src = u;
  }), req.texts.hello);
  assert.deepEqual(size, [720, 1280]);
  await page.evaluate(() => window.__saved({ ok: true, file: '/home/me/Videos/Ostra Fenn/Frames/20261226 Holiday.png', name: '20261226 Holiday.png' }));
  await page.waitForSelector('[data-done]');
  const c = await card(page);
  assert.equal(c.cls, 'modal-card narrow export-card');
  assert.equal(c.title, 'Picture saved');
  assert.equal(await toastText(page), '');  // the card says it: the saving toast is gone
  assert.equal(await page.textContent('.x-file'), '20261226 Holiday.png');
  assert.equal(await page.textContent('.x-where'), 'In /home/me/Videos/Ostra Fenn/Frames');
  await page.click('[data-show]');
  assert.deepEqual(await calls(page, 'fenn:show-file'), [['/home/me/Videos/Ostra Fenn/Frames/20261226 Holiday.png']]);
  // No file manager answers: the card says so, naming the folder, and stays open.
  const none = 'No file manager answered. The file is in /home/me/Videos/Ostra Fenn/Frames.';
  for (const reply of [{ ok: false, error: none }, { $throw: none }]) {
    await page.evaluate((v) => { __answers['fenn:show-file'] = v; }, reply);
    await page.click('[data-show]');
    await page.waitForSelector('.x-where.err');
    assert.equal(await page.textContent('.x-where'), none);
    assert.equal((await card(page)).title, 'Picture saved');
    await page.evaluate(() => document.querySelector('.x-where').classList.remove('err'));
  }
  await shot(page, 'export-frame-no-file-manager');
  await page.click('[data-done]');
  assert.equal(await card(page), null);

  for (const [reply, shown] of [[{ ok: false, error: 'There is not enough free space on the disk.' }, 'There is not enough free space on the disk.'],
    [{ ok: false, error: 'Which moment?' }, 'Which moment?'], [{ $throw: 'No.' }, 'No.']]) {
    await page.evaluate((v) => { __answers['fenn:save-frame'] = v; }, reply);
    await page.evaluate(() => ExportUI.still());
    await page.waitForFunction(() => !document.getElementById('toast').hidden);
    assert.equal(await toastText(page), 'error: ' + shown);
    assert.equal(await card(page), null);
    await page.evaluate(() => { document.getElementById('toast').hidden = true; });
  }
  assert.deepEqual(errors, []);
  await context.close();
});
