// A stand-in for the bridge (window.app) with the preload's shape. Tests put their settings and
// answers in window.__fakeConfig before the page loads; every call lands in window.__calls;
// window.__emit(event, ...args) delivers an event to the page's listeners.
(function () {
  const config = window.__fakeConfig || {};
  let settings = JSON.parse(JSON.stringify(config.settings || {}));
  const answers = Object.assign({
    'app:info': { name: 'Ostra Fenn', version: '0.2.0', platform: 'linux', selftest: false },
    'app:notes': [],
    'fenn:projects': { ok: true, list: [] },
  }, config.answers || {});
  const listeners = {};
  window.__calls = [];
  window.__answers = answers;
  window.__settings = function () { return settings; };
  window.__emit = function (channel, ...args) { for (const fn of listeners[channel] || []) fn(...args); };
  function merge(a, b) {
    const out = Object.assign({}, a);
    for (const [k, v] of Object.entries(b || {})) {
      out[k] = v && typeof v === 'object' && !Array.isArray(v) && out[k] && typeof out[k] === 'object' && !Array.isArray(out[k]) ? merge(out[k], v) : v;
    }
    return out;
  }
  async function invoke(channel, ...args) {
    window.__calls.push([channel, ...JSON.parse(JSON.stringify(args))]);
    if (channel === 'settings:get') return JSON.parse(JSON.stringify(settings));
    if (channel === 'settings:set') {
      if (answers['settings:set'] === 'fail') throw new Error("Error invoking remote method 'settings:set': Error: The disk said no.");
      settings = merge(settings, args[0]);
      return JSON.parse(JSON.stringify(settings));
    }
    let a = answers[channel];
    if (typeof a === 'function') a = await a(...args);
    if (a && a.$throw) throw new Error("Error invoking remote method '" + channel + "': Error: " + a.$throw);
    if (a === undefined) a = channel.startsWith('fenn:') ? { ok: true } : null;
    return JSON.parse(JSON.stringify(a));
  }
  function on(channel) {
    return function (fn) {
      (listeners[channel] = listeners[channel] || []).push(fn);
      return function () { listeners[channel] = listeners[channel].filter((f) => f !== fn); };
    };
  }
  const fenn = {};
  for (const name of ['projects', 'new', 'open', 'save', 'rename', 'duplicate', 'remove', 'cover', 'import', 'import-paths',
    'dropped', 'relink', 'url', 'frames', 'wave', 'export', 'export-stop', 'follow', 'follow-stop', 'show-file',
    'show-folder', 'import-lut', 'silences', 'beats', 'save-frame']) {
    fenn[name.replace(/-([a-z0-9])/g, (_, c) => c.toUpperCase())] = (...args) => invoke('fenn:' + name, ...args);
  }
  fenn.onProgress = on('fenn:progress');
  fenn.onFollowProgress = on('fenn:follow-progress');
  fenn.onOpenFiles = on('fenn:open-files');
  window.app = Object.freeze({
    platform: config.platform || 'linux',
    info: (...a) => invoke('app:info', ...a),
    notes: (...a) => invoke('app:notes', ...a),
    onNote: on('app:note'),
    getSettings: (...a) => invoke('settings:get', ...a),
    setSettings: (...a) => invoke('settings:set', ...a),
    onSettings: on('settings:changed'),
    onMenuFile: on('menu:file'),
    onMenuEdit: on('menu:edit'),
    openUrl: (...a) => invoke('shell:open-url', ...a),
    fenn: Object.freeze(fenn),
  });
})();
