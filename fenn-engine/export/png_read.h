// Reads a PNG file in memory into 8-bit straight R, G, B, A rows (the text pictures the pages draw).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace fenn {

// Larger pictures are refused before their pixels are decoded (512 MiB of RGBA).
inline constexpr std::uint64_t kTextMaxPixels = std::uint64_t{1} << 27;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // 4 x width bytes a row, rows packed
};

// None when the bytes are not a PNG libpng reads, or the picture is empty or too large.
std::optional<RgbaImage> decode_png_rgba(const std::vector<std::uint8_t>& bytes);

}  // namespace fenn
