/*
 * Encodes a BGRA picture as an HEVC still with libheif and writes it to a file with the given
 * orientation and an optional EXIF block. Each step runs only if `ok` still holds, so the first
 * failure skips to the releases at the end, which run either way.
 */
#include "fenn-engine/io/testing/heic_fixture.h"

#include <cstring>

extern "C" {
#include <libheif/heif.h>
}

namespace fenn::testing {

bool write_heic_fixture(const std::string& path, const Picture& bgra, std::uint16_t file_orientation,
                        const std::vector<std::uint8_t>& exif_tiff) {
  // Returns before anything is allocated when libheif has no HEVC encoder.
  if (!heif_have_encoder_for_format(heif_compression_HEVC)) return false;
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  heif_image* img = nullptr;
  heif_image_handle* handle = nullptr;
  heif_encoding_options* opts = heif_encoding_options_alloc();
  bool ok = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code == heif_error_Ok;
  if (ok) {
    heif_encoder_set_lossy_quality(enc, 90);
    ok = heif_image_create(static_cast<int>(bgra.width), static_cast<int>(bgra.height), heif_colorspace_RGB,
                           heif_chroma_interleaved_RGB, &img)
             .code == heif_error_Ok;
  }
  if (ok) ok = heif_image_add_plane(img, heif_channel_interleaved, static_cast<int>(bgra.width),
                                    static_cast<int>(bgra.height), 8).code == heif_error_Ok;
  if (ok) {
    int stride = 0;
    std::uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (std::uint32_t y = 0; y < bgra.height; ++y)
      for (std::uint32_t x = 0; x < bgra.width; ++x) {
        // Each side steps by its own stride. BGRA 10, 20, 30, 255 becomes RGB 30, 20, 10; alpha is
        // dropped.
        const std::uint8_t* s = bgra.bytes.data() + bgra.stride * y + 4 * x;
        std::uint8_t* d = p + static_cast<std::ptrdiff_t>(stride) * y + 3 * x;
        d[0] = s[2], d[1] = s[1], d[2] = s[0];
      }
    // libheif numbers orientations 1 to 8 as EXIF does, so a cast is enough; the pixels themselves
    // are not turned here.
    opts->image_orientation = static_cast<heif_orientation>(file_orientation);
    ok = heif_context_encode_image(ctx, img, enc, opts, &handle).code == heif_error_Ok;
  }
  // Needs the handle from encoding and must come before the write.
  if (ok && !exif_tiff.empty()) {
    ok = heif_context_add_exif_metadata(ctx, handle, exif_tiff.data(), static_cast<int>(exif_tiff.size())).code ==
         heif_error_Ok;
  }
  if (ok) ok = heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
  if (handle) heif_image_handle_release(handle);
  if (img) heif_image_release(img);
  if (enc) heif_encoder_release(enc);
  heif_encoding_options_free(opts);
  heif_context_free(ctx);
  return ok;
}

}  // namespace fenn::testing
