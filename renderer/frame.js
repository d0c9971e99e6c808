// The window frame: the side menu lies on the window, the page is a rounded card over it with a
// thin top bar (the view's tabs in the middle, the light/dark button at the end). The side menu
// tucks down to its icons; small labels of our own replace the system's tooltips; chips show
// what is in use. The application keeps the side-menu choice and the theme in its settings.
(function () {
'use strict';

const NARROW = 760;          // px: at most this wide, the menu tucks unless opened by hand
const FADE_MS = 600;
const TIP_SOON_MS = 60;      // a label right after another
const TIP_MS = 450;
const TIP_AGAIN_MS = 300;
const TIP_GAP = 8;
const FIT_STEPS = ['fr-short', 'fr-icons', 'fr-tight'];
const MANY_ROWS = 8;

const ICON_SIDE = '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="3.5" y="4.5" width="17" height="15" rx="3.5" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M9.5 4.5v15" stroke="currentColor" stroke-width="1.8"/></svg>';
const ICON_SUN = '<svg class="fr-sun" viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="12" r="4" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/></svg>';
const ICON_MOON = '<svg class="fr-moon" viewBox="0 0 24 24" aria-hidden="true"><path d="M19.5 14.5A8 8 0 0 1 9.5 4.5a8 8 0 1 0 10 10z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/></svg>';

const opts = { tucked: false, onTuck: null, onTheme: null };
let hidden = false;
let peek = false;
let fadeTimer = 0;
const tip = { el: null, target: null, title: '', timer: 0, lastHidden: -Infinity };

const app = document.querySelector('.app');
const page = app && app.querySelector('.page');
if (!app || !page) return;
app.classList.add('still');
const dark = window.matchMedia('(prefers-color-scheme: dark)');

function make(tag, cls, html) {
  const el = document.createElement(tag);
  if (cls) el.className = cls;
  if (html) el.innerHTML = html;
  return el;
}

// The top bar with its three parts.
let bar = page.querySelector('.topbar') || page.querySelector('.drag-strip');
if (!bar) {
  bar = make('div');
  page.prepend(bar);
}
bar.classList.add('topbar');
bar.removeAttribute('aria-hidden');
const start = make('div', 'top-start');
const mid = make('div', 'top-mid');
const end = make('div', 'top-end');
bar.append(start, mid, end);

const sideBtn = make('button', 'fr-btn fr-toggle', ICON_SIDE);
sideBtn.id = 'fr-side';
sideBtn.type = 'button';
sideBtn.dataset.keybind = 'sideMenu';
app.prepend(sideBtn);
const themeBtn = make('button', 'fr-btn fr-theme', ICON_SUN + ICON_MOON);
themeBtn.id = 'fr-theme';
themeBtn.type = 'button';
themeBtn.dataset.keybind = 'lightDark';
end.append(themeBtn);
const cover = make('div', 'fr-cover');
page.append(cover);

for (const tabs of document.querySelectorAll('.view [data-top]')) {
  const view = tabs.closest('.view');
  const box = make('div', 'top-tabs');
  box.append(tabs);
  mid.append(box);
  const sync = function () { box.hidden = view.hidden; };
  sync();
  new MutationObserver(function () { sync(); fit(); }).observe(view, { attributes: true, attributeFilter: ['hidden'] });
}

tip.el = make('div', 'fr-tip');
tip.el.setAttribute('aria-hidden', 'true');
tip.el.hidden = true;
document.body.append(tip.el);

function name(btn, text) {
  if (btn.dataset.tip === text) return;
  btn.dataset.tip = text;
  btn.title = text;
  btn.setAttribute('aria-label', text);
  if (window.WLKeybinds && window.WLKeybinds.titles) window.WLKeybinds.titles();
}

function narrow() { return window.innerWidth <= NARROW; }
function tucked() { return narrow() ? !peek : hidden; }

function drawMenu() {
  const rows = app.querySelectorAll('.side .side-row').length;
  const t = tucked();
  app.classList.toggle('many', rows > MANY_ROWS);
  app.classList.toggle('narrow', narrow());
  app.classList.toggle('tucked', t);
  app.classList.toggle('peek', narrow() && peek);
  sideBtn.setAttribute('aria-expanded', t ? 'false' : 'true');
  name(sideBtn, t ? 'Show the side menu' : 'Hide the side menu');
}

function drawTheme() {
  themeBtn.classList.toggle('dark', dark.matches);
  name(themeBtn, dark.matches ? 'Light mode' : 'Dark mode');
}

// `still` true: the menu changes at once, without its slide (the menu button's press slides).
function toggle(still) {
  const quiet = still === true && !app.classList.contains('still');
  if (quiet) app.classList.add('still');
  hideTip();
  if (narrow()) peek = !peek;
  else {
    hidden = !hidden;
    if (opts.onTuck) opts.onTuck(hidden);
  }
  drawMenu();
  fit();
  if (!quiet) return;
  // The new widths are taken while the slide is off, so none starts when it is back on.
  void getComputedStyle(app.querySelector('.side') || app).width;
  app.classList.remove('still');
}

function flip() {
  if (!opts.onTheme) return;
  hideTip();
  const root = document.documentElement;
  root.classList.add('fr-fade');
  clearTimeout(fadeTimer);
  fadeTimer = setTimeout(function () { root.classList.remove('fr-fade'); }, FADE_MS);
  opts.onTheme(dark.matches ? 'light' : 'dark');
}

function closePeek() {
  if (!peek) return;
  peek = false;
  drawMenu();
}

// Fitting the bar: drop the steps, then add them back one at a time until everything fits.
function fits() {
  const b = bar.getBoundingClientRect();
  const s = sideBtn.getBoundingClientRect();
  const tabs = Array.from(mid.querySelectorAll('.top-tabs')).find(function (t) { return !t.hidden; });
  const e = end.getBoundingClientRect();
  if (e.right > b.right - 9) return false;
  if (!tabs) return true;
  const t = tabs.getBoundingClientRect();
  return t.left >= b.left + 6 && t.left >= s.right + 6 && t.right <= e.left;
}

function fit() {
  bar.classList.remove(...FIT_STEPS);
  for (const stepName of FIT_STEPS) {
    if (fits()) return;
    bar.classList.add(stepName);
  }
}

function start_(o) {
  Object.assign(opts, o || {});
  hidden = !!opts.tucked;
  drawMenu();
  drawTheme();
  fit();
  requestAnimationFrame(function () { requestAnimationFrame(function () { app.classList.remove('still'); }); });
}

function chip(id, rec) {
  let el = document.getElementById('fr-chip-' + id);
  if (!rec) {
    if (el) el.remove();
    fit();
    return;
  }
  if (!el) {
    el = make('button', 'fr-chip');
    el.type = 'button';
    el.id = 'fr-chip-' + id;
    el.addEventListener('click', function () { if (typeof el._go === 'function') el._go(); });
    end.insertBefore(el, themeBtn);
  }
  el._go = rec.go;
  if (rec.title) el.title = rec.title;
  else el.removeAttribute('title');
  el.setAttribute('aria-label', [rec.title, rec.text].filter(Boolean).join(': '));
  el.replaceChildren();
  if (rec.led) el.append(make('span', 'led ' + rec.led));
  else if (rec.icon) el.append(make('span', 'fr-chip-icon', rec.icon));
  const text = make('span', 'fr-chip-text');
  text.dataset.raw = '';
  text.textContent = rec.text || '';
  el.append(text);
  fit();
}

// Small labels. The element's title stays off while the pointer is on it, even once a press or
// a key has taken our label down: given back there, the web view would show its own label for
// it, a window of the system's that no card of the page covers.
function hideLabel() {
  clearTimeout(tip.timer);
  if (!tip.el.hidden) {
    tip.el.hidden = true;
    tip.lastHidden = performance.now();
  }
}

function hideTip() {
  hideLabel();
  if (tip.target) {
    titleWatch.disconnect();
    if (tip.title && !tip.target.hasAttribute('title')) tip.target.setAttribute('title', tip.title);
    tip.target = null;
  }
}

// A part of the page may name the element anew while the pointer is on it (the play button as
// it starts, a keybind changed): the new words become the label's, and the title stays off.
const titleWatch = new MutationObserver(function () {
  const el = tip.target;
  if (!el || !el.hasAttribute('title')) return;
  tip.title = el.getAttribute('title');
  el.removeAttribute('title');
  if (!tip.el.hidden) showTip();
});

function readable(el, title) {
  const label = el.querySelector('.side-label');
  const what = label || el;
  if (what.textContent.trim() !== title) return false;
  if (el.closest('.side') && app.classList.contains('tucked')) return false;
  return what.scrollWidth <= what.clientWidth + 1 && getComputedStyle(what).opacity !== '0';
}

// A card over the page (the modal) hides what lies under it, tooltips of that included.
function underModal(el) {
  const modal = document.getElementById('modal');
  return !!modal && !modal.hidden && !modal.contains(el);
}

function showTip() {
  const el = tip.target;
  if (!el || !el.isConnected || underModal(el)) return;
  const title = tip.title;
  if (readable(el, title)) return;
  tip.el.replaceChildren();
  const m = el.dataset.keybind && /^(.*) \(([^()]+)\)$/.exec(title);
  if (m) {
    tip.el.append(document.createTextNode(m[1] + ' '));
    const kbd = make('kbd');
    kbd.textContent = m[2];
    tip.el.append(kbd);
  } else {
    tip.el.textContent = title;
  }
  tip.el.hidden = false;
  const r = el.getBoundingClientRect();
  const w = tip.el.offsetWidth;
  const h = tip.el.offsetHeight;
  let x;
  let y;
  if (el.closest('.side-row')) {
    x = r.right + 10;
    y = r.top + (r.height - h) / 2;
  } else if (el.dataset.tip === 'inside') {
    // A big picture with words right under it (a project card's name): the label stays on it.
    x = r.left + (r.width - w) / 2;
    y = r.bottom - TIP_GAP - h;
  } else {
    x = r.left + (r.width - w) / 2;
    y = r.bottom + TIP_GAP;
    if (y + h > window.innerHeight - TIP_GAP) y = r.top - TIP_GAP - h;
  }
  x = Math.max(TIP_GAP, Math.min(x, window.innerWidth - TIP_GAP - w));
  y = Math.max(TIP_GAP, Math.min(y, window.innerHeight - TIP_GAP - h));
  tip.el.style.left = x + 'px';
  tip.el.style.top = y + 'px';
}

document.addEventListener('pointerover', function (e) {
  if (e.pointerType === 'touch' || e.buttons) return;
  const el = e.target instanceof Element && e.target.closest('[title]');
  if (!el || el === tip.target) return;
  hideTip();
  tip.target = el;
  tip.title = el.getAttribute('title');
  el.removeAttribute('title');
  titleWatch.observe(el, { attributes: true, attributeFilter: ['title'] });
  const soon = performance.now() - tip.lastHidden < TIP_AGAIN_MS;
  tip.timer = setTimeout(showTip, soon ? TIP_SOON_MS : TIP_MS);
});
document.addEventListener('pointerout', function (e) {
  if (!tip.target) return;
  const to = e.relatedTarget;
  if (to instanceof Node && tip.target.contains(to)) return;
  if (e.target instanceof Node && tip.target.contains(e.target)) hideTip();
});
for (const type of ['pointerdown', 'keydown', 'wheel', 'scroll']) {
  window.addEventListener(type, hideLabel, { capture: true, passive: true });
}
window.addEventListener('blur', hideLabel);
// A card that opens by itself (an export that ends) takes down a tooltip left from before.
const modalEl = document.getElementById('modal');
if (modalEl) {
  new MutationObserver(function () { if (tip.target && underModal(tip.target)) hideTip(); })
    .observe(modalEl, { attributes: true, attributeFilter: ['hidden'] });
}
document.documentElement.addEventListener('mouseleave', hideTip);

sideBtn.addEventListener('click', toggle);
themeBtn.addEventListener('click', flip);
cover.addEventListener('mousedown', closePeek);
document.addEventListener('view', closePeek);
let wasNarrow = narrow();
window.addEventListener('resize', function () {
  if (narrow() !== wasNarrow) {
    wasNarrow = narrow();
    peek = false;
  }
  drawMenu();
  fit();
});
dark.addEventListener('change', drawTheme);
new ResizeObserver(function () { fit(); }).observe(bar);
if (document.fonts && document.fonts.ready) document.fonts.ready.then(fit);

drawMenu();
drawTheme();

window.Frame = { start: start_, toggle: toggle, flip: flip, chip: chip };
})();
