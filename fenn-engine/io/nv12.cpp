#include "fenn-engine/io/nv12.h"

#include <algorithm>
#include <array>
#include <exception>
#include <thread>
#include <vector>

namespace fenn {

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
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = s0 + 4 * x;
      y0[x] = static_cast<std::uint8_t>((11966 * p[2] + 40254 * p[1] + 4064 * p[0] + 1081344) >> 16);
    }
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = s1 + 4 * x;
      y1[x] = static_cast<std::uint8_t>((11966 * p[2] + 40254 * p[1] + 4064 * p[0] + 1081344) >> 16);
    }
    for (std::uint32_t j = 0; j < half; ++j) {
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
  {
    std::vector<std::jthread> band_threads;
    std::array<bool, kNv12MaxThreads> on_caller{};
    for (std::size_t k = 0; k < bands; ++k) {
      try {
        if (band_threads.capacity() == 0) band_threads.reserve(bands);
        band_threads.emplace_back(band, k);
      } catch (...) {  // no thread (system_error) or no room to keep one (bad_alloc)
        on_caller[k] = true;
      }
    }
    for (std::size_t k = 0; k < bands; ++k) {
      if (on_caller[k]) band(k);
    }
  }  // joins every band thread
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
