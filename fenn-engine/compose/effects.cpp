#include "fenn-engine/compose/effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fenn-engine/compose/bands.h"
#include "fenn-engine/compose/num.h"
#include "fenn-engine/project/picture.h"

namespace fenn {

namespace {
double crop_part(double v) { return std::isfinite(v) ? clamp_d(v, 0.0, 0.999) : 0.0; }
}  // namespace

FxRect fx_rect(uint32_t W, uint32_t H, double l, double t, double r, double b) {
  l = crop_part(l);
  t = crop_part(t);
  r = crop_part(r);
  b = crop_part(b);
  FxRect rc;
  const uint64_t w64 = W, h64 = H;
  rc.x0 = std::min<uint64_t>(sat_u64(std::floor(l * W + 0.000001)), w64 ? w64 - 1 : 0);
  rc.y0 = std::min<uint64_t>(sat_u64(std::floor(t * H + 0.000001)), h64 ? h64 - 1 : 0);
  const uint64_t x1 = sat_u64(std::ceil((1 - r) * W - 0.000001));
  const uint64_t y1 = sat_u64(std::ceil((1 - b) * H - 0.000001));
  rc.w = x1 > rc.x0 ? std::min(x1, w64) - rc.x0 : 1;
  rc.h = y1 > rc.y0 ? std::min(y1, h64) - rc.y0 : 1;
  rc.side = std::min(std::max(1 - l - r, 0.001) * W, std::max(1 - t - b, 0.001) * H);
  return rc;
}

SharpenStep sharpen_step(double side) {
  const double d = std::max(side / 720.0, 0.5);
  const double n = std::floor(d);
  SharpenStep s{uint32_t(n), uint32_t(js_round((d - n) * 256.0))};
  if (s.f >= 256) {
    s.n += 1;
    s.f = 0;
  }
  return s;
}

void first_pass(const Picture& src, const FxRect& rc, WorkPicture& out, uint64_t row0, uint64_t row1) {
  for (uint64_t y = row0; y < row1; ++y) {
    const uint8_t* s = src.bytes.data() + (rc.y0 + y) * src.stride + 4 * rc.x0;
    uint8_t* o = out.row(y);
    if (src.opaque) {
      std::memcpy(o, s, 4 * rc.w);
      continue;
    }
    for (uint64_t x = 0; x < rc.w; ++x) {
      const uint32_t a = s[4 * x + 3];
      for (int c = 0; c < 3; ++c) o[4 * x + uint64_t(c)] = uint8_t((s[4 * x + uint64_t(c)] * a + 127) / 255);
      o[4 * x + 3] = uint8_t(a);
    }
  }
}

void sharpen_pass(const WorkPicture& src, SharpenStep st, float k, WorkPicture& out, uint64_t row0,
                  uint64_t row1) {
  const int64_t w = int64_t(src.width), h = int64_t(src.height);
  const int64_t n = st.n;
  const uint32_t f = st.f, g = 256 - st.f;
  const uint64_t bytes = 4 * src.width;
  std::vector<uint32_t> V(bytes);
  auto row_at = [&](int64_t y) { return src.row(uint64_t(std::clamp<int64_t>(y, 0, h - 1))); };
  for (uint64_t yu = row0; yu < row1; ++yu) {
    const int64_t y = int64_t(yu);
    const uint8_t* a = row_at(y - n - 1);
    const uint8_t* b = row_at(y + n + 1);
    const uint8_t* c = row_at(y - n);
    const uint8_t* d = row_at(y + n);
    for (uint64_t j = 0; j < bytes; ++j) V[j] = (uint32_t(a[j]) + b[j]) * f + (uint32_t(c[j]) + d[j]) * g;
    const uint8_t* p = src.row(yu);
    uint8_t* o = out.row(yu);
    for (int64_t x = 0; x < w; ++x) {
      const uint64_t x0 = uint64_t(std::clamp<int64_t>(x - n - 1, 0, w - 1));
      const uint64_t x1 = uint64_t(std::clamp<int64_t>(x + n + 1, 0, w - 1));
      const uint64_t x2 = uint64_t(std::clamp<int64_t>(x - n, 0, w - 1));
      const uint64_t x3 = uint64_t(std::clamp<int64_t>(x + n, 0, w - 1));
      const uint64_t at = 4 * uint64_t(x);
      for (int ch = 0; ch < 3; ++ch) {
        const uint32_t S = (V[4 * x0 + uint64_t(ch)] + V[4 * x1 + uint64_t(ch)]) * f +
                           (V[4 * x2 + uint64_t(ch)] + V[4 * x3 + uint64_t(ch)]) * g;
        const float mean = float(S) * (1.0f / 262144.0f);
        const float cv = float(p[at + uint64_t(ch)]);
        o[at + uint64_t(ch)] = byte_of((cv - mean) * k + cv + 0.5f);
      }
      o[at + 3] = p[at + 3];
    }
  }
}

void bright_pass(const WorkPicture& src, WorkPicture& out, uint64_t row0, uint64_t row1) {
  for (uint64_t y = row0; y < row1; ++y) {
    const uint8_t* p = src.row(y);
    uint8_t* o = out.row(y);
    for (uint64_t x = 0; x < src.width; ++x) {
      const uint8_t* s = p + 4 * x;
      const float Y = 0.299f * float(s[2]) + 0.587f * float(s[1]) + 0.114f * float(s[0]);
      const float factor = std::min(std::max(2.0f * Y / 255.0f - 1.0f, 0.0f), 1.0f);
      o[4 * x] = byte_clamped(float(s[0]) * factor + 0.5f);
      o[4 * x + 1] = byte_clamped(float(s[1]) * factor + 0.5f);
      o[4 * x + 2] = byte_clamped(float(s[2]) * factor + 0.5f);
      o[4 * x + 3] = s[3];
    }
  }
}

std::vector<uint8_t> glow_table(float glow) {
  std::vector<uint8_t> t(65536);
  for (uint32_t c = 0; c < 256; ++c) {
    const float cv = float(c);
    const float room = 1.0f - cv / 255.0f;
    for (uint32_t g = 0; g < 256; ++g) t[c * 256 + g] = byte_of(cv + room * (float(g) * glow) + 0.5f);
  }
  return t;
}

void glow_pass(const WorkPicture& src, const WorkPicture& soft, const std::vector<uint8_t>& table, WorkPicture& out,
               uint64_t row0, uint64_t row1) {
  const uint8_t* t = table.data();
  for (uint64_t y = row0; y < row1; ++y) {
    const uint8_t* p = src.row(y);
    const uint8_t* q = soft.row(y);
    uint8_t* o = out.row(y);
    for (uint64_t x = 0; x < src.width; ++x) {
      const uint64_t i = 4 * x;
      o[i] = t[uint32_t(p[i]) * 256 + q[i]];
      o[i + 1] = t[uint32_t(p[i + 1]) * 256 + q[i + 1]];
      o[i + 2] = t[uint32_t(p[i + 2]) * 256 + q[i + 2]];
      o[i + 3] = p[i + 3];
    }
  }
}

namespace {
// Work rows [r0, r1) over the result at the crop's place, straight again unless opaque.
void write_back(const WorkPicture& work, const FxRect& rc, bool opaque, Picture& out, uint64_t r0, uint64_t r1) {
  for (uint64_t y = r0; y < r1; ++y) {
    uint8_t* o = out.bytes.data() + (rc.y0 + y) * out.stride + 4 * rc.x0;
    const uint8_t* s = work.row(y);
    if (opaque) {
      std::memcpy(o, s, 4 * rc.w);
      continue;
    }
    for (uint64_t x = 0; x < rc.w; ++x) {
      const uint32_t a = s[4 * x + 3];
      for (int c = 0; c < 3; ++c)
        o[4 * x + uint64_t(c)] = a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, (s[4 * x + uint64_t(c)] * 255 + a / 2) / a));
      o[4 * x + 3] = uint8_t(a);
    }
  }
}
}  // namespace

Picture apply_fx(const Picture& picture, const Crop& crop, const FxJob& job, unsigned threads) {
  return apply_fx_sides(picture, crop.l, crop.t, crop.r, crop.b, job, threads);
}

Picture apply_fx_sides(const Picture& picture, double l, double t, double r, double b, const FxJob& job,
                       unsigned threads) {
  const uint32_t W = picture.width, H = picture.height;
  Picture out;
  out.width = W;
  out.height = H;
  out.stride = 4 * size_t(W);
  out.opaque = picture.opaque;
  if (picture.stride == out.stride && picture.bytes.size() == out.stride * H) {
    out.bytes = picture.bytes;
  } else {
    out.bytes.assign(out.stride * H, 0);
    for (uint32_t y = 0; y < H; ++y)
      std::memcpy(out.bytes.data() + y * out.stride, picture.bytes.data() + y * picture.stride, out.stride);
  }
  if (W == 0 || H == 0) return out;

  const FxRect rc = fx_rect(W, H, l, t, r, b);
  WorkPicture work(rc.w, rc.h);
  run_pass_bands(rc.w, rc.h, threads, [&](uint64_t r0, uint64_t r1) { first_pass(picture, rc, work, r0, r1); });

  if (job.blur > 0) work = gaussian_blur_bands(work, job.blur * 0.03 * rc.side, threads);
  if (job.sharpen > 0) {
    const SharpenStep st = sharpen_step(rc.side);
    const float k = float(job.sharpen * 1.5);
    WorkPicture next(rc.w, rc.h);
    run_pass_bands(rc.w, rc.h, threads,
                   [&](uint64_t r0, uint64_t r1) { sharpen_pass(work, st, k, next, r0, r1); });
    work = std::move(next);
  }
  if (job.glow > 0) {
    WorkPicture soft;
    {
      WorkPicture bright(rc.w, rc.h);
      run_pass_bands(rc.w, rc.h, threads, [&](uint64_t r0, uint64_t r1) { bright_pass(work, bright, r0, r1); });
      soft = gaussian_blur_bands(bright, rc.side * 0.025, threads);
    }
    const std::vector<uint8_t> table = glow_table(float(job.glow));
    WorkPicture next(rc.w, rc.h);
    run_pass_bands(rc.w, rc.h, threads,
                   [&](uint64_t r0, uint64_t r1) { glow_pass(work, soft, table, next, r0, r1); });
    work = std::move(next);
  }
  if (!job.boxes.empty()) apply_hides(work, job.boxes, W, H, rc.x0, rc.y0, threads);

  // Write-back, straight again unless opaque.
  run_pass_bands(rc.w, rc.h, threads, [&](uint64_t r0, uint64_t r1) { write_back(work, rc, picture.opaque, out, r0, r1); });
  return out;
}

}  // namespace fenn

