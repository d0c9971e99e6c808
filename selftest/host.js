// The recording host under a real program: every menu, file window and question the program
// asks for is answered from the queues and written down; drags, keeping awake, the dock and
// attention are written down; a long page prints to a PDF of several pages with footers.
const probe = (what, ...args) => t.call('probe:' + what, ...args);

// Menus, popup and tray, share one queue of picks.
const rows = [
  { id: 'cut', label: 'Cut', key: 'CommandOrControl+X' },
  null,
  { id: 'paste', label: 'Paste', sublabel: 'as text', enabled: false },
];
await t.equal('a menu with nothing queued answers none', await probe('menu', rows), null);
await t.pick('paste');
await t.pick('not-an-item');
await t.equal('the first pick answers the popup menu', await probe('menu', rows), 'paste');
await t.equal('the second pick is left for the tray menu, passed on as it is', await probe('tray-menu', [{ id: 'quit', label: 'Quit' }]),
  'not-an-item');
await t.pick(7);
await t.equal('a pick that is not a text answers none', await probe('menu', rows), null);
const menus = await t.menus();
await t.equal('every menu shown is written down in order', menus.length, 4);
await t.equal('the rows of a menu', menus[0], [
  { id: 'cut', label: 'Cut', sublabel: null, enabled: true, key: 'CommandOrControl+X' },
  null,
  { id: 'paste', label: 'Paste', sublabel: 'as text', enabled: false, key: null },
]);
await t.equal('the tray menu is among them', menus[2], [{ id: 'quit', label: 'Quit', sublabel: null, enabled: true, key: null }]);

// Folder and one-file windows answer from their own queues and are not written down.
const windowsBefore = (await t.fileWindows()).length;
await t.chooseFolder('/tmp/folder');
await t.chooseFile('/tmp/one.mp4');
await t.chooseFolder(5);
await t.equal('a file window does not take a folder answer', await probe('file', 'Pick one'), '/tmp/one.mp4');
await t.equal('the folder window takes its answer', await probe('folder', 'Where?'), '/tmp/folder');
await t.equal('a number queued for a folder window answers Cancel', await probe('folder', 'Again?'), null);
await t.equal('an empty queue answers Cancel', await probe('file', 'Pick'), null);
await t.equal('folder and one-file windows are not written down', (await t.fileWindows()).length, windowsBefore);

// Save and choose-files windows always are, Cancel included.
await t.saveFile('/tmp/out.mp4');
await t.equal('a save window takes the queued path',
  await probe('save', { title: 'Save the video', start: '/tmp', button: 'Save', kinds: [{ name: 'Video', endings: ['mp4', 'mov'] }] }),
  '/tmp/out.mp4');
await t.chooseFiles([]);
await t.equal('a queued empty list answers Cancel', await probe('files', { title: 'Add files' }), []);
await t.equal('an empty queue answers Cancel too', await probe('files', { title: 'More files' }), []);
await t.equal('save and choose-files windows are written down', (await t.fileWindows()).slice(windowsBefore), [
  { window: 'main', title: 'Save the video', start: '/tmp', button: 'Save', kinds: [{ name: 'Video', endings: ['mp4', 'mov'] }] },
  { window: 'main', title: 'Add files', start: null, button: null, kinds: [] },
  { window: 'main', title: 'More files', start: null, button: null, kinds: [] },
]);

// Questions: the queued index, whatever the buttons; 0 with nothing queued.
const three = ['Keep', 'Throw away', 'Cancel'];
await t.answer('2');
await t.equal('an index given as text', await probe('ask', 'Keep it?', 'It changed.', three, 5), 2);
await t.answer(-3);
await t.equal('a negative index answers the first button', await probe('ask', 'Sure?', '', three), 0);
await t.answer(9);
await t.equal('an index past the buttons is passed on', await probe('ask', 'Odd?', '', ['Yes']), 9);
await t.equal('nothing queued answers the first button', await probe('ask', 'None?', '', []), 0);
await t.equal('the questions asked, with their escape', await t.questions(), [
  { message: 'Keep it?', detail: 'It changed.', buttons: three, escape: 2 },
  { message: 'Sure?', detail: '', buttons: three, escape: 2 },
  { message: 'Odd?', detail: '', buttons: ['Yes'], escape: 0 },
  { message: 'None?', detail: '', buttons: [], escape: 0 },
]);

// Written down, nothing real happens.
await t.equal('no drags yet', await t.drags(), []);
await probe('drag', ['/tmp/a.mp4', '/tmp/b b.png']);
await probe('drag', []);
await t.equal('each drag with its files', await t.drags(), [['/tmp/a.mp4', '/tmp/b b.png'], []]);
await probe('awake', true);
await probe('awake', false);
await t.equal('keeping awake is written down', await t.awake(), { now: false, changes: [true, false] });
await probe('dock', true);
await probe('attention', false);
await probe('attention', true);
await t.equal('the dock and attention', await t.dock(), { asked: true, bounces: [false, true] });

// Prints are never made for real here: each one is listed and answered by the harness, with
// the built-in blank letter page and its footer, queued bytes, or a queued error.
const report = await t.makePdf({ paper: 'letter', margins: 0.5, footer: { center: 'Page {page} of {pages}' } }, 'main', 'long');
await t.equal('the built-in print: one page, its footer stamped', [report.head, report.pages, report.stamped],
  ['%PDF-', 1, '(Page 1 of 1) Tj']);
const printed = await t.printed();
await t.equal('the print is listed with its paper', printed[printed.length - 1],
  { window: 'main', paper: [8.5, 11], landscape: false, margins: [0.5, 0.5, 0.5, 0.5], background: true });
await t.queuePdf('%PDF-1.4 not really');
await t.equal('queued PDF bytes come back as they are', (await t.makePdf()).bytes, '%PDF-1.4 not really'.length);
await t.queuePdfError('The printer is out of paper.');
let refused = null;
try { await t.makePdf(); } catch (err) { refused = String(err.message); }
await t.check('a queued error is the print\'s answer', refused && refused.endsWith('The printer is out of paper.'), refused);
await t.equal('answered prints are listed too', (await t.printed()).length, printed.length + 2);

// The tray picture's byte count and flag, and the tooltip, are written down.
await t.call('probe:tray', 'not a picture', true, 'Exporting 40%');
await t.equal('the tray picture and tooltip written down', await t.trayRecord(), { icons: [[13, true]], tooltip: 'Exporting 40%' });

// The system services only write down what would have happened, and keep the clipboard here.
const sys = (...args) => t.call('probe:system', ...args);
await t.equal('the clipboard starts empty', [await t.clipboard(), await sys('read')], [null, null]);
const clips = [];
for (const [op, ...args] of [['copy-text', 'plain'], ['copy-html', 'bold', '<b>bold</b>'], ['copy-image', 'PNGBYTES'],
  ['copy-files', ['/tmp/a.mp4', 3, '/tmp/b.mp4']], ['copy-hidden', 'secret'], ['clear']]) {
  await sys(op, ...args);
  clips.push([await t.clipboard(), await sys('read')]);
}
await t.equal('the clipboard by kind, and the text a paste reads', clips, [
  [{ text: 'plain' }, 'plain'],
  [{ text: 'bold', html: '<b>bold</b>' }, 'bold'],
  [{ png: 8 }, null],
  [{ files: ['/tmp/a.mp4', '/tmp/b.mp4'] }, null],
  [{ text: 'secret', secret: true }, 'secret'],
  [null, null],
]);
// The edit keys: a paste into a field puts in only plain text, never hidden text or HTML.
const field = document.createElement('input');
document.body.append(field);
field.focus();
for (const [op, ...args] of [['copy-hidden', 'secret'], ['copy-html', 'bold', '<b>bold</b>'], ['copy-text', 'plain']]) {
  await sys(op, ...args);
  await t.call('probe:keys', 'paste');
}
await t.until(async () => field.value.includes('plain'), 'the pasted text');
await t.equal('only the plain text is pasted', field.value, 'plain');
field.remove();
await sys('clear');
await sys('notify', 'Export done', 'Your video is ready.');
await t.equal('notices are kept, not shown', await t.notices(), [['Export done', 'Your video is ready.']]);
await sys('reveal', '/tmp/a.mp4');
await sys('open', '/tmp/a.mp4');
await sys('url', 'not a link');
await sys('run', '/usr/bin/true', ['one', 'two']);
await t.equal('what would have opened, in order', await t.opened(), [
  { kind: 'reveal', path: '/tmp/a.mp4' }, { kind: 'open', path: '/tmp/a.mp4' }, { kind: 'url', url: 'not a link' },
  { kind: 'app', path: '/usr/bin/true', files: ['one', 'two'] },
]);

// Windows of a second kind: hidden or shown, placed, reported with the facts this desktop has.
await t.open('panel', { show: false });
await t.open('panel-2', { bounds: [40, 60, 420, 300], query: { a: 1 } });
const opened = await t.until(async () => {
  const w = await t.windows();
  return w.panel && w['panel-2'] && w['panel-2'].visible && w['panel-2'].bounds ? w : null;
}, 'the two panels', 10000);
await t.equal('the windows by label', Object.keys(opened), ['main', 'panel', 'panel-2']);
await t.equal('"show": false opens the window hidden', opened.panel.visible, false);
const facts = opened['panel-2'];
await t.equal('the panel\'s facts: kept from captures, above the others, a tool window, no keys, takes clicks',
  [facts.protected, facts.level, facts.panel, facts.keys, facts.through, facts.ignoreMouse],
  [true, 1, true, false, false, false]);
// Off the build service a self-test run only keeps the wish: the panel still takes clicks. (The
// report asks the window after the change would have reached it.)
await t.call('probe:through', 'panel-2', true);
const through = (await t.windows())['panel-2'];
await t.equal('click-through stays a wish', [through.through, through.ignoreMouse], [false, true]);
await t.check('the panel has the bounds it was opened with',
  facts.bounds.x === 40 && facts.bounds.y === 60 && facts.bounds.width === 420 && facts.bounds.height === 300, facts.bounds);
await t.check('the main window may take the keys', opened.main.keys === true && opened.main.protected === false, opened.main);
await t.close('panel');
await t.close('panel-2');
await t.until(async () => Object.keys(await t.windows()).length === 1, 'the panels closed', 30000);
await t.equal('closed windows leave the report', Object.keys(await t.windows()), ['main']);
