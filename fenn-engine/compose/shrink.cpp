/*
 * Shrinks pictures by averaging the source area under each output pixel. shrink_picture_into gets
 * the size from shrink_size, prepares the output, builds a span table for each axis and has
 * run_bands pass row ranges to resample_pass. The bands share the job read-only and each writes
 * just its own rows, so they need no lock.
 */
#include "fenn-engine/compose/shrink.h"

#include <algorithm>
#include <cmath>

#include "fenn-engine/io/bands.h"
#include "fenn-engine/compose/num.h"

namespace fenn {

std::vector<SourceSpan> span_table(double scale, uint32_t source_len, uint64_t first_out, uint64_t end_out) {
  std::vector<SourceSpan> spans;
  spans.reserve(end_out > first_out ? end_out - first_out : 0);
  const double n = double(source_len);
  for (uint64_t i = first_out; i < end_out; ++i) {
    // Shrinking 5 pixels to 2 gives scale 2.5: output 0 covers 0 to 2.5 with weights 0.4, 0.4,
    // 0.2, and output 1 starts at pixel 2 with 0.2, 0.4, 0.4.
    double lo = double(i) * scale;
    double hi = std::min(double(i + 1) * scale, n);
    SourceSpan s;
    s.first = sat_u64(lo);
    uint64_t end = std::min<uint64_t>(sat_u64(std::ceil(hi)), source_len);
    if (end < s.first + 1) end = s.first + 1;
    // Dividing by the footprint after hi is cut at the source's edge keeps the weights adding up
    // to about 1.
    const float div = float(hi - lo);
    s.weights.reserve(end - s.first);
    for (uint64_t k = s.first; k < end; ++k) {
      double overlap = std::max(0.0, std::min(hi, double(k + 1)) - std::max(lo, double(k)));
      s.weights.push_back(float(overlap) / div);
    }
    spans.push_back(std::move(s));
  }
  return spans;
}

void resample_pass(const ShrinkJob& job, uint64_t row0, uint64_t rows, uint8_t* out) {
  const Picture& src = *job.source;
  const uint64_t W = src.width;
  const bool opaque = src.opaque;
  std::vector<float> acc(W * 4);
  for (uint64_t r = 0; r < rows; ++r) {
    const SourceSpan& ys = job.y_spans[row0 + r];
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (size_t j = 0; j < ys.weights.size(); ++j) {
      const float wy = ys.weights[j];
      const uint8_t* s = src.bytes.data() + (ys.first + j) * src.stride;
      // Without transparency the four channels are averaged alike, which skips the alpha weighting
      // and the division later on.
      if (opaque) {
        for (uint64_t k = 0; k < 4 * W; ++k) acc[k] += float(s[k]) * wy;
      } else {
        for (uint64_t x = 0; x < W; ++x) {
          const uint8_t* p = s + 4 * x;
          float* a = acc.data() + 4 * x;
          float aw = float(p[3]) * wy;
          a[0] += float(p[0]) * aw;
          a[1] += float(p[1]) * aw;
          a[2] += float(p[2]) * aw;
          a[3] += aw;
        }
      }
    }
    uint8_t* o = out + r * 4 * uint64_t(job.out_width);
    for (uint64_t x = 0; x < job.out_width; ++x) {
      const SourceSpan& xs = job.x_spans[x];
      float v[4] = {0, 0, 0, 0};
      for (size_t j = 0; j < xs.weights.size(); ++j) {
        const float wx = xs.weights[j];
        const float* a = acc.data() + 4 * (xs.first + j);
        for (int c = 0; c < 4; ++c) v[c] += wx * a[c];
      }
      // Divides the alpha weight back out. A pixel of red 200 and alpha 255 averaged equally with
      // a clear one sums to 200 × 127.5 over 127.5, so red stays 200 while alpha halves. With
      // alpha 0 the colour sums are 0 too and stay so.
      if (!opaque && v[3] > 0) {
        v[0] /= v[3];
        v[1] /= v[3];
        v[2] /= v[3];
      }
      // byte_of truncates, so the added half makes this round to nearest.
      for (int c = 0; c < 4; ++c) o[4 * x + uint64_t(c)] = byte_of(v[c] + 0.5f);
    }
  }
}

namespace {
uint32_t target_side(double target, uint32_t source) {
  uint64_t r = sat_u64(js_round(target));
  // The source limit comes last, so a side of 0 stays 0 rather than becoming 1.
  return uint32_t(std::min<uint64_t>(std::max<uint64_t>(r, 1), source));
}
}  // namespace

std::optional<Picture> shrink_picture(const Picture& picture, double target_w, double target_h, unsigned threads) {
  Picture out;
  if (!shrink_picture_into(picture, target_w, target_h, threads, out)) return std::nullopt;
  return out;
}

std::optional<ShrinkSize> shrink_size(uint32_t W, uint32_t H, double target_w, double target_h) {
  // Both sides must be close to keep the source: 1000 × 1000 toward 900 × 900 is kept, since 1035
  // ≥ 1000, but toward 900 × 800 it shrinks.
  if (target_w * 1.15 >= double(W) && target_h * 1.15 >= double(H)) return std::nullopt;
  return ShrinkSize{target_side(target_w, W), target_side(target_h, H)};
}

// `out` must not be the source picture itself, because its size and bytes are changed before the
// source is read.
bool shrink_picture_into(const Picture& picture, double target_w, double target_h, unsigned threads, Picture& out) {
  const uint32_t W = picture.width, H = picture.height;
  const std::optional<ShrinkSize> size = shrink_size(W, H, target_w, target_h);
  if (!size) return false;
  const uint32_t w2 = size->w, h2 = size->h;
  out.width = w2;
  out.height = h2;
  out.stride = 4 * size_t(w2);
  out.opaque = picture.opaque;
  out.bytes.resize(out.stride * h2);  // every row is written whole by its band
  // Leaving here also avoids 0 / 0 in the scales below.
  if (W == 0 || H == 0) return true;  // nothing to read: an empty picture (one side 0)
  ShrinkJob job;
  job.source = &picture;
  job.out_width = w2;
  job.x_spans = span_table(double(W) / double(w2), W, 0, w2);
  job.y_spans = span_table(double(H) / double(h2), H, 0, h2);
  uint8_t* base = out.bytes.data();
  run_bands(h2, threads, [&](size_t r0, size_t r1) { resample_pass(job, r0, r1 - r0, base + r0 * out.stride); });
  return true;
}

}  // namespace fenn
