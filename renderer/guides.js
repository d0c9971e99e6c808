// Guides: over the preview of a tall video, where a short-video app puts its own buttons and
// words. Page elements over the preview only, never drawn on the canvas, so never in an export or
// a cover. Also puts the guide picker and the save-this-frame button into the preview's bar.
(function (root) {
  'use strict';

  // How much of a 1080 x 1920 video each app covers, as parts of its width and height; close
  // values that the apps change now and then.
  const APPS = {
    reels: { name: 'Reels', top: 0.14, bottom: 0.35, left: 0.06, right: 0.06 },
    tiktok: { name: 'TikTok', top: 130 / 1920, bottom: 484 / 1920, left: 60 / 1080, right: 140 / 1080 },
    shorts: { name: 'Shorts', top: 288 / 1920, bottom: 672 / 1920, left: 48 / 1080, right: 192 / 1080 },
  };
  const ORDER = ['', 'reels', 'tiktok', 'shorts'];
  const STORE = 'fenn.guides';
  const PICK_TIP = 'Safe-area guides: where an app puts its own buttons. Never in the export.';
  const SAVE = 'Save this frame as a picture';
  const NOT_TALL = 'Guides are for tall videos, like 9:16.';

  const known = (key) => Object.prototype.hasOwnProperty.call(APPS, key);

  // The four covered bands of an app as percentages, for the style variables.
  function bands(key) {
    const a = APPS[key];
    return { top: a.top * 100, bottom: a.bottom * 100, left: a.left * 100, right: a.right * 100 };
  }

  function nextKey(key) {
    return ORDER[(ORDER.indexOf(known(key) ? key : '') + 1) % ORDER.length];
  }

  function storage() {
    try {
      return root.localStorage || null;
    } catch {
      return null;
    }
  }

  function stored() {
    try {
      const s = storage();
      const key = s ? s.getItem(STORE) : '';
      return known(key) ? key : '';
    } catch {
      return '';
    }
  }

  const state = { el: null, pick: null, save: null, size: null, tall: false, key: stored() };

  function node(tag, className, props) {
    const el = root.document.createElement(tag);
    if (className) el.className = className;
    return Object.assign(el, props || {});
  }

  function cameraIcon() {
    const ns = 'http://www.w3.org/2000/svg';
    const svg = root.document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('width', '18');
    svg.setAttribute('height', '18');
    svg.setAttribute('aria-hidden', 'true');
    for (const [tag, attrs] of [
      ['path', { d: 'M4 8h3l1.6-2.2h6.8L17 8h3a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V9a1 1 0 0 1 1-1z' }],
      ['circle', { cx: '12', cy: '13', r: '3.5' }],
    ]) {
      const part = root.document.createElementNS(ns, tag);
      for (const [k, v] of Object.entries(attrs)) part.setAttribute(k, v);
      part.setAttribute('fill', 'none');
      part.setAttribute('stroke', 'currentColor');
      part.setAttribute('stroke-width', '1.8');
      part.setAttribute('stroke-linejoin', 'round');
      svg.append(part);
    }
    return svg;
  }

  function saveTip() {
    const key = root.FennKeys && root.FennKeys.label ? root.FennKeys.label('frame.save') : '';
    return key ? SAVE + ' (' + key + ')' : SAVE;
  }

  function draw() {
    if (!state.el) return;
    state.pick.hidden = !state.tall;
    state.pick.value = state.key;
    if (!state.tall || !state.key || !state.size) {
      state.el.hidden = true;
      return;
    }
    const { left, top, w, h } = state.size;
    const s = state.el.style;
    state.el.hidden = false;
    s.left = left + 'px';
    s.top = top + 'px';
    s.width = w + 'px';
    s.height = h + 'px';
    const b = bands(state.key);
    for (const side of ['top', 'bottom', 'left', 'right']) s.setProperty('--' + side, b[side] + '%');
    state.el.querySelector('.gd-name').textContent = APPS[state.key].name;
  }

  function set(key) {
    state.key = known(key) ? key : '';
    try {
      const s = storage();
      if (s) s.setItem(STORE, state.key);
    } catch {
      // Storage only keeps the choice across starts; the guide still shows.
    }
    draw();
  }

  function mount(area, tools) {
    const el = node('div', 'gd', { hidden: true });
    el.setAttribute('aria-hidden', 'true');
    for (const part of ['gd-top', 'gd-bottom', 'gd-left', 'gd-right']) el.append(node('div', part));
    const safe = node('div', 'gd-safe');
    safe.append(node('span', 'gd-name'));
    el.append(safe);
    area.insertBefore(el, area.querySelector(':scope > .st-over'));

    const pick = node('select', 'gd-pick', { title: PICK_TIP });
    pick.setAttribute('aria-label', 'Safe-area guides');
    pick.append(node('option', '', { value: '', textContent: 'Guides' }));
    for (const key of ORDER.slice(1)) pick.append(node('option', '', { value: key, textContent: APPS[key].name }));
    pick.addEventListener('change', () => set(pick.value));

    const save = node('button', 'st-ib gd-save', { type: 'button', title: saveTip() });
    save.setAttribute('aria-label', SAVE);
    save.append(cameraIcon());
    save.addEventListener('mouseenter', () => { save.title = saveTip(); });
    save.addEventListener('click', () => {
      save.blur();
      if (root.ExportUI && root.ExportUI.still) root.ExportUI.still();
    });

    tools.insertBefore(save, tools.lastElementChild);
    tools.prepend(pick);
    Object.assign(state, { el, pick, save });
    if (root.FennKeys && root.FennKeys.do) root.FennKeys.do('guides.next', next);
    draw();
  }

  function place(size, format) {
    state.size = size;
    state.tall = !!format && format.h > format.w;
    draw();
  }

  function next() {
    if (!state.tall) {
      if (root.toast) root.toast(NOT_TALL);
      return;
    }
    set(nextKey(state.key));
  }

  const Guides = { APPS, ORDER, mount, place, next };
  root.Guides = Guides;
  if (typeof module === 'object' && module.exports) module.exports = Object.assign({ bands, nextKey, stored }, Guides);
})(typeof window !== 'undefined' ? window : globalThis);
