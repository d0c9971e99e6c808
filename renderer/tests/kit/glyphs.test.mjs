// What the kit writes keys and desktop words with is really in the faces of its font: for every
// character, the face that the web view picks for it (the last @font-face of DM Sans at that
// weight whose unicode-range holds it) has a glyph for it in its file. Needs renderer/fonts/,
// which the build fills.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { glyphs } from './woff2.mjs';

const require = createRequire(import.meta.url);
const K = require('../../keyrules.js');
const { WORDS } = require('../../platform.js');
const rendererDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

function faces(sheet) {
  const css = readFileSync(path.join(rendererDir, sheet), 'utf8');
  return [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map(([, body]) => {
    const get = (name) => (new RegExp(name + ':\\s*([^;]+);').exec(body) || [])[1];
    const ranges = (get('unicode-range') || 'U+0-10FFFF').split(',').map((r) => {
      const [a, b] = r.trim().replace(/^U\+/i, '').split('-').map((h) => parseInt(h, 16));
      return [a, Number.isFinite(b) ? b : a];
    });
    return { family: get('font-family').replace(/"/g, ''), weight: get('font-weight'), file: /url\("([^"]+)"\)/.exec(get('src'))[1], ranges };
  });
}

// Every key the recorder can give (the keyboard event codes it knows), with the modifiers.
const CODES = ['Space', 'Enter', 'Escape', 'Tab', 'Backspace', 'Delete', 'Insert', 'Home', 'End', 'PageUp', 'PageDown',
  'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Backslash',
  'Semicolon', 'Quote', 'Comma', 'Period', 'Slash', 'Backquote', 'PrintScreen', 'ScrollLock', 'NumpadAdd',
  'NumpadSubtract', 'NumpadMultiply', 'NumpadDivide', 'NumpadDecimal', 'MediaPlayPause', 'MediaTrackNext',
  'MediaTrackPrevious', 'MediaStop', 'AudioVolumeUp', 'AudioVolumeDown', 'AudioVolumeMute', 'Numpad5', 'KeyQ', 'Digit7', 'F24'];

function written(platform) {
  const out = [];
  const all = { ctrlKey: true, metaKey: true, altKey: true, shiftKey: true };
  for (const code of CODES) {
    const p = K.fromEvent({ ...all, code }, platform);
    assert.ok(p.key, code);
    const accel = p.mods.concat(p.key).join('+');
    out.push(K.label(accel, platform), K.label('CommandOrControl+' + p.key, platform), K.label(p.key, platform),
      K.warning(accel, platform, { app: 'Ostra Fenn' }));
  }
  out.push(K.partial(['Control', 'Alt', 'Shift', 'Super'], platform));
  return out.join(' ');
}

test('every character of the keys and words written off the Mac has a glyph in the face that draws it', () => {
  const kit = faces('kit.css').filter((f) => f.family === 'DM Sans');
  const files = new Map();
  const has = (file, c) => {
    const abs = path.join(rendererDir, file);
    assert.ok(existsSync(abs), file + ' is missing: build first (scripts/build copies the fonts)');
    if (!files.has(file)) files.set(file, glyphs(abs));
    return files.get(file).has(c);
  };
  const texts = ['linux', 'win32'].map(written).concat(WORDS.phrases.map((r) => r.to)).join(' ');
  const chars = [...new Set(texts)].filter((ch) => ch.codePointAt(0) > 0x20);
  // The text the keys are written with, so the test sees the arrows it is about.
  for (const ch of ['\u2190', '\u2191', '\u2192', '\u2193', '\u2212', '\u00D7', '\u00F7', '\u2026']) assert.ok(chars.includes(ch), ch);
  const missing = [];
  for (const weight of ['400', '500', '600', '700']) {
    for (const ch of chars) {
      const c = ch.codePointAt(0);
      const face = kit.filter((f) => f.weight === weight && f.ranges.some(([a, b]) => a <= c && c <= b)).pop();
      if (!face || !has(face.file, c)) missing.push(`${ch} U+${c.toString(16).toUpperCase()} at ${weight}${face ? ' in ' + face.file : ''}`);
    }
  }
  assert.deepEqual(missing, []);
});
