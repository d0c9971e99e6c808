// The updater's page pieces for the main window: the sidebar notice, the small "Update" button
// of a thin sidebar, the Updates card in Settings › About and the What's new sheet. Everything
// is drawn from the updates channels and "updates:changed"; nothing is stored.
//
// It runs as a page script inside the shim (which gives it `boot` and `bridge`) and starts by
// itself there; loaded any other way it only puts WdUpdates on window, and
// WdUpdates.start(boot, bridge) starts it. Every value from the state goes in as text.
(function (root) {
  'use strict';

  const NARROW_PX = 150;
  const SIDEBAR = '#side, .side';
  const ABOUT_HOMES = ['.set-sec[data-sec="about"]', 'section[data-sec="about"]', '#view-settings'];
  const SVG = 'http://www.w3.org/2000/svg';

  // Texts, with the state's values put in.
  const T = {
    ask: 'Tell me when there’s an update?',
    asks: (st) => `${str(st.app)} asks ${str(st.host)} for the latest version number. Nothing about you is sent.`,
    yes: 'Yes',
    no: 'No',
    readyTitle: (st) => `Update ready · ${str(st.version)}`,
    restart: 'Restart to update',
    restarting: 'Restarting…',
    news: 'What’s new',
    getIt: 'Get it',
    isOut: (st) => `${str(st.app)} ${str(st.version)} is out`,
    stuckTitle: (st) => `Update ${str(st.version)}`,
    later: (st) => (st.on === true ? `${str(st.app)} will try again later.` : 'Try again later.'),
    errors: {
      offline: () => 'Couldn’t check. Are you online?',
      download: (st) => `The download stopped. ${T.later(st)}`,
      checksum: (st) => `The download didn’t match, so ${str(st.app)} deleted it. ${T.later(st)}`,
      install: () => 'Couldn’t install it here. Get the new version from the website instead.',
      cantrun: (st) => `The new version of ${str(st.app)} doesn’t run on this computer: it needs a newer system or another chip. The version you have stays.`,
      move: (st) => `Move ${str(st.app)} to a folder you can write to, to update it from here, or get the new version from the website.`,
    },
    otherError: (st) => `Couldn’t check right now. ${T.later(st)}`,
    why: {
      move: (st) => `To update from here, move ${str(st.app)} to a folder you can write to.`,
      dev: () => 'This copy runs from source, so get it from the website.',
    },
    busy: (st) => `${str(st.busy)} Finish that, then restart.`,
    updates: 'Updates',
    onVersion: (st) => `You’re on version ${str(st.current)}.`,
    switchLabel: 'Tell me when there’s an update',
    note: (st) => `${str(st.app)} asks ${str(st.host)} for the latest version number when it opens and every few hours. Nothing about you is sent. ${st.platform === 'linux' ? T.noteLinux : T.noteInstall}`,
    noteInstall: 'A new version downloads in the background and installs only when you click Restart to update.',
    // Nothing is installed from here on Linux: a program is updated the way it was installed.
    noteLinux: 'A program is updated the way it was installed, so a new version only shows here as available, and “Get it” opens its page.',
    checking: 'Checking…',
    downloading: (st) => `Downloading ${str(st.app)} ${str(st.version)}… ${Number(st.percent) || 0}%`,
    readyStatus: (st) => `${str(st.app)} ${str(st.version)} is ready. It installs when you restart.`,
    newest: 'You have the newest version.',
    checkNow: 'Check now',
    close: 'Close',
    features: 'Features',
    bugs: 'Bugs',
    whatChanged: 'What changed',
    miniTitle: 'Update',
  };

  function str(v) {
    return v === undefined || v === null ? '' : String(v);
  }

  // The five HTML special characters as entities; a missing value gives ''.
  function esc(v) {
    return str(v).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
  }

  function errorText(st) {
    const f = T.errors[st.error];
    return f ? f(st) : T.otherError(st);
  }
  function whyText(st) {
    const f = T.why[st.why];
    return f ? f(st) : '';
  }
  function busyText(st) {
    return str(st.busy) ? T.busy(st) : '';
  }
  function stuck(st) {
    return st.phase === 'error' && (st.error === 'install' || st.error === 'move');
  }
  function hasNotes(st) {
    return !!st.notes && typeof st.notes === 'object';
  }

  // The time of checkedAt: the time alone today, else the short month and day too.
  function when(iso, now = new Date()) {
    const d = new Date(iso);
    if (Number.isNaN(d.getTime())) return '';
    const time = d.toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });
    if (d.toDateString() === now.toDateString()) return time;
    return `${d.toLocaleDateString([], { month: 'short', day: 'numeric' })}, ${time}`;
  }

  // The card's status line, or '' for none.
  function statusText(st, byHand) {
    switch (st.phase) {
      case 'checking': return T.checking;
      case 'downloading': return T.downloading(st);
      case 'ready': return busyText(st) || T.readyStatus(st);
      case 'installing': return T.restarting;
      case 'available': return `${T.isOut(st)}. ${whyText(st)}`.trimEnd();
      case 'latest':
        if (!byHand && st.on !== true) return '';
        return T.newest + (st.checkedAt ? ` Checked ${when(st.checkedAt)}.` : '');
      case 'error': return errorText(st);
      default: return '';
    }
  }

  // What the notice shows, as plain data: null when it is empty.
  function sideModel(st) {
    const newsButton = hasNotes(st) ? [{ text: T.news, action: 'notes', kind: 'ghost' }] : [];
    if (st.on === null || st.on === undefined) {
      return { dot: false, title: T.ask, text: T.asks(st), stack: true,
        buttons: [{ text: T.yes, action: 'yes', kind: 'primary' }, { text: T.no, action: 'no', kind: 'ghost' }] };
    }
    if (st.phase === 'ready' || st.phase === 'installing') {
      const installing = st.phase === 'installing';
      return { dot: true, title: T.readyTitle(st), text: busyText(st), stack: true,
        buttons: [{ text: installing ? T.restarting : T.restart, action: 'install', kind: 'primary', disabled: installing },
          ...newsButton] };
    }
    if (st.phase === 'available') {
      return { dot: true, title: T.isOut(st), text: whyText(st), stack: false,
        buttons: [...newsButton, { text: T.getIt, action: 'get', kind: 'primary' }] };
    }
    if (stuck(st)) {
      return { dot: true, title: T.stuckTitle(st), text: errorText(st), stack: false,
        buttons: [{ text: T.getIt, action: 'get', kind: 'primary' }] };
    }
    return null;
  }

  function el(doc, tag, props, ...children) {
    const e = doc.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') e.className = v;
      else if (k === 'dataset') Object.assign(e.dataset, v);
      else if (k === 'hidden' || k === 'disabled' || k === 'checked') e[k] = !!v;
      else e.setAttribute(k, v === true ? '' : String(v));
    }
    for (const c of children) {
      if (c === null || c === undefined || c === '') continue;
      e.append(typeof c === 'string' ? doc.createTextNode(c) : c);
    }
    return e;
  }

  function icon(doc) {
    const svg = doc.createElementNS(SVG, 'svg');
    svg.setAttribute('class', 'i');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    // A line drawing: unfilled, in the text colour, small until the page's style sizes it.
    for (const [k, v] of [['width', '18'], ['height', '18'], ['fill', 'none'], ['stroke', 'currentColor'],
      ['stroke-width', '1.9'], ['stroke-linecap', 'round'], ['stroke-linejoin', 'round']]) svg.setAttribute(k, v);
    const path = doc.createElementNS(SVG, 'path');
    path.setAttribute('d', 'M12 4v11M7.5 10.5 12 15l4.5-4.5M5 19.5h14');
    svg.append(path);
    return svg;
  }

  function button(doc, b, small) {
    return el(doc, 'button', { type: 'button', class: ['btn', small ? 'small' : '', b.kind || ''].filter(Boolean).join(' '),
      dataset: { upd: b.action }, disabled: b.disabled }, b.text);
  }

  function create(boot, bridge, doc) {
    let st = null;
    let checkedByHand = false;
    let narrow = false;
    let side = null, mini = null, about = null;
    let watched = null, sizes = null;
    let shown = null;
    let tab = 'features';
    let sideKey = null;

    const $ = (sel, rootEl) => (rootEl || doc).querySelector(sel);

    function call(channel, args) {
      let p;
      try {
        p = Promise.resolve(bridge.call(channel, args || []));
      } catch (err) {
        p = Promise.reject(err);
      }
      return p.catch((err) => {
        console.warn(`${channel}: ${err && err.message}`);
        return undefined;
      });
    }

    function render(state) {
      if (state) st = state;
      if (!st) return;
      renderSide();
      renderAbout();
    }

    function renderSide() {
      if (!side) return;
      const model = sideModel(st);
      const key = JSON.stringify(model);
      if (key !== sideKey) {
        sideKey = key;
        side.replaceChildren();
        if (model) {
          side.append(el(doc, 'p', { class: 'wd-upd-title' }, model.dot ? el(doc, 'span', { class: 'wd-upd-dot' }) : null, model.title));
          if (model.text) side.append(el(doc, 'p', { class: 'wd-upd-text' }, model.text));
          side.append(el(doc, 'div', { class: model.stack ? 'wd-upd-btns stack' : 'wd-upd-btns' },
            ...model.buttons.map((b) => button(doc, b, true))));
        }
      }
      side.hidden = !model || (narrow && !!mini);
      if (mini) mini.hidden = !model || !narrow;
    }

    function renderAbout() {
      if (!about) return;
      const status = statusText(st, checkedByHand);
      const busyPhase = st.phase === 'checking' || st.phase === 'downloading' || st.phase === 'installing';
      const buttons = [];
      if (st.phase === 'ready' || st.phase === 'installing') {
        buttons.push({ text: T.restart, action: 'install', kind: 'primary', disabled: st.phase === 'installing' });
      }
      if (st.phase === 'available' || stuck(st)) buttons.push({ text: T.getIt, action: 'get', kind: 'primary' });
      buttons.push({ text: T.checkNow, action: 'check', disabled: busyPhase });
      if (hasNotes(st)) buttons.push({ text: T.news, action: 'notes', kind: 'ghost' });
      const parts = [
        el(doc, 'div', { class: 'wd-upd-top' },
          el(doc, 'span', { class: 'tile' }, icon(doc)),
          el(doc, 'div', {}, el(doc, 'h3', {}, T.updates), el(doc, 'p', { class: 'wd-upd-version' }, T.onVersion(st)))),
        el(doc, 'label', { class: 'check' },
          el(doc, 'input', { type: 'checkbox', dataset: { updOn: '' }, checked: st.on === true }),
          el(doc, 'span', {}, T.switchLabel)),
        el(doc, 'p', { class: 'wd-upd-note' }, T.note(st)),
        status ? el(doc, 'p', { class: st.phase === 'error' ? 'wd-upd-status err' : 'wd-upd-status', role: 'status' }, status) : null,
        el(doc, 'div', { class: 'row-actions' }, ...buttons.map((b) => button(doc, b, false))),
      ];
      about.replaceChildren(...parts.filter(Boolean));  // a null would be written as the text "null"
      about.hidden = false;
    }

    // The page's own element with the id wins over one made here; else the one made here
    // stays, or `make` gives a new one (or nothing).
    function own(id, tag, make) {
      const all = Array.from(doc.querySelectorAll(`[id="${id}"]`));
      const page = all.find((e) => !('wdMade' in e.dataset));
      const made = all.find((e) => 'wdMade' in e.dataset);
      if (page) {
        if (made) made.remove();
        return page;
      }
      if (made) return made;
      if (!make) return null;
      const e = doc.createElement(tag);
      e.id = id;
      e.dataset.wdMade = '';
      e.hidden = true;
      make(e);
      return e;
    }

    function mount() {
      const before = [side, mini, about];
      const foot = $('.side-foot');
      const sidebar = $(SIDEBAR) || (foot && foot.parentElement) || null;
      side = own('upd-side', 'div', (e) => {
        if (foot) foot.prepend(e);
        else if (sidebar) sidebar.append(e);
        else {
          e.classList.add('wd-upd-float');
          doc.body.append(e);
        }
      });
      mini = own('upd-mini', 'button', side && sidebar ? (e) => {
        e.type = 'button';
        e.title = T.miniTitle;
        side.after(e);
      } : null);
      if (mini && !mini.firstChild) {
        mini.append(icon(doc), el(doc, 'span', { class: 'side-label' }, T.miniTitle), el(doc, 'span', { class: 'new-dot' }));
      }
      let home = null;
      for (const sel of ABOUT_HOMES) if (!home) home = $(sel);
      about = own('upd-about', 'div', home ? () => {} : null);  // placed just below
      if (about && home && 'wdMade' in about.dataset && !home.contains(about)) {
        const card = $('#about-card', home);
        if (card) card.after(about);
        else home.append(about);
      }
      if (side) side.classList.add('wd-upd');
      if (mini) mini.classList.add('side-row', 'wd-upd-mini');
      if (about) about.classList.add('card', 'wd-upd-about');
      if (sidebar && sidebar !== watched && typeof ResizeObserver === 'function') {
        if (sizes) sizes.disconnect();
        watched = sidebar;
        sizes = new ResizeObserver(() => {
          const w = sidebar.getBoundingClientRect().width;
          const thin = w > 0 && w < NARROW_PX;
          if (thin !== narrow) {
            narrow = thin;
            if (st) renderSide();
          }
        });
        sizes.observe(sidebar);
      }
      if (side !== before[0] || mini !== before[1] || about !== before[2]) sideKey = null;
      return side !== before[0] || mini !== before[1] || about !== before[2];
    }

    // ---- What's new

    function newsOpen() {
      return !!doc.getElementById('wd-upd-news');
    }

    function showNews() {
      if (!st || !hasNotes(st) || newsOpen()) return;
      const n = st.notes;
      const meta = `${str(st.app)} ${str(n.version)}` + (str(n.date) ? ` · ${str(n.date)}` : '');
      const closeBtn = button(doc, { text: T.close, action: 'close', kind: 'primary' }, false);
      const sheet = el(doc, 'div', { class: 'wd-upd-sheet', role: 'dialog', 'aria-modal': 'true', 'aria-label': 'What’s new' },
        el(doc, 'h2', {}, str(n.title)),
        el(doc, 'p', { class: 'wd-upd-meta' }, meta),
        str(n.summary) ? el(doc, 'p', { class: 'wd-upd-summary' }, str(n.summary)) : null,
        el(doc, 'div', { class: 'seg pill wd-upd-tabs', role: 'tablist', 'aria-label': T.whatChanged }),
        el(doc, 'div', { id: 'wd-upd-part', role: 'tabpanel' }),
        el(doc, 'div', { class: 'row-actions' }, closeBtn));
      doc.body.append(el(doc, 'div', { id: 'wd-upd-news' }, sheet));
      shown = n;
      tab = 'features';
      renderTab();
      closeBtn.focus();
    }

    function closeNews() {
      const b = doc.getElementById('wd-upd-news');
      if (b) b.remove();
      shown = null;
    }

    function list(items) {
      const arr = Array.isArray(items) ? items : [];
      return arr.length ? el(doc, 'ul', {}, ...arr.map((t) => el(doc, 'li', {}, str(t)))) : null;
    }

    function tabsOf(n) {
      const highlights = Array.isArray(n.highlights) ? n.highlights : [];
      const also = Array.isArray(n.also) ? n.also : [];
      const fixes = Array.isArray(n.fixes) ? n.fixes : [];
      return [
        { id: 'features', label: T.features, count: highlights.length + also.length },
        { id: 'bugs', label: T.bugs, count: fixes.length },
      ].filter((t) => t.count > 0);
    }

    function renderTab() {
      const backdrop = doc.getElementById('wd-upd-news');
      if (!backdrop || !shown) return;
      const bar = $('.wd-upd-tabs', backdrop);
      const panel = $('#wd-upd-part', backdrop);
      const tabs = tabsOf(shown);
      if (!tabs.some((t) => t.id === tab)) tab = tabs.length ? tabs[0].id : 'features';
      bar.replaceChildren(...tabs.map((t) => {
        const on = t.id === tab;
        return el(doc, 'button', { type: 'button', role: 'tab', id: `wd-upd-tab-${t.id}`, dataset: { tab: t.id },
          'aria-controls': 'wd-upd-part', 'aria-selected': on ? 'true' : 'false', tabindex: on ? '0' : '-1',
          class: on ? 'on' : null }, t.label);
      }));
      bar.hidden = !tabs.length;
      panel.hidden = !tabs.length;
      panel.setAttribute('aria-labelledby', `wd-upd-tab-${tab}`);
      if (tab === 'bugs') {
        panel.replaceChildren(...[list(shown.fixes)].filter(Boolean));
      } else {
        const highlights = Array.isArray(shown.highlights) ? shown.highlights : [];
        panel.replaceChildren(
          ...highlights.map((h) => el(doc, 'p', {}, el(doc, 'b', {}, str(h && h.title)), el(doc, 'br'), str(h && h.body))),
          ...[list(shown.also)].filter(Boolean));
      }
    }

    function pickTab(id) {
      tab = id;
      renderTab();
      const b = doc.getElementById(`wd-upd-tab-${id}`);
      if (b) b.focus();
    }

    // ---- Events

    function stop(e) {
      e.stopPropagation();
      e.stopImmediatePropagation();
    }

    function act(action) {
      switch (action) {
        case 'yes': call('updates:set', [true]).then(render); break;
        case 'no': call('updates:set', [false]).then(render); break;
        case 'notes': showNews(); break;
        case 'close': closeNews(); break;
        case 'get': call('updates:get'); break;
        case 'install': call('updates:install').then(render); break;
        case 'check':
          checkedByHand = true;
          call('updates:check').then(render);
          break;
        default: break;
      }
    }

    function onClick(e) {
      const t = e.target instanceof Element ? e.target : null;
      if (!t) return;
      if (mini && mini.contains(t)) {
        stop(e);
        const row = $('.side-row[data-view="settings"]');
        if (row) row.click();
        const entry = $('#set-nav [data-sec="about"], .set-nav [data-sec="about"]');
        if (entry) entry.click();
        if (about) about.scrollIntoView({ block: 'nearest' });
        return;
      }
      const backdrop = doc.getElementById('wd-upd-news');
      if (backdrop && t === backdrop) {
        closeNews();
        return;
      }
      const tabBtn = t.closest('[data-tab]');
      if (tabBtn && backdrop && backdrop.contains(tabBtn)) {
        stop(e);
        pickTab(tabBtn.dataset.tab);
        return;
      }
      const b = t.closest('[data-upd]');
      if (b && ((side && side.contains(b)) || (about && about.contains(b)) || (backdrop && backdrop.contains(b)))) {
        stop(e);
        if (!b.disabled) act(b.dataset.upd);
      }
    }

    function onChange(e) {
      const t = e.target;
      if (!(t instanceof Element) || !t.matches('[data-upd-on]') || !about || !about.contains(t)) return;
      call('updates:set', [t.checked]).then(render);
    }

    function onKey(e) {
      if (!newsOpen()) return;
      if (e.key === 'Escape') {
        stop(e);
        e.preventDefault();
        closeNews();
        return;
      }
      const t = e.target instanceof Element ? e.target.closest('[data-tab]') : null;
      if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && t && doc.getElementById('wd-upd-news').contains(t)) {
        const other = tabsOf(shown).find((x) => x.id !== t.dataset.tab);
        stop(e);
        e.preventDefault();
        if (other) pickTab(other.id);
      }
    }

    function begin() {
      const link = doc.createElement('link');
      link.rel = 'stylesheet';
      link.href = '/wd-updates.css';
      doc.head.append(link);
      doc.addEventListener('click', onClick, true);
      doc.addEventListener('change', onChange);
      doc.addEventListener('keydown', onKey, true);
      mount();
      new MutationObserver(() => {
        if (mount()) render();
      }).observe(doc.body, { childList: true, subtree: true });
      bridge.on('updates:changed', (_event, state) => render(state));
      call('updates:state').then(render);
    }

    return { begin, render };
  }

  const WdUpdates = {
    // Does nothing outside the window labelled "main".
    start(boot, bridge, doc) {
      if (!boot || boot.window !== 'main') return null;
      const d = doc || root.document;
      const pieces = create(boot, bridge, d);
      if (d.readyState === 'loading') d.addEventListener('DOMContentLoaded', () => pieces.begin(), { once: true });
      else pieces.begin();
      return pieces;
    },
    esc,
    when,
    statusText,
    sideModel,
  };

  root.WdUpdates = WdUpdates;
  if (typeof module === 'object' && module && module.exports) module.exports = WdUpdates;
  /* global boot, bridge */
  if (typeof boot !== 'undefined' && typeof bridge !== 'undefined') WdUpdates.start(boot, bridge);
})(typeof window !== 'undefined' ? window : globalThis);
