// A script that checks nothing: the run fails although nothing failed.
await t.sleep(10);
