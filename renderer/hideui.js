// HideUI: hiding a number plate or a face. The "Hide a plate or face" section of the settings
// panel for one picked video or picture, the boxes over the preview that the person drags and
// sizes, and Follow, which asks the engine to keep a box on what is inside it. Boxes and keys are
// parts of the whole picture before the crop, and key times are seconds of the clip's file, as
// the engine draws them. Every change goes through the project model's hide functions.
(function (root) {
  'use strict';

  const clamp = (v, lo, hi) => Math.max(lo, Math.min(v, hi));
  const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

  const INTRO = 'Put a box over a plate or a face. Drag it on the preview to place and size it.';
  const FOLLOW_TIP = 'Keeps the box on what is in it, before and after this moment';
  const KEY_TIP = 'Keeps the box as it is here. Move the line, drag the box, and it moves from one place to the next.';
  const STOP_TIP = 'Takes the keys away: the box stays where it is now';
  const W = {
    running: 'Following. You can keep working.',
    still: 'Follow works on moving video. A picture that stays still needs no following.',
    missing: 'Find the video file first.',
    stopped: 'Stopped. Nothing changed.',
    failed: 'Follow did not work. Try again.',
    plain: 'There is not enough in the box to follow. Make it hug the plate or face, then press Follow again.',
    lostTail: ' The box stays put past there. Move the line there, drag the box back onto it and press Follow again.',
    whole: 'Followed it through the whole clip. Play it once to check.',
  };
  const MOVE_BY = 3;   // pixels the pointer goes before a press becomes a drag

  // ---- Small rules (node loads these for the tests) ------------------------------------------

  const onClip = (c, t) => t > c.start - 0.000001 && t < c.start + c.dur - 0.000001;
  // The line held inside the clip's frames.
  const lineOn = (c, t, fps) => clamp(t, c.start, c.start + c.dur - 1 / (fps > 0 ? fps : 30));
  const hideName = (h, i) => (h.shape === 'ellipse' ? 'Oval' : 'Box') + ' ' + (i + 1);

  // m:ss.s, so 65.3 s reads 1:05.3.
  function clock(s) {
    let m = Math.floor(Math.max(0, s) / 60);
    let rest = (Math.max(0, s) - m * 60).toFixed(1);
    if (Number(rest) >= 60) { m += 1; rest = '0.0'; }
    return m + ':' + (Number(rest) < 10 ? '0' : '') + rest;
  }

  const finite = (v) => typeof v === 'number' && Number.isFinite(v);

  // The word after a follow that found keys: where it lost the box, as times of the timeline.
  function lostWords(c, answer, clipTime) {
    const at = (s) => clock(c.start + clamp(clipTime(c, s), 0, c.dur));
    const parts = [];
    if (finite(answer.lostBefore)) parts.push('Lost it going back at ' + at(answer.lostBefore) + '.');
    if (finite(answer.lostAfter)) parts.push('Lost it going on at ' + at(answer.lostAfter) + '.');
    if (!parts.length) return { words: W.whole, bad: false };
    return { words: parts.join(' ') + W.lostTail, bad: true };
  }

  function movingWords(h) {
    const n = h && Array.isArray(h.keys) ? h.keys.length : 0;
    if (!n) return 'The box stays in one place.';
    return 'The box moves: ' + n + ' ' + (n === 1 ? 'key' : 'keys') + '. Dragging it sets a key at the line.';
  }

  // Where the clip's whole picture lies on the screen. `at` is the model's place of the clip on a
  // canvas of the preview's pixel size, k the canvas's screen pixels per pixel, (ox, oy) the
  // canvas's corner in the layer.
  function geometry(at, crop, k, ox, oy, flipH, flipV) {
    const l = num(crop && crop.l, 0), t = num(crop && crop.t, 0), r = num(crop && crop.r, 0), b = num(crop && crop.b, 0);
    const a = at.rot * Math.PI / 180;
    return {
      l, t, k, fw: at.w / (1 - l - r) * k, fh: at.h / (1 - t - b) * k, cw: at.w * k, ch: at.h * k,
      cx: ox + at.cx * k, cy: oy + at.cy * k, rot: at.rot, cos: Math.cos(a), sin: Math.sin(a),
      fx: flipH ? -1 : 1, fy: flipV ? -1 : 1,
    };
  }

  // A point (u, v) of the whole picture on the screen.
  function toScreen(g, u, v) {
    const px = ((u - g.l) * g.fw - g.cw / 2) * g.fx;
    const py = ((v - g.t) * g.fh - g.ch / 2) * g.fy;
    return { x: g.cx + px * g.cos - py * g.sin, y: g.cy + px * g.sin + py * g.cos };
  }

  // A movement on the screen turned back into the picture's own directions (still in pixels).
  function back(g, dx, dy) {
    return { x: (dx * g.cos + dy * g.sin) * g.fx, y: (-dx * g.sin + dy * g.cos) * g.fy };
  }

  // The box a drag gives: `from` the box at the start, `by` the pointer's movement on the screen,
  // `rel` the pointer's place relative to the box's middle on the screen, `handle` 'move', 'w',
  // 'h' or 'both'.
  function dragged(g, from, handle, by, rel) {
    if (handle === 'move') {
      const d = back(g, by.x, by.y);
      return { x: from.x + d.x / g.fw, y: from.y + d.y / g.fh };
    }
    const p = back(g, rel.x, rel.y);
    const out = {};
    if (handle !== 'h') out.w = clamp(2 * Math.abs(p.x) / g.fw, 0.01, 2);
    if (handle !== 'w') out.h = clamp(2 * Math.abs(p.y) / g.fh, 0.01, 2);
    return out;
  }

  const RULES = { onClip, lineOn, hideName, clock, lostWords, movingWords, geometry, toScreen, back, dragged, W };
  if (typeof document === 'undefined') {
    if (typeof module === 'object' && module.exports) module.exports = RULES;
    return;
  }

  // ---- Page state ----------------------------------------------------------------------------

  const st = {
    clipId: null, picked: null, sec: null, running: null, words: new Map(), kit: null, listening: false,
    over: null, raf: 0, dragging: null, bar: null, era: 0, stopAsked: null,
  };

  const S = () => root.Session;
  const M = () => root.FennModel;
  const fenn = () => (root.app && root.app.fenn) || {};
  const project = () => (S() ? S().project : null);
  const fpsOf = (p) => (p && p.format && p.format.fps > 0 ? p.format.fps : 30);

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  }

  function clipNow() {
    const p = project();
    const f = p && st.clipId ? M().find(p, st.clipId) : null;
    return f && (f.clip.type === 'video' || f.clip.type === 'image') ? f.clip : null;
  }
  const hidesOf = (c) => (c && Array.isArray(c.hides) ? c.hides : []);
  const hideOf = (c, id) => hidesOf(c).find((h) => h.id === id) || null;
  const hideNow = () => hideOf(clipNow(), st.picked);
  const mediaOf = (c) => (c && c.media ? M().media(project(), c.media) : null);
  const lineNow = (c) => lineOn(c, S().time, fpsOf(project()));
  const fileNow = (c) => M().fileTime(c, lineNow(c));
  const followsThis = () => !!st.running && st.running.clipId === st.clipId && st.running.hideId === st.picked;

  // Before a box is changed by hand the line goes onto the clip, where the change can be seen.
  function bring() {
    const c = clipNow();
    if (c && !onClip(c, S().time)) S().seek(lineNow(c));
  }

  // One undoable change on the clip and hide that are current now.
  function change(label, fn) {
    const clipId = st.clipId, hideId = st.picked;
    if (st.kit && st.kit.flush) st.kit.flush();
    return S().edit(label, (p) => fn(p, clipId, hideId));
  }

  function redraw() {
    if (root.Inspector && typeof root.Inspector.draw === 'function') root.Inspector.draw();
  }

  function errText(err) {
    if (typeof root.errMsg === 'function') return root.errMsg(err);
    return String(err && err.message ? err.message : err);
  }

  // ---- Follow --------------------------------------------------------------------------------

  function paintBar() {
    const bar = st.bar;
    if (!bar || !st.running) return;
    const n = Math.round(clamp(num(st.running.part, 0), 0, 1) * 100);
    bar.firstChild.style.width = n + '%';
    bar.setAttribute('aria-valuenow', String(n));
  }

  function listen() {
    if (st.listening) return;
    st.listening = true;
    const f = fenn();
    if (typeof f.onFollowProgress === 'function') {
      f.onFollowProgress((e) => {
        if (!st.running || !e) return;
        st.running.part = num(e.part, st.running.part);
        paintBar();
      });
    }
    if (S() && typeof S().on === 'function') {
      S().on('project', () => {
        st.era += 1;
        if (st.running && st.stopAsked !== st.running && typeof fenn().followStop === 'function') {
          st.stopAsked = st.running;
          fenn().followStop();
        }
        st.words.clear();
      });
    }
  }

  async function follow() {
    if (followsThis()) {
      if (typeof fenn().followStop === 'function') fenn().followStop();
      return;
    }
    const c = clipNow(), h = hideNow(), m = mediaOf(c);
    if (!c || !h || !m || st.running) return;
    const clipId = c.id, hideId = h.id;
    if (c.type !== 'video' || c.freeze) { st.words.set(hideId, { words: W.still, bad: true }); redraw(); return; }
    if (m.missing) { st.words.set(hideId, { words: W.missing, bad: true }); redraw(); return; }
    bring();
    if (st.kit && st.kit.flush) st.kit.flush();
    const now = clipNow();
    const at = fileNow(now);
    const request = {
      path: m.path, from: num(now.in, 0), to: M().fileAfter(now, now.dur), at,
      box: M().hideAt(hideOf(now, hideId), at),
    };
    const run = { clipId, hideId, projectId: project().id, part: 0 };
    const era = st.era;
    st.running = run;
    st.words.delete(hideId);
    S().pause();
    redraw();
    let answer;
    try {
      if (typeof fenn().follow !== 'function') throw new Error(W.failed);
      answer = await fenn().follow(request);
    } catch (err) {
      answer = { ok: false, error: errText(err) };
    }
    if (st.running === run) st.running = null;
    const p = project();
    if (era !== st.era || !p || p.id !== run.projectId) return;
    const f = M().find(p, clipId);
    if (!f || !hideOf(f.clip, hideId)) { redraw(); return; }
    const keys = answer && Array.isArray(answer.keys) ? answer.keys : [];
    if (!answer || answer.ok !== true) {
      if (answer && answer.stopped) st.words.set(hideId, { words: W.stopped, bad: false });
      else st.words.set(hideId, { words: (answer && typeof answer.error === 'string' && answer.error) || W.failed, bad: true });
    } else if (answer.plain || !keys.length) {
      st.words.set(hideId, { words: W.plain, bad: true });
    } else {
      if (st.kit && st.kit.flush) st.kit.flush();
      S().edit('Follow', (q) => M().followHide(q, clipId, hideId, keys));
      const c2 = M().find(project(), clipId);
      st.words.set(hideId, lostWords(c2 ? c2.clip : f.clip, answer, M().clipTime));
    }
    redraw();
  }

  // ---- The section ---------------------------------------------------------------------------

  function chipGroup(label, cls) {
    const g = el('div', 'su-chips' + (cls ? ' ' + cls : ''));
    g.setAttribute('role', 'group');
    g.setAttribute('aria-label', label);
    return g;
  }

  function chip(words, value, fn) {
    const b = el('button', '', words);
    b.type = 'button';
    b.dataset.value = value;
    b.addEventListener('click', fn);
    return b;
  }

  function lit(buttons, value) {
    for (const b of buttons) {
      const on = b.dataset.value === value;
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
  }

  function choice(caption, label, options, field) {
    const wrap = el('div', 'ce-field');
    wrap.append(el('span', 'ce-cap', caption));
    const group = chipGroup(caption);
    const buttons = options.map(([value, words]) => chip(words, value, () => {
      const h = hideNow();
      if (!h || h[field] === value) return;
      change(label, (p, cid, hid) => M().setHide(p, cid, hid, { [field]: value }));
    }));
    group.append(...buttons);
    wrap.append(group);
    return { wrap, paint: () => { const h = hideNow(); lit(buttons, h ? h[field] : null); } };
  }

  function pick(id) {
    if (st.picked === id) return false;
    st.picked = id;
    redraw();
    return true;
  }

  function sections(kit) {
    const one = typeof kit.one === 'function' ? kit.one() : kit.one;
    if (!one || (one.type !== 'video' && one.type !== 'image')) return [];
    st.kit = kit;
    if (one.id !== st.clipId) { st.clipId = one.id; st.picked = null; }
    const hides = hidesOf(one);
    if (!hideOf(one, st.picked)) st.picked = hides.length ? hides[hides.length - 1].id : null;
    listen();

    const intro = el('p', 'in-note hd-intro', INTRO);
    kit.only(intro, () => !hidesOf(clipNow()).length);

    const list = chipGroup('What is hidden', 'hd-list');
    let listFor = '';
    kit.refresh(() => {
      const hs = hidesOf(clipNow());
      list.hidden = hs.length < 2;
      const sig = hs.map((h) => h.id + ':' + h.shape).join(',');
      if (sig !== listFor) {
        listFor = sig;
        list.replaceChildren(...hs.map((h, i) => chip(hideName(h, i), h.id, () => pick(h.id))));
      }
      lit([...list.children], st.picked);
    });

    const how = choice('Hide it with', 'Hide with', [['pixel', 'Pixels'], ['blur', 'Blur']], 'kind');
    const shape = choice('Shape', 'Shape', [['rect', 'Box'], ['ellipse', 'Oval']], 'shape');
    kit.refresh(how.paint);
    kit.refresh(shape.paint);
    const strength = kit.slider({
      name: 'Strength', label: 'Hide strength', unit: '%', min: 0, max: 100, step: 1, std: 70,
      ids: () => [st.clipId],
      read: () => { const h = hideNow(); return h ? h.strength : null; },
      write: (c, v, p) => { if (st.picked) M().setHide(p, c.id, st.picked, { strength: v }); },
    });

    const followBtn = kit.button('Follow', null, () => { follow(); });
    followBtn.classList.add('hd-follow');
    followBtn.title = FOLLOW_TIP;
    const followWords = followBtn.lastChild;
    const bar = el('div', 'hd-bar');
    bar.setAttribute('role', 'progressbar');
    bar.setAttribute('aria-label', 'Following');
    bar.setAttribute('aria-valuemin', '0');
    bar.setAttribute('aria-valuemax', '100');
    bar.append(el('span'));
    st.bar = bar;
    const note = el('p', 'in-note hd-note');
    const moving = el('p', 'in-note hd-move');
    kit.refresh(() => {
      const c = clipNow();
      const mine = followsThis();
      followWords.textContent = mine ? 'Stop following' : 'Follow';
      followBtn.disabled = !!st.running && !mine;
      followBtn.hidden = !c || c.type === 'image';
      bar.hidden = !mine;
      if (mine) paintBar();
      const word = st.words.get(st.picked);
      note.textContent = mine ? W.running : word ? word.words : '';
      note.classList.toggle('bad', !mine && !!word && word.bad);
      note.hidden = !mine && !word;
      // While following, the box's keys are on their way: what it does now is not worth saying.
      moving.textContent = movingWords(hideNow());
      moving.hidden = mine;
    });

    const keyHere = kit.button('Key here', null, () => {
      if (!hideNow()) return;
      bring();
      const s = fileNow(clipNow());
      change('Add a key to the box', (p, cid, hid) => {
        const f = M().find(p, cid);
        const h = f ? hideOf(f.clip, hid) : null;
        if (h) M().moveHide(p, cid, hid, s, M().hideAt(h, s), true);
      });
    });
    keyHere.title = KEY_TIP;
    const stopMoving = kit.button('Stop moving', null, () => {
      const c = clipNow(), h = hideNow();
      if (!h) return;
      const box = M().hideAt(h, fileNow(c));
      st.words.delete(h.id);
      change('Stop the box moving', (p, cid, hid) => {
        M().setHide(p, cid, hid, { keys: null });
        M().moveHide(p, cid, hid, 0, box);
      });
    });
    stopMoving.title = STOP_TIP;
    kit.only(stopMoving, () => { const h = hideNow(); return !!h && Array.isArray(h.keys) && h.keys.length > 0; });
    const remove = kit.button('Remove', null, () => {
      if (!hideNow()) return;
      const clipId = st.clipId, hid = st.picked;
      st.picked = null;
      if (st.kit && st.kit.flush) st.kit.flush();
      S().edit('Remove the box', (p) => M().removeHide(p, clipId, hid));
    });

    const controls = el('div', 'hd-controls');
    controls.append(how.wrap, shape.wrap, strength, followBtn, bar, note, moving, kit.row([keyHere, stopMoving, remove]));
    kit.only(controls, () => !!hideNow());

    const add = (label, shapeName) => () => {
      if (!clipNow()) return;
      bring();
      change(label, (p, cid) => {
        const id = M().addHide(p, cid, shapeName);
        if (id) st.picked = id;
      });
    };
    const adds = kit.row([kit.button('Add a box', null, add('Add a box', 'rect')), kit.button('Add an oval', null, add('Add an oval', 'ellipse'))]);
    kit.only(adds, () => hidesOf(clipNow()).length < M().MOST_HIDES);

    const sec = kit.section('hide', 'Hide a plate or face', [intro, list, controls, adds]);
    st.sec = sec;
    startLoop();
    return [sec];
  }

  // ---- The boxes over the preview --------------------------------------------------------------

  function startLoop() {
    if (!st.raf) st.raf = requestAnimationFrame(loop);
  }

  // Where the boxes are laid: the editor's stage, or the preview itself while it fills the window
  // (it then leaves the stage for the whole page, and a layer left behind would lie under it).
  function hostNow() {
    const stage = document.querySelector('.ce-stage');
    if (!stage) return null;
    if (stage.querySelector('.st-canvas')) return stage;
    const full = document.querySelector('.st.full');
    return full && full.querySelector('.st-canvas') ? full : stage;
  }

  function layerIn(stage) {
    if (!st.over) {
      st.over = el('div', 'hd-over');
      st.over.hidden = true;
      st.over.addEventListener('pointerdown', press);
    }
    if (st.over.parentNode !== stage) stage.append(st.over);
    return st.over;
  }

  function inSight(sec) {
    if (!sec.classList.contains('open')) return false;
    return sec.getClientRects().length > 0;
  }

  // The geometry of the picked clip's picture on the stage now, or null.
  function geometryNow(stage, c) {
    const canvas = stage.querySelector('.st-canvas');
    if (!canvas || !(canvas.width > 0) || !(canvas.height > 0)) return null;
    const cr = canvas.getBoundingClientRect();
    const sr = stage.getBoundingClientRect();
    if (!(cr.width > 0)) return null;
    const k = cr.width / canvas.width;
    const at = M().place(M().at(c, S().time), mediaOf(c), canvas.width, canvas.height);
    return geometry(at, c.crop, k, cr.left - sr.left - stage.clientLeft, cr.top - sr.top - stage.clientTop, !!c.flipH, !!c.flipV);
  }

  function loop() {
    st.raf = 0;
    const stage = hostNow();
    if (!st.sec || !st.sec.isConnected || !stage) {
      if (st.over) st.over.hidden = true;
      return;
    }
    const over = layerIn(stage);
    const c = clipNow();
    const show = !!c && inSight(st.sec) && !S().playing && onClip(c, S().time);
    const g = show ? geometryNow(stage, c) : null;
    over.hidden = !g;
    if (g) paintBoxes(over, c, g);
    st.raf = requestAnimationFrame(loop);
  }

  function boxElement() {
    const b = el('div', 'hd-box');
    for (const h of ['w', 'h', 'both']) { const i = el('i'); i.dataset.h = h; b.append(i); }
    return b;
  }

  function paintBoxes(over, c, g) {
    const hides = hidesOf(c);
    while (over.children.length > hides.length) over.lastChild.remove();
    while (over.children.length < hides.length) over.append(boxElement());
    const s = fileNow(c);
    hides.forEach((h, i) => {
      const b = over.children[i];
      const box = M().hideAt(h, s);
      const mid = toScreen(g, box.x, box.y);
      const style = 'left:' + mid.x.toFixed(1) + 'px;top:' + mid.y.toFixed(1) + 'px;width:' + (box.w * g.fw).toFixed(1) +
        'px;height:' + (box.h * g.fh).toFixed(1) + 'px;transform:translate(-50%,-50%) rotate(' + g.rot + 'deg)';
      if (b.dataset.style !== style) { b.dataset.style = style; b.style.cssText = style; }
      b.dataset.id = h.id;
      const cls = 'hd-box' + (h.id === st.picked ? ' on' : '') + (h.shape === 'ellipse' ? ' oval' : '');
      if (b.className !== cls) b.className = cls;
    });
  }

  function press(e) {
    if (e.button !== 0 || st.dragging) return;
    const b = e.target instanceof Element ? e.target.closest('.hd-box') : null;
    const c = clipNow();
    const h = b ? hideOf(c, b.dataset.id) : null;
    if (!h) return;
    e.preventDefault();
    e.stopPropagation();
    pick(h.id);
    if (st.kit && st.kit.flush) st.kit.flush();
    const stage = st.over.parentNode;
    const g = stage ? geometryNow(stage, c) : null;
    if (!g) return;
    const handle = e.target.closest('i[data-h]') ? e.target.closest('i[data-h]').dataset.h : 'move';
    bring();
    const s = fileNow(clipNow());
    const from = M().hideAt(h, s);
    const lr = st.over.getBoundingClientRect();
    const mid = toScreen(g, from.x, from.y);
    const drag = {
      clipId: c.id, hideId: h.id, handle, s, from, g, x0: e.clientX, y0: e.clientY,
      midX: lr.left + mid.x, midY: lr.top + mid.y, moved: false, pointer: e.pointerId, box: b,
    };
    st.dragging = drag;
    try { b.setPointerCapture(e.pointerId); } catch (_) { /* the drag still follows the window below */ }
    const move = (ev) => {
      if (ev.pointerId !== drag.pointer) return;
      const dx = ev.clientX - drag.x0, dy = ev.clientY - drag.y0;
      if (!drag.moved && Math.hypot(dx, dy) < MOVE_BY) return;
      drag.moved = true;
      const nb = dragged(drag.g, drag.from, drag.handle, { x: dx, y: dy }, { x: ev.clientX - drag.midX, y: ev.clientY - drag.midY });
      S().live((p) => M().moveHide(p, drag.clipId, drag.hideId, drag.s, nb));
    };
    const end = (ev) => {
      if (ev.pointerId !== drag.pointer) return;
      window.removeEventListener('pointermove', move, true);
      window.removeEventListener('pointerup', end, true);
      window.removeEventListener('pointercancel', end, true);
      st.dragging = null;
      if (!drag.moved) return;
      if (ev.type === 'pointercancel') S().cancelLive();
      else S().commit(drag.handle === 'move' ? 'Move the box' : 'Size the box');
    };
    window.addEventListener('pointermove', move, true);
    window.addEventListener('pointerup', end, true);
    window.addEventListener('pointercancel', end, true);
  }

  function state() {
    const word = st.words.get(st.picked);
    return {
      clipId: st.clipId, picked: st.picked, running: st.running ? Object.assign({}, st.running) : null,
      message: word ? Object.assign({}, word) : null,
      boxes: st.over && !st.over.hidden && st.over.isConnected ? st.over.children.length : 0,
    };
  }

  const HideUI = { sections, state, rules: RULES };
  root.HideUI = HideUI;
  if (typeof module === 'object' && module.exports) module.exports = HideUI;
})(typeof window !== 'undefined' ? window : globalThis);
