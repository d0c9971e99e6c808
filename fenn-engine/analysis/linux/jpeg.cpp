// The frames strip's JPEG encoder on libjpeg: quality 80 scales the standard tables to
// (entry x 40 + 50) / 100, clamped to 1..255 for a baseline file.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "fenn-engine/analysis/strip.h"

namespace fenn {
namespace {

struct ErrorTrap {
  // Must stay the first member: on_error casts the manager's address back to the whole trap.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
  auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, trap->message);
  // libjpeg requires that error_exit doesn't return, and its default ends the process; the jump
  // goes back to encode_jpeg instead.
  std::longjmp(trap->jump, 1);
}

}  // namespace

Result<Jpeg> encode_strip_jpeg(const RgbImage& image) { return encode_jpeg(image, 80); }

Result<Jpeg> encode_jpeg(const RgbImage& image, int quality) {
  // A JPEG header stores each side in 16 bits.
  if (image.width < 1 || image.width > 65535 || image.height < 1 || image.height > 65535) {
    return EngineError::system(step::making_small_picture, "the picture's size is outside 1..65535");
  }
  jpeg_compress_struct cinfo{};
  ErrorTrap trap{};
  cinfo.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = on_error;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  // Set before the first libjpeg call that can fail. Nothing with a destructor may be created
  // between here and the last such call, because the jump would skip it.
  if (setjmp(trap.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return EngineError::system(step::making_small_picture, trap.message);
  }
  jpeg_create_compress(&cinfo);
  // libjpeg allocates the output and may replace it as it grows; the caller frees it, here on both
  // ways out.
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.write_JFIF_header = TRUE;
  cinfo.JFIF_major_version = 1;
  cinfo.JFIF_minor_version = 2;
  // Unit 0 makes the densities a mere pixel ratio, here 1:1.
  cinfo.density_unit = 0;
  cinfo.X_density = 1;
  cinfo.Y_density = 1;
  cinfo.optimize_coding = FALSE;  // the standard Huffman tables
  // Must follow the defaults, which halve the colour resolution; factors of 1 keep it full.
  for (int c = 0; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&image.rgb[std::size_t(cinfo.next_scanline) * image.width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Finishing writes the last bytes and sets the final size, so the copy has to wait for it.
  Jpeg bytes(out, out + out_size);
  std::free(out);
  return bytes;
}

}  // namespace fenn
