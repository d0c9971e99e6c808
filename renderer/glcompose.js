// The preview's compositor: draws the layers of one frame on one canvas with WebGL by the formulas
// the export's compositor uses (placement with turn, flips and crop, the look matrix, the colour
// grade stages with their windows, vignette, film grain, mix toward a colour, opacity and the blend
// modes). A layer's effects and hides run first through GLFx. When the computer refuses WebGL a
// flat 2D way draws the pictures without looks, grades and effects. Colours are premultiplied floats.
(function () {
  'use strict';

  const KEPT = 12;              // stage tables kept on the card, by their keys
  const SIDE = 33;              // grade table points a side
  const TABLE_BYTES = SIDE * SIDE * SIDE * 4;
  const GRAIN = 256;            // grain tile side
  const FLAT_VIDEO_SIDE = 1920; // the flat way copies videos at most this long
  const SHRINK_FOUR = 1.4;      // drawn this much smaller than the crop: four samples a pixel
  const ATTRS = {
    alpha: false, antialias: true, depth: false, stencil: false, premultipliedAlpha: true,
    preserveDrawingBuffer: false, powerPreference: 'high-performance',
  };
  const BLEND_2D = { normal: 'source-over', screen: 'screen', multiply: 'multiply', overlay: 'overlay', add: 'lighter' };
  // The web view's player reads a full-range video's levels as limited ones and stretches them a
  // second time (a dark 30 shows as 17). Undone on the card, in 0..1 colours: back through the
  // player's limited-range sums to the file's full-range levels, with the luma weights of BT.709
  // (BT.601's differ by under a level here): rgb' = keep * rgb - luma * (weights . rgb) + lift.
  // Levels the player clipped below 0 or above 255 stay lost.
  const UNSTRETCH = { keep: 224 / 255, luma: 5 / 255, lift: 16 / 255, weights: [0.2126, 0.7152, 0.0722] };
  const SAY = {
    noFx: (e) => `Ostra Fenn: the preview draws without effects and hides (${e.message}). The export has them.`,
    noGrade: (e) => `Ostra Fenn: the preview draws this picture without its color grade or blend (${e.message}).`,
    noRange: (e) => `Ostra Fenn: the preview draws full-range videos as the player gives them until their copies are made (${e.message}).`,
    flat: (why) => `Ostra Fenn: the preview draws without looks and color grades, because this computer refused the fast way (${why}).`,
  };
  let flatWarned = false;

  // The grain tile: the same noise generator as the export's.
  function grainTile() {
    const t = new Uint8Array(GRAIN * GRAIN);
    let s = 0x9E3779B9 >>> 0;
    for (let i = 0; i < t.length; i++) {
      s = (s ^ (s << 13)) >>> 0;
      s = (s ^ (s >>> 17)) >>> 0;
      s = (s ^ (s << 5)) >>> 0;
      t[i] = s >>> 24;
    }
    return t;
  }

  // A list of stages laid out as one texture 1089 wide and 33 × n high: stage k's entry (r, g, b)
  // at texel (r + 33 b, g + 33 k).
  function stageTexels(stages) {
    const n = stages.length, out = new Uint8Array(SIDE * SIDE * SIDE * 4 * n);
    const row = SIDE * SIDE * 4;
    stages.forEach((st, k) => {
      const lut = st.lut;
      for (let b = 0; b < SIDE; b++) for (let g = 0; g < SIDE; g++) {
        const from = (SIDE * g + SIDE * SIDE * b) * 4, to = (g + SIDE * k) * row + SIDE * b * 4;
        out.set(lut.subarray ? lut.subarray(from, from + SIDE * 4) : lut.slice(from, from + SIDE * 4), to);
      }
    });
    return out;
  }

  const parseBg = (bg) => {
    const m = typeof bg === 'string' && /^#([0-9a-fA-F]{6})$/.exec(bg);
    if (!m) return [0, 0, 0];
    const v = parseInt(m[1], 16);
    return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
  };

  // Upright when the turn is a whole or a half turn, as the export decides.
  function turnOf(rot) {
    let a = (rot || 0) % 360;
    if (a < 0) a += 360;
    const half = Math.abs(a - 180) < 1e-9;
    return { a, upright: a < 1e-9 || half };
  }

  const VERTEX = `
attribute vec2 a_pos;
uniform vec2 u_canvas;
uniform vec2 u_center;
uniform vec2 u_size;     // drawn size, grown by a pixel each way for turned edges
uniform vec2 u_turn;     // cos, sin
void main() {
  vec2 l = (a_pos - 0.5) * u_size;
  vec2 p = vec2(l.x * u_turn.x - l.y * u_turn.y, l.x * u_turn.y + l.y * u_turn.x) + u_center;
  gl_Position = vec4(p.x / u_canvas.x * 2.0 - 1.0, 1.0 - p.y / u_canvas.y * 2.0, 0.0, 1.0);
}`;

  function fragment(stages, overlay) {
    return `
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
#define STAGES ${stages}
uniform sampler2D u_pic;
uniform vec2 u_tex;        // texels of the picture's texture
uniform vec4 u_map;        // whole-picture fraction to texture: f * map.xy + map.zw
uniform vec4 u_crop;       // used rectangle in whole-picture fractions: l, t, 1 - r, 1 - b
uniform vec2 u_half;       // drawn half size, canvas pixels
uniform vec2 u_flip;
uniform float u_turned;    // cover pixels by their share of the box
uniform vec4 u_box;        // upright: left, top, right, bottom on the canvas
uniform float u_four;
uniform vec2 u_foot;       // a quarter canvas pixel in texture units, across and down
uniform vec4 u_look[3];
uniform float u_hasLook;
uniform float u_vignette;
uniform vec4 u_grain;      // amount, cell, shift x, shift y
uniform sampler2D u_noise;
uniform vec4 u_mix;        // r, g, b, part
uniform float u_alpha;
uniform vec2 u_view;        // the canvas size (the vertex program has its own)
#if STAGES > 0
uniform sampler2D u_stages;
uniform float u_shape;     // media width / height
uniform vec4 u_wa[STAGES]; // x, y, 1 / half width, 1 / half height
uniform vec4 u_wb[STAGES]; // cos, sin, soft, kind (0 none, 1 ellipse, 2 rect; negative inverted)
#endif
#if ${overlay ? 1 : 0}
uniform sampler2D u_below;
#endif
uniform vec2 u_middle;     // the layer's middle on the canvas
uniform vec2 u_rot;        // cos, sin of its turn

vec4 tap(vec2 t, vec2 lo, vec2 hi) { return texture2D(u_pic, clamp(t, lo, hi)); }

#if STAGES > 0
vec4 entry(float r, float g, float b, float k) {
  return texture2D(u_stages, vec2(r + 33.0 * b + 0.5, g + 33.0 * k + 0.5) / vec2(1089.0, 33.0 * float(STAGES)));
}
vec4 table(vec3 c, float k) {
  vec3 p = clamp(c, 0.0, 1.0) * 32.0;
  vec3 i = min(floor(p), 31.0);
  vec3 f = p - i;
  vec4 c00 = mix(entry(i.r, i.g, i.b, k), entry(i.r + 1.0, i.g, i.b, k), f.r);
  vec4 c10 = mix(entry(i.r, i.g + 1.0, i.b, k), entry(i.r + 1.0, i.g + 1.0, i.b, k), f.r);
  vec4 c01 = mix(entry(i.r, i.g, i.b + 1.0, k), entry(i.r + 1.0, i.g, i.b + 1.0, k), f.r);
  vec4 c11 = mix(entry(i.r, i.g + 1.0, i.b + 1.0, k), entry(i.r + 1.0, i.g + 1.0, i.b + 1.0, k), f.r);
  return mix(mix(c00, c10, f.g), mix(c01, c11, f.g), f.b);
}
#endif

void main() {
  // The quad is drawn larger than the box, so the card's own edge smoothing never reaches the
  // box: an upright layer covers the pixels whose middle lies inside it, a turned one covers each
  // pixel by its share of the box, as the export does.
  // The layer's own coordinates of this pixel's middle, from the pixel itself (as the export
  // finds them) rather than from values spread over the quad.
  vec2 d = vec2(gl_FragCoord.x, u_view.y - gl_FragCoord.y) - u_middle;
  vec2 local = vec2(u_rot.x * d.x + u_rot.y * d.y, u_rot.x * d.y - u_rot.y * d.x);
  float cover = 1.0;
  if (u_turned > 0.5) {
    vec2 c = clamp(u_half - abs(local) + 0.5, 0.0, 1.0);
    cover = c.x * c.y;
    if (cover <= 0.0) discard;
  } else {
    vec2 at = vec2(gl_FragCoord.x, u_view.y - gl_FragCoord.y);
    if (at.x < u_box.x - 0.000001 || at.x >= u_box.z - 0.000001 || at.y < u_box.y - 0.000001 || at.y >= u_box.w - 0.000001) discard;
  }
  vec2 s = local / (u_half * 2.0) * u_flip + 0.5;
  vec2 whole = mix(u_crop.xy, u_crop.zw, s);
  vec2 t = whole * u_map.xy + u_map.zw;
  vec2 s0 = u_crop.xy * u_map.xy + u_map.zw, s1 = u_crop.zw * u_map.xy + u_map.zw;
  vec2 mid = (s0 + s1) * 0.5, ht = 0.5 / u_tex;
  vec2 lo = min(s0 + ht, mid), hi = max(s1 - ht, mid);
  vec4 px;
  if (u_four > 0.5) {
    px = (tap(t + vec2(-u_foot.x, -u_foot.y), lo, hi) + tap(t + vec2(u_foot.x, -u_foot.y), lo, hi) +
          tap(t + vec2(-u_foot.x, u_foot.y), lo, hi) + tap(t + vec2(u_foot.x, u_foot.y), lo, hi)) * 0.25;
  } else {
    px = tap(t, lo, hi);
  }
  vec3 rgb = px.a > 0.0 ? px.rgb / px.a : vec3(0.0);
  if (u_hasLook > 0.5) {
    vec4 c4 = vec4(rgb, 1.0);
    rgb = clamp(vec3(dot(u_look[0], c4), dot(u_look[1], c4), dot(u_look[2], c4)), 0.0, 1.0);
  }
  float stays = 1.0;
#if STAGES > 0
  for (int k = 0; k < STAGES; k++) {
    vec4 wa = u_wa[k], wb = u_wb[k];
    float m = 1.0;
    float kind = abs(wb.w);
    if (kind > 0.5) {
      vec2 p = (whole - wa.xy) * vec2(u_shape, 1.0);
      vec2 q = vec2(p.x * wb.x + p.y * wb.y, p.y * wb.x - p.x * wb.y) * wa.zw;
      float d = kind > 1.5 ? max(abs(q.x), abs(q.y)) : length(q);
      m = 1.0 - smoothstep(1.0 - wb.z, 1.0 + wb.z, d);
      if (wb.w < 0.0) m = 1.0 - m;
    }
    vec4 e = table(rgb, float(k));
    rgb = mix(rgb, e.rgb, m);
    stays *= mix(1.0, e.a, m);
  }
#endif
  if (u_vignette > 0.0) {
    rgb *= 1.0 - 0.9 * u_vignette * smoothstep(0.35, 1.0, length(s * 2.0 - 1.0) / sqrt(2.0));
  }
  if (u_grain.x > 0.0) {
    vec2 at = floor(vec2(gl_FragCoord.x, u_view.y - gl_FragCoord.y) / u_grain.y);
    vec2 n = mod(mod(at, 256.0) + u_grain.zw, 256.0);
    float v = texture2D(u_noise, (n + 0.5) / 256.0).r * 255.0;
    rgb = clamp(rgb + (v - 127.5) / 127.5 * 0.15 * u_grain.x, 0.0, 1.0);
  }
  rgb = mix(rgb, u_mix.rgb, u_mix.a);
  float a = px.a * u_alpha * stays * cover;
#if ${overlay ? 1 : 0}
  vec3 b = texture2D(u_below, gl_FragCoord.xy / u_view).rgb;
  rgb = mix(2.0 * b * rgb, 1.0 - 2.0 * (1.0 - b) * (1.0 - rgb), step(0.5, b));
#endif
  gl_FragColor = vec4(rgb * a, a);
}`;
  }

  const UNSTRETCH_VERTEX = `
attribute vec2 a_pos;
varying vec2 v_at;
void main() {
  v_at = a_pos;
  gl_Position = vec4(a_pos * 2.0 - 1.0, 0.0, 1.0);
}`;
  const UNSTRETCH_FRAGMENT = `
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D u_pic;
varying vec2 v_at;
void main() {
  vec4 c = texture2D(u_pic, v_at);
  float y = dot(c.rgb, vec3(${UNSTRETCH.weights.join(', ')}));
  gl_FragColor = vec4(clamp(${UNSTRETCH.keep.toFixed(8)} * c.rgb - ${UNSTRETCH.luma.toFixed(8)} * y + ${UNSTRETCH.lift.toFixed(8)} * c.a, 0.0, c.a), c.a);
}`;

  const UNIFORMS = ['u_middle', 'u_rot', 'u_canvas', 'u_view', 'u_center', 'u_size', 'u_turn', 'u_pic', 'u_tex', 'u_map', 'u_crop', 'u_half', 'u_flip',
    'u_turned', 'u_box', 'u_four', 'u_foot', 'u_look', 'u_hasLook', 'u_vignette', 'u_grain', 'u_noise', 'u_mix', 'u_alpha',
    'u_stages', 'u_shape', 'u_wa', 'u_wb', 'u_below'];

  function sourceSize(src) {
    if (!src) return [0, 0];
    const w = src.videoWidth || src.naturalWidth || src.width || 0;
    const h = src.videoHeight || src.naturalHeight || src.height || 0;
    return [w, h];
  }
  const PICTURE_SIDE = 4096;
  const isVideo = (src) => typeof HTMLVideoElement !== 'undefined' && src instanceof HTMLVideoElement;

  function create(opts) {
    const options = opts || {};
    let canvas = document.createElement('canvas');
    canvas.width = 2;
    canvas.height = 2;
    let W = 2, H = 2;
    let gl = null, st = null, last = null, missed = [], refused = [];
    const warned = new Set();
    const self = {
      get canvas() { return canvas; },
      flat: false, lost: false,
      get gl() { return gl; },
      // The keys of the checked pictures whose upload came back empty in the last drawing.
      get missed() { return missed; },
      // The keys of the pictures this page may not read (another origin's, without leave) in the
      // last drawing: each keeps what it showed before; the owner opens it again so it can be read.
      get refused() { return refused; },
      size, draw, again, drop, has, keys, dispose,
    };
    const warn = (kind, text) => { if (!warned.has(kind)) { warned.add(kind); console.warn(text); } };

    function size(w, h) {
      const nw = Math.max(2, Math.round(w) || 2), nh = Math.max(2, Math.round(h) || 2);
      const changed = nw !== W || nh !== H;
      W = nw; H = nh;
      if (canvas.width !== W) canvas.width = W;
      if (canvas.height !== H) canvas.height = H;
      if (changed && st && st.below) st.belowSize = null;
      return changed;
    }

    function compile(type, text) {
      const s = gl.createShader(type);
      gl.shaderSource(s, text);
      gl.compileShader(s);
      if (!gl.getShaderParameter(s, gl.COMPILE_STATUS) && !gl.isContextLost()) throw new Error(gl.getShaderInfoLog(s) || 'compile');
      return s;
    }
    function link(stages, overlay) {
      const p = gl.createProgram();
      gl.attachShader(p, compile(gl.VERTEX_SHADER, VERTEX));
      gl.attachShader(p, compile(gl.FRAGMENT_SHADER, fragment(stages, overlay)));
      gl.bindAttribLocation(p, 0, 'a_pos');
      gl.linkProgram(p);
      if (!gl.getProgramParameter(p, gl.LINK_STATUS) && !gl.isContextLost()) throw new Error(gl.getProgramInfoLog(p) || 'link');
      const at = { p };
      for (const u of UNIFORMS) at[u] = gl.getUniformLocation(p, u);
      return at;
    }

    function build() {
      const s = {
        pictures: new Map(), tables: new Map(), programs: new Map(), refused: new Set(), fxOff: false,
        two: typeof WebGL2RenderingContext !== 'undefined' && gl instanceof WebGL2RenderingContext,
      };
      s.plain = link(0, false);
      s.programs.set('0:0', s.plain);
      s.quad = gl.createBuffer();
      gl.bindBuffer(gl.ARRAY_BUFFER, s.quad);
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([0, 0, 1, 0, 0, 1, 1, 1]), gl.STATIC_DRAW);
      gl.enableVertexAttribArray(0);
      gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      s.maxSide = gl.getParameter(gl.MAX_TEXTURE_SIZE) || 4096;
      const vectors = gl.getParameter(gl.MAX_FRAGMENT_UNIFORM_VECTORS) || 64;
      s.maxStages = Math.max(1, Math.min(Math.floor(s.maxSide / SIDE), Math.floor((vectors - 16) / 2)));
      s.fx = window.GLFx ? window.GLFx.create(gl) : null;
      s.noise = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, s.noise);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.LUMINANCE, GRAIN, GRAIN, 0, gl.LUMINANCE, gl.UNSIGNED_BYTE, grainTile());
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
      nearest(gl);
      s.below = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, s.below);
      nearest(gl);
      s.belowSize = null;
      return s;
    }

    function nearest(g) {
      g.texParameteri(g.TEXTURE_2D, g.TEXTURE_MIN_FILTER, g.NEAREST);
      g.texParameteri(g.TEXTURE_2D, g.TEXTURE_MAG_FILTER, g.NEAREST);
      g.texParameteri(g.TEXTURE_2D, g.TEXTURE_WRAP_S, g.CLAMP_TO_EDGE);
      g.texParameteri(g.TEXTURE_2D, g.TEXTURE_WRAP_T, g.CLAMP_TO_EDGE);
    }

    function start() {
      try {
        gl = canvas.getContext('webgl2', ATTRS) || canvas.getContext('webgl', ATTRS);
      } catch (e) {
        gl = null;
      }
      if (!gl) return goFlat('no WebGL');
      canvas.addEventListener('webglcontextlost', (e) => {
        e.preventDefault();
        self.lost = true;
        st = null;
      });
      canvas.addEventListener('webglcontextrestored', () => {
        try {
          st = build();
          self.lost = false;
          if (options.onRestored) options.onRestored();
        } catch (e) {
          goFlat(e.message);
        }
      });
      try {
        st = build();
      } catch (e) {
        goFlat(e.message);
      }
    }

    // A canvas that had WebGL can never draw another way: a 2D one of the same size, class and
    // style takes its place.
    function goFlat(why) {
      const old = canvas;
      const flat = document.createElement('canvas');
      flat.width = W;
      flat.height = H;
      flat.className = old.className;
      flat.style.cssText = old.style.cssText;
      if (old.parentNode) old.parentNode.replaceChild(flat, old);
      canvas = flat;
      gl = null;
      st = null;
      self.flat = true;
      self.flatPictures = new Map();
      if (!flatWarned) { flatWarned = true; console.warn(SAY.flat(why)); }
      if (options.onSwap) options.onSwap(flat);
    }

    // ---- pictures ----
    function picture(layer) {
      const kept = st.pictures.get(layer.key);
      if (layer.held && kept) return kept;
      if (kept && kept.ver === layer.ver) return kept;
      const src = layer.src;
      const [w, h] = sourceSize(src);
      if (!w || !h || (isVideo(src) && src.readyState < 2)) return kept || null;
      let from = src, tw = w, th = h;
      // A picture goes to the card at most at the engine's size; the card may take 16384, but a
      // 108-megapixel photo as one texture with its mipmaps ends WebKitGTK's web process.
      const most = isVideo(src) ? st.maxSide : Math.min(st.maxSide, PICTURE_SIDE);
      if (w > most || h > most) {
        const f = most / Math.max(w, h);
        tw = Math.floor(w * f);
        th = Math.floor(h * f);
        const c = document.createElement('canvas');
        c.width = tw;
        c.height = th;
        const g = c.getContext('2d');
        if (layer.opaque) { g.fillStyle = '#000'; g.fillRect(0, 0, tw, th); }
        g.drawImage(src, 0, 0, tw, th);
        from = c;
      }
      // A picture that is checked goes to a texture of its own first: the old one stays drawn
      // when the new upload comes back empty. A picture whose levels are stretched goes to the
      // scratch texture, and its undoing to its own.
      const full = !!layer.full && unstretching();
      if (full && !st.scratch) st.scratch = gl.createTexture();
      let tex = full ? st.scratch : kept && !layer.check ? kept.texture : gl.createTexture();
      const own = (t) => t !== st.scratch && (!kept || kept.texture !== t);
      gl.bindTexture(gl.TEXTURE_2D, tex);
      // An opaque layer's colours are taken as they are, not darkened by their alpha: its alpha
      // is made whole below, as the engine's reader makes every alpha byte 255.
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, !layer.opaque);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      try {
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, from);
      } catch (e) {
        gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
        // One picture the page may not read is left out of this frame (what it showed before
        // stays), not the looks of every picture from then on.
        if (!e || e.name !== 'SecurityError') throw e;
        if (own(tex)) gl.deleteTexture(tex);
        refused.push(layer.key);
        return kept || null;
      }
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
      const mip = !!layer.still && st.two;
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, mip ? gl.LINEAR_MIPMAP_LINEAR : gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      if (layer.check && !arrived(tex, tw, th)) {
        if (own(tex)) gl.deleteTexture(tex);
        missed.push(layer.key);
        return kept || null;
      }
      if (layer.opaque) whole(tex);
      if (full) tex = unstretch(tex, tw, th, kept ? kept.texture : gl.createTexture());
      if (mip) gl.generateMipmap(gl.TEXTURE_2D);
      if (kept && kept.texture !== tex) gl.deleteTexture(kept.texture);
      const entry = { texture: tex, ver: layer.ver, width: tw, height: th, mipmapped: mip, shape: w / h };
      st.pictures.set(layer.key, entry);
      return entry;
    }

    // Whether the program that undoes the stretch is there (built the first time it is needed);
    // a card that refuses it shows such pictures as the player gives them.
    function unstretching() {
      if (st.unstretch) return true;
      if (st.unstretch === false) return false;
      try {
        const p = gl.createProgram();
        gl.attachShader(p, compile(gl.VERTEX_SHADER, UNSTRETCH_VERTEX));
        gl.attachShader(p, compile(gl.FRAGMENT_SHADER, UNSTRETCH_FRAGMENT));
        gl.bindAttribLocation(p, 0, 'a_pos');
        gl.linkProgram(p);
        if (!gl.getProgramParameter(p, gl.LINK_STATUS) && !gl.isContextLost()) throw new Error(gl.getProgramInfoLog(p) || 'link');
        st.unstretch = { p, u_pic: gl.getUniformLocation(p, 'u_pic') };
      } catch (e) {
        st.unstretch = false;
        warn('range', SAY.noRange(e));
      }
      return !!st.unstretch;
    }

    // Draws texture `from` (w x h) into texture `into` with the player's second stretch undone;
    // gives `into`. Leaves the canvas bound, blending on and the view the canvas's.
    function unstretch(from, w, h, into) {
      gl.bindTexture(gl.TEXTURE_2D, into);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      if (!st.probe) st.probe = gl.createFramebuffer();
      gl.bindFramebuffer(gl.FRAMEBUFFER, st.probe);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, into, 0);
      const scissor = gl.isEnabled(gl.SCISSOR_TEST);
      if (scissor) gl.disable(gl.SCISSOR_TEST);
      gl.disable(gl.BLEND);
      gl.viewport(0, 0, w, h);
      gl.useProgram(st.unstretch.p);
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, from);
      gl.uniform1i(st.unstretch.u_pic, 0);
      gl.bindBuffer(gl.ARRAY_BUFFER, st.quad);
      gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      gl.enable(gl.BLEND);
      if (scissor) gl.enable(gl.SCISSOR_TEST);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, null, 0);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.viewport(0, 0, W, H);
      gl.bindTexture(gl.TEXTURE_2D, into);
      return into;
    }

    // Whether an uploaded video picture holds anything: the web view can hand WebGL an empty
    // (all clear) picture of a frame it draws fine elsewhere, most often on a busy computer. A
    // video has no clear pixels, so nine clear dots across it mean the frame never came.
    function arrived(tex, tw, th) {
      if (!st.probe) st.probe = gl.createFramebuffer();
      gl.bindFramebuffer(gl.FRAMEBUFFER, st.probe);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
      let any = true;
      if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) === gl.FRAMEBUFFER_COMPLETE) {
        const px = new Uint8Array(4);
        any = false;
        for (let i = 0; i < 9 && !any; i++) {
          gl.readPixels(Math.floor(tw * ((i % 3) * 0.4 + 0.1)), Math.floor(th * (Math.floor(i / 3) * 0.4 + 0.1)), 1, 1,
            gl.RGBA, gl.UNSIGNED_BYTE, px);
          any = px[3] > 0;
        }
      }
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, null, 0);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      return any;
    }

    // Every alpha of a texture set to 1, its colours left as they are.
    function whole(tex) {
      if (!st.probe) st.probe = gl.createFramebuffer();
      gl.bindFramebuffer(gl.FRAMEBUFFER, st.probe);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
      if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) === gl.FRAMEBUFFER_COMPLETE) {
        const scissor = gl.isEnabled(gl.SCISSOR_TEST);
        if (scissor) gl.disable(gl.SCISSOR_TEST);
        gl.colorMask(false, false, false, true);
        gl.clearColor(0, 0, 0, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        gl.colorMask(true, true, true, true);
        if (scissor) gl.enable(gl.SCISSOR_TEST);
      }
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, null, 0);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.bindTexture(gl.TEXTURE_2D, tex);
    }

    function stageTable(stages) {
      const key = stages.map((s) => s.key).join('\n');
      const kept = st.tables.get(key);
      if (kept) { st.tables.delete(key); st.tables.set(key, kept); return kept; }
      const tex = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, tex);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, SIDE * SIDE, SIDE * stages.length, 0, gl.RGBA, gl.UNSIGNED_BYTE, stageTexels(stages));
      nearest(gl);
      st.tables.set(key, tex);
      while (st.tables.size > KEPT) {
        const oldest = st.tables.keys().next().value;
        gl.deleteTexture(st.tables.get(oldest));
        st.tables.delete(oldest);
      }
      return tex;
    }

    function programFor(stages, overlay) {
      const key = stages + ':' + (overlay ? 1 : 0);
      if (st.programs.has(key)) return st.programs.get(key);
      if (st.refused.has(key)) return null;
      try {
        const p = link(stages, overlay);
        st.programs.set(key, p);
        return p;
      } catch (e) {
        st.refused.add(key);
        warn('program', SAY.noGrade(e));
        return null;
      }
    }

    // ---- drawing ----
    function draw(scene) {
      if (self.flat) return drawFlat(scene);
      if (self.lost || !st || gl.isContextLost()) return false;
      last = scene;
      missed = [];
      refused = [];
      const layers = (scene && Array.isArray(scene.layers) ? scene.layers : []).filter((l) => l && l.alpha > 0);
      const pics = [];
      try {
        for (const l of layers) pics.push(picture(l));
      } catch (e) {
        goFlat(e.message);
        return drawFlat(scene);
      }
      render(scene, layers, pics);
      return true;
    }

    function again() {
      if (!last) return false;
      const scene = Object.assign({}, last, { layers: (last.layers || []).map((l) => Object.assign({}, l, { held: true })) });
      return draw(scene);
    }

    function render(scene, layers, pics) {
      const bg = parseBg(scene && scene.bg);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.viewport(0, 0, W, H);
      gl.clearColor(bg[0] / 255, bg[1] / 255, bg[2] / 255, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      layers.forEach((l, i) => { if (pics[i]) drawLayer(l, pics[i]); });
    }

    function drawLayer(layer, pic) {
      let cx = layer.cx, cy = layer.cy;
      const w = layer.w, h = layer.h;
      // A layer with no place on the canvas draws nothing, as in the export.
      if (!(w > 0) || !(h > 0) || !Number.isFinite(cx) || !Number.isFinite(cy) || !Number.isFinite(layer.rot || 0)) return;
      const turn = turnOf(layer.rot);
      if (layer.sharp && turn.upright) {
        cx = Math.round(cx - w / 2) + w / 2;
        cy = Math.round(cy - h / 2) + h / 2;
      }
      const crop = layer.crop || {};
      const cl = crop.l || 0, ct = crop.t || 0, cr = crop.r || 0, cb = crop.b || 0;
      let tex = pic.texture, map = [1, 1, 0, 0], tw = pic.width, th = pic.height, fxDone = false, small = pic.mipmapped;
      if (layer.fx && st.fx && !st.fxOff) {
        try {
          const a = st.fx.run({ tex: pic.texture, w: pic.width, h: pic.height, small: pic.mipmapped }, layer.fx);
          tex = a.tex;
          map = [a.W / a.w, a.H / a.h, -a.x0 / a.w, -a.y0 / a.h];
          tw = a.w;
          th = a.h;
          small = false;
          fxDone = true;
        } catch (e) {
          st.fxOff = true;
          st.fx.done();  // the textures it took on the way go back
          gl.bindFramebuffer(gl.FRAMEBUFFER, null);
          gl.disable(gl.SCISSOR_TEST);
          gl.enable(gl.BLEND);
          warn('fx', SAY.noFx(e));
        }
        gl.viewport(0, 0, W, H);
      }
      const blend = BLEND_2D[layer.blend] ? layer.blend : 'normal';
      const stages = (Array.isArray(layer.grade) ? layer.grade : [])
        .filter((s) => s && s.lut && s.lut.length === TABLE_BYTES).slice(0, st.maxStages);
      let prog = programFor(stages.length, blend === 'overlay');
      let n = stages.length, overlay = blend === 'overlay';
      if (!prog) { prog = st.plain; n = 0; overlay = false; }
      if (overlay) {
        gl.activeTexture(gl.TEXTURE3);
        gl.bindTexture(gl.TEXTURE_2D, st.below);
        if (st.belowSize !== W + 'x' + H) {
          gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGB, W, H, 0, gl.RGB, gl.UNSIGNED_BYTE, null);
          st.belowSize = W + 'x' + H;
        }
        gl.copyTexSubImage2D(gl.TEXTURE_2D, 0, 0, 0, 0, 0, W, H);
      }
      const P = prog;
      gl.useProgram(P.p);
      // Drawn two pixels larger each way; the program decides which pixels the box covers.
      const grow = 4;
      const th2 = turn.a * Math.PI / 180;
      gl.uniform2f(P.u_canvas, W, H);
      gl.uniform2f(P.u_view, W, H);
      gl.uniform2f(P.u_center, cx, cy);
      gl.uniform2f(P.u_size, w + grow, h + grow);
      gl.uniform2f(P.u_turn, Math.cos(th2), Math.sin(th2));
      gl.uniform2f(P.u_middle, cx, cy);
      gl.uniform2f(P.u_rot, Math.cos(th2), Math.sin(th2));
      gl.uniform2f(P.u_half, w / 2, h / 2);
      gl.uniform2f(P.u_flip, layer.flipH ? -1 : 1, layer.flipV ? -1 : 1);
      gl.uniform1f(P.u_turned, turn.upright ? 0 : 1);
      gl.uniform4f(P.u_box, cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2);
      gl.uniform4f(P.u_map, map[0], map[1], map[2], map[3]);
      gl.uniform4f(P.u_crop, cl, ct, 1 - cr, 1 - cb);
      gl.uniform2f(P.u_tex, tw, th);
      // Texels of the crop per canvas pixel, across and down.
      const kx = (1 - cl - cr) * map[0] * tw / w, ky = (1 - ct - cb) * map[1] * th / h;
      const four = !small && Math.max(kx, ky) > SHRINK_FOUR;
      gl.uniform1f(P.u_four, four ? 1 : 0);
      gl.uniform2f(P.u_foot, 0.25 * kx / tw, 0.25 * ky / th);
      const look = Array.isArray(layer.look) && layer.look.length === 12 ? layer.look : null;
      gl.uniform1f(P.u_hasLook, look ? 1 : 0);
      gl.uniform4fv(P.u_look, new Float32Array(look || [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]));
      gl.uniform1f(P.u_vignette, Math.max(0, Math.min(1, layer.vignette || 0)));
      const g = layer.grain;
      const shift = g && Array.isArray(g.shift) ? g.shift : [0, 0];
      gl.uniform4f(P.u_grain, g && g.amount > 0 ? Math.min(1, g.amount) : 0, g && g.cell > 0 ? g.cell : 1, shift[0] || 0, shift[1] || 0);
      const mix = layer.mix;
      gl.uniform4f(P.u_mix, mix ? mix.r || 0 : 0, mix ? mix.g || 0 : 0, mix ? mix.b || 0 : 0, mix ? Math.max(0, Math.min(1, mix.part || 0)) : 0);
      gl.uniform1f(P.u_alpha, Math.min(1, layer.alpha));
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, tex);
      gl.uniform1i(P.u_pic, 0);
      gl.activeTexture(gl.TEXTURE1);
      gl.bindTexture(gl.TEXTURE_2D, st.noise);
      gl.uniform1i(P.u_noise, 1);
      if (n > 0) {
        gl.activeTexture(gl.TEXTURE2);
        gl.bindTexture(gl.TEXTURE_2D, stageTable(stages.slice(0, n)));
        gl.uniform1i(P.u_stages, 2);
        gl.uniform1f(P.u_shape, pic.shape);
        const wa = new Float32Array(4 * n), wb = new Float32Array(4 * n);
        stages.slice(0, n).forEach((s, k) => {
          const win = s.window;
          if (!win) return;
          const phi = (win.rot || 0) * Math.PI / 180;
          wa.set([win.x, win.y, 1 / Math.max(Math.abs(win.w * pic.shape) / 2, 0.000001), 1 / Math.max(Math.abs(win.h) / 2, 0.000001)], 4 * k);
          const soft = Math.max(Math.min(1, Math.max(0, win.soft || 0)), 0.001);
          const kind = win.shape === 'rect' ? 2 : 1;
          wb.set([Math.cos(phi), Math.sin(phi), soft, win.invert ? -kind : kind], 4 * k);
        });
        gl.uniform4fv(P.u_wa, wa);
        gl.uniform4fv(P.u_wb, wb);
      }
      if (overlay) gl.uniform1i(P.u_below, 3);
      gl.activeTexture(gl.TEXTURE0);
      if (blend === 'screen') gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_COLOR);
      else if (blend === 'multiply') gl.blendFunc(gl.DST_COLOR, gl.ONE_MINUS_SRC_ALPHA);
      else if (blend === 'add') gl.blendFunc(gl.ONE, gl.ONE);
      else gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
      gl.bindBuffer(gl.ARRAY_BUFFER, st.quad);
      gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
      if (fxDone) st.fx.done();
    }

    // ---- the flat way ----
    function flatSource(layer) {
      const src = layer.src;
      if (!isVideo(src)) return src;
      const kept = self.flatPictures.get(layer.key);
      if (kept && (kept.ver === layer.ver || layer.held)) return kept.canvas;
      const [w, h] = sourceSize(src);
      if (!w || !h || src.readyState < 2) return kept ? kept.canvas : null;
      const f = Math.min(1, FLAT_VIDEO_SIDE / Math.max(w, h));
      const c = kept ? kept.canvas : document.createElement('canvas');
      c.width = Math.max(1, Math.floor(w * f));
      c.height = Math.max(1, Math.floor(h * f));
      const g = c.getContext('2d');
      // An opaque layer's clear dots are the black the 2D canvas keeps of them.
      if (layer.opaque) { g.fillStyle = '#000'; g.fillRect(0, 0, c.width, c.height); }
      g.drawImage(src, 0, 0, c.width, c.height);
      self.flatPictures.set(layer.key, { canvas: c, ver: layer.ver });
      return c;
    }

    function drawFlat(scene) {
      last = scene;
      if (canvas.width !== W) canvas.width = W;
      if (canvas.height !== H) canvas.height = H;
      const c = canvas.getContext('2d');
      const bg = parseBg(scene && scene.bg);
      c.setTransform(1, 0, 0, 1, 0, 0);
      c.globalAlpha = 1;
      c.globalCompositeOperation = 'source-over';
      c.fillStyle = `rgb(${bg[0]}, ${bg[1]}, ${bg[2]})`;
      c.fillRect(0, 0, W, H);
      for (const l of scene && Array.isArray(scene.layers) ? scene.layers : []) {
        if (!l || !(l.alpha > 0)) continue;
        const src = flatSource(l);
        const [sw, sh] = sourceSize(src);
        if (!src || !sw || !sh) continue;
        const crop = l.crop || {};
        const x = (crop.l || 0) * sw, y = (crop.t || 0) * sh;
        const cw = Math.max(1, (1 - (crop.l || 0) - (crop.r || 0)) * sw), ch = Math.max(1, (1 - (crop.t || 0) - (crop.b || 0)) * sh);
        c.save();
        c.globalAlpha = Math.max(0, Math.min(1, l.alpha));
        c.globalCompositeOperation = BLEND_2D[l.blend] || 'source-over';
        c.translate(l.cx, l.cy);
        c.rotate((l.rot || 0) * Math.PI / 180);
        c.scale(l.flipH ? -1 : 1, l.flipV ? -1 : 1);
        try {
          c.drawImage(src, x, y, cw, ch, -l.w / 2, -l.h / 2, l.w, l.h);
        } catch (e) {
          c.restore();
          continue;
        }
        if (l.mix && l.mix.part > 0) {
          c.globalCompositeOperation = 'source-over';
          c.globalAlpha = Math.max(0, Math.min(1, l.mix.part)) * c.globalAlpha;
          const q = (v) => Math.round(Math.max(0, Math.min(1, v || 0)) * 255);
          c.fillStyle = `rgb(${q(l.mix.r)}, ${q(l.mix.g)}, ${q(l.mix.b)})`;
          c.fillRect(-l.w / 2, -l.h / 2, l.w, l.h);
        }
        c.restore();
      }
      return true;
    }

    function drop(key) {
      if (st && st.pictures.has(key)) { gl.deleteTexture(st.pictures.get(key).texture); st.pictures.delete(key); }
      if (self.flatPictures) self.flatPictures.delete(key);
    }
    function has(key) { return !!((st && st.pictures.has(key)) || (self.flatPictures && self.flatPictures.has(key))); }
    function keys() { return st ? [...st.pictures.keys()] : self.flatPictures ? [...self.flatPictures.keys()] : []; }

    function dispose() {
      if (gl) {
        const ext = gl.getExtension('WEBGL_lose_context');
        if (ext) ext.loseContext();
      }
      st = null;
      gl = null;
      last = null;
      if (self.flatPictures) self.flatPictures.clear();
      if (canvas.parentNode) canvas.parentNode.removeChild(canvas);
    }

    start();
    return self;
  }

  const GLCompose = { create, KEPT, stageTexels, grainTile, turnOf, UNSTRETCH };
  if (typeof module === 'object' && module.exports) module.exports = GLCompose;
  if (typeof window !== 'undefined') window.GLCompose = GLCompose;
})();
