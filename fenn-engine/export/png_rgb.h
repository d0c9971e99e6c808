// Encodes a composed BGRA frame as an 8-bit RGB PNG file in memory (alpha is dropped).
// Chunks: IHDR, IDAT, IEND only; fast compression, a filter chosen per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fenn {

struct PngResult {
  std::vector<std::uint8_t> bytes;  // the whole file; empty on failure
  std::string error;                // the encoder's message when it failed
};

// Rows are read every `stride` bytes; the first `width` pixels of each row, stored B, G, R, A.
PngResult encode_png_rgb(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height, std::size_t stride);
// The same with the alpha kept (straight), as 8-bit RGBA.
PngResult encode_png_rgba(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height, std::size_t stride);

}  // namespace fenn
