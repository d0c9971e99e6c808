// Small pictures for the timeline's strips: size, alpha over black and the JPEG's form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "fenn-engine/analysis/strip.h"

namespace fenn {
namespace {

// Synthetic BGRA pictures and RGB images go through small_picture, flatten_over_black and
// triangle_resize, and the results are checked against worked numbers. JPEG results pass through
// inspect, which parses just the header into Decoded, so size, sampling and tables are checked
// without decoding a pixel. Resizing is checked on raw RGB bytes, where no JPEG loss blurs the
// comparison, with tent as the reference in doubles.
struct Decoded {
  int width = 0, height = 0, components = 0;
  int jfif_major = 0, jfif_minor = 0, density_unit = -1;
  int sampling[3][2] = {};
  int luma_q0 = 0, chroma_q0 = 0;
  bool progressive = true;
};

Decoded inspect(const Jpeg& j) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  // The error manager has to be in place before jpeg_create_decompress, which reports its own
  // failures through it.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  // The source keeps a pointer into j and copies nothing, so j must outlive every read from cinfo.
  jpeg_mem_src(&cinfo, j.data(), j.size());
  jpeg_read_header(&cinfo, TRUE);
  Decoded d;
  d.width = int(cinfo.image_width);
  d.height = int(cinfo.image_height);
  d.components = cinfo.num_components;
  d.jfif_major = cinfo.JFIF_major_version;
  d.jfif_minor = cinfo.JFIF_minor_version;
  d.density_unit = cinfo.density_unit;
  // Sampling has three rows, hence the second bound; rows of absent components stay zero.
  for (int c = 0; c < cinfo.num_components && c < 3; ++c) {
    d.sampling[c][0] = cinfo.comp_info[c].h_samp_factor;
    d.sampling[c][1] = cinfo.comp_info[c].v_samp_factor;
  }
  // A table slot is null when the file defines no such table; the 0 stored then fails the quality
  // test.
  d.luma_q0 = cinfo.quant_tbl_ptrs[0] ? cinfo.quant_tbl_ptrs[0]->quantval[0] : 0;
  d.chroma_q0 = cinfo.quant_tbl_ptrs[1] ? cinfo.quant_tbl_ptrs[1]->quantval[0] : 0;
  d.progressive = cinfo.progressive_mode;
  // This frees the component and table memory, so everything wanted must already be copied into d.
  jpeg_destroy_decompress(&cinfo);
  return d;
}

Picture filled(std::uint32_t w, std::uint32_t h, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
  Picture p = Picture::blank(w, h);
  for (std::size_t i = 0; i < p.bytes.size(); i += 4) {
    p.bytes[i] = b, p.bytes[i + 1] = g, p.bytes[i + 2] = r, p.bytes[i + 3] = a;
  }
  // The flag has to agree with the alpha bytes just written.
  p.opaque = a == 255;
  return p;
}

TEST(SmallPicture, SizesKeepTheAspectAndNeverEnlarge) {
  struct Case {
    std::uint32_t w, h, asked;
    int out_w, out_h;
  };
  // The asked size is a height: 1920 x 64 / 1080 = 113.8 gives 114. A request above the source
  // height keeps 300 x 100, and a side that would round to 0 becomes 1, as with 5 x 10 / 1000 =
  // 0.05.
  for (const Case c : {Case{1920, 1080, 64, 114, 64}, Case{300, 100, 200, 300, 100}, Case{40, 30, 0, 1, 1},
                       Case{5, 1000, 10, 1, 10}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.asked);
    auto jpeg = small_picture(filled(c.w, c.h, 10, 200, 30, 255), c.asked);
    ASSERT_TRUE(jpeg.ok()) << jpeg.error().debug();
    const Decoded d = inspect(*jpeg);
    EXPECT_EQ(d.width, c.out_w);
    EXPECT_EQ(d.height, c.out_h);
  }
}

TEST(SmallPicture, IsABaselineJfif102FullChromaAtQuality80) {
  auto jpeg = small_picture(filled(64, 48, 0, 0, 255, 255), 48);
  ASSERT_TRUE(jpeg.ok());
  const Decoded d = inspect(*jpeg);
  EXPECT_EQ(d.components, 3);
  EXPECT_EQ(d.jfif_major, 1);
  EXPECT_EQ(d.jfif_minor, 2);
  EXPECT_EQ(d.density_unit, 0);
  for (auto& s : d.sampling) {
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(s[1], 1);
  }
  // Quality 80 scales the standard tables by 200 - 2 x 80 = 40 percent. Their first entries, 16
  // and 17, become 6 and 7 in whole-number division.
  EXPECT_EQ(d.luma_q0, (16 * 40 + 50) / 100);
  EXPECT_EQ(d.chroma_q0, (17 * 40 + 50) / 100);
  EXPECT_FALSE(d.progressive);
  // No EXIF (APP1) or ICC (APP2) blocks.
  for (std::size_t i = 0; i + 1 < jpeg->size(); ++i) {
    // Within the compressed scan a 0xFF is followed by 0x00 or a restart marker, so pixel data
    // cannot pass for these two.
    if ((*jpeg)[i] == 0xFF) {
      EXPECT_NE((*jpeg)[i + 1], 0xE1);
      EXPECT_NE((*jpeg)[i + 1], 0xE2);
    }
  }
}

TEST(SmallPicture, AlphaGoesOverBlackAndShortBuffersAreRefused) {
  // Straight alpha: red 255 x 128 / 255 = 128, and the order turns from BGR to RGB.
  auto rgb = flatten_over_black(filled(1, 1, 0, 0, 255, 128));
  ASSERT_TRUE(rgb.ok());
  EXPECT_EQ(rgb->rgb, (std::vector<std::uint8_t>{128, 0, 0}));
  Picture p = filled(4, 4, 1, 2, 3, 255);
  // 63 bytes are left where 4 x 4 pixels need 64.
  p.bytes.resize(p.bytes.size() - 1);
  auto bad = small_picture(p, 2);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "Something went wrong while making a small picture.");
}

TEST(SmallPicture, TriangleResizeKeepsFlatColourFlat) {
  RgbImage flat{37, 23, std::vector<std::uint8_t>(37 * 23 * 3, 77)};
  const RgbImage out = triangle_resize(flat, 11, 7);
  for (std::uint8_t v : out.rgb) EXPECT_EQ(v, 77);
}

// The tent resample as written out for the strips, in doubles, one axis at a time: ratio r,
// half-width s = max(1, r), centre (i + 0.5) r, rows floor(centre - s)..ceil(centre + s) clamped,
// weight max(0, 1 - |(j - (centre - 0.5)) / s|), normalised.
std::vector<double> tent(const std::vector<double>& src, std::size_t n) {
  // Shrinking widens the tent to span the source pixels each output covers; enlarging keeps
  // half-width 1, which is linear interpolation.
  const double r = double(src.size()) / double(n), s = std::max(1.0, r);
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double centre = (double(i) + 0.5) * r;
    const std::int64_t last = std::int64_t(src.size()) - 1;
    const std::int64_t lo = std::clamp<std::int64_t>(std::int64_t(std::floor(centre - s)), 0, last);
    const std::int64_t hi = std::clamp<std::int64_t>(std::int64_t(std::ceil(centre + s)), lo, last);
    double sum = 0, wsum = 0;
    for (std::int64_t j = lo; j <= hi; ++j) {
      // For 37 to 11, output 0 has centre 1.68 and reads j = 0..6. Weight is 0.65 at j = 0 and
      // 0.16 at j = 4; 5 and 6 lie outside the tent and get 0.
      const double w = std::max(0.0, 1 - std::fabs((double(j) - (centre - 0.5)) / s));
      sum += w * src[std::size_t(j)], wsum += w;
    }
    // Clamping cuts the tent at the borders, so dividing by the weights actually used keeps edges
    // from darkening.
    out[i] = sum / wsum;
  }
  return out;
}

TEST(SmallPicture, TriangleResizeIsTheTentDownThenAcross) {
  // Stripes and a ramp, sized so the ratios are not whole (37 -> 11 across, 23 -> 7 down).
  const std::uint32_t W = 37, H = 23, w = 11, h = 7;
  RgbImage src{W, H, std::vector<std::uint8_t>(std::size_t(W) * H * 3)};
  // Channel 0 varies only across, channel 1 only down and channel 2 both ways, so swapped axes or
  // channels show up.
  auto value = [](std::uint32_t x, std::uint32_t y, int c) {
    if (c == 0) return (x % 3 == 0) ? 250.0 : 5.0;
    if (c == 1) return (y % 4 < 2) ? 200.0 : 20.0;
    return double((x * 7 + y * 11) % 256);
  };
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) src.rgb[(std::size_t(y) * W + x) * 3 + c] = std::uint8_t(value(x, y, c));
  const RgbImage out = triangle_resize(src, w, h);
  ASSERT_EQ(out.width, w);
  ASSERT_EQ(out.height, h);
  int off = 0;
  for (int c = 0; c < 3; ++c) {
    std::vector<std::vector<double>> down(W);  // each column brought to h rows
    for (std::uint32_t x = 0; x < W; ++x) {
      std::vector<double> col(H);
      for (std::uint32_t y = 0; y < H; ++y) col[y] = src.rgb[(std::size_t(y) * W + x) * 3 + c];
      down[x] = tent(col, h);
    }
    for (std::uint32_t y = 0; y < h; ++y) {
      std::vector<double> row(W);
      for (std::uint32_t x = 0; x < W; ++x) row[x] = down[x][y];
      const std::vector<double> want = tent(row, w);
      for (std::uint32_t x = 0; x < w; ++x) {
        const int got = out.rgb[(std::size_t(y) * w + x) * 3 + c];
        // Half a level is what one final rounding can add; the 1e-9 lets exact ties round either
        // way.
        if (std::fabs(got - want[x]) > 0.5 + 1e-9) {
          ++off;
          ADD_FAILURE() << "channel " << c << " at " << x << "," << y << ": " << got << " for " << want[x];
        }
      }
    }
  }
  EXPECT_EQ(off, 0);
}

}  // namespace
}  // namespace fenn
