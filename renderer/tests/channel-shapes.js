// Shapes of what the native side answers, as channel-record.json writes them: "string",
// "number", "boolean", "null", "any", "object" (an object whose keys are its own),
// {object: {key: shape}, maybe: [keys some lack]}, {array: shape} and {oneOf: [shapes]}.
// `differs` says where a value leaves its shape (null when it keeps to it). Loaded by the fake
// bridge in the page and by the page tests in node.
(function (root) {
  'use strict';

  function kindOf(v) {
    if (v === null) return 'null';
    if (Array.isArray(v)) return 'array';
    return typeof v === 'object' ? 'object' : typeof v;
  }

  function said(shape) {
    if (typeof shape === 'string') return shape;
    if (shape.oneOf) return shape.oneOf.map(said).join(' or ');
    if (shape.array !== undefined) return 'a list';
    return 'an object';
  }

  // Where `v` leaves `shape`: the place (a path of keys) and what was found; null when it fits.
  // Keys of an argument object may be left out (`partial`), since the native side takes defaults.
  function differs(v, shape, at, partial) {
    const here = at || '(the value)';
    const kind = kindOf(v);
    if (shape === 'any') return null;
    if (typeof shape === 'string') {
      if (shape === 'object') return kind === 'object' ? null : here + ': ' + kind + ' where the native side has an object';
      return kind === shape ? null : here + ': ' + kind + ' where the native side has ' + shape;
    }
    if (shape.oneOf) {
      for (const s of shape.oneOf) if (!differs(v, s, at, partial)) return null;
      return here + ': ' + kind + ' where the native side has ' + said(shape);
    }
    if (shape.array !== undefined) {
      if (kind !== 'array') return here + ': ' + kind + ' where the native side has a list';
      for (let i = 0; i < v.length; i++) {
        const d = differs(v[i], shape.array, (at || '') + '[' + i + ']', partial);
        if (d) return d;
      }
      return null;
    }
    if (kind !== 'object') return here + ': ' + kind + ' where the native side has an object';
    const keys = shape.object;
    for (const k of Object.keys(v)) {
      if (v[k] === undefined) continue;
      if (!Object.prototype.hasOwnProperty.call(keys, k)) return (at ? at + '.' : '') + k + ': a key the native side does not have';
      const d = differs(v[k], keys[k], (at ? at + '.' : '') + k, partial);
      if (d) return d;
    }
    if (!partial) {
      const maybe = shape.maybe || [];
      for (const k of Object.keys(keys)) {
        if (v[k] === undefined && !maybe.includes(k)) return (at ? at + '.' : '') + k + ': missing; the native side always sends it';
      }
    }
    return null;
  }

  // Why an answer to `channel` is none the native side gives (null when it is one of them).
  function answerDiffers(record, channel, answer) {
    const entry = record.channels[channel];
    if (!entry) return channel + ': a channel the record does not hold';
    const shapes = entry.answers.filter((a) => a.shape !== undefined);
    if (!shapes.length) return channel + ': the native side only throws here';
    const found = shapes.map((a) => differs(answer, a.shape, '', false));
    if (found.some((d) => !d)) return null;
    // The nearest kind of answer: the one with the same "ok", else the first.
    const ok = answer && typeof answer === 'object' ? answer.ok : undefined;
    const i = Math.max(0, shapes.findIndex((a) => a.example && a.example.ok === ok));
    return channel + ' answered ' + JSON.stringify(answer).slice(0, 160) + '; unlike "' + shapes[i].case + '": ' + found[i];
  }

  // Why arguments sent to `channel` are not what it reads (null when they are).
  function argsDiffer(record, channel, args) {
    const entry = record.channels[channel];
    if (!entry) return channel + ': a channel the record does not hold';
    if (args.length > entry.args.length && args.slice(entry.args.length).some((a) => a !== undefined)) {
      return channel + ' was sent ' + args.length + ' arguments; it reads ' + entry.args.length;
    }
    for (let i = 0; i < args.length; i++) {
      if (args[i] === undefined) continue;
      const d = differs(args[i], entry.args[i], 'argument ' + (i + 1), true);
      if (d) return channel + ' was sent ' + JSON.stringify(args).slice(0, 160) + '; ' + d;
    }
    return null;
  }

  // A copy of the first real answer of `channel`, or of the one named `which`.
  function example(record, channel, which) {
    const entry = record.channels[channel];
    if (!entry) throw new Error(channel + ': a channel the record does not hold');
    const a = entry.answers.find((x) => x.shape !== undefined && (which === undefined || x.case === which));
    if (!a) throw new Error(channel + ': the record has no answer "' + which + '"');
    return JSON.parse(JSON.stringify(a.example));
  }

  const ChannelShapes = { differs, answerDiffers, argsDiffer, example, kindOf };
  if (typeof module !== 'undefined' && module.exports) module.exports = ChannelShapes;
  else root.ChannelShapes = ChannelShapes;
})(typeof window !== 'undefined' ? window : globalThis);
