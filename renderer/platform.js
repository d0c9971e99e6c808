// The pages' wording for the desktop they run on. The texts are written for the Mac; on any
// other desktop every page text and tooltip is rewritten with the phrase table below and key
// glyphs become key words (⌥⇧R reads Alt+Shift+R), also for text added later. Typed text, form
// fields' text and anything inside an element marked data-raw are left alone.
//
// The phrase table is the one table of both sides: the native side's build reads the JSON
// between the two marks below into its own wording (wd-core/words.cpp), so keep it plain JSON.
(function () {
'use strict';

/* phrase table: begin */
const WORDS = {
  "phrases": [
    { "from": "Match my Mac", "to": "Match my system", "word": false },
    { "from": "whatever your Mac is set to", "to": "whatever your system is set to", "word": false },
    { "from": "your Mac's Trash", "to": "the Trash", "word": false },
    { "from": "your Mac\u2019s Trash", "to": "the Trash", "word": false },
    { "from": "into a chat, an email or a Finder folder", "to": "into a chat, an email or a folder", "word": false },
    { "from": "Show in Finder", "to": "Show in Folder", "word": false },
    { "from": "Finder", "to": "the file manager", "word": true },
    { "from": "System Settings \u2192 Privacy & Security", "to": "Settings \u2192 Privacy", "word": false },
    { "from": "System Settings \u2192 Privacy", "to": "Settings \u2192 Privacy", "word": false },
    { "from": "this Mac", "to": "this computer", "word": true },
    { "from": "your Mac", "to": "your computer", "word": true },
    { "from": "the Mac", "to": "the computer", "word": true }
  ]
};
/* phrase table: end */

// Key glyphs and the words that replace them, in the order the words are written.
const GLYPH_WORDS = [['Ctrl', '\u2303\u2318'], ['Alt', '\u2325'], ['Shift', '\u21E7']];
const COMBO = /[\u2303\u2325\u21E7\u2318]+(?:Esc|Return|Space|Delete|[A-Z0-9])/g;
const RAW_PARENTS = 'input, textarea, script, style, [contenteditable="true"], [data-raw]';
const RAW_ELEMENTS = '[contenteditable="true"], [data-raw]';
const ATTRS = ['title', 'aria-label', 'placeholder', 'data-tip'];

function isWordChar(c) {
  return c !== undefined && /[A-Za-z0-9_]/.test(c);
}

// Every occurrence, left to right, without overlaps; a whole-word row looks at the text as
// rewritten so far before the match and at the text still to come after it.
function applyPhrase(text, row) {
  let out = '';
  let pos = 0;
  for (;;) {
    const at = text.indexOf(row.from, pos);
    if (at < 0) break;
    out += text.slice(pos, at);
    const end = at + row.from.length;
    const ok = !row.word || (!isWordChar(out[out.length - 1]) && !isWordChar(text[end]));
    out += ok ? row.to : row.from;
    pos = end;
  }
  return out + text.slice(pos);
}

function wordsFor(os) {
  const mac = os === 'darwin';
  function keys(text) {
    if (mac || typeof text !== 'string') return text;
    return text.replace(COMBO, function (combo) {
      const key = combo.replace(/^[\u2303\u2325\u21E7\u2318]+/, '');
      const glyphs = combo.slice(0, combo.length - key.length);
      const words = GLYPH_WORDS.filter(function (g) {
        return [...glyphs].some(function (c) { return g[1].includes(c); });
      }).map(function (g) { return g[0]; });
      return words.concat(key).join('+');
    });
  }
  function say(text) {
    if (mac || text === undefined || text === null) return text;
    let s = String(text);
    for (const row of WORDS.phrases) s = applyPhrase(s, row);
    return keys(s);
  }
  return { os: os, mac: mac, win: os === 'win32', say: say, keys: keys };
}

if (typeof module === 'object' && module.exports) {
  module.exports = { wordsFor: wordsFor, WORDS: WORDS };
  return;
}

const os = (window.app && window.app.platform) || 'darwin';
const words = wordsFor(os);
window.AppPlatform = words;
const root = document.documentElement;
root.classList.add(os === 'darwin' ? 'mac' : os === 'win32' ? 'win' : 'linux');
if (words.mac) return;

function rewriteText(node) {
  const parent = node.parentElement;
  if (!parent || parent.closest(RAW_PARENTS)) return;
  const next = words.say(node.nodeValue);
  if (next !== node.nodeValue) node.nodeValue = next;
}

function rewriteElement(el) {
  if (el.closest(RAW_ELEMENTS)) return;
  for (const name of ATTRS) {
    if (!el.hasAttribute(name)) continue;
    const value = el.getAttribute(name);
    const next = words.say(value);
    if (next !== value) el.setAttribute(name, next);
  }
}

function rewriteTree(node) {
  if (node.nodeType === Node.TEXT_NODE) return rewriteText(node);
  if (node.nodeType !== Node.ELEMENT_NODE) return;
  rewriteElement(node);
  const walker = document.createTreeWalker(node, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.nodeType === Node.TEXT_NODE) rewriteText(n);
    else rewriteElement(n);
  }
}

function start() {
  rewriteTree(document.documentElement);
  document.title = words.say(document.title);
  new MutationObserver(function (changes) {
    for (const c of changes) {
      if (c.type === 'characterData') rewriteText(c.target);
      else if (c.type === 'attributes') rewriteElement(c.target);
      else c.addedNodes.forEach(rewriteTree);
    }
  }).observe(document.documentElement, {
    subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ATTRS,
  });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
})();
