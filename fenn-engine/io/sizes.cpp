/*
 * Computes reduced sizes from stored ones: one function scales a frame towards bounds and keeps
 * its exact aspect ratio, the other caps the longer side and rounds each side separately.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "fenn-engine/io/orient.h"
#include "fenn-engine/io/picture_reader.h"
#include "fenn-engine/io/video_reader.h"

namespace fenn {

Size2 reader_output_size(std::uint32_t W, std::uint32_t H, std::uint32_t width_bound, std::uint32_t height_bound,
                         std::uint16_t orientation) {
  const bool quarter = orientation_swaps(orientation);
  const double bw = quarter ? height_bound : width_bound;  // bound on the stored width
  const double bh = quarter ? width_bound : height_bound;
  double rx = bw / W, ry = bh / H;  // 0/0 is NaN: the other ratio counts
  double s = std::isnan(rx) ? ry : std::isnan(ry) ? rx : std::min(rx, ry);
  // Bounds larger than the frame end here too, so nothing is ever enlarged.
  if (s > 0.9) return {W, H};
  std::uint64_t g = std::gcd<std::uint64_t, std::uint64_t>(W, H);
  if (g == 0) return {0, 0};
  // Rounding up to a whole multiple of the reduced ratio can pass the bound slightly: 1920 x 1080
  // within 500 x 500 has g = 120 and s = 0.26, so k = 32 and the size is 512 x 288.
  double kd = std::ceil(static_cast<double>(g) * s);
  if (!(kd >= 0)) kd = 0;  // NaN
  kd = std::min(kd, 4294967295.0);
  std::uint64_t k = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(kd), 1, g);
  return {static_cast<std::uint32_t>(W / g * k), static_cast<std::uint32_t>(H / g * k)};
}

Size2 picture_size_limit(std::uint32_t W, std::uint32_t H) {
  const std::uint64_t m = std::max(W, H);
  if (m <= kPictureMaxSide) return {W, H};
  auto side = [m](std::uint64_t v) {
    // Adding m / 2 rounds to nearest; the floor of 1 keeps thin pictures from losing a side: 10000
    // x 1 becomes 4096 x 1.
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (v * kPictureMaxSide + m / 2) / m));
  };
  return {side(W), side(H)};
}

}  // namespace fenn
