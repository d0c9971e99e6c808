// One passing check, then an error: the check stays, the error's stack is the failure.
await t.check('before the error', true);
throw new Error('the script gave up');
