// Speed in the program: the phone video made twice as fast with the Speed section's quick pick,
// then exported. expect.mjs finds a 2 s file whose picture at 0.5 s is the phone video's at 1 s.
await newProject('Fast phone');
const [phone] = await importFiles(['phone.mp4']);
const wide = (await clipBox(mainClips()[0])).getBoundingClientRect().width;
await press(await clipBox(mainClips()[0]));
const sec = () => $q('.ce-insp .in-sec[data-sec="speed"]');
await t.until(sec, 'the Speed section', LONG);
if (!sec().classList.contains('open')) $q('.in-sec-head', sec()).click();
const twice = await t.until(() => $q('.in-seg-row [data-value="2"]', sec()), 'the 2x pick');
twice.click();
await t.equal('the clip plays twice as fast, half as long', [mainClips()[0].speed, mainClips()[0].dur], [2, 2]);
await t.until(() => $q('.in-fact', sec()) && $q('.in-fact', sec()).textContent === 'Length now: 2.0 s', 'the new length in the panel');
await t.until(() => $q('.in-seg-row [data-value="2"]', sec()).classList.contains('on'), 'the 2x pick lit');
const narrow = await t.until(async () => {
  const w = (await clipBox(mainClips()[0])).getBoundingClientRect().width;
  return Math.abs(w - wide / 2) < 3 ? w : null;
}, 'the clip drawn half as long', LONG).catch(() => null);
await t.check('the timeline draws the clip half as long', narrow !== null, { wide, now: $q('.tl-clip').getBoundingClientRect().width });
await saved();

await exportAs('Twice as fast');
$q('[data-done]').click();
