// Runs the composed page script (shim, bridge, window behaviour) in a fresh script context with a
// stub window: fetch records every request and answers from a table, console records its lines.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const root = new URL('../../', import.meta.url);
const read = (name) => readFileSync(new URL(name, root), 'utf8');

// The same composition as the program's compose_page_script.
export function compose({ label = 'main', selftest = false, scripts } = {}) {
  // The last script hands the tests the bridge's private require('electron').
  const list = [...(scripts ?? [{ name: 'window', text: read('shell/window.js') }]),
    { name: 'test', text: 'window.__electron = require("electron"); window.__require = require;' }];
  let out = read('shell/shim.js') + '\n' + read('preload.js') + '\n})();\n';
  for (const s of list) {
    out += 'try {\n(function () {\n' + s.text + '\n})();\n} catch (err) {\nconsole.error(' +
      JSON.stringify(s.name) + ', err);\n}\n';
  }
  return out + '})(' + JSON.stringify({ platform: 'win32', window: label, selftest }) + ');\n';
}

export function decodeBody(bytes) {
  const buf = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const n = buf.readUInt32LE(0);
  const json = JSON.parse(buf.subarray(4, 4 + n).toString('utf8'));
  const blobs = [];
  let at = 4 + n;
  for (const size of json.sizes) {
    blobs.push(buf.subarray(at, at + size));
    at += size;
  }
  return { json, blobs, raw: buf };
}

export function makePage(options = {}) {
  const requests = [];
  const consoleLines = [];
  let answer = options.answer ?? (() => ({ ok: null }));
  const target = new EventTarget();
  const docTarget = new EventTarget();
  const timers = [];

  class Element {
    constructor(tagName, props = {}) {
      this.tagName = tagName;
      Object.assign(this, props);
    }
  }
  class HTMLMediaElement extends Element {}
  HTMLMediaElement.prototype.play = function () {
    return this.nativePlay();
  };

  const sandbox = {
    console: {
      log: (...a) => consoleLines.push(['log', ...a]),
      error: (...a) => consoleLines.push(['error', ...a]),
      warn: (...a) => consoleLines.push(['warn', ...a]),
    },
    fetch: async (url, init) => {
      const body = decodeBody(init.body);
      const headers = init.headers ?? {};
      const request = { url, method: init.method, headers, body: body.json, blobs: body.blobs, raw: body.raw };
      requests.push(request);
      if (headers['x-wd-send'] !== undefined) return { text: async () => '{}' };
      const a = await answer(request);
      return { text: async () => (typeof a === 'string' ? a : JSON.stringify(a)) };
    },
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
    dispatchEvent: target.dispatchEvent.bind(target),
    document: {
      readyState: 'loading',
      addEventListener: docTarget.addEventListener.bind(docTarget),
      dispatchEvent: docTarget.dispatchEvent.bind(docTarget),
    },
    setTimeout: (fn) => timers.push(fn),
    getComputedStyle: (el) => ({ getPropertyValue: (name) => (el.style ?? {})[name] ?? '' }),
    Element,
    HTMLMediaElement,
    TextEncoder,
    atob,
  };
  const context = vm.createContext(sandbox);
  const window = vm.runInContext('this', context);
  window.window = window;
  vm.runInContext(compose(options), context, { filename: 'page-script.js' });

  return {
    window,
    electron: window.__electron,
    require: window.__require,
    requests,
    consoleLines,
    Element,
    HTMLMediaElement,
    setAnswer(fn) { answer = fn; },
    runTimers() { while (timers.length) timers.shift()(); },
    run(code) { return vm.runInContext(code, context); },
    dispatch(type, props = {}) {
      const event = new Event(type, { cancelable: true });
      for (const [k, v] of Object.entries(props)) Object.defineProperty(event, k, { value: v });
      target.dispatchEvent(event);
      return event;
    },
    settle: () => new Promise((r) => setImmediate(r)),
  };
}
