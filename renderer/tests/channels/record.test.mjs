// The record of what the native side answers (channel-record.json) against the pages: every
// channel the bridge offers is in it, the pages call only the bridge's methods, and the shapes
// tell a real answer from one the native side never gives.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import vm from 'node:vm';
import { record, shapes, answerOf } from '../channels.mjs';

const renderer = new URL('../../', import.meta.url);
const source = (name) => readFileSync(new URL(name, renderer), 'utf8');

// The bridge as preload.js builds it: each method with the channel it calls.
function bridge() {
  let app = null;
  let called = null;
  const electron = {
    contextBridge: { exposeInMainWorld: (_name, api) => { app = api; } },
    ipcRenderer: { invoke: (channel) => { called = channel; return Promise.resolve(); }, on() {}, removeListener() {} },
  };
  vm.runInNewContext(source('preload.js'), { require: () => electron, process: { platform: 'linux' } });
  const methods = new Map();
  const walk = (obj, prefix) => {
    for (const [name, fn] of Object.entries(obj)) {
      if (typeof fn === 'object' && fn) walk(fn, prefix + name + '.');
      if (typeof fn !== 'function' || /^on[A-Z]/.test(name)) continue;
      called = null;
      fn();
      methods.set(prefix + name, called);
    }
  };
  walk(app, '');
  return methods;
}

test('every channel the pages can call is in the record, under the bridge method that calls it', () => {
  const methods = bridge();
  assert.ok(methods.size >= 30);
  for (const [method, channel] of methods) {
    assert.ok(record.channels[channel], channel + ' (window.app.' + method + ') is not in the record');
    assert.equal(record.channels[channel].bridge, method, channel);
  }
  // The updates page calls its channels through the shim's bridge by name.
  const updates = [...source('wd-updates.js').matchAll(/call\('([a-z]+:[a-z-]+)'/g)].map((m) => m[1]);
  assert.ok(updates.length >= 5);
  for (const channel of updates) assert.equal(record.channels[channel] && record.channels[channel].bridge, 'call', channel);
  // And the record holds nothing else.
  const offered = new Set([...methods.values(), ...updates]);
  assert.deepEqual(Object.keys(record.channels).filter((c) => !offered.has(c)), []);
});

test('the pages call no bridge method that is not there', () => {
  const methods = new Set([...bridge().keys()].map((m) => m.replace(/^fenn\./, '')));
  // The ways the pages reach window.app.fenn: directly, through a helper named for the method,
  // or through a local name for the bridge.
  const ways = [/app\.fenn\.([a-zA-Z]+)\s*\(/g, /fenn\(\)\.([a-zA-Z]+)/g, /\bfenn\.([a-zA-Z]+)\s*\(/g, /\bapi\.([a-zA-Z]+)\s*\(/g,
    /\bbridge\(\)\.([a-zA-Z]+)\s*\(/g, /\b(?:call|ask)\('([a-zA-Z]+)'/g, /\bapp\.([a-zA-Z]+)\s*\(/g];
  const seen = new Set();
  for (const file of readdirSync(renderer).filter((f) => f.endsWith('.js') && f !== 'preload.js' && f !== 'wd-updates.js')) {
    const text = source(file);
    for (const way of ways) {
      for (const m of text.matchAll(way)) {
        const name = m[1];
        if (/^on[A-Z]/.test(name) || ['querySelector', 'querySelectorAll', 'prepend', 'append'].includes(name)) continue;
        seen.add(name);
        assert.ok(methods.has(name), file + ' calls ' + name + ', which the bridge does not have');
      }
    }
  }
  for (const name of ['beats', 'wave', 'frames', 'save', 'export', 'follow', 'info', 'getSettings']) assert.ok(seen.has(name), name);
});

test('every real answer in the record fits its own shape, and every argument its own', () => {
  for (const [channel, entry] of Object.entries(record.channels)) {
    for (const a of entry.answers) {
      if (a.shape === undefined) continue;
      assert.equal(shapes.differs(a.example, a.shape, '', false), null, channel + ': ' + a.case);
      assert.equal(shapes.answerDiffers(record, channel, a.example), null, channel + ': ' + a.case);
    }
  }
});

test('answers and arguments the native side never gives or reads are told apart from real ones', () => {
  const wave = answerOf('fenn:wave');
  const cases = [
    // [channel, answer, where it differs]
    ['fenn:wave', { ...wave, peaks: [1, 2, 3] }, /peaks: array where the native side has string/],
    ['fenn:wave', { ok: true, peaks: wave.peaks }, /perSec: missing/],
    ['fenn:beats', { ok: true, bpm: 120, beats: ['0.5'] }, /beats\[0\]: string where the native side has number/],
    ['fenn:save', { ok: true }, /edited: missing/],
    ['fenn:projects', { ok: true, list: [], more: 1 }, /more: a key the native side does not have/],
    ['fenn:open', { ok: false }, /error: missing/],
    ['fenn:nope', { ok: true }, /a channel the record does not hold/],
  ];
  for (const [channel, answer, why] of cases) assert.match(String(shapes.answerDiffers(record, channel, answer)), why, channel);
  for (const [channel, answer] of [['fenn:wave', wave], ['fenn:beats', { ok: true, bpm: 0, beats: [] }],
    ['fenn:follow', { ok: false, stopped: true }], ['fenn:open', { ok: false, error: 'That project isn\u2019t there any more.' }]]) {
    assert.equal(shapes.answerDiffers(record, channel, answer), null, channel);
  }

  const sends = [
    ['fenn:beats', ['/music/song.mp3'], /argument 1: string where the native side has an object/],
    ['fenn:wave', [{ path: '/a.mp3', perSec: '50' }], /perSec: string where the native side has number/],
    ['fenn:wave', [{ path: '/a.mp3', persec: 50 }], /persec: a key the native side does not have/],
    ['fenn:url', ['/a.mp4', 180], /sent 2 arguments; it reads 1/],
  ];
  for (const [channel, args, why] of sends) assert.match(String(shapes.argsDiffer(record, channel, args)), why, channel);
  // Keys an argument leaves out take the native side's defaults.
  for (const [channel, args] of [['fenn:beats', [{ path: '/a.mp3' }]], ['fenn:frames', [{ path: '/a.mp4', times: [1] }]],
    ['fenn:import', []], ['fenn:save', [{ id: 'p', anything: [1] }]]]) {
    assert.equal(shapes.argsDiffer(record, channel, args), null, channel);
  }
});
