// The page's web process is ended under the script (reloaded.sh kills it once the shot is taken):
// the page comes back without the script, and the run ends then, saying why.
await t.check('the page is up', true);
await t.shot('up');
await t.until(() => false, 'the web process to be ended', 120000);
await t.check('never reached', true);
