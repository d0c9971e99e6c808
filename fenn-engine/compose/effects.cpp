/*
 * Runs a clip's effects on the crop rectangle of one picture, with the pixels outside the crop
 * copied straight from the source. The crop is loaded into a work picture with premultiplied
 * colours, passes through blur, sharpen, glow and hide boxes in that order, and is then divided by
 * alpha into the output. No pass here works in place: it reads one work picture and fills another
 * from the pool, so bands of rows can be worked apart. The AVX2 loops do the bulk of a row and
 * report where they stopped, and the plain loops finish it with the same arithmetic.
 */
#include "fenn-engine/compose/effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "fenn-engine/io/bands.h"
#include "fenn-engine/compose/num.h"
#include "fenn-engine/project/picture.h"

namespace fenn {

namespace {
// The 0.999 ceiling keeps 1 - v above zero, so one side alone can't crop away the whole picture.
double crop_part(double v) { return std::isfinite(v) ? clamp_d(v, 0.0, 0.999) : 0.0; }
}  // namespace

// Start edges round down and end edges round up, so a pixel the crop covers partly is included.
// The 0.000001 absorbs floating-point error: 0.29 * 100 comes out just under 29 and would
// otherwise floor to 28. With W = 1000, l = 0.1 and r = 0.25, x0 is 100, x1 is 750 and w is 650.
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
  // Crops that meet or cross leave one pixel instead of an unsigned wrap: W = 100 with l = r = 0.6
  // gives x0 = 60 and x1 = 40, so w = 1.
  rc.w = x1 > rc.x0 ? std::min(x1, w64) - rc.x0 : 1;
  rc.h = y1 > rc.y0 ? std::min(y1, h64) - rc.y0 : 1;
  // Taken from the fractions rather than from the rounded w and h, so effect sizes don't jump by
  // whole pixels; the 0.001 floor keeps it positive when opposite crops cross.
  rc.side = std::min(std::max(1 - l - r, 0.001) * W, std::max(1 - t - b, 0.001) * H);
  return rc;
}

// The distance is side / 720 pixels, at least half a pixel. A side of 1080 gives 1.5, so n = 1 and
// f = 128; any side up to 360 gives n = 0 and f = 128.
SharpenStep sharpen_step(double side) {
  const double d = std::max(side / 720.0, 0.5);
  const double n = std::floor(d);
  SharpenStep s{uint32_t(n), uint32_t(js_round((d - n) * 256.0))};
  // A fraction close to 1 rounds up to 256: 1.999 gives n = 1 and f = 256, which is carried to n =
  // 2 and f = 0 so that f stays in 0..255.
  if (s.f >= 256) {
    s.n += 1;
    s.f = 0;
  }
  return s;
}

// Rows count from the crop's top, while the source is addressed through its own stride.
// Premultiplying lets later averages weigh a colour by its coverage, so colour hidden in clear
// pixels can't bleed out. Colour 200 at alpha 128 becomes (25600 + 127) / 255 = 100.
void first_pass(const Picture& src, const FxRect& rc, WorkPicture& out, uint64_t row0, uint64_t row1) {
  for (uint64_t y = row0; y < row1; ++y) {
    const uint8_t* s = src.bytes.data() + (rc.y0 + y) * src.stride + 4 * rc.x0;
    uint8_t* o = out.row(y);
    // With alpha 255 everywhere premultiplying changes nothing, so the row is copied as it is.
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

namespace {

// The sharpen of output bytes [4 x0, 4 x1) of one row: V holds the row's vertical sums.
inline void sharpen_columns(const uint32_t* V, const uint8_t* p, uint8_t* o, int64_t x0, int64_t x1, int64_t w,
                            int64_t n, uint32_t f, uint32_t g, float k) {
  // Second half of the filter: V already mixes four rows, and here four columns of it are mixed
  // with the same f and g. Clamping the indices repeats the edge pixel beyond either end of the
  // row.
  for (int64_t x = x0; x < x1; ++x) {
    const uint64_t xa = uint64_t(std::clamp<int64_t>(x - n - 1, 0, w - 1));
    const uint64_t xb = uint64_t(std::clamp<int64_t>(x + n + 1, 0, w - 1));
    const uint64_t xc = uint64_t(std::clamp<int64_t>(x - n, 0, w - 1));
    const uint64_t xd = uint64_t(std::clamp<int64_t>(x + n, 0, w - 1));
    const uint64_t at = 4 * uint64_t(x);
    for (int ch = 0; ch < 3; ++ch) {
      const uint32_t S = (V[4 * xa + uint64_t(ch)] + V[4 * xb + uint64_t(ch)]) * f +
                         (V[4 * xc + uint64_t(ch)] + V[4 * xd + uint64_t(ch)]) * g;
      // The weights add up to 512 down and 512 across, hence the division by 512 * 512 = 262144. A
      // flat area of 100 gives V = 51200, S = 26214400 and a mean of 100. The largest S is 255 *
      // 262144 = 66846720, which fits 32 bits.
      const float mean = float(S) * (1.0f / 262144.0f);
      const float cv = float(p[at + uint64_t(ch)]);
      // Pushes the byte away from its surroundings: 120 over a mean of 100 with k = 0.5 gives
      // 130.5 before the cut to a byte, so 130. The 0.5 is for rounding.
      o[at + uint64_t(ch)] = byte_of((cv - mean) * k + cv + 0.5f);
    }
    // Alpha isn't sharpened, so a colour can end above its alpha here; write_back caps that.
    o[at + 3] = p[at + 3];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// The same sums and the same float steps (no fused multiply-adds), sixteen bytes at a time, for
// the pixels whose four neighbours lie inside the row: pixels [lo, hi). Returns where it stopped
// (the caller does the rest of the row with sharpen_columns).
[[gnu::target("avx2")]] int64_t sharpen_inside(const uint32_t* V, const uint8_t* p, uint8_t* o, int64_t lo,
                                               int64_t hi, int64_t n, uint32_t f, uint32_t g, float k) {
  const __m256i vf = _mm256_set1_epi32(int(f)), vg = _mm256_set1_epi32(int(g));
  const __m256 scale = _mm256_set1_ps(1.0f / 262144.0f), vk = _mm256_set1_ps(k), half = _mm256_set1_ps(0.5f);
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
  const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
  // Offsets in entries of V, four to a pixel. The loads below aren't clamped, so lo must be at
  // least n + 1 and hi at most w - n - 1.
  const int64_t far = 4 * (n + 1), near = 4 * n;
  int64_t x = lo;
  for (; x + 4 <= hi; x += 4) {  // four pixels, sixteen bytes
    const int64_t j = 4 * x;
    __m256i lanes[2];
    for (int h = 0; h < 2; ++h) {
      const uint32_t* v = V + j + 8 * h;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v - far));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + far));
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v - near));
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + near));
      const __m256i S = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(a, b), vf),
                                         _mm256_mullo_epi32(_mm256_add_epi32(c, d), vg));
      const __m256 mean = _mm256_mul_ps(_mm256_cvtepi32_ps(S), scale);  // S < 2^31: the same rounding
      const __m256 cv = _mm256_cvtepi32_ps(
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + j + 8 * h))));
      __m256 t = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(cv, mean), vk), cv), half);
      // The operand order matters: max_ps returns its second operand when either is a NaN, so zero
      // has to come second.
      t = _mm256_min_ps(_mm256_max_ps(t, zero), top);  // byte_of: a NaN gives 0
      lanes[h] = _mm256_cvttps_epi32(t);
    }
    // The 256-bit pack works within each 128-bit half and leaves the quarters in the order 0, 2,
    // 1, 3 of the pixels; 0xD8 swaps the middle two back.
    const __m256i w16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(lanes[0], lanes[1]), 0xD8);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(w16), _mm256_extracti128_si256(w16, 1));
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
    // The blend looks at the top bit of each mask byte, so alpha comes from the source and the
    // colours from the result.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + j), _mm_blendv_epi8(bytes, src, alpha));
  }
  return x;
}
#endif

}  // namespace

// Splits the two-dimensional filter into sums down the columns, then along the row. It samples n
// and n + 1 pixels away on each side, weighted g and f, which stands for a distance of n + f /
// 256. Since it reads rows above and below the band, out must not be src.
void sharpen_pass(const WorkPicture& src, SharpenStep st, float k, WorkPicture& out, uint64_t row0,
                  uint64_t row1) {
  const int64_t w = int64_t(src.width), h = int64_t(src.height);
  const int64_t n = st.n;
  const uint32_t f = st.f, g = 256 - st.f;
  const uint64_t bytes = 4 * src.width;
  std::vector<uint32_t> V(bytes);
  // Rows beyond the top or bottom repeat the edge row, as the columns do.
  auto row_at = [&](int64_t y) { return src.row(uint64_t(std::clamp<int64_t>(y, 0, h - 1))); };
  // Pixels whose four neighbours along the row are all inside it.
  const int64_t lo = std::min(n + 1, w), hi = std::max(lo, w - n - 1);
  for (uint64_t yu = row0; yu < row1; ++yu) {
    const int64_t y = int64_t(yu);
    const uint8_t* a = row_at(y - n - 1);
    const uint8_t* b = row_at(y + n + 1);
    const uint8_t* c = row_at(y - n);
    const uint8_t* d = row_at(y + n);
    for (uint64_t j = 0; j < bytes; ++j) V[j] = (uint32_t(a[j]) + b[j]) * f + (uint32_t(c[j]) + d[j]) * g;
    const uint8_t* p = src.row(yu);
    uint8_t* o = out.row(yu);
    // Without AVX2 this stays at lo, and the second sharpen_columns call does everything from
    // there.
    int64_t done = lo;
#if defined(__x86_64__) && defined(__GNUC__)
    if (has_avx2()) done = sharpen_inside(V.data(), p, o, lo, hi, n, f, g, k);
#endif
    // The left edge needs clamped columns, then the call below takes the right edge and any pixels
    // short of a group of four. In a row no wider than n + 1, lo equals w and this call does it
    // all.
    sharpen_columns(V.data(), p, o, 0, lo, w, n, f, g, k);
    sharpen_columns(V.data(), p, o, done, w, w, n, f, g, k);
  }
}

namespace {

// Keeps only what is brighter than mid grey, on a ramp from 0 at half brightness to 1 at white.
// Grey 192 gets a factor of about 0.506 and becomes 97; grey 127 becomes 0. Brightness is read
// from premultiplied bytes in B, G, R order, so white at alpha 128 counts as 128 and nearly
// vanishes.
inline void bright_pixels(const uint8_t* p, uint8_t* o, uint64_t x0, uint64_t x1) {
  for (uint64_t x = x0; x < x1; ++x) {
    const uint8_t* s = p + 4 * x;
    const float Y = 0.299f * float(s[2]) + 0.587f * float(s[1]) + 0.114f * float(s[0]);
    const float factor = std::min(std::max(2.0f * Y / 255.0f - 1.0f, 0.0f), 1.0f);
    o[4 * x] = byte_clamped(float(s[0]) * factor + 0.5f);
    o[4 * x + 1] = byte_clamped(float(s[1]) * factor + 0.5f);
    o[4 * x + 2] = byte_clamped(float(s[2]) * factor + 0.5f);
    o[4 * x + 3] = s[3];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight pixels at a time, the same float steps in the same order (no fused multiply-adds; a
// factor of -0 in place of 0 gives the same bytes). Returns the pixels done.
[[gnu::target("avx2")]] uint64_t bright_by_eight(const uint8_t* p, uint8_t* o, uint64_t width) {
  const __m256 kr = _mm256_set1_ps(0.299f), kg = _mm256_set1_ps(0.587f), kb = _mm256_set1_ps(0.114f);
  const __m256 two = _mm256_set1_ps(2.0f), d255 = _mm256_set1_ps(255.0f), one = _mm256_set1_ps(1.0f);
  const __m256 zero = _mm256_setzero_ps(), half = _mm256_set1_ps(0.5f);
  const __m256i byte = _mm256_set1_epi32(0xff), alpha = _mm256_set1_epi32(int(0xff000000u));
  // Only full groups of eight, so no load or store runs past the row.
  const uint64_t whole = width / 8 * 8;
  for (uint64_t x = 0; x < whole; x += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * x));
    const __m256 B = _mm256_cvtepi32_ps(_mm256_and_si256(px, byte));
    const __m256 G = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8), byte));
    const __m256 R = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 16), byte));
    const __m256 Y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(kr, R), _mm256_mul_ps(kg, G)), _mm256_mul_ps(kb, B));
    const __m256 f =
        _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(_mm256_div_ps(_mm256_mul_ps(two, Y), d255), one), zero), one);
// Clamping to 0..255 before the conversion keeps each colour within its own byte when the three
// are shifted and joined.
#define FENN_LIFT(c) \
  _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(_mm256_add_ps(_mm256_mul_ps(c, f), half), zero), d255))
    const __m256i out = _mm256_or_si256(
        _mm256_or_si256(FENN_LIFT(B), _mm256_slli_epi32(FENN_LIFT(G), 8)),
        _mm256_or_si256(_mm256_slli_epi32(FENN_LIFT(R), 16), _mm256_and_si256(px, alpha)));
#undef FENN_LIFT
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4 * x), out);
  }
  return whole;
}
#endif

}  // namespace

void bright_pass(const WorkPicture& src, WorkPicture& out, uint64_t row0, uint64_t row1) {
  for (uint64_t y = row0; y < row1; ++y) {
    const uint8_t* p = src.row(y);
    uint8_t* o = out.row(y);
    uint64_t done = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (has_avx2()) done = bright_by_eight(p, o, src.width);
#endif
    bright_pixels(p, o, done, src.width);
  }
}

// The lift shrinks with the room left below 255, so for glow in 0..1 the sum can't pass white and
// white itself stays put. With c = 100, g = 80 and glow = 0.5, the room is about 0.608, the lift
// about 24.3 and the entry 124.
std::vector<uint8_t> glow_table(float glow) {
  std::vector<uint8_t> t(65536);
  for (uint32_t c = 0; c < 256; ++c) {
    const float cv = float(c);
    const float room = 1.0f - cv / 255.0f;
    for (uint32_t g = 0; g < 256; ++g) t[c * 256 + g] = byte_of(cv + room * (float(g) * glow) + 0.5f);
  }
  return t;
}

// Pixel by pixel, with no neighbours read. The alpha of soft is ignored, so glow can raise a
// colour above its pixel's alpha.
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
    // Undoes the premultiplying with rounding: 100 at alpha 128 gives (25500 + 64) / 128 = 199, so
    // a source 200 may return one lower. Colours above their alpha are capped at 255, and clear
    // pixels become black, which drops any glow that spread onto them.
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
  // This pool lives for one call, so its pictures are shared only between the passes of this
  // picture.
  WorkPool pool;
  return apply_fx_sides(picture, crop.l, crop.t, crop.r, crop.b, job, threads, pool);
}

Picture apply_fx(const Picture& picture, const Crop& crop, const FxJob& job, unsigned threads, WorkPool& pool) {
  return apply_fx_sides(picture, crop.l, crop.t, crop.r, crop.b, job, threads, pool);
}

Picture apply_fx_sides(const Picture& picture, double l, double t, double r, double b, const FxJob& job,
                       unsigned threads) {
  WorkPool pool;
  return apply_fx_sides(picture, l, t, r, b, job, threads, pool);
}

Picture apply_fx_sides(const Picture& picture, double l, double t, double r, double b, const FxJob& job,
                       unsigned threads, WorkPool& pool) {
  Picture out;
  apply_fx_sides_into(picture, l, t, r, b, job, threads, pool, out);
  return out;
}

void apply_fx_into(const Picture& picture, const Crop& crop, const FxJob& job, unsigned threads, WorkPool& pool,
                   Picture& out) {
  apply_fx_sides_into(picture, crop.l, crop.t, crop.r, crop.b, job, threads, pool, out);
}

void apply_fx_sides_into(const Picture& picture, double l, double t, double r, double b, const FxJob& job,
                         unsigned threads, WorkPool& pool, Picture& out) {
  const uint32_t W = picture.width, H = picture.height;
  out.width = W;
  out.height = H;
  out.stride = 4 * size_t(W);
  out.opaque = picture.opaque;
  out.bytes.resize(out.stride * H);  // a reused buffer of this size: nothing is written here
  // Must come before fx_rect, which would report a one-pixel crop even for an empty picture.
  if (W == 0 || H == 0) return;

  const FxRect rc = fx_rect(W, H, l, t, r, b);
  // Outside the crop the source's bytes; the write-back below fills the crop.
  auto source_row = [&](uint64_t y, uint64_t from, uint64_t to) {
    // An empty stretch is skipped, as when the crop touches the left or right edge.
    if (to > from)
      std::memcpy(out.bytes.data() + y * out.stride + from, picture.bytes.data() + y * picture.stride + from, to - from);
  };
  for (uint64_t y = 0; y < H; ++y) {
    if (y < rc.y0 || y >= rc.y0 + rc.h) {
      source_row(y, 0, out.stride);
    } else {
      source_row(y, 0, 4 * rc.x0);
      source_row(y, 4 * (rc.x0 + rc.w), out.stride);
    }
  }

  WorkPicture work = pool.take(rc.w, rc.h);
  run_pass_bands(rc.w, rc.h, threads, [&](uint64_t r0, uint64_t r1) { first_pass(picture, rc, work, r0, r1); });
  // The pass's result becomes the work picture; the one it read goes back to the pool.
  auto replace = [&](WorkPicture&& next) {
    // The old work picture is handed back before its variable is overwritten, so next must be
    // finished by then: its pass read from work.
    pool.give(std::move(work));
    work = std::move(next);
  };

  // The blur size follows the crop: an amount of 0.5 on a side of 1000 passes 15. A zero, negative
  // or NaN amount fails the test and skips the step, as with sharpen and glow.
  if (job.blur > 0) replace(gaussian_blur_bands(work, job.blur * 0.03 * rc.side, threads, pool));
  if (job.sharpen > 0) {
    const SharpenStep st = sharpen_step(rc.side);
    const float k = float(job.sharpen * 1.5);
    WorkPicture next = pool.take(rc.w, rc.h);
    run_pass_bands(rc.w, rc.h, threads,
                   [&](uint64_t r0, uint64_t r1) { sharpen_pass(work, st, k, next, r0, r1); });
    replace(std::move(next));
  }
  if (job.glow > 0) {
    WorkPicture soft;
    {
      WorkPicture bright = pool.take(rc.w, rc.h);
      run_pass_bands(rc.w, rc.h, threads, [&](uint64_t r0, uint64_t r1) { bright_pass(work, bright, r0, r1); });
      // The halo comes from the bright parts of the already blurred and sharpened picture, spread
      // by a size tied to the crop alone: 25 for a side of 1000.
      soft = gaussian_blur_bands(bright, rc.side * 0.025, threads, pool);
      // Given back before the next take, so that the pool has it at hand for the glow's output.
      pool.give(std::move(bright));
    }
    // Built once before the bands start, which then only read it.
    const std::vector<uint8_t> table = glow_table(float(job.glow));
    WorkPicture next = pool.take(rc.w, rc.h);
    run_pass_bands(rc.w, rc.h, threads,
                   [&](uint64_t r0, uint64_t r1) { glow_pass(work, soft, table, next, r0, r1); });
    pool.give(std::move(soft));
    replace(std::move(next));
  }
  // Drawn after the other effects, so the boxes are neither blurred, sharpened nor lit by the
  // glow. The full picture size and the crop's corner go along because work holds only the crop.
  if (!job.boxes.empty()) apply_hides(work, job.boxes, W, H, rc.x0, rc.y0, threads, pool);

  // Write-back, straight again unless opaque.
  run_pass_bands(rc.w, rc.h, threads, [&](uint64_t r0, uint64_t r1) { write_back(work, rc, picture.opaque, out, r0, r1); });
  // Only after the write-back, which still reads work.
  pool.give(std::move(work));
}

}  // namespace fenn
