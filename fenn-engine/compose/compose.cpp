/*
 * Turns each layer into a prepared record once, then paints the canvas rows in bands from those
 * records. Preparation picks one of three ways to fetch pixels, fixes the columns and rows a layer
 * may touch and drops layers that would draw nothing; painting relies on those ranges and does not
 * check them again. Within a row the layers go in list order, each one fetched, shaded if it has
 * shading, then blended with what already lies there. The records point back at the caller's
 * layers, so these must stay in place until the bands are done.
 */
#include "fenn-engine/compose/compose.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fenn-engine/io/bands.h"
#include "fenn-engine/compose/num.h"

namespace fenn {

namespace {

// The shave absorbs rounding: a left edge that comes out as 10.5000005 still takes pixel 10, whose
// centre is 10.5. A right edge goes through the same test as an exclusive end, so layers sharing
// an edge neither overlap nor leave a gap.
constexpr double kEdge = 0.000001;  // a pixel is covered when its centre lies inside, edges shaved by this

// First covered pixel index of an edge at `pos` (centre test), at least 0.
uint64_t covered_from(double pos) { return sat_u64(std::ceil(pos - 0.5 - kEdge)); }

// A source position along one axis for a layer coordinate u in −0.5..0.5 of the used
// rectangle [start, start + len): kept inside the rectangle (or at its middle when it is
// thinner than a pixel), then inside the picture's n pixels.
double source_pos(double u, double start, double len, uint32_t n) {
  double sx = start + len * (u + 0.5) - 0.5;
  // With start 3 and len 0.4 the middle is 2.7 and both limits become 2.7, so a thin rectangle
  // gives one position for every u and lo never passes hi.
  const double m = start + len / 2 - 0.5;
  const double lo = std::min(start, m), hi = std::max(start + len - 1, m);
  // Written as a negated test so that a NaN is replaced too; the test against 0 below does the
  // same if lo itself is NaN. The result can then be cast to an index, provided n is at least 1.
  if (!(sx >= lo)) sx = lo;
  if (sx > hi) sx = hi;
  if (!(sx >= 0)) sx = 0;
  if (sx > double(n - 1)) sx = double(n - 1);
  return sx;
}

}  // namespace

std::optional<PreparedLayer> prepare_layer(const Layer& layer, uint32_t W) {
  if (!layer.picture) return std::nullopt;
  const Picture& pic = *layer.picture;
  // A turn that is not a number has no place on the canvas: the layer draws nothing.
  if (!std::isfinite(layer.cx) || !std::isfinite(layer.cy) || !std::isfinite(layer.rot) || !(layer.w > 0) ||
      !(layer.h > 0) || !(layer.alpha > 0) || pic.width == 0 || pic.height == 0)
    return std::nullopt;
  PreparedLayer p;
  p.layer = &layer;
  p.flipH = layer.flipH;
  p.flipV = layer.flipV;
  // fmod keeps the sign, so −180 becomes 180 here and is still found to be a half turn.
  double a = std::fmod(layer.rot, 360.0);
  if (a < 0) a += 360;
  const bool half_turn = std::fabs(a - 180) < 1e-9;
  const bool upright = a < 1e-9 || half_turn;
  // A half turn equals mirroring both axes, which keeps the layer on the cheaper upright ways.
  if (half_turn) {
    p.flipH = !p.flipH;
    p.flipV = !p.flipV;
  }
  const PixelRect& cr = layer.crop;
  const uint32_t pw = pic.width, ph = pic.height;
  double s = 0, c = 1;
  if (upright) {
    const double left = layer.cx - layer.w / 2, right = layer.cx + layer.w / 2;
    const double top = layer.cy - layer.h / 2, bottom = layer.cy + layer.h / 2;
    p.x0 = covered_from(left);
    p.x1 = std::min<uint64_t>(covered_from(right), W);
    p.y0 = covered_from(top);
    // Not limited to the canvas height, which is unknown here; render_band only compares its own
    // rows with this range.
    p.y1 = covered_from(bottom);
    // Where the picture's column 0 and row 0 would fall on the canvas. With left 75 and a crop
    // starting at 10, ox is 65, so canvas column 75 reads source column 10.
    const double ox = left - cr.x, oy = top - cr.y;
    if (!p.flipH && !p.flipV && std::fabs(layer.w - cr.w) < 0.01 && std::fabs(layer.h - cr.h) < 0.01 &&
        std::fabs(ox - js_round(ox)) < 0.01 && std::fabs(oy - js_round(oy)) < 0.01) {
      // Whole offsets within 2^52 are exact in a double and leave room in 64 bits for the sides
      // added to them. A picture shifted further than that lies wholly off the canvas.
      constexpr double kExactReach = 4503599627370496.0;
      if (!(std::fabs(ox) <= kExactReach && std::fabs(oy) <= kExactReach)) return std::nullopt;
      p.way = Way::Exact;
      p.dx = int64_t(js_round(ox));
      p.dy = int64_t(js_round(oy));
      // Cuts the range to the picture's own pixels, because the exact copy reads without clamping.
      // With dx −20 and a width of 100, columns stop at 80 and column 0 reads source column 20.
      p.x0 = std::max<uint64_t>(p.x0, uint64_t(std::max<int64_t>(p.dx, 0)));
      p.x1 = std::min<uint64_t>(p.x1, uint64_t(std::max<int64_t>(p.dx + int64_t(pw), 0)));
      p.y0 = std::max<uint64_t>(p.y0, uint64_t(std::max<int64_t>(p.dy, 0)));
      p.y1 = std::min<uint64_t>(p.y1, uint64_t(std::max<int64_t>(p.dy + int64_t(ph), 0)));
    } else {
      p.way = Way::Table;
      if (p.x0 < p.x1) {
        p.taps.resize(p.x1 - p.x0);
        for (uint64_t x = p.x0; x < p.x1; ++x) {
          double u = (double(x) + 0.5 - layer.cx) / layer.w;
          if (p.flipH) u = -u;
          const double sx = source_pos(u, cr.x, cr.w, pw);
          const double i = std::floor(sx);
          const uint32_t iu = uint32_t(i);
          // A position of 4.25 gives offsets 16 and 20 and weight 64. In the last column the
          // second pixel is the first again, so nothing is read past the row.
          p.taps[x - p.x0] = {4 * iu, 4 * std::min(iu + 1, pw - 1), uint32_t(js_round((sx - i) * 256))};
        }
      }
    }
  } else {
    const double th = a * 0.017453292519943295;
    c = std::cos(th);
    s = std::sin(th);
    p.way = Way::Turned;
    p.c = c;
    p.s = s;
    // Half the height of the turned rectangle's bounding box, plus a row for the soft edge: 100 ×
    // 50 at 90 degrees gives 51. Columns stay at full width, since render_band narrows them row by
    // row.
    const double half = (layer.w * std::fabs(s) + layer.h * std::fabs(c)) / 2 + 1;
    p.y0 = sat_u64(std::floor(std::max(layer.cy - half, 0.0)));
    p.y1 = sat_u64(std::ceil(std::max(layer.cy + half, 0.0)));
    p.x0 = 0;
    p.x1 = W;
  }
  // Beyond this point the ranges are not empty, so a Table layer has at least one tap and
  // render_band may use front() and back().
  if (p.x0 >= p.x1 || p.y0 >= p.y1) return std::nullopt;
  p.shade = prepare_shade(layer, s, c, p.flipH, p.flipV);
  // An upright layer covers the same columns on every row it touches.
  if (p.way != Way::Turned) keep_vignette_rows(p.shade, p.x0, p.x1, p.y0, p.y1);
  p.alpha = float(std::min(layer.alpha, 1.0));
  return p;
}

void sample_span(const PreparedLayer& p, double lx, double ly, double coverage, uint8_t out[4]) {
  const Layer& L = *p.layer;
  const Picture& pic = *L.picture;
  double u = lx / L.w, v = ly / L.h;
  if (p.flipH) u = -u;
  if (p.flipV) v = -v;
  const double sx = source_pos(u, L.crop.x, L.crop.w, pic.width);
  const double sy = source_pos(v, L.crop.y, L.crop.h, pic.height);
  // Truncation equals floor here because source_pos never returns a negative.
  const uint64_t x = uint64_t(sx), y = uint64_t(sy);
  const uint64_t x1 = std::min<uint64_t>(x + 1, pic.width - 1), y1 = std::min<uint64_t>(y + 1, pic.height - 1);
  const float fx = float(sx - double(x)), fy = float(sy - double(y));
  const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
  const uint8_t* p00 = pic.bytes.data() + y * pic.stride + 4 * x;
  const uint8_t* p10 = pic.bytes.data() + y * pic.stride + 4 * x1;
  const uint8_t* p01 = pic.bytes.data() + y1 * pic.stride + 4 * x;
  const uint8_t* p11 = pic.bytes.data() + y1 * pic.stride + 4 * x1;
  float v4[4];
  if (pic.opaque) {
    for (int n = 0; n < 3; ++n)
      v4[n] = w00 * float(p00[n]) + w10 * float(p10[n]) + w01 * float(p01[n]) + w11 * float(p11[n]);
    v4[3] = 255;
  } else {
    // Each colour counts by its pixel's alpha, so clear pixels do not darken an edge: midway
    // between 200 at alpha 255 and a clear 0, the colour stays 200 and only alpha halves.
    const float a00 = w00 * float(p00[3]), a10 = w10 * float(p10[3]);
    const float a01 = w01 * float(p01[3]), a11 = w11 * float(p11[3]);
    const float S = a00 + a10 + a01 + a11;
    // With no alpha there is no colour to recover, and the division by S would fail.
    if (!(S > 0)) {
      std::memset(out, 0, 4);
      return;
    }
    for (int n = 0; n < 3; ++n)
      v4[n] = (a00 * float(p00[n]) + a10 * float(p10[n]) + a01 * float(p01[n]) + a11 * float(p11[n])) / S;
    v4[3] = S;
  }
  // Coverage scales alpha alone; the colours are not premultiplied, and blend_layer applies the
  // alpha later.
  v4[3] = v4[3] * float(coverage);
  for (int n = 0; n < 4; ++n) out[n] = byte_of(v4[n] + 0.5f);
}

void blend_layer(Blend mode, uint8_t* d, const uint8_t* s, uint64_t count, float alpha, bool opaque) {
  // Opacity in 1/65535, so 0.5 becomes 32768. Alpha must lie in 0..1: a larger weight would make
  // 65535 − w wrap around.
  const uint32_t w = uint32_t(std::floor(alpha * 65535.0f + 0.5f));
  if (mode == Blend::Normal) {
    if (opaque) {
      if (w >= 65535) {
        std::memcpy(d, s, 4 * count);
        return;
      }
      const uint32_t iw = 65535 - w;
      for (uint64_t i = 0; i < count; ++i)
        for (int n = 0; n < 3; ++n) {
          uint8_t& dv = d[4 * i + uint64_t(n)];
          // The two weights sum to 65535, so the sum stays below 2^24 and the result within a
          // byte. Laying 200 over 100 at weight 32768 gives 150.
          dv = uint8_t((w * s[4 * i + uint64_t(n)] + iw * dv + 32767) / 65535);
        }
      return;
    }
    for (uint64_t i = 0; i < count; ++i) {
      const uint32_t A = s[4 * i + 3];
      if (A == 0) continue;
      // Opacity and pixel alpha become one weight: full opacity with A 128 gives 32896.
      const uint32_t g = (w * A + 127) / 255, ig = 65535 - g;
      for (int n = 0; n < 3; ++n) {
        uint8_t& dv = d[4 * i + uint64_t(n)];
        dv = uint8_t((g * s[4 * i + uint64_t(n)] + ig * dv + 32767) / 65535);
      }
    }
    return;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t g = opaque ? w : (w * s[4 * i + 3] + 127) / 255;
    if (g == 0) continue;
    for (int n = 0; n < 3; ++n) {
      uint8_t& dv = d[4 * i + uint64_t(n)];
      const uint32_t sv = s[4 * i + uint64_t(n)], dd = dv;
      uint32_t x = 0;
      switch (mode) {
        // The weight is already applied to the added amount, so continue skips the mix after the
        // switch.
        case Blend::Add: dv = uint8_t(std::min<uint32_t>(dd + (g * sv + 32767) / 65535, 255)); continue;
        case Blend::Screen: x = std::min<uint32_t>(sv + dd - (sv * dd + 127) / 255, 255); break;
        case Blend::Multiply: x = (sv * dd + 127) / 255; break;
        case Blend::Overlay:
          // Dark canvas values multiply and bright ones screen: canvas 100 under 200 gives 157,
          // canvas 200 under 100 gives 188.
          x = dd < 128 ? (2 * sv * dd + 127) / 255 : 255 - ((255 - sv) * (510 - 2 * dd) + 127) / 255;
          x = std::min<uint32_t>(x, 255);
          break;
        case Blend::Normal: break;
      }
      dv = uint8_t((x * g + dd * (65535 - g) + 32767) / 65535);
    }
  }
}

void render_band(Picture& canvas, std::array<uint8_t, 3> rgb, const std::vector<PreparedLayer>& layers,
                 uint64_t row0, uint64_t row1, BandScratch& scratch) {
  const uint64_t W = canvas.width;
  // A layer that replaces whole pixels: laid plainly at full strength and opaque after its steps.
  auto replaces = [](const PreparedLayer& p) {
    const Picture& pic = *p.layer->picture;
    return p.way == Way::Exact && p.layer->blend == Blend::Normal && p.alpha >= 1.0f && pic.opaque &&
           (p.shade.stages.empty() || !p.shade.stagesAlpha);
  };
  // The background is left out where the first layer covers whole rows and replaces their pixels.
  const bool covered = !layers.empty() && replaces(layers.front()) && layers.front().x0 == 0 && layers.front().x1 == W;
  for (uint64_t y = row0; y < row1; ++y) {
    uint8_t* row = canvas.bytes.data() + y * canvas.stride;
    if (!(covered && y >= layers.front().y0 && y < layers.front().y1)) {
      for (uint64_t x = 0; x < W; ++x) {
        // Pixels are stored B, G, R, A, while rgb comes in as R, G, B.
        row[4 * x] = rgb[2];
        row[4 * x + 1] = rgb[1];
        row[4 * x + 2] = rgb[0];
        row[4 * x + 3] = 255;
      }
    }
    for (const PreparedLayer& p : layers) {
      if (y < p.y0 || y >= p.y1) continue;
      const Layer& L = *p.layer;
      const Picture& pic = *L.picture;
      const LayerShade& sh = p.shade;
      // True when the pixels are still opaque after shading, so blending may ignore their alpha
      // byte.
      const bool V = pic.opaque && (sh.stages.empty() || !sh.stagesAlpha);
      const uint64_t n = p.x1 - p.x0;
      uint8_t* dst = row + 4 * p.x0;
      auto grow = [&scratch](uint64_t bytes) {
        // The buffer never shrinks and keeps bytes of earlier rows, so each user must write all
        // the pixels it will blend.
        if (scratch.bytes.size() < bytes) scratch.bytes.resize(bytes, 0);
        return scratch.bytes.data();
      };
      switch (p.way) {
        case Way::Exact: {
          const uint8_t* src = pic.bytes.data() + uint64_t(int64_t(y) - p.dy) * pic.stride +
                               4 * uint64_t(int64_t(p.x0) - p.dx);
          if (!sh.shades()) {
            blend_layer(L.blend, dst, src, n, p.alpha, pic.opaque);
          } else if (replaces(p)) {
            // Shaded where it lands: the same bytes as shading a copy and laying it over.
            std::memcpy(dst, src, 4 * n);
            apply_look_and_grades(sh, dst, n, p.x0, y, true);
          } else {
            uint8_t* tmp = grow(4 * n);
            std::memcpy(tmp, src, 4 * n);
            apply_look_and_grades(sh, tmp, n, p.x0, y, pic.opaque);
            blend_layer(L.blend, dst, tmp, n, p.alpha, V);
          }
          break;
        }
        case Way::Table: {
          uint8_t* tmp = grow(4 * n);
          if (pic.opaque) {
            double v = (double(y) + 0.5 - L.cy) / L.h;
            if (p.flipV) v = -v;
            const double sy = source_pos(v, L.crop.y, L.crop.h, pic.height);
            const double jf = std::floor(sy);
            const uint64_t j = uint64_t(jf), j1 = std::min<uint64_t>(j + 1, pic.height - 1);
            const uint32_t wy = uint32_t(js_round((sy - jf) * 256)), gy = 256 - wy;
            // A flipped layer's taps run from right to left, so either end may hold the lowest
            // offset. The added 4 takes in the last pixel's bytes.
            const uint64_t lo = std::min(p.taps.front().a, p.taps.back().a);
            const uint64_t hi = std::max(p.taps.front().b, p.taps.back().b) + 4;
            if (scratch.row16.size() < hi) scratch.row16.resize(hi, 0);
            uint16_t* r16 = scratch.row16.data();
            const uint8_t* s0 = pic.bytes.data() + j * pic.stride;
            const uint8_t* s1 = pic.bytes.data() + j1 * pic.stride;
            // The weights sum to 256, so the largest value is 255 × 256 = 65280, which fits 16
            // bits. Blending the rows first spares repeating it for every tap.
            for (uint64_t k = lo; k < hi; ++k) r16[k] = uint16_t(s0[k] * gy + s1[k] * wy);
            for (uint64_t i = 0; i < n; ++i) {
              const ColumnTap& t = p.taps[i];
              const uint32_t wx = t.w, gx = 256 - t.w;
              for (uint32_t c = 0; c < 4; ++c)
                tmp[4 * i + c] = uint8_t((uint32_t(r16[t.a + c]) * gx + uint32_t(r16[t.b + c]) * wx + 32768) >> 16);
            }
            apply_look_and_grades(sh, tmp, n, p.x0, y, true);
            blend_layer(L.blend, dst, tmp, n, p.alpha, V);
          } else {
            const double ly = double(y) + 0.5 - L.cy;
            // Pixels with alpha need the alpha-weighted sampling, which the integer taps do not
            // do. Coverage is 1 because upright edges were settled by the centre test.
            for (uint64_t i = 0; i < n; ++i) sample_span(p, double(p.x0 + i) + 0.5 - L.cx, ly, 1.0, tmp + 4 * i);
            apply_look_and_grades(sh, tmp, n, p.x0, y, false);
            blend_layer(L.blend, dst, tmp, n, p.alpha, false);
          }
          break;
        }
        case Way::Turned: {
          const double dy = double(y) + 0.5 - L.cy, hw = L.w / 2, hh = L.h / 2;
          const double c = p.c, s = p.s;
          double start = double(p.x0), end = double(p.x1);
          // Dividing by a negative cosine or sine swaps the bounds, hence min and max. The extra
          // pixel each side guards against rounding; coverage decides the exact edge.
          auto narrow = [&](double b1, double b2) {
            start = std::max(start, std::min(b1, b2) - 1);
            end = std::min(end, std::max(b1, b2) + 1);
          };
          // Solves |c × dx + s × dy| ≤ hw + 0.5 for the column. When c is almost 0 the column has
          // no influence, so the whole row is in or out; break leaves only the switch and the next
          // layer follows.
          if (std::fabs(c) > 1e-9)
            narrow((-(hw + 0.5) - s * dy) / c + L.cx, (hw + 0.5 - s * dy) / c + L.cx);
          else if (std::fabs(s * dy) > hw + 0.5)
            break;
          if (std::fabs(s) > 1e-9)
            narrow((-(hh + 0.5) - c * dy) / -s + L.cx, (hh + 0.5 - c * dy) / -s + L.cx);
          else if (std::fabs(c * dy) > hh + 0.5)
            break;
          const uint64_t xa = sat_u64(std::floor(std::max(start, 0.0)));
          const uint64_t xb = std::min<uint64_t>(sat_u64(std::ceil(std::max(end, 0.0))), p.x1);
          if (xa >= xb) break;
          const uint64_t m = xb - xa;
          uint8_t* tmp = grow(4 * m);
          for (uint64_t i = 0; i < m; ++i) {
            const double dx = double(xa + i) + 0.5 - L.cx;
            const double lx = c * dx + s * dy, lyy = c * dy - s * dx;
            // The edge fades over one pixel: with hw 50, a centre at 50.25 gets 0.25. Multiplying
            // both axes fades the corners as well.
            const double cov = clamp_d(hw - std::fabs(lx) + 0.5, 0, 1) * clamp_d(hh - std::fabs(lyy) + 0.5, 0, 1);
            if (cov > 0)
              sample_span(p, lx, lyy, cov, tmp + 4 * i);
            else
              std::memset(tmp + 4 * i, 0, 4);
          }
          apply_look_and_grades(sh, tmp, m, xa, y, false);
          blend_layer(L.blend, row + 4 * xa, tmp, m, p.alpha, false);
          break;
        }
      }
    }
  }
}

void compose_frame(Picture& canvas, std::array<uint8_t, 3> rgb, const std::vector<Layer>& layers,
                   unsigned threads) {
  std::vector<PreparedLayer> prepared;
  prepared.reserve(layers.size());
  // Prepared before any band starts, so the bands only read the records. Dropped layers leave the
  // order of the others unchanged.
  for (const Layer& l : layers)
    if (auto p = prepare_layer(l, canvas.width)) prepared.push_back(std::move(*p));
  const uint64_t H = canvas.height;
  run_bands(H, threads, [&](uint64_t r0, uint64_t r1) {
    // Each band call has its own scratch, because bands may run at the same time.
    BandScratch scratch;
    render_band(canvas, rgb, prepared, r0, r1, scratch);
  });
  canvas.opaque = true;
}

}  // namespace fenn
