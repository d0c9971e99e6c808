/*
 * Blurs four-byte pixels with a Gaussian and keeps large sigmas cheap by working on a smaller
 * picture. The picture is halved until a short kernel is enough, blurred across and then down, and
 * enlarged back with linear mixing. The passes work in integers and write just the rows they are
 * given, so bands of one pass can run side by side. A pass has to be complete before the next one
 * starts, which may read rows outside its own band. Buffers are taken from a WorkPool and handed
 * back once their last reader is done.
 */
#include "fenn-engine/compose/blur.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "fenn-engine/io/bands.h"
#include "fenn-engine/compose/num.h"

namespace fenn {

// Finds n so that sigma / 2^n is at most 3: sigma 10 is above 3 and 6 but not 12, so n is 2 and
// 2.5 is left. It stops at 8, so a sigma above 768 keeps more than 3.
unsigned blur_halvings(double sigma) {
  unsigned n = 0;
  for (unsigned k = 0; k < 8; ++k)
    if (3.0 * double(1u << k) < sigma) ++n;
  return n;
}

// The weights are fixed-point parts of 65536 and add up to exactly that, so a flat area keeps its
// value.
BlurKernel blur_kernel(double s) {
  BlurKernel k;
  double r = std::ceil(2.5 * s);
  // For s up to 3, 2.5 * s rounds up to at most 8, and 2 * 8 + 1 is the 17 places g has. A larger
  // s is cut to the same radius, and NaN gives 1.
  k.radius = uint32_t(std::min(8.0, std::max(1.0, std::isnan(r) ? 1.0 : r)));
  const int R = int(k.radius);
  std::array<double, 17> g{};
  double sum = 0;
  for (int i = -R; i <= R; ++i) {
    g[size_t(i + R)] = std::exp(-double(i * i) / (2.0 * s * s));
    sum += g[size_t(i + R)];
  }
  uint32_t total = 0;
  for (int i = 0; i <= 2 * R; ++i) {
    k.weights[size_t(i)] = uint32_t(js_round(g[size_t(i)] / sum * 65536.0));
    total += k.weights[size_t(i)];
  }
  // Weights rounded one by one can miss 65536 by a little; the centre, the largest of them, takes
  // the difference.
  k.weights[size_t(R)] += 65536u - total;  // wraps correctly when the rounding overshot
  return k;
}

// Each output pixel is the rounded mean of a 2 x 2 block: 10, 11, 12 and 14 give (47 + 2) >> 2 =
// 12. `out` must have the halved size rounded up, as an odd last column or row gets an output
// pixel of its own.
void halve_pass(const WorkPicture& src, WorkPicture& out, uint64_t row0, uint64_t row1) {
  const uint64_t w = src.width, h = src.height, ow = out.width;
  for (uint64_t y = row0; y < row1; ++y) {
    const uint8_t* a = src.row(2 * y);
    // With an odd height the last row is paired with itself.
    const uint8_t* b = src.row(std::min(2 * y + 1, h - 1));
    uint8_t* o = out.row(y);
    const uint64_t pairs = w / 2;
    for (uint64_t x = 0; x < pairs; ++x)
      for (int c = 0; c < 4; ++c) {
        uint64_t i = 8 * x + uint64_t(c);
        o[4 * x + uint64_t(c)] = uint8_t((a[i] + a[i + 4] + b[i] + b[i + 4] + 2) >> 2);
      }
    if (pairs < ow) {  // odd width: the last column stands in for its missing neighbour
      for (int c = 0; c < 4; ++c) {
        uint64_t i = 4 * (w - 1) + uint64_t(c);
        o[4 * pairs + uint64_t(c)] = uint8_t(((a[i] + b[i]) * 2 + 2) >> 2);
      }
    }
  }
}

void gauss_pass_across(const WorkPicture& src, const BlurKernel& k, WorkPicture& out, uint64_t row0,
                       uint64_t row1) {
  const uint64_t w = src.width;
  const uint64_t R = k.radius, taps = 2 * R + 1;
  const uint64_t bytes = 4 * w;
  // The row with R copies of its edge pixel on either side, so the inner loop needs no edge test.
  // It belongs to this call, so bands don't share it.
  std::vector<uint8_t> pad(4 * (w + 2 * R));
  for (uint64_t y = row0; y < row1; ++y) {
    const uint8_t* s = src.row(y);
    for (uint64_t i = 0; i < R; ++i) {
      std::copy(s, s + 4, pad.data() + 4 * i);
      std::copy(s + bytes - 4, s + bytes, pad.data() + 4 * (R + w + i));
    }
    std::copy(s, s + bytes, pad.data() + 4 * R);
    uint8_t* o = out.row(y);
    const uint8_t* p = pad.data();
    for (uint64_t j = 0; j < bytes; ++j) {
      // Half of 65536, for rounding. As the weights sum to 65536, acc ends at 255 * 65536 + 32768
      // at most, which fits 32 bits and gives a byte after the shift.
      uint32_t acc = 32768;
      for (uint64_t t = 0; t < taps; ++t) acc += k.weights[t] * p[j + 4 * t];
      o[j] = uint8_t(acc >> 16);
    }
  }
}

// Adds whole weighted rows into acc instead of gathering a column for each pixel, so memory is
// read in order. It reads up to R rows above and below its band, with rows past the picture
// replaced by the edge row.
void gauss_pass_down(const WorkPicture& src, const BlurKernel& k, WorkPicture& out, uint64_t row0,
                     uint64_t row1) {
  const int64_t h = int64_t(src.height);
  const int64_t R = k.radius;
  const uint64_t bytes = 4 * src.width;
  std::vector<uint32_t> acc(bytes);
  for (uint64_t y = row0; y < row1; ++y) {
    std::fill(acc.begin(), acc.end(), 32768u);
    for (int64_t i = -R; i <= R; ++i) {
      int64_t sy = std::clamp<int64_t>(int64_t(y) + i, 0, h - 1);
      const uint8_t* s = src.row(uint64_t(sy));
      const uint32_t wt = k.weights[size_t(i + R)];
      for (uint64_t j = 0; j < bytes; ++j) acc[j] += wt * s[j];
    }
    uint8_t* o = out.row(y);
    for (uint64_t j = 0; j < bytes; ++j) o[j] = uint8_t(acc[j] >> 16);
  }
}

// Maps the middle of each output pixel into the small picture. With factor 4, X = 5 lies at 5.5 /
// 4 - 0.5 = 0.875, so lo is 0, hi is 1 and frac is 224 of 256.
std::vector<GrowTap> grow_taps(uint64_t out_len, uint64_t small_len, double factor) {
  std::vector<GrowTap> taps(out_len);
  const double top = double(small_len - 1);
  for (uint64_t X = 0; X < out_len; ++X) {
    double pos = clamp_d((double(X) + 0.5) / factor - 0.5, 0.0, top);
    double lo = std::floor(pos);
    GrowTap& t = taps[X];
    t.lo = uint64_t(lo);
    // The limit acts only when pos is the last index itself, where frac is 0 and hi carries no
    // weight.
    t.hi = std::min(t.lo + 1, small_len - 1);
    // This can round up to 256; then lo has weight 0 and hi takes it all.
    t.frac = uint32_t(js_round((pos - lo) * 256.0));
  }
  return taps;
}

namespace {

// One enlarged row: the vertical mix of rows a and b into t, then each output pixel from its two
// columns of t. Output pixels [x0, width) only; t is filled whole.
inline void grow_row(const uint8_t* a, const uint8_t* b, uint32_t fy, uint32_t* t, uint64_t sbytes,
                     const std::vector<GrowTap>& cols, uint8_t* o, uint64_t x0, uint64_t width, uint64_t j0) {
  const uint32_t gy = 256 - fy;
  // The vertical weights sum to 256 and so do the horizontal ones, so a finished sum is scaled by
  // 65536, which the rounding and shift below take off again. A j0 of sbytes skips this loop for a
  // t that is already filled.
  for (uint64_t j = j0; j < sbytes; ++j) t[j] = a[j] * gy + b[j] * fy;
  for (uint64_t X = x0; X < width; ++X) {
    const GrowTap& c = cols[X];
    const uint32_t fx = c.frac, gx = 256 - c.frac;
    const uint32_t* l = t + 4 * c.lo;
    const uint32_t* h = t + 4 * c.hi;
    for (int n = 0; n < 4; ++n) o[4 * X + uint64_t(n)] = uint8_t((l[n] * gx + h[n] * fx + 32768u) >> 16);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
bool grow_has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// Output pixels X (low half) and X + 1 (high half) of one row, from t.
[[gnu::target("avx2")]] inline __m256i grow_two(const uint32_t* t, const std::vector<GrowTap>& cols, uint64_t X) {
  const GrowTap& c0 = cols[X];
  const GrowTap& c1 = cols[X + 1];
  const __m256i L = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 4 * c0.lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 4 * c1.lo)), 1);
  const __m256i H = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 4 * c0.hi))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 4 * c1.hi)), 1);
  const __m256i G = _mm256_setr_epi32(int(256 - c0.frac), int(256 - c0.frac), int(256 - c0.frac),
                                      int(256 - c0.frac), int(256 - c1.frac), int(256 - c1.frac),
                                      int(256 - c1.frac), int(256 - c1.frac));
  const __m256i F = _mm256_setr_epi32(int(c0.frac), int(c0.frac), int(c0.frac), int(c0.frac), int(c1.frac),
                                      int(c1.frac), int(c1.frac), int(c1.frac));
  // The formula of grow_row in eight lanes, with the same rounding, so the bytes match the plain
  // loop.
  return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(L, G), _mm256_mullo_epi32(H, F)),
                                            _mm256_set1_epi32(32768)),
                           16);
}

// The same integer sums, sixteen bytes of t and four output pixels at a time (every sum fits:
// (256 - f) a + f b is at most 65280 in 16 bits, and weighted again by 256ths it stays under 2^24). The
// plain loop does the tails.
[[gnu::target("avx2")]] void grow_row_avx2(const uint8_t* a, const uint8_t* b, uint32_t fy, uint32_t* t,
                                           uint64_t sbytes, const std::vector<GrowTap>& cols, uint8_t* o,
                                           uint64_t width) {
  // Sums above 32767 look negative as signed 16-bit numbers, but the bits are right, and the
  // widening below reads them as unsigned.
  const __m256i vgy = _mm256_set1_epi16(int16_t(256 - fy)), vfy = _mm256_set1_epi16(int16_t(fy));
  uint64_t j = 0;
  for (; j + 16 <= sbytes; j += 16) {
    const __m256i A = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j)));
    const __m256i B = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j)));
    const __m256i S = _mm256_add_epi16(_mm256_mullo_epi16(A, vgy), _mm256_mullo_epi16(B, vfy));  // <= 65280
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + j), _mm256_cvtepu16_epi32(_mm256_castsi256_si128(S)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + j + 8), _mm256_cvtepu16_epi32(_mm256_extracti128_si256(S, 1)));
  }
  const uint32_t gy = 256 - fy;
  for (; j < sbytes; ++j) t[j] = a[j] * gy + b[j] * fy;

  uint64_t X = 0;
  // Four pixels fill one 16-byte store, so stopping when fewer are left keeps the store inside the
  // row.
  for (; X + 4 <= width; X += 4) {
    // Quadwords of the pack: pixels X, X + 2, X + 1, X + 3; put back in order.
    const __m256i w16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(grow_two(t, cols, X), grow_two(t, cols, X + 2)), 0xD8);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(w16), _mm256_extracti128_si256(w16, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4 * X), bytes);
  }
  // Passing sbytes as j0 leaves the finished t alone; just the pixels from X on are still to be
  // made.
  grow_row(a, b, fy, t, sbytes, cols, o, X, width, sbytes);
}
#endif

}  // namespace

void grow_pass(const WorkPicture& small, const std::vector<GrowTap>& cols, const std::vector<GrowTap>& rows,
               WorkPicture& out, uint64_t row0, uint64_t row1) {
  const uint64_t sbytes = 4 * small.width;
  // One vertically mixed row, overwritten for every output row and private to this call, so bands
  // don't disturb each other.
  std::vector<uint32_t> t(sbytes);
#if defined(__x86_64__) && defined(__GNUC__)
  const bool wide = grow_has_avx2();
#endif
  for (uint64_t Y = row0; Y < row1; ++Y) {
    const GrowTap& r = rows[Y];
    const uint8_t* a = small.row(r.lo);
    const uint8_t* b = small.row(r.hi);
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide) {
      grow_row_avx2(a, b, r.frac, t.data(), sbytes, cols, out.row(Y), out.width);
      continue;
    }
#endif
    grow_row(a, b, r.frac, t.data(), sbytes, cols, out.row(Y), 0, out.width, 0);
  }
}

// The bytes may be left over from an earlier picture, so the caller has to write every pixel
// before reading any.
WorkPicture WorkPool::take(uint64_t w, uint64_t h) {
  WorkPicture p;
  p.width = w;
  p.height = h;
  p.bytes = bytes_.take(w * h * 4);  // PixelBytes: growing within the capacity writes nothing
  return p;
}

void WorkPool::give(WorkPicture&& p) {
  bytes_.give(std::move(p.bytes));
  // Resets the size too, so the emptied picture doesn't claim pixels it no longer has.
  p = WorkPicture();
}

WorkPicture gaussian_blur_bands(const WorkPicture& picture, double sigma, unsigned threads) {
  WorkPool pool;
  return gaussian_blur_bands(picture, sigma, threads, pool);
}

WorkPicture gaussian_blur_bands(const WorkPicture& picture, double sigma, unsigned threads, WorkPool& pool) {
  // Written as a negation so that NaN also lands here. The caller gets a picture of its own even
  // when nothing is blurred.
  if (!(sigma >= 0.35) || picture.width == 0 || picture.height == 0) {
    WorkPicture copy = pool.take(picture.width, picture.height);
    std::copy(picture.bytes.begin(), picture.bytes.end(), copy.bytes.begin());
    return copy;
  }
  const unsigned n = blur_halvings(sigma);
  const double F = double(1u << n);

  // Each pass reads the one before; `cur` points at the input until the first pass.
  WorkPicture small;
  const WorkPicture* cur = &picture;
  for (unsigned i = 0; i < n; ++i) {
    WorkPicture half = pool.take((cur->width + 1) / 2, (cur->height + 1) / 2);
    run_pass_bands(half.width, half.height, threads,
                   [&](uint64_t r0, uint64_t r1) { halve_pass(*cur, half, r0, r1); });
    // The old `small` is handed back only after halve_pass has read it. On the first turn it is
    // still empty and `cur` is the input, so the caller's picture never goes into the pool.
    pool.give(std::move(small));
    small = std::move(half);
    cur = &small;
  }

  // On a picture shrunk F times the same blur needs sigma / F: 10 after two halvings becomes 2.5.
  const BlurKernel k = blur_kernel(sigma / F);
  WorkPicture across = pool.take(cur->width, cur->height);
  run_pass_bands(across.width, across.height, threads,
                 [&](uint64_t r0, uint64_t r1) { gauss_pass_across(*cur, k, across, r0, r1); });
  // `cur` may point at `small`, which is empty from here on, so the next size is taken from
  // `across`.
  pool.give(std::move(small));
  WorkPicture down = pool.take(across.width, across.height);
  run_pass_bands(down.width, down.height, threads,
                 [&](uint64_t r0, uint64_t r1) { gauss_pass_down(across, k, down, r0, r1); });
  pool.give(std::move(across));
  if (n == 0) return down;

  // The factor is F and not the quotient of the sizes, because halving rounds up: width 5 becomes
  // 3 and then 2, though F is 4. The quotient 2.5 would shift the picture against the input.
  const auto cols = grow_taps(picture.width, down.width, F);
  const auto rows = grow_taps(picture.height, down.height, F);
  WorkPicture out = pool.take(picture.width, picture.height);
  run_pass_bands(out.width, out.height, threads,
                 [&](uint64_t r0, uint64_t r1) { grow_pass(down, cols, rows, out, r0, r1); });
  pool.give(std::move(down));
  return out;
}

}  // namespace fenn
