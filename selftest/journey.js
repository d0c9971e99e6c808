// A person's first minutes on the Projects page: make a project, see its card, rename it and
// delete it. The case's checks on disk follow the run (expect.mjs).
const $q = (selector, root = document) => root.querySelector(selector);
const cards = () => [...document.querySelectorAll('.rec')];
const cardNamed = (name) => cards().find((c) => $q('.rec-name', c).value === name);
const names = async () => ((await t.call('fenn:projects')).list || []).map((p) => p.name);

const empty = await t.until(() => { const e = $q('#home-empty'); return e && !e.hidden ? e : null; },
  'the empty Projects page', 15000);
await t.equal('no projects at first', cards().length, 0);
($q('[data-new]', empty) || $q('[data-new]')).click();
const field = await t.until(() => $q('#new-name'), 'the New project card');
field.value = 'Trip to the coast';
$q('[data-create]').click();
await t.until(() => window.Editor && window.Editor.isOpen(), 'the new project in the editor', 15000);
await t.equal('the part lists the new project', await names(), ['Trip to the coast']);

await window.Editor.close();
const card = await t.until(() => cardNamed('Trip to the coast'), 'the project card', 30000);
await t.shot('journey-card');
await t.check('the card shows the project', card.textContent.length > 0 && !!card.dataset.id, card.dataset.id);

const name = $q('.rec-name', card);
name.value = 'The coast';
name.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
await t.until(async () => (await names()).includes('The coast'), 'the new name', 30000);
await t.equal('the rename reached the project', await names(), ['The coast']);

$q('[data-more]', cardNamed('The coast')).click();
const del = await t.until(() => [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent.includes('Delete')),
  'the card menu');
del.click();
const yes = await t.until(() => $q('[data-answer="1"]'), 'the question before deleting');
yes.click();
await t.until(async () => (await names()).length === 0, 'the project gone', 30000);
await t.until(() => cards().length === 0, 'no card', 30000);
await t.check('no card left', cards().length === 0);

// Import from the Projects page: the file window answers from the test's queue.
const windowsBefore = (await t.fileWindows()).length;
await t.chooseFiles([]);
await window.Home.importNew();
await t.equal('a cancelled import makes nothing', await names(), []);
const picture = await t.shot('to-import');
await t.chooseFiles([picture]);
await window.Home.importNew();
await t.until(async () => (await names()).includes('to-import'), 'the project made from the picture', 30000);
await t.until(() => window.Editor.isOpen(), 'the editor with the picture', 30000);
const asked = (await t.fileWindows()).slice(windowsBefore);
await t.check('both imports asked for a file window of the main window',
  asked.length === 2 && asked.every((w) => w.window === 'main' && w.kinds.length > 0), asked);

// Quitting while an export runs asks first; the queued answer 0 keeps the program running.
await t.flag('exporting', true);
await t.answer(0);
await t.quit();
const questions = await t.until(async () => { const q = await t.questions(); return q.length ? q : null; },
  'the question before quitting', 5000);
await t.check('quitting during an export asks, and the first button keeps it running',
  questions.length === 1 && questions[0].buttons.length >= 2 && (await t.windows()).main !== undefined, questions);
await t.flag('exporting', false);
