// The product's page API, window.app, on top of the shim's require('electron').
const { contextBridge, ipcRenderer } = require('electron');

function invoke(channel, ...args) {
  return ipcRenderer.invoke(channel, ...args);
}

function on(channel) {
  return function (fn) {
    const listener = function (_event, ...args) {
      fn(...args);
    };
    ipcRenderer.on(channel, listener);
    return function () {
      ipcRenderer.removeListener(channel, listener);
    };
  };
}

function camel(name) {
  return name.replace(/-([a-zA-Z0-9])/g, function (_, c) { return c.toUpperCase(); });
}

// The native side's sentence for a file of the project that is no longer where it was.
const GONE = / is not where it was\. /;

// Whatever page asked, an answer that says a file is not where it was is told to the page as the
// event "fenn-gone" on window, with the channel, the path the call named (none for an export or a
// saved frame, whose sentence names the file) and the sentence: the library marks the file at once.
function tellGone(name, args, error) {
  const text = (typeof error === 'string' ? error : '').replace(/^Error invoking remote method '[^']*': (Error: )?/, '');
  if (!GONE.test(text)) return;
  const a = args[0];
  const path = typeof a === 'string' ? a : a && typeof a === 'object' && typeof a.path === 'string' ? a.path : null;
  window.dispatchEvent(new CustomEvent('fenn-gone', { detail: { channel: 'fenn:' + name, path: path, error: text } }));
}

const fenn = {};
for (const name of ['projects', 'new', 'open', 'save', 'rename', 'duplicate', 'remove', 'cover', 'import',
  'import-paths', 'dropped', 'relink', 'url', 'frames', 'wave', 'export', 'export-stop', 'follow',
  'follow-stop', 'show-file', 'show-folder', 'import-lut', 'silences', 'beats', 'save-frame']) {
  fenn[camel(name)] = function (...args) {
    return invoke('fenn:' + name, ...args).then(function (r) {
      if (r && r.ok === false) tellGone(name, args, r.error);
      return r;
    }, function (err) {
      tellGone(name, args, err && err.message);
      throw err;
    });
  };
}
fenn.onProgress = on('fenn:progress');
fenn.onFollowProgress = on('fenn:follow-progress');
fenn.onOpenFiles = on('fenn:open-files');
fenn.onCopyReady = on('fenn:copy-ready');

contextBridge.exposeInMainWorld('app', {
  platform: process.platform,
  info: function (...args) { return invoke('app:info', ...args); },
  notes: function (...args) { return invoke('app:notes', ...args); },
  onNote: on('app:note'),
  getSettings: function (...args) { return invoke('settings:get', ...args); },
  setSettings: function (...args) { return invoke('settings:set', ...args); },
  onSettings: on('settings:changed'),
  onMenuFile: on('menu:file'),
  onMenuEdit: on('menu:edit'),
  openUrl: function (...args) { return invoke('shell:open-url', ...args); },
  fenn: fenn,
});
