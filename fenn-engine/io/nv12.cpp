#include "fenn-engine/io/nv12.h"

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fenn-engine/io/bands.h"

namespace fenn {

namespace {

#if defined(__SSE2__)
// The sums of the formulas for four pixels, in 32-bit lanes: lo and hi hold the two pairs of
// words that pmaddwd made for pixels 0-1 and 2-3 (or for two colours of two blocks).
inline __m128i pair_sums(__m128i lo, __m128i hi) {
  const __m128 a = _mm_castsi128_ps(lo), b = _mm_castsi128_ps(hi);
  const __m128i first = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i second = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(first, second);
}

// The Y of four BGRA pixels in 32-bit lanes. In words B, 2G, R, 0 against 4064, 20127, 11966, 0,
// pmaddwd gives 4064 B + 40254 G and 11966 R: every word and sum stays in range.
inline __m128i luma4(__m128i px) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i twice_g = _mm_setr_epi16(1, 2, 1, 0, 1, 2, 1, 0);
  const __m128i k = _mm_setr_epi16(4064, 20127, 11966, 0, 4064, 20127, 11966, 0);
  const __m128i lo = _mm_madd_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(px, zero), twice_g), k);
  const __m128i hi = _mm_madd_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(px, zero), twice_g), k);
  return _mm_srli_epi32(_mm_add_epi32(pair_sums(lo, hi), _mm_set1_epi32(1081344)), 16);
}

// Cb0, Cr0, Cb1, Cr1 of the two 2x2 blocks under four pixels of two rows, in 32-bit lanes.
inline __m128i chroma2(__m128i top, __m128i bottom) {
  const __m128i zero = _mm_setzero_si128();
  // Blocks' sums SB, SG, SR, SA (at most 1020) in words: both rows, then both pixels.
  const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
  const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
  const __m128i sums = _mm_unpacklo_epi64(_mm_add_epi16(lo, _mm_shuffle_epi32(lo, 0x4E)),
                                          _mm_add_epi16(hi, _mm_shuffle_epi32(hi, 0x4E)));
  const __m128i cb = _mm_madd_epi16(sums, _mm_setr_epi16(28785, -22189, -6596, 0, 28785, -22189, -6596, 0));
  const __m128i cr = _mm_madd_epi16(sums, _mm_setr_epi16(-2639, -26145, 28784, 0, -2639, -26145, 28784, 0));
  // Cb0, Cb1, Cr0, Cr1 (never negative), then in the plane's order.
  const __m128i both = _mm_srli_epi32(_mm_add_epi32(pair_sums(cb, cr), _mm_set1_epi32(33685504)), 18);
  return _mm_shuffle_epi32(both, _MM_SHUFFLE(3, 1, 2, 0));
}

// Sixteen values of at most 255 from four vectors of 32-bit lanes, in order.
inline __m128i bytes16(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

}  // namespace

void bgra_to_nv12(std::uint32_t w, const Picture& src, std::size_t first_pair, std::span<std::uint8_t> y,
                  std::span<std::uint8_t> chroma) {
  if (w == 0) return;
  const std::size_t pairs = std::min(y.size() / (std::size_t{2} * w), chroma.size() / w);
  const std::uint32_t half = w / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::size_t r0 = 2 * (first_pair + i);
    const std::uint8_t* s0 = src.bytes.data() + src.stride * r0;
    const std::uint8_t* s1 = s0 + src.stride;
    std::uint8_t* y0 = y.data() + std::size_t{2} * w * i;
    std::uint8_t* y1 = y0 + w;
    std::uint8_t* c = chroma.data() + std::size_t{w} * i;
    std::uint32_t done = 0;  // pixels of each row converted sixteen at a time
#if defined(__SSE2__)
    // The same integers, sixteen pixels of both rows at a time; the rest as below.
    for (; done + 16 <= w; done += 16) {
      const std::uint8_t* a = s0 + std::size_t{4} * done;
      const std::uint8_t* b = s1 + std::size_t{4} * done;
      __m128i top[4], bottom[4];
      for (int k = 0; k < 4; ++k) top[k] = load16(a + 16 * k), bottom[k] = load16(b + 16 * k);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + done),
                       bytes16(luma4(top[0]), luma4(top[1]), luma4(top[2]), luma4(top[3])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + done),
                       bytes16(luma4(bottom[0]), luma4(bottom[1]), luma4(bottom[2]), luma4(bottom[3])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c + done),
                       bytes16(chroma2(top[0], bottom[0]), chroma2(top[1], bottom[1]), chroma2(top[2], bottom[2]),
                               chroma2(top[3], bottom[3])));
    }
#endif
    for (std::uint32_t x = done; x < w; ++x) {
      const std::uint8_t* p = s0 + 4 * x;
      y0[x] = static_cast<std::uint8_t>((11966 * p[2] + 40254 * p[1] + 4064 * p[0] + 1081344) >> 16);
    }
    for (std::uint32_t x = done; x < w; ++x) {
      const std::uint8_t* p = s1 + 4 * x;
      y1[x] = static_cast<std::uint8_t>((11966 * p[2] + 40254 * p[1] + 4064 * p[0] + 1081344) >> 16);
    }
    for (std::uint32_t j = done / 2; j < half; ++j) {
      const std::uint8_t* a = s0 + 8 * j;
      const std::uint8_t* b = s1 + 8 * j;
      const int sb = a[0] + a[4] + b[0] + b[4];
      const int sg = a[1] + a[5] + b[1] + b[5];
      const int sr = a[2] + a[6] + b[2] + b[6];
      c[2 * j] = static_cast<std::uint8_t>((-6596 * sr - 22189 * sg + 28785 * sb + 33685504) >> 18);
      c[2 * j + 1] = static_cast<std::uint8_t>((28784 * sr - 26145 * sg - 2639 * sb + 33685504) >> 18);
    }
  }
}

Nv12Bands nv12_bands(std::uint32_t h, unsigned threads) {
  const std::size_t n = std::clamp<unsigned>(threads, 1, kNv12MaxThreads);
  const std::size_t total_pairs = h / 2;
  if (total_pairs == 0) return {0, 0};
  const std::size_t p = (total_pairs + n - 1) / n;
  return {(total_pairs + p - 1) / p, p};
}

Status bgra_to_nv12_parallel(std::uint32_t w, std::uint32_t h, const Picture& src, std::span<std::uint8_t> y,
                             std::span<std::uint8_t> chroma, unsigned threads) {
  const Nv12Bands cut = nv12_bands(h, threads);
  if (cut.bands == 0 || w == 0) return {};
  const std::size_t y_piece = std::size_t{2} * cut.pairs_per_band * w;
  const std::size_t c_piece = cut.pairs_per_band * w;
  const std::size_t y_pieces = (y.size() + y_piece - 1) / y_piece;
  const std::size_t c_pieces = (chroma.size() + c_piece - 1) / c_piece;
  const std::size_t bands = std::min({cut.bands, y_pieces, c_pieces});
  // One slot per band, written only by that band; read after every band has ended.
  std::array<std::exception_ptr, kNv12MaxThreads> failed;
  auto band = [&](std::size_t k) noexcept {
    try {
      auto ys = y.subspan(k * y_piece, std::min(y_piece, y.size() - k * y_piece));
      auto cs = chroma.subspan(k * c_piece, std::min(c_piece, chroma.size() - k * c_piece));
      bgra_to_nv12(w, src, k * cut.pairs_per_band, ys, cs);
    } catch (...) {
      failed[k] = std::current_exception();
    }
  };
  try {
    run_on_pool(bands, band);
  } catch (...) {  // no room to hand the bands over: all of them here, the same bytes
    for (std::size_t k = 0; k < bands; ++k) band(k);
  }
  for (const std::exception_ptr& f : failed) {
    if (!f) continue;
    try {
      std::rethrow_exception(f);
    } catch (const std::exception& e) {
      return EngineError::system(step::writing_video, e.what());
    } catch (...) {
      return EngineError::system(step::writing_video, "a band of the colour conversion failed");
    }
  }
  return {};
}

}  // namespace fenn
