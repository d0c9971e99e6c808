// The Settings page: the export values the Export window starts with (the same four fields the
// Export window shows, through FennSettings), the folder buttons, and the keybinds line.
(function () {
'use strict';

const USUAL = { short: 1080, fps: 30, quality: 'good', codec: 'h264' };
const CHOICES = {
  short: [[720, '720p'], [1080, '1080p'], [1440, '1440p'], [2160, '4K']],
  fps: [[24, '24'], [25, '25'], [30, '30'], [50, '50'], [60, '60']],
  quality: [['small', 'Small file'], ['good', 'Good'], ['best', 'Best']],
  codec: [['h264', 'MP4 (H.264), plays everywhere'], ['hevc', 'HEVC, smaller files']],
};
const NUMBERS = ['short', 'fps'];
const KEYBINDS_LINE = 'They work while Ostra Fenn is in front. Click one to change it.';

let drawn = '';

function esc(v) {
  return String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

// The values to start with: the setting "exports" (or the one given) over USUAL, each value
// that is not one of its choices put back to USUAL's; other keys stay.
function usual(setting) {
  if (arguments.length === 0) setting = (window.FennApp && window.FennApp.settings || {}).exports;
  const given = setting && typeof setting === 'object' && !Array.isArray(setting) ? setting : {};
  const out = Object.assign({}, USUAL, given);
  for (const key of Object.keys(CHOICES)) {
    if (!CHOICES[key].some(function (c) { return c[0] === out[key]; })) out[key] = USUAL[key];
  }
  return out;
}

function list(prefix, key, label, value) {
  let html = '<label class="x-field"><span>' + label + '</span><select id="' + prefix + key + '" data-x="' + key + '">';
  for (const [v, text] of CHOICES[key]) {
    html += '<option value="' + esc(v) + '"' + (v === value ? ' selected' : '') + '>' + esc(text) + '</option>';
  }
  return html + '</select></label>';
}

function fields(prefix, values) {
  const v = usual(values);
  let quality = '<div class="x-field"><span>Quality</span><div class="seg" role="group" aria-label="Quality">';
  for (const [q, text] of CHOICES.quality) {
    const on = q === v.quality;
    quality += '<button type="button" data-quality="' + q + '"' + (on ? ' class="on" aria-pressed="true"' : ' aria-pressed="false"') + '>' + text + '</button>';
  }
  quality += '</div></div>';
  return '<div class="x-row">' + list(prefix, 'short', 'Size', v.short) + list(prefix, 'fps', 'Frames a second', v.fps) +
    '</div>' + quality + list(prefix, 'codec', 'Format', v.codec);
}

function listen(root, fn) {
  root.addEventListener('change', function (e) {
    const t = e.target;
    if (!(t instanceof HTMLSelectElement) || !t.dataset.x) return;
    const patch = {};
    patch[t.dataset.x] = NUMBERS.includes(t.dataset.x) ? Number(t.value) : t.value;
    fn(patch);
  });
  root.addEventListener('click', function (e) {
    const b = e.target instanceof Element && e.target.closest('[data-quality]');
    if (!b || !root.contains(b)) return;
    for (const other of root.querySelectorAll('[data-quality]')) {
      const on = other === b;
      other.classList.toggle('on', on);
      other.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    fn({ quality: b.dataset.quality });
  });
}

function current() { return usual(); }

function draw() {
  const place = document.getElementById('export-usual');
  if (!place) return;
  const text = JSON.stringify(current());
  if (text === drawn) return;
  const had = drawn !== '';
  drawn = text;
  if (had && place.contains(document.activeElement)) return;
  place.innerHTML = fields('set-', JSON.parse(text));
}

const place = document.getElementById('export-usual');
if (place) {
  listen(place, function (patch) {
    const values = Object.assign(current(), patch);
    window.FennApp.save({ exports: values }).catch(function (err) { toast(errMsg(err), true); });
  });
}

document.addEventListener('click', function (e) {
  const b = e.target instanceof Element && e.target.closest('[data-folder]');
  if (b && window.Home) window.Home.ask('showFolder', b.dataset.folder);
});

// The kit's keybinds page says its keys work from any app; here they work only in front.
const keysRoot = document.getElementById('keybinds-root');
if (keysRoot) {
  const fix = function () {
    const sub = keysRoot.querySelector('.card-sub');
    if (sub && sub.textContent !== KEYBINDS_LINE) sub.textContent = KEYBINDS_LINE;
  };
  new MutationObserver(fix).observe(keysRoot, { childList: true, subtree: true, characterData: true });
}

window.FennSettings = { usual: usual, draw: draw, fields: fields, listen: listen };
})();
