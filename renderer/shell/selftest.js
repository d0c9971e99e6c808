// The self-test helper `t`: runs inside the shim's start-up function, so it sees `boot`, `bridge`
// and `ipcRenderer`. It acts only in the main window of a self-test run, where it defines
// window.__selftest (frozen, not writable, not enumerable). Every method but boot, sleep, until,
// listen and heard is one "$test" command: [word, arguments...].
if (boot.selftest === true && boot.window === 'main') {
  const send = function (word, ...args) {
    return bridge.call('$test', [word, ...args]);
  };
  const heardLists = new Map();
  const sleep = function (ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  };
  const check = function (name, ok, info = null) {
    return send('check', name, !!ok, info === undefined ? null : info);
  };
  const t = {
    boot: { platform: boot.platform, window: boot.window, selftest: boot.selftest },
    sleep: sleep,
    until: async function (fn, what = 'it', ms = 8000) {
      const start = Date.now();
      for (;;) {
        const value = await fn();
        if (value) return value;
        if (Date.now() - start >= ms) break;
        await sleep(40);
      }
      throw new Error('waited ' + ms + ' ms for ' + what);
    },
    check: check,
    equal: function (name, got, want) {
      const same = JSON.stringify(got) === JSON.stringify(want);
      return check(name, same, same ? null : { got: got, want: want });
    },
    shot: (name, window = 'main') => send('shot', window, name),
    eval: (window, js) => send('eval', window, js),
    call: (channel, ...args) => send('call', channel, args),
    emit: (channel, ...args) => send('emit', channel, args),
    windows: () => send('windows'),
    open: (label, options = {}) => send('open', label, options),
    pixel: (x, y) => send('pixel', x, y),
    press: (x, y, window = 'main') => send('press', window, x, y),
    size: (width, height, window = 'main') => send('size', window, width, height),
    close: (label) => send('close', label),
    tray: () => send('tray'),
    flag: (name, on) => send('flag', name, !!on),
    quit: () => send('quit'),
    opened: () => send('opened'),
    notices: () => send('notices'),
    clipboard: () => send('clipboard'),
    errors: () => send('errors'),
    expectError: (words) => send('expect-error', words),
    folder: () => send('folder'),
    log: () => send('log'),
    pick: (id) => send('pick', id),
    chooseFolder: (path) => send('choose-folder', path),
    chooseFile: (path) => send('choose-file', path),
    saveFile: (path) => send('save-file', path),
    openFiles: (paths) => send('open-files', paths),
    chooseFiles: (paths) => send('choose-files', paths),
    fileWindows: () => send('file-windows'),
    hostSaveFile: (options = {}, window = 'main') => send('host-save-file', window, options),
    hostChooseFiles: (options = {}, window = 'main') => send('host-choose-files', window, options),
    printed: () => send('printed'),
    makePdf: (options = {}, window = 'main', keepAs = null) => send('make-pdf', window, options, keepAs),
    awake: () => send('awake'),
    answerPrints: (on) => send('answer-prints', !!on),
    queuePdf: (text) => send('queue-pdf', text),
    queuePdfError: (text) => send('queue-pdf-error', text),
    trayRecord: () => send('tray-record'),
    keepAwakeForReal: (on) => send('keep-awake-for-real', !!on),
    listen: function (channel) {
      if (heardLists.has(channel)) return;
      const list = [];
      heardLists.set(channel, list);
      ipcRenderer.on(channel, function (event, ...args) { list.push(args); });
    },
    heard: (channel) => (heardLists.get(channel) || []).slice(),
    pickMenu: (menu, line) => send('pick-menu', menu, line),
    appMenu: () => send('app-menu'),
    maximize: (window = 'main') => send('maximize', window),
    dock: () => send('dock'),
    dockForReal: (visible = null) => send('dock-for-real', visible),
    simulatePower: (word) => send('simulate-power', word),
    answer: (button) => send('answer', button),
    answerWithKey: (question, key) => send('answer-with-key', question, key),
    questions: () => send('questions'),
    menus: () => send('menus'),
    drags: () => send('drags'),
  };
  Object.freeze(t.boot);
  Object.defineProperty(window, '__selftest', { value: Object.freeze(t), writable: false, enumerable: false, configurable: false });
}
