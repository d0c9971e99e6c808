// ExportUI: the Export window, a modal card over the editor. The form names the file and picks
// size, frame rate, quality and format with a guess of the file's size; the working card follows
// the export's progress and can stop it; the done card leads to the file's folder. Before an
// export or a saved frame the page draws what the native side can't: the texts as PNG pictures
// (FennText), the colour grades baked into tables (Grade) and, for an export, a new cover (Stage).
// One export at a time; saving the frame at the playhead is a state of its own.
(function (root) {
  'use strict';

  // Bits a second by quality, the same numbers as the engine's.
  const BITRATE = { small: 4e6, good: 10e6, best: 20e6 };
  const SOUND_BITS = 192e3; // the AAC sound stream, counted whether or not there is sound
  const HD_PIXELS = 1920 * 1080;

  const even = (n) => Math.round(n / 2) * 2;

  // The output size as the engine makes it: the short side asked for, both sides even.
  function outputSize(format, short) {
    const k = short / Math.min(format.w, format.h);
    return { w: even(format.w * k), h: even(format.h * k) };
  }

  // The seconds exported: the whole length, or the marked range within it.
  function span(o, length) {
    if (o.from == null) return length;
    return Math.max(0, Math.min(o.to == null ? length : o.to, length) - o.from);
  }

  function guessBytes(o, size, seconds) {
    const bits = (BITRATE[o.quality] || BITRATE.good) * Math.pow((size.w * size.h) / HD_PIXELS, 0.85) *
      Math.pow(o.fps / 30, 0.6) * (o.codec === 'hevc' ? 0.6 : 1) + SOUND_BITS;
    return (bits * seconds) / 8;
  }

  function timeLeft(left) {
    if (typeof left !== 'number' || !(left >= 0) || !Number.isFinite(left)) return 'Working out the time';
    if (left < 60) {
      const r = Math.round(left);
      return Math.max(1, r) + (r <= 1 ? ' second' : ' seconds') + ' left';
    }
    const m = Math.round(left / 60);
    return m + (m === 1 ? ' minute' : ' minutes') + ' left';
  }

  // A progress event as the working card shows it: the whole percent and the time line. The
  // frames fill the bar up to 99%, which only the last frame reaches: from there on the file is
  // being finished, however long that takes, and no time left is guessed.
  function progress(part, left) {
    const n = Math.max(0, Math.min(100, Math.floor((Number.isFinite(part) ? part : 0) * 100)));
    return { n, percent: n + '%', line: n >= 99 ? 'Finishing the file' : timeLeft(left) };
  }

  // The marked range the card offers, or null when it starts at or after the end.
  function marked(project, length) {
    const r = project.range;
    if (!r || !(r.in < length - 1e-6)) return null;
    return { from: r.in, to: Math.min(r.out, length) };
  }

  function loudest(clip) {
    const keys = clip.keys && clip.keys.volume;
    if (keys && keys.length) return Math.max(...keys.map((k) => k.v));
    return clip.volume;
  }

  // Whether the export will have sound to match the loudness of; hasSound(project, clip) is the model's.
  function heard(project, hasSound) {
    return project.tracks.some((t) => !t.muted &&
      t.clips.some((c) => !c.muted && loudest(c) > 0 && hasSound(project, c)));
  }

  function keyed(clip) {
    const k = clip.keys;
    return !!k && ['x', 'y', 'scale', 'rot'].some((name) => k[name] && k[name].length > 0);
  }

  const pause = () => (typeof root.sleep === 'function' ? root.sleep(0) : new Promise((r) => setTimeout(r, 0)));

  // The text clips of shown tracks as PNG data URLs at the output size for `short`. A clip that
  // moves, grows or turns is sent as its sprite drawn at its largest scale, with the scale it was
  // drawn at (below that when the sprite had to be made smaller); the others as the whole canvas.
  async function texts(project, short) {
    const out = { texts: {}, textScales: {} };
    const clips = [];
    for (const t of project.tracks) if (!t.hidden) for (const c of t.clips) if (c.type === 'text') clips.push(c);
    if (!clips.length) return out;
    const T = root.FennText;
    if (T.ready) await T.ready();
    const { w, h } = outputSize(project.format, short);
    for (const c of clips) {
      if (keyed(c)) {
        const scales = (c.keys.scale || []).map((k) => k.v);
        const most = scales.length ? Math.max(...scales) : c.scale;
        const scale = Number.isFinite(most) ? Math.max(0.01, most) : 1; // as FennText reads a scale
        const s = T.sprite(Object.assign({}, c, { scale }), w, h);
        out.texts[c.id] = s.canvas.toDataURL('image/png');
        out.textScales[c.id] = (scale * s.canvas.width) / s.w;
      } else {
        out.texts[c.id] = T.png(c, w, h);
      }
      await pause();
    }
    return out;
  }

  const NO_GRADE_CODE = 'The color tools did not load, so nothing was exported.';
  const CHUNK = 0x8000;

  // Table bytes as Base64, turned into text a chunk at a time so no call gets too many arguments.
  function base64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += CHUNK) {
      const part = bytes.subarray ? bytes.subarray(i, i + CHUNK) : bytes.slice(i, i + CHUNK);
      s += String.fromCharCode.apply(null, part);
    }
    return btoa(s);
  }

  // The baked grade of every video or picture clip on a shown picture track that has a grade at
  // all, keyed by clip id. A grade that bakes to nothing still gets its (empty) list: the export
  // refuses a graded clip without one. Each clip's own grade is asked for, not what the Color page
  // may be showing of it; a table shared by several clips is encoded once.
  async function grades(project) {
    const clips = [];
    for (const t of project.tracks) {
      if (t.hidden || t.kind === 'audio') continue;
      for (const c of t.clips) {
        if ((c.type === 'video' || c.type === 'image') && c.grade !== undefined && c.grade !== null) clips.push(c);
      }
    }
    const out = {};
    if (!clips.length) return out;
    const G = root.Grade;
    if (!G || typeof G.stages !== 'function') throw new Error(NO_GRADE_CODE);
    const encoded = new Map();
    for (const c of clips) {
      out[c.id] = G.stages({ type: c.type, grade: c.grade }).map((s) => {
        let text = s.key !== undefined ? encoded.get(s.key) : undefined;
        if (text === undefined) {
          text = base64(s.lut);
          if (s.key !== undefined) encoded.set(s.key, text);
        }
        return { lut: text, window: s.window === undefined ? null : s.window };
      });
      await pause();
    }
    return out;
  }

  // ---- The cards ----

  const EMPTY = 'Add something to the timeline first.';
  const STOPPED = 'Export stopped. No file was kept.';
  const SAVING = 'Saving the picture at ';
  const LOUD_TIP = 'The whole video is made as loud as social apps play (-14 LUFS)';
  const RANGE_TIP = 'Set it with the range keys on the timeline';
  const TICK = '<div class="x-tick" aria-hidden="true"><svg viewBox="0 0 24 24" fill="none" stroke="currentColor" ' +
    'stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12.5l4.5 4.5L19 7.5"/></svg></div>';

  const state = { running: false, saving: false, off: null };

  const session = () => root.Session;
  const bridge = () => root.app && root.app.fenn;
  const lengthOf = (p) => root.FennModel.length(p);
  const clock = (seconds) => root.Home.clock(seconds);
  // A range's end as exported: whole seconds as the clock has them, else with its hundredths.
  function rangeClock(seconds) {
    const h = Math.round(Math.max(0, Number(seconds) || 0) * 100);
    const part = h % 100;
    return clock(Math.floor(h / 100)) + (part ? '.' + String(part).padStart(2, '0') : '');
  }
  const backdrop = () => document.getElementById('modal');
  const shown = (card) => card.isConnected && !backdrop().hidden;

  // The folder a file is in, as the card names it.
  function folderOf(file) {
    const text = String(file || '');
    const cut = text.lastIndexOf('/');
    return cut > 0 ? text.slice(0, cut) : cut === 0 ? '/' : '';
  }

  // Shows the file in the file manager; when none answers, the card itself says where it is.
  async function showFile(card, file) {
    let r;
    try {
      r = await bridge().showFile(file);
    } catch (err) {
      r = { ok: false, error: root.errMsg(err) };
    }
    if (r && r.ok) return;
    const where = card.querySelector('.x-where');
    where.textContent = (r && r.error) || 'The folder could not be shown. The file is in ' + folderOf(file) + '.';
    where.classList.add('err');
    where.setAttribute('role', 'alert');
  }

  // A card whose words come from outside: every such word goes in as text.
  function fill(card, selector, text) {
    const el = card.querySelector(selector);
    if (el) el.textContent = text;
  }

  function open() {
    const S = session();
    const p = S && S.project;
    if (!p || state.running || root.modalOpen) return;
    const length = lengthOf(p);
    if (!(length > 0)) {
      root.toast(EMPTY);
      return;
    }
    S.pause();
    // Only the four choices: anything else kept under the setting never reaches the export.
    const usual = root.FennSettings.usual();
    const o = { short: usual.short, fps: usual.fps, quality: usual.quality, codec: usual.codec };
    const range = marked(p, length);
    if (range) Object.assign(o, range);
    const loud = heard(p, root.FennModel.hasSound);

    let html = '<h2>Export</h2><form id="x-form" class="x-form" novalidate>' +
      '<label class="x-field"><span>Name</span><input id="x-name" type="text" maxlength="120" spellcheck="false" autocomplete="off"></label>' +
      root.FennSettings.fields('x-', o);
    if (loud) {
      html += '<label class="check su-loud" title="' + root.esc(LOUD_TIP) + '"><span>Match loudness for social videos</span>' +
        '<input type="checkbox" id="x-loud" checked></label>';
    }
    if (range) {
      html += '<label class="check x-check" title="' + root.esc(RANGE_TIP) + '"><span class="x-range-words"></span>' +
        '<input type="checkbox" id="x-range" checked></label>';
    }
    html += '<p class="x-guess" id="x-guess"></p><div class="actions"><span class="spacer"></span>' +
      '<button type="button" class="btn ghost" data-cancel>Cancel</button>' +
      '<button type="submit" class="btn primary">Export</button></div></form>';
    const card = root.openModal(html, 'export-card');
    const form = card.querySelector('#x-form');
    const name = card.querySelector('#x-name');
    name.value = p.name || '';
    if (range) fill(card, '.x-range-words', 'Only the marked range (' + rangeClock(range.from) + ' to ' + rangeClock(range.to) + ')');

    const guess = () => {
      const size = outputSize(p.format, o.short);
      const seconds = span(o, length);
      fill(card, '#x-guess', size.w + ' \u00D7 ' + size.h + ', ' + clock(seconds) + ' long, about ' +
        root.fmtBytes(guessBytes(o, size, seconds)) + '.');
    };
    guess();
    root.FennSettings.listen(form, (patch) => {
      Object.assign(o, patch);
      guess();
    });
    const rangeBox = card.querySelector('#x-range');
    if (rangeBox) {
      rangeBox.addEventListener('change', () => {
        if (rangeBox.checked) Object.assign(o, range);
        else {
          delete o.from;
          delete o.to;
        }
        guess();
      });
    }
    card.querySelector('[data-cancel]').addEventListener('click', () => root.closeModal());
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const typed = name.value.trim();
      const loudBox = card.querySelector('#x-loud');
      const options = Object.assign({}, o, { loudness: loud && loudBox && loudBox.checked ? -14 : null });
      root.closeModal();
      run(typed || p.name, options);
    });
    name.focus();
    name.select();
  }

  async function run(name, o) {
    const S = session();
    const fenn = bridge();
    const p = S.project;
    state.running = true;
    let stopping = false;
    const card = root.openModal('<h2>Exporting</h2><p class="x-what"></p>' +
      '<div class="x-bar" role="progressbar" aria-label="Export" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"><div></div></div>' +
      '<div class="x-nums"><span id="x-part">0%</span><span id="x-left">Getting ready</span></div>' +
      '<div class="actions"><span class="spacer"></span><button type="button" class="btn" data-stop>Cancel</button></div>',
    'narrow export-card');
    root.modalOnClose = null;  // a hook an earlier card left must not run when this one closes
    fill(card, '.x-what', name);
    const bar = card.querySelector('.x-bar');
    const stop = card.querySelector('[data-stop]');
    stop.addEventListener('click', () => {
      if (stopping) return;
      stopping = true;
      fill(card, '#x-left', 'Stopping');
      stop.disabled = true;
      Promise.resolve().then(() => fenn.exportStop()).catch(() => {});
    });
    state.off = fenn.onProgress((report) => {
      if (stopping || !shown(card)) return;
      const r = progress(report && report.part, report && report.left);
      bar.firstElementChild.style.width = r.n + '%';
      bar.setAttribute('aria-valuenow', String(r.n));
      fill(card, '#x-part', r.percent);
      fill(card, '#x-left', r.line);
    });

    let answer;
    try {
      await S.save();
      const drawn = await texts(p, o.short);
      const tables = await grades(p);
      let cover = null;
      if (root.Stage && typeof root.Stage.cover === 'function') {
        try { cover = await root.Stage.cover(); } catch (_) { cover = null; }
      }
      if (cover) {
        try { Promise.resolve(fenn.cover(p.id, cover)).catch(() => {}); } catch (_) { /* the old cover stays */ }
      }
      if (stopping) answer = { ok: false, stopped: true };
      else {
        answer = await fenn.export({ project: Object.assign({}, p, { name }), options: o,
          texts: drawn.texts, textScales: drawn.textScales, grades: tables });
      }
    } catch (err) {
      answer = { ok: false, error: root.errMsg(err) };
    }
    if (state.off) state.off();
    state.off = null;
    state.running = false;

    if (answer && answer.ok === true) done(answer);
    else if (answer && answer.stopped) {
      root.closeModal();
      root.toast(STOPPED);
    } else {
      root.closeModal();
      failed(name, o, (answer && answer.error) || 'Something went wrong.');
    }
  }

  // The failure dialog. Trying again can't help while a file of the project is gone: the dialog
  // then offers to find it, and the export runs again once it is found.
  async function failed(name, o, why) {
    const L = root.Library;
    const p = session() && session().project;
    const gone = L && typeof L.goneNamed === 'function' ? await L.goneNamed(why) : null;
    const yes = await root.confirmDialog('The export stopped', why + ' No file was kept.', gone ? 'Find the file' : 'Try again');
    const S2 = session();
    if (!yes || !S2 || !S2.project || state.running) return;
    if (gone) {
      if (!p || S2.project.id !== p.id || !(await L.relink(gone))) return;
      if (state.running || !session().project) return;
    }
    run(name, o);
  }

  // What the done card says of the files whose damaged pictures show the picture before them:
  // one sentence a file.
  function damageLines(damaged) {
    return (Array.isArray(damaged) ? damaged : []).filter((d) => d && d.pictures > 0).map((d) => d.pictures === 1
      ? '1 picture of ' + d.name + " couldn't be read; it shows the picture before it."
      : d.pictures + ' pictures of ' + d.name + " couldn't be read; each shows the picture before it.");
  }

  // The card after a file was made: what it is called, and a way to its folder.
  function finished(title, file, line, notes = []) {
    const card = root.openModal(TICK + '<h2></h2><p class="x-file"></p>' +
      (line ? '<p class="x-size muted"></p>' : '') + notes.map(() => '<p class="x-size x-damage"></p>').join('') +
      '<p class="x-where muted" data-raw></p>' +
      '<div class="actions"><span class="spacer"></span><button type="button" class="btn ghost" data-show>Show in Finder</button>' +
      '<button type="button" class="btn primary" data-done>Done</button></div>', 'narrow export-card');
    fill(card, 'h2', title);
    fill(card, '.x-file', file.name || '');
    if (line) fill(card, '.x-size', line);
    card.querySelectorAll('.x-damage').forEach((p, i) => { p.textContent = notes[i]; });
    fill(card, '.x-where', 'In ' + folderOf(file.file));
    card.querySelector('[data-show]').addEventListener('click', () => showFile(card, file.file));
    const ok = card.querySelector('[data-done]');
    ok.addEventListener('click', () => root.closeModal());
    ok.focus();
    return card;
  }

  function done(answer) {
    return finished('Your video is ready', answer, root.fmtBytes(answer.bytes), damageLines(answer.damaged));
  }

  // The toast goes when it still says `text` (a newer one stays).
  function unsay(text) {
    const t = typeof document === 'object' ? document.getElementById('toast') : null;
    if (t && !t.hidden && t.textContent === text) t.hidden = true;
  }

  async function still() {
    const S = session();
    const p = S && S.project;
    if (!p || state.running || state.saving) return;
    if (!(lengthOf(p) > 0)) {
      root.toast(EMPTY);
      return;
    }
    S.pause();
    state.saving = true;
    // The frame can wait behind the timeline's pictures on a busy computer: the toast says it
    // is on its way until the card (or the failure) takes its place.
    const told = SAVING + clock(S.time) + '\u2026';
    root.toast(told);
    try {
      const t = S.time;
      const drawn = await texts(p, Math.min(p.format.w, p.format.h));
      const tables = await grades(p);
      const r = await bridge().saveFrame({ project: p, t, texts: drawn.texts, textScales: drawn.textScales, grades: tables });
      if (!r || r.ok !== true) throw new Error((r && r.error) || '');
      unsay(told);
      finished('Picture saved', r, '');
    } catch (err) {
      root.toast(root.errMsg(err) || 'The picture could not be saved.', true);
    } finally {
      state.saving = false;
    }
  }

  const ExportUI = { outputSize, span, guessBytes, timeLeft, progress, marked, loudest, heard, texts, grades, damageLines, open, still };
  Object.defineProperty(ExportUI, 'running', { get: () => state.running, enumerable: true });
  root.ExportUI = ExportUI;

  if (typeof module === 'object' && module.exports) {
    module.exports = Object.assign({ even, BITRATE, base64 }, ExportUI);
    return;
  }

  // While an export runs its card stays: a press on the backdrop and Escape are swallowed before
  // the kit's own listeners see them, so Cancel is the only way out.
  const hold = (e) => {
    if (!state.running || !root.modalOpen) return;
    if (e.type === 'keydown' ? e.key !== 'Escape' : e.target !== backdrop()) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  for (const type of ['pointerdown', 'mousedown', 'keydown']) root.addEventListener(type, hold, true);

  if (root.FennKeys && root.FennKeys.do) root.FennKeys.do('frame.save', still);
})(typeof window !== 'undefined' ? window : globalThis);
