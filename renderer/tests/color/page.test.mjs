// The Color page in the editor with the real model and session: which clip is graded, nodes,
// copy and paste of grades, the keybinds and what the preview is asked to show.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, serveAll, openColor, project, settle, json, state, undoLabel, toastText } from './kit.mjs';

let browser, srv;
before(async () => { srv = await serveAll(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const graded = (id, nodes) => (p) => {
  for (const t of p.tracks) for (const c of t.clips) if (c.id === id) c.grade = { nodes };
  return p;
};

test('the clips to grade: videos and pictures in start order; entering puts the line on the graded clip', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project(), { enter: false });
  await page.evaluate(() => window.Session.seek(8.5));
  await page.evaluate(() => window.Editor.color(true));
  await settle(page);
  const clips = await page.$$eval('.co-clip', (list) => list.map((b) => [b.dataset.id, b.textContent, b.classList.contains('on')]));
  assert.deepEqual(clips, [['c1', '1', true], ['c2', '2', false], ['c3', '3', false]]);
  assert.deepEqual(await page.evaluate(() => [window.Session.time, window.Session.sel]), [0.5, ['c1']]);
  // The line moved onto another clip (not playing, one clip picked) grades that clip.
  await page.evaluate(() => window.Session.seek(10));
  await settle(page);
  assert.equal((await state(page)).current, 'c3');
  assert.deepEqual(await page.evaluate(() => window.Session.sel), ['c3']);
  // A click on a clip that does not hold the line moves the line into it.
  await page.click('.co-clip[data-id="c2"]');
  assert.deepEqual(await page.evaluate(() => [window.Color.state().current, window.Session.time]), ['c2', 4.5]);
  // Shift adds a clip to the selection and keeps grading the current one.
  await page.click('.co-clip[data-id="c1"]', { modifiers: ['Shift'] });
  assert.deepEqual(await page.evaluate(() => [window.Color.state().current, window.Session.sel.slice().sort()]), ['c2', ['c1', 'c2']]);
  assert.ok(await page.$eval('.co-clip[data-id="c1"]', (b) => b.classList.contains('picked')));
  assert.deepEqual(errors, []);
  await context.close();
});

test('a clip without a grade shows one neutral node; the first change keeps its id; deleting it takes the grade off', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project());
  const s0 = await state(page);
  assert.equal(s0.nodes.length, 1);
  assert.equal(s0.grade, null);
  assert.deepEqual(await page.$$eval('.co-node', (b) => b.map((x) => x.className)), ['co-node on']);
  assert.ok(await page.$eval('.co-nodes [data-do="delete"]', (b) => b.disabled));
  const plain = await json(page);
  await page.fill('.co-primaries .co-slider:first-child .co-num', '40');
  await page.keyboard.press('Enter');
  const s1 = await state(page);
  assert.equal(s1.grade.nodes.length, 1);
  assert.equal(s1.grade.nodes[0].id, s0.nodes[0].id);
  assert.equal(s1.grade.nodes[0].temp, 40);
  assert.equal(await undoLabel(page), 'Warmth');
  assert.ok(await page.$eval('.co-clip[data-id="c1"]', (b) => b.classList.contains('graded')));
  assert.ok(await page.$eval('.co-node', (b) => b.classList.contains('set')));
  await page.click('.co-nodes [data-do="delete"]');
  assert.equal(await undoLabel(page), 'Delete a node');
  assert.equal((await state(page)).grade, null);
  assert.equal(await json(page), plain);
  await page.evaluate(() => window.Session.undo());
  assert.equal((await state(page)).grade.nodes[0].temp, 40);
  assert.deepEqual(errors, []);
  await context.close();
});

test('nodes: added after the picked one up to 12, turned off and deleted, each one undo step', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project());
  await page.evaluate(() => window.Session.edit('set', (p) => {
    p.tracks[0].clips[0].grade = { nodes: [{ id: 'a', temp: 20 }, { id: 'b', sat: 30 }] };
  }));
  await page.click('.co-node[data-node="0"]');
  await page.keyboard.press('Alt+N');
  let s = await state(page);
  assert.deepEqual([s.node, s.grade.nodes.length, s.grade.nodes[0].id, s.grade.nodes[2].id], [1, 3, 'a', 'b']);
  assert.equal(await undoLabel(page), 'Add a node');
  const three = await json(page);
  await page.keyboard.press('Alt+D');
  assert.equal((await state(page)).grade.nodes[1].on, false);
  assert.equal(await undoLabel(page), 'Node on or off');
  assert.ok(await page.$eval('.co-node[data-node="1"]', (b) => b.classList.contains('off')));
  await page.evaluate(() => window.Session.undo());
  assert.equal(await json(page), three);
  for (let i = 0; i < 12; i++) await page.keyboard.press('Alt+N');
  s = await state(page);
  assert.equal(s.grade.nodes.length, 12);
  assert.ok(await page.$eval('.co-nodes [data-do="add"]', (b) => b.disabled));
  // Deleting moves the pick one back.
  await page.click('.co-node[data-node="5"]');
  await page.click('.co-nodes [data-do="delete"]');
  s = await state(page);
  assert.deepEqual([s.node, s.grade.nodes.length], [4, 11]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('copy and paste of grades: the messages, new ids, one undo step; Reset takes the grade off', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project());
  await page.click('.co-actions [data-do="paste"]');
  assert.equal(await toastText(page), 'Copy a grade first.');
  await page.click('.co-actions [data-do="copy"]');
  assert.equal(await toastText(page), 'There is no grade on this clip yet.');
  await page.evaluate((f) => window.Session.edit('set', new Function('return ' + f)()({ id: 'c1', nodes: [{ id: 'a', temp: 20 }, { id: 'b', on: false, sat: 30 }] })),
    String((g) => (p) => { p.tracks[0].clips[0].grade = { nodes: g.nodes }; }));
  // Ctrl+C in Color copies the grade, not the clip.
  await page.keyboard.press('Control+C');
  assert.equal(await toastText(page), 'Grade copied. Pick other clips and press Paste.');
  const before = await json(page);
  await page.click('.co-clip[data-id="c2"]', { modifiers: ['Shift'] });
  await page.click('.co-clip[data-id="c3"]', { modifiers: ['Shift'] });
  await page.click('.co-actions [data-do="paste"]');
  assert.equal(await toastText(page), 'Grade pasted on 3 clips.');
  assert.equal(await undoLabel(page), 'Paste the grade');
  const grades = await page.evaluate(() => window.Session.project.tracks.slice(0, 2).flatMap((t) => t.clips.map((c) => c.grade)));
  const ids = grades.flatMap((g) => g.nodes.map((n) => n.id));
  assert.equal(new Set(ids).size, 6);
  assert.ok(!ids.includes('a') && !ids.includes('b'));
  for (const g of grades) assert.deepEqual(g.nodes.map((n) => [n.temp, n.sat, n.on]), [[20, undefined, undefined], [undefined, 30, false]]);
  await page.evaluate(() => window.Session.undo());
  assert.equal(await json(page), before);
  // One clip: Ctrl+V pastes on it.
  await page.click('.co-clip[data-id="c2"]');
  await page.keyboard.press('Control+V');
  assert.equal(await toastText(page), 'Grade pasted.');
  await page.click('.co-actions [data-do="paste-all"]');
  assert.equal(await toastText(page), 'Grade pasted on 3 clips.');
  await page.click('.co-actions [data-do="reset"]');
  assert.equal(await undoLabel(page), 'Reset the grade');
  assert.equal((await state(page)).grade, null);
  assert.deepEqual(errors, []);
  await context.close();
});

test('keys in Color: split and delete do nothing, Shift+D shows the original, leaving clears the view', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project());
  await page.evaluate(() => window.Session.seek(1));
  const before = await json(page);
  for (const key of ['Control+B', 'Delete', 'Control+D', 'q', 'Control+A']) await page.keyboard.press(key);
  assert.equal(await json(page), before);
  assert.deepEqual(await page.evaluate(() => window.Color.takes('split')), true);
  assert.deepEqual(await page.evaluate(() => window.Color.takes('undo')), false);
  await page.keyboard.press('Shift+D');
  assert.equal((await state(page)).original, true);
  assert.deepEqual(await page.evaluate(() => window.Grade.seen()), { id: 'c1', index: 0, mode: 'original' });
  assert.ok(await page.$eval('.co-actions [data-do="original"]', (b) => b.classList.contains('on')));
  const draws = await page.evaluate(() => window.__draws.length);
  await page.evaluate(() => window.Color.clearView());
  assert.deepEqual([await page.evaluate(() => window.Grade.seen()), (await state(page)).original], [null, false]);
  assert.ok(await page.evaluate(() => window.__draws.length) > draws, 'the preview is drawn again');
  await page.keyboard.press('Shift+D');
  await page.evaluate(() => window.Editor.color(false));
  assert.deepEqual(await page.evaluate(() => [window.Grade.seen(), window.Color.isOn(), window.Color.takes('split')]), [null, false, false]);
  // Outside Color the page's own keys do nothing, and the editor's act on clips again.
  await page.keyboard.press('Alt+N');
  await page.keyboard.press('Alt+D');
  assert.equal(await json(page), before);
  await page.evaluate(() => window.Session.select(['c1']));
  await page.keyboard.press('Control+B');
  assert.notEqual(await json(page), before);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a new project forgets the page, and a project without pictures says there is nothing to grade', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project());
  await page.evaluate((p) => window.Session.edit('g', (q) => { q.tracks[0].clips[0].grade = { nodes: [{ id: 'a', temp: 9 }] }; }));
  await page.click('.co-actions [data-do="copy"]');
  await page.evaluate(() => window.Editor.color(false));
  const bare = project();
  bare.tracks = bare.tracks.filter((t) => t.kind === 'text');
  await page.evaluate((q) => window.Editor.open(q), { ...bare, id: 'p2' });
  await page.evaluate(() => window.Editor.color(true));
  await settle(page);
  assert.ok(await page.$eval('.co-page', (p) => p.classList.contains('none')));
  assert.deepEqual(await page.$eval('.co-empty', (e) => [e.querySelector('strong').textContent, e.querySelector('p').textContent]),
    ['Nothing to grade yet', 'Add a video or a picture to the timeline, then come back.']);
  assert.ok(await page.$eval('.co-empty', (e) => e.offsetHeight > 0));
  await page.evaluate(() => window.Editor.color(false));
  await page.evaluate((q) => window.Editor.open(q), { ...project(), id: 'p3' });
  await page.evaluate(() => window.Editor.color(true));
  await page.click('.co-actions [data-do="paste"]');
  assert.equal(await toastText(page), 'Copy a grade first.');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the scopes: mounted once, fed a 256-pixel copy of the picture every 100 ms, not while a colour is read', async () => {
  const { page, errors, context } = await openColor(browser, srv.origin, project(), { enter: false, clock: true });
  await page.evaluate(() => {
    window.__scopes = { mounted: [], samples: [], cleared: 0 };
    Object.assign(window.Scopes, {
      mount: (el) => window.__scopes.mounted.push(el.className),
      sample: (c) => { window.__scopes.samples.push([c.width, window.Grade.seen() && window.Grade.seen().mode]); return true; },
      clear: () => { window.__scopes.cleared++; },
    });
  });
  const samples = () => page.evaluate(() => window.__scopes.samples);
  await page.evaluate(() => window.Editor.color(true));
  await page.clock.runFor(450);
  assert.deepEqual((await page.evaluate(() => window.__scopes)).mounted, ['ce-scopes']);
  assert.deepEqual(await samples(), [[256, null], [256, null], [256, null], [256, null]]);
  // While a colour is read (90 ms of the original picture) the scopes are not fed.
  await page.click('.co-tabs [data-tab="picker"]');
  await page.click('.co-toggle:has-text("Pick from the picture")');
  await page.evaluate(() => { window.__scopes.samples = []; });
  const c = await page.$eval('.st-canvas', (e) => { const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + 10]; });
  await page.mouse.click(...c);
  assert.equal(await page.evaluate(() => window.Grade.seen() && window.Grade.seen().mode), 'original');
  // The ticks come at 500, 600, 700 and 800 ms: the one 50 ms after the click finds the colour
  // still being read.
  await page.clock.runFor(400);
  assert.deepEqual(await samples(), [[256, null], [256, null], [256, null]]);
  // Leaving stops the tick; coming back mounts nothing again; a new project clears the scopes.
  await page.evaluate(() => window.Editor.color(false));
  await page.evaluate(() => { window.__scopes.samples = []; });
  await page.clock.runFor(250);
  assert.deepEqual(await samples(), []);
  await page.evaluate(() => window.Editor.color(true));
  assert.deepEqual((await page.evaluate(() => window.__scopes)).mounted, ['ce-scopes']);
  await page.evaluate(() => window.Editor.color(false));
  await page.evaluate((q) => window.Editor.open(q), { ...project(), id: 'p9' });
  assert.ok((await page.evaluate(() => window.__scopes)).cleared >= 1);
  // The clips' small pictures: their media at start + min(0.5, dur / 2), 90 pixels high.
  const asks = await page.evaluate(() => window.__calls.filter((c) => c[0] === 'fenn:frames' && c[1].height === 90).map((c) => [c[1].path, c[1].times]));
  assert.deepEqual(asks.slice(0, 3), [['/v/m1.mp4', [0.5]], ['/v/m2.mp4', [0.5]], ['/v/m3.jpg', [0]]]);
  assert.deepEqual(errors, []);
  await context.close();
});
