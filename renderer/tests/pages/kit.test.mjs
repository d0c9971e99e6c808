// The page kit in Chromium: desktop wording in the page, toasts and the modal, drop-down lists,
// the frame's side menu, fitting steps and small labels, and index.html's rules.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { serve, launch, shot, sleep, settle, pauseClock } from './harness.mjs';

let srv;
let browser;
before(async () => { srv = await serve(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

async function openKit({ width = 1240, height = 800, dark = false, clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme: dark ? 'dark' : 'light', reducedMotion: 'reduce' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (clock) await page.clock.install();
  await page.goto(srv.origin + '/tests/pages/kit-page.html');
  // With the clock, the page's time stands still between a test's steps, however slow the
  // machine is: only runFor moves it.
  if (clock) await pauseClock(page);
  return { page, context, errors };
}

test('the page is worded for this desktop; typed text, data-raw and scripts are left alone', async () => {
  const { page, context, errors } = await openKit();
  await page.fill('#typed', 'this Mac in Finder');
  const got = await page.evaluate(async () => {
    const t = document.createElement('div');
    t.textContent = 'It went to your Mac\u2019s Trash.';
    document.body.append(t);
    await new Promise((r) => setTimeout(r, 0));
    return {
      root: document.documentElement.className, title: document.title, words: document.getElementById('words').textContent,
      raw: document.getElementById('raw').textContent, placeholder: document.getElementById('typed').placeholder,
      tip: document.getElementById('typed').getAttribute('title'), typed: document.getElementById('typed').value, later: t.textContent,
    };
  });
  assert.match(got.root, /\blinux\b/);
  assert.deepEqual({ ...got, root: undefined }, {
    root: undefined, title: 'Kit on this computer',
    words: 'Show in Folder. Everything stays on this computer. Press Alt+Shift+R to record.',
    raw: 'Show in Finder', placeholder: 'Search this computer', tip: 'Open in the file manager', typed: 'this Mac in Finder',
    later: 'It went to the Trash.',
  });
  assert.deepEqual(errors, []);
  await context.close();
});

test('toasts: a plain toast a second after an error hides 3200 ms after the plain one', async () => {
  const { page, context } = await openKit({ clock: true });
  await page.evaluate(() => toast('It broke.', true));
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast err');
  await page.clock.runFor(1000);
  await page.evaluate(() => toast('Saved.'));
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast');
  await page.clock.runFor(3100);
  assert.equal(await page.isVisible('#toast'), true);
  await page.clock.runFor(200);
  assert.equal(await page.isVisible('#toast'), false);
  await context.close();
});

test('confirmDialog: Escape answers false, and a later modal never answers an earlier one', async () => {
  const { page, context } = await openKit();
  const first = page.evaluate(() => confirmDialog('Delete \u201C<b>x</b>\u201D?', 'Gone <i>soon</i>.', 'Delete'));
  await page.waitForSelector('#modal-card h2');
  assert.equal(await page.textContent('#modal-card h2'), 'Delete \u201C<b>x</b>\u201D?');
  await page.keyboard.press('Escape');
  assert.equal(await first, false);
  await page.evaluate(() => {
    window.out = [];
    confirmDialog('A', 'a').then((v) => window.out.push(['a', v]));
    confirmDialog('B', 'b').then((v) => window.out.push(['b', v]));
  });
  await page.click('#modal-card [data-answer="1"]');
  await settle(page);
  assert.deepEqual(await page.evaluate(() => window.out), [['b', true]]);
  assert.equal(await page.isVisible('#modal'), false);
  await context.close();
});

test('modalOnClose: called once however the modal closes, then null; only a function is kept', async () => {
  const { page, context } = await openKit();
  const r = await page.evaluate(async () => {
    const out = { before: window.modalOnClose, calls: [] };
    for (const how of ['close', 'escape', 'backdrop']) {
      openModal('<p>card</p>', 'narrow');
      window.modalOnClose = () => out.calls.push(how);
      if (how === 'close') closeModal();
      else if (how === 'escape') document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      else document.getElementById('modal').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      closeModal();
    }
    out.after = window.modalOnClose;
    window.modalOnClose = 'not a function';
    out.text = window.modalOnClose;
    const asked = confirmDialog('A', 'a');
    out.dialog = typeof window.modalOnClose;
    closeModal();
    out.answer = await asked;
    return out;
  });
  assert.deepEqual(r, { before: null, calls: ['close', 'escape', 'backdrop'], after: null, text: null, dialog: 'function', answer: false });
  await context.close();
});

test('drop-down lists: suggestions, type-ahead, opening upwards and no change for the same pick', async () => {
  const { page, context } = await openKit();
  const rows = () => page.$$eval('#dd-list .dd-row .dd-text', (els) => els.map((e) => e.textContent));
  await page.click('#sug');
  for (const [typed, want] of [['med', ['Media']], ['me', ['Messages', 'Media', 'Home']], ['media', ['Messages', 'Media', 'Home']]]) {
    await page.fill('#sug', typed);
    assert.deepEqual(await rows(), want, typed);
  }
  await page.keyboard.press('Escape');
  assert.equal(await page.$('#dd-list'), null);

  await page.click('#sel');
  assert.equal(await page.getAttribute('#dd-list', 'aria-label'), 'Shape');
  assert.deepEqual(await rows(), ['Circle', 'Square', 'Star', 'Spiral', 'Semicircle', 'Triangle']);
  await page.keyboard.press('s');
  await page.keyboard.press('e');
  assert.equal(await page.textContent('#dd-list .marked .dd-text'), 'Semicircle');
  await sleep(800);
  await page.keyboard.press('t');
  assert.equal(await page.textContent('#dd-list .marked .dd-text'), 'Triangle');
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval('#sel', (s) => s.value), 'Triangle');

  await page.evaluate(() => { window.changes = 0; document.getElementById('sel').addEventListener('change', () => window.changes++); });
  await page.click('#sel');
  await page.click('#dd-list .checked');
  assert.equal(await page.evaluate(() => window.changes), 0);
  await page.click('#sel');
  await page.keyboard.press('ArrowDown');   // Triangle is last: round to Circle
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => [window.changes, document.getElementById('sel').value]), [1, 'Circle']);

  // Keys in an open list skip rows that are off; Home, End and PageDown stay inside the ends.
  await page.click('#sel');
  const marked = () => page.textContent('#dd-list .marked .dd-text');
  await page.keyboard.press('End');
  assert.equal(await marked(), 'Triangle');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await marked(), 'Spiral', 'Star is off');
  await page.keyboard.press('PageDown');
  assert.equal(await marked(), 'Triangle');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'sel', 'the focus goes back to the select');
  // Press on the field, move to a row and let go a while later: that row is chosen.
  const sel = await page.$('#sel');
  const b = await sel.boundingBox();
  await page.mouse.move(b.x + 10, b.y + 10);
  await page.mouse.down();
  const row = await (await page.$('#dd-list .dd-row:has-text("Spiral")')).boundingBox();
  await page.mouse.move(row.x + 10, row.y + row.height / 2, { steps: 3 });
  await sleep(300);
  await page.mouse.up();
  assert.equal(await page.$eval('#sel', (x) => x.value), 'Spiral');
  assert.equal(await page.$('#dd-list'), null);

  await page.click('#low');
  const box = await page.$eval('#dd-list', (l) => ({ up: l.classList.contains('up'), bottom: l.getBoundingClientRect().bottom }));
  const field = await page.$eval('#low', (f) => f.getBoundingClientRect().top);
  assert.equal(box.up, true);
  assert.ok(box.bottom <= field - 5, 'above the field');
  await context.close();
});

test('side menu: tucked in a narrow window, opened by hand and closed by a change of view', async () => {
  const { page, context } = await openKit({ width: 700, height: 560 });
  const calls = await page.evaluate(() => {
    const out = [];
    Frame.start({ tucked: false, onTuck: (h) => out.push(h), onTheme: () => {} });
    window.tucks = out;
    return out.length;
  });
  assert.equal(calls, 0);
  const cls = () => page.$eval('.app', (a) => a.className);
  assert.match(await cls(), /\bnarrow\b.*\btucked\b|\btucked\b.*\bnarrow\b/);
  assert.equal(await page.getAttribute('#fr-side', 'aria-label'), 'Show the side menu');
  await page.click('#fr-side');
  assert.doesNotMatch(await cls(), /\btucked\b/);
  assert.equal(await page.isVisible('.side-row[data-view="one"] .side-label'), true);
  await shot(page, 'frame-narrow-opened-by-hand');
  await page.evaluate(() => setView('two'));
  assert.match(await cls(), /\btucked\b/);
  assert.deepEqual(await page.evaluate(() => window.tucks), []);
  await page.setViewportSize({ width: 1000, height: 560 });
  await page.click('#fr-side');
  assert.deepEqual(await page.evaluate(() => window.tucks), [true]);
  assert.match(await cls(), /\btucked\b/);
  await context.close();
});

test('fitting the bar: short labels, then icon chips, then tight; widening undoes the steps', async () => {
  const { page, context } = await openKit({ width: 1240 });
  await page.evaluate(() => {
    Frame.start({ tucked: false, onTuck() {}, onTheme() {} });
    Frame.chip('rec', { led: 'ok', text: 'Recording the whole screen', title: 'Recording', go() { window.went = true; } });
  });
  const steps = () => page.$eval('.topbar', (b) => ['fr-short', 'fr-icons', 'fr-tight'].filter((c) => b.classList.contains(c)));
  assert.deepEqual(await steps(), []);
  const seen = [];
  for (const w of [1100, 1000, 940, 900, 860, 820, 780]) {
    await page.setViewportSize({ width: w, height: 700 });
    await settle(page);
    seen.push((await steps()).length);
  }
  for (let i = 1; i < seen.length; i++) assert.ok(seen[i] >= seen[i - 1], 'steps only grow as it narrows: ' + seen);
  assert.ok(seen.at(-1) >= 1, 'a narrower window takes at least one step: ' + seen);
  await page.setViewportSize({ width: 1240, height: 700 });
  await settle(page);
  assert.deepEqual(await steps(), []);
  assert.equal(await page.getAttribute('#fr-chip-rec', 'aria-label'), 'Recording: Recording the whole screen');
  await page.click('#fr-chip-rec');
  assert.equal(await page.evaluate(() => window.went), true);
  await page.evaluate(() => Frame.chip('rec', null));
  assert.equal(await page.$('#fr-chip-rec'), null);
  await context.close();
});

test('small labels: our own look, keys as keyboard keys, quick after another, and none for a readable row', async () => {
  const { page, context } = await openKit({ clock: true });
  await page.evaluate(() => Frame.start({ tucked: false, onTuck() {}, onTheme() {} }));
  const shown = () => page.isVisible('.fr-tip');
  await page.hover('#keyed');
  assert.equal(await page.getAttribute('#keyed', 'title'), null, 'the title is taken off while the pointer is there');
  await page.clock.runFor(400);
  assert.equal(await shown(), false);
  await page.clock.runFor(100);
  assert.equal(await shown(), true);
  assert.equal(await page.textContent('.fr-tip kbd'), 'Ctrl+R');
  await page.mouse.move(5, 790);
  assert.equal(await page.getAttribute('#keyed', 'title'), 'Record (Ctrl+R)');
  await page.clock.runFor(100);
  await page.hover('#plain');
  await page.clock.runFor(70);
  assert.equal(await shown(), true, 'within 300 ms of the last label the next comes after 60 ms');
  assert.equal(await page.textContent('.fr-tip'), 'Plain label');
  await page.mouse.move(5, 790);
  await page.clock.runFor(1000);
  await page.hover('.side-row[data-view="one"]');
  await page.clock.runFor(600);
  assert.equal(await shown(), false, 'a readable row shows no label');
  await page.hover('.side-row[data-view="two"]');
  await page.clock.runFor(600);
  assert.equal(await shown(), true, 'a row whose label is cut off shows one');
  await page.mouse.move(5, 790);
  await page.evaluate(() => Frame.toggle());
  await page.clock.runFor(1000);
  await page.hover('.side-row[data-view="one"]');
  await page.clock.runFor(600);
  assert.equal(await shown(), true, 'rows of a tucked menu always show');
  assert.equal(await page.textContent('.fr-tip'), 'One');
  await context.close();
});

test('small labels: the title stays off while the pointer is there, after a press and when named anew', async () => {
  // A title given back under the pointer is shown by the web view itself, above any card.
  const { page, context } = await openKit({ clock: true });
  await page.evaluate(() => Frame.start({ tucked: false, onTuck() {}, onTheme() {} }));
  await page.hover('#keyed');
  await page.clock.runFor(500);
  assert.equal(await page.isVisible('.fr-tip'), true);
  await page.mouse.down();
  await page.mouse.up();
  await page.keyboard.press('Shift');
  assert.equal(await page.isVisible('.fr-tip'), false);
  assert.equal(await page.getAttribute('#keyed', 'title'), null);
  await page.clock.runFor(1000);
  assert.equal(await page.isVisible('.fr-tip'), false, 'no label again without the pointer coming back');
  await page.mouse.move(5, 790);
  assert.equal(await page.getAttribute('#keyed', 'title'), 'Record (Ctrl+R)');
  // Named anew while the pointer is on it: the label takes the words, the title stays off.
  await page.hover('#keyed');
  await page.clock.runFor(500);
  assert.equal(await page.evaluate(async () => {
    document.getElementById('keyed').title = 'Stop (Ctrl+R)';
    await Promise.resolve();
    return document.getElementById('keyed').getAttribute('title');
  }), null);
  assert.equal(await page.textContent('.fr-tip'), 'Stop Ctrl+R');
  await page.mouse.move(5, 790);
  assert.equal(await page.getAttribute('#keyed', 'title'), 'Stop (Ctrl+R)');
  await context.close();
});

test('index.html rules: channel calls, the loopback file server and nothing else', async () => {
  // A second server plays the loopback file server on another port.
  const files = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': req.url.endsWith('.svg') ? 'image/svg+xml' : 'text/plain', 'access-control-allow-origin': '*' });
    res.end(req.url.endsWith('.svg') ? '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>' : 'file');
  });
  await new Promise((r) => files.listen(0, '127.0.0.1', r));
  const fileOrigin = 'http://127.0.0.1:' + files.address().port;
  // Another program on another loopback port, which the pages must not reach.
  const other = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/plain', 'access-control-allow-origin': '*' });
    res.end('other');
  });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  const otherOrigin = 'http://127.0.0.1:' + other.address().port;
  const pages = await serve({ fileOrigin });
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript({ content: 'window.__fakeConfig = {};' });
  await page.goto(pages.origin + '/index.html');
  const got = await page.evaluate(async ([fo, oo]) => {
    const blocked = [];
    document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.violatedDirective + ' ' + e.blockedURI));
    const ok = async (u) => { try { return (await fetch(u, { method: 'POST', body: 'x' })).status; } catch { return 'refused'; } };
    const img = (u) => new Promise((r) => { const i = new Image(); i.onload = () => r('loaded'); i.onerror = () => r('refused'); i.src = u; });
    const out = {
      ipc: await ok('/__ipc/app%3Ainfo'),
      file: await ok(fo + '/key/__file//home/a.txt'),
      elsewhere: await ok('http://localhost:' + new URL(fo).port + '/x'),
      otherPort: await ok(oo + '/x'),
      picture: await img(fo + '/key/__file//home/a.svg'),
    };
    await new Promise((r) => setTimeout(r, 50));
    return { out, blocked };
  }, [fileOrigin, otherOrigin]);
  assert.equal(got.out.file, 200);
  assert.equal(got.out.elsewhere, 'refused');
  assert.equal(got.out.otherPort, 'refused');
  assert.equal(got.out.picture, 'loaded');
  assert.notEqual(got.out.ipc, 'refused');
  assert.deepEqual(got.blocked.map((b) => b.split(' ')[0]), ['connect-src', 'connect-src']);
  await context.close();
  await pages.close();
  await new Promise((r) => files.close(r));
  await new Promise((r) => other.close(r));
});

test('the keybind recorder: a late answer is dropped, Print Screen on key up, suspension follows the focus', async () => {
  const { page, context } = await openKit();
  await page.addScriptTag({ url: '/keybinds-ui.js' });
  await page.evaluate(async () => {
    window.log = [];
    const action = { id: 'rec', name: 'Record', about: '', canAdd: true, isDefault: true, keys: [{ accel: 'F9', label: 'F9', status: 'ok' }], defaults: ['F9'] };
    const state = { platform: 'linux', app: 'Ostra Fenn', groups: [{ name: '', actions: [action] }], pause: { supported: false } };
    window.kbBridge = {
      state: async () => state,
      // The first check answers after the second.
      check: (id, accel) => new Promise((r) => setTimeout(() => {
        window.answered = (window.answered || 0) + 1;
        r({ ok: true, key: accel, label: accel, warning: '' });
      }, accel.includes('A') ? 200 : 10)),
      set: async () => ({ ok: true, state }), reset: async () => ({ ok: true, state }), resetAll: async () => ({ ok: true, state }),
      suspend: (on) => window.log.push(on), pause: async () => state, apps: async () => [],
    };
    const root = document.createElement('div');
    root.style.cssText = 'position: fixed; inset: 0; z-index: 25; background: var(--bg); padding: 20px';
    document.body.append(root);
    await KeybindsUI.mount(root, kbBridge, { toast: (m) => window.log.push(m) });
  });
  await page.click('[data-kb-key="0"]');
  assert.deepEqual(await page.evaluate(() => window.log), [true]);
  await page.keyboard.press('Control+KeyA');
  await page.keyboard.press('Control+KeyB');
  await page.waitForFunction(() => window.answered === 2);
  assert.equal(await page.textContent('.kb-field-keys'), 'Control+B');
  await page.keyboard.down('Control');
  await page.keyboard.down('PrintScreen');
  assert.equal(await page.textContent('.kb-field-keys'), 'Ctrl+\u2026', 'Print Screen is taken when it is let go');
  await page.keyboard.up('PrintScreen');
  await page.keyboard.up('Control');
  await page.waitForFunction(() => window.answered === 3);
  assert.equal(await page.textContent('.kb-field-keys'), 'Control+PrintScreen');
  await page.evaluate(() => { window.dispatchEvent(new Event('blur')); window.dispatchEvent(new Event('focus')); });
  assert.deepEqual(await page.evaluate(() => window.log), [true, false, true]);
  await page.click('[data-kb-cancel]');
  assert.deepEqual(await page.evaluate(() => window.log), [true, false, true, false]);
  assert.equal(await page.$('.kb-modal'), null);
  await context.close();
});

test('caption buttons: where the script puts them, where the frame puts them, and the focus stays in a field', async () => {
  const text = (await import('node:fs')).readFileSync(new URL('../../caption-buttons.js', import.meta.url), 'utf8');
  const run = '(' + text.trimEnd() + ')(52);';
  const context = await browser.newContext();
  const plain = await context.newPage();
  await plain.goto(srv.origin + '/tests/pages/fake-app.js');
  await plain.setContent('<!doctype html><body style="margin:0"></body>');
  await plain.evaluate(run);
  assert.deepEqual(await plain.evaluate(() => { const r = document.documentElement.lastElementChild.getBoundingClientRect(); return [r.top, innerWidth - r.right, r.height]; }), [9, 12, 34]);
  await context.close();

  const { page, context: c2 } = await openKit();
  await page.evaluate(run);
  const box = await page.evaluate(() => { const r = document.documentElement.lastElementChild.getBoundingClientRect(); return [r.top, innerWidth - r.right]; });
  assert.deepEqual(box, [18, 19]);
  await page.focus('#typed');
  await page.evaluate(() => { window.buttons = []; window.addEventListener('wd-button', (e) => window.buttons.push(e.detail)); });
  await page.mouse.click(1240 - 19 - 17, 18 + 17);          // close, the right one
  await page.mouse.click(1240 - 19 - 34 - 2 - 17, 18 + 17); // minimize, 2 px to its left
  assert.deepEqual(await page.evaluate(() => window.buttons), ['close', 'minimize']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'typed');
  await c2.close();
});

test('frame start: tucked at once without a slide; the theme button names the other look and flips it', async () => {
  for (const dark of [false, true]) {
    const { page, context } = await openKit({ dark });
    assert.equal(await page.evaluate(() => document.getElementById('fr-theme').click()), undefined, 'before start it does nothing');
    const first = await page.evaluate(() => {
      window.themes = [];
      Frame.start({ tucked: true, onTuck() {}, onTheme: (t) => window.themes.push(t) });
      const a = document.querySelector('.app');
      return [a.classList.contains('tucked'), a.classList.contains('still')];
    });
    assert.deepEqual(first, [true, true]);
    await page.waitForFunction(() => !document.querySelector('.app').classList.contains('still'));
    assert.equal(await page.getAttribute('#fr-theme', 'aria-label'), dark ? 'Light mode' : 'Dark mode');
    await page.click('#fr-theme');
    assert.deepEqual(await page.evaluate(() => [window.themes, document.documentElement.classList.contains('fr-fade')]), [[dark ? 'light' : 'dark'], true]);
    await shot(page, 'frame-tucked-' + (dark ? 'dark' : 'light'));
    await context.close();
  }
});
