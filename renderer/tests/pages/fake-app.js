// A stand-in for the bridge (window.app) with the preload's shape, built from the record of what
// the native side answers (window.__channelRecord, with ChannelShapes to read it). Tests put
// their settings and answers in window.__fakeConfig before the page loads; every call lands in
// window.__calls; window.__emit(event, ...args) delivers an event to the page's listeners. A
// channel without an answer of the test's own gets the record's first real answer that can stand
// as it is. A call with arguments the native side does not read, or an answer it never gives, is
// a fault: kept in window.__channelFaults and logged as an error beginning "channel record:".
(function () {
  const config = window.__fakeConfig || {};
  // A page that loads this file by itself reads the record from the server beside it.
  if (!window.__channelRecord) {
    const get = new XMLHttpRequest();
    get.open('GET', '/tests/channel-record.json', false);
    get.send();
    window.__channelRecord = JSON.parse(get.responseText);
  }
  const record = window.__channelRecord;
  const shapes = window.ChannelShapes;
  window.__channelFaults = [];
  function fault(text) {
    window.__channelFaults.push(text);
    console.error('channel record: ' + text);
  }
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
    const plain = JSON.parse(JSON.stringify(args));
    window.__calls.push([channel, ...plain]);
    const wrong = shapes.argsDiffer(record, channel, plain);
    if (wrong) fault(wrong);
    const a = await answer(channel, args);
    const odd = shapes.answerDiffers(record, channel, a);
    if (odd) fault(odd);
    return a;
  }
  async function answer(channel, args) {
    if (channel === 'settings:get') return JSON.parse(JSON.stringify(settings));
    if (channel === 'settings:set') {
      if (answers['settings:set'] === 'fail') throw new Error("Error invoking remote method 'settings:set': Error: The disk said no.");
      settings = merge(settings, args[0]);
      return JSON.parse(JSON.stringify(settings));
    }
    let a = answers[channel];
    if (typeof a === 'function') a = await a(...args);
    if (a && a.$throw) throw new Error("Error invoking remote method '" + channel + "': Error: " + a.$throw);
    if (a === undefined) a = record.channels[channel] ? usual(channel) : null;
    return JSON.parse(JSON.stringify(a));
  }
  // The first real answer whose example can stand as it is (long texts in the record are cut).
  function usual(channel) {
    const whole = record.channels[channel].answers.find((x) => x.shape !== undefined && !JSON.stringify(x.example).includes('\u2026'));
    return whole ? JSON.parse(JSON.stringify(whole.example)) : shapes.example(record, channel);
  }
  function on(channel) {
    return function (fn) {
      (listeners[channel] = listeners[channel] || []).push(fn);
      return function () { listeners[channel] = listeners[channel].filter((f) => f !== fn); };
    };
  }
  // As the preload does: an answer that says a file is not where it was is told to the page as
  // the event "fenn-gone".
  function tellGone(channel, args, error) {
    const text = (typeof error === 'string' ? error : '').replace(/^Error invoking remote method '[^']*': (Error: )?/, '');
    if (!/ is not where it was\. /.test(text)) return;
    const a = args[0];
    const path = typeof a === 'string' ? a : a && typeof a === 'object' && typeof a.path === 'string' ? a.path : null;
    window.dispatchEvent(new CustomEvent('fenn-gone', { detail: { channel, path, error: text } }));
  }
  function told(channel, args) {
    return invoke(channel, ...args).then((r) => {
      if (r && r.ok === false) tellGone(channel, args, r.error);
      return r;
    }, (err) => {
      tellGone(channel, args, err && err.message);
      throw err;
    });
  }
  // The bridge's methods, each on the channel the record names for it.
  const fenn = {};
  const kit = {};
  for (const [channel, entry] of Object.entries(record.channels)) {
    if (entry.bridge.startsWith('fenn.')) fenn[entry.bridge.slice(5)] = (...args) => told(channel, args);
    else if (entry.bridge !== 'call') kit[entry.bridge] = (...args) => invoke(channel, ...args);
  }
  fenn.onProgress = on('fenn:progress');
  fenn.onFollowProgress = on('fenn:follow-progress');
  fenn.onOpenFiles = on('fenn:open-files');
  fenn.onCopyReady = on('fenn:copy-ready');
  window.app = Object.freeze({
    platform: config.platform || 'linux',
    ...kit,
    onNote: on('app:note'),
    onSettings: on('settings:changed'),
    onMenuFile: on('menu:file'),
    onMenuEdit: on('menu:edit'),
    fenn: Object.freeze(fenn),
  });
})();
