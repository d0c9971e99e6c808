// The sound sections of the settings panel in Chromium with the real model and session:
// lowering music, cleaning, tone, evening out and cutting pauses, each as named undo steps.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveReal, launch, openEditor, project, media, clip, shot, settle, json, toastText } from '../library/real-page.mjs';

let srv;
let browser;
before(async () => { srv = await serveReal(); browser = await launch(); });
after(async () => { await browser.close(); await srv.close(); });

const beach = media('beach', 'video', 20);
const song = media('song', 'audio', 30);
const gone = media('gone', 'video', 20, { missing: true });
const secNames = (page) => page.$$eval('.in-body .in-sec-name', (l) => l.map((e) => e.textContent));
const pick = async (page, ids) => { await page.evaluate((i) => Session.select(i), ids); await settle(page); };
const clipOf = (page, id) => page.evaluate((i) => FennModel.find(Session.project, i).clip, id);
const trackOf = (page, id) => page.evaluate((i) => FennModel.find(Session.project, i).track, id);
const label = (page) => page.evaluate(() => Session.undoLabel);
// The hide section has a "Strength" of its own: only the sound sections are looked in.
const slider = (name) => `.in-sec:is([data-sec="music"], [data-sec="voice"]) .in-slider:has(.in-name:text-is("${name}"))`;
const numOf = (name) => slider(name) + ' .in-num';
const toggle = (name) => `.in-toggle:has(.in-name:text-is("${name}")) input`;
const chip = (name) => `.in-sec[data-sec="voice"] .su-chips button:text-is("${name}")`;
const btn = (words) => `.in-sec[data-sec="voice"] button:has-text("${words}")`;
async function type(page, name, value) {
  await page.fill(numOf(name), String(value));
  await page.press(numOf(name), 'Enter');
  await settle(page);
}
const shown = (page, names) => Promise.all(names.map((n) => page.inputValue(numOf(n))));

function sounds() {
  return project({ media: [beach, song, gone],
    main: [clip('a', beach, 0, 8), clip('g', gone, 8, 4), clip('f', beach, 12, 2, { freeze: true })],
    tracks: [{ id: 'music', kind: 'audio', clips: [clip('m', song, 0, 10), clip('n', song, 10, 4)] }] });
}

test('which sections: music only for clips all on sound tracks, voice and tone for what has sound', async () => {
  const { page, context, errors } = await openEditor(browser, srv.origin, sounds());
  const cases = [[['m'], true, true], [['m', 'n'], true, true], [['a'], false, true], [['a', 'm'], false, true], [['f'], false, false]];
  for (const [ids, music, voice] of cases) {
    await pick(page, ids);
    const names = await secNames(page);
    assert.equal(names.includes('Music'), music, ids.join());
    assert.equal(names.includes('Voice and tone'), voice, ids.join());
  }
  // Both come after "Sound", music first; pauses only for one clip.
  await pick(page, ['m']);
  const names = await secNames(page);
  assert.deepEqual(names.slice(names.indexOf('Sound'), names.indexOf('Sound') + 3), ['Sound', 'Music', 'Voice and tone']);
  assert.equal(await page.isVisible(btn('Cut out silences')), true);
  await pick(page, ['m', 'n']);
  assert.equal(await page.$(btn('Cut out silences')), null);
  assert.deepEqual(errors, []);
  await context.close();
});

test('lowering music: the switch, the amount, and each step undone to the same project', async () => {
  for (const dark of [false, true]) {
    const { page, context, errors } = await openEditor(browser, srv.origin, sounds(), { dark, height: 1000 });
    await pick(page, ['m']);
    const start = await json(page);
    assert.equal(await page.isChecked(toggle('Lower music when someone talks')), false);
    assert.equal(await page.isVisible(slider('How much lower')), false);
    await page.click(toggle('Lower music when someone talks'));
    assert.equal(await label(page), 'Lower music under talk');
    assert.deepEqual((await trackOf(page, 'm')).duck, { amount: 12, threshold: -40, attack: 0.15, release: 0.5, hold: 0.4 });
    assert.equal(await page.inputValue(numOf('How much lower')), '12');
    assert.equal(await page.textContent('.in-sec[data-sec="music"] .in-note'), 'Everything on this music track goes down while another track has sound.');
    await type(page, 'How much lower', 20);
    assert.equal(await label(page), 'Lower music');
    assert.deepEqual((await trackOf(page, 'm')).duck, { amount: 20, threshold: -40, attack: 0.15, release: 0.5, hold: 0.4 });
    // The other clip on the track shares it.
    await pick(page, ['n']);
    assert.equal(await page.isChecked(toggle('Lower music when someone talks')), true);
    await page.$eval('.in-sec[data-sec="music"]', (e) => e.scrollIntoView({ block: 'start' }));
    await settle(page);
    await shot(page, 'sound-music-' + (dark ? 'dark' : 'light'));
    await page.click(toggle('Lower music when someone talks'));
    assert.equal(await label(page), 'Keep music as loud');
    assert.equal((await trackOf(page, 'm')).duck, undefined);
    for (let i = 0; i < 3; i++) await page.evaluate(() => Session.undo());
    assert.equal(await json(page), start);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('clean up voice, tone chips and their sliders, evening out, and reset', async () => {
  for (const dark of [false, true]) {
    const { page, context, errors } = await openEditor(browser, srv.origin, sounds(), { dark, height: 1400 });
    await pick(page, ['a']);
    const start = await json(page);
    // Cleaning: on at 80 %, the strength in per cent.
    assert.equal(await page.isVisible(slider('Strength')), false);
    await page.click(toggle('Clean up voice'));
    assert.deepEqual([(await clipOf(page, 'a')).clean, await label(page)], [0.8, 'Clean up voice']);
    assert.equal(await page.inputValue(numOf('Strength')), '80');
    await type(page, 'Strength', 45);
    assert.deepEqual([(await clipOf(page, 'a')).clean, await label(page)], [0.45, 'Clean up voice']);
    // Tone: a chip stores the whole record, lit while the clip's EQ is its own.
    const lit = () => page.$$eval('.in-sec[data-sec="voice"] .su-chips button[aria-pressed="true"]', (l) => l.map((b) => b.textContent));
    assert.deepEqual(await lit(), ['None']);
    await page.click(chip('Less rumble'));
    assert.equal(await label(page), 'Tone');
    assert.deepEqual((await clipOf(page, 'a')).eq, { lowCut: 100, lowFreq: 120, lowGain: 0, midFreq: 1000, midGain: 0, midQ: 1, highFreq: 8000, highGain: 0 });
    assert.deepEqual(await lit(), ['Less rumble']);
    // By hand under "More": no chip is lit.
    await page.click('summary[aria-label="More tone settings"]');
    assert.deepEqual(await shown(page, ['Cut below', 'Bass', 'Middle', 'Middle sits at', 'Treble']), ['100', '0.0', '0.0', '1000', '0.0']);
    await type(page, 'Bass', '2,5');
    assert.equal((await clipOf(page, 'a')).eq.lowGain, 2.5);
    assert.equal(await label(page), 'Tone');
    assert.deepEqual(await lit(), []);
    await page.click(chip('Clearer voice'));
    assert.deepEqual((await clipOf(page, 'a')).eq, { lowCut: 80, lowFreq: 200, lowGain: -2, midFreq: 3000, midGain: 3, midQ: 0.8, highFreq: 8000, highGain: 2 });
    // Evening out: the amount's compressor, its line, and the details under "More".
    assert.equal(await page.isVisible('.in-note:has-text("Loud and quiet words")'), false);
    await type(page, 'Even out loudness', 50);
    assert.equal(await label(page), 'Even out loudness');
    assert.deepEqual((await clipOf(page, 'a')).comp, { threshold: -21, ratio: 3.5, knee: 6, attack: 0.01, release: 0.15, makeup: 4.5 });
    assert.equal(await page.isVisible('.in-note:has-text("Loud and quiet words")'), true);
    await page.click('summary[aria-label="More loudness settings"]');
    const details = ['Starts at', 'Ratio', 'Reacts in', 'Lets go in', 'Louder after'];
    assert.deepEqual(await shown(page, details), ['-21', '3.5', '10', '150', '4.5']);
    await type(page, 'Reacts in', 25);
    assert.equal((await clipOf(page, 'a')).comp.attack, 0.025);
    await page.$eval('.in-sec[data-sec="voice"]', (e) => e.scrollIntoView({ block: 'start' }));
    await settle(page);
    await shot(page, 'sound-voice-' + (dark ? 'dark' : 'light'));
    // At 0 the compressor goes; the slider reads 0 and the details the values that change nothing.
    await type(page, 'Even out loudness', 0);
    assert.equal((await clipOf(page, 'a')).comp, null);
    assert.equal(await page.inputValue(numOf('Even out loudness')), '0');
    assert.deepEqual(await shown(page, details), ['-18', '1.0', '10', '150', '0.0']);
    assert.equal(await page.isVisible('.in-note:has-text("Loud and quiet words")'), false);
    // "More" stays open when the panel is drawn again.
    await pick(page, ['m']);
    await pick(page, ['a']);
    assert.deepEqual(await page.$$eval('details.su-more', (l) => l.map((d) => d.open)), [true, true]);
    // Reset takes all three off at once.
    await page.click('.in-sec[data-sec="voice"] .in-reset');
    const c = await clipOf(page, 'a');
    assert.deepEqual([c.clean, c.eq, c.comp, await label(page)], [0, null, null, 'Reset voice and tone']);
    for (let i = 0; i < 9; i++) await page.evaluate(() => Session.undo());
    assert.equal(await json(page), start);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('cutting out pauses: found, cut as one step, quiet clips, failures, no file, one ask at a time', async () => {
  const { page, context } = await openEditor(browser, srv.origin, sounds());
  await pick(page, ['a']);
  const start = await json(page);
  const asks = () => page.evaluate(() => window.__calls.filter((c) => c[0] === 'fenn:silences'));
  // The answer waits until the test lets it go, so two quick presses meet a look still going.
  await page.evaluate(() => {
    window.__answers['fenn:silences'] = () => new Promise((r) => { window.__letGo = () => r({ ok: true, spans: [[1, 2], [5, 6.5]] }); });
  });
  await page.$eval(btn('Cut out silences'), (b) => { b.click(); b.click(); });
  await settle(page);
  assert.equal(await page.textContent(btn('Listening')), 'Listening');
  assert.equal(await page.isDisabled(btn('Listening')), true);
  await page.evaluate(() => window.__letGo());
  await settle(page);
  assert.deepEqual(await asks(), [['fenn:silences', { path: '/home/me/Videos/beach.mp4' }]]);
  assert.equal(await page.isVisible(btn('Cut out silences')), false);
  assert.equal(await page.textContent('.in-sec[data-sec="voice"] .su-pauses .in-note'), 'Found 2 pauses, 2.5 s in all.');
  assert.deepEqual([await page.isVisible(btn('Cut them')), await page.isVisible(btn('Keep them'))], [true, true]);
  // Found for a clip stays with it: another pick shows only the button, coming back shows it again.
  await pick(page, ['m']);
  assert.equal(await page.isVisible(btn('Cut out silences')), true);
  await pick(page, ['a']);
  assert.equal(await page.isVisible(btn('Cut them')), true);
  await page.click(btn('Cut them'));
  await settle(page);
  assert.equal(await label(page), 'Cut out silences');
  assert.equal(await toastText(page), 'Cut 2 pauses. Undo brings them back.');
  const main = await page.evaluate(() => Session.project.tracks[0].clips.map((c) => [c.start, c.dur, c.in]));
  assert.deepEqual(main.slice(0, 3), [[0, 1, 0], [1, 3, 2], [4, 1.5, 6.5]]);
  assert.equal(await page.isVisible(btn('Cut out silences')), true);
  await page.evaluate(() => Session.undo());
  assert.equal(await json(page), start);
  // "Keep them" leaves the clip as it is.
  await page.click(btn('Cut out silences'));
  await page.evaluate(() => window.__letGo());
  await settle(page);
  await page.click(btn('Keep them'));
  assert.equal(await json(page), start);
  assert.equal(await page.isVisible(btn('Cut out silences')), true);
  // Quiet from start to end: only "OK", and nothing is cut.
  await page.evaluate(() => { window.__answers['fenn:silences'] = { ok: true, spans: [[0, 20]] }; });
  await page.click(btn('Cut out silences'));
  await settle(page);
  assert.equal(await page.textContent('.in-sec[data-sec="voice"] .su-pauses .in-note'), 'This clip is quiet from start to end, so nothing is cut.');
  assert.deepEqual([await page.isVisible(btn('Cut them')), await page.textContent(btn('OK'))], [false, 'OK']);
  await page.click(btn('OK'));
  assert.equal(await json(page), start);
  // Failures: the answer's words, a thrown error's words, or the usual sentence; nothing changes.
  const fails = [[{ ok: false, error: 'That file could not be read.' }, 'error: That file could not be read.'],
    [{ $throw: 'The disk went away.' }, 'error: The disk went away.'], [{ ok: false, error: 'Something went wrong inside Ostra Fenn. Try again.' }, 'error: Something went wrong inside Ostra Fenn. Try again.']];
  for (const [answer, words] of fails) {
    await page.evaluate((a) => { window.__answers['fenn:silences'] = a; }, answer);
    await page.click(btn('Cut out silences'));
    await settle(page);
    assert.equal(await toastText(page), words);
    assert.equal(await page.isVisible(btn('Cut out silences')), true);
    assert.equal(await page.isDisabled(btn('Cut out silences')), false);
  }
  assert.equal(await json(page), start);
  // A clip whose file is missing cannot be listened to.
  await pick(page, ['g']);
  assert.equal(await page.isDisabled(btn('Cut out silences')), true);
  await context.close();
});
