// A small stand-in for the session object (window.Session) with the interface the editor frame
// uses: open, close, pause, edit, undo, redo, save, on, and the read-only state. Tests set
// Session.closeAnswer to what close should resolve to ("throw" makes it reject), and
// Session.closeError to the native text of a refused save.
(function () {
  const listeners = {};
  let project = null;
  const back = [];
  const ahead = [];
  let state = 'ok';  // what the file holds: every change waits; a failed write is 'bad'
  function emit(name, ...args) { for (const fn of listeners[name] || []) fn(...args); }
  window.Session = {
    closeAnswer: true,
    closeError: 'The project couldn\u2019t be saved. The disk said no.',
    calls: [],
    unsaved: null,
    get project() { return project; },
    get sel() { return []; },
    get saveState() { return state; },
    canUndo: function () { return back.length > 0; },
    get canRedo() { return ahead.length > 0; },
    on(name, fn) {
      (listeners[name] = listeners[name] || []).push(fn);
      return function () { listeners[name] = listeners[name].filter((f) => f !== fn); };
    },
    open(p) {
      this.calls.push(['open', p && p.id]);
      project = JSON.parse(JSON.stringify(this.unsaved && this.unsaved.id === p.id ? this.unsaved : p));
      state = this.unsaved && this.unsaved.id === p.id ? 'bad' : 'ok';
      back.length = 0;
      ahead.length = 0;
      emit('project', project);
      emit('select', []);
    },
    async close() {
      this.calls.push(['close']);
      const p = project;
      project = null;
      emit('project', null);
      emit('select', []);
      const a = this.closeAnswer;
      if (a === 'throw') throw new Error('The disk is full.');
      if (a !== true) {
        this.unsaved = p;
        state = 'bad';
        emit('saved', { ok: false, error: this.closeError, id: p.id });
      }
      return a;
    },
    pause() { this.calls.push(['pause']); },
    edit(label, fn) {
      if (!project) return undefined;
      const copy = JSON.parse(JSON.stringify(project));
      const r = fn(copy);
      if (JSON.stringify(copy) === JSON.stringify(project)) return r;
      back.push({ project, label });
      ahead.length = 0;
      project = copy;
      this.calls.push(['edit', label]);
      state = state === 'bad' ? 'bad' : 'wait';
      emit('change', project);
      return r;
    },
    undo() {
      const s = back.pop();
      if (!s) return null;
      ahead.push({ project, label: s.label });
      project = s.project;
      state = state === 'bad' ? 'bad' : 'wait';
      emit('change', project);
      return s.label;
    },
    redo() {
      const s = ahead.pop();
      if (!s) return null;
      back.push({ project, label: s.label });
      project = s.project;
      state = state === 'bad' ? 'bad' : 'wait';
      emit('change', project);
      return s.label;
    },
    select(ids) { emit('select', ids); },
    async save() { this.calls.push(['save']); return true; },
  };
})();
