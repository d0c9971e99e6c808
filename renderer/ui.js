// Small page utilities: selectors, escaping, sizes and dates in words, error texts, the toast,
// views and Settings sections, modal cards and a confirmation dialog. The page holds #toast,
// #modal with #modal-card, and a main element whose views are section.view#view-<name>.
(function () {
'use strict';

const TOAST_MS = 3200;
const TOAST_ERR_MS = 6000;
const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;
const BRIDGE_PREFIX = /^Error invoking remote method '[^']*': (?:\w*Error: )?/;

const state = { view: '', toastTimer: 0, modalOpen: false, onClose: null, shownAt: 0 };

function $(selector, root) { return (root || document).querySelector(selector); }
function $$(selector, root) { return Array.from((root || document).querySelectorAll(selector)); }

function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

function fmtBytes(n) {
  if (!n) return '0 MB';
  if (n < MB) return Math.max(1, Math.round(n / KB)) + ' KB';
  if (n < GB) return (n < 10 * MB ? (n / MB).toFixed(1) : Math.round(n / MB)) + ' MB';
  return (n / GB).toFixed(2) + ' GB';
}

function fmtWhen(iso, now) {
  const d = new Date(iso);
  if (isNaN(d)) return '';
  const today = now ? new Date(now) : new Date();
  const time = d.toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' });
  const day = (x) => x.getFullYear() + '-' + x.getMonth() + '-' + x.getDate();
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (day(d) === day(today)) return 'Today, ' + time;
  if (day(d) === day(yesterday)) return 'Yesterday, ' + time;
  const opts = { month: 'short', day: 'numeric' };
  if (d.getFullYear() !== today.getFullYear()) opts.year = 'numeric';
  return d.toLocaleDateString('en-US', opts) + ', ' + time;
}

function errMsg(err) {
  const text = err && typeof err === 'object' && 'message' in err ? String(err.message) : String(err);
  return text.replace(BRIDGE_PREFIX, '');
}

function sleep(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }

function toast(msg, isErr) {
  const el = $('#toast');
  if (!el) return;
  el.textContent = msg;
  el.className = 'toast' + (isErr ? ' err' : '');
  el.setAttribute('role', isErr ? 'alert' : 'status');
  el.hidden = false;
  clearTimeout(state.toastTimer);
  state.toastTimer = setTimeout(function () { el.hidden = true; }, isErr ? TOAST_ERR_MS : TOAST_MS);
}

function showSection(sec) {
  const target = $$('.set-sec').find(function (s) { return s.dataset.sec === sec; });
  if (!target) return;
  $$('#set-nav [data-sec]').forEach(function (b) {
    const on = b.dataset.sec === sec;
    b.classList.toggle('on', on);
    if (on) b.setAttribute('aria-current', 'true');
    else b.removeAttribute('aria-current');
  });
  $$('.set-sec').forEach(function (s) { s.hidden = s !== target; });
  const main = $('main');
  if (main) main.scrollTop = 0;
}

function setView(target) {
  const text = String(target || '');
  const colon = text.indexOf(':');
  const name = colon < 0 ? text : text.slice(0, colon);
  const sec = colon < 0 ? '' : text.slice(colon + 1);
  if (!name || !document.getElementById('view-' + name)) return;
  if (sec && name === 'settings') showSection(sec);
  state.view = name;
  $$('.side-row[data-view]').forEach(function (r) { r.classList.toggle('active', r.dataset.view === name); });
  const main = $('main');
  if (main) {
    for (const v of main.children) {
      if (v.classList.contains('view')) v.hidden = v.id !== 'view-' + name;
    }
    main.scrollTop = 0;
  }
  document.dispatchEvent(new CustomEvent('view', { detail: name }));
}

function openModal(html, cls) {
  const modal = $('#modal');
  const old = $('#modal-card');
  // A fresh card each time, so handlers of an earlier modal never act on this one.
  const card = old.cloneNode(false);
  old.replaceWith(card);
  card.className = 'modal-card' + (cls ? ' ' + cls : '');
  card.innerHTML = html;
  modal.hidden = false;
  state.modalOpen = true;
  // When it was shown, on the clock of the events' own time stamps (the moment a press was made,
  // however late the page is given it): a fresh event's stamp is now on that clock.
  state.shownAt = new Event('modal').timeStamp;
  return card;
}

function closeModal() {
  const modal = $('#modal');
  const card = $('#modal-card');
  if (modal) modal.hidden = true;
  if (card) card.replaceChildren();
  state.modalOpen = false;
  const fn = state.onClose;
  state.onClose = null;
  if (fn) fn();
}

function confirmDialog(title, body, ok) {
  return new Promise(function (resolve) {
    let done = false;
    function answer(v) {
      if (done) return;
      done = true;
      resolve(v);
    }
    const card = openModal(
      '<h2>' + esc(title) + '</h2><p class="muted">' + esc(body) + '</p>' +
      '<div class="actions"><span class="spacer"></span>' +
      '<button class="btn ghost" data-answer="0">Cancel</button>' +
      '<button class="btn primary" data-answer="1">' + esc(ok || 'OK') + '</button></div>', 'narrow');
    state.onClose = function () { answer(false); };
    card.addEventListener('click', function (e) {
      const b = e.target.closest('[data-answer]');
      if (!b) return;
      const v = b.dataset.answer === '1';
      answer(v);
      closeModal();
    });
    const okBtn = card.querySelector('[data-answer="1"]');
    if (okBtn) okBtn.focus();
  });
}

if (typeof module === 'object' && module.exports) {
  module.exports = { esc: esc, fmtBytes: fmtBytes, fmtWhen: fmtWhen, errMsg: errMsg };
  return;
}

document.addEventListener('click', function (e) {
  const t = e.target;
  if (!(t instanceof Element)) return;
  let el;
  if ((el = t.closest('.side-row[data-view]'))) return setView(el.dataset.view);
  if ((el = t.closest('[data-goto]'))) return setView(el.dataset.goto);
  if ((el = t.closest('#set-nav [data-sec]'))) return showSection(el.dataset.sec);
  if ((el = t.closest('[data-open-url]')) && window.app && window.app.openUrl) {
    window.app.openUrl(el.dataset.openUrl).catch(function (err) { toast(errMsg(err), true); });
  }
});

// A press on the backdrop closes the modal, but not one made before the modal was shown: while the
// page is busy presses wait, so the second of two quick clicks on a button that opens a modal
// would otherwise land on its backdrop and close it at once.
document.addEventListener('mousedown', function (e) {
  if (state.modalOpen && e.target === $('#modal') && e.timeStamp >= state.shownAt) closeModal();
});

document.addEventListener('keydown', function (e) {
  if (e.key === 'Escape' && state.modalOpen && !(window.AppDropdown && window.AppDropdown.isOpen())) {
    e.preventDefault();
    closeModal();
  }
});

const api = {
  $: $, $$: $$, esc: esc, fmtBytes: fmtBytes, fmtWhen: fmtWhen, errMsg: errMsg, sleep: sleep, toast: toast,
  setView: setView, showSection: showSection, openModal: openModal, closeModal: closeModal,
  confirmDialog: confirmDialog,
};
for (const [k, v] of Object.entries(api)) window[k] = v;
Object.defineProperty(window, 'modalOpen', { get: function () { return state.modalOpen; }, configurable: true });
// Called once when the modal closes (by closeModal, Escape or a press on the backdrop), or null.
Object.defineProperty(window, 'modalOnClose', {
  get: function () { return state.onClose; },
  set: function (fn) { state.onClose = typeof fn === 'function' ? fn : null; },
  configurable: true,
});
Object.defineProperty(window, 'currentView', { get: function () { return state.view; }, configurable: true });
})();
