// The test commands over the real host, the window and the page.
const rejection = async (promise) => {
  try {
    await promise;
    return null;
  } catch (err) {
    return err.message;
  }
};

await t.equal('a word the commands lack', await rejection(t.answerWithKey('q', 'k')),
  'the self-test has no answer-with-key');
await t.equal('until gives up after its time', await rejection(t.until(() => false, 'the list', 200)),
  'waited 200 ms for the list');
await t.equal('until gives the first truthy value', await t.until(() => 7), 7);

t.listen('selftest:ping');
t.listen('selftest:ping');
await t.emit('selftest:ping', 1, 'a');
await t.emit('selftest:ping', 2);
await t.until(() => t.heard('selftest:ping').length >= 2, 'two pings');
await t.sleep(100);
await t.equal('two events heard once each', t.heard('selftest:ping'), [[1, 'a'], [2]]);
await t.emit('@selftest-inside', 3);
await t.sleep(100);
t.listen('@selftest-inside');
await t.equal('an "@" event never reaches the page', t.heard('@selftest-inside'), []);

await t.equal('eval answers the value', await t.eval('main', '1 + 2'), 3);
await t.equal('a part answers a call', await t.call('session:ping'), 'pong');

const windows = await t.windows();
await t.equal('the window report holds the main window', Object.keys(windows), ['main']);
const main = windows.main;
await t.equal('the report keys in order', Object.keys(main),
  ['protected', 'level', 'panel', 'keys', 'through', 'id', 'ignoreMouse', 'visible', 'bounds']);
await t.check('the main window is shown with bounds', main.visible === true && main.bounds !== null, main);

await t.equal('a size below 100', await rejection(t.size(99, 600)), 'not a size');
await t.equal('a size above 8000', await rejection(t.size(800, 8001)), 'not a size');
await t.equal('a window that is not open is checked first', await rejection(t.size(99, 99, 'nope')),
  "that window isn't open");
await t.size(900, 700);
const sized = await t.until(async () => {
  const b = (await t.windows()).main.bounds;
  return b && b.width === 900 && b.height === 700 ? b : null;
}, 'the new size', 5000).catch(() => null);
await t.check('the window takes the new size', sized !== null, (await t.windows()).main.bounds);

await t.equal('an unknown kind of window opens nothing', [await t.open('nope'), Object.keys(await t.windows())],
  [null, ['main']]);
await t.open('main', { bounds: [10, 20, 800, 600] });
const placed = await t.until(async () => {
  const b = (await t.windows()).main.bounds;
  return b && b.x === 10 && b.y === 20 && b.width === 800 ? b : null;
}, 'the bounds given on open', 5000).catch(() => null);
await t.check('open gives an open window its bounds', placed !== null, (await t.windows()).main.bounds);

const shot = await t.shot('front/page');
await t.check('a shot name with a slash', shot.endsWith('/shots/front-page.png'), shot);

await t.equal('the clipboard starts empty', await t.clipboard(), null);
await t.equal('nothing opened', await t.opened(), []);
await t.equal('the facts say self-test', (await t.call('app:info')).selftest, true);
await t.call('shell:open-url', 'https://example.com/help');
await t.equal('a web link is written down, not opened', await t.opened(),
  [{ kind: 'url', url: 'https://example.com/help' }]);
await t.equal('no notices', await t.notices(), []);

await t.saveFile('/tmp/picked.mp4');
await t.equal('a save window takes the queued path',
  await t.hostSaveFile({ title: 'Save', kinds: [{ name: 'Video', endings: ['mp4'] }] }), '/tmp/picked.mp4');
await t.equal('a save window with nothing queued cancels', await t.hostSaveFile({ title: 'Again' }), null);
await t.chooseFiles(['a', 5, 'b']);
await t.equal('a choose-files window takes the queued texts only', await t.hostChooseFiles({ title: 'Pick' }),
  ['a', 'b']);
await t.equal('the file windows are written down', await t.fileWindows(), [
  { window: 'main', title: 'Save', start: null, button: null, kinds: [{ name: 'Video', endings: ['mp4'] }] },
  { window: 'main', title: 'Again', start: null, button: null, kinds: [] },
  { window: 'main', title: 'Pick', start: null, button: null, kinds: [] },
]);

await t.keepAwakeForReal(false);
await t.dockForReal(true);
await t.equal('nothing asked to stay awake: the real change is not recorded', await t.awake(), { now: false, changes: [] });
await t.equal('no dock requests', await t.dock(), { asked: null, bounces: [] });
await t.equal('the tray has its stand-in place', await t.tray(), { x: 1200, y: 0, width: 30, height: 33 });
await t.equal('no screen pixel off the build service', await t.pixel(10, 10), null);
await t.equal('pick-menu answers false', await t.pickMenu('File', 'Open'), false);

await t.equal('an unknown power word', await rejection(t.simulatePower('nap')), "There's no power word nap.");
await t.equal('a simulated sleep reaches the parts', await t.simulatePower('suspend'), ['suspend']);

console.error('a complaint the script expects');
await t.until(async () => (await t.errors()).length === 1, 'the complaint');
await t.expectError('the script expects');
await t.equal('an expected complaint is not counted', await t.errors(), []);

const maximized = await t.maximize();
await t.check('maximize looks before, during and after',
  maximized.before.length === 2 && maximized.during.length === 3 && maximized.after.length === 3, maximized);

const printing = await rejection(t.makePdf({ paper: 'a4', margins: 0.5 }, 'main', 'report'));
const printed = await t.printed();
await t.check('a print is listed whatever its outcome', printed.length === 1 && printed[0].window === 'main',
  { printing, printed });
await t.equal('the print report', printed[0], {
  window: 'main', paper: [8.27, 11.69], landscape: false, margins: [0.5, 0.5, 0.5, 0.5], background: true,
});

const log = await t.log();
await t.check('the log holds the checks', log.some((line) => line.includes('ok   two events heard once each')));

// Files handed to the program as if opened from outside: the texts only, to the product's hook.
await t.openFiles(['/tmp/first.mp4', 5, '/tmp/last clip.mp4']);
await t.until(async () => (await t.call('settings:get')).lastOpened === '/tmp/last clip.mp4', 'the opened files', 30000)
  .catch(() => null);
await t.equal('opened files reach the product, the last one last', (await t.call('settings:get')).lastOpened, '/tmp/last clip.mp4');
const folder = await t.folder();
await t.check('the test folder is the run\'s', folder.endsWith('/selftest-runs/commands') && shot.startsWith(folder + '/shots/'),
  { folder, shot });
await t.equal('the application menu has nothing to do here', await t.appMenu(), null);
await t.equal('closing a window that is not open changes nothing', [await t.close('nope'), Object.keys(await t.windows())],
  [null, ['main']]);
await t.equal('a flag answers null', [await t.flag('busy', true), await t.flag('busy', false)], [null, null]);
