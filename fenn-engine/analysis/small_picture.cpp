/*
 * Turns a four-byte-per-pixel picture into a small JPEG. The picture is first flattened to RGB,
 * then shrunk if it is taller than asked, and the result goes to the strip encoder. Shrinking
 * works rows first and columns second, with the weights for an axis worked out once per output
 * index and reused along the whole pass. Between the two passes the values stay in double, so
 * rounding to bytes happens once, at the end.
 */
#include <algorithm>
#include <cmath>

#include "fenn-engine/analysis/strip.h"

namespace fenn {
namespace {

// Weights of one output index along one axis: the triangle of half-width s = max(1, ratio).
struct Taps {
  std::size_t first = 0;
  std::vector<double> weights;
};

// Output index i has its centre at (i + 0.5) * ratio in the source, and weights fall off linearly
// to 0 at distance s. For 4 to 2, ratio and s are 2: index 0 gets raw weights 0.75, 0.75, 0.25, 0,
// which are then divided by their sum 1.75.
std::vector<Taps> triangle_taps(std::uint32_t source, std::uint32_t target) {
  std::vector<Taps> taps(target);
  const double ratio = double(source) / double(target);
  const double s = std::max(1.0, ratio);
  for (std::uint32_t i = 0; i < target; ++i) {
    const double centre = (double(i) + 0.5) * ratio;
    long long lo = static_cast<long long>(std::floor(centre - s));
    long long hi = static_cast<long long>(std::ceil(centre + s));
    // Taps beyond the edges are cut off; dividing by the sum below makes up for the lost weight,
    // so borders don't darken.
    lo = std::clamp<long long>(lo, 0, source - 1);
    hi = std::clamp<long long>(hi, lo, source - 1);
    Taps& t = taps[i];
    t.first = static_cast<std::size_t>(lo);
    double sum = 0;
    for (long long j = lo; j <= hi; ++j) {
      const double w = std::max(0.0, 1.0 - std::fabs((double(j) - (centre - 0.5)) / s));
      t.weights.push_back(w);
      sum += w;
    }
    if (sum > 0) {
      for (double& w : t.weights) w /= sum;
    } else {
      t.weights.assign(t.weights.size(), 1.0 / double(t.weights.size()));
    }
  }
  return taps;
}

}  // namespace

Result<RgbImage> flatten_over_black(const Picture& p) {
  const std::size_t row_bytes = std::size_t(4) * p.width;
  // The last row may end right after its pixels, without padding up to the stride. A picture with
  // no rows needs no bytes.
  if (p.stride < row_bytes || p.bytes.size() < p.stride * (p.height ? p.height - 1 : 0) + (p.height ? row_bytes : 0)) {
    return EngineError::system(step::making_small_picture, "the picture has another size than it says");
  }
  RgbImage out{p.width, p.height, std::vector<std::uint8_t>(std::size_t(p.width) * p.height * 3)};
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* row = &p.bytes[std::size_t(y) * p.stride];
    std::uint8_t* dst = &out.rgb[std::size_t(y) * p.width * 3];
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint8_t* px = row + 4 * std::size_t(x);
      const unsigned a = p.opaque ? 255u : px[3];
      // Adding 127 rounds to nearest: 200 at alpha 128 is (25600 + 127) / 255 = 100.
      dst[3 * x + 0] = static_cast<std::uint8_t>((px[2] * a + 127) / 255);
      dst[3 * x + 1] = static_cast<std::uint8_t>((px[1] * a + 127) / 255);
      dst[3 * x + 2] = static_cast<std::uint8_t>((px[0] * a + 127) / 255);
    }
  }
  return out;
}

RgbImage triangle_resize(const RgbImage& src, std::uint32_t width, std::uint32_t height) {
  const auto rows = triangle_taps(src.height, height);
  std::vector<double> mid(std::size_t(src.width) * height * 3, 0.0);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& t = rows[y];
    double* dst = &mid[std::size_t(y) * src.width * 3];
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const std::uint8_t* s = &src.rgb[(t.first + k) * src.width * 3];
      const double w = t.weights[k];
      for (std::size_t i = 0; i < std::size_t(src.width) * 3; ++i) dst[i] += w * s[i];
    }
  }
  const auto cols = triangle_taps(src.width, width);
  RgbImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const double* s = &mid[std::size_t(y) * src.width * 3];
    std::uint8_t* dst = &out.rgb[std::size_t(y) * width * 3];
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& t = cols[x];
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (std::size_t k = 0; k < t.weights.size(); ++k) v += t.weights[k] * s[(t.first + k) * 3 + c];
        dst[3 * x + c] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
      }
    }
  }
  return out;
}

Result<Jpeg> small_picture(const Picture& picture, std::uint32_t height) {
  FENN_TRY_ASSIGN(RgbImage rgb, flatten_over_black(picture));
  const std::uint32_t h = height == 0 ? 1 : height;
  if (h < rgb.height) {
    // The width follows the height, rounded to nearest: 1920 x 1080 at height 100 gives (192000 +
    // 540) / 1080 = 178. The product needs 64 bits, and a very narrow picture keeps one column. As
    // h is at least 1, rgb.height is at least 2 here.
    const std::uint64_t w = (std::uint64_t(rgb.width) * h + rgb.height / 2) / rgb.height;
    rgb = triangle_resize(rgb, static_cast<std::uint32_t>(std::max<std::uint64_t>(w, 1)), h);
  }
  return encode_strip_jpeg(rgb);
}

}  // namespace fenn
