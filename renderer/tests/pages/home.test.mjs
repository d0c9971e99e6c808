// The projects page and Settings in Chromium against the fake bridge.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serve, launch, openMain, shot, sleep, settle, bridgeScript, undrawable } from './harness.mjs';

let srv;
let browser;
before(async () => { srv = await serve(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const now = new Date().toISOString();
function rows(n) {
  return Array.from({ length: n }, (_, i) => ({ id: 'p' + i, name: 'Project ' + i, edited: now, cover: null, dur: 10, w: 1080, h: 1920 }));
}
const calls = (page, channel) => page.evaluate((c) => window.__calls.filter((x) => x[0] === c), channel);
const cardNames = (page) => page.$$eval('#home-list .rec-name', (els) => els.map((e) => e.value));

test('cards: shapes, clocks and names as text; light and dark at both window sizes', async () => {
  const list = [
    { id: 'a', name: '<img src=x onerror="window.hit=1">Beach', edited: now, cover: null, dur: 3725, w: 1920, h: 1080 },
    { id: 'b', name: 'Square', edited: now, cover: null, dur: 59.6, w: 1000, h: 1000 },
    { id: 'c', name: 'Odd', edited: '2024-03-04T15:07:00Z', cover: null, dur: 0, w: 1234, h: 567 },
    { id: 'd', name: 'Tall', edited: now, cover: null, dur: 12, w: 1080, h: 1350 },
  ];
  for (const [width, height] of [[1240, 800], [680, 560]]) {
    for (const dark of [false, true]) {
      const { page, context, errors } = await openMain(browser, srv.origin, { width, height, dark, config: { answers: { 'fenn:projects': { ok: true, list } } } });
      await page.waitForSelector('#home-list .rec');
      const lines = await page.$$eval('#home-list .rec', (els) => els.map((e) => [e.querySelector('.rec-dur')?.textContent ?? '', e.querySelector('.rec-line').textContent.split(' \u00B7 ')[1]]));
      assert.deepEqual(lines, [['1:02:05', '16:9'], ['1:00', '1:1'], ['', '1234 \u00D7 567'], ['0:12', '4:5']]);
      assert.equal((await cardNames(page))[0], list[0].name);
      assert.equal(await page.evaluate(() => window.hit), undefined);
      assert.equal(await page.isVisible('#home-search'), false);
      // The kit's font comes from the pages, not from the machine.
      const loaded = await page.evaluate(() => [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'DM Sans' && f.status === 'loaded').map((f) => f.weight));
      assert.ok(loaded.includes('400') && loaded.includes('700'), loaded.join(' '));
      await shot(page, `projects-${width}x${height}-${dark ? 'dark' : 'light'}`);
      assert.deepEqual(errors, []);
      await context.close();
    }
  }
});

test('search shows past six projects and stays while words are typed', async () => {
  const { page, context } = await openMain(browser, srv.origin, { config: { answers: { 'fenn:projects': { ok: true, list: rows(7) } } } });
  await page.waitForSelector('#home-list .rec');
  assert.equal(await page.isVisible('#home-search'), true);
  await page.fill('#home-search', 'project 1');
  assert.deepEqual(await cardNames(page), ['Project 1']);
  await page.fill('#home-search', 'nothing like it');
  assert.equal(await page.isVisible('#home-none'), true);
  // Deleting down to six while words are typed keeps the field.
  await page.evaluate(() => { window.__answers['fenn:projects'] = { ok: true, list: window.__answers['fenn:projects'].list.slice(0, 6) }; });
  await page.evaluate(() => Home.refresh());
  await settle(page);
  assert.equal(await page.isVisible('#home-search'), true);
  await page.fill('#home-search', '');
  assert.equal(await page.isVisible('#home-search'), false);
  await context.close();
});

test('empty state, rename in place, the card menu, duplicate and delete to the Trash', async () => {
  const empty = await openMain(browser, srv.origin);
  await empty.page.waitForSelector('#home-empty:not([hidden])');
  assert.equal(await empty.page.isVisible('#home-new'), false);
  await shot(empty.page, 'projects-empty-light');
  await empty.context.close();

  const { page, context } = await openMain(browser, srv.origin, { config: { answers: { 'fenn:projects': { ok: true, list: rows(2) } } } });
  await page.waitForSelector('#home-list .rec');
  const name = '#home-list .rec[data-id="p0"] .rec-name';
  await page.fill(name, '   ');
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue(name), 'Project 0');
  await page.fill(name, 'Changed');
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue(name), 'Project 0');
  assert.deepEqual(await calls(page, 'fenn:rename'), []);
  await page.evaluate(() => { window.__answers['fenn:rename'] = { ok: false, error: 'That name is taken.' }; });
  await page.fill(name, 'Taken');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.equal(await page.inputValue(name), 'Project 0');
  assert.equal(await page.textContent('#toast'), 'That name is taken.');
  await page.evaluate(() => { window.__answers['fenn:rename'] = { ok: true, edited: 'x' }; });
  await page.fill(name, '  Good name ');
  await page.click('#home-list .rec[data-id="p1"] .rec-line');
  await settle(page);
  assert.deepEqual((await calls(page, 'fenn:rename')).at(-1), ['fenn:rename', 'p0', 'Good name']);
  assert.equal(await page.inputValue(name), 'Good name');

  await page.click('#home-list .rec[data-id="p1"] .rec-pic', { button: 'right' });
  assert.deepEqual(await page.$$eval('.menu button', (b) => b.map((x) => x.textContent)), ['Open', 'Rename', 'Duplicate', 'Delete']);
  assert.deepEqual(await page.$$eval('.menu button', (b) => b.map((x) => !!x.querySelector('svg'))), [true, true, true, true], 'every row has its icon');
  await page.click('.menu button:has-text("Duplicate")');
  await settle(page);
  assert.deepEqual((await calls(page, 'fenn:duplicate')).at(-1), ['fenn:duplicate', 'p1']);

  // The picture's "Open" label stays on the picture, clear of the name under it.
  await page.hover('#home-list .rec[data-id="p1"] .rec-pic');
  await page.waitForSelector('.fr-tip:not([hidden])');
  const [tipBox, picBox, nameBox] = await Promise.all(['.fr-tip', '#home-list .rec[data-id="p1"] .rec-pic', '#home-list .rec[data-id="p1"] .rec-name']
    .map((sel) => page.$eval(sel, (e) => e.getBoundingClientRect().toJSON())));
  assert.equal(await page.textContent('.fr-tip'), 'Open');
  assert.ok(tipBox.bottom <= picBox.bottom && tipBox.top >= picBox.top && tipBox.bottom <= nameBox.top, JSON.stringify([tipBox, picBox, nameBox]));
  await page.hover('#home-list .rec[data-id="p1"]');
  await page.click('#home-list .rec[data-id="p1"] [data-more]');
  // The menu hangs from its button: their right edges meet, 6 px below it.
  const [menuBox, moreBox] = await Promise.all([page.$eval('.menu', (m) => m.getBoundingClientRect().toJSON()),
    page.$eval('#home-list .rec[data-id="p1"] [data-more]', (b) => b.getBoundingClientRect().toJSON())]);
  assert.ok(Math.abs(menuBox.right - moreBox.right) < 1 && Math.abs(menuBox.top - moreBox.bottom - 6) < 1, JSON.stringify([menuBox, moreBox]));
  await page.click('.menu button:has-text("Delete")');
  assert.equal(await page.textContent('#modal-card h2'), 'Delete \u201CProject 1\u201D?');
  assert.match(await page.textContent('#modal-card p'), /goes to the Trash\./);
  await shot(page, 'projects-delete-light');
  await page.click('#modal-card button:has-text("Cancel")');
  assert.deepEqual(await calls(page, 'fenn:remove'), []);
  await page.click('#home-list .rec[data-id="p1"]', { button: 'right', position: { x: 30, y: 30 } });
  await page.click('.menu button:has-text("Delete")');
  await page.click('#modal-card button:has-text("Delete")');
  await settle(page);
  assert.deepEqual(await calls(page, 'fenn:remove'), [['fenn:remove', 'p1']]);
  assert.equal(await page.textContent('#toast'), 'The project is in the Trash.');
  await context.close();
});

test('New project: the four shapes, the last shape picked, one project at a time', async () => {
  const before = `window.__fakeConfig.answers = Object.assign({}, window.__fakeConfig.answers, {});
    window.__newGate = new Promise((r) => { window.__openGate = r; });`;
  const { page, context } = await openMain(browser, srv.origin, { before, config: { settings: { newShape: '16:9' } } });
  await page.evaluate(() => {
    window.__answers['fenn:new'] = async (req) => { await window.__newGate; return { ok: true, project: { id: 'n1', name: req.name || 'My video', format: req.format, tracks: [], media: [] } }; };
  });
  await page.click('#home-empty [data-new]');
  assert.deepEqual(await page.$$eval('.shape .shape-name', (e) => e.map((x) => x.textContent)), ['9:16', '16:9', '1:1', '4:5']);
  assert.equal(await page.textContent('.shape.on .shape-name'), '16:9');
  const boxes = await page.$$eval('.shape-box span', (e) => e.map((x) => [x.offsetWidth, x.offsetHeight]));
  assert.deepEqual(boxes, [[30, 54], [54, 30], [54, 54], [43, 54]]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'new-name');
  for (const dark of [false, true]) {
    await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
    await shot(page, 'new-project-' + (dark ? 'dark' : 'light'));
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await page.click('.shape:has-text("1:1")');
  await page.fill('#new-name', '  Holiday ');
  await page.click('[data-create]');
  await page.evaluate(() => Home.makeFrom({ media: [{ name: 'b.mp4', kind: 'video', w: 100, h: 100 }], skipped: [] }));
  await page.evaluate(() => window.__openGate());
  await page.waitForSelector('#editor:not([hidden])');
  const made = await calls(page, 'fenn:new');
  assert.deepEqual(made, [['fenn:new', { name: 'Holiday', format: { w: 1080, h: 1080, fps: 30, bg: '#000000' } }]]);
  assert.equal((await page.evaluate(() => window.__settings())).newShape, '1:1');
  await context.close();
});

test('New project: keys the page is given after the press on Create still make the name', async () => {
  // The web view passes keys on one at a time and a press of the mouse by itself, so on a busy
  // machine the click comes before the last letters typed; their stamps say they came first.
  const before = `window.__infoGate = new Promise((r) => { window.__openInfo = r; });`;
  const { page, context } = await openMain(browser, srv.origin, { before });
  await page.evaluate(() => {
    window.__answers['fenn:new'] = (req) => ({ ok: true, project: { id: 'n2', name: req.name, format: req.format, tracks: [], media: [] } });
  });
  await page.click('#home-empty [data-new]');
  await page.fill('#new-name', 'Holid');
  await page.evaluate(() => {
    const info = window.__answers['app:info'];
    window.__answers['app:info'] = async () => { await window.__infoGate; return info; };
  });
  const cdp = await context.newCDPSession(page);
  const box = await page.locator('[data-create]').boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const pressed = Date.now() / 1000 + 30;
  for (const type of ['mousePressed', 'mouseReleased']) {
    await cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1, timestamp: pressed });
  }
  assert.equal(await page.evaluate(() => document.activeElement.id), 'new-name');
  await page.keyboard.type('ay');
  // A key pressed after Create is no part of the name.
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'x', code: 'KeyX', text: 'x', windowsVirtualKeyCode: 88, timestamp: pressed + 0.01 });
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'x', code: 'KeyX', windowsVirtualKeyCode: 88, timestamp: pressed + 0.02 });
  assert.deepEqual(await calls(page, 'fenn:new'), []);
  await page.evaluate(() => window.__openInfo());
  await page.waitForSelector('#editor:not([hidden])');
  assert.deepEqual((await calls(page, 'fenn:new')).map((c) => c[1].name), ['Holiday']);
  await context.close();
});

test('a project from files: the nearest shape, the name, and what cannot be used', async () => {
  const { page, context } = await openMain(browser, srv.origin, { config: { settings: { newShape: '4:5' } } });
  await page.evaluate(() => {
    window.__answers['fenn:new'] = (req) => ({ ok: true, project: { id: 'n', name: req.name, format: req.format, tracks: [], media: [] } });
  });
  const made = async (found) => {
    await page.evaluate(async (f) => { window.__calls.length = 0; Home.makeFrom(f); await new Promise((r) => setTimeout(r, 30)); if (Editor.isOpen()) await Editor.close(); }, found);
    return (await calls(page, 'fenn:new')).map((c) => [c[1].name, c[1].format.w + 'x' + c[1].format.h]);
  };
  assert.deepEqual(await made({ media: [{ name: 'clip.one.MOV', kind: 'video', w: 720, h: 1280 }], skipped: [] }), [['clip.one', '1080x1920']]);
  assert.deepEqual(await made({ media: [{ name: 'song.mp3', kind: 'audio', w: 0, h: 0 }], skipped: [] }), [['song', '1080x1350']]);
  assert.deepEqual(await made({ media: [{ name: 'a.mp3', kind: 'audio' }, { name: 'wide.jpg', kind: 'image', w: 4000, h: 2000 }], skipped: [] }), [['wide', '1920x1080']]);
  assert.deepEqual(await made({ media: [], skipped: [{ name: 'a.txt', why: 'It\u2019s no video.' }, { name: 'b.doc', why: 'Nope.' }] }), []);
  assert.equal(await page.textContent('#toast'), '\u201Ca.txt\u201D can\'t be used. It\u2019s no video.');
  // Outside a self-test the program refuses dropped files: the refusal shows, nothing is made.
  const refused = 'Dropping files doesn\'t work on this computer yet. Use Import instead.';
  await page.evaluate((error) => { window.__answers['fenn:dropped'] = { ok: false, error }; window.__calls.length = 0; }, refused);
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['x'], 'a.mp4', { type: 'video/mp4' }));
    window.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, cancelable: true }));
    window.__cover = !document.getElementById('home-drop').hidden;
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, cancelable: true }));
  });
  await settle(page);
  assert.equal(await page.evaluate(() => window.__cover), true);
  assert.equal(await page.isVisible('#home-drop'), false);
  assert.equal(await page.textContent('#toast'), refused);
  assert.deepEqual(await calls(page, 'fenn:new'), []);
  await context.close();
});

test('Settings: appearance, the usual export values, folders and About', async () => {
  const { page, context } = await openMain(browser, srv.origin, { config: { settings: { exports: { short: 900, fps: 60, extra: 1 } } } });
  await page.click('.side-row[data-view="settings"]');
  assert.equal(await page.textContent('#theme-seg .on'), 'Match my system');
  assert.equal(await page.textContent('#appearance-card .card-sub'), 'Light, dark, or whatever your system is set to.');
  await page.click('#theme-seg [data-theme="dark"]');
  await settle(page);
  assert.equal((await page.evaluate(() => window.__settings())).theme, 'dark');
  assert.equal(await page.getAttribute('#theme-seg [data-theme="dark"]', 'aria-pressed'), 'true');
  for (const dark of [false, true]) {
    await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
    await shot(page, 'settings-appearance-' + (dark ? 'dark' : 'light'));
  }
  await page.click('#set-nav [data-sec="exports"]');
  const shown = async () => page.evaluate(() => ['#set-short', '#set-fps', '#set-codec'].map((s) => document.querySelector(s).selectedOptions[0].textContent)
    .concat(document.querySelector('#export-usual [data-quality].on').textContent));
  assert.deepEqual(await shown(), ['1080p', '60', 'MP4 (H.264), plays everywhere', 'Good']);
  await page.click('#export-usual [data-quality="best"]');
  await settle(page);
  assert.deepEqual((await page.evaluate(() => window.__settings())).exports, { short: 1080, fps: 60, quality: 'best', codec: 'h264', extra: 1 });
  await page.click('#set-fps');
  await page.click('#dd-list .dd-row:has-text("50")');
  await settle(page);
  assert.strictEqual((await page.evaluate(() => window.__settings())).exports.fps, 50);
  // Enter and Space on the focused select open the styled list, never the system's own.
  for (const key of ['Enter', 'Space']) {
    await page.focus('#set-codec');
    await page.keyboard.press(key);
    assert.deepEqual(await page.evaluate(() => [!!document.getElementById('dd-list'), document.activeElement.closest('#dd-list') !== null]),
      [true, true], key);
    await page.keyboard.press('Escape');
    assert.equal(await page.$('#dd-list'), null);
  }
  // A change that arrives while the focus is in the fields leaves them alone, and counts as drawn.
  await page.focus('#set-short');
  await page.evaluate(() => window.__emit('settings:changed', Object.assign(window.__settings(), { exports: { short: 720 } })));
  assert.deepEqual(await shown(), ['1080p', '50', 'MP4 (H.264), plays everywhere', 'Best']);
  await page.click('#set-nav [data-sec="about"]');
  await page.evaluate(() => FennSettings.draw());
  await page.click('#set-nav [data-sec="exports"]');
  assert.deepEqual(await shown(), ['1080p', '50', 'MP4 (H.264), plays everywhere', 'Best']);
  assert.equal(await page.textContent('#dir-exports'), 'Videos \u203A Ostra Fenn \u203A Exports');
  assert.deepEqual(await page.$$eval('[data-folder]', (b) => b.map((x) => x.textContent)), ['Show in Folder', 'Show in Folder']);
  await page.click('[data-folder="projects"]');
  await settle(page);
  assert.deepEqual(await calls(page, 'fenn:show-folder'), [['fenn:show-folder', 'projects']]);
  for (const dark of [false, true]) {
    await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
    await shot(page, 'settings-exports-' + (dark ? 'dark' : 'light'));
  }
  await page.click('#set-nav [data-sec="about"]');
  assert.equal(await page.textContent('#about-version'), 'Version 0.2.0');
  assert.deepEqual(await page.evaluate(() => FennSettings.usual({ short: 2160, fps: '30', quality: 'huge', codec: 'hevc' })),
    { short: 2160, fps: 30, quality: 'good', codec: 'hevc' });
  await context.close();
});

test('keybinds: the page, the recorder, and keys on the projects page', async () => {
  const { page, context } = await openMain(browser, srv.origin, { config: { answers: { 'fenn:projects': { ok: true, list: rows(7) } } } });
  assert.equal(await page.getAttribute('#fr-side', 'title'), 'Hide the side menu (Ctrl+Shift+B)');
  // Ctrl+N acts even in the search field (N is not a text key); Ctrl+, opens Settings.
  await page.focus('#home-search');
  await page.keyboard.press('Control+KeyN');
  assert.equal(await page.textContent('#modal-card h2'), 'New project');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+Comma');
  assert.equal(await page.isVisible('#view-settings'), true);
  await page.click('#set-nav [data-sec="keybinds"]');
  assert.equal(await page.textContent('#keybinds-root .card-sub'), 'They work while Ostra Fenn is in front. Click one to change it.');
  assert.equal(await page.isVisible('[data-kb-reset-all]'), false);
  // Nothing a person reads here is in Mac words or glyphs.
  assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /\bMac\b|Finder|[\u2318\u2325\u2303\u21E7]|Windows|Win\+/);
  assert.equal(await page.$$eval('[data-kb-reset]', (b) => b.filter((x) => getComputedStyle(x).visibility !== 'hidden').length), 0);
  for (const dark of [false, true]) {
    await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
    await shot(page, 'settings-keybinds-' + (dark ? 'dark' : 'light'));
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await page.click('[data-kb-action="import"] [data-kb-key="0"]');
  assert.equal(await page.textContent('.kb-now'), 'Import \u00B7 now Ctrl+I');
  await page.keyboard.down('Alt');
  await page.keyboard.down('Shift');
  assert.equal(await page.textContent('.kb-field-keys'), 'Alt+Shift+\u2026');
  await page.keyboard.up('Shift');
  await page.keyboard.up('Alt');
  assert.equal(await page.textContent('.kb-field-keys'), 'Press your keys\u2026');
  await page.keyboard.press('Control+KeyE');
  await settle(page);
  assert.equal(await page.innerHTML('.kb-msg'), 'Ostra Fenn already uses this for <b><span data-raw="">Export</span></b>.');
  assert.equal(await page.isDisabled('[data-kb-save]'), true);
  await page.keyboard.press('Control+Alt+KeyJ');
  await settle(page);
  assert.equal(await page.getAttribute('.kb-field', 'class'), 'kb-field ok');
  await shot(page, 'settings-keybind-recorder-light');
  await page.click('[data-kb-save]');
  await settle(page);
  assert.equal(await page.textContent('#toast'), 'Ctrl+Alt+J now does Import.');
  assert.deepEqual((await page.evaluate(() => window.__settings())).keybinds, { import: ['Control+Alt+J'] });
  assert.equal(await page.isVisible('[data-kb-reset-all]'), true);
  // While the recorder is open no key acts.
  await page.click('[data-kb-action="settings.open"] [data-kb-add]');
  await page.keyboard.press('Control+Shift+KeyB');
  assert.doesNotMatch(await page.$eval('.app', (a) => a.className), /tucked/);
  await page.click('[data-kb-cancel]');
  await page.click('[data-kb-action="redo"] [data-kb-key="1"]');
  await page.click('[data-kb-remove]');
  await page.click('[data-kb-action="redo"] [data-kb-key="0"]');
  await page.click('[data-kb-remove]');
  await settle(page);
  assert.equal(await page.textContent('#toast'), 'Redo has no keybind now.');
  assert.deepEqual((await page.evaluate(() => window.__settings())).keybinds.redo, []);
  await page.click('[data-kb-reset-all]');
  await settle(page);
  assert.equal(await page.textContent('#toast'), 'Every keybind is back to how it came.');
  // The settings file merges patches: what went back to the table is stored as null.
  assert.deepEqual((await page.evaluate(() => window.__settings())).keybinds, { import: null, redo: null });
  assert.equal(await page.$eval('[data-kb-action="import"] .kb-key', (k) => k.textContent), 'Ctrl+I');
  await context.close();
});

// The arrow keys among them: in the table, the recorder, its toast and a button's label.
test('keybinds: every character of the keys drawn is in a face the pages ship', async () => {
  const settings = { keybinds: { 'side.menu': ['CommandOrControl+Alt+Left'] } };
  const { page, context, errors } = await openMain(browser, srv.origin, { config: { settings } });
  await page.hover('#fr-side');
  await page.waitForSelector('.fr-tip:not([hidden])');
  assert.equal(await page.textContent('.fr-tip'), 'Hide the side menu Ctrl+Alt+\u2190');
  assert.deepEqual(await undrawable(page, '.fr-tip'), []);
  await page.keyboard.press('Control+Comma');
  await page.click('#set-nav [data-sec="keybinds"]');
  const keys = await page.$$eval('#keybinds-root .kb-key', (l) => l.map((k) => k.textContent).join(' '));
  for (const k of ['\u2190', '\u2192', 'Shift+\u2191', 'Shift+\u2193', 'Backspace', 'Ctrl+Shift+W']) assert.ok(keys.includes(k), k + ' in ' + keys);
  assert.deepEqual(await undrawable(page, '#view-settings'), []);
  await page.click('[data-kb-action="import"] [data-kb-key="0"]');
  await page.keyboard.press('Control+Alt+ArrowRight');
  await settle(page);
  assert.equal(await page.textContent('.kb-field-keys'), 'Ctrl+Alt+\u2192');
  assert.deepEqual(await undrawable(page, '.kb-dialog'), []);
  await page.click('[data-kb-save]');
  await settle(page);
  assert.equal(await page.textContent('#toast'), 'Ctrl+Alt+\u2192 now does Import.');
  assert.deepEqual(await undrawable(page, '#toast'), []);
  // The arrows' face was fetched and used, not only declared.
  const arrows = await page.evaluate(() => [...document.fonts].filter((f) => f.unicodeRange === 'U+2190-2193').map((f) => f.status));
  assert.ok(arrows.includes('loaded') && !arrows.includes('error'), arrows.join(' '));
  assert.deepEqual(errors, []);
  await context.close();
});

test('the start: notes as error toasts, the side-menu choice and a failed start', async () => {
  const { page, context } = await openMain(browser, srv.origin, { config: { settings: { sideHidden: true }, answers: { 'app:notes': ['settings.json was damaged and set aside.'] } } });
  assert.equal(await page.textContent('#toast'), 'settings.json was damaged and set aside.');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast err');
  // The error's bar lies whole inside the toast's rounded end, one line or two.
  for (const words of ['settings.json was damaged and set aside.', 'A note long enough to take two lines in the toast, '.repeat(3)]) {
    await page.evaluate((w) => { document.getElementById('toast').textContent = w; }, words);
    const outside = await page.$eval('#toast', (t) => {
      const b = t.getBoundingClientRect();
      const s = getComputedStyle(t, '::before');
      const r = Math.min(parseFloat(getComputedStyle(t).borderTopLeftRadius), b.height / 2);
      const x0 = parseFloat(s.left), x1 = x0 + parseFloat(s.width), y0 = parseFloat(s.top), y1 = b.height - parseFloat(s.bottom);
      // Left of the rounded end's centre a point is inside when it is within r of that centre.
      const inside = (x, y) => {
        const cy = Math.min(Math.max(y, r), b.height - r);
        return x >= r || (x - r) ** 2 + (y - cy) ** 2 <= r * r;
      };
      return [[x0, y0], [x1, y0], [x0, y1], [x1, y1]].filter(([x, y]) => !inside(x, y));
    });
    assert.deepEqual(outside, [], words);
  }
  assert.match(await page.$eval('.app', (a) => a.className), /tucked/);
  await page.click('#fr-side');
  await settle(page);
  assert.equal((await page.evaluate(() => window.__settings())).sideHidden, false);
  await page.click('#fr-theme');
  await settle(page);
  assert.equal((await page.evaluate(() => window.__settings())).theme, 'dark', 'the top bar flips to the other look');
  await page.evaluate(() => window.__emit('app:note', 'A later note.'));
  assert.equal(await page.textContent('#toast'), 'A later note.');
  await context.close();

  const context2 = await browser.newContext();
  const p2 = await context2.newPage();
  await p2.addInitScript({ content: 'window.__fakeConfig = { answers: { "app:info": { "$throw": "No part answers app:info." } } };' + (await bridgeScript()) });
  await p2.goto(srv.origin + '/index.html');
  await p2.waitForSelector('#toast:not([hidden])');
  assert.equal(await p2.textContent('#toast'), 'Ostra Fenn could not start right. No part answers app:info.');
  await context2.close();
});

test('Settings in the smallest window, light and dark', async () => {
  for (const dark of [false, true]) {
    const { page, context, errors } = await openMain(browser, srv.origin, { width: 680, height: 560, dark });
    await page.evaluate(() => setView('settings:exports'));
    assert.equal(await page.isVisible('#export-usual select'), true);
    const nav = await page.$eval('#set-nav', (n) => getComputedStyle(n).flexDirection);
    assert.equal(nav, 'row', 'under 910 px the sections sit in a row above');
    await shot(page, `settings-680x560-${dark ? 'dark' : 'light'}`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

// The caret drawn at the right end of a list, as a mask of the pixels that stand out from the
// field: "#" far from it, "+" part of the way (the smoothed edges), "." the field.
async function caretMask(page, sel) {
  const b = await page.$eval(sel, (s) => { const r = s.getBoundingClientRect(); return { x: Math.floor(r.right) - 32, y: Math.floor(r.top) + 10, h: Math.ceil(r.height) - 20 }; });
  // The caret lies 14 to 24 px from the list's right edge, clear of its rounded border.
  const png = await page.screenshot({ clip: { x: b.x, y: b.y, width: 24, height: b.h } });
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + data;
    await img.decode();
    const c = Object.assign(document.createElement('canvas'), { width: img.width, height: img.height });
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, img.width, img.height).data;
    const at = (x, y) => (y * img.width + x) * 4;
    const field = at(0, 0);
    const rows = [];
    for (let y = 0; y < img.height; y++) {
      let row = '';
      for (let x = 0; x < img.width; x++) {
        const i = at(x, y);
        const diff = [0, 1, 2].reduce((s, k) => s + Math.abs(d[i + k] - d[field + k]), 0);
        row += diff > 150 ? '#' : diff > 40 ? '+' : '.';
      }
      if (/[#+]/.test(row)) rows.push(row);
    }
    return rows.join('\n');
  }, png.toString('base64'));
}

test('Settings: the lists\' carets are one whole shape, the same wherever a list sits, light and dark', async () => {
  for (const [width, height] of [[1280, 720], [1600, 1000], [1241, 800]]) {
    for (const dark of [false, true]) {
      const { page, context } = await openMain(browser, srv.origin, { width, height, dark });
      await page.evaluate(() => setView('settings:exports'));
      await settle(page);
      const look = `${width}x${height} ${dark ? 'dark' : 'light'}`;
      const [size, fps, codec] = [await caretMask(page, '#set-short'), await caretMask(page, '#set-fps'), await caretMask(page, '#set-codec')];
      assert.equal(size, fps, `${look}: Size\n${size}\nFrames a second\n${fps}`);
      assert.equal(codec, fps, `${look}: Format\n${codec}`);
      // Pointing down: each row of the caret no wider than the one above, five or more rows.
      const widths = fps.split('\n').map((r) => r.replace(/\./g, '').length);
      assert.ok(widths.length >= 5 && widths.every((w, i) => !i || w <= widths[i - 1]), `${look}:\n${fps}`);
      if (width === 1280) await shot(page, `settings-exports-${width}x${height}-${dark ? 'dark' : 'light'}`);
      await context.close();
    }
  }
});

// A blur of the page under a card cost seconds on the first frame of a web view that composes in
// software (the Export window over the editor); every card's backdrop is a plain wash instead.
test('a card over the page washes it without a blur: New project, a question, the key recorder', async () => {
  const { page, context } = await openMain(browser, srv.origin, { config: { answers: { 'fenn:projects': { ok: true, list: rows(2) } } } });
  const backdrop = (sel) => page.$eval(sel, (b) => {
    const cs = getComputedStyle(b);
    return { shown: b.getBoundingClientRect().width > 0, filter: cs.backdropFilter + ' ' + cs.filter,
      wash: cs.backgroundColor !== 'rgba(0, 0, 0, 0)' };
  });
  const plain = { shown: true, filter: 'none none', wash: true };
  await page.click('#home-new');
  assert.deepEqual(await backdrop('#modal'), plain, 'New project');
  await page.keyboard.press('Escape');
  page.evaluate(() => confirmDialog('Delete it?', 'It goes.', 'Delete'));
  await page.waitForSelector('#modal-card [data-answer]');
  assert.deepEqual(await backdrop('#modal'), plain, 'a question');
  await page.keyboard.press('Escape');
  await page.evaluate(() => setView('settings:keybinds'));
  await page.click('[data-kb-action="import"] [data-kb-key="0"]');
  assert.deepEqual(await backdrop('.kb-modal'), plain, 'the key recorder');
  await context.close();
});

test('the key recorder keeps Super when the keys pressed with it do not say so, and warns about it', async () => {
  const { page, context } = await openMain(browser, srv.origin);
  await page.keyboard.press('Control+Comma');
  await page.click('#set-nav [data-sec="keybinds"]');
  await page.click('[data-kb-action="import"] [data-kb-key="0"]');
  // As WebKitGTK sends them: the Super key, then X without metaKey, then both let go.
  const key = (type, code, key, meta = false) => page.evaluate(([t, c, k, m]) => {
    window.dispatchEvent(new KeyboardEvent(t, { code: c, key: k, metaKey: m, bubbles: true, cancelable: true }));
  }, [type, code, key, meta]);
  await key('keydown', 'MetaLeft', 'Meta');
  assert.equal(await page.textContent('.kb-field-keys'), 'Super+\u2026');
  await key('keydown', 'KeyX', 'x');
  await settle(page);
  assert.equal(await page.textContent('.kb-field-keys'), 'Super+X');
  assert.equal(await page.textContent('.kb-msg'), 'The desktop keeps most keys with the Super key for itself.');
  assert.equal(await page.getAttribute('.kb-field', 'class'), 'kb-field warn');
  await key('keyup', 'KeyX', 'x');
  await key('keyup', 'MetaLeft', 'Meta');
  // Once Super is up, X alone is X.
  await key('keydown', 'KeyX', 'x');
  await settle(page);
  assert.equal(await page.textContent('.kb-field-keys'), 'X');
  // A browser that does set metaKey gives the same.
  await key('keydown', 'KeyJ', 'j', true);
  await settle(page);
  assert.equal(await page.textContent('.kb-field-keys'), 'Super+J');
  await page.click('[data-kb-cancel]');
  await context.close();
});

test('the head\'s New project button waits for the list; tooltips stay under a card over the page', async () => {
  const before = `window.__fakeConfig.answers = { 'fenn:projects': () => new Promise((r) => { window.__list = r; }) };`;
  const { page, context } = await openMain(browser, srv.origin, { before });
  await page.waitForFunction(() => window.__list);
  assert.equal(await page.isVisible('#home-new'), false, 'not shown before it is known whether the list is empty');
  await page.evaluate(() => window.__list({ ok: true, list: [] }));
  await settle(page);
  assert.deepEqual([await page.isVisible('#home-new'), await page.isVisible('#home-empty')], [false, true]);
  // A projects folder that can't be read lists nothing.
  await page.evaluate(() => { window.__answers['fenn:projects'] = { ok: true, list: [] }; });
  await page.evaluate(() => window.Home.refresh());
  await settle(page);
  assert.equal(await page.isVisible('#home-new'), false, 'the empty state keeps its own button');

  // A tooltip shown when a card opens by itself goes with it.
  await page.click('[data-view="settings"]');
  await page.hover('#fr-theme');
  await page.waitForSelector('.fr-tip:not([hidden])');
  await page.evaluate(() => window.openModal('<h2>Your video is ready</h2>', 'narrow'));
  await settle(page);
  assert.equal(await page.isVisible('.fr-tip'), false);
  await context.close();
});

test('Settings: a folder no file manager shows is named in the toast', async () => {
  const none = 'No file manager answered. The folder is /home/me/Videos/Ostra Fenn/Exports.';
  const { page, context } = await openMain(browser, srv.origin, { config: { answers: { 'fenn:show-folder': { ok: false, error: none } } } });
  await page.click('[data-view="settings"]');
  await page.click('#set-nav [data-sec="exports"]');
  await page.click('[data-folder="exports"]');
  await page.waitForFunction(() => !document.getElementById('toast').hidden);
  assert.equal(await page.textContent('#toast'), none);
  assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c[0] === 'fenn:show-folder')), [['fenn:show-folder', 'exports']]);
  await context.close();
});

// The web view's media engine starts the first time a page asks about media and holds the page
// meanwhile: the main page asks once its projects show, before any project is open.
test('the media engine is woken once the projects show, before a project opens', async () => {
  const before = `window.__asked = [];
    const ask = HTMLMediaElement.prototype.canPlayType;
    HTMLMediaElement.prototype.canPlayType = function (type) {
      window.__asked.push([type, !!(window.Editor && window.Editor.isOpen()), !!document.querySelector('#view-home:not([hidden])')]);
      return ask.call(this, type);
    };`;
  const { page, context } = await openMain(browser, srv.origin, { before, config: { answers: { 'fenn:projects': { ok: true, list: rows(2) } } } });
  await page.waitForSelector('#home-list .rec');
  await page.waitForFunction(() => window.__asked.length > 0);
  await settle(page);
  assert.deepEqual(await page.evaluate(() => window.__asked), [['video/mp4', false, true]]);
  await context.close();
});
