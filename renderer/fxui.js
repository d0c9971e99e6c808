// FxUI: the "Effects" section of the settings panel for picked videos and pictures: a slider for
// each of a clip's five effects and, for clips that lie on something, how the clip is blended
// with what is below it. The panel builds it afresh on every pick through its kit; every change
// is an undoable edit, and the project model tidies what is written (whole numbers 0 to 100, an
// fx record of all zeros becomes none).
(function (root) {
  'use strict';

  // [key of the clip's fx record, the slider's name]
  const SLIDERS = [['blur', 'Blur'], ['sharpen', 'Sharpen'], ['vignette', 'Vignette'], ['glow', 'Glow'], ['grain', 'Film grain']];
  // [the clip's blend, the chip's words]
  const BLENDS = [['normal', 'Normal'], ['screen', 'Screen'], ['multiply', 'Multiply'], ['overlay', 'Overlay'], ['add', 'Add']];
  const BLEND_CAP = 'Blend with what is below';

  const picture = (c) => !!c && (c.type === 'video' || c.type === 'image');

  // How much of one effect a clip has: 0 without an fx record or a value.
  function amount(c, key) {
    const v = c && c.fx ? c.fx[key] : undefined;
    return typeof v === 'number' && Number.isFinite(v) ? v : 0;
  }

  function blendOf(c) {
    return c && typeof c.blend === 'string' && c.blend ? c.blend : 'normal';
  }

  // Off the main track: a clip there lies on something and can be blended with it.
  function overlaid(id) {
    const S = root.Session;
    const f = S && typeof S.clip === 'function' ? S.clip(id) : null;
    return !!f && !!f.track && f.track.kind !== 'main';
  }

  function sections(kit) {
    const cs = kit.clips();
    if (!cs.length || !cs.every(picture)) return [];
    const ids = cs.map((c) => c.id);
    const now = () => kit.clips().filter((c) => ids.includes(c.id));

    const parts = SLIDERS.map(([key, name]) => kit.slider({
      name, label: name, unit: '%', min: 0, max: 100, step: 1, std: 0,
      ids: () => ids,
      read: () => kit.common((c) => amount(c, key), now()),
      write: (c, v) => { c.fx = Object.assign({}, c.fx || {}, { [key]: v }); },
    }));

    const field = document.createElement('div');
    field.className = 'ce-field fx-blend';
    const cap = document.createElement('span');
    cap.className = 'ce-cap';
    cap.textContent = BLEND_CAP;
    const group = document.createElement('div');
    group.className = 'su-chips fx-blends';
    group.setAttribute('role', 'group');
    group.setAttribute('aria-label', BLEND_CAP);
    const chips = BLENDS.map(([value, words]) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.value = value;
      b.textContent = words;
      b.addEventListener('click', () => kit.edit('Blend', (c) => { c.blend = value; }, ids));
      group.append(b);
      return b;
    });
    field.append(cap, group);
    kit.only(field, () => ids.every(overlaid));
    kit.refresh(() => {
      const list = now();
      const v = list.length ? kit.common(blendOf, list) : null;
      for (const b of chips) {
        const on = v !== null && b.dataset.value === v;
        b.classList.toggle('on', on);
        b.setAttribute('aria-pressed', on ? 'true' : 'false');
      }
    });
    parts.push(field);

    const reset = () => kit.edit('Reset effects', (c) => { c.fx = null; c.blend = 'normal'; }, ids);
    return [kit.section('fx', 'Effects', parts, reset)];
  }

  const FxUI = { sections, BLENDS, SLIDERS, amount, blendOf };
  root.FxUI = FxUI;
  if (typeof module === 'object' && module.exports) module.exports = FxUI;
})(typeof window !== 'undefined' ? window : globalThis);
