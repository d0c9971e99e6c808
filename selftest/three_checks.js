// Three passing checks: the run passes and the program ends with 0.
await t.check('the script runs in the main window', t.boot.window === 'main');
await t.equal('the boot object says self-test', t.boot.selftest, true);
const folder = await t.folder();
await t.check('the test folder is known', typeof folder === 'string' && folder.length > 0, folder);
