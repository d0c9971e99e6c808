// BGRA to NV12 in BT.709 limited range with integer arithmetic. The same formulas give the same
// bytes however the frame is cut into bands of row pairs.
//   Y  = (11966 R + 40254 G + 4064 B + 1081344) >> 16             (16..235)
//   Cb = (-6596 SR - 22189 SG + 28785 SB + 33685504) >> 18         (SR.. = sums over a 2x2 block)
//   Cr = (28784 SR - 26145 SG - 2639 SB + 33685504) >> 18          (16..240)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "fenn-engine/io/picture.h"
#include "fenn-engine/io/result.h"

namespace fenn {

// Frames of at least this many pixels are converted on several threads.
inline constexpr std::uint64_t kNv12ParallelPixels = 500000;
inline constexpr unsigned kNv12MaxThreads = 8;

// Converts min(y.size() / (2w), chroma.size() / w) row pairs of `src`, starting at row pair
// `first_pair`. Only the first w pixels of each row are read; alpha is ignored. w must be even.
void bgra_to_nv12(std::uint32_t w, const Picture& src, std::size_t first_pair, std::span<std::uint8_t> y,
                  std::span<std::uint8_t> chroma);

// Splits the frame into at most min(threads, 8) bands of ceil((h/2)/n) row pairs, run on the
// process's band threads; returns when all are done. Byte-equal to one bgra_to_nv12 call over the
// whole frame. Without band threads the bands run on the calling thread; a band that fails makes
// the answer System "writing the video". Nothing is thrown.
Status bgra_to_nv12_parallel(std::uint32_t w, std::uint32_t h, const Picture& src, std::span<std::uint8_t> y,
                             std::span<std::uint8_t> chroma, unsigned threads);

// The number of bands and the row pairs of each (the last may be shorter), as the parallel form cuts.
struct Nv12Bands {
  std::size_t bands = 0;
  std::size_t pairs_per_band = 0;
};
Nv12Bands nv12_bands(std::uint32_t h, unsigned threads);

}  // namespace fenn
