#include "fenn-engine/io/orient.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fenn {

namespace {

// n bytes of whole pixels from s to d (which may be s) with every alpha byte 255, in one pass.
void copy_opaque_row(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));  // byte 3 of each pixel
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(v, alpha));
  }
#endif
  for (; i + 4 <= n; i += 4) {
    d[i] = s[i], d[i + 1] = s[i + 1], d[i + 2] = s[i + 2], d[i + 3] = 255;
  }
}

}  // namespace

std::optional<OrientedPixels> copy_oriented(const std::uint8_t* src, std::size_t src_len, std::ptrdiff_t offset,
                                            std::ptrdiff_t stride, std::uint32_t w, std::uint32_t h,
                                            std::uint16_t orientation, ForceOpaque force,
                                            std::vector<std::uint8_t> reuse) {
  if (src == nullptr || w == 0 || h == 0) return std::nullopt;
  const std::ptrdiff_t row = std::ptrdiff_t{4} * w;
  const std::ptrdiff_t abs_stride = stride < 0 ? -stride : stride;
  if (abs_stride < row) return std::nullopt;
  const std::ptrdiff_t last_row = offset + stride * (static_cast<std::ptrdiff_t>(h) - 1);
  if (offset < 0 || last_row < 0) return std::nullopt;
  const std::ptrdiff_t reach = row + offset + std::max<std::ptrdiff_t>(stride * (static_cast<std::ptrdiff_t>(h) - 1), 0);
  if (static_cast<std::ptrdiff_t>(src_len) < reach) return std::nullopt;

  const std::uint16_t o = (orientation >= 1 && orientation <= 8) ? orientation : 1;
  OrientedPixels out;
  out.width = orientation_swaps(o) ? h : w;
  out.height = orientation_swaps(o) ? w : h;
  const std::size_t total = std::size_t{4} * out.width * out.height;
  auto src_px = [&](std::uint32_t sx, std::uint32_t sy) {
    return src + offset + stride * static_cast<std::ptrdiff_t>(sy) + std::ptrdiff_t{4} * sx;
  };
  const std::size_t out_row = std::size_t{4} * out.width;

  // Every byte of the output is written below, so nothing is cleared first: whole rows are
  // appended to a new buffer, or copied over the old bytes of a reused one of the right size.
  const bool rows = o == 1 || o == 4;
  const bool append = rows && reuse.capacity() < total;
  out.bytes = std::move(reuse);
  if (append) {
    out.bytes.clear();
    out.bytes.reserve(total);
  } else {
    out.bytes.resize(total);
  }
  auto opaque_row = [force](std::uint8_t* r, std::size_t n) {
    if (force == ForceOpaque::Yes) copy_opaque_row(r, r, n);
  };

  if (rows) {
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint8_t* r = src_px(0, o == 1 ? y : h - 1 - y);
      if (append) {
        // Each row is made opaque while it is still in the cache.
        out.bytes.insert(out.bytes.end(), r, r + row);
        opaque_row(out.bytes.data() + out_row * y, out_row);
      } else if (force == ForceOpaque::Yes) {
        copy_opaque_row(out.bytes.data() + out_row * y, r, out_row);
      } else {
        std::memcpy(out.bytes.data() + out_row * y, r, out_row);
      }
    }
  } else {
    // Tiles of 32 x 32 output pixels keep both sides' rows in cache.
    constexpr std::uint32_t kTile = 32;
    const std::uint32_t ow = out.width, oh = out.height;
    for (std::uint32_t ty = 0; ty < oh; ty += kTile) {
      const std::uint32_t y1 = std::min(oh, ty + kTile);
      for (std::uint32_t tx = 0; tx < ow; tx += kTile) {
        const std::uint32_t x1 = std::min(ow, tx + kTile);
        for (std::uint32_t y = ty; y < y1; ++y) {
          std::uint8_t* d = out.bytes.data() + out_row * y + std::size_t{4} * tx;
          for (std::uint32_t x = tx; x < x1; ++x, d += 4) {
            std::uint32_t sx = 0, sy = 0;
            switch (o) {
              case 2: sx = w - 1 - x, sy = y; break;
              case 3: sx = w - 1 - x, sy = h - 1 - y; break;
              case 5: sx = y, sy = x; break;
              case 6: sx = y, sy = h - 1 - x; break;
              case 7: sx = w - 1 - y, sy = h - 1 - x; break;
              case 8: sx = w - 1 - y, sy = x; break;
              default: sx = x, sy = y; break;
            }
            std::memcpy(d, src_px(sx, sy), 4);
          }
        }
      }
    }
    opaque_row(out.bytes.data(), total);
  }
  return out;
}

std::uint16_t orientation_from_matrix(double a, double b, double c, double d) {
  // Where each stored axis points on screen, as a unit step along one screen axis.
  auto axis = [](double u, double v, int& sx, int& sy) {
    sx = sy = 0;
    if (!std::isfinite(u) || !std::isfinite(v)) return false;
    if (std::fabs(u) > 8 * std::fabs(v)) sx = u > 0 ? 1 : -1;
    else if (std::fabs(v) > 8 * std::fabs(u)) sy = v > 0 ? 1 : -1;
    else return false;
    return true;
  };
  int xx, xy, yx, yy;
  if (!axis(a, b, xx, xy) || !axis(c, d, yx, yy)) return 1;
  struct Row { int xx, xy, yx, yy; std::uint16_t o; };
  static constexpr Row kTable[8] = {
      {1, 0, 0, 1, 1},  {-1, 0, 0, 1, 2}, {-1, 0, 0, -1, 3}, {1, 0, 0, -1, 4},
      {0, 1, 1, 0, 5},  {0, 1, -1, 0, 6}, {0, -1, -1, 0, 7}, {0, -1, 1, 0, 8},
  };
  for (const Row& r : kTable) {
    if (r.xx == xx && r.xy == xy && r.yx == yx && r.yy == yy) return r.o;
  }
  return 1;
}

}  // namespace fenn
