// The picture reader: every format upright, EXIF orientations, ICC profiles to sRGB, the size
// limit, and pictures too large or broken.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "fenn-engine/io/picture_reader.h"
#include "fenn-engine/io/probe.h"
#include "fenn-engine/io/testing/heic_fixture.h"
#include "fenn-engine/tests/io/helpers.h"
#include "fenn-engine/tests/io/peak_memory.h"

namespace fenn {
namespace {

using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint16_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8); }
void put32(Bytes& b, std::uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }
void put32be(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// A little-endian TIFF block: IFD0 with the orientation (0 leaves it out) and a pointer to an
// EXIF IFD with the colour space and the pixel sizes.
Bytes exif_tiff(std::uint16_t orientation, std::uint16_t colour_space = 1, std::uint32_t px = 0, std::uint32_t py = 0) {
  Bytes b = {'I', 'I', 42, 0};
  put32(b, 8);
  const std::uint16_t n0 = orientation ? 2 : 1;
  put16(b, n0);
  const std::uint32_t exif_at = 8 + 2 + 12 * n0 + 4;
  if (orientation) {
    put16(b, 0x0112), put16(b, 3), put32(b, 1), put16(b, orientation), put16(b, 0);
  }
  put16(b, 0x8769), put16(b, 4), put32(b, 1), put32(b, exif_at);
  put32(b, 0);
  put16(b, 3);
  put16(b, 0xA001), put16(b, 3), put32(b, 1), put16(b, colour_space), put16(b, 0);
  put16(b, 0xA002), put16(b, 4), put32(b, 1), put32(b, px);
  put16(b, 0xA003), put16(b, 4), put32(b, 1), put32(b, py);
  put32(b, 0);
  return b;
}

// Inserts a JPEG segment (marker, payload) right after the start of image.
Bytes with_segment(Bytes jpeg, std::uint8_t marker, const Bytes& payload) {
  Bytes seg = {0xFF, marker, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
               static_cast<std::uint8_t>((payload.size() + 2) & 0xFF)};
  seg.insert(seg.end(), payload.begin(), payload.end());
  jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
  return jpeg;
}

Bytes exif_app1(const Bytes& tiff) {
  Bytes p = {'E', 'x', 'i', 'f', 0, 0};
  p.insert(p.end(), tiff.begin(), tiff.end());
  return p;
}

// A matrix-shaper ICC profile (v2) whose red and green colorants are sRGB's green and red: a
// picture in it that looks red is green in sRGB.
Bytes swapped_icc() {
  auto s15 = [](Bytes& b, double v) { put32be(b, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536)))); };
  auto xyz = [&](double x, double y, double z) {
    Bytes t = {'X', 'Y', 'Z', ' ', 0, 0, 0, 0};
    s15(t, x), s15(t, y), s15(t, z);
    return t;
  };
  Bytes curv = {'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 2, 0x33, 0, 0};  // gamma 2.2 (u8.8)
  Bytes desc = {'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 5, 't', 'e', 's', 't', 0};
  desc.resize(desc.size() + 4 + 4 + 2 + 1 + 67, 0);
  struct Tag {
    const char* sig;
    Bytes data;
  };
  std::vector<Tag> tags = {{"desc", desc},
                           {"wtpt", xyz(0.9642, 1.0, 0.8249)},
                           {"rXYZ", xyz(0.3851, 0.7169, 0.0971)},
                           {"gXYZ", xyz(0.4361, 0.2225, 0.0139)},
                           {"bXYZ", xyz(0.1431, 0.0606, 0.7141)},
                           {"rTRC", curv},
                           {"gTRC", curv},
                           {"bTRC", curv}};
  Bytes body;
  Bytes table;
  put32be(table, static_cast<std::uint32_t>(tags.size()));
  std::uint32_t at = 128 + 4 + 12 * static_cast<std::uint32_t>(tags.size());
  for (auto& t : tags) {
    while (t.data.size() % 4) t.data.push_back(0);
    table.insert(table.end(), t.sig, t.sig + 4);
    put32be(table, at + static_cast<std::uint32_t>(body.size()));
    put32be(table, static_cast<std::uint32_t>(t.data.size()));
    body.insert(body.end(), t.data.begin(), t.data.end());
  }
  Bytes h;
  put32be(h, static_cast<std::uint32_t>(128 + table.size() + body.size()));
  put32be(h, 0);
  put32be(h, 0x02100000);
  for (const char* s : {"mntr", "RGB ", "XYZ "}) h.insert(h.end(), s, s + 4);
  h.resize(h.size() + 12, 0);
  h.insert(h.end(), {'a', 'c', 's', 'p'});
  h.resize(68, 0);
  s15(h, 0.9642), s15(h, 1.0), s15(h, 0.8249);
  h.resize(128, 0);
  h.insert(h.end(), table.begin(), table.end());
  h.insert(h.end(), body.begin(), body.end());
  return h;
}

Bytes icc_app2(const Bytes& icc) {
  Bytes p = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
  p.insert(p.end(), icc.begin(), icc.end());
  return p;
}

// Writes a picture through ffmpeg from raw BGRA.
bool encode_picture(const TempDir& dir, const Picture& p, const std::string& out, std::vector<std::string> extra = {}) {
  const std::string raw = dir.file("raw.bgra");
  test::write_bytes(raw, p.bytes);
  std::vector<std::string> args = {"-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                                   std::to_string(p.width) + "x" + std::to_string(p.height), "-i", raw};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("-frames:v");
  args.push_back("1");
  args.push_back(out);
  return test::ffmpeg(args);
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// A PNG with an eXIf chunk holding `tiff`, right after its header chunk.
Bytes png_with_exif(const Bytes& png, const Bytes& tiff) {
  Bytes chunk = {'e', 'X', 'I', 'f'};
  chunk.insert(chunk.end(), tiff.begin(), tiff.end());
  Bytes out(png.begin(), png.begin() + 33);  // signature and IHDR
  put32be(out, static_cast<std::uint32_t>(tiff.size()));
  out.insert(out.end(), chunk.begin(), chunk.end());
  put32be(out, crc32(chunk.data(), chunk.size()));
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

// A WebP in the extended form: an ICCP chunk holding `icc` before the picture's chunks and an
// EXIF chunk holding `tiff` after them (each left out when empty).
Bytes webp_extended(const Bytes& webp, std::uint32_t w, std::uint32_t h, const Bytes& icc, const Bytes& tiff) {
  auto chunk = [](Bytes& to, const char* type, const Bytes& data) {
    to.insert(to.end(), type, type + 4);
    put32(to, static_cast<std::uint32_t>(data.size()));
    to.insert(to.end(), data.begin(), data.end());
    if (data.size() & 1) to.push_back(0);
  };
  Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  put32(body, 10);
  body.insert(body.end(), {static_cast<std::uint8_t>((icc.empty() ? 0 : 0x20) | (tiff.empty() ? 0 : 0x08)), 0, 0, 0});
  for (std::uint32_t v : {w - 1, h - 1}) body.insert(body.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16)});
  if (!icc.empty()) chunk(body, "ICCP", icc);
  for (std::size_t at = 12; at + 8 <= webp.size();) {
    const std::uint32_t n = webp[at + 4] | (webp[at + 5] << 8) | (webp[at + 6] << 16) | (std::uint32_t{webp[at + 7]} << 24);
    const std::size_t whole = 8 + n + (n & 1);
    if (std::memcmp(&webp[at], "VP8X", 4) != 0 && std::memcmp(&webp[at], "ICCP", 4) != 0) {
      body.insert(body.end(), webp.begin() + at, webp.begin() + at + whole);
    }
    at += whole;
  }
  if (!tiff.empty()) chunk(body, "EXIF", tiff);
  Bytes out = {'R', 'I', 'F', 'F'};
  put32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// An uncompressed little-endian RGB TIFF of the picture with an orientation tag.
Bytes tiff_file(const Picture& p, std::uint16_t orientation) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  const std::uint32_t pixels_at = 8, bytes = 3 * p.width * p.height, bits_at = pixels_at + bytes;
  const std::uint32_t ifd_at = bits_at + 6;
  const std::vector<Entry> entries = {{256, 4, 1, p.width}, {257, 4, 1, p.height},   {258, 3, 3, bits_at},
                                      {259, 3, 1, 1},       {262, 3, 1, 2},          {273, 4, 1, pixels_at},
                                      {274, 3, 1, orientation}, {277, 3, 1, 3},      {278, 4, 1, p.height},
                                      {279, 4, 1, bytes},   {284, 3, 1, 1}};
  Bytes b = {'I', 'I', 42, 0};
  put32(b, ifd_at);
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint8_t* d = test::px(p, x, y);
      b.insert(b.end(), {d[2], d[1], d[0]});
    }
  put16(b, 8), put16(b, 8), put16(b, 8);
  put16(b, static_cast<std::uint16_t>(entries.size()));
  for (const Entry& e : entries) {
    put16(b, e.tag), put16(b, e.type), put32(b, e.count);
    if (e.type == 3 && e.count == 1) put16(b, static_cast<std::uint16_t>(e.value)), put16(b, 0);
    else put32(b, e.value);
  }
  put32(b, 0);
  return b;
}

const char* kTurned[9] = {"", "RGBW", "GRWB", "WBGR", "BWRG", "RBGW", "BRWG", "WGBR", "GWRB"};

TEST(PictureReader, EveryFormatReadsUpright) {
  TempDir dir;
  const Picture q = test::quadrant_frame(96, 64);
  struct Case {
    const char* file;
    std::vector<std::string> extra;
  };
  for (const Case& c : {Case{"q.png", {}}, Case{"q.jpg", {"-q:v", "2"}}, Case{"q.webp", {"-lossless", "1"}},
                        Case{"q.gif", {}}, Case{"q.bmp", {"-pix_fmt", "bgr24"}}, Case{"q.tiff", {"-pix_fmt", "rgb24"}}}) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(encode_picture(dir, q, dir.file(c.file), c.extra));
    auto p = read_picture(dir.file(c.file));
    ASSERT_TRUE(p.ok()) << p.error().debug();
    EXPECT_EQ(p->width, 96u);
    EXPECT_EQ(p->height, 64u);
    EXPECT_EQ(p->stride, 4u * 96);
    EXPECT_TRUE(p->opaque);
    EXPECT_EQ(test::quadrants(*p), "RGBW");
    auto info = probe_media(dir.file(c.file));
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->kind, MediaKind::Image);
    EXPECT_EQ(info->w, 96u);
  }
  // HEIC as a phone writes it: stored turned, with the file's own turn and the EXIF orientation
  // saying the same, and EXIF pixel sizes of the stored picture. It is turned once.
  const std::string heic = dir.file("phone.heic");
  if (testing::write_heic_fixture(heic, q, 6, exif_tiff(6, 1, 96, 64))) {
    auto p = read_picture(heic);
    ASSERT_TRUE(p.ok()) << p.error().debug();
    EXPECT_EQ(p->width, 64u);
    EXPECT_EQ(p->height, 96u);
    EXPECT_EQ(test::quadrants(*p), kTurned[6]);
    auto info = probe_media(heic);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->w, 64u);
    EXPECT_EQ(info->h, 96u);
    // A turn or mirror of the file's own with the EXIF orientation saying the same, and no
    // EXIF sizes to go by: still turned once.
    for (std::uint16_t o : {2, 3, 4, 5, 7, 8}) {
      SCOPED_TRACE(o);
      const std::string both = dir.file("both" + std::to_string(o) + ".heic");
      ASSERT_TRUE(testing::write_heic_fixture(both, q, o, exif_tiff(o)));
      auto b = read_picture(both);
      ASSERT_TRUE(b.ok());
      EXPECT_EQ(test::quadrants(*b), kTurned[o]);
      auto bi = probe_media(both);
      ASSERT_TRUE(bi.ok());
      EXPECT_EQ(bi->w, o >= 5 ? 64u : 96u);
    }
    // Without a turn in the file, the EXIF orientation turns it.
    const std::string exif_only = dir.file("exif.heic");
    ASSERT_TRUE(testing::write_heic_fixture(exif_only, q, 1, exif_tiff(8)));
    auto e = read_picture(exif_only);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(test::quadrants(*e), kTurned[8]);
  } else {
    ADD_FAILURE() << "no HEIF encoder on this machine";
  }
}

TEST(PictureReader, EachExifOrientationAndABrokenBlock) {
  TempDir dir;
  ASSERT_TRUE(encode_picture(dir, test::quadrant_frame(96, 64), dir.file("plain.jpg"), {"-q:v", "2"}));
  const Bytes plain = test::read_bytes(dir.file("plain.jpg"));
  for (std::uint16_t o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const std::string path = dir.file("o" + std::to_string(o) + ".jpg");
    test::write_bytes(path, with_segment(plain, 0xE1, exif_app1(exif_tiff(o))));
    auto p = read_picture(path);
    ASSERT_TRUE(p.ok());
    const bool quarter = o >= 5;
    EXPECT_EQ(p->width, quarter ? 64u : 96u);
    EXPECT_EQ(test::quadrants(*p), kTurned[o]);
    auto info = probe_media(path);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->w, quarter ? 64u : 96u);
    EXPECT_EQ(info->h, quarter ? 96u : 64u);
  }
  // A block that says Exif and then holds nothing sensible is read as no orientation.
  Bytes junk = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4, 5};
  for (int i = 0; i < 200; ++i) junk.push_back(static_cast<std::uint8_t>(i * 37));
  test::write_bytes(dir.file("junk.jpg"), with_segment(plain, 0xE1, junk));
  auto p = read_picture(dir.file("junk.jpg"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(test::quadrants(*p), "RGBW");
}

TEST(PictureReader, OrientationInPngWebpAndTiff) {
  TempDir dir;
  const Picture q = test::quadrant_frame(96, 64);
  ASSERT_TRUE(encode_picture(dir, q, dir.file("plain.png")));
  ASSERT_TRUE(encode_picture(dir, q, dir.file("plain.webp"), {"-lossless", "1"}));
  const Bytes png = test::read_bytes(dir.file("plain.png"));
  const Bytes webp = test::read_bytes(dir.file("plain.webp"));
  struct Case {
    const char* file;
    std::uint16_t orientation;
    Bytes bytes;
  };
  for (const Case& c : {Case{"six.png", 6, png_with_exif(png, exif_tiff(6))},
                        Case{"eight.webp", 8, webp_extended(webp, 96, 64, {}, exif_tiff(8))},
                        Case{"one.tiff", 1, tiff_file(q, 1)}, Case{"two.tiff", 2, tiff_file(q, 2)},
                        Case{"three.tiff", 3, tiff_file(q, 3)}, Case{"four.tiff", 4, tiff_file(q, 4)},
                        Case{"five.tiff", 5, tiff_file(q, 5)}, Case{"six.tiff", 6, tiff_file(q, 6)},
                        Case{"seven.tiff", 7, tiff_file(q, 7)}, Case{"eight.tiff", 8, tiff_file(q, 8)}}) {
    SCOPED_TRACE(c.file);
    test::write_bytes(dir.file(c.file), c.bytes);
    auto p = read_picture(dir.file(c.file));
    ASSERT_TRUE(p.ok()) << p.error().debug();
    const bool quarter = c.orientation >= 5;
    EXPECT_EQ(p->width, quarter ? 64u : 96u);
    EXPECT_EQ(test::quadrants(*p), kTurned[c.orientation]);
    auto info = probe_media(dir.file(c.file));
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->w, quarter ? 64u : 96u);
    EXPECT_EQ(info->h, quarter ? 96u : 64u);
  }
}

TEST(PictureReader, EmbeddedProfilesBecomeSrgb) {
  TempDir dir;
  ASSERT_TRUE(encode_picture(dir, test::quadrant_frame(96, 64), dir.file("plain.jpg"), {"-q:v", "2"}));
  const Bytes plain = test::read_bytes(dir.file("plain.jpg"));
  test::write_bytes(dir.file("icc.jpg"), with_segment(plain, 0xE2, icc_app2(swapped_icc())));
  auto p = read_picture(dir.file("icc.jpg"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(test::quadrants(*p), "GRBW");
  // The same profile in a WebP's ICCP chunk.
  ASSERT_TRUE(encode_picture(dir, test::quadrant_frame(96, 64), dir.file("plain.webp"), {"-lossless", "1"}));
  test::write_bytes(dir.file("icc.webp"), webp_extended(test::read_bytes(dir.file("plain.webp")), 96, 64, swapped_icc(), {}));
  auto w = read_picture(dir.file("icc.webp"));
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(test::quadrants(*w), "GRBW");
  // EXIF colour space 1 (sRGB) reads without a transform.
  test::write_bytes(dir.file("srgb.jpg"), with_segment(plain, 0xE1, exif_app1(exif_tiff(0, 1))));
  auto s = read_picture(dir.file("srgb.jpg"));
  auto raw = read_picture(dir.file("plain.jpg"));
  ASSERT_TRUE(s.ok() && raw.ok());
  EXPECT_EQ(s->bytes, raw->bytes);
  // EXIF's Adobe RGB is converted: its pure red is more saturated than sRGB can show, so sRGB's
  // red channel stays full and the others stay low; a middle grey stays grey.
  test::write_bytes(dir.file("adobe.jpg"), with_segment(plain, 0xE1, exif_app1(exif_tiff(0, 2))));
  auto a = read_picture(dir.file("adobe.jpg"));
  ASSERT_TRUE(a.ok());
  EXPECT_NE(a->bytes, raw->bytes);
  EXPECT_EQ(test::quadrants(*a), "RGBW");
}

TEST(PictureReader, TransparencyStaysStraight) {
  TempDir dir;
  Picture p = test::quadrant_frame(8, 8);
  test::set_px(p, 1, 1, 200, 100, 50, 128);
  test::set_px(p, 2, 1, 10, 20, 30, 0);
  ASSERT_TRUE(encode_picture(dir, p, dir.file("a.png"), {"-pix_fmt", "rgba"}));
  auto r = read_picture(dir.file("a.png"));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->opaque);
  const std::uint8_t* d = test::px(*r, 1, 1);
  EXPECT_EQ(d[0], 50);
  EXPECT_EQ(d[1], 100);
  EXPECT_EQ(d[2], 200);
  EXPECT_EQ(d[3], 128);
  EXPECT_EQ(test::px(*r, 2, 1)[3], 0);
}

TEST(PictureReader, LargePicturesShrinkToTheLimit) {
  TempDir dir;
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "color=c=0x3050a0:s=6000x4000", "-frames:v", "1", "-q:v", "5",
                            dir.file("big.jpg")}));
  auto p = read_picture(dir.file("big.jpg"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->width, 4096u);
  EXPECT_EQ(p->height, 2731u);
  const std::uint8_t* mid = test::px(*p, 2000, 1300);
  EXPECT_NEAR(mid[2], 0x30, 3);
  EXPECT_NEAR(mid[1], 0x50, 3);
  EXPECT_NEAR(mid[0], 0xa0, 3);
  test::write_bytes(dir.file("big6.jpg"), with_segment(test::read_bytes(dir.file("big.jpg")), 0xE1, exif_app1(exif_tiff(6))));
  auto t = read_picture(dir.file("big6.jpg"));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->width, 2731u);
  EXPECT_EQ(t->height, 4096u);
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=10000x2", "-frames:v", "1", dir.file("line.png")}));
  auto l = read_picture(dir.file("line.png"));
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->width, 4096u);
  EXPECT_EQ(l->height, 1u);
  EXPECT_EQ(test::px(*l, 4095, 0)[0], 255);
}

// The triangle of the size limit worked out on its own in doubles: output pixel i of n takes the
// source pixels whose centres lie less than one output pixel from its centre, weight 1 - d.
std::vector<double> triangle_reference(const std::vector<double>& src, std::size_t n) {
  const double s = double(n) / double(src.size());
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0, wsum = 0;
    // Only source pixels within two output pixels can count; the distance test decides.
    const double c = (double(i) + 0.5) / s;
    const std::size_t from = std::size_t(std::max(0.0, c - 2 / s)), to = std::min(src.size(), std::size_t(c + 2 / s) + 1);
    for (std::size_t j = from; j < to; ++j) {
      const double d = std::fabs((double(j) + 0.5) * s - (double(i) + 0.5));
      if (d < 1) sum += (1 - d) * src[j], wsum += 1 - d;
    }
    out[i] = sum / wsum;
  }
  return out;
}

TEST(PictureReader, TheSizeLimitShrinksWithATriangleWeighedByAlpha) {
  TempDir dir;
  // 8192 x 2 becomes 4096 x 1: every output pixel is the triangle over four columns of both rows.
  // Red follows a pattern of period 7, green one of period 3, blue is the other row's red.
  Picture p = Picture::blank(8192, 2);
  auto red = [](std::uint32_t x, std::uint32_t y) { return std::uint8_t(y == 0 ? (x % 7) * 40 : 255 - (x % 5) * 50); };
  auto green = [](std::uint32_t x) { return std::uint8_t(x % 3 == 0 ? 250 : 10); };
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 8192; ++x) test::set_px(p, x, y, red(x, y), green(x), red(x, 1 - y));
  ASSERT_TRUE(encode_picture(dir, p, dir.file("pattern.png")));
  auto r = read_picture(dir.file("pattern.png"));
  ASSERT_TRUE(r.ok()) << r.error().debug();
  ASSERT_EQ(r->width, 4096u);
  ASSERT_EQ(r->height, 1u);
  std::vector<double> mean_red(8192), g(8192);
  for (std::uint32_t x = 0; x < 8192; ++x) mean_red[x] = (red(x, 0) + red(x, 1)) / 2.0, g[x] = green(x);
  const auto want_red = triangle_reference(mean_red, 4096), want_green = triangle_reference(g, 4096);
  int off = 0;
  for (std::uint32_t x = 0; x < 4096; ++x) {
    const std::uint8_t* d = test::px(*r, x, 0);
    if (std::fabs(d[2] - want_red[x]) > 0.51 || std::fabs(d[1] - want_green[x]) > 0.51 || std::fabs(d[0] - want_red[x]) > 0.51)
      ++off;
  }
  EXPECT_EQ(off, 0);

  // Transparency that begins only in the last rows still weighs colour by alpha: opaque red
  // beside transparent green stays red at half the alpha, not a half-dark yellow.
  Picture late = Picture::blank(8192, 64);
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 8192; ++x) {
      if (y < 60) test::set_px(late, x, y, 255, 255, 255);
      else if (x % 2 == 0) test::set_px(late, x, y, 255, 0, 0);
      else test::set_px(late, x, y, 0, 255, 0, 0);
    }
  ASSERT_TRUE(encode_picture(dir, late, dir.file("late.png"), {"-pix_fmt", "rgba"}));
  auto l = read_picture(dir.file("late.png"));
  ASSERT_TRUE(l.ok());
  ASSERT_EQ(l->height, 32u);
  EXPECT_FALSE(l->opaque);
  const std::uint8_t* top = test::px(*l, 100, 5);
  EXPECT_EQ(top[0] + top[1] + top[2] + top[3], 4 * 255);
  const std::uint8_t* bottom = test::px(*l, 100, 31);
  EXPECT_EQ(bottom[2], 255);
  EXPECT_EQ(bottom[1], 0);
  EXPECT_NEAR(bottom[3], 128, 1);
}

// An 8-bit RGB PNG of the given rows, its deflate stream in stored (uncompressed) blocks: for
// sizes ffmpeg won't write.
Bytes stored_png(std::uint32_t w, std::uint32_t h, const std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t)>& rgb) {
  Bytes raw;
  raw.reserve((std::size_t{3} * w + 1) * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);  // no filter
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto c = rgb(x, y);
      raw.insert(raw.end(), c.begin(), c.end());
    }
  }
  Bytes z = {0x78, 0x01};
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
  for (std::size_t at = 0; at < raw.size() || at == 0;) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(std::uint8_t(n)), z.push_back(std::uint8_t(n >> 8));
    z.push_back(std::uint8_t(~n)), z.push_back(std::uint8_t(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    at += n;
    if (n == 0) break;
  }
  put32be(z, (b << 16) | a);
  auto chunk = [](Bytes& out, const char* type, const Bytes& data) {
    put32be(out, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32be(out, crc32(body.data(), body.size()));
  };
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put32be(ihdr, w), put32be(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return png;
}

// A line so long that its weights are worked out as they are used gives the same triangle.
TEST(PictureReader, AVeryLongLineShrinksWithTheSameTriangle) {
  TempDir dir;
  const std::uint32_t W = 2200000;  // 4096 x 1 after the limit
  auto value = [](std::uint32_t x) { return std::uint8_t((x % 7) * 40); };
  test::write_bytes(dir.file("line.png"), stored_png(W, 1, [&](std::uint32_t x, std::uint32_t) {
                      return std::array<std::uint8_t, 3>{value(x), std::uint8_t(x % 3 ? 10 : 250), 77};
                    }));
  auto r = read_picture(dir.file("line.png"));
  ASSERT_TRUE(r.ok()) << r.error().debug();
  ASSERT_EQ(r->width, 4096u);
  ASSERT_EQ(r->height, 1u);
  std::vector<double> red(W), green(W);
  for (std::uint32_t x = 0; x < W; ++x) red[x] = value(x), green[x] = x % 3 ? 10 : 250;
  const auto want_red = triangle_reference(red, 4096), want_green = triangle_reference(green, 4096);
  int off = 0;
  for (std::uint32_t x = 0; x < 4096; ++x) {
    const std::uint8_t* d = test::px(*r, x, 0);
    if (std::fabs(d[2] - want_red[x]) > 0.51 || std::fabs(d[1] - want_green[x]) > 0.51 || d[0] != 77) ++off;
  }
  EXPECT_EQ(off, 0);
}

// Pictures larger than the limit are shrunk as they decode: what the reader holds beyond its
// result is a few rows, however many pixels the file has (up to the reader's pixel cap).
TEST(PictureReader, LargePicturesAreReadInLittleMoreThanTheirResult) {
  TempDir dir;
  struct Case {
    const char* file;
    std::vector<std::string> source;
    std::uint32_t w, h;
  };
  const std::vector<Case> cases = {
      {"huge.png", {"-f", "lavfi", "-i", "color=c=0x3050a0:s=11500x11500", "-compression_level", "1"}, 4096, 4096},
      {"phone.jpg", {"-f", "lavfi", "-i", "testsrc2=s=6000x4000", "-q:v", "3"}, 4096, 2731},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = c.source;
    args.insert(args.end(), {"-frames:v", "1", dir.file(c.file)});
    ASSERT_TRUE(test::ffmpeg(args));
    const std::int64_t result_bytes = std::int64_t{4} * c.w * c.h;
    const auto rise = test::peak_rise_bytes([&] {
      auto p = read_picture(dir.file(c.file));
      return p.ok() && p->width == c.w && p->height == c.h;
    });
    ASSERT_TRUE(rise.has_value());
    std::printf("[ measured ] %s: peak rise %lld MiB for a %lld MiB result\n", c.file,
                static_cast<long long>(*rise >> 20), static_cast<long long>(result_bytes >> 20));
    EXPECT_LT(*rise, std::int64_t{4} * static_cast<std::int64_t>(kPictureMaxPixels));
    EXPECT_LT(*rise, 2 * result_bytes + (std::int64_t{32} << 20));
  }
}

TEST(PictureReader, TooLargeOrBrokenPicturesAreRefusedBeforeDecoding) {
  TempDir dir;
  // PNG headers of 20000 x 20000 and 100000 x 100000 with no real pixels behind them.
  for (std::uint32_t side : {20000u, 100000u}) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr = {'I', 'H', 'D', 'R'};
    put32be(ihdr, side), put32be(ihdr, side);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    put32be(png, 13);
    png.insert(png.end(), ihdr.begin(), ihdr.end());
    put32be(png, crc32(ihdr.data(), ihdr.size()));
    Bytes idat = {'I', 'D', 'A', 'T', 1, 2, 3, 4};
    put32be(png, 4);
    png.insert(png.end(), idat.begin(), idat.end());
    put32be(png, crc32(idat.data(), idat.size()));
    test::write_bytes(dir.file(side == 20000 ? "huge.png" : "absurd.png"), png);
  }
  // A GIF screen of 65535 x 65535.
  test::write_bytes(dir.file("huge.gif"), {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, ';'});
  // A progressive JPEG says 30000 x 30000: it would be held whole as coefficients however small
  // it decodes, so its stored size counts.
  ASSERT_TRUE(encode_picture(dir, test::quadrant_frame(96, 64), dir.file("small.jpg"), {"-q:v", "2"}));
  Bytes jpeg = test::read_bytes(dir.file("small.jpg"));
  bool sof = false;
  for (std::size_t i = 0; i + 9 < jpeg.size() && !sof; ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 1] = 0xC2;
      jpeg[i + 5] = 30000 >> 8, jpeg[i + 6] = 30000 & 0xFF, jpeg[i + 7] = 30000 >> 8, jpeg[i + 8] = 30000 & 0xFF;
      sof = true;
    }
  }
  ASSERT_TRUE(sof);
  test::write_bytes(dir.file("huge.jpg"), jpeg);
  // A plain (baseline) JPEG of 17 KB whose header says 60000 x 60000: its decoder would read it
  // at an eighth, and the rows its data never had in grey.
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240", "-q:v", "3", "-frames:v", "1", dir.file("photo.jpg")}));
  Bytes lying = test::read_bytes(dir.file("photo.jpg"));
  for (std::size_t i = 0; i + 9 < lying.size(); ++i) {
    if (lying[i] == 0xFF && lying[i + 1] == 0xC0) {
      lying[i + 5] = 60000 >> 8, lying[i + 6] = 60000 & 0xFF, lying[i + 7] = 60000 >> 8, lying[i + 8] = 60000 & 0xFF;
      break;
    }
  }
  test::write_bytes(dir.file("lying.jpg"), lying);
  // A lossless WebP whose header says 16383 x 16383 (its largest), a BMP header of 60000 x 60000.
  ASSERT_TRUE(encode_picture(dir, test::quadrant_frame(96, 64), dir.file("small.webp"), {"-lossless", "1"}));
  Bytes webp = test::read_bytes(dir.file("small.webp"));
  const auto vp8l = std::search(webp.begin(), webp.end(), std::begin("VP8L"), std::begin("VP8L") + 4);
  ASSERT_TRUE(vp8l != webp.end() && vp8l + 13 <= webp.end() && vp8l[8] == 0x2F);
  const std::uint32_t sides = (16383 - 1) | (16383 - 1) << 14;  // then alpha and version, kept
  for (int k = 0; k < 4; ++k) {
    const std::uint32_t keep = k == 3 ? 0xF0 : 0;
    vp8l[9 + k] = static_cast<std::uint8_t>((vp8l[9 + k] & keep) | ((sides >> (8 * k)) & ~keep & 0xFF));
  }
  test::write_bytes(dir.file("huge.webp"), webp);
  ASSERT_TRUE(encode_picture(dir, test::quadrant_frame(96, 64), dir.file("small.bmp"), {"-pix_fmt", "bgr24"}));
  Bytes bmp = test::read_bytes(dir.file("small.bmp"));
  for (int k = 0; k < 4; ++k) bmp[18 + k] = bmp[22 + k] = static_cast<std::uint8_t>(60000 >> (8 * k));
  test::write_bytes(dir.file("huge.bmp"), bmp);
  // A TIFF header of 10000 x 10000: under the pixel cap, but GdkPixbuf holds a TIFF twice.
  {
    Bytes tiff = {'I', 'I', 42, 0};
    put32(tiff, 8);
    const std::vector<std::array<std::uint32_t, 3>> entries = {{256, 4, 10000}, {257, 4, 10000}, {258, 3, 8},
                                                               {259, 3, 1},     {262, 3, 2},     {273, 4, 200},
                                                               {277, 3, 3},     {278, 4, 10000}, {279, 4, 300000000}};
    put16(tiff, static_cast<std::uint16_t>(entries.size()));
    for (const auto& e : entries) {
      put16(tiff, static_cast<std::uint16_t>(e[0])), put16(tiff, static_cast<std::uint16_t>(e[1])), put32(tiff, 1);
      if (e[1] == 3) put16(tiff, static_cast<std::uint16_t>(e[2])), put16(tiff, 0);
      else put32(tiff, e[2]);
    }
    put32(tiff, 0);
    tiff.resize(400, 0x80);
    test::write_bytes(dir.file("huge.tiff"), tiff);
  }
  // A HEIF whose size box says 10000 x 10000: libheif too holds such a picture twice over.
  ASSERT_TRUE(testing::write_heic_fixture(dir.file("small.heic"), test::quadrant_frame(96, 64), 1, {}));
  Bytes heic = test::read_bytes(dir.file("small.heic"));
  bool ispe = false;
  for (std::size_t i = 0; i + 16 <= heic.size(); ++i) {
    if (std::memcmp(&heic[i], "ispe", 4) == 0) {
      for (std::size_t k = 0; k < 8; ++k) heic[i + 8 + k] = std::uint8_t(k % 4 == 2 ? 0x27 : k % 4 == 3 ? 0x10 : 0);
      ispe = true;
    }
  }
  ASSERT_TRUE(ispe);
  test::write_bytes(dir.file("huge.heic"), heic);
  struct Huge {
    const char* name;
    std::uint32_t w, h;
  };
  for (const Huge& c : {Huge{"huge.png", 20000, 20000}, Huge{"absurd.png", 100000, 100000}, Huge{"huge.gif", 65535, 65535},
                        Huge{"huge.jpg", 30000, 30000}, Huge{"lying.jpg", 60000, 60000}, Huge{"huge.webp", 16383, 16383},
                        Huge{"huge.bmp", 60000, 60000}, Huge{"huge.tiff", 10000, 10000}, Huge{"huge.heic", 10000, 10000}}) {
    SCOPED_TRACE(c.name);
    auto r = read_picture(dir.file(c.name));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, EngineError::Kind::Project);
    auto sentence = [&](const std::string& name) {
      return name + " is too large a picture to read (" + std::to_string(c.w) + " x " + std::to_string(c.h) +
             " pixels). Make it smaller, or take it out of the project.";
    };
    EXPECT_EQ(r.error().display(), sentence(c.name));
    // Probing reads only the header and refuses it with the same sentence, also under a video's ending.
    for (const std::string& name : {std::string(c.name), std::string(c.name) + ".mp4"}) {
      if (name != c.name) std::filesystem::copy_file(dir.file(c.name), dir.file(name));
      auto info = probe_media(dir.file(name));
      ASSERT_FALSE(info.ok()) << name;
      EXPECT_EQ(info.error().display(), sentence(name));
    }
  }
  // Not a picture at all, empty.
  test::write_bytes(dir.file("notes.png"), {'h', 'i'});
  test::write_bytes(dir.file("empty.jpg"), {});
  for (const char* name : {"notes.png", "empty.jpg"}) {
    auto r = read_picture(dir.file(name));
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), EngineError::cant_read(name));
  }
  // Cut short: each kind whose header is whole is damaged, by name, never read with the rest of
  // its rows in grey or clear. A JPEG or PNG that lacks only its end has all its rows.
  struct Cut {
    const char* file;
    std::vector<std::string> extra;
  };
  for (const Cut& c : {Cut{"cut.png", {}}, Cut{"cut.jpg", {"-q:v", "3"}}, Cut{"cut.webp", {"-lossless", "1"}},
                       Cut{"cut.gif", {}}, Cut{"cut.bmp", {"-pix_fmt", "bgr24"}}}) {
    SCOPED_TRACE(c.file);
    const std::string whole = std::string("whole-") + c.file;
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=320x240"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {"-frames:v", "1", dir.file(whole)});
    ASSERT_TRUE(test::ffmpeg(args));
    const Bytes b = test::read_bytes(dir.file(whole));
    test::write_bytes(dir.file(c.file), Bytes(b.begin(), b.begin() + static_cast<long>(b.size() * 6 / 10)));
    EXPECT_TRUE(probe_media(dir.file(c.file)).ok());  // its header is whole
    auto r = read_picture(dir.file(c.file));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), std::string(c.file) +
                                       " is damaged: its picture can't be read to the end. Find a whole copy, or take it "
                                       "out of the project.");
  }
  const Bytes photo = test::read_bytes(dir.file("photo.jpg")), png = test::read_bytes(dir.file("whole-cut.png"));
  test::write_bytes(dir.file("no-end.jpg"), Bytes(photo.begin(), photo.end() - 2));  // FF D9
  test::write_bytes(dir.file("no-end.png"), Bytes(png.begin(), png.end() - 12));     // IEND
  for (const char* name : {"no-end.jpg", "no-end.png"}) {
    auto no_end = read_picture(dir.file(name));
    ASSERT_TRUE(no_end.ok()) << no_end.error().debug();
    EXPECT_EQ(no_end->width, 320u);
  }
  EXPECT_EQ(read_picture(dir.file("gone.png")).error(), EngineError::missing("gone.png"));
}

}  // namespace
}  // namespace fenn
