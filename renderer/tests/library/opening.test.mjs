// A project's opening in the real editor page: the library's file tiles whose pictures are on
// their way show that they are coming, and stop once their pictures are there.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveReal, launch, openEditor, project, media, clip, shot, settle } from './real-page.mjs';

let srv;
let browser;
before(async () => { srv = await serveReal(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

test('tiles waiting for their pictures show a sheen until the pictures come; a missing file\'s does not', async () => {
  for (const dark of [false, true]) {
    const beach = media('beach', 'video', 60);
    const pic = media('pic', 'image', 0);
    const gone = media('gone', 'video', 10, { missing: true });
    const p = project({ media: [beach, pic, gone], main: [clip('c1', beach, 0, 10)] });
    const { page, context, errors } = await openEditor(browser, srv.origin, project(), { dark, width: 1280, height: 720 });
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    // The pictures are held back until the test lets them through.
    await page.evaluate(() => {
      const give = window.__answers['fenn:frames'];
      window.__held = [];
      window.__answers['fenn:frames'] = (a) => new Promise((r) => window.__held.push(() => r(give(a))));
      window.__answers['fenn:url'] = { ok: false, error: 'none' };
      window.Editor.close();
    });
    await page.waitForSelector('#editor', { state: 'hidden' });
    await page.evaluate((q) => window.Editor.open(q), p);
    await page.waitForFunction(() => window.__held.length > 0);
    await settle(page);
    const sheen = () => page.$$eval('.ce-tile[data-media] .thumb', (l) => Object.fromEntries(l.map((t) =>
      [t.closest('.ce-tile').dataset.media, t.getAnimations().some((a) => a.animationName === 'ce-wait')])));
    assert.deepEqual(await sheen(), { beach: true, pic: true, gone: false });
    await shot(page, 'library-waiting-' + (dark ? 'dark' : 'light'));
    await page.evaluate(() => window.__held.splice(0).forEach((f) => f()));
    await page.waitForFunction(() => document.querySelectorAll('.ce-tile[data-media] .thumb > img').length === 2);
    assert.deepEqual(await sheen(), { beach: false, pic: false, gone: false });
    assert.deepEqual(errors, []);
    await context.close();
  }
});
