// SoundUI: the sound panel's sums that need no page: the compressor settings for an "Even out
// loudness" amount, and the evenness a clip's compressor settings show. The panel itself is
// built with the settings panel's kit.
(function (root) {
  'use strict';

  // The model's usual compressor values, for a page without the model (node tests).
  const COMP = { threshold: -18, ratio: 3, knee: 6, attack: 0.01, release: 0.15, makeup: 0 };

  function usualComp() {
    return (root.FennModel && root.FennModel.COMP) || COMP;
  }

  // None (null) for 0 or less; 100 gives threshold -30, ratio 6, makeup 10.5.
  function even(amount) {
    if (!(amount > 0)) return null;
    const ratio = 1 + 0.05 * amount;
    const over = 0.18 * amount;
    return Object.assign({}, usualComp(), {
      threshold: -12 - over,
      ratio,
      makeup: Math.round(0.7 * over * (1 - 1 / ratio) * 10) / 10,
    });
  }

  function evenness(comp) {
    if (!comp) return 0;
    return Math.min(100, Math.max(0, Math.round((comp.ratio - 1) * 20)));
  }

  const SoundUI = { even, evenness };
  root.SoundUI = SoundUI;
  if (typeof module === 'object' && module.exports) module.exports = SoundUI;
})(typeof window !== 'undefined' ? window : globalThis);
