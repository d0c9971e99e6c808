// The picture reader: libjpeg-turbo (with libexif for orientation), libpng, libwebp, giflib,
// libheif, and GdkPixbuf for BMP, TIFF and anything else it knows; lcms2 turns embedded ICC
// profiles (and EXIF's Adobe RGB) into sRGB. The size is read from the header and checked before
// any pixel is decoded.
#include "fenn-engine/io/picture_reader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <lcms2.h>
#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>
}

#include <fmt/format.h>

#include "fenn-engine/io/files.h"
#include "fenn-engine/io/orient.h"

namespace fenn {

namespace {

enum class Format { Png, Jpeg, Webp, Gif, Heif, Other };

// What a decoder knows of the alpha before the rows come: a PNG with an alpha channel or a
// transparent colour may still be opaque throughout, which only its last row can tell.
enum class Alpha { Opaque, Mixed, Unknown };

Alpha alpha_of(const std::uint8_t* rgba, std::size_t n_bytes) {
  return all_alpha_opaque(rgba, n_bytes) ? Alpha::Opaque : Alpha::Mixed;
}

// ---------------------------------------------------------------- colour
// The transform from an embedded ICC profile (or EXIF's Adobe RGB) to sRGB; none for no profile,
// a profile that isn't RGB, or one lcms2 can't use.
struct SrgbTransform {
  cmsHTRANSFORM t = nullptr;
  SrgbTransform(const std::vector<std::uint8_t>& icc, bool adobe_rgb) {
    cmsHPROFILE src = nullptr;
    if (!icc.empty()) {
      src = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    } else if (adobe_rgb) {
      const cmsCIExyY white{0.3127, 0.3290, 1.0};
      const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
      cmsToneCurve* g = cmsBuildGamma(nullptr, 563.0 / 256.0);
      cmsToneCurve* curves[3] = {g, g, g};
      src = cmsCreateRGBProfile(&white, &primaries, curves);
      cmsFreeToneCurve(g);
    }
    if (src == nullptr) return;
    if (cmsGetColorSpace(src) == cmsSigRgbData) {
      cmsHPROFILE srgb = cmsCreate_sRGBProfile();
      t = cmsCreateTransform(src, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
      cmsCloseProfile(srgb);
    }
    cmsCloseProfile(src);
  }
  ~SrgbTransform() {
    if (t != nullptr) cmsDeleteTransform(t);
  }
  SrgbTransform(const SrgbTransform&) = delete;
  SrgbTransform& operator=(const SrgbTransform&) = delete;
};

// ---------------------------------------------------------------- size limit
// Triangle (linear) weights: output pixel i takes the source pixels whose centres lie less than
// one output pixel from its centre, with weight 1 - d, normalised. About twice the source length
// of weights: they are kept up to 4 Mi of them (16 MiB); a longer side (a line millions of
// pixels long) has each weight worked out again when it is used, to the same float.
struct Taps {
  static constexpr std::size_t kKeptWeights = std::size_t{1} << 22;
  double scale = 1;
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<double> sum;  // of the unnormalised weights; 0 for a lone weight of 1
  std::vector<float> w;     // count[i] weights per output pixel, packed, when kept
  std::vector<std::size_t> at;

  float weight(std::uint32_t i, std::uint32_t k) const {
    if (!w.empty()) return w[at[i] + k];
    if (sum[i] == 0) return 1.0f;
    const double d = std::fabs((double(first[i] + k) + 0.5) * scale - (i + 0.5));
    return static_cast<float>(static_cast<float>(1.0 - d) / sum[i]);
  }
};

Taps triangle_taps(std::uint32_t in, std::uint32_t out) {
  Taps t;
  t.first.resize(out), t.count.resize(out), t.at.resize(out), t.sum.resize(out);
  const double scale = static_cast<double>(out) / in;  // < 1
  t.scale = scale;
  const bool keep = 2 * std::size_t{in} + 2 * std::size_t{out} <= Taps::kKeptWeights;
  std::size_t packed = 0;
  for (std::uint32_t i = 0; i < out; ++i) {
    const double c = (i + 0.5) / scale;  // output centre in source coordinates
    const double reach = 1.0 / scale;
    const auto j0 = static_cast<std::int64_t>(std::max(0.0, std::floor(c - reach - 0.5)));
    const auto j1 = static_cast<std::int64_t>(std::min<double>(in - 1, std::ceil(c + reach - 0.5)));
    t.at[i] = packed;
    double sum = 0;
    std::uint32_t first = 0, n = 0;
    for (std::int64_t j = j0; j <= j1; ++j) {
      const double d = std::fabs((j + 0.5) * scale - (i + 0.5));
      if (d >= 1.0) continue;  // the weights with d < 1 are consecutive
      if (n == 0) first = static_cast<std::uint32_t>(j);
      if (keep) t.w.push_back(static_cast<float>(1.0 - d));
      sum += 1.0 - d;
      ++n;
    }
    if (n == 0) {  // cannot happen for out < in, kept for safety
      first = std::min<std::uint32_t>(static_cast<std::uint32_t>(c), in - 1);
      if (keep) t.w.push_back(1.0f);
      sum = 0, n = 1;
    }
    if (keep) {
      for (std::uint32_t k = 0; k < n; ++k) {
        if (sum != 0) t.w[t.at[i] + k] = static_cast<float>(t.w[t.at[i] + k] / sum);
      }
    }
    packed += n;
    t.first[i] = first;
    t.count[i] = n;
    t.sum[i] = sum;
  }
  return t;
}

struct Decoded;

// Decoded rows, top to bottom in straight RGBA, become the picture at the size limit. Each row is
// turned to sRGB; a picture larger than the limit is shrunk across row by row and a row is kept
// only while the triangle down still needs it (about twice the shrink factor of rows), so the
// reader never holds the decoded picture in floats, nor whole when the decoder gives it in rows.
// The sums are those of shrinking the whole picture at once, in the same order, so the bytes are too.
// Colour is weighted by alpha (so transparent pixels lend none) unless the picture is opaque.
class RowSink {
 public:
  RowSink(std::uint32_t w, std::uint32_t h, Size2 to, Alpha alpha, const std::vector<std::uint8_t>& icc, bool adobe_rgb)
      : w_(w), h_(h), to_(to), opaque_(alpha != Alpha::Mixed), unknown_(alpha == Alpha::Unknown), colour_(icc, adobe_rgb) {
    out_.assign(std::size_t{4} * to_.w * to_.h, 0);
    copy_ = to_.w == w_ && to_.h == h_;
    if (copy_) return;
    if (to_.w < w_) tx_ = triangle_taps(w_, to_.w);
    if (to_.h < h_) ty_ = triangle_taps(h_, to_.h);
    mid_w_ = std::min(to_.w, w_);
  }

  // The next row, 4 x w bytes, changed in place. False when a transparent pixel comes after rows
  // were already made as opaque: the decode starts again with Alpha::Mixed.
  bool push(std::uint8_t* row) {
    if (rows_in_ >= h_) return true;
    if (colour_.t != nullptr) cmsDoTransform(colour_.t, row, row, w_);
    const std::size_t row_bytes = std::size_t{4} * w_;
    if (unknown_ && !all_alpha_opaque(row, row_bytes)) {
      if (rows_out_ > 0 && !copy_) return false;
      opaque_ = false;
      unknown_ = false;
    }
    if (copy_) {
      std::memcpy(out_.data() + row_bytes * rows_in_, row, row_bytes);
      ++rows_in_;
      return true;
    }
    // Rows no output row needs any more leave the window first.
    const std::uint32_t keep_from = to_.h < h_ ? (rows_out_ < to_.h ? ty_.first[rows_out_] : h_) : rows_in_;
    while (!window_.empty() && window_first_ < keep_from) {
      spare_ = std::move(window_.front());
      window_.pop_front();
      ++window_first_;
    }
    if (window_.empty()) window_first_ = rows_in_;
    std::vector<float> mid = std::move(spare_);
    mid.assign(std::size_t{4} * mid_w_, 0.0f);
    across(row, mid.data());
    window_.push_back(std::move(mid));
    ++rows_in_;
    while (rows_out_ < to_.h) {
      const bool down = to_.h < h_;
      if (down ? ty_.first[rows_out_] + ty_.count[rows_out_] > rows_in_ : rows_out_ >= rows_in_) break;
      make_row(rows_out_++);
    }
    return true;
  }

  bool finish(Decoded& out);

 private:
  // The premultiplied source value of channel c (alpha stays as it is).
  float src(const std::uint8_t* p, int c) const {
    if (c == 3) return p[3];
    const float a = opaque_ ? 1.0f : p[3] / 255.0f;
    return p[c] * a;
  }

  void across(const std::uint8_t* row, float* mid) const {
    if (to_.w >= w_) {
      for (std::uint32_t x = 0; x < w_; ++x) {
        for (int c = 0; c < 4; ++c) mid[4 * std::size_t{x} + c] = src(row + 4 * std::size_t{x}, c);
      }
      return;
    }
    for (std::uint32_t i = 0; i < to_.w; ++i) {
      float acc[4] = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < tx_.count[i]; ++k) {
        const float wgt = tx_.weight(i, k);
        const std::uint8_t* p = row + std::size_t{4} * (tx_.first[i] + k);
        acc[0] += wgt * src(p, 0), acc[1] += wgt * src(p, 1), acc[2] += wgt * src(p, 2), acc[3] += wgt * src(p, 3);
      }
      std::copy(acc, acc + 4, mid + std::size_t{4} * i);
    }
  }

  void make_row(std::uint32_t j) {
    std::uint8_t* o = out_.data() + std::size_t{4} * to_.w * j;
    for (std::uint32_t x = 0; x < to_.w; ++x) {
      float acc[4] = {0, 0, 0, 0};
      if (to_.h < h_) {
        for (std::uint32_t k = 0; k < ty_.count[j]; ++k) {
          const float wgt = ty_.weight(j, k);
          const float* p = window_[ty_.first[j] + k - window_first_].data() + std::size_t{4} * x;
          acc[0] += wgt * p[0], acc[1] += wgt * p[1], acc[2] += wgt * p[2], acc[3] += wgt * p[3];
        }
      } else {
        const float* p = window_[j - window_first_].data() + std::size_t{4} * x;
        std::copy(p, p + 4, acc);
      }
      const float a = opaque_ ? 255.0f : acc[3];
      const float un = opaque_ ? 1.0f : (a > 0 ? 255.0f / a : 0.0f);
      for (int c = 0; c < 3; ++c) o[4 * x + c] = static_cast<std::uint8_t>(std::clamp(std::floor(acc[c] * un + 0.5f), 0.0f, 255.0f));
      o[4 * x + 3] = static_cast<std::uint8_t>(std::clamp(std::floor(a + 0.5f), 0.0f, 255.0f));
    }
  }

  std::uint32_t w_, h_;
  Size2 to_;
  bool opaque_;   // colour is not weighted by alpha
  bool unknown_;  // opaque_ is a guess until a transparent pixel comes
  SrgbTransform colour_;
  bool copy_ = false;  // already at the limited size
  Taps tx_, ty_;
  std::uint32_t mid_w_ = 0;
  std::deque<std::vector<float>> window_;  // rows shrunk across, from source row window_first_ on
  std::uint32_t window_first_ = 0;
  std::vector<float> spare_;
  std::uint32_t rows_in_ = 0, rows_out_ = 0;
  std::vector<std::uint8_t> out_;
};

struct Decoded {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> rgba;  // straight R, G, B, A, at the limited size once finished
  std::vector<std::uint8_t> icc;
  std::uint16_t orientation = 1;
  bool adobe_rgb = false;  // EXIF says Adobe RGB and there is no ICC profile
  Size2 limit{0, 0};       // the size limit of the stored size
  bool mixed = false;      // a first decode found transparency late: weigh by alpha from the start
  std::unique_ptr<RowSink> sink;

  // The decoder's rows of a w x h picture follow (after icc and adobe_rgb are known).
  void begin(std::uint32_t dw, std::uint32_t dh, Alpha alpha) {
    sink = std::make_unique<RowSink>(dw, dh, Size2{std::min(limit.w, dw), std::min(limit.h, dh)},
                                     mixed ? Alpha::Mixed : alpha, icc, adobe_rgb);
  }
  bool push(std::uint8_t* row) { return sink->push(row); }
};

bool RowSink::finish(Decoded& out) {
  if (rows_in_ != h_ || (!copy_ && rows_out_ != to_.h)) return false;
  out.w = to_.w;
  out.h = to_.h;
  out.rgba = std::move(out_);
  return true;
}

// Return codes of the decoders. kDamaged: the header read, but the data ends or breaks off
// before the last row (decoders would fill the rest in grey or leave it clear).
constexpr int kRead = 0, kUnreadable = 1, kTooLarge = 2, kAgainMixed = 3, kDamaged = 4;

// What the EXIF block says, as far as this reader cares.
struct ExifFacts {
  std::uint16_t orientation = 1;
  bool adobe_rgb = false;
  std::uint32_t pixel_x = 0, pixel_y = 0;
};

Format sniff(const std::string& path) {
  unsigned char b[32] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Format::Other;
  std::size_t n = std::fread(b, 1, sizeof b, f);
  std::fclose(f);
  if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::Png;
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::Jpeg;
  if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) return Format::Webp;
  if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) return Format::Gif;
  if (n >= 12 && heif_check_filetype(b, static_cast<int>(n)) == heif_filetype_yes_supported) return Format::Heif;
  return Format::Other;
}

bool is_bmp(const std::string& path) {
  char b[2] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const bool bm = std::fread(b, 1, 2, f) == 2 && b[0] == 'B' && b[1] == 'M';
  std::fclose(f);
  return bm;
}


ExifFacts parse_exif(const std::uint8_t* data, std::size_t len) {
  ExifFacts facts;
  if (data == nullptr || len < 8 || len > (64u << 20)) return facts;
  // libexif wants the block to start with "Exif\0\0"; raw TIFF blocks get the prefix.
  const std::size_t prefix = std::memcmp(data, "Exif\0\0", 6) != 0 ? 6 : 0;
  std::vector<std::uint8_t> buf(prefix + len, 0);
  if (prefix != 0) std::memcpy(buf.data(), "Exif", 4);
  std::memcpy(buf.data() + prefix, data, len);
  ExifData* ed = exif_data_new_from_data(buf.data(), static_cast<unsigned>(buf.size()));
  if (ed == nullptr) return facts;
  const ExifByteOrder order = exif_data_get_byte_order(ed);
  auto get_u32 = [&](ExifIfd ifd, ExifTag tag) -> std::optional<std::uint32_t> {
    ExifEntry* e = exif_content_get_entry(ed->ifd[ifd], tag);
    if (e == nullptr || e->data == nullptr || e->components < 1) return std::nullopt;
    if (e->format == EXIF_FORMAT_SHORT && e->size >= 2) return exif_get_short(e->data, order);
    if (e->format == EXIF_FORMAT_LONG && e->size >= 4) return exif_get_long(e->data, order);
    return std::nullopt;
  };
  if (auto o = get_u32(EXIF_IFD_0, EXIF_TAG_ORIENTATION); o && *o >= 1 && *o <= 8) {
    facts.orientation = static_cast<std::uint16_t>(*o);
  }
  auto cs = get_u32(EXIF_IFD_EXIF, EXIF_TAG_COLOR_SPACE);
  if (cs && *cs == 2) facts.adobe_rgb = true;
  if (cs && *cs == 0xFFFF) {
    ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_INTEROPERABILITY], EXIF_TAG_INTEROPERABILITY_INDEX);
    if (e != nullptr && e->data != nullptr && e->size >= 3 && std::memcmp(e->data, "R03", 3) == 0) facts.adobe_rgb = true;
  }
  facts.pixel_x = get_u32(EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION).value_or(0);
  facts.pixel_y = get_u32(EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION).value_or(0);
  exif_data_unref(ed);
  return facts;
}

// The stored size is named: it is what the person knows the picture by, whatever size the
// decoder would have reduced it to.
EngineError too_large(const std::string& path, std::uint32_t w, std::uint32_t h) {
  return EngineError::project(fmt::format(
      "{} is too large a picture to read ({} x {} pixels). Make it smaller, or take it out of the project.", file_name_of(path), w, h));
}

EngineError damaged(const std::string& path) {
  return EngineError::project(fmt::format(
      "{} is damaged: its picture can't be read to the end. Find a whole copy, or take it out of the project.",
      file_name_of(path)));
}

// ---------------------------------------------------------------- JPEG
struct JpegErr {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool all_rows = false;   // every row was decoded
  bool cut_short = false;  // the data ended before that
};

void jpeg_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErr*>(c->err)->jump, 1); }
// Warnings pass unsaid, but for the picture's data breaking off while rows still need it (the
// file ends, or a marker comes in its middle): libjpeg would go on with the rest in grey. A file
// that lacks only its end marker needs no more data, and has all its rows.
void jpeg_warn(j_common_ptr c, int level) {
  auto* err = reinterpret_cast<JpegErr*>(c->err);
  if (level >= 0 || c->err->msg_code != JWRN_HIT_MARKER || err->all_rows) return;
  err->cut_short = true;
  std::longjmp(err->jump, 1);
}

struct JpegFile {
  std::FILE* f = nullptr;
  ~JpegFile() {
    if (f) std::fclose(f);
  }
};

// Header (and, with `decode`, the pixels at a reduced size no smaller than the size limit needs).
// `pixels` is what decoding holds, in pixels of 4 bytes, whether or not it decodes.
int jpeg_read(const std::string& path, bool decode, Decoded& out, std::uint64_t& pixels) {
  JpegFile file;
  file.f = std::fopen(path.c_str(), "rb");
  if (file.f == nullptr) return kUnreadable;
  jpeg_decompress_struct cinfo{};
  JpegErr err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_warn;
  std::vector<std::uint8_t> row;  // before setjmp: a jump back must not pass its constructor
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return err.cut_short ? kDamaged : kUnreadable;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file.f);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  out.w = cinfo.image_width;
  out.h = cinfo.image_height;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      ExifFacts ex = parse_exif(m->data, m->data_length);
      out.orientation = ex.orientation;
      out.adobe_rgb = ex.adobe_rgb;
      break;
    }
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  const std::uint32_t m = std::max(out.w, out.h);
  if (m > kPictureMaxSide) {
    // DCT scaling to num/8, keeping the longer side at least the limit.
    cinfo.scale_denom = 8;
    cinfo.scale_num = std::clamp<unsigned>((8u * kPictureMaxSide + m - 1) / m, 1u, 8u);
  }
  jpeg_calc_output_dimensions(&cinfo);
  // Its stored size counts against the cap, as for every kind: a 17 KB file whose header says
  // 60000 x 60000 is no picture to decode at an eighth of that. A JPEG of several scans
  // (progressive ones) is held whole as coefficients whatever size it decodes to (2 bytes a
  // coefficient, about 3 bytes a stored pixel for 4:2:0 and 6 for 4:4:4), so they count when they
  // weigh more; one of a single scan is decoded row by row.
  pixels = std::uint64_t{out.w} * out.h;
  if (jpeg_has_multiple_scans(&cinfo)) {
    std::uint64_t coefficient_bytes = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
      const jpeg_component_info& ci = cinfo.comp_info[c];
      coefficient_bytes += std::uint64_t{ci.width_in_blocks} * ci.height_in_blocks * DCTSIZE2 * sizeof(JCOEF);
    }
    pixels = std::max(pixels, coefficient_bytes / 4);
  }
  if (!decode) {
    jpeg_destroy_decompress(&cinfo);
    return kRead;
  }
  if (pixels > kPictureMaxPixels) {
    jpeg_destroy_decompress(&cinfo);
    return kTooLarge;
  }
  JOCTET* icc = nullptr;
  unsigned icc_len = 0;
  if (jpeg_read_icc_profile(&cinfo, &icc, &icc_len) && icc != nullptr) {
    out.icc.assign(icc, icc + icc_len);
    std::free(icc);
  }
  if (cmyk) out.icc.clear();  // a CMYK profile does not describe the RGB made below
  jpeg_start_decompress(&cinfo);
  const std::uint32_t ow = cinfo.output_width, oh = cinfo.output_height;
  out.begin(ow, oh, Alpha::Opaque);
  row.assign(std::size_t{4} * ow, 0);
  while (cinfo.output_scanline < oh) {
    JSAMPROW r = row.data();
    if (jpeg_read_scanlines(&cinfo, &r, 1) != 1) {
      jpeg_destroy_decompress(&cinfo);
      return kUnreadable;
    }
    if (cmyk) {
      // Adobe writes inverted CMYK: R = C x K / 255 on the stored values.
      for (std::size_t i = 0; i < row.size(); i += 4) {
        const unsigned k = row[i + 3];
        row[i] = static_cast<std::uint8_t>(row[i] * k / 255);
        row[i + 1] = static_cast<std::uint8_t>(row[i + 1] * k / 255);
        row[i + 2] = static_cast<std::uint8_t>(row[i + 2] * k / 255);
        row[i + 3] = 255;
      }
    }
    out.push(row.data());
  }
  err.all_rows = true;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return kRead;
}

// ---------------------------------------------------------------- PNG
void png_fail(png_structp p, png_const_charp) { png_longjmp(p, 1); }
void png_quiet(png_structp, png_const_charp) {}

int png_read(const std::string& path, bool decode, Decoded& out, std::uint64_t& pixels) {
  JpegFile file;
  file.f = std::fopen(path.c_str(), "rb");
  if (file.f == nullptr) return kUnreadable;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (png == nullptr) return kUnreadable;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return kUnreadable;
  }
  // Before setjmp: a jump back must not pass their constructors.
  std::vector<std::uint8_t> pixels_whole, row;
  std::vector<png_bytep> rows;
  // A failure once the rows have begun (the file ends, a chunk is damaged) is a damaged picture;
  // one after the last row (a file that lacks only its end) leaves the picture whole.
  enum Stage { kHead, kRows, kAfter };
  volatile Stage stage = kHead;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return stage == kRows ? kDamaged : stage == kAfter ? kRead : kUnreadable;
  }
  png_init_io(png, file.f);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(png, info);
  out.w = png_get_image_width(png, info);
  out.h = png_get_image_height(png, info);
#ifdef PNG_eXIf_SUPPORTED
  png_bytep exif = nullptr;
  png_uint_32 exif_len = 0;
  if (png_get_eXIf_1(png, info, &exif_len, &exif) != 0 && exif != nullptr) {
    ExifFacts ex = parse_exif(exif, exif_len);
    out.orientation = ex.orientation;
  }
#endif
  pixels = std::uint64_t{out.w} * out.h;
  if (!decode || pixels > kPictureMaxPixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return decode ? kTooLarge : kRead;
  }
  png_charp name = nullptr;
  int comp = 0;
  png_bytep prof = nullptr;
  png_uint_32 prof_len = 0;
  if (png_get_iCCP(png, info, &name, &comp, &prof, &prof_len) != 0 && prof != nullptr) {
    out.icc.assign(prof, prof + prof_len);
  }
  const bool may_be_clear =
      (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t row_bytes = std::size_t{4} * out.w;
  if (png_get_rowbytes(png, info) != row_bytes) {
    png_destroy_read_struct(&png, &info, nullptr);
    return kUnreadable;
  }
  stage = kRows;
  if (passes > 1) {
    // An interlaced picture fills its rows in over seven passes, so it is held whole.
    pixels_whole.assign(row_bytes * out.h, 0);
    rows.resize(out.h);
    for (std::uint32_t y = 0; y < out.h; ++y) rows[y] = pixels_whole.data() + row_bytes * y;
    png_read_image(png, rows.data());
    out.begin(out.w, out.h, may_be_clear ? alpha_of(pixels_whole.data(), pixels_whole.size()) : Alpha::Opaque);
    for (std::uint32_t y = 0; y < out.h; ++y) out.push(rows[y]);
  } else {
    out.begin(out.w, out.h, may_be_clear ? Alpha::Unknown : Alpha::Opaque);
    row.assign(row_bytes, 0);
    for (std::uint32_t y = 0; y < out.h; ++y) {
      png_read_row(png, row.data(), nullptr);
      if (!out.push(row.data())) {
        png_destroy_read_struct(&png, &info, nullptr);
        return kAgainMixed;
      }
    }
  }
  stage = kAfter;
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return kRead;
}

// ---------------------------------------------------------------- WebP
bool read_whole(const std::string& path, std::vector<std::uint8_t>& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const auto size = in.tellg();
  if (size <= 0 || size > (std::streamoff{1} << 31)) return false;
  in.seekg(0);
  data.resize(static_cast<std::size_t>(size));
  return static_cast<bool>(in.read(reinterpret_cast<char*>(data.data()), size));
}

int webp_read(const std::string& path, bool decode, Decoded& out, std::uint64_t& pixels) {
  std::vector<std::uint8_t> data;
  if (!read_whole(path, data)) return kUnreadable;
  WebPBitstreamFeatures feat{};
  if (WebPGetFeatures(data.data(), data.size(), &feat) != VP8_STATUS_OK) return kUnreadable;
  WebPData wd{data.data(), data.size()};
  WebPDemuxer* demux = WebPDemux(&wd);
  if (demux != nullptr) {
    out.w = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    out.h = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &it)) {
      out.orientation = parse_exif(it.chunk.bytes, it.chunk.size).orientation;
      WebPDemuxReleaseChunkIterator(&it);
    }
    if (decode && WebPDemuxGetChunk(demux, "ICCP", 1, &it)) {
      out.icc.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
      WebPDemuxReleaseChunkIterator(&it);
    }
    WebPDemuxDelete(demux);
  } else {
    out.w = static_cast<std::uint32_t>(feat.width);
    out.h = static_cast<std::uint32_t>(feat.height);
  }
  // The animation decoder keeps two canvases (the frame and the one before it).
  pixels = std::uint64_t{out.w} * out.h * (feat.has_animation ? 2 : 1);
  if (!decode) return kRead;
  if (pixels > kPictureMaxPixels) return kTooLarge;
  const std::size_t row_bytes = std::size_t{4} * out.w;
  if (feat.has_animation) {
    WebPAnimDecoderOptions opts;
    WebPAnimDecoderOptionsInit(&opts);
    opts.color_mode = MODE_RGBA;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&wd, &opts);
    if (dec == nullptr) return kUnreadable;
    struct Closer {
      WebPAnimDecoder* d;
      ~Closer() { WebPAnimDecoderDelete(d); }
    } closer{dec};
    std::uint8_t* buf = nullptr;
    int ts = 0;
    if (!WebPAnimDecoderGetNext(dec, &buf, &ts) || buf == nullptr) return kUnreadable;
    // The decoder's canvas is its own: rows are copied out one at a time.
    out.begin(out.w, out.h, alpha_of(buf, row_bytes * out.h));
    std::vector<std::uint8_t> row(row_bytes);
    for (std::uint32_t y = 0; y < out.h; ++y) {
      std::memcpy(row.data(), buf + row_bytes * y, row_bytes);
      out.push(row.data());
    }
    return kRead;
  }
  out.w = static_cast<std::uint32_t>(feat.width);
  out.h = static_cast<std::uint32_t>(feat.height);
  std::vector<std::uint8_t> px(std::size_t{4} * out.w * out.h);
  if (px.empty()) return kUnreadable;
  // Its header read: a picture that doesn't decode ends early or is broken.
  if (WebPDecodeRGBAInto(data.data(), data.size(), px.data(), px.size(), static_cast<int>(4 * out.w)) == nullptr) {
    return kDamaged;
  }
  data = {};
  out.begin(out.w, out.h, alpha_of(px.data(), px.size()));
  for (std::uint32_t y = 0; y < out.h; ++y) out.push(px.data() + std::size_t{4} * out.w * y);
  return kRead;
}

// ---------------------------------------------------------------- GIF (first frame)
struct GifCloser {
  GifFileType* g;
  ~GifCloser() {
    int e = 0;
    DGifCloseFile(g, &e);
  }
};

int gif_read(const std::string& path, bool decode, Decoded& out, std::uint64_t& pixels) {
  int err = 0;
  GifFileType* g = DGifOpenFileName(path.c_str(), &err);
  if (g == nullptr) return kUnreadable;
  const GifCloser closer{g};
  out.w = static_cast<std::uint32_t>(std::max(g->SWidth, 0));
  out.h = static_cast<std::uint32_t>(std::max(g->SHeight, 0));
  pixels = std::uint64_t{out.w} * out.h;
  if (out.w == 0 || out.h == 0) return kUnreadable;
  if (!decode) return kRead;
  if (pixels > kPictureMaxPixels) return kTooLarge;
  std::vector<std::uint8_t> canvas(std::size_t{4} * out.w * out.h, 0);  // transparent until drawn
  int transparent = -1;
  for (;;) {
    GifRecordType rt;
    if (DGifGetRecordType(g, &rt) == GIF_ERROR) return kUnreadable;
    if (rt == TERMINATE_RECORD_TYPE) return kUnreadable;  // no picture in it
    if (rt == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return kUnreadable;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext != nullptr) {
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return kUnreadable;
      }
      continue;
    }
    if (rt != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) == GIF_ERROR) return kUnreadable;
    const GifImageDesc& d = g->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    if (map == nullptr || d.Width <= 0 || d.Height <= 0) return kUnreadable;
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    std::vector<int> row_order(static_cast<std::size_t>(d.Height));
    if (d.Interlace) {
      static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      int k = 0;
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < d.Height; y += kStep[pass]) row_order[static_cast<std::size_t>(k++)] = y;
      }
    } else {
      for (int y = 0; y < d.Height; ++y) row_order[static_cast<std::size_t>(y)] = y;
    }
    for (int i = 0; i < d.Height; ++i) {
      if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return kDamaged;  // the rows end early
      const int y = d.Top + row_order[static_cast<std::size_t>(i)];
      if (y < 0 || y >= static_cast<int>(out.h)) continue;
      for (int x = 0; x < d.Width; ++x) {
        const int ox = d.Left + x;
        const int c = line[static_cast<std::size_t>(x)];
        if (ox < 0 || ox >= static_cast<int>(out.w) || c == transparent || c >= map->ColorCount) continue;
        std::uint8_t* p = canvas.data() + (std::size_t{out.w} * static_cast<std::size_t>(y) + static_cast<std::size_t>(ox)) * 4;
        p[0] = map->Colors[c].Red;
        p[1] = map->Colors[c].Green;
        p[2] = map->Colors[c].Blue;
        p[3] = 255;
      }
    }
    out.begin(out.w, out.h, alpha_of(canvas.data(), canvas.size()));
    for (std::uint32_t y = 0; y < out.h; ++y) out.push(canvas.data() + std::size_t{4} * out.w * y);
    return kRead;
  }
}

// ---------------------------------------------------------------- HEIF / HEIC
// Whether the primary item of a HEIF file carries a turn or mirror of its own (an irot or imir
// property). The decoder applies those, and the EXIF orientation then describes the same turn
// again; nothing when the boxes can't be read.
std::optional<bool> heif_has_own_turn(const std::string& path) {
  JpegFile file;
  file.f = std::fopen(path.c_str(), "rb");
  if (file.f == nullptr) return std::nullopt;
  auto be = [](const std::uint8_t* b, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[i];
    return v;
  };
  // The top-level meta box, read whole (16 MiB at most).
  std::vector<std::uint8_t> meta;
  for (int guard = 0; guard < 64 && meta.empty(); ++guard) {
    std::uint8_t h[16];
    if (std::fread(h, 1, 8, file.f) != 8) return std::nullopt;
    std::uint64_t size = be(h, 4), head = 8;
    if (size == 1) {
      if (std::fread(h + 8, 1, 8, file.f) != 8) return std::nullopt;
      size = be(h + 8, 8), head = 16;
    }
    if (size < head) return std::nullopt;
    if (std::memcmp(h + 4, "meta", 4) == 0) {
      if (size - head > (16u << 20)) return std::nullopt;
      meta.resize(size - head);
      if (std::fread(meta.data(), 1, meta.size(), file.f) != meta.size()) return std::nullopt;
    } else if (std::fseek(file.f, static_cast<long>(size - head), SEEK_CUR) != 0) {
      return std::nullopt;
    }
  }
  if (meta.size() < 4) return std::nullopt;
  // Children of a box body: type and [begin, end) of each.
  struct Box {
    std::string type;
    std::size_t begin, end;
  };
  auto children = [&](std::size_t begin, std::size_t end) {
    std::vector<Box> out;
    while (begin + 8 <= end) {
      const std::uint64_t size = be(&meta[begin], 4);
      if (size < 8 || size > end - begin) break;
      out.push_back({std::string(reinterpret_cast<const char*>(&meta[begin + 4]), 4), begin + 8, begin + size});
      begin += size;
    }
    return out;
  };
  std::uint64_t primary = 0;
  std::vector<std::string> props;  // property types in ipco, index 1 first
  std::optional<Box> ipma;
  for (const Box& b : children(4, meta.size())) {  // meta is a full box: 4 bytes of version and flags
    if (b.type == "pitm" && b.end - b.begin >= 6) primary = be(&meta[b.begin + 4], meta[b.begin] == 0 ? 2 : 4);
    if (b.type != "iprp") continue;
    for (const Box& c : children(b.begin, b.end)) {
      if (c.type == "ipco") {
        for (const Box& prop : children(c.begin, c.end)) props.push_back(prop.type);
      }
      if (c.type == "ipma" && !ipma) ipma = c;
    }
  }
  if (primary == 0 || !ipma || ipma->end - ipma->begin < 8) return std::nullopt;
  const int version = meta[ipma->begin];
  const bool wide_index = (meta[ipma->begin + 3] & 1) != 0;
  std::size_t at = ipma->begin + 4;
  const std::uint64_t entries = be(&meta[at], 4);
  at += 4;
  for (std::uint64_t e = 0; e < entries; ++e) {
    const int id_bytes = version < 1 ? 2 : 4;
    if (at + id_bytes + 1 > ipma->end) return std::nullopt;
    const std::uint64_t item = be(&meta[at], id_bytes);
    const int count = meta[at + id_bytes];
    at += id_bytes + 1;
    for (int k = 0; k < count; ++k) {
      const int n = wide_index ? 2 : 1;
      if (at + n > ipma->end) return std::nullopt;
      const std::uint64_t index = be(&meta[at], n) & (wide_index ? 0x7FFF : 0x7F);
      at += n;
      if (item == primary && index >= 1 && index <= props.size() &&
          (props[index - 1] == "irot" || props[index - 1] == "imir")) {
        return true;
      }
    }
  }
  return false;
}

int heif_read(const std::string& path, bool decode, Decoded& out, std::uint64_t& pixels) {
  heif_context* ctx = heif_context_alloc();
  if (ctx == nullptr) return kUnreadable;
  struct Guard {
    heif_context* ctx;
    heif_image_handle* handle = nullptr;
    heif_image* img = nullptr;
    ~Guard() {
      if (img) heif_image_release(img);
      if (handle) heif_image_handle_release(handle);
      heif_context_free(ctx);
    }
  } guard{ctx};
  if (heif_context_read_from_file(ctx, path.c_str(), nullptr).code != heif_error_Ok) return kUnreadable;
  if (heif_context_get_primary_image_handle(ctx, &guard.handle).code != heif_error_Ok) return kUnreadable;
  heif_image_handle* h = guard.handle;
  // The decoder applies the file's own turn and mirror; width and height are after them.
  out.w = static_cast<std::uint32_t>(std::max(heif_image_handle_get_width(h), 0));
  out.h = static_cast<std::uint32_t>(std::max(heif_image_handle_get_height(h), 0));
  heif_item_id exif_id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(h, "Exif", &exif_id, 1) == 1) {
    const std::size_t n = heif_image_handle_get_metadata_size(h, exif_id);
    if (n > 4 && n < (64u << 20)) {
      std::vector<std::uint8_t> ex(n);
      if (heif_image_handle_get_metadata(h, exif_id, ex.data()).code == heif_error_Ok) {
        // The block begins with a 4-byte offset to the TIFF header (some writers leave it out).
        std::size_t at = 0;
        if (std::memcmp(ex.data(), "II*", 3) != 0 && std::memcmp(ex.data(), "MM", 2) != 0) {
          const std::uint32_t skip =
              (std::uint32_t{ex[0]} << 24) | (std::uint32_t{ex[1]} << 16) | (std::uint32_t{ex[2]} << 8) | ex[3];
          at = std::size_t{4} + skip;
        }
        if (at < n) {
          ExifFacts f = parse_exif(ex.data() + at, n - at);
          out.orientation = f.orientation;
          // Turned already when the file has a turn or mirror of its own (the decoder applied
          // it), or when the decoded size is the EXIF size crosswise. When the boxes can't be
          // read, a swap of the stored sides still shows the file's own quarter turn.
          const std::optional<bool> own = heif_has_own_turn(path);
          const bool turned_by_exif_size = orientation_swaps(out.orientation) && f.pixel_x != f.pixel_y &&
                                           out.h == f.pixel_x && out.w == f.pixel_y;
          const bool turned_by_file =
              own.has_value() ? *own
                              : orientation_swaps(out.orientation) &&
                                    heif_image_handle_get_ispe_width(h) != heif_image_handle_get_width(h);
          if (turned_by_file || turned_by_exif_size) out.orientation = 1;
        }
      }
    }
  }
  // libheif holds the decoded planes beside the RGBA picture it makes of them (measured: about
  // 7 bytes a pixel), so a HEIF picture counts twice.
  pixels = std::uint64_t{out.w} * out.h * 2;
  if (!decode) return kRead;
  if (pixels > kPictureMaxPixels) return kTooLarge;
  const heif_color_profile_type pt = heif_image_handle_get_color_profile_type(h);
  if (pt == heif_color_profile_type_rICC || pt == heif_color_profile_type_prof) {
    const std::size_t n = heif_image_handle_get_raw_color_profile_size(h);
    if (n > 0) {
      out.icc.resize(n);
      if (heif_image_handle_get_raw_color_profile(h, out.icc.data()).code != heif_error_Ok) out.icc.clear();
    }
  }
  if (heif_decode_image(h, &guard.img, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code != heif_error_Ok) {
    return kUnreadable;
  }
  int stride = 0;
  const std::uint8_t* px = heif_image_get_plane_readonly(guard.img, heif_channel_interleaved, &stride);
  const int w = heif_image_get_width(guard.img, heif_channel_interleaved);
  const int hh = heif_image_get_height(guard.img, heif_channel_interleaved);
  if (px == nullptr || w <= 0 || hh <= 0 || stride < 4 * w) return kUnreadable;
  out.w = static_cast<std::uint32_t>(w);
  out.h = static_cast<std::uint32_t>(hh);
  const std::size_t row_bytes = std::size_t{4} * out.w;
  Alpha alpha = Alpha::Opaque;
  for (int y = 0; y < hh && alpha == Alpha::Opaque; ++y) alpha = alpha_of(px + static_cast<std::ptrdiff_t>(stride) * y, row_bytes);
  // The decoder's plane is its own: rows are copied out one at a time.
  out.begin(out.w, out.h, alpha);
  std::vector<std::uint8_t> row(row_bytes);
  for (int y = 0; y < hh; ++y) {
    std::memcpy(row.data(), px + static_cast<std::ptrdiff_t>(stride) * y, row_bytes);
    out.push(row.data());
  }
  return kRead;
}

// ---------------------------------------------------------------- GdkPixbuf (BMP, TIFF, ...)
// The orientation tag of a TIFF file's first directory, read from the header without decoding
// (1 when the file is no TIFF or has none). Probing needs it to know whether the sides swap.
std::uint16_t tiff_orientation(const std::string& path) {
  JpegFile file;
  file.f = std::fopen(path.c_str(), "rb");
  if (file.f == nullptr) return 1;
  unsigned char head[8];
  if (std::fread(head, 1, 8, file.f) != 8) return 1;
  const bool le = std::memcmp(head, "II*\0", 4) == 0;
  if (!le && std::memcmp(head, "MM\0*", 4) != 0) return 1;
  auto u16 = [le](const unsigned char* b) {
    return static_cast<std::uint16_t>(le ? b[0] | (b[1] << 8) : (b[0] << 8) | b[1]);
  };
  auto u32 = [le](const unsigned char* b) {
    return le ? std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24)
              : (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  };
  if (std::fseek(file.f, static_cast<long>(u32(head + 4)), SEEK_SET) != 0) return 1;
  unsigned char n[2];
  if (std::fread(n, 1, 2, file.f) != 2) return 1;
  const std::uint16_t entries = std::min<std::uint16_t>(u16(n), 1000);
  for (std::uint16_t i = 0; i < entries; ++i) {
    unsigned char e[12];
    if (std::fread(e, 1, 12, file.f) != 12) return 1;
    if (u16(e) != 0x0112) continue;
    if (u16(e + 2) != 3 || u32(e + 4) < 1) return 1;  // one SHORT, held in the entry itself
    const std::uint16_t o = u16(e + 8);
    return o >= 1 && o <= 8 ? o : 1;
  }
  return 1;
}

// Whether an uncompressed BMP ends before the rows its header promises: GdkPixbuf leaves the
// missing rows clear without a word.
bool bmp_cut_short(const std::string& path) {
  JpegFile file;
  file.f = std::fopen(path.c_str(), "rb");
  if (file.f == nullptr) return false;
  unsigned char h[34];
  if (std::fread(h, 1, sizeof h, file.f) != sizeof h || h[0] != 'B' || h[1] != 'M') return false;
  auto u32 = [&](int at) {
    return std::uint32_t{h[at]} | std::uint32_t{h[at + 1]} << 8 | std::uint32_t{h[at + 2]} << 16 | std::uint32_t{h[at + 3]} << 24;
  };
  const std::uint32_t header = u32(14), compression = u32(30);
  const std::uint16_t bits = static_cast<std::uint16_t>(h[28] | h[29] << 8);
  // BI_RGB and BI_BITFIELDS rows, in a BITMAPINFOHEADER or a later form of it.
  if (header < 40 || (compression != 0 && compression != 3) || bits == 0 || bits > 32) return false;
  const std::uint64_t w = u32(18);
  const std::int64_t rows = static_cast<std::int32_t>(u32(22));
  const std::uint64_t stride = (w * bits + 31) / 32 * 4;
  const std::uint64_t needed = std::uint64_t{u32(10)} + stride * static_cast<std::uint64_t>(rows < 0 ? -rows : rows);
  if (std::fseek(file.f, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file.f);
  return size >= 0 && static_cast<std::uint64_t>(size) < needed;
}

bool is_tiff_format(GdkPixbufFormat* format) {
  gchar* name = gdk_pixbuf_format_get_name(format);
  const bool tiff = name != nullptr && std::strcmp(name, "tiff") == 0;
  g_free(name);
  return tiff;
}

// The picture decoded from the file's bytes, read first. Given the file's name, GdkPixbuf's TIFF
// loader maps it (libtiff's own reading), and a mapped file cut short under it (a program saving
// over it in place, a copy still being written) ends the whole program with SIGBUS; from memory
// such a file is only damaged. At most 2 GiB, as for WebP.
GdkPixbuf* pixbuf_from_bytes(const std::string& path, GdkPixbufFormat* format, bool& corrupt) {
  std::vector<std::uint8_t> data;
  if (!read_whole(path, data)) return nullptr;
  gchar* name = gdk_pixbuf_format_get_name(format);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(name, nullptr);
  g_free(name);
  if (loader == nullptr) return nullptr;
  // A write that fails closes the loader itself.
  GError* gerr = nullptr;
  const bool read = gdk_pixbuf_loader_write(loader, data.data(), data.size(), &gerr) &&
                    gdk_pixbuf_loader_close(loader, &gerr);
  corrupt = gerr != nullptr && g_error_matches(gerr, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
  if (gerr != nullptr) g_error_free(gerr);
  GdkPixbuf* pb = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pb != nullptr) g_object_ref(pb);
  g_object_unref(loader);
  return pb;
}

int pixbuf_read(const std::string& path, bool decode, Decoded& out, std::uint64_t& pixels) {
  int w = 0, h = 0;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &w, &h);
  if (format == nullptr || w <= 0 || h <= 0) return kUnreadable;
  out.w = static_cast<std::uint32_t>(w);
  out.h = static_cast<std::uint32_t>(h);
  out.orientation = tiff_orientation(path);
  // GdkPixbuf's TIFF loader decodes into a picture of its own and copies it into the pixbuf
  // (measured: about 7 bytes a pixel), so a TIFF counts twice.
  pixels = std::uint64_t{out.w} * out.h * (is_tiff_format(format) ? 2 : 1);
  if (!decode) return kRead;
  if (pixels > kPictureMaxPixels) return kTooLarge;
  if (bmp_cut_short(path)) return kDamaged;
  bool corrupt = false;
  GdkPixbuf* pb = pixbuf_from_bytes(path, format, corrupt);
  if (pb == nullptr) return corrupt ? kDamaged : kUnreadable;
  // The TIFF loader mirrors rows and columns itself and leaves only the rest of the turn in its
  // "orientation" option (5 or 7 for the quarter turns); the header's tag still tells the size.
  out.orientation = 1;
  if (const char* o = gdk_pixbuf_get_option(pb, "orientation")) {
    const int v = std::atoi(o);
    if (v >= 1 && v <= 8) out.orientation = static_cast<std::uint16_t>(v);
  }
  if (const char* icc = gdk_pixbuf_get_option(pb, "icc-profile")) {
    gsize n = 0;
    guchar* bytes = g_base64_decode(icc, &n);
    if (bytes != nullptr) out.icc.assign(bytes, bytes + n);
    g_free(bytes);
  }
  const int ch = gdk_pixbuf_get_n_channels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  out.w = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pb));
  out.h = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pb));
  if (gdk_pixbuf_get_bits_per_sample(pb) != 8 || (ch != 3 && ch != 4) || px == nullptr) {
    g_object_unref(pb);
    return kUnreadable;
  }
  const bool has_alpha = alpha && ch == 4;
  Alpha known = Alpha::Opaque;
  for (std::uint32_t y = 0; has_alpha && y < out.h && known == Alpha::Opaque; ++y) {
    known = alpha_of(px + static_cast<std::ptrdiff_t>(stride) * y, std::size_t{4} * out.w);
  }
  out.begin(out.w, out.h, known);
  std::vector<std::uint8_t> row(std::size_t{4} * out.w);
  for (std::uint32_t y = 0; y < out.h; ++y) {
    const guchar* s = px + static_cast<std::ptrdiff_t>(stride) * y;
    std::uint8_t* d = row.data();
    for (std::uint32_t x = 0; x < out.w; ++x, s += ch, d += 4) {
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
      d[3] = has_alpha ? s[3] : 255;
    }
    out.push(row.data());
  }
  g_object_unref(pb);
  return kRead;
}

int read_any(Format f, const std::string& path, bool decode, Decoded& out, std::uint64_t& pixels) {
  switch (f) {
    case Format::Png: return png_read(path, decode, out, pixels);
    case Format::Jpeg: return jpeg_read(path, decode, out, pixels);
    case Format::Webp: return webp_read(path, decode, out, pixels);
    case Format::Gif: return gif_read(path, decode, out, pixels);
    case Format::Heif: return heif_read(path, decode, out, pixels);
    case Format::Other: return pixbuf_read(path, decode, out, pixels);
  }
  return kUnreadable;
}

}  // namespace

// Whether a GIF holds a second picture: the records are walked and each picture's data skipped
// undecoded.
bool gif_animated(const std::string& path) {
  int err = 0;
  GifFileType* g = DGifOpenFileName(path.c_str(), &err);
  if (g == nullptr) return false;
  const GifCloser closer{g};
  int pictures = 0;
  for (;;) {
    GifRecordType rt;
    if (DGifGetRecordType(g, &rt) == GIF_ERROR || rt == TERMINATE_RECORD_TYPE) return false;
    GifByteType* block = nullptr;
    if (rt == EXTENSION_RECORD_TYPE) {
      int code = 0;
      if (DGifGetExtension(g, &code, &block) == GIF_ERROR) return false;
      while (block != nullptr) {
        if (DGifGetExtensionNext(g, &block) == GIF_ERROR) return false;
      }
    } else if (rt == IMAGE_DESC_RECORD_TYPE) {
      if (++pictures > 1) return true;
      int size = 0;
      if (DGifGetImageDesc(g) == GIF_ERROR || DGifGetCode(g, &size, &block) == GIF_ERROR) return false;
      while (block != nullptr) {
        if (DGifGetCodeNext(g, &block) == GIF_ERROR) return false;
      }
    }
  }
}

// Whether a WebP is an animation of more than one frame.
bool webp_animated(const std::string& path) {
  std::vector<std::uint8_t> data;
  if (!read_whole(path, data)) return false;
  WebPData wd{data.data(), data.size()};
  WebPDemuxer* demux = WebPDemux(&wd);
  if (demux == nullptr) return false;
  const bool animated = (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0 &&
                        WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT) > 1;
  WebPDemuxDelete(demux);
  return animated;
}

// Whether a PNG is an APNG of more than one frame: an acTL chunk before the first IDAT.
bool png_animated(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  if (std::fseek(f, 8, SEEK_SET) != 0) return false;
  for (int chunks = 0; chunks < 4096; ++chunks) {
    unsigned char h[12] = {};
    if (std::fread(h, 1, 8, f) != 8) return false;
    const std::uint32_t len = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) | h[3];
    if (std::memcmp(h + 4, "IDAT", 4) == 0) return false;
    if (std::memcmp(h + 4, "acTL", 4) == 0) {
      unsigned char n[4] = {};
      if (len < 8 || std::fread(n, 1, 4, f) != 4) return false;
      return ((std::uint32_t{n[0]} << 24) | (std::uint32_t{n[1]} << 16) | (std::uint32_t{n[2]} << 8) | n[3]) > 1;
    }
    if (std::fseek(f, static_cast<long>(len) + 4, SEEK_CUR) != 0) return false;
  }
  return false;
}

Result<PictureHead> read_picture_head(const std::string& path) {
  FENN_TRY(require_file(path));
  Decoded d;
  std::uint64_t pixels = 0;
  const Format f = sniff(path);
  if (read_any(f, path, false, d, pixels) != kRead || d.w == 0 || d.h == 0) return unreadable_error(path);
  if (pixels > kPictureMaxPixels) return too_large(path, d.w, d.h);
  const bool web = f == Format::Png || f == Format::Jpeg || f == Format::Webp || f == Format::Gif || is_bmp(path);
  const bool animated = f == Format::Gif    ? gif_animated(path)
                        : f == Format::Webp ? webp_animated(path)
                        : f == Format::Png  ? png_animated(path)
                                            : false;
  return PictureHead{d.w, d.h, d.orientation, web, animated};
}

Result<Picture> read_picture(const std::string& path) {
  FENN_TRY(require_file(path));
  const Format f = sniff(path);
  Decoded d;
  std::uint64_t pixels = 0;
  // Stored size first: the limit is computed from it, whatever size the decoder hands back.
  if (read_any(f, path, false, d, pixels) != kRead || d.w == 0 || d.h == 0) return unreadable_error(path);
  Decoded px;
  px.limit = picture_size_limit(d.w, d.h);
  int r = read_any(f, path, true, px, pixels);
  if (r == kAgainMixed) {
    // Transparency came only after rows were shrunk as opaque: once more, weighed by alpha.
    const Size2 limit = px.limit;
    px = Decoded{};
    px.limit = limit;
    px.mixed = true;
    r = read_any(f, path, true, px, pixels);
  }
  if (r == kTooLarge) return too_large(path, d.w, d.h);
  if (r == kDamaged) return damaged(path);
  if (r != kRead || !px.sink || !px.sink->finish(px) || px.w == 0 || px.h == 0) return unreadable_error(path);
  px.sink.reset();
  for (std::size_t i = 0; i < px.rgba.size(); i += 4) std::swap(px.rgba[i], px.rgba[i + 2]);  // RGBA -> BGRA
  Picture p;
  if (px.orientation == 1) {
    p.width = px.w;
    p.height = px.h;
    p.bytes = std::move(px.rgba);
  } else {
    auto turned = copy_oriented(px.rgba.data(), px.rgba.size(), 0, std::ptrdiff_t{4} * px.w, px.w, px.h,
                                px.orientation, ForceOpaque::No);
    if (!turned) return unreadable_error(path);
    p.width = turned->width;
    p.height = turned->height;
    p.bytes = std::move(turned->bytes);
  }
  p.stride = std::size_t{4} * p.width;
  p.opaque = all_alpha_opaque(p.bytes.data(), p.bytes.size());
  return p;
}

}  // namespace fenn
