// The Updates card in the program's own Settings › About, with the kit's and the program's
// styles, light and dark: its size, its parts and its words on Linux.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launch, openMain, serve, shot, settle } from '../pages/harness.mjs';
import { state } from './harness.mjs';

const script = readFileSync(new URL('../../wd-updates.js', import.meta.url), 'utf8');

let srv;
let browser;
before(async () => { srv = await serve(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

// The updater's script as the shell runs it: inside the shim, with its boot and bridge.
const pageScript = (st) => `(function () {
  const boot = { window: 'main', platform: 'linux', selftest: false };
  const bridge = { call: () => Promise.resolve(${JSON.stringify(st)}), on() {} };
  ${script}
})();`;

const measure = (page) => page.evaluate(() => {
  const card = document.getElementById('upd-about');
  const box = (e) => e.getBoundingClientRect().toJSON();
  const input = card.querySelector('.check input');
  const words = card.querySelector('.check span');
  const icon = card.querySelector('svg');
  const mini = document.querySelector('#upd-mini svg');
  return {
    card: box(card),
    text: card.innerText,
    icon: box(icon),
    fills: [getComputedStyle(icon).fill, mini ? getComputedStyle(mini).fill : 'none'],
    switch: { w: box(input).width, h: box(input).height, gap: box(words).left - box(input).right },
    note: box(card.querySelector('.wd-upd-note')).width,
    buttons: [...card.querySelectorAll('button')].map((b) => b.textContent),
  };
});

test('the About card: its size, icon, switch, words and buttons, light and dark', async () => {
  for (const dark of [false, true]) {
    const { page, context, errors } = await openMain(browser, srv.origin, { dark, before: pageScript(state({ on: false, phase: 'latest' })) });
    await page.evaluate(() => setView('settings:about'));
    await page.waitForSelector('#upd-about:not([hidden])');
    await settle(page);
    const m = await measure(page);
    assert.ok(m.card.height > 150 && m.card.height < 360, 'the card fits its content: ' + m.card.height);
    assert.ok(m.icon.width <= 24 && m.icon.height <= 24, 'a small icon: ' + JSON.stringify(m.icon));
    assert.deepEqual(m.fills, ['none', 'none'], 'the icons are line drawings');
    assert.deepEqual([m.switch.w, m.switch.h], [36, 22], 'the kit\'s switch');
    assert.ok(m.switch.gap >= 10, 'the switch keeps apart from its words: ' + m.switch.gap);
    assert.ok(m.note <= 600, 'the note is kept to a readable width: ' + m.note);
    assert.doesNotMatch(m.text, /null|undefined/);
    assert.deepEqual(m.text.split('\n').filter(Boolean), [
      'Updates',
      'You’re on version 0.2.0.',
      'Tell me when there’s an update',
      'Ostra Fenn asks fenn.example.com for the latest version number when it opens and every few hours. Nothing about you ' +
        'is sent. A program is updated the way it was installed, so a new version only shows here as available, and ' +
        '“Get it” opens its page.',
      'Check now',
    ]);
    assert.deepEqual(errors, []);
    await shot(page, 'updates-about-' + (dark ? 'dark' : 'light'));
    await context.close();
  }
});
