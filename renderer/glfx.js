// The preview's work on a clip's picture before it is drawn: crop, blur, sharpen, glow, then the
// hides, with WebGL on the compositor's context and by the same sums as the export's clip effects
// (the blur with the same halvings and rounded weights; the blur, sharpen and glow passes add up
// whole bytes with whole weights and round as the export's integer passes do, so they store the
// export's own bytes). Colours stay premultiplied. Row j of every
// texture made here is row j of the picture counted from the top, so a pass's fragment
// (px + 0.5, py + 0.5) is the pixel (px, py).
(function () {
  'use strict';

  const POOL_MOST = 60;      // free textures kept before the pool is emptied
  const TAPS = 17;           // blur weights, the middle at 8
  const HALVINGS = 8;

  // The fragment's pixel comes from a highp varying, not from gl_FragCoord: that one is mediump in
  // these shaders, and a card that keeps mediump in 16 bits rounds a pixel's middle from 1024 on
  // (1025.5 becomes 1026), so every pass would read its neighbour there.
  const VERTEX = `
attribute vec2 a_pos;
uniform vec2 u_out;
varying highp vec2 v_px;
void main() {
  v_px = a_pos * u_out;
  gl_Position = vec4(a_pos * 2.0 - 1.0, 0.0, 1.0);
}`;

  const HEAD = `
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D u_src;
uniform vec2 u_size;
varying highp vec2 v_px;   // the fragment's place in pixels of the target
vec4 cell(vec2 p) { return texture2D(u_src, (clamp(floor(p), vec2(0.0), u_size - 1.0) + 0.5) / u_size); }
vec2 here() { return floor(v_px); }
// The bytes a texel holds, 0 to 255 as whole numbers. The blur's passes add them up with whole
// weights, as the export's integer sums do: every sum stays below 2^24, so a float holds it
// exactly, and each pass stores the very bytes the export's pass makes.
vec4 bytes(vec2 p) { return floor(cell(p) * 255.0 + 0.5); }
`;

  // Each pass: its fragment body and its own uniforms (looked up once).
  const PASSES = {
    first: {
      uniforms: ['u_work', 'u_org', 'u_four'],
      body: `
uniform vec2 u_work; uniform vec2 u_org; uniform float u_four;
vec4 look(vec2 px) {
  vec2 t = px / u_work;
  vec2 half_texel = 0.5 / u_size;
  return texture2D(u_src, clamp(t, half_texel, 1.0 - half_texel));
}
void main() {
  vec2 px = u_org + here() + 0.5;
  if (u_four > 0.5) {
    gl_FragColor = (look(px + vec2(-0.25, -0.25)) + look(px + vec2(0.25, -0.25)) +
                    look(px + vec2(-0.25, 0.25)) + look(px + vec2(0.25, 0.25))) * 0.25;
  } else {
    gl_FragColor = look(px);
  }
}`,
    },
    copy: {
      uniforms: ['u_corner'],
      body: `
uniform vec2 u_corner;
void main() { gl_FragColor = cell(here() + u_corner); }`,
    },
    halve: {
      uniforms: [],
      body: `
void main() {
  vec2 p = here() * 2.0;
  vec4 sum = bytes(p) + bytes(p + vec2(1.0, 0.0)) + bytes(p + vec2(0.0, 1.0)) + bytes(p + vec2(1.0, 1.0));
  gl_FragColor = floor((sum + 2.0) * 0.25) / 255.0;
}`,
    },
    gauss: {
      uniforms: ['u_w', 'u_step'],
      body: `
uniform float u_w[${TAPS}]; uniform vec2 u_step;  // weights in 65536ths
void main() {
  vec4 sum = vec4(32768.0);
  for (int k = 0; k < ${TAPS}; k++) sum += bytes(here() + u_step * float(k - 8)) * u_w[k];
  gl_FragColor = floor(sum / 65536.0) / 255.0;
}`,
    },
    grow: {
      uniforms: ['u_factor', 'u_small'],
      body: `
uniform float u_factor; uniform vec2 u_small;
void main() {
  vec2 at = clamp((here() + 0.5) / u_factor - 0.5, vec2(0.0), u_small - 1.0);
  vec2 i = floor(at);
  vec2 f = floor((at - i) * 256.0 + 0.5), g = 256.0 - f;  // in 256ths
  vec4 top = bytes(i) * g.x + bytes(i + vec2(1.0, 0.0)) * f.x;
  vec4 low = bytes(i + vec2(0.0, 1.0)) * g.x + bytes(i + vec2(1.0, 1.0)) * f.x;
  gl_FragColor = floor((top * g.y + low * f.y + 32768.0) / 65536.0) / 255.0;
}`,
    },
    sharpen: {
      uniforms: ['u_n', 'u_f', 'u_k'],
      body: `
uniform float u_n; uniform float u_f; uniform float u_k;
void main() {
  vec2 h = here();
  float f = floor(u_f * 256.0 + 0.5), g = 256.0 - f;  // the outer and inner weights in 256ths
  vec4 sum = vec4(0.0);
  for (int j = 0; j < 4; j++) {
    float dx = j == 0 ? -u_n - 1.0 : j == 1 ? -u_n : j == 2 ? u_n : u_n + 1.0;
    float kx = (j == 0 || j == 3) ? f : g;
    vec4 column = (bytes(h + vec2(dx, -u_n - 1.0)) + bytes(h + vec2(dx, u_n + 1.0))) * f +
                  (bytes(h + vec2(dx, -u_n)) + bytes(h + vec2(dx, u_n))) * g;
    sum += column * kx;
  }
  vec4 c = bytes(h);
  vec3 mean = sum.rgb * (1.0 / 262144.0);
  gl_FragColor = vec4(floor(clamp((c.rgb - mean) * u_k + c.rgb + 0.5, 0.0, 255.0)), c.a) / 255.0;
}`,
    },
    bright: {
      uniforms: [],
      body: `
void main() {
  vec4 c = bytes(here());
  float y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
  float k = clamp(2.0 * y / 255.0 - 1.0, 0.0, 1.0);
  gl_FragColor = vec4(floor(clamp(c.rgb * k + 0.5, 0.0, 255.0)), c.a) / 255.0;
}`,
    },
    glow: {
      uniforms: ['u_soft', 'u_glow'],
      body: `
uniform sampler2D u_soft; uniform float u_glow;
void main() {
  vec4 c = bytes(here());
  vec3 g = floor(texture2D(u_soft, (here() + 0.5) / u_size).rgb * 255.0 + 0.5);
  gl_FragColor = vec4(floor(clamp(c.rgb + (1.0 - c.rgb / 255.0) * (g * u_glow) + 0.5, 0.0, 255.0)), c.a) / 255.0;
}`,
    },
    pixel: {
      // The cells and their sample places come from a table made with the export's own sums in
      // double precision (u_taps: 1024 entries a row, each a 16-bit number in red and green), so a
      // sample that falls exactly on a pixel edge lands on the same pixel as in the export.
      uniforms: ['u_box', 'u_shape', 'u_taps', 'u_from', 'u_parts'],
      body: `
uniform vec4 u_box; uniform float u_shape; uniform sampler2D u_taps; uniform vec2 u_from;
uniform vec4 u_parts; // where the tables start: row cells, column samples, row samples; rows of the texture
float entry(float i) {
  vec4 t = texture2D(u_taps, (vec2(mod(i, 1024.0), floor(i / 1024.0)) + 0.5) / vec2(1024.0, u_parts.w));
  return floor(t.r * 255.0 + 0.5) + 256.0 * floor(t.g * 255.0 + 0.5);
}
void main() {
  vec2 q = (v_px - u_box.xy) / u_box.zw;
  bool keep = u_shape > 0.5 ? dot(q, q) <= 1.0 : max(abs(q.x), abs(q.y)) <= 1.0;
  if (!keep) discard;
  vec2 h = here() - u_from;
  float i = entry(h.x), j = entry(u_parts.x + h.y);
  vec4 sum = vec4(0.0);
  for (int a = 0; a < 4; a++) for (int b = 0; b < 4; b++) {
    sum += cell(vec2(entry(u_parts.y + i * 4.0 + float(b)), entry(u_parts.z + j * 4.0 + float(a))));
  }
  gl_FragColor = sum / 16.0;
}`,
    },
    smooth: {
      uniforms: ['u_box', 'u_shape', 'u_corner'],
      body: `
uniform vec4 u_box; uniform float u_shape; uniform vec2 u_corner;
void main() {
  vec2 q = (v_px - u_box.xy) / u_box.zw;
  bool keep = u_shape > 0.5 ? dot(q, q) <= 1.0 : max(abs(q.x), abs(q.y)) <= 1.0;
  if (!keep) discard;
  gl_FragColor = cell(here() - u_corner);
}`,
    },
  };

  // The export's blur weights: 17 numbers, weight ÷ 65536, the middle at place 8.
  function weights(s) {
    const r = Math.min(8, Math.max(1, Math.ceil(2.5 * s) || 1));
    const raw = [];
    let sum = 0;
    for (let k = -r; k <= r; k++) { const v = Math.exp(-(k * k) / (2 * s * s)); raw.push(v); sum += v; }
    const w = raw.map((v) => jsRound(v / sum * 65536));
    const total = w.reduce((a, b) => a + b, 0);
    w[r] += 65536 - total;
    const out = new Float32Array(TAPS);
    for (let k = -r; k <= r; k++) out[8 + k] = w[k + r] / 65536;
    return out;
  }
  // Halves away from zero, as the export rounds.
  const jsRound = (v) => (v < 0 ? -Math.round(-v) : Math.round(v));
  function halvings(sigma) {
    let n = 0;
    for (let k = 0; k < HALVINGS; k++) if (3 * 2 ** k < sigma) n++;
    return n;
  }
  function sharpenStep(side) {
    const d = Math.max(0.5, side / 720);
    let n = Math.floor(d), f = jsRound((d - n) * 256);
    if (f >= 256) { n += 1; f = 0; }
    return { n, f };
  }
  function cropRect(W, H, crop) {
    const c = crop || {};
    const l = c.l || 0, t = c.t || 0, r = c.r || 0, b = c.b || 0;
    const clampI = (v, a, z) => Math.min(Math.max(v, a), z);
    const x0 = clampI(Math.floor(l * W + 0.000001), 0, W - 1), y0 = clampI(Math.floor(t * H + 0.000001), 0, H - 1);
    const x1 = clampI(Math.ceil((1 - r) * W - 0.000001), x0 + 1, W), y1 = clampI(Math.ceil((1 - b) * H - 0.000001), y0 + 1, H);
    const side = Math.min(Math.max(1 - l - r, 0.001) * W, Math.max(1 - t - b, 0.001) * H);
    return { x0, y0, w: x1 - x0, h: y1 - y0, side };
  }
  // A hide's box in crop pixels and the columns and rows it touches.
  function hideBox(box, W, H, x0, y0, w, h) {
    const cx = box.x * W - x0, cy = box.y * H - y0, hw = box.w * W / 2, hh = box.h * H / 2;
    const clampI = (v, z) => Math.min(Math.max(v, 0), z);
    const c0 = clampI(Math.floor(cx - hw), w), c1 = clampI(Math.ceil(cx + hw), w);
    const r0 = clampI(Math.floor(cy - hh), h), r1 = clampI(Math.ceil(cy + hh), h);
    return { cx, cy, hw, hh, m: 2 * Math.min(hw, hh), c0, c1, r0, r1 };
  }

  // A pixelated hide's cells as the export finds them: the cell of each column and row of the box
  // (counted from its first one) and the four sample places of each cell across and down.
  function pixelTaps(b, cells, w, h) {
    const size = Math.max(b.m / cells, 1);
    const Q = [0.125, 0.375, 0.625, 0.875];
    const clampIndex = (v, len) => { const f = Math.floor(v); return f > 0 ? Math.min(f, len - 1) : 0; };
    const i0 = Math.floor((b.c0 + 0.5 - b.cx) / size), j0 = Math.floor((b.r0 + 0.5 - b.cy) / size);
    const values = [];
    let ni = 0, nj = 0;
    for (let x = b.c0; x < b.c1; x++) { const i = Math.floor((x + 0.5 - b.cx) / size) - i0; values.push(i); ni = Math.max(ni, i + 1); }
    const rowCells = values.length;
    for (let y = b.r0; y < b.r1; y++) { const j = Math.floor((y + 0.5 - b.cy) / size) - j0; values.push(j); nj = Math.max(nj, j + 1); }
    const colTaps = values.length;
    for (let i = 0; i < ni; i++) for (const q of Q) values.push(clampIndex((i0 + i + q) * size + b.cx, w));
    const rowTaps = values.length;
    for (let j = 0; j < nj; j++) for (const q of Q) values.push(clampIndex((j0 + j + q) * size + b.cy, h));
    return { values, rowCells, colTaps, rowTaps };
  }

  // The work size as the card can hold it: a side past the card's largest is brought down to it,
  // the other in proportion (floor(side × largest ÷ longer side)), as a picture is before it is
  // sent. The crop and the hides are fractions and the blur follows the shorter side, so the
  // picture is worked the same, only with fewer pixels. A size that is not one is refused.
  function fitted(size, maxSide) {
    const [W, H] = (Array.isArray(size) ? size : []).map((v) => Math.round(v));
    if (!(W >= 1 && H >= 1 && Number.isFinite(W) && Number.isFinite(H))) throw new Error(`the work size ${W} x ${H} is not one`);
    const f = maxSide / Math.max(W, H);
    if (f >= 1) return [W, H];
    return [Math.max(1, Math.floor(W * f)), Math.max(1, Math.floor(H * f))];
  }

  function create(gl) {
    const fb = gl.createFramebuffer();
    const maxSide = gl.getParameter(gl.MAX_TEXTURE_SIZE) || 4096;
    const programs = new Map();
    const free = new Map();   // "WxH" → [texture]
    let held = [];
    let freeCount = 0;

    function program(name) {
      if (programs.has(name)) return programs.get(name);
      const pass = PASSES[name];
      const shader = (type, text) => {
        const s = gl.createShader(type);
        gl.shaderSource(s, text);
        gl.compileShader(s);
        if (!gl.getShaderParameter(s, gl.COMPILE_STATUS) && !gl.isContextLost()) {
          const log = gl.getShaderInfoLog(s);
          gl.deleteShader(s);
          throw new Error(`the ${name} pass did not compile: ${log}`);
        }
        return s;
      };
      const p = gl.createProgram();
      gl.attachShader(p, shader(gl.VERTEX_SHADER, VERTEX));
      gl.attachShader(p, shader(gl.FRAGMENT_SHADER, HEAD + pass.body));
      gl.bindAttribLocation(p, 0, 'a_pos');
      gl.linkProgram(p);
      if (!gl.getProgramParameter(p, gl.LINK_STATUS) && !gl.isContextLost()) {
        throw new Error(`the ${name} pass did not link: ${gl.getProgramInfoLog(p)}`);
      }
      const at = { p, u_src: gl.getUniformLocation(p, 'u_src'), u_size: gl.getUniformLocation(p, 'u_size'),
        u_out: gl.getUniformLocation(p, 'u_out') };
      for (const u of pass.uniforms) at[u] = gl.getUniformLocation(p, u);
      programs.set(name, at);
      return at;
    }

    function take(w, h) {
      const key = w + 'x' + h;
      const list = free.get(key);
      let t;
      if (list && list.length) { t = list.pop(); freeCount--; } else {
        t = { tex: gl.createTexture(), w, h };
        gl.bindTexture(gl.TEXTURE_2D, t.tex);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      }
      held.push(t);
      return t;
    }

    // One pass from `from` ({tex, w, h}) into `to`; `set` gives the pass's other numbers and
    // `only` limits the drawing to a rectangle of `to`.
    function pass(name, from, to, set, only) {
      const at = program(name);
      gl.useProgram(at.p);
      gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, to.tex, 0);
      gl.viewport(0, 0, to.w, to.h);
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, from.tex);
      gl.uniform1i(at.u_src, 0);
      gl.uniform2f(at.u_size, from.w, from.h);
      gl.uniform2f(at.u_out, to.w, to.h);
      if (set) set(at);
      if (only) { gl.enable(gl.SCISSOR_TEST); gl.scissor(only[0], only[1], only[2], only[3]); }
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      if (only) gl.disable(gl.SCISSOR_TEST);
    }

    // The pixel pass's table as a texture 1024 wide (one kept and grown as needed).
    let tapTex = null;
    function tapTexture(values) {
      const rows = Math.max(1, Math.ceil(values.length / 1024));
      const bytes = new Uint8Array(1024 * rows * 4);
      for (let i = 0; i < values.length; i++) { bytes[4 * i] = values[i] & 255; bytes[4 * i + 1] = values[i] >> 8; }
      if (!tapTex) {
        tapTex = { tex: gl.createTexture(), h: 0 };
        gl.bindTexture(gl.TEXTURE_2D, tapTex.tex);
        for (const [k, v] of [[gl.TEXTURE_MIN_FILTER, gl.NEAREST], [gl.TEXTURE_MAG_FILTER, gl.NEAREST],
          [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]]) gl.texParameteri(gl.TEXTURE_2D, k, v);
      }
      gl.bindTexture(gl.TEXTURE_2D, tapTex.tex);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 1024, rows, 0, gl.RGBA, gl.UNSIGNED_BYTE, bytes);
      tapTex.h = rows;
      return tapTex;
    }

    function soften(p, sigma) {
      if (!(sigma >= 0.35)) return p;
      const n = halvings(sigma), F = 2 ** n;
      let cur = p;
      for (let i = 0; i < n; i++) {
        const half = take(Math.ceil(cur.w / 2), Math.ceil(cur.h / 2));
        pass('halve', cur, half);
        cur = half;
      }
      const w = weights(sigma / F);
      const across = take(cur.w, cur.h), down = take(cur.w, cur.h);
      const whole = w.map((v) => Math.round(v * 65536));
      pass('gauss', cur, across, (at) => { gl.uniform1fv(at.u_w, whole); gl.uniform2f(at.u_step, 1, 0); });
      pass('gauss', across, down, (at) => { gl.uniform1fv(at.u_w, whole); gl.uniform2f(at.u_step, 0, 1); });
      if (n === 0) return down;
      const out = take(p.w, p.h);
      pass('grow', down, out, (at) => { gl.uniform1f(at.u_factor, F); gl.uniform2f(at.u_small, down.w, down.h); });
      return out;
    }

    // One hide into `out`, reading the picture `p` as it was before any hide.
    function hide(box, p, out, W, H, x0, y0) {
      const b = hideBox(box, W, H, x0, y0, p.w, p.h);
      if (b.c0 >= b.c1 || b.r0 >= b.r1) return;
      const only = [b.c0, b.r0, b.c1 - b.c0, b.r1 - b.r0];
      const shape = box.shape === 'ellipse' ? 1 : 0;
      if (box.kind !== 'blur') {
        const t = pixelTaps(b, jsRound(8 - 5 * box.strength), p.w, p.h);
        const taps = tapTexture(t.values);
        pass('pixel', p, out, (at) => {
          gl.uniform4f(at.u_box, b.cx, b.cy, b.hw, b.hh);
          gl.uniform1f(at.u_shape, shape);
          gl.activeTexture(gl.TEXTURE1);
          gl.bindTexture(gl.TEXTURE_2D, taps.tex);
          gl.uniform1i(at.u_taps, 1);
          gl.activeTexture(gl.TEXTURE0);
          gl.uniform2f(at.u_from, b.c0, b.r0);
          gl.uniform4f(at.u_parts, t.rowCells, t.colTaps, t.rowTaps, taps.h);
        }, only);
        return;
      }
      const sigma = b.m * (0.18 + 0.22 * box.strength), grown = Math.ceil(2.5 * sigma);
      const clampI = (v, z) => Math.min(Math.max(v, 0), z);
      const g0 = clampI(Math.floor(b.cx - b.hw - grown), p.w), g1 = clampI(Math.ceil(b.cx + b.hw + grown), p.w);
      const h0 = clampI(Math.floor(b.cy - b.hh - grown), p.h), h1 = clampI(Math.ceil(b.cy + b.hh + grown), p.h);
      const region = take(g1 - g0, h1 - h0);
      pass('copy', p, region, (at) => gl.uniform2f(at.u_corner, g0, h0));
      const soft = soften(region, sigma);
      pass('smooth', soft, out, (at) => {
        gl.uniform4f(at.u_box, b.cx, b.cy, b.hw, b.hh);
        gl.uniform1f(at.u_shape, shape);
        gl.uniform2f(at.u_corner, g0, h0);
      }, only);
    }

    function run(picture, job) {
      gl.disable(gl.BLEND);
      try {
        const [W, H] = fitted(job.size, maxSide);
        const { x0, y0, w, h, side } = cropRect(W, H, job.crop);
        const src = { tex: picture.tex, w: picture.w, h: picture.h };
        let p = take(w, h);
        const four = !picture.small && Math.max(picture.w / W, picture.h / H) > 1.4;
        pass('first', src, p, (at) => {
          gl.uniform2f(at.u_work, W, H);
          gl.uniform2f(at.u_org, x0, y0);
          gl.uniform1f(at.u_four, four ? 1 : 0);
        });
        if (job.blur > 0) p = soften(p, 0.03 * job.blur * side);
        if (job.sharpen > 0) {
          const { n, f } = sharpenStep(side);
          const out = take(w, h);
          pass('sharpen', p, out, (at) => {
            gl.uniform1f(at.u_n, n);
            gl.uniform1f(at.u_f, f / 256);
            gl.uniform1f(at.u_k, 1.5 * job.sharpen);
          });
          p = out;
        }
        if (job.glow > 0) {
          const bright = take(w, h);
          pass('bright', p, bright);
          const soft = soften(bright, 0.025 * side);
          const out = take(w, h);
          pass('glow', p, out, (at) => {
            gl.activeTexture(gl.TEXTURE1);
            gl.bindTexture(gl.TEXTURE_2D, soft.tex);
            gl.uniform1i(at.u_soft, 1);
            gl.uniform1f(at.u_glow, job.glow);
            gl.activeTexture(gl.TEXTURE0);
          });
          p = out;
        }
        const hides = Array.isArray(job.hides) ? job.hides : [];
        if (hides.length) {
          const out = take(w, h);
          pass('copy', p, out, (at) => gl.uniform2f(at.u_corner, 0, 0));
          for (const box of hides) hide(box, p, out, W, H, x0, y0);
          p = out;
        }
        return { tex: p.tex, x0, y0, w, h, W, H };
      } finally {
        gl.bindFramebuffer(gl.FRAMEBUFFER, null);
        gl.enable(gl.BLEND);
      }
    }

    function done() {
      for (const t of held) {
        const key = t.w + 'x' + t.h;
        if (!free.has(key)) free.set(key, []);
        free.get(key).push(t);
        freeCount++;
      }
      held = [];
      if (freeCount > POOL_MOST) {
        for (const list of free.values()) for (const t of list) gl.deleteTexture(t.tex);
        free.clear();
        freeCount = 0;
      }
    }

    return { run, done, take, pass, soften, hide, pooled: () => freeCount };
  }

  const GLFx = { create, fitted, weights, halvings, sharpenStep, cropRect, hideBox, pixelTaps };
  if (typeof module === 'object' && module.exports) module.exports = GLFx;
  if (typeof window !== 'undefined') window.GLFx = GLFx;
})();
