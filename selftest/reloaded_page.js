// The page loads itself again under the script (location.reload()): the new page comes without
// the script, and the run ends then, saying why, not at its time limit.
await t.check('the page is up', true);
setTimeout(() => location.reload(), 0);
await t.until(() => false, 'the page to load again', 120000);
await t.check('never reached', true);
