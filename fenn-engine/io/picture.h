// Picture: one decoded picture, 8-bit B, G, R, A (straight alpha), rows packed.
// Invariant: stride == 4 * width and bytes.size() == stride * height.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fenn {

struct Picture {
  std::vector<std::uint8_t> bytes;
  std::size_t stride = 0;  // bytes from one row to the next: 4 * width
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool opaque = true;  // every alpha byte is 255

  // A zeroed picture of the given size (opaque false until filled and checked).
  static Picture blank(std::uint32_t w, std::uint32_t h) {
    Picture p;
    p.width = w;
    p.height = h;
    p.stride = std::size_t{4} * w;
    p.bytes.assign(p.stride * h, 0);
    p.opaque = false;
    return p;
  }
};

// Whether every fourth byte (alpha) is 255.
bool all_alpha_opaque(const std::uint8_t* bgra, std::size_t n_bytes);

}  // namespace fenn
