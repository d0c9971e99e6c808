// ExportUI: the Export window's sums and the text pictures it sends with an export: the output
// size, the seconds exported, the guess of the file's size, the progress and time-left words,
// what the person will hear, and each text drawn by FennText as the export's clip worker wants
// it. The cards themselves are built with the page kit.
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

  // A progress event as the working card shows it: the whole percent and the time line.
  function progress(part, left) {
    const n = Math.max(0, Math.min(100, Math.floor((Number.isFinite(part) ? part : 0) * 100)));
    return { n, percent: n + '%', line: n === 100 ? 'Finishing the file' : timeLeft(left) };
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

  const ExportUI = { outputSize, span, guessBytes, timeLeft, progress, marked, loudest, heard, texts, running: false };
  root.ExportUI = ExportUI;
  if (typeof module === 'object' && module.exports) module.exports = Object.assign({ even, BITRATE }, ExportUI);
})(typeof window !== 'undefined' ? window : globalThis);
