// PNG encoding of a BGRA frame as 8-bit RGB with libpng: only IHDR, IDAT and IEND are written.
#include "fenn-engine/export/png_rgb.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

namespace fenn {
namespace {

// Shared by the libpng callbacks: write_bytes appends to `out` and on_error leaves its text in
// `message`, a fixed array that needs no destructor when a jump skips one.
struct PngSink {
  std::vector<std::uint8_t>* out = nullptr;
  char message[256] = {0};
};

void write_bytes(png_structp png, png_bytep data, png_size_t len) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + len);
}

void flush_nothing(png_structp) {}

// libpng requires that an error handler doesn't return, so this jumps back to the setjmp in
// encode. The copy stops one byte short, which keeps the array's closing zero.
void on_error(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::strncpy(sink->message, msg ? msg : "unknown error", sizeof(sink->message) - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Everything libpng may jump out of lives here; no C++ object with a destructor is created
// between setjmp and the end of the function.
bool encode(PngSink& sink, const std::uint8_t* bgra, std::uint32_t w, std::uint32_t h, std::size_t stride,
            std::uint8_t* row, bool alpha) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) {
    std::strncpy(sink.message, "the PNG writer could not start", sizeof(sink.message) - 1);
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::strncpy(sink.message, "the PNG writer could not start", sizeof(sink.message) - 1);
    return false;
  }
  // Zero on the first pass; on_error brings control back here with 1. `png` and `info` don't
  // change after this point until they are destroyed, so they are still valid for the cleanup.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, write_bytes, flush_nothing);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);  // adaptive: a filter chosen per row
  png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = bgra + static_cast<std::size_t>(y) * stride;
    const std::size_t n = alpha ? 4 : 3;
    for (std::uint32_t x = 0; x < w; ++x) {
      // Swaps blue and red. Without alpha, pixel 2 is read from source bytes 8 to 10 and written
      // to row bytes 6 to 8.
      row[n * x + 0] = src[4 * x + 2];
      row[n * x + 1] = src[4 * x + 1];
      row[n * x + 2] = src[4 * x + 0];
      if (alpha) row[n * x + 3] = src[4 * x + 3];
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

namespace {

PngResult encode_png(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height, std::size_t stride,
                     bool alpha) {
  PngResult r;
  if (width == 0 || height == 0 || stride < static_cast<std::size_t>(width) * 4) {
    r.error = "the picture has no pixels";
    return r;
  }
  // Checked up front so the caller gets this message rather than libpng's own.
  if (width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX) {
    r.error = "the picture is too large for a PNG file";
    return r;
  }
  // Owned here and not in encode, where a jump out of libpng would skip its destructor.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * (alpha ? 4 : 3));
  PngSink sink;
  sink.out = &r.bytes;
  if (!encode(sink, bgra, width, height, stride, row.data(), alpha)) {
    // Drops what was written before the error, so a failed result never carries half a file.
    r.bytes.clear();
    r.error = sink.message;
  }
  return r;
}

}  // namespace

// Alpha is left out, not blended: the colour bytes go in as they are.
PngResult encode_png_rgb(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height, std::size_t stride) {
  return encode_png(bgra, width, height, stride, false);
}

// Alpha is copied beside the colours, with no scaling of either.
PngResult encode_png_rgba(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height, std::size_t stride) {
  return encode_png(bgra, width, height, stride, true);
}

}  // namespace fenn
