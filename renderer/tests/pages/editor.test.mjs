// The editor frame in Chromium against the fake bridge and a small fake session.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serve, launch, openMain, shot, sleep, settle } from './harness.mjs';

let srv;
let browser;
before(async () => { srv = await serve(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const now = new Date().toISOString();
const clip = { id: 'c1', type: 'video', media: 'm1', start: 0, dur: 2 };
function project(extra = {}) {
  return { id: 'p1', name: 'Holiday', format: { w: 1080, h: 1920, fps: 30 }, tracks: [{ id: 't', kind: 'main', clips: [] }], media: [], ...extra };
}
const calls = (page, channel) => page.evaluate((c) => window.__calls.filter((x) => x[0] === c), channel);
const css = (page) => page.$eval('#editor', (e) => ({
  time: e.style.getPropertyValue('--ce-time'), lib: e.style.getPropertyValue('--ce-lib'), insp: e.style.getPropertyValue('--ce-insp'),
  cls: ['narrow', 'tight', 'details', 'no-scopes'].filter((c) => e.classList.contains(c)),
}));

async function openEditor({ width = 1240, height = 800, dark = false, settings = {}, p = project() } = {}) {
  const config = { settings, answers: {
    'fenn:projects': { ok: true, list: [{ id: 'p1', name: p.name, edited: now, cover: null, dur: 0, w: 1080, h: 1920 }] },
    'fenn:open': { ok: true, project: p },
  } };
  const r = await openMain(browser, srv.origin, { width, height, dark, config });
  await r.page.waitForSelector('#home-list .rec');
  await r.page.click('#home-list [data-open]');
  await r.page.waitForSelector('#editor:not([hidden])');
  return r;
}

// The editor's panels that show something (the preview and the timeline are not mounted here).
const PANELS = ['.ce-lib', '.ce-insp'];
const panelsShown = (page) => page.evaluate((all) => all.filter((s) => [...document.querySelectorAll(s + ' > *')]
  .some((e) => e.checkVisibility({ visibilityProperty: true }))), PANELS);

// Makes the editor itself w x h px by sizing the window around it.
async function sizeEditor(page, w, h) {
  const d = await page.evaluate(() => ({ w: innerWidth - editor.clientWidth, h: innerHeight - editor.clientHeight }));
  await page.setViewportSize({ width: w + d.w, height: h + d.h });
  await settle(page);
  assert.deepEqual(await page.evaluate(() => [editor.clientWidth, editor.clientHeight]), [w, h]);
}

test('opening folds the side menu without saving it; closing saves and gives it back', async () => {
  for (const dark of [false, true]) {
    for (const [width, height] of [[1240, 800], [680, 560]]) {
      const { page, context, errors } = await openEditor({ width, height, dark, p: project({ name: 'Trip <b>1</b>' }) });
      if (width === 1240) assert.match(await page.$eval('.app', (a) => a.className), /tucked/);
      assert.equal(await page.inputValue('.ce-title'), 'Trip <b>1</b>');
      assert.equal(await page.textContent('.ce-saved'), 'Saved');
      assert.equal(await page.$eval('#fr-theme', (t) => !!t.closest('.ce-actions')), true);
      assert.equal(await page.$eval('main', (m) => m.inert), true);
      assert.equal(await page.getAttribute('[data-do="export"]', 'title'), 'Save the video as a file (Ctrl+E)');
      assert.equal(await page.getAttribute('.ce-back', 'title'), 'Back to your projects (Ctrl+Shift+W)');
      await shot(page, `editor-${width}x${height}-${dark ? 'dark' : 'light'}`);
      await page.click('.ce-back');
      await page.waitForSelector('#editor', { state: 'hidden' });
      assert.doesNotMatch(await page.$eval('.app', (a) => a.className), width === 1240 ? /tucked/ : /$^/);
      assert.equal(await page.$eval('#fr-theme', (t) => !!t.closest('.top-end')), true);
      assert.equal('sideHidden' in (await page.evaluate(() => window.__settings())), false);
      assert.deepEqual(await page.evaluate(() => Session.calls.map((c) => c[0])), ['open', 'pause', 'close']);
      assert.deepEqual(errors, []);
      await context.close();
    }
  }
});

// The page is at its busiest right after an open, and may not draw again for seconds: whatever it
// shows first must be where everything stays.
test('opening with motion: the editor is laid out where it stays from its first frame; the menu button still slides', async () => {
  const { page, context } = await openMain(browser, srv.origin, { config: { answers: { 'fenn:open': { ok: true, project: project() } } } });
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  await settle(page);
  await page.evaluate(() => {
    window.__boxes = () => Object.fromEntries(['.ed-top', '.ce-lib', '.ce-stage', '.ce-insp', '.ce-time'].map((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return [s, [r.x, r.y, r.width, r.height].map(Math.round).join(',')];
    }));
  });
  const boxes = () => window.__boxes();
  // The frame the opening shows first, before the project is read, is where everything stays.
  const first = await page.evaluate(() => new Promise((done) => {
    new MutationObserver((_, watch) => {
      if (!editor.hidden) { watch.disconnect(); done(window.__boxes()); }
    }).observe(editor, { attributes: true, attributeFilter: ['hidden'] });
    Editor.open('p1');
  }));
  await page.waitForFunction(() => Editor.isOpen());
  // Every slide and fade run to its end, and the layout that follows.
  await page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
  await settle(page);
  assert.deepEqual(await page.evaluate(boxes), first);
  assert.match(await page.$eval('.app', (a) => a.className), /tucked/);
  // The slide may be over by the time a busy machine looks, so its start is heard instead.
  await page.$eval('.side', (s) => { window.__slid = false; s.addEventListener('transitionrun', () => { window.__slid = true; }); });
  await page.click('.fr-toggle');
  await page.waitForFunction(() => window.__slid === true, null, { timeout: 5000 }).catch(() => {});
  assert.ok(await page.evaluate(() => window.__slid), 'the person\'s own toggle slides');
  await context.close();
});

test('a close whose save is refused or fails keeps the editor open with its project', async () => {
  for (const [answer, error, said] of [
    [false, null, 'The project could not be saved. The disk said no.'],
    [false, 'The project couldn\u2019t be saved: something in it is missing.', 'The project could not be saved. Something in it is missing.'],
    ['throw', null, 'The project could not be saved. The disk is full.'],
  ]) {
    const { page, context } = await openEditor();
    await page.evaluate(([a, e]) => { Session.closeAnswer = a; if (e) Session.closeError = e; }, [answer, error]);
    await page.click('.ce-back');
    await settle(page);
    assert.equal(await page.isVisible('#editor'), true, String(answer));
    assert.equal(await page.evaluate(() => Editor.isOpen() && Session.project.id), 'p1');
    assert.equal(await page.getAttribute('#toast', 'class'), 'toast err');
    assert.equal(await page.textContent('#toast'), said);
    assert.equal(await page.textContent('.ce-saved'), 'Not saved');
    assert.deepEqual(await panelsShown(page), PANELS);
    // The Projects row tries again; once the save goes through the projects show.
    await page.evaluate(() => { Session.closeAnswer = true; });
    await page.click('.side-row[data-view="home"]');
    await page.waitForSelector('#editor', { state: 'hidden' });
    assert.equal(await page.isVisible('#view-home'), true);
    await context.close();
  }
});

test('layout: remembered sizes within their bounds, dividers, and narrow and tight editors', async () => {
  const { page, context } = await openEditor({ width: 1300, height: 800 });
  await sizeEditor(page, 1180, 700);
  assert.deepEqual(await css(page), { time: '252px', lib: '328px', insp: '300px', cls: [] });
  const div = await page.$('[data-div="lib"]');
  const b = await div.boundingBox();
  await page.mouse.move(b.x + 6, b.y + b.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + 6 + 400, b.y + b.height / 2, { steps: 4 });
  await page.mouse.up();
  assert.equal((await css(page)).lib, '460px');
  await page.waitForFunction(() => window.__settings().editorSizes);
  assert.deepEqual((await page.evaluate(() => window.__settings())).editorSizes, { time: 0, lib: 460, insp: 300 });
  await page.dblclick('[data-div="lib"]');
  assert.equal((await css(page)).lib, '328px');
  await page.focus('[data-div="insp"]');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  assert.equal((await css(page)).insp, '332px');
  await page.focus('[data-div="time"]');
  await page.keyboard.press('ArrowUp');
  assert.equal((await css(page)).time, '268px');

  await sizeEditor(page, 900, 700);
  assert.deepEqual((await css(page)).cls, ['narrow', 'no-scopes']);
  assert.equal(await page.isVisible('.ce-insp'), false);
  await page.evaluate(() => Session.select(['c1']));
  assert.equal(await page.isVisible('.ce-insp'), true, 'a pick outside the library shows the settings');
  await page.evaluate(() => Session.select([]));
  assert.equal(await page.isVisible('.ce-insp'), false);
  await page.dispatchEvent('.ce-lib', 'pointerdown');
  await page.evaluate(() => Session.select(['c1']));
  assert.equal(await page.isVisible('.ce-insp'), false, 'a pick in the library must not cover it');
  await sizeEditor(page, 700, 600);
  assert.deepEqual((await css(page)).cls, ['narrow', 'tight', 'no-scopes']);
  await context.close();
});

test('a kept timeline height is bounded by the editor\'s height', async () => {
  const { page, context } = await openEditor({ width: 1300, height: 800, settings: { editorSizes: { time: 900, lib: -5, insp: 'x' } } });
  await sizeEditor(page, 1180, 600);
  assert.deepEqual(await css(page), { time: '286px', lib: '328px', insp: '300px', cls: [] });
  await sizeEditor(page, 1180, 400);
  assert.equal((await css(page)).time, '150px');
  await context.close();
});

// The name field's text against the room inside it, as the field's own font lays it out.
const nameFit = (page) => page.$eval('.ce-title', (f) => {
  const cs = getComputedStyle(f);
  const probe = document.createElement('span');
  probe.style.cssText = 'position: absolute; visibility: hidden; white-space: pre';
  probe.style.font = cs.font;
  probe.style.letterSpacing = cs.letterSpacing;
  probe.textContent = f.value;
  document.body.append(probe);
  const text = probe.getBoundingClientRect().width;
  probe.remove();
  return { text, room: f.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight), width: f.getBoundingClientRect().width };
});

test('the name in the bar shows whole, opened and renamed, at 1600 x 1000 and 1280 x 720, light and dark', async () => {
  // Names whose width in the bar's font ends just past a whole pixel, and just before one.
  const names = ['Lake trip', 'Land renamed', 'Ill', 'Weekend at the lake, 2026', 'Mmmm Wwww'];
  for (const [width, height] of [[1600, 1000], [1280, 720]]) {
    for (const dark of [false, true]) {
      const { page, context } = await openEditor({ width, height, dark, p: project({ name: 'Lake trip' }) });
      const look = `${width}x${height} ${dark ? 'dark' : 'light'}`;
      for (const name of names) {
        if (name !== 'Lake trip') {
          await page.fill('.ce-title', name);
          await page.keyboard.press('Enter');
          await settle(page);
        }
        assert.equal(await page.inputValue('.ce-title'), name);
        const fit = await nameFit(page);
        assert.ok(fit.text <= fit.room, `${look} "${name}": ${JSON.stringify(fit)}`);
        if (fit.width > 60) assert.ok(fit.room - fit.text < 1, `${look} "${name}" gets no more than the next whole pixel: ${JSON.stringify(fit)}`);
        if (name === 'Lake trip') await shot(page, `editor-name-${width}x${height}-${dark ? 'dark' : 'light'}`);
      }
      await context.close();
    }
  }
});

test('name, undo and redo, Export with an empty timeline, and the keys of the editor', async () => {
  const { page, context } = await openEditor();
  assert.equal(await page.isDisabled('[data-do="undo"]'), true);
  await page.fill('.ce-title', '   ');
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('.ce-title'), 'Holiday');
  assert.deepEqual(await calls(page, 'fenn:rename'), []);
  await page.fill('.ce-title', 'Summer');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(await calls(page, 'fenn:rename'), [['fenn:rename', 'p1', 'Summer']]);
  assert.deepEqual(await page.evaluate(() => Session.calls.filter((c) => c[0] === 'edit')), [['edit', 'Rename']]);
  assert.equal(await page.textContent('.ce-saved'), 'Saving');
  assert.equal(await page.isDisabled('[data-do="undo"]'), false);
  await page.click('[data-do="undo"]');
  assert.equal(await page.inputValue('.ce-title'), 'Holiday');
  assert.equal(await page.isDisabled('[data-do="redo"]'), false);
  await page.evaluate(() => { window.__answers['fenn:rename'] = { ok: false, error: 'That project isn\u2019t there any more.' }; });
  await page.fill('.ce-title', 'Other');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.equal(await page.textContent('#toast'), 'That project isn\u2019t there any more.');
  await page.evaluate(() => { window.__answers['fenn:rename'] = { $throw: 'The disk said no.' }; });
  await page.fill('.ce-title', 'Again');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.equal(await page.textContent('#toast'), 'The disk said no.');

  await page.click('[data-do="export"]');
  assert.equal(await page.textContent('#toast'), 'Add something to the timeline first.');
  await page.evaluate(() => { document.getElementById('toast').hidden = true; });
  await page.keyboard.press('Control+KeyE');
  assert.equal(await page.textContent('#toast'), 'Add something to the timeline first.');
  await page.evaluate(() => window.__emit('menu:file', 'new'));
  assert.equal(await page.textContent('#toast'), 'Go back to your projects first, then make a new one.');
  // No editor action has Ctrl+N: nothing opens.
  await page.keyboard.press('Control+KeyN');
  assert.equal(await page.evaluate(() => window.modalOpen), false);
  await page.keyboard.press('Control+Shift+KeyW');
  await page.waitForSelector('#editor', { state: 'hidden' });
  await page.evaluate(() => window.__emit('menu:file', 'export'));
  assert.equal(await page.textContent('#toast'), 'Open a project first.');
  await context.close();
});

test('missing media give one toast; a project with clips is covered when it closes', async () => {
  const one = await openEditor({ p: project({ media: [{ id: 'm1', name: 'beach.mp4', missing: true }, { id: 'm2', name: 'ok.mp4' }] }) });
  assert.equal(await one.page.textContent('#toast'), '\u201Cbeach.mp4\u201D was moved or deleted. Click it on the left to find it again.');
  await one.context.close();
  const p = project({ tracks: [{ id: 't', kind: 'main', clips: [clip] }], media: [{ id: 'm1', name: 'a', missing: true }, { id: 'm2', name: 'b', missing: true }] });
  const two = await openEditor({ p });
  assert.equal(await two.page.textContent('#toast'), '2 files were moved or deleted. Click them on the left to find them again.');
  await two.page.evaluate(() => {
    window.Stage = { cover: async () => 'data:image/jpeg;base64,AA==' };
    window.__answers['fenn:cover'] = () => new Promise((r) => { window.__coverWritten = () => r({ ok: true }); });
  });
  const listed = async () => (await calls(two.page, 'fenn:projects')).length;
  const lists = await listed();
  assert.deepEqual(await panelsShown(two.page), PANELS);
  await two.page.click('.ce-back');
  await two.page.waitForFunction(() => !!window.__coverWritten);
  await settle(two.page);
  assert.equal(await listed(), lists, 'the projects page asks for its list only once the cover is written');
  // The session has let the project go: the editor, still there, shows no empty project meanwhile.
  assert.equal(await two.page.evaluate(() => Session.project), null);
  assert.equal(await two.page.isVisible('#editor'), true);
  assert.deepEqual(await panelsShown(two.page), []);
  await two.page.evaluate(() => window.__coverWritten());
  await two.page.waitForSelector('#editor', { state: 'hidden' });
  await settle(two.page);
  assert.equal(await listed(), lists + 1);
  assert.deepEqual(await calls(two.page, 'fenn:cover'), [['fenn:cover', 'p1', 'data:image/jpeg;base64,AA==']]);
  await two.context.close();
});

// The press on a card shows the editor's frame with the project's name and a loading state at
// once, before the project is read (which may be slow) and before its panels are set up.
test('opening from a card: the frame and "Opening the project" at once, then the project; a refused open takes the frame away', async () => {
  const p = project({ name: 'Lake trip' });
  for (const [width, height, dark] of [[1280, 720, false], [1600, 1000, true]]) {
    for (const outcome of ['opens', 'refused']) {
      const { page, context, errors } = await openMain(browser, srv.origin, { width, height, dark, config: { answers: {
        'fenn:projects': { ok: true, list: [{ id: 'p1', name: 'Lake trip', edited: now, cover: null, dur: 0, w: 1080, h: 1920 }] },
      } } });
      await page.waitForSelector('#home-list .rec');
      await page.evaluate(() => { window.__answers['fenn:open'] = () => new Promise((r) => { window.__answerOpen = r; }); });
      await page.click('#home-list [data-open]');
      await page.waitForFunction(() => typeof window.__answerOpen === 'function');
      await settle(page);
      const look = `${width}x${height} ${dark ? 'dark' : 'light'}`;
      const seen = () => page.evaluate(() => {
        const shown = (sel) => { const e = document.querySelector(sel); return !!e && e.checkVisibility({ visibilityProperty: true }); };
        return { editor: !editor.hidden, name: document.querySelector('.ce-title') && document.querySelector('.ce-title').value,
          loading: shown('.ce-opening') ? document.querySelector('.ce-opening').textContent : null,
          panels: ['.ce-lib > *', '.ce-insp > *', '.ce-time > *'].filter((s) => [...document.querySelectorAll(s)].some((e) => e.checkVisibility({ visibilityProperty: true }))),
          tucked: document.querySelector('.app').classList.contains('tucked') };
      });
      assert.deepEqual(await seen(), { editor: true, name: 'Lake trip', loading: 'Opening the project\u2026', panels: [], tucked: true }, look);
      assert.equal(await page.evaluate(() => Editor.isOpen()), false, 'no project is open yet');
      if (outcome === 'opens') await shot(page, `editor-opening-${width}x${height}-${dark ? 'dark' : 'light'}`);
      await page.evaluate((r) => window.__answerOpen(r), outcome === 'opens' ? { ok: true, project: p } : { ok: false, error: 'That project is gone.' });
      await settle(page);
      if (outcome === 'opens') {
        assert.equal(await page.evaluate(() => Editor.isOpen()), true);
        assert.deepEqual(await seen(), { editor: true, name: 'Lake trip', loading: null, panels: ['.ce-lib > *', '.ce-insp > *'], tucked: true }, look);
      } else {
        assert.equal(await page.isVisible('#editor'), false);
        assert.equal(await page.isVisible('#view-home'), true);
        assert.equal(await page.textContent('#toast'), 'That project is gone.');
        assert.doesNotMatch(await page.$eval('.app', (a) => a.className), /tucked/);
        assert.equal(await page.$eval('main', (m) => m.inert), false);
      }
      assert.deepEqual(errors, []);
      await context.close();
    }
  }
});

test('Export pressed while the project opens acts once it is open; a refused open forgets it', async () => {
  for (const outcome of ['opens', 'refused']) {
    const { page, context } = await openMain(browser, srv.origin, { config: { answers: {
      'fenn:projects': { ok: true, list: [{ id: 'p1', name: 'Lake trip', edited: now, cover: null, dur: 0, w: 1080, h: 1920 }] },
    } } });
    await page.waitForSelector('#home-list .rec');
    await page.evaluate(() => { window.__answers['fenn:open'] = () => new Promise((r) => { window.__answerOpen = r; }); });
    await page.click('#home-list [data-open]');
    await page.waitForFunction(() => typeof window.__answerOpen === 'function');
    await page.click('[data-do="export"]');
    assert.equal(await page.isVisible('#toast'), false);
    await page.evaluate((r) => window.__answerOpen(r), outcome === 'opens' ? { ok: true, project: project() } : { ok: false, error: 'That project is gone.' });
    await settle(page);
    assert.equal(await page.textContent('#toast'), outcome === 'opens' ? 'Add something to the timeline first.' : 'That project is gone.');
    await context.close();
  }
});

test('a failed open leaves the projects page as it was', async () => {
  const { page, context } = await openMain(browser, srv.origin, { config: { answers: {
    'fenn:projects': { ok: true, list: [{ id: 'p1', name: 'Gone', edited: now, cover: null, dur: 0, w: 1080, h: 1920 }] },
    'fenn:open': { ok: false, error: 'That project is gone.' },
  } } });
  await page.waitForSelector('#home-list .rec');
  await page.click('#home-list [data-open]');
  await settle(page);
  assert.equal(await page.isVisible('#editor'), false);
  assert.equal(await page.textContent('#toast'), 'That project is gone.');
  assert.doesNotMatch(await page.$eval('.app', (a) => a.className), /tucked/);
  await context.close();
});

test('files from outside and dropped files go to the open project; the quit hook saves through the session', async () => {
  const { page, context } = await openEditor();
  await page.evaluate(() => {
    window.taken = [];
    window.Library = { take: (a) => window.taken.push(a) };
    window.__answers['fenn:dropped'] = { ok: true, media: [{ name: 'x.mp4', kind: 'video' }], skipped: [] };
  });
  await page.evaluate(() => window.__emit('fenn:open-files', { media: [{ name: 'a.mp4', kind: 'video' }], skipped: [] }));
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['x'], 'x.mp4', { type: 'video/mp4' }));
    window.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, cancelable: true }));
    window.coverShown = !document.querySelector('.ce-drop').hidden;
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, cancelable: true }));
  });
  await settle(page);
  assert.equal(await page.evaluate(() => window.coverShown), true);
  assert.deepEqual(await page.evaluate(() => window.taken.map((a) => [a.ok, a.media[0].name])), [[true, 'a.mp4'], [true, 'x.mp4']]);
  assert.deepEqual(await calls(page, 'fenn:dropped'), [['fenn:dropped', { project: 'p1' }]]);
  assert.equal(await page.evaluate(() => FennApp.saveNow()), true);
  assert.equal(await page.evaluate(() => Session.calls.some((c) => c[0] === 'save')), true);
  await context.close();
});

test('a page loaded again with a project open opens it as it is on disk; closing forgets it', async () => {
  const { page, context, errors } = await openEditor();
  assert.equal(await page.evaluate(() => location.hash), '#project=p1');
  await page.reload();
  await page.waitForSelector('#editor:not([hidden])');
  assert.deepEqual(await calls(page, 'fenn:open'), [['fenn:open', 'p1']]);  // the calls of the new page
  assert.equal(await page.inputValue('.ce-title'), 'Holiday');
  await page.click('.ce-back');
  await page.waitForSelector('#editor', { state: 'hidden' });
  assert.equal(await page.evaluate(() => location.hash), '');
  // A project that can't be opened any more leaves the projects page, and the address forgets it.
  await page.evaluate(() => { history.replaceState(null, '', '#project=gone'); });
  await page.addInitScript(() => { window.__answers['fenn:open'] = { ok: false, error: 'That project isn\'t there any more.' }; });
  await page.reload();
  await page.waitForFunction(() => window.FennApp && location.hash === '');
  assert.equal(await page.$eval('#editor', (e) => e.hidden), true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('keys in the editor: held keys repeat only where they should, fields keep their letters, the Color page', async () => {
  const { page, context } = await openEditor();
  await page.evaluate(() => {
    window.ran = [];
    for (const id of ['frame.next', 'trim.start', 'copy']) FennKeys.do(id, () => window.ran.push(id));
    window.Color = {
      on: false, log: [],
      isOn() { return this.on; }, enter(places) { this.on = true; this.log.push('enter:' + Object.keys(places).join(',')); },
      leave() { this.on = false; this.log.push('leave'); }, clearView() { this.log.push('clear'); }, takes: () => false,
    };
  });
  const press = (code, repeat = false) => page.evaluate(([c, r]) => {
    document.body.dispatchEvent(new KeyboardEvent('keydown', { code: c, key: c, repeat: r, bubbles: true, cancelable: true }));
  }, [code, repeat]);
  await press('ArrowRight');
  await press('ArrowRight', true);
  await press('ArrowRight', true);
  await press('KeyQ');
  await press('KeyQ', true);
  assert.deepEqual(await page.evaluate(() => window.ran), ['frame.next', 'frame.next', 'frame.next', 'trim.start']);

  // A copy from the system's Edit menu right after the key does not run twice.
  await page.keyboard.press('Control+KeyC');
  await page.evaluate(() => document.dispatchEvent(new Event('copy', { bubbles: true, cancelable: true })));
  assert.deepEqual((await page.evaluate(() => window.ran)).filter((x) => x === 'copy'), ['copy']);

  await page.focus('.ce-title');
  await page.keyboard.press('KeyC');
  assert.equal(await page.evaluate(() => window.Color.on), false, 'C in a field types a letter');
  await page.keyboard.press('Escape');
  await page.keyboard.press('KeyC');
  assert.equal(await page.evaluate(() => window.Color.on), true);
  assert.match(await page.$eval('#editor', (e) => e.className), /\bcolor\b/);
  assert.equal(await page.getAttribute('[data-mode="color"]', 'aria-pressed'), 'true');
  assert.deepEqual(await page.evaluate(() => window.Color.log), ['enter:panel,scopes,stage']);
  await page.click('[data-do="export"]');
  assert.deepEqual((await page.evaluate(() => window.Color.log)).at(-1), 'clear');
  await page.click('[data-mode="edit"]');
  assert.equal(await page.evaluate(() => window.Color.on), false);
  assert.doesNotMatch(await page.$eval('#editor', (e) => e.className), /\bcolor\b/);
  await context.close();
});

test('Space after a click on a switch, a button or a chip plays; after Tab it presses the control', async () => {
  const { page, context } = await openEditor();
  await page.evaluate(() => {
    window.played = 0;
    window.pressed = [];
    FennKeys.do('play', () => { window.played += 1; });
    const box = document.querySelector('.ce-insp');
    box.insertAdjacentHTML('beforeend', '<label class="in-toggle" id="duck"><span>Lower music when someone talks</span>' +
      '<input type="checkbox" checked></label><button type="button" id="btn">Reset</button>' +
      '<button type="button" class="chip" role="button" id="chip">2x</button><input type="checkbox" id="after">');
    for (const b of box.querySelectorAll('#btn, #chip')) b.addEventListener('click', () => window.pressed.push(b.id));
  });
  const state = () => page.evaluate(() => [window.played, document.querySelector('#duck input').checked,
    document.getElementById('after').checked, window.pressed.slice()]);
  // A click on the switch's words, then on the switch itself: it stays as it is and Space plays.
  await page.click('#duck span');
  assert.deepEqual(await state(), [0, false, false, []]);
  await page.click('#duck input');
  assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('#duck input')), true);
  await page.keyboard.press('Space');
  await page.keyboard.press('Space');
  assert.deepEqual(await state(), [2, true, false, []]);
  for (const id of ['#btn', '#chip']) {
    await page.click(id);
    await page.keyboard.press('Space');
  }
  assert.deepEqual(await state(), [4, true, false, ['btn', 'chip']]);
  // A press on something that keeps the focus where it was (as the picture does) changes nothing.
  await page.evaluate(() => {
    const pad = document.createElement('div');
    pad.id = 'pad';
    pad.style.cssText = 'position:fixed;left:0;top:0;width:40px;height:40px;z-index:99';
    pad.addEventListener('mousedown', (e) => e.preventDefault());
    document.body.append(pad);
  });
  await page.click('#pad');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'chip');
  await page.keyboard.press('Space');
  assert.deepEqual(await state(), [5, true, false, ['btn', 'chip']]);
  await page.evaluate(() => document.getElementById('pad').remove());
  await page.click('#chip');
  assert.deepEqual(await state(), [5, true, false, ['btn', 'chip', 'chip']]);
  // Tab moves the focus by the keyboard: Space is the control's own again.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'after');
  await page.keyboard.press('Space');
  assert.deepEqual(await state(), [5, true, true, ['btn', 'chip', 'chip']]);
  await context.close();
});
