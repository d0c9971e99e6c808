// The guides in a real page: where they go, what they cover, the picker and the save button.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openPage, shotsFolder } from '../text/browser.mjs';

let ui;
before(async () => {
  ui = await openPage();
  await ui.page.addStyleTag({ content: `:root { --scrim: rgba(10, 12, 20, 0.5); --accent: #c6f24e; --ink: #101010; --card: #fff; }
    .st-area { position: relative; width: 600px; height: 700px; background: #333; }
    .st-over { position: absolute; inset: 0; }` });
  await ui.page.addStyleTag({ url: 'guides.css' });
  await ui.page.evaluate(() => {
    window.saved = 0;
    window.keys = {};
    window.toasts = [];
    window.toast = (t) => toasts.push(t);
    window.ExportUI = { still: () => { saved += 1; } };
    window.FennKeys = { do: (id, fn) => { keys[id] = fn; }, label: (id) => (id === 'frame.save' ? 'Shift+S' : '') };
    localStorage.setItem('fenn.guides', 'myspace');
    document.body.innerHTML = `<div class="st"><div class="st-area"><canvas class="st-canvas"></canvas><div class="st-over"></div></div>
      <div class="st-bar"><div class="st-right"><select class="st-shape"></select><button class="st-ib" data-do="full">F</button></div></div></div>`;
  });
  await ui.page.addScriptTag({ url: 'guides.js' });
  await ui.page.evaluate(() => Guides.mount(document.querySelector('.st-area'), document.querySelector('.st-right')));
});
after(async () => {
  assert.deepEqual(ui.errors, []);
  await ui.close();
});

const look = () => ui.page.evaluate(() => {
  const rect = (sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 100) / 100);
  };
  const gd = document.querySelector('.gd');
  return {
    area: [...document.querySelector('.st-area').children].map((e) => e.className),
    tools: [...document.querySelector('.st-right').children].map((e) => e.className),
    pickHidden: document.querySelector('.gd-pick').hidden,
    pick: document.querySelector('.gd-pick').value,
    shown: !gd.hidden && getComputedStyle(gd).display !== 'none',
    gd: rect('.gd'), top: rect('.gd-top'), bottom: rect('.gd-bottom'), left: rect('.gd-left'), right: rect('.gd-right'),
    name: document.querySelector('.gd-name').textContent,
    stored: localStorage.getItem('fenn.guides'),
    toasts: [...toasts],
  };
});

test('an unknown stored choice is off; a wide video hides the picker and the next guide says why', async () => {
  await ui.page.evaluate(() => Guides.place({ left: 100, top: 50, w: 400, h: 225 }, { w: 1920, h: 1080 }));
  let s = await look();
  assert.deepEqual(s.area, ['st-canvas', 'gd', 'st-over']);
  assert.deepEqual(s.tools, ['gd-pick', 'st-shape', 'st-ib gd-save', 'st-ib']);
  assert.equal(s.pickHidden, true);
  assert.equal(s.pick, '');
  assert.equal(s.shown, false);
  await ui.page.evaluate(() => keys['guides.next']());
  s = await look();
  assert.deepEqual(s.toasts, ['Guides are for tall videos, like 9:16.']);
  assert.equal(s.shown, false);
});

test('TikTok over a tall video covers its parts of the picture', async () => {
  await ui.page.evaluate(() => {
    Guides.place({ left: 100, top: 20, w: 360, h: 640 }, { w: 1080, h: 1920 });
    const pick = document.querySelector('.gd-pick');
    pick.value = 'tiktok';
    pick.dispatchEvent(new Event('change'));
  });
  const s = await look();
  assert.equal(s.shown, true);
  assert.equal(s.pickHidden, false);
  assert.equal(s.stored, 'tiktok');
  assert.equal(s.name, 'TikTok');
  const [x, y, w, h] = s.gd;
  const near = (a, b) => Math.abs(a - b) < 0.05;
  assert.ok(near(w, 360) && near(h, 640));
  assert.ok(near(s.top[3], (130 / 1920) * 640) && near(s.top[2], 360) && near(s.top[1], y));
  assert.ok(near(s.bottom[3], (484 / 1920) * 640) && near(s.bottom[1] + s.bottom[3], y + h));
  assert.ok(near(s.left[2], (60 / 1080) * 360) && near(s.left[0], x));
  assert.ok(near(s.right[2], (140 / 1080) * 360) && near(s.right[0] + s.right[2], x + w));
  assert.ok(near(s.left[3], 640 - s.top[3] - s.bottom[3]));
  await ui.page.screenshot({ path: path.join(await shotsFolder(), 'guides-tiktok.png'), clip: { x: 0, y: 0, width: 620, height: 760 } });
});

test('next goes round the apps and back to off; the save button asks for the frame', async () => {
  const seen = [];
  for (let i = 0; i < 4; i++) {
    await ui.page.evaluate(() => keys['guides.next']());
    const s = await look();
    seen.push([s.pick, s.shown, s.stored]);
  }
  assert.deepEqual(seen, [['shorts', true, 'shorts'], ['', false, ''], ['reels', true, 'reels'], ['tiktok', true, 'tiktok']]);
  await ui.page.hover('.gd-save');
  await ui.page.click('.gd-save');
  const r = await ui.page.evaluate(() => ({ saved, tip: document.querySelector('.gd-save').title,
    focused: document.activeElement === document.querySelector('.gd-save'),
    label: document.querySelector('.gd-save').getAttribute('aria-label') }));
  assert.deepEqual(r, { saved: 1, tip: 'Save this frame as a picture (Shift+S)', focused: false, label: 'Save this frame as a picture' });
});
