import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, open, changed, answer, calls, seen, state } from './harness.mjs';
import { shot } from '../pages/harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const NOTES = {
  version: '0.3.0', date: '2026-12-01', title: 'Sharper exports', summary: 'Faster and cleaner.',
  highlights: [{ icon: 'bolt', title: 'Quick export', body: 'Twice as fast.' }], also: ['Calmer fans'], fixes: ['No more hangs'],
};

test('outside the main window nothing is added, not even the style sheet', async () => {
  const page = await open(browser, { label: 'export', answers: { 'updates:state': state({ on: null }) } });
  const added = await page.evaluate(() => ({
    link: !!document.querySelector('link[href="/wd-updates.css"]'),
    pieces: document.querySelectorAll('[data-wd-made]').length,
  }));
  assert.deepEqual(added, { link: false, pieces: 0 });
  assert.deepEqual(await calls(page), []);
  await page.close();
});

test('first start asks once; Yes switches checks on and the notice goes until there is news', async () => {
  const page = await open(browser, { answers: { 'updates:state': state({ on: null }), 'updates:set': state({ on: true }) } });
  await page.waitForFunction(() => !document.getElementById('upd-side').hidden);
  let s = await seen(page);
  assert.equal(s.side, 'Tell me when there’s an update? Ostra Fenn asks fenn.example.com for the latest version number. Nothing about you is sent. Yes No');
  assert.equal(await page.evaluate(() => document.querySelector('link[href="/wd-updates.css"]').sheet !== null), true);
  await page.click('#upd-side [data-upd="yes"]');
  await page.waitForFunction(() => document.getElementById('upd-side').hidden);
  assert.deepEqual((await calls(page)).at(-1), ['updates:set', [true]]);
  s = await seen(page);
  assert.equal(s.side, null);
  assert.deepEqual(s.buttons, ['Check now']);
  await page.close();
});

test('on the main page the notice opens the sidebar\'s foot, above its rule and the Settings row', async () => {
  for (const dark of [false, true]) {
    const page = await open(browser, { dark, view: 'home', answers: { 'updates:state': state({ on: null }) } });
    await page.waitForFunction(() => !document.getElementById('upd-side').hidden);
    const where = await page.evaluate(() => {
      const side = document.getElementById('side');
      const notice = document.getElementById('upd-side');
      const rule = side.querySelector('.side-rule');
      const settings = side.querySelector('.side-row[data-view="settings"]');
      const box = (e) => e.getBoundingClientRect();
      const n = box(notice), r = box(rule), s = box(settings), sb = box(side);
      return {
        foot: notice.parentElement.classList.contains('side-foot') && notice.parentElement.firstElementChild === notice,
        order: n.bottom <= r.top && r.bottom <= s.top,
        inside: n.left >= sb.left && n.right <= sb.right,
        settingsLast: sb.bottom - s.bottom <= 20,
      };
    });
    assert.deepEqual(where, { foot: true, order: true, inside: true, settingsLast: true }, dark ? 'dark' : 'light');
    await shot(page, 'updates-side-' + (dark ? 'dark' : 'light'));
    await page.close();
  }
});

test('each phase draws the notice, the status line and the buttons', async () => {
  const page = await open(browser, { answers: { 'updates:state': state({}) } });
  await page.waitForFunction(() => !document.getElementById('upd-about').hidden);
  const cases = [
    [{ phase: 'idle' }, { side: null, status: null, buttons: ['Check now'] }],
    [{ phase: 'checking' }, { side: null, status: 'Checking…', buttons: ['Check now (off)'] }],
    [{ phase: 'downloading', version: '0.3.0', percent: 42 },
      { side: null, status: 'Downloading Ostra Fenn 0.3.0… 42%', buttons: ['Check now (off)'] }],
    [{ phase: 'ready', version: '0.3.0', notes: NOTES },
      { side: 'Update ready · 0.3.0 Restart to update What’s new', status: 'Ostra Fenn 0.3.0 is ready. It installs when you restart.',
        buttons: ['Restart to update', 'Check now', 'What’s new'] }],
    [{ phase: 'ready', version: '0.3.0', busy: 'A video is still being exported.' },
      { side: 'Update ready · 0.3.0 A video is still being exported. Finish that, then restart. Restart to update',
        status: 'A video is still being exported. Finish that, then restart.', buttons: ['Restart to update', 'Check now'] }],
    [{ phase: 'installing', version: '0.3.0' },
      { side: 'Update ready · 0.3.0 Restarting…', status: 'Restarting…', buttons: ['Restart to update (off)', 'Check now (off)'] }],
    [{ phase: 'available', version: '0.3.0', why: 'platform', notes: NOTES },
      { side: 'Ostra Fenn 0.3.0 is out What’s new Get it', status: 'Ostra Fenn 0.3.0 is out.',
        buttons: ['Get it', 'Check now', 'What’s new'] }],
    [{ phase: 'available', version: '0.3.0', why: 'dev' },
      { side: 'Ostra Fenn 0.3.0 is out This copy runs from source, so get it from the website. Get it',
        status: 'Ostra Fenn 0.3.0 is out. This copy runs from source, so get it from the website.', buttons: ['Get it', 'Check now'] }],
    [{ phase: 'latest', on: false }, { side: null, status: null, buttons: ['Check now'] }],
    [{ phase: 'error', error: 'offline' }, { side: null, status: 'Couldn’t check. Are you online?', buttons: ['Check now'] }],
    [{ phase: 'error', error: 'download' }, { side: null, status: 'The download stopped. Ostra Fenn will try again later.', buttons: ['Check now'] }],
    [{ phase: 'error', error: 'checksum', on: false },
      { side: null, status: 'The download didn’t match, so Ostra Fenn deleted it. Try again later.', buttons: ['Check now'] }],
    [{ phase: 'error', error: 'nofeed' }, { side: null, status: 'Couldn’t check right now. Ostra Fenn will try again later.', buttons: ['Check now'] }],
    [{ phase: 'error', error: 'install', version: '0.3.0' },
      { side: 'Update 0.3.0 Couldn’t install it here. Get the new version from the website instead. Get it',
        status: 'Couldn’t install it here. Get the new version from the website instead.', buttons: ['Get it', 'Check now'] }],
  ];
  for (const [fields, want] of cases) {
    await changed(page, state(fields));
    const s = await seen(page);
    const label = JSON.stringify(fields);
    assert.equal(s.side, want.side, label);
    assert.equal(s.status, want.status, label);
    assert.deepEqual(s.buttons, want.buttons, label);
    assert.equal(s.statusErr, fields.phase === 'error', label);
  }
  // Every text is Linux's: nothing names the Mac.
  const text = await page.evaluate(() => document.body.innerText);
  assert.doesNotMatch(text, /Mac|Windows|Finder/);
  await page.close();
});

test('the newest-version line shows after Check now, or when checks are on', async () => {
  const checkedAt = new Date().toISOString();
  const latest = state({ phase: 'latest', on: false, checkedAt });
  const page = await open(browser, { answers: { 'updates:state': latest, 'updates:check': latest } });
  await page.waitForFunction(() => !document.getElementById('upd-about').hidden);
  assert.equal((await seen(page)).status, null);
  await page.click('#upd-about [data-upd="check"]');
  await page.waitForFunction(() => !!document.querySelector('#upd-about .wd-upd-status'));
  const status = (await seen(page)).status;
  assert.match(status, /^You have the newest version\. Checked \d{1,2}:\d{2}.*\.$/);
  assert.deepEqual((await calls(page)).at(-1), ['updates:check', []]);
  await page.close();
  const on = await open(browser, { answers: { 'updates:state': state({ phase: 'latest', on: true }) } });
  await on.waitForFunction(() => !!document.querySelector('#upd-about .wd-upd-status'));
  assert.equal((await seen(on)).status, 'You have the newest version.');
  await on.close();
});

test('a thin sidebar shows only the small button, which opens Settings › About', async () => {
  const page = await open(browser, { answers: { 'updates:state': state({ phase: 'available', version: '0.3.0' }) } });
  await page.waitForFunction(() => !document.getElementById('upd-side').hidden);
  await page.evaluate(() => {
    window.__pageClicks = [];
    for (const sel of ['.side-row[data-view="settings"]', '#set-nav [data-sec="about"]'])
      document.querySelector(sel).addEventListener('click', () => window.__pageClicks.push(sel));
    document.getElementById('upd-mini').addEventListener('click', () => window.__pageClicks.push('mini'));
  });
  const width = async (px) => {
    await page.evaluate((w) => {
      const side = document.getElementById('side');
      side.style.width = w;
      side.style.padding = w === '0px' ? '0' : '';  // not laid out at all: no width, not even its padding
    }, px);
    await page.waitForTimeout(50);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    return seen(page);
  };
  let s = await width('149px');
  assert.equal(s.side, null);
  assert.equal(s.mini, true);
  s = await width('150px');
  assert.equal(s.side, 'Ostra Fenn 0.3.0 is out Get it');
  assert.equal(s.mini, false);
  s = await width('0px');
  assert.equal(s.mini, false, 'a sidebar that is not laid out counts as wide');
  await width('120px');
  await page.click('#upd-mini');
  assert.deepEqual(await page.evaluate(() => window.__pageClicks), ['.side-row[data-view="settings"]', '#set-nav [data-sec="about"]']);
  const inView = await page.evaluate(() => {
    const r = document.getElementById('upd-about').getBoundingClientRect();
    return r.top < innerHeight && r.bottom > 0;
  });
  assert.equal(inView, true);
  await page.close();
});

test('What’s new: tabs, keys and closing', async () => {
  const page = await open(browser, { answers: { 'updates:state': state({ phase: 'available', version: '0.3.0', notes: NOTES }) } });
  await page.waitForFunction(() => !document.getElementById('upd-side').hidden);
  await page.click('#upd-side [data-upd="notes"]');
  const sheet = () => page.evaluate(() => {
    const b = document.getElementById('wd-upd-news');
    if (!b) return null;
    const tabs = Array.from(b.querySelectorAll('[role="tab"]'));
    const bar = b.querySelector('.wd-upd-tabs');
    return {
      title: b.querySelector('h2').textContent,
      meta: b.querySelector('.wd-upd-meta').textContent,
      tabs: tabs.map((t) => t.textContent + (t.classList.contains('on') ? '*' : '')),
      bar: !bar.hidden,
      panel: document.getElementById('wd-upd-part').innerText.trim(),
      focus: document.activeElement.textContent,
    };
  });
  let s = await sheet();
  assert.deepEqual(s, { title: 'Sharper exports', meta: 'Ostra Fenn 0.3.0 · 2026-12-01', tabs: ['Features*', 'Bugs'], bar: true,
    panel: 'Quick export\nTwice as fast.\n\nCalmer fans', focus: 'Close' });
  await page.click('#wd-upd-tab-bugs');
  s = await sheet();
  assert.deepEqual(s.tabs, ['Features', 'Bugs*']);
  assert.equal(s.panel, 'No more hangs');
  await page.keyboard.press('ArrowLeft');
  assert.deepEqual((await sheet()).tabs, ['Features*', 'Bugs']);
  // The sheet stays open across state changes and keeps its notes.
  await changed(page, state({ phase: 'latest', notes: null }));
  assert.equal((await sheet()).title, 'Sharper exports');
  await page.click('.wd-upd-sheet h2');
  assert.notEqual(await sheet(), null);
  await page.mouse.click(5, 5);
  assert.equal(await sheet(), null);
  await changed(page, state({ phase: 'available', version: '0.3.0', notes: { ...NOTES, highlights: [], also: [] } }));
  await page.click('#upd-side [data-upd="notes"]');
  s = await sheet();
  assert.deepEqual(s.tabs, ['Bugs*']);
  await page.keyboard.press('Escape');
  assert.equal(await sheet(), null);
  await changed(page, state({ phase: 'available', version: '0.3.0', notes: { ...NOTES, highlights: [], also: [], fixes: [] } }));
  await page.click('#upd-side [data-upd="notes"]');
  s = await sheet();
  assert.deepEqual(s.tabs, []);
  assert.equal(s.bar, false);
  await page.close();
});

test('a page that draws Settings again gets the card again, after #about-card', async () => {
  const page = await open(browser, { answers: { 'updates:state': state({}) } });
  await page.waitForFunction(() => !document.getElementById('upd-about').hidden);
  await page.evaluate(() => {
    document.getElementById('view-settings').innerHTML =
      '<section class="set-sec" data-sec="about"><p>intro</p><div class="card" id="about-card">Ostra Fenn</div><p>after</p></section>';
  });
  await page.waitForFunction(() => {
    const c = document.getElementById('upd-about');
    return c && !c.hidden && c.previousElementSibling && c.previousElementSibling.id === 'about-card';
  });
  assert.deepEqual((await seen(page)).buttons, ['Check now']);
  await page.close();
});

test('state values show as text, the switch sets checks, and failed calls only warn', async () => {
  const page = await open(browser, {
    answers: {
      'updates:state': state({ phase: 'available', version: '<b>9</b>', app: 'A&B', on: false }),
      'updates:set': { error: 'no settings here' },
    },
  });
  await page.waitForFunction(() => !document.getElementById('upd-side').hidden);
  assert.equal((await seen(page)).side, 'A&B <b>9</b> is out Get it');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#upd-side b').length), 0);
  const warned = page.waitForEvent('console', (m) => m.type() === 'warning');
  await page.click('#upd-about [data-upd-on]');
  await page.waitForFunction(() => window.__upd.calls.some((c) => c[0] === 'updates:set'));
  await warned;
  assert.deepEqual((await calls(page)).find((c) => c[0] === 'updates:set'), ['updates:set', [true]]);
  assert.deepEqual(page.warnings, ['updates:set: no settings here']);
  assert.equal((await seen(page)).side, 'A&B <b>9</b> is out Get it');
  await page.click('#upd-side [data-upd="get"]');
  assert.deepEqual((await calls(page)).at(-1), ['updates:get', []]);
  await page.close();
});

test('every updater card is the dark card in dark, shown before or after the switch, in each state', async () => {
  const CARD = { light: 'rgb(255, 255, 255)', dark: 'rgb(34, 34, 35)' };
  // The colours of whichever pieces show: the sidebar notice, the About card, the What's new sheet.
  const looks = (page) => page.evaluate(() => {
    const out = {};
    for (const [name, sel] of [['side', '#upd-side'], ['about', '#upd-about'], ['news', '.wd-upd-sheet']]) {
      const e = document.querySelector(sel);
      if (e && e.checkVisibility()) out[name] = getComputedStyle(e).backgroundColor;
    }
    return out;
  });
  const every = (got, colour) => Object.fromEntries(Object.keys(got).map((k) => [k, colour]));
  const phases = [{ on: null }, { phase: 'available', version: '0.3.0', notes: NOTES }, { phase: 'downloading', version: '0.3.0', percent: 40 },
    { phase: 'ready', version: '0.3.0', notes: NOTES }, { phase: 'error', error: 'install', version: '0.3.0' }];
  for (const view of ['home', 'settings:about']) {
    // Shown light, then the page turns dark under it; then each state arrives while dark.
    const page = await open(browser, { view, answers: { 'updates:state': state({ phase: 'latest', on: false }) } });
    await changed(page, state(phases[1]));
    let got = await looks(page);
    assert.deepEqual(got, every(got, CARD.light), view + ' light');
    await page.emulateMedia({ colorScheme: 'dark' });
    for (const fields of phases) {
      await changed(page, state(fields));
      got = await looks(page);
      assert.ok(Object.keys(got).length > 0 || view === 'home', view + ' ' + JSON.stringify(fields));
      assert.deepEqual(got, every(got, CARD.dark), view + ' dark ' + JSON.stringify(fields));
    }
    await changed(page, state(phases[3]));
    await page.click(view === 'home' ? '#upd-side [data-upd="notes"]' : '#upd-about [data-upd="notes"]');
    got = await looks(page);
    assert.ok(got.news, 'the sheet shows');
    assert.deepEqual(got, every(got, CARD.dark), view + ' dark with the sheet');
    await shot(page, 'updates-cards-' + view.replace(':', '-') + '-dark');
    await page.close();
  }
});
