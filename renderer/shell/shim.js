(function (boot) {
'use strict';
// The page side of the channel protocol. Everything up to the end of the composed page script
// runs inside this function; the page sees only window.app (made by the bridge) and __wd.

const nativeFetch = window.fetch.bind(window);
const nativeError = console.error.bind(console);
const nativeWarn = console.warn.bind(console);
const listeners = new Map();
const LOG_LIMIT = 4000; // UTF-16 code units of one "$log" text

function isArrayBuffer(v) {
  return Object.prototype.toString.call(v) === '[object ArrayBuffer]';
}

function isBytes(v) {
  return v !== null && typeof v === 'object' && (isArrayBuffer(v) || ArrayBuffer.isView(v));
}

function viewBytes(v) {
  return isArrayBuffer(v) ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
}

function fromBase64(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

function revive(text) {
  if (text.indexOf('"$b64"') < 0) return JSON.parse(text);
  return JSON.parse(text, function (key, value) {
    if (value !== null && typeof value === 'object' && typeof value.$b64 === 'string') return fromBase64(value.$b64);
    return value;
  });
}

// The channel message body: JSON length (u32, little-endian), the JSON, then the byte blobs.
function encodeBody(args) {
  const blobs = [];
  const argsJson = JSON.stringify(args === undefined ? [] : args, function (key, value) {
    if (isBytes(value)) {
      blobs.push(viewBytes(value));
      return { $bytes: blobs.length - 1 };
    }
    return value;
  });
  const json = '{"args":' + argsJson + ',"sizes":' + JSON.stringify(blobs.map(function (b) { return b.byteLength; })) + '}';
  const text = new TextEncoder().encode(json);
  let total = 4 + text.length;
  for (const b of blobs) total += b.byteLength;
  const body = new Uint8Array(total);
  new DataView(body.buffer).setUint32(0, text.length, true);
  body.set(text, 4);
  let at = 4 + text.length;
  for (const b of blobs) {
    body.set(b, at);
    at += b.byteLength;
  }
  return body;
}

async function call(channel, args, options) {
  const wait = !options || options.wait !== false;
  const init = { method: 'POST', body: encodeBody(args) };
  if (!wait) init.headers = { 'x-wd-send': '1' };
  const res = await nativeFetch('/__ipc/' + encodeURIComponent(channel), init);
  if (!wait) return undefined;
  const answer = revive(await res.text());
  if (answer !== null && typeof answer === 'object' && Object.prototype.hasOwnProperty.call(answer, 'error')) {
    throw new Error(answer.error);
  }
  return answer.ok;
}

function on(channel, fn) {
  let set = listeners.get(channel);
  if (!set) {
    set = new Set();
    listeners.set(channel, set);
  }
  set.add(fn);
}

function safeJson(value) {
  try {
    const text = JSON.stringify(value);
    if (text !== undefined) return text;
  } catch (err) {
    // falls through to String()
  }
  try {
    return String(value);
  } catch (err) {
    return Object.prototype.toString.call(value);
  }
}

function describe(value) {
  if (value instanceof Error || Object.prototype.toString.call(value) === '[object Error]') return value.name + ': ' + value.message + '\n' + (value.stack || '');
  if (typeof value === 'string') return value;
  return safeJson(value);
}

function log(level, ...what) {
  const text = what.map(describe).join(' ');
  // Never reports its own failure, so logging cannot loop.
  call('$log', [level, text.slice(0, LOG_LIMIT)], { wait: false }).catch(function () {});
}

const bridge = Object.freeze({ boot: boot, plays: new Map(), call: call, on: on, log: log });

console.error = function (...what) {
  nativeError(...what);
  log('error', ...what);
};
console.warn = function (...what) {
  nativeWarn(...what);
  log('warn', ...what);
};

window.addEventListener('error', function (event) {
  const message = typeof event.message === 'string' ? event.message : '';
  if (/^ResizeObserver loop (limit exceeded|completed with undelivered notifications)/.test(message)) return;
  const target = event.target;
  if (typeof Element !== 'undefined' && target instanceof Element) {
    log('error', target.tagName + " didn't load: " + (target.src || target.href || ''));
    return;
  }
  log('error', event.error || event.message);
}, true);

window.addEventListener('unhandledrejection', function (event) {
  log('error', 'unhandled:', event.reason);
});

window.addEventListener('securitypolicyviolation', function (event) {
  log('error', "the page's rules stopped " + event.violatedDirective + ': ' + event.blockedURI);
});

function sendReady() {
  // A zero delay, so the page's own DOMContentLoaded handlers have run first.
  setTimeout(function () {
    call('$ready', [], { wait: false }).catch(function () {});
  }, 0);
}
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', sendReady);
else sendReady();

const ipcRenderer = {
  invoke: function (channel, ...args) {
    return call(channel, args).catch(function (err) {
      throw new Error("Error invoking remote method '" + channel + "': Error: " + (err && err.message));
    });
  },
  send: function (channel, ...args) {
    call(channel, args, { wait: false }).catch(function (err) {
      console.error(channel + ':', err);
    });
  },
  on: function (channel, fn) {
    on(channel, fn);
    return ipcRenderer;
  },
  removeListener: function (channel, fn) {
    const set = listeners.get(channel);
    if (set) set.delete(fn);
    return ipcRenderer;
  },
};

const contextBridge = {
  exposeInMainWorld: function (name, api) {
    for (const key of Object.keys(api)) {
      if (api[key] !== null && typeof api[key] === 'object') Object.freeze(api[key]);
    }
    Object.freeze(api);
    Object.defineProperty(window, name, { value: api, enumerable: true, writable: false, configurable: false });
  },
};

const electron = Object.freeze({
  contextBridge: contextBridge,
  ipcRenderer: ipcRenderer,
  webUtils: { getPathForFile: function () { return ''; } },
});

function require(name) {
  if (name === 'electron') return electron;
  throw new Error("There's no " + name + ' here.');
}

const process = { platform: boot.platform, argv: [] };

Object.defineProperty(window, '__wd', {
  value: Object.freeze({
    deliver: function (channel, text) {
      let args = revive(text);
      if (!Array.isArray(args)) args = [args];
      const set = listeners.get(channel);
      if (!set) return;
      for (const fn of Array.from(set)) {
        try {
          fn({ ports: [] }, ...args);
        } catch (err) {
          console.error(err);
        }
      }
    },
    play: function (id) {
      const start = bridge.plays.get(id);
      if (start) start();
    },
    answer: function (id, ok, value) {
      return call('$eval', [id, ok, value], { wait: false });
    },
  }),
  enumerable: false,
  writable: false,
  configurable: false,
});

(function () {
