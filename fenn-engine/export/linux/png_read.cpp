// Decoding of the pages' text pictures (PNG bytes) with libpng's simplified reader.
#include "fenn-engine/export/png_read.h"

#include <png.h>

#include <cstring>

namespace fenn {

std::optional<RgbaImage> decode_png_rgba(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // The size comes from the header alone, so an oversized picture is refused before its pixels get
  // memory. The product is taken in 64 bits so it can't wrap.
  if (image.width == 0 || image.height == 0 ||
      static_cast<std::uint64_t>(image.width) * image.height > kTextMaxPixels) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Has to be set before PNG_IMAGE_SIZE, which works from it; libpng converts other pixel layouts
  // to four bytes.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace fenn
