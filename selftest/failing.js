// A failed check with its info and a complaint nobody expected: both fail the run.
await t.check('passes', true);
await t.check('fails with its info', false, { got: 1, want: 2 });
console.error('a complaint nobody expected');
await t.until(async () => (await t.errors()).length === 1, 'the complaint');
