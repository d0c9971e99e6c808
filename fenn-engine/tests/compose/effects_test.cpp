/*
 * Checks the picture effects at three levels: the number helpers that turn a crop and a side
 * length into rectangles and distances, single passes on small WorkPictures, and whole jobs run
 * through apply_fx. Expected values are either worked out by hand or come from plain per-pixel
 * loops whose bytes the passes must match exactly. The whole-job tests compare one run with
 * another, so thread count, a reused WorkPool and a reused output picture must leave the bytes
 * unchanged. The noise inputs come from fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "fenn-engine/compose/effects.h"
#include "fenn-engine/compose/num.h"
#include "fenn-engine/project/picture.h"
#include "fixtures.h"

namespace fenn {
namespace {

// Even with no effect, a picture with alpha goes through 8-bit premultiplied form and back, which
// loses precision. 200 at alpha 128 becomes 200 × 128 / 255 ≈ 100, then 100 × 255 / 128 ≈ 199. 10
// at alpha 3 becomes 0 and stays there, and alpha 0 clears the colour.
TEST(Effects, EmptyJobStillPremultipliesAndStraightens) {
  Picture p = test::solid(4, 1, 0, 0, 0, 0);
  std::memcpy(test::px(p, 0, 0), "\x11\x22\x33\x00", 4);
  std::memcpy(test::px(p, 1, 0), "\xc8\xc8\xc8\x80", 4);  // 200 at alpha 128
  std::memcpy(test::px(p, 2, 0), "\x0a\x0a\x0a\x03", 4);  // 10 at alpha 3
  std::memcpy(test::px(p, 3, 0), "\xff\x00\x7f\xff", 4);
  const Picture out = apply_fx(p, Crop{}, FxJob{}, 1);
  EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0, 0, 0, 0, 199, 199, 199, 128, 0, 0, 0, 3, 255, 0, 127, 255}));
  EXPECT_FALSE(out.opaque);
  // At alpha 255 both conversions give back the same byte, so an opaque picture must come through
  // an empty job unchanged.
  const Picture opaque = test::noise(9, 7, 1);
  EXPECT_EQ(apply_fx(opaque, Crop{}, FxJob{}, 1).bytes, opaque.bytes);
}

TEST(Effects, SharpenDistance) {
  struct Case {
    double side;
    uint32_t n, f;
  };
  // The expected pairs fit side / 720 pixels, at least 0.5, as whole pixels n plus f / 256. 1000 /
  // 720 = 1.389 gives n = 1 and f = 0.389 × 256 ≈ 100. 1439.28 / 720 = 1.999 would round to f =
  // 256, which has to carry into n = 2 with f = 0.
  for (const Case& c : {Case{720, 1, 0}, {1080, 1, 128}, {360, 0, 128}, {100, 0, 128}, {1000, 1, 100},
                        {1439.28, 2, 0}}) {
    const SharpenStep s = sharpen_step(c.side);
    EXPECT_EQ(s.n, c.n) << c.side;
    EXPECT_EQ(s.f, c.f) << c.side;
  }
}

TEST(Effects, CropRectangleAndSide) {
  FxRect r = fx_rect(1080, 1920, 0, 0, 0, 0);
  EXPECT_EQ(r.w, 1080u);
  EXPECT_EQ(r.h, 1920u);
  EXPECT_DOUBLE_EQ(r.side, 1080);
  EXPECT_NEAR(r.side * 0.03, 32.4, 1e-12);   // blur 100 %
  EXPECT_NEAR(r.side * 0.025, 27.0, 1e-12);  // the glow's soft copy
  // Left and right cuts that together pass the full width still leave one column, starting at the
  // left cut, so the later passes have a pixel to work on.
  r = fx_rect(1000, 500, 0.999, 0, 0.999, 0);
  EXPECT_EQ(r.w, 1u);
  EXPECT_EQ(r.x0, 999u);
  EXPECT_NEAR(r.side, 1.0, 1e-9);  // min(0.001 × W, H)
  r = fx_rect(1000, 500, 0.6, 0, 0.6, 0);
  EXPECT_EQ(r.w, 1u);
  EXPECT_EQ(r.x0, 600u);
  // NaN, negative and infinite sides count as no cut; just the 0.25 on the right takes effect,
  // leaving 75 of 100 columns.
  r = fx_rect(100, 100, NAN, -1, 0.25, INFINITY);
  EXPECT_EQ(r.x0, 0u);
  EXPECT_EQ(r.w, 75u);
  EXPECT_EQ(r.h, 100u);
}

TEST(Effects, SharpenAndGlowEdgeValues) {
  // White stays white under sharpen; glow lifts a black pixel by its soft copy × glow.
  FxJob sharpen;
  sharpen.sharpen = 1;
  const Picture white = test::solid(30, 30, 255, 255, 255);
  EXPECT_EQ(apply_fx(white, Crop{}, sharpen, 1).bytes, white.bytes);
  // One pixel makes the sum readable: black plus half of 200, 100 and 1 gives 100, 50 and, with
  // 0.5 rounded up, 1. Alpha stays 255.
  WorkPicture src(1, 1), soft(1, 1), out(1, 1);
  src.bytes = {0, 0, 0, 255};
  soft.bytes = {200, 100, 1, 255};
  glow_pass(src, soft, glow_table(0.5f), out, 0, 1);
  EXPECT_EQ(out.bytes, (PixelBytes{100, 50, 1, 255}));
  FxJob glow;
  glow.glow = 1;
  const Picture dark = test::noise(40, 40, 2);
  Picture dim = dark;
  for (auto& b : dim.bytes) b = uint8_t(b / 2);  // every Y at most 127.5: the bright copy is 0
  // The halving above also hit the alpha bytes; they go back to 255 to agree with the opaque flag
  // copied from the noise picture.
  for (size_t i = 3; i < dim.bytes.size(); i += 4) dim.bytes[i] = 255;
  EXPECT_EQ(apply_fx(dim, Crop{}, glow, 1).bytes, dim.bytes);
}

TEST(Effects, OutsideTheCropIsUntouched) {
  // Noise with alpha makes this strict: a premultiply and straighten round trip outside the crop
  // would already change faint pixels, so those bytes have to be copied as they are.
  const Picture p = test::noise(60, 40, 3, true);
  FxJob job;
  job.blur = 0.5;
  job.sharpen = 0.3;
  job.glow = 0.4;
  job.boxes.push_back(HideBox{0.5, 0.5, 0.3, 0.3, 0.7, HideShape::Rect, HideKind::Pixel});
  const Picture out = apply_fx(p, Crop{0.25, 0.1, 0.25, 0.5}, job, 1);
  // The crop rectangle is columns 15..44 and rows 4..19.
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 60; ++x) {
      if (x >= 15 && x < 45 && y >= 4 && y < 20) continue;
      ASSERT_EQ(std::memcmp(test::px(out, x, y), test::px(p, x, y), 4), 0) << x << "," << y;
    }
  // A pixel inside the crop must differ, or the loop above would also pass for a job that did
  // nothing.
  EXPECT_NE(std::memcmp(test::px(out, 30, 10), test::px(p, 30, 10), 4), 0);
}

TEST(Effects, BandsGiveTheSameBytes) {
  // 400 × 300 is 120000 pixels, the size from which run_pass_bands splits the work; a smaller
  // picture would run as one band whatever the thread count.
  const Picture p = test::noise(400, 300, 4);
  FxJob job;
  job.blur = 0.2;
  job.sharpen = 0.5;
  job.glow = 0.8;
  job.boxes = {HideBox{0.3, 0.3, 0.2, 0.2, 0.7, HideShape::Ellipse, HideKind::Blur},
               HideBox{0.7, 0.6, 0.3, 0.2, 0.4, HideShape::Rect, HideKind::Pixel}};
  const Picture one = apply_fx(p, Crop{}, job, 1);
  for (unsigned t : {0u, 4u, 8u}) EXPECT_EQ(apply_fx(p, Crop{}, job, t).bytes, one.bytes) << t;
}

// A pool carried from picture to picture hands out buffers still holding an earlier pass's
// bytes: every pass must write all it reads, whatever the sizes and effects before it.
TEST(Effects, AKeptPoolGivesTheSameBytesAsAFreshOne) {
  FxJob all;
  all.blur = 0.6;
  all.sharpen = 0.5;
  all.glow = 0.8;
  all.boxes = {HideBox{0.3, 0.3, 0.3, 0.2, 0.7, HideShape::Ellipse, HideKind::Blur},
               HideBox{0.7, 0.6, 0.3, 0.2, 0.4, HideShape::Rect, HideKind::Pixel}};
  FxJob glow_only;
  glow_only.glow = 1;
  FxJob hides_only;
  hides_only.boxes = all.boxes;
  struct Step {
    uint32_t w, h;
    Crop crop;
    const FxJob* job;
    bool alpha;
  };
  // The order matters: a repeat at the same size, then a smaller picture, a larger one and a tiny
  // one, with jobs that use different passes. Buffers therefore come back both too small and too
  // large, holding bytes of another effect.
  const Step steps[] = {{400, 300, Crop{}, &all, false},
                        {400, 300, Crop{}, &all, false},
                        {90, 160, Crop{0.1, 0.2, 0.3, 0.1}, &hides_only, true},
                        {500, 320, Crop{}, &glow_only, false},
                        {400, 300, Crop{0.05, 0, 0, 0.2}, &all, true},
                        {33, 17, Crop{}, &all, false}};
  WorkPool pool;
  Picture out;  // the output's buffer carried along too, over the crop and outside it
  // Each step gets new noise, so bytes left over from the step before cannot pass for correct
  // output, even where size and job are the same.
  uint32_t seed = 10;
  for (const Step& s : steps) {
    const Picture p = test::noise(s.w, s.h, seed++, s.alpha);
    const Picture fresh = apply_fx(p, s.crop, *s.job, 4);
    EXPECT_EQ(apply_fx(p, s.crop, *s.job, 4, pool).bytes, fresh.bytes) << s.w << "x" << s.h;
    apply_fx_into(p, s.crop, *s.job, 4, pool, out);
    EXPECT_EQ(out.bytes, fresh.bytes) << s.w << "x" << s.h;
    // The kept output last held a picture of another size in most steps, so its stride and opaque
    // flag have to be set anew along with its bytes.
    EXPECT_EQ(out.stride, fresh.stride);
    EXPECT_EQ(out.opaque, fresh.opaque);
    EXPECT_LE(pool.kept(), WorkPool::kMostKept);
  }
}

TEST(Effects, JobsCompareFieldByField) {
  FxJob a, b;
  a.boxes.push_back(HideBox{});
  b.boxes.push_back(HideBox{});
  EXPECT_EQ(a, b);
  // The change sits in a box inside the vector, so equality has to compare the boxes' fields and
  // not just how many there are.
  b.boxes[0].kind = HideKind::Blur;
  EXPECT_NE(a, b);
  a.blur = b.blur = NAN;
  b.boxes[0].kind = HideKind::Pixel;
  EXPECT_NE(a, b);  // a NaN is never equal
}

// Sharpen written out pixel by pixel, every neighbour clamped into the picture.
WorkPicture plain_sharpen(const WorkPicture& src, SharpenStep st, float k) {
  WorkPicture out(src.width, src.height);
  // Signed sizes let x − n − 1 go below zero before the clamp; with unsigned values it would wrap
  // to a huge column and clamp to the wrong edge.
  const int64_t w = int64_t(src.width), h = int64_t(src.height), n = st.n;
  const uint32_t f = st.f, g = 256 - st.f;
  auto at = [&](int64_t x, int64_t y) {
    return src.row(uint64_t(std::clamp<int64_t>(y, 0, h - 1))) + 4 * std::clamp<int64_t>(x, 0, w - 1);
  };
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      for (int ch = 0; ch < 4; ++ch) {
        const uint8_t v = at(x, y)[ch];
        if (ch == 3) {
          out.row(uint64_t(y))[4 * x + 3] = v;
          continue;
        }
        // Four samples lie diagonally around the pixel at distance n + f / 256, each blended from
        // its neighbours with weights g and f. Since f + g = 256, the weights in S add up to (2 ×
        // 256)² = 262144, the divisor below. The largest S, 255 × 262144, fits in 32 bits.
        auto column = [&](int64_t cx) {
          return (uint32_t(at(cx, y - n - 1)[ch]) + at(cx, y + n + 1)[ch]) * f +
                 (uint32_t(at(cx, y - n)[ch]) + at(cx, y + n)[ch]) * g;
        };
        const uint32_t S = (column(x - n - 1) + column(x + n + 1)) * f + (column(x - n) + column(x + n)) * g;
        const float mean = float(S) * (1.0f / 262144.0f);
        out.row(uint64_t(y))[4 * x + ch] = byte_of((float(v) - mean) * k + float(v) + 0.5f);
      }
  return out;
}

TEST(Effects, SharpenMatchesThePlainSumsByteForByte) {
  // Rows narrower than the reach, just past it and wide; whole and fractional steps; strong
  // amounts that push bytes past both ends; extreme bytes among random ones.
  std::mt19937 rng(7);
  // The largest step reaches n + 1 = 6 pixels. At width 12 no column has both neighbours inside
  // the row, and at width 13 just column 6 has, so the change from clamped edges to the plain
  // middle is tested at its smallest.
  for (uint64_t w : {1u, 2u, 5u, 9u, 12u, 13u, 40u, 301u})
    for (SharpenStep st : {SharpenStep{0, 128}, SharpenStep{1, 0}, SharpenStep{2, 77}, SharpenStep{5, 255}})
      for (float k : {0.3f, 1.5f}) {
        WorkPicture src(w, 7);
        // About one byte in five is forced to 0 or 255, so that sharpening overshoots the byte
        // range often enough to test the clamping at both ends.
        for (auto& b : src.bytes) b = rng() % 5 == 0 ? uint8_t(rng() % 2 * 255) : uint8_t(rng());
        WorkPicture got(w, 7);
        sharpen_pass(src, st, k, got, 0, 7);
        ASSERT_EQ(got.bytes, plain_sharpen(src, st, k).bytes) << "width " << w << ", step " << st.n << "+" << st.f;
      }
}

TEST(Effects, BrightPartMatchesThePlainStepsByteForByte) {
  std::mt19937 rng(11);
  for (uint64_t w : {1u, 7u, 8u, 9u, 301u}) {
    WorkPicture src(w, 3);
    for (auto& b : src.bytes) b = rng() % 5 == 0 ? uint8_t(rng() % 2 * 255) : uint8_t(rng());
    WorkPicture got(w, 3), want(w, 3);
    bright_pass(src, got, 0, 3);
    for (uint64_t i = 0; i < w * 3; ++i) {
      const uint8_t* s = src.bytes.data() + 4 * i;
      uint8_t* o = want.bytes.data() + 4 * i;
      // Bytes lie blue first, so red is s[2]. The factor is 0 up to half brightness and rises to 1
      // at white; Y = 191 gives about 0.498. Exact equality relies on the float steps here keeping
      // the order the pass uses.
      const float Y = 0.299f * float(s[2]) + 0.587f * float(s[1]) + 0.114f * float(s[0]);
      const float factor = std::min(std::max(2.0f * Y / 255.0f - 1.0f, 0.0f), 1.0f);
      for (int c = 0; c < 3; ++c) o[c] = byte_clamped(float(s[c]) * factor + 0.5f);
      o[3] = s[3];
    }
    ASSERT_EQ(got.bytes, want.bytes) << "width " << w;
  }
}

}  // namespace
}  // namespace fenn
