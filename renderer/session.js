// Session: the project open in the editor, with its undo and redo steps, the picks, the
// playhead and playing, and the saves that happen by themselves.
//
// Pages change the project only through edit (one undo step) or live and then commit (a drag
// that becomes one step when it ends), each with FennModel's functions on a copy; the project
// object is replaced at every change and never changed in place. A change is told apart from a
// no-op by comparing JSON texts. Saving runs 600 ms after the last change, one saver per
// project id, and a saver that the disk refuses keeps its newest state (also after the project
// was closed) and retries after 2, 4, 8, 16 and then every 30 s. Nothing here touches a page
// element; node loads it for the tests.
(function () {
  'use strict';

  const STEPS = 100;  // most undo steps
  const WAIT = 600;   // ms from the last change to the save
  const RETRY_MOST = 30000;
  const FAILED = 'The project could not be saved. Trying again.';
  // The native side's failure text leads with this sentence, ended by a full stop or a colon;
  // the toast says it once.
  const SAVE_LEAD = /^The project (?:could not|couldn't|couldn\u2019t) be saved([.:])\s*/;
  const RECOVERED = 'Saved. Nothing was lost.';
  // What the bridge puts before a channel's error text; the person sees the text alone.
  const BRIDGE_PREFIX = /^Error invoking remote method '[^']*': (Error: )?/;

  const root = typeof window !== 'undefined' ? window : globalThis;
  const model = () => root.FennModel || (typeof require === 'function' ? require('./model.js') : null);

  let project = null;
  let text = '';        // JSON text of project; null while a drag has not needed it
  let before = null;    // {project, text, sel} while a drag is live
  let sel = [];
  let time = 0;
  let playing = false;
  let back = [];
  let ahead = [];
  let saver = null;
  const unsaved = new Map();  // project id -> saver
  const listeners = new Map();

  function emit(name, ...args) {
    for (const fn of (listeners.get(name) || []).slice()) {
      try {
        fn(...args);
      } catch (err) {
        console.error('[session] a listener of "' + name + '" failed:', err);
      }
    }
  }

  function on(name, fn) {
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(fn);
    return () => {
      const list = listeners.get(name) || [];
      const i = list.indexOf(fn);
      if (i >= 0) list.splice(i, 1);
    };
  }

  // What a save failure's text says after its lead sentence, as a sentence of its own.
  function saveReason(error) {
    const text = error === undefined || error === null ? '' : String(error);
    const lead = SAVE_LEAD.exec(text);
    if (!lead) return text;
    const rest = text.slice(lead[0].length);
    return lead[1] === ':' ? rest.charAt(0).toUpperCase() + rest.slice(1) : rest;
  }

  function toast(message, isError) {
    const fn = root.toast;
    if (typeof fn === 'function') {
      try { fn(message, isError); } catch (err) { console.error('[session] toast failed:', err); }
    }
  }

  const fpsNow = () => {
    const f = project && project.format ? project.format.fps : 0;
    return typeof f === 'number' && f > 0 && Number.isFinite(f) ? f : 30;
  };
  const lengthNow = () => (project ? model().length(project) : 0);
  const sameIds = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
  const alive = (p, ids) => ids.filter((id) => model().find(p, id));
  const textNow = () => (text === null ? (text = JSON.stringify(project)) : text);

  // A changed copy of a project: [copy, its text, whether it differs], and what fn gave.
  function changedCopy(fromText, fn) {
    const copy = JSON.parse(fromText);
    const gave = fn(copy);
    model().tidy(copy);
    const after = JSON.stringify(copy);
    return { copy, after, same: after === fromText, gave };
  }

  function push(step) {
    back.push(step);
    if (back.length > STEPS) back.splice(0, back.length - STEPS);
    ahead = [];
  }

  function setSel(ids) {
    if (sameIds(ids, sel)) return;
    sel = ids;
    emit('select', sel.slice());
  }

  function settle() {
    setSel(alive(project, sel));
    const len = lengthNow();
    if (time > len) {
      time = len;
      emit('time', time, { seek: true });
    }
    emit('change', project);
    if (saver && !changed(saver, project)) unchanged();
  }

  // ---- Saving ------------------------------------------------------------------------------

  // last: the state last written (the file holds it); next: the newest state not written yet.
  function makeSaver(id) {
    return { id, next: null, writing: null, last: null, copyOf: null, fails: 0, timer: null };
  }

  function stopTimer(sv) {
    if (sv.timer !== null) clearTimeout(sv.timer);
    sv.timer = null;
  }

  function later(sv, ms) {
    stopTimer(sv);
    sv.timer = setTimeout(() => {
      sv.timer = null;
      run(sv);
    }, ms);
  }

  // A state the saver has already, waiting or written, changes nothing (a typed change that
  // became its step after it was saved); false then.
  function changed(sv, p) {
    if (p === sv.next || (p === sv.last && !sv.next && !sv.writing)) return false;
    sv.next = p;
    unsaved.set(sv.id, sv);
    later(sv, WAIT);
    return true;
  }

  async function run(sv) {
    stopTimer(sv);
    if (sv.writing) {
      const ok = await sv.writing;
      if (ok && sv.next && !sv.writing) return run(sv);
      if (sv.writing) return sv.writing;
      return ok;
    }
    if (!sv.next) return true;
    return write(sv);
  }

  function bridgeSave(p) {
    const fenn = root.app && root.app.fenn;
    if (!fenn || typeof fenn.save !== 'function') throw new Error('There is no bridge to save through.');
    return fenn.save(p);
  }

  function write(sv) {
    const obj = sv.next;
    sv.writing = (async () => {
      let answer;
      try {
        answer = await bridgeSave(obj);
      } catch (err) {
        const message = err && err.message !== undefined ? String(err.message) : String(err);
        answer = { ok: false, error: message.replace(BRIDGE_PREFIX, '') };
      }
      sv.writing = null;
      if (answer && answer.ok) {
        const given = answer.edited !== undefined ? answer.edited
          : answer.ok && typeof answer.ok === 'object' ? answer.ok.edited : undefined;
        if (given !== undefined && obj && typeof obj === 'object') {
          obj.edited = given;
          if (obj === project) text = null;  // the next edit copies the project with it
        }
        // A project opened from this saver's unsaved state is a copy of it: the file holds that copy.
        sv.last = sv.copyOf && sv.copyOf.from === obj ? sv.copyOf.to : obj;
        if (sv.copyOf && sv.copyOf.from === obj) sv.copyOf = null;
        if (sv.next === obj) {
          sv.next = null;
          if (unsaved.get(sv.id) === sv) unsaved.delete(sv.id);
        }
        if (sv.fails > 0) toast(RECOVERED, false);
        sv.fails = 0;
        // A newer state that came meanwhile is not saved yet: the page must not say so.
        const done = { ok: true, edited: obj ? obj.edited : undefined, id: sv.id };
        if (sv.next) done.waiting = true;
        emit('saved', done);
        return true;
      }
      const error = answer && answer.error !== undefined && answer.error !== null ? String(answer.error) : '';
      const why = saveReason(error);
      if (sv.fails === 0) toast(why ? FAILED + ' ' + why : FAILED, true);
      sv.fails += 1;
      emit('saved', { ok: false, error, id: sv.id });
      later(sv, Math.min(RETRY_MOST, 1000 * Math.pow(2, Math.min(sv.fails, 5))));
      return false;
    })();
    return sv.writing;
  }

  function flushAll() {
    for (const sv of [...unsaved.values()]) run(sv);
  }

  // ---- Edits and drags ---------------------------------------------------------------------

  function edit(label, fn) {
    if (!project) return undefined;
    if (before) commit('Change');
    const got = changedCopy(textNow(), fn);
    if (got.same) return got.gave;
    push({ project, label, sel: sel.slice() });
    project = got.copy;
    text = got.after;
    settle();
    return got.gave;
  }

  // A drag step copies the project as the drag began, read back from its text; the step's
  // own text is only made when the drag ends, since nothing compares it before then. With
  // {save: true} (words being typed) the live state is written 600 ms after it, as an edit is,
  // while its undo step still forms at the commit.
  function live(fn, opts) {
    if (!project) return undefined;
    if (!before) before = { project, text: textNow(), sel: sel.slice(), saved: false };
    const copy = JSON.parse(before.text);
    const gave = fn(copy);
    model().tidy(copy);
    project = copy;
    text = null;
    if (opts && opts.save && saver) {
      before.saved = true;
      changed(saver, project);
    }
    emit('live', project);
    return gave;
  }

  // Back at a state the saver has nothing left of: the file holds what is shown again.
  function unchanged() {
    if (saver && !saver.next && !saver.writing) emit('saved', { ok: true, edited: project ? project.edited : undefined, id: saver.id });
  }

  // A drag that was written while live and ends as it began is written back as it began.
  function backToStart(was) {
    if (was.saved && saver && changed(saver, project)) return;
    unchanged();
  }

  function commit(label) {
    if (!before) return false;
    const was = before;
    before = null;
    if (textNow() === was.text) {
      project = was.project;
      emit('change', project);
      backToStart(was);
      return false;
    }
    push({ project: was.project, label: label || 'Change', sel: was.sel });
    settle();
    return true;
  }

  function cancelLive() {
    if (!before) return;
    const was = before;
    project = was.project;
    text = was.text;
    before = null;
    setSel(alive(project, sel));
    emit('change', project);
    backToStart(was);
  }

  function step(from, to) {
    if (before) cancelLive();
    if (!project || !from.length) return null;
    const taken = from.pop();
    to.push({ project, label: taken.label, sel: sel.slice() });
    project = taken.project;
    text = JSON.stringify(project);
    const still = alive(project, sel);
    setSel(still.length ? still : alive(project, taken.sel || []));
    settle();
    return taken.label;
  }

  const undo = () => step(back, ahead);
  const redo = () => step(ahead, back);

  function select(ids) {
    const list = ids === undefined || ids === null ? [] : Array.isArray(ids) ? ids : [ids];
    const out = [];
    for (const id of list) if (!out.includes(id) && project && model().find(project, id)) out.push(id);
    setSel(out);
  }

  function clip(id) {
    return project ? model().find(project, id) : null;
  }

  // ---- Time --------------------------------------------------------------------------------

  function seek(t) {
    if (!project) return;
    let n = Number(t);
    if (!Number.isFinite(n)) n = 0;
    n = Math.max(0, Math.min(model().grid(project, n), lengthNow()));
    if (n === time) return;
    time = n;
    emit('time', time, { seek: true });
  }

  function tick(t) {
    if (!project) return;
    const len = lengthNow();
    let n = Number(t);
    if (!Number.isFinite(n)) n = 0;
    time = Math.max(0, Math.min(n, len));
    emit('time', time, { seek: false });
    if (playing && time >= len) pause();
  }

  function play() {
    if (!project || playing) return;
    const len = lengthNow();
    if (!(len > 0)) return;
    if (time >= len - 0.5 / fpsNow()) seek(0);
    playing = true;
    emit('playing', true);
  }

  function pause() {
    if (!playing) return;
    playing = false;
    emit('playing', false);
    seek(time);
  }

  const toggle = () => (playing ? pause() : play());

  // ---- Opening and closing -----------------------------------------------------------------

  function open(p) {
    if (project) close();
    const id = p && typeof p === 'object' ? p.id : undefined;
    const kept = id !== undefined ? unsaved.get(id) : undefined;
    const from = kept && kept.next ? kept.next : p;
    project = model().tidy(JSON.parse(JSON.stringify(from === undefined ? null : from)));
    text = JSON.stringify(project);
    saver = kept || makeSaver(project.id);
    if (!kept) saver.last = project;  // as it is on disk
    else saver.copyOf = { from, to: project };
    before = null;
    back = [];
    ahead = [];
    sel = [];
    time = 0;
    playing = false;
    emit('project', project);
    emit('select', []);
    emit('time', 0, { seek: true });
  }

  function close() {
    if (!project) return Promise.resolve(true);
    if (playing) pause();
    if (before) commit('Change');
    const sv = saver;
    project = null;
    text = '';
    saver = null;
    back = [];
    ahead = [];
    sel = [];
    time = 0;
    emit('project', null);
    emit('select', []);
    return run(sv);
  }

  function save() {
    if (!project || !saver) return Promise.resolve(true);
    return run(saver);
  }

  if (typeof root.addEventListener === 'function') {
    root.addEventListener('pagehide', flushAll);
    root.addEventListener('beforeunload', flushAll);
  }
  if (typeof document !== 'undefined' && typeof document.addEventListener === 'function') {
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden' || document.hidden) flushAll();
    });
  }

  // What the file holds of the open project: 'ok' when it holds what is shown, 'wait' while
  // a newer state is not written yet, 'bad' while the writes fail.
  function saveState() {
    if (!project || !saver) return 'ok';
    if (saver.fails > 0) return 'bad';
    if (saver.next || saver.writing || project !== saver.last) return 'wait';
    return 'ok';
  }

  const Session = {
    STEPS, WAIT,
    open, close, edit, live, commit, cancelLive, undo, redo, seek, tick, play, pause, toggle, save, select, clip, on,
    get project() { return project; },
    get isLive() { return before !== null; },
    get sel() { return sel.slice(); },
    get time() { return time; },
    get playing() { return playing; },
    get saveState() { return saveState(); },
    get length() { return lengthNow(); },
    get canUndo() { return !!project && back.length > 0; },
    get canRedo() { return !!project && ahead.length > 0; },
    get undoLabel() { return project && back.length ? back[back.length - 1].label : ''; },
    get redoLabel() { return project && ahead.length ? ahead[ahead.length - 1].label : ''; },
  };

  if (typeof window !== 'undefined') window.Session = Session;
  if (typeof module !== 'undefined' && module.exports) module.exports = Session;
})();
