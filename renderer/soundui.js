// SoundUI: the sound tools of the settings panel for the picked clips that have sound (lowering
// music under a voice, cleaning a voice, its tone, evening out its loudness, cutting out its
// pauses), and the gain of a lowered music track that the preview player asks for at each
// moment. The settings written here (clip clean, eq and comp, track duck) are the ones the
// export's sound chain reads. The sums need no page; the sections are built with the settings
// panel's kit. At load this only listens to the session, so that sound shapes are asked for
// before Play is pressed.
(function (root) {
  'use strict';

  const CLEAN = 0.8; // the strength "Clean up voice" starts with
  const PER_SEC = 50; // steps a second of the sound shapes asked for the ducking
  // Each tone is laid over the usual EQ values; "None" is no EQ at all.
  const TONES = [
    { name: 'None', eq: null },
    { name: 'Clearer voice', eq: { lowCut: 80, lowFreq: 200, lowGain: -2, midFreq: 3000, midGain: 3, midQ: 0.8, highGain: 2 } },
    { name: 'Less rumble', eq: { lowCut: 100 } },
    { name: 'More bass', eq: { lowGain: 5 } },
  ];
  // [name, key, unit, min, max, step, digits] of the tone sliders under "More".
  const TONE_SLIDERS = [
    ['Cut below', 'lowCut', 'Hz', 0, 300, 5, 0],
    ['Bass', 'lowGain', 'dB', -12, 12, 0.5, 1],
    ['Middle', 'midGain', 'dB', -12, 12, 0.5, 1],
    ['Middle sits at', 'midFreq', 'Hz', 200, 6000, 50, 0],
    ['Treble', 'highGain', 'dB', -12, 12, 0.5, 1],
  ];
  // [name, key, unit, min, max, step, digits, shown per stored unit] of the loudness sliders.
  const EVEN_SLIDERS = [
    ['Starts at', 'threshold', 'dB', -60, 0, 1, 0, 1],
    ['Ratio', 'ratio', ':1', 1, 20, 0.5, 1, 1],
    ['Reacts in', 'attack', 'ms', 1, 200, 1, 0, 1000],
    ['Lets go in', 'release', 'ms', 10, 1000, 10, 0, 1000],
    ['Louder after', 'makeup', 'dB', -12, 24, 0.5, 1, 1],
  ];
  const NOT_FOUND = 'The silences could not be found.';
  const BRIDGE_PREFIX = /^Error invoking remote method '[^']*': (Error: )?/;

  const M = () => root.FennModel || (typeof require === 'function' ? require('./model.js') : null);
  const S = () => root.Session;

  // What lives as long as the page: the open "More" parts, the last look for pauses, the clip
  // being listened to, the painter of the pauses part on screen, the sound shapes by file path
  // with a count of those that arrived, and the voice spans by project and track id.
  const st = {
    open: new Set(), found: null, listening: null, repaint: null,
    shapes: new Map(), arrived: 0, spans: new WeakMap(),
  };

  // ---- Sums --------------------------------------------------------------------------------

  // None (null) for 0 or less; 100 gives threshold -30, ratio 6, makeup 10.5.
  function even(amount) {
    if (!(amount > 0)) return null;
    const ratio = 1 + 0.05 * amount;
    const over = 0.18 * amount;
    return Object.assign({}, M().COMP, {
      threshold: -12 - over,
      ratio,
      makeup: Math.round(0.7 * over * (1 - 1 / ratio) * 10) / 10,
    });
  }

  function evenness(comp) {
    if (!comp) return 0;
    return Math.min(100, Math.max(0, Math.round((comp.ratio - 1) * 20)));
  }

  // The compressor that changes nothing: the usual values with ratio 1.
  const offComp = () => Object.assign({}, M().COMP, { ratio: 1 });
  const toneEq = (tone) => (tone.eq ? Object.assign({}, M().EQ, tone.eq) : null);

  // What a look for pauses found, in words: {words, cut} where cut is whether "Cut them" is offered.
  function pauseWords(r) {
    if (r.count === 0) return { words: 'No pauses found, so the clip stays as it is.', cut: false };
    if (r.all) return { words: 'This clip is quiet from start to end, so nothing is cut.', cut: false };
    const n = r.count === 1 ? '1 pause' : r.count + ' pauses';
    return { words: `Found ${n}, ${r.seconds.toFixed(1)} s in all.`, cut: true };
  }

  const cutWords = (n) => 'Cut ' + (n === 1 ? '1 pause' : n + ' pauses') + '. Undo brings ' + (n === 1 ? 'it' : 'them') + ' back.';

  // ---- Lowering music under a voice ----------------------------------------------------------

  // A file's sound shape {peaks, perSec}: none for missing media; empty until it arrives. The
  // first request asks the bridge; a failed answer is forgotten, so a later call asks again.
  function shapeOf(m) {
    if (!m || m.missing || typeof m.path !== 'string' || !m.path) return null;
    const kept = st.shapes.get(m.path);
    if (kept) return kept;
    const path = m.path;
    const entry = { peaks: new Uint8Array(0), perSec: PER_SEC };
    st.shapes.set(path, entry);
    const fenn = root.app && root.app.fenn;
    if (!fenn || typeof fenn.wave !== 'function') return entry;
    const forget = () => { if (st.shapes.get(path) === entry) st.shapes.delete(path); };
    Promise.resolve().then(() => fenn.wave({ path, perSec: PER_SEC })).then((r) => {
      if (st.shapes.get(path) !== entry) return;
      const shape = M().soundShape(r, PER_SEC);
      if (!shape) { forget(); return; }
      entry.peaks = shape.peaks;
      entry.perSec = shape.perSec;
      st.arrived++;
    }, forget);
    return entry;
  }

  // The voice spans a lowered track goes down in; made again once a new shape has arrived.
  function spansOf(p, track) {
    const make = () => M().voiceSpans(p, track.duck, shapeOf);
    if (!p || typeof p !== 'object') return make();
    let byTrack = st.spans.get(p);
    if (!byTrack) { byTrack = new Map(); st.spans.set(p, byTrack); }
    const kept = byTrack.get(track.id);
    if (kept && kept.at === st.arrived) return kept.spans;
    const at = st.arrived;
    const spans = make();
    byTrack.set(track.id, { at, spans });
    return spans;
  }

  // How loud track is at timeline second t of project p, 0 to 1; 1 unless it is lowered.
  function duck(p, t, track) {
    if (!track || !track.duck) return 1;
    return M().duckAt(spansOf(p, track), t, track.duck);
  }

  function warm(p) {
    if (!p || !Array.isArray(p.tracks)) return;
    for (const track of p.tracks) if (track && track.duck) spansOf(p, track);
  }

  // ---- The panel's parts (pages only) ------------------------------------------------------

  const toast = (text, bad) => { if (typeof root.toast === 'function') root.toast(text, !!bad); };
  const messageOf = (err) => {
    if (typeof root.errMsg === 'function') return root.errMsg(err);
    return String(err && err.message !== undefined ? err.message : err).replace(BRIDGE_PREFIX, '');
  };

  function tag(name, cls, text) {
    const e = document.createElement(name);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function block(parts) {
    const b = tag('div', 'su-block');
    for (const x of parts) if (x) b.append(x);
    return b;
  }

  const note = (words) => tag('p', 'in-note', words);

  // A "More" disclosure whose open state outlives the panel's redraws.
  function more(key, name, parts) {
    const d = tag('details', 'su-more');
    d.dataset.more = key;
    d.open = st.open.has(key);
    const head = tag('summary');
    head.setAttribute('aria-label', name);
    head.append(tag('span', '', 'More'), tag('span', 'su-chev'));
    const body = tag('div', 'su-more-body');
    for (const x of parts) body.append(x);
    d.addEventListener('toggle', () => { if (d.open) st.open.add(key); else st.open.delete(key); });
    d.append(head, body);
    return d;
  }

  function trackOf(p, id) {
    const f = p ? M().find(p, id) : null;
    return f ? f.track : null;
  }

  function sections(kit) {
    const cs = typeof kit.clips === 'function' ? kit.clips() : [];
    if (!cs.length) return [];
    const p = S().project;
    const out = [];
    if (cs.every((c) => (trackOf(p, c.id) || {}).kind === 'audio')) out.push(music(kit, cs.map((c) => c.id)));
    out.push(voice(kit, cs.map((c) => c.id)));
    return out;
  }

  function music(kit, ids) {
    const tracks = () => ids.map((id) => trackOf(S().project, id)).filter(Boolean);
    const on = () => { const t = tracks(); return t.length > 0 && t.every((x) => !!x.duck); };
    const setDuck = (c, q, fn) => { const t = trackOf(q, c.id); if (t) t.duck = fn(t.duck); };
    const lower = kit.toggle('Lower music when someone talks', on, (yes) => kit.edit(yes ? 'Lower music under talk' : 'Keep music as loud',
      (c, q) => setDuck(c, q, () => (yes ? Object.assign({}, M().DUCK) : null)), ids));
    const amount = kit.slider({
      name: 'How much lower', label: 'Lower music', unit: 'dB', min: 3, max: 30, step: 1, std: M().DUCK.amount, digits: 0,
      ids: () => ids,
      read: () => kit.common((c) => (trackOf(S().project, c.id).duck || M().DUCK).amount, kit.clips()),
      write: (c, v, q) => setDuck(c, q, (d) => Object.assign({}, M().DUCK, d || {}, { amount: v })),
    });
    const detail = kit.only(block([amount, note('Everything on this music track goes down while another track has sound.')]), on);
    return kit.section('music', 'Music', [block([lower, detail])]);
  }

  function voice(kit, ids) {
    const list = () => kit.clips();
    const common = (read) => kit.common(read, list());
    const parts = [];

    const cleanOn = () => { const l = list(); return l.length > 0 && l.every((c) => c.clean > 0); };
    parts.push(block([
      kit.toggle('Clean up voice', cleanOn, (on) => kit.edit('Clean up voice', (c) => { c.clean = on ? CLEAN : 0; }, ids)),
      kit.only(block([
        kit.slider({
          name: 'Strength', label: 'Clean up voice', unit: '%', min: 10, max: 100, step: 1, std: CLEAN, ids: () => ids,
          read: () => common((c) => c.clean), write: (c, v) => { c.clean = v; }, show: (v) => v * 100, parse: (v) => v / 100,
        }),
        note('Takes hiss and noise out from behind a voice. You hear it in the exported video, not in the preview.'),
      ]), cleanOn),
    ]));

    const chips = tag('div', 'su-chips');
    chips.setAttribute('role', 'group');
    chips.setAttribute('aria-label', 'Tone');
    const lit = TONES.map((tone) => {
      const b = tag('button', '', tone.name);
      b.type = 'button';
      b.addEventListener('click', () => { const eq = toneEq(tone); kit.edit('Tone', (c) => { c.eq = eq ? Object.assign({}, eq) : null; }, ids); });
      chips.append(b);
      return [b, tone];
    });
    kit.refresh(() => {
      const now = common((c) => JSON.stringify(c.eq || null));
      for (const [b, tone] of lit) {
        const on = now !== null && now === JSON.stringify(toneEq(tone));
        b.classList.toggle('on', on);
        b.setAttribute('aria-pressed', on ? 'true' : 'false');
      }
    });
    const field = tag('div', 'su-field');
    field.append(tag('span', 'in-name', 'Tone'), chips);
    parts.push(block([field, more('tone', 'More tone settings', TONE_SLIDERS.map(([name, key, unit, min, max, step, digits]) => kit.slider({
      name, label: 'Tone', unit, min, max, step, digits, std: M().EQ[key], ids: () => ids,
      read: () => common((c) => (c.eq || M().EQ)[key]),
      write: (c, v) => { c.eq = Object.assign({}, M().EQ, c.eq || {}, { [key]: v }); },
    })))]));

    parts.push(block([
      kit.slider({
        name: 'Even out loudness', min: 0, max: 100, step: 1, std: 0, ids: () => ids,
        read: () => common((c) => evenness(c.comp)), write: (c, v) => { c.comp = even(v); },
      }),
      kit.only(note('Loud and quiet words come out closer together. You hear it in the exported video, not in the preview.'),
        () => list().some((c) => !!c.comp)),
      more('even', 'More loudness settings', EVEN_SLIDERS.map(([name, key, unit, min, max, step, digits, per]) => kit.slider({
        name, label: 'Even out loudness', unit, min, max, step, digits, std: offComp()[key], ids: () => ids,
        read: () => common((c) => (c.comp || offComp())[key]),
        write: (c, v) => { c.comp = Object.assign({}, offComp(), c.comp || {}, { [key]: v }); },
        show: (v) => v * per, parse: (v) => v / per,
      }))),
    ]));

    const one = typeof kit.one === 'function' ? kit.one() : kit.one;
    if (one && ids.length === 1 && ids[0] === one.id) parts.push(pauses(kit, one.id));

    return kit.section('voice', 'Voice and tone', parts, () => kit.edit('Reset voice and tone', (c) => {
      c.clean = 0;
      c.eq = null;
      c.comp = null;
    }, ids));
  }

  // ---- Cutting out pauses --------------------------------------------------------------------

  function fileOf(id) {
    const p = S().project;
    const f = p ? M().find(p, id) : null;
    const m = f && f.clip.media ? M().media(p, f.clip.media) : null;
    return m && !m.missing && typeof m.path === 'string' && m.path ? m.path : null;
  }

  const repaint = () => { if (st.repaint) st.repaint(); };

  async function listen(id) {
    const path = fileOf(id);
    if (!path || st.listening !== null) return;
    st.listening = id;
    repaint();
    let answer;
    try {
      answer = await root.app.fenn.silences({ path });
    } catch (err) {
      answer = { ok: false, error: messageOf(err) };
    }
    st.listening = null;
    if (answer && answer.ok) st.found = { id, path, spans: Array.isArray(answer.spans) ? answer.spans : [] };
    else toast((answer && answer.error) || NOT_FOUND, true);
    repaint();
  }

  function cutOut(kit, id) {
    const f = st.found;
    if (!f || f.id !== id) return;
    kit.flush();
    const n = M().pauses(S().project, id, f.spans).count;
    st.found = null;
    const pieces = S().edit('Cut out silences', (q) => M().cutPauses(q, id, f.spans));
    if (Array.isArray(pieces) && pieces.length) toast(cutWords(n));
    repaint();
  }

  function pauses(kit, id) {
    const find = kit.button('Cut out silences', '', () => listen(id));
    const findRow = kit.row([find]);
    const words = note('');
    const cut = kit.button('Cut them', '', () => cutOut(kit, id));
    const keep = kit.button('Keep them', '', () => { st.found = null; repaint(); });
    const answerRow = kit.row([cut, keep]);
    function paint() {
      const path = fileOf(id);
      find.disabled = st.listening !== null || !path;
      find.lastChild.textContent = st.listening !== null ? 'Listening' : 'Cut out silences';
      const f = st.found;
      const r = f && f.id === id && f.path === path ? pauseWords(M().pauses(S().project, id, f.spans)) : null;
      findRow.hidden = !!r;
      words.hidden = !r;
      answerRow.hidden = !r;
      if (!r) return;
      words.textContent = r.words;
      cut.hidden = !r.cut;
      keep.lastChild.textContent = r.cut ? 'Keep them' : 'OK';
    }
    st.repaint = paint;
    kit.refresh(paint);
    const box = block([findRow, words, answerRow]);
    box.classList.add('su-pauses');
    return box;
  }

  const Session0 = S();
  if (Session0 && typeof Session0.on === 'function') {
    Session0.on('project', warm);
    Session0.on('change', warm);
  }

  const SoundUI = { sections, duck, even, evenness, TONES, CLEAN, PER_SEC, pauseWords, cutWords };
  root.SoundUI = SoundUI;
  if (typeof module === 'object' && module.exports) module.exports = SoundUI;
})(typeof window !== 'undefined' ? window : globalThis);
