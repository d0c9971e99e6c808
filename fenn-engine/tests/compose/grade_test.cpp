#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fenn-engine/compose/compose.h"
#include "fenn-engine/compose/grade.h"
#include "fixtures.h"

namespace fenn {
namespace {

// A table from a function of the entry's indices (0..32 each) to its four bytes.
template <class F>
GradeStage table_of(F f) {
  GradeStage st;
  st.lut.resize(kGradeTableBytes);
  for (int b = 0; b < 33; ++b)
    for (int g = 0; g < 33; ++g)
      for (int r = 0; r < 33; ++r) {
        std::array<uint8_t, 4> e = f(r, g, b);
        std::memcpy(st.lut.data() + 4 * (r + 33 * g + 1089 * b), e.data(), 4);
        st.hasAlpha = st.hasAlpha || e[3] != 255;
      }
  return st;
}

uint8_t idx(int i) { return uint8_t(std::floor(i * 255.0 / 32 + 0.5)); }
GradeStage identity() { return table_of([](int r, int g, int b) { return std::array<uint8_t, 4>{idx(r), idx(g), idx(b), 255}; }); }

Layer full(std::shared_ptr<const Picture> pic) {
  Layer L;
  L.crop = {0, 0, double(pic->width), double(pic->height)};
  L.cx = pic->width / 2.0;
  L.cy = pic->height / 2.0;
  L.w = pic->width;
  L.h = pic->height;
  L.picture = std::move(pic);
  return L;
}

// Shades one pixel (B, G, R, A) at canvas (x, y) with a layer's prepared colour steps.
std::array<uint8_t, 4> shade_one(const Layer& L, std::array<uint8_t, 4> px, uint64_t x, uint64_t y, bool opaque) {
  const LayerShade sh = prepare_shade(L, 0, 1, L.flipH, L.flipV);
  apply_look_and_grades(sh, px.data(), 1, x, y, opaque);
  return px;
}

TEST(Grade, IdentityTableKeepsEveryColourWithinOneStep) {
  std::vector<GradeStage> stages{identity()};
  Layer L = full(test::share(test::solid(4, 4, 0, 0, 0)));
  L.grade = &stages;
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 17)
      for (int b = 0; b < 256; b += 51) {
        const auto out = shade_one(L, {uint8_t(b), uint8_t(g), uint8_t(r), 255}, 1, 1, true);
        ASSERT_LE(std::abs(out[2] - r), 1) << r << " " << g << " " << b;
        ASSERT_LE(std::abs(out[1] - g), 1);
        ASSERT_LE(std::abs(out[0] - b), 1);
        ASSERT_EQ(out[3], 255);
      }
}

TEST(Grade, StageWithoutWindowReplacesTheColourFully) {
  std::vector<GradeStage> stages{table_of([](int, int, int) { return std::array<uint8_t, 4>{10, 20, 30, 255}; })};
  Layer L = full(test::share(test::solid(4, 4, 0, 0, 0)));
  L.grade = &stages;
  EXPECT_EQ(shade_one(L, {200, 100, 50, 255}, 0, 0, true), (std::array<uint8_t, 4>{30, 20, 10, 255}));
}

TEST(Grade, WhiteThroughAWhiteTableStaysWhite) {
  // The trilinear sum for a white pixel is 65280 × 65536 + 32768 = 4278222848, past the
  // signed 32-bit range: in unsigned sums it reads back as 255, not as a wrapped value.
  const GradeStage white = table_of([](int, int, int) { return std::array<uint8_t, 4>{255, 255, 255, 255}; });
  uint32_t out16[4];
  grade_lookup(white.lut.data(), 65280, 65280, 65280, 4, out16);
  for (uint32_t v : out16) EXPECT_EQ(v, 65280u);
  std::vector<GradeStage> stages{white, white};
  Layer L = full(test::share(test::solid(4, 4, 0, 0, 0)));
  L.grade = &stages;
  EXPECT_EQ(shade_one(L, {255, 255, 255, 255}, 0, 0, true), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

TEST(Grade, WindowEdgeGetsHalfTheStage) {
  // A 100 × 100 layer, an ellipse window of half the picture around (50.5, 50.5): the pixel
  // whose centre is 75.5 lies on the edge (dist 1) and gets d = 32768.
  std::vector<GradeStage> stages{table_of([](int, int, int) { return std::array<uint8_t, 4>{0, 0, 0, 255}; })};
  stages[0].window = Window{WindowShape::Ellipse, 0.505, 0.505, 0.5, 0.5, 0, 0, false};
  Layer L = full(test::share(test::solid(100, 100, 0, 0, 0)));
  L.grade = &stages;
  EXPECT_EQ(shade_one(L, {255, 255, 255, 255}, 75, 50, true)[2], 128);  // (65280 × 32768 + 32768) >> 16 → 128
  // Soft 0 is a band 0.002 wide: one pixel in is fully graded, one pixel out untouched.
  EXPECT_EQ(shade_one(L, {255, 255, 255, 255}, 74, 50, true)[2], 0);
  EXPECT_EQ(shade_one(L, {255, 255, 255, 255}, 76, 50, true)[2], 255);
  stages[0].window->invert = true;
  EXPECT_EQ(shade_one(L, {255, 255, 255, 255}, 74, 50, true)[2], 255);
  EXPECT_EQ(shade_one(L, {255, 255, 255, 255}, 76, 50, true)[2], 0);
  // A window of no width covers nothing; inverted it covers everything.
  stages[0].window = Window{WindowShape::Rect, 0.5, 0.5, 0, 0.5, 0, 0, false};
  EXPECT_EQ(shade_one(L, {255, 255, 255, 255}, 50, 50, true)[2], 255);
  stages[0].window->invert = true;
  EXPECT_EQ(shade_one(L, {255, 255, 255, 255}, 50, 50, true)[2], 0);
}

TEST(Grade, WindowFollowsTheLayersFlipsAndTurn) {
  // A small rectangle window on the picture's left middle (0.25, 0.5) of a 100 × 100 layer
  // around (50, 50): drawn upright it lies left, mirrored right, turned a quarter clockwise
  // at the top, mirrored and turned at the bottom (a top-to-bottom mirror leaves it at the top).
  std::vector<GradeStage> stages{table_of([](int, int, int) { return std::array<uint8_t, 4>{0, 0, 0, 255}; })};
  stages[0].window = Window{WindowShape::Rect, 0.25, 0.5, 0.1, 0.1, 0, 0.01, false};
  Layer L = full(test::share(test::solid(100, 100, 0, 0, 0)));
  L.grade = &stages;
  struct Case {
    double s, c;
    bool flipH, flipV;
    uint64_t x, y;  // the canvas pixel under the window's middle
  };
  for (const Case& k : {Case{0, 1, false, false, 25, 50}, {0, 1, true, false, 75, 50}, {1, 0, false, false, 50, 25},
                        {1, 0, true, false, 50, 75}, {1, 0, false, true, 50, 25}}) {
    const LayerShade sh = prepare_shade(L, k.s, k.c, k.flipH, k.flipV);
    auto red = [&](uint64_t x, uint64_t y) {
      std::array<uint8_t, 4> px{255, 255, 255, 255};
      apply_look_and_grades(sh, px.data(), 1, x, y, true);
      return px[2];
    };
    SCOPED_TRACE(::testing::Message() << k.s << " " << k.flipH << k.flipV);
    EXPECT_EQ(red(k.x, k.y), 0);
    EXPECT_EQ(red(100 - k.x, 100 - k.y), 255);  // the opposite side is untouched
    EXPECT_EQ(red(50, 50), 255);
  }
  // A window on a wide picture measures across in picture heights, so a round window stays
  // round when turned: on a 200 × 100 layer of aspect 2, w 0.25 and h 0.5 are both 50 pixels,
  // and turned by 90° the window still reaches 25 pixels each way.
  stages[0].window = Window{WindowShape::Ellipse, 0.5, 0.5, 0.25, 0.5, 90, 0.001, false};
  Layer wide = full(test::share(test::solid(200, 100, 0, 0, 0)));
  wide.grade = &stages;
  wide.aspect = 2;
  const LayerShade sh = prepare_shade(wide, 0, 1, false, false);
  auto red = [&](uint64_t x, uint64_t y) {
    std::array<uint8_t, 4> px{255, 255, 255, 255};
    apply_look_and_grades(sh, px.data(), 1, x, y, true);
    return px[2];
  };
  EXPECT_EQ(red(100 + 23, 50), 0);
  EXPECT_EQ(red(100 + 26, 50), 255);
  EXPECT_EQ(red(100, 50 + 23), 0);
  EXPECT_EQ(red(100, 50 + 26), 255);
}

TEST(Grade, KeyTableMakesGreenTransparent) {
  // Stays 0 for strong green, weak red and blue: green pixels drop out, the background shows.
  std::vector<GradeStage> stages{table_of([](int r, int g, int b) {
    const bool key = g >= 24 && r <= 8 && b <= 8;
    return std::array<uint8_t, 4>{idx(r), idx(g), idx(b), uint8_t(key ? 0 : 255)};
  })};
  Picture src = test::solid(2, 1, 0, 255, 0);
  std::memcpy(test::px(src, 1, 0), "\x00\x00\xff\xff", 4);  // red
  Layer L = full(test::share(src));
  L.grade = &stages;
  Picture out = Picture::blank(2, 1);
  compose_frame(out, {0, 0, 200}, {L}, 1);
  EXPECT_EQ(test::px(out, 0, 0)[0], 200);  // the blue background
  EXPECT_EQ(test::px(out, 0, 0)[1], 0);
  EXPECT_EQ(test::px(out, 1, 0)[2], 255);
  // Not marked opaque, a pixel with A = 0 is left alone by the stages.
  EXPECT_EQ(shade_one(L, {7, 8, 9, 0}, 0, 0, false), (std::array<uint8_t, 4>{7, 8, 9, 0}));
}

TEST(Grade, VignetteDarkensTheCornersOnly) {
  Layer L = full(test::share(test::solid(200, 200, 255, 255, 255)));
  L.vignette = 1;
  Picture out = Picture::blank(200, 200);
  compose_frame(out, {0, 0, 0}, {L}, 2);
  for (auto [x, y] : {std::pair{0u, 0u}, {199u, 0u}, {0u, 199u}, {199u, 199u}}) EXPECT_EQ(test::px(out, x, y)[0], 26);
  EXPECT_EQ(test::px(out, 100, 100)[0], 255);
  EXPECT_EQ(test::px(out, 130, 100)[0], 255);  // within 0.35 of the middle
  EXPECT_LT(test::px(out, 199, 100)[0], 255);
}

TEST(Grade, GrainTableAndLevels) {
  const auto& t = grain_table();
  EXPECT_EQ(std::vector<uint8_t>(t.begin(), t.begin() + 8), (std::vector<uint8_t>{81, 224, 123, 1, 230, 249, 186, 252}));
  EXPECT_EQ(&t, &grain_table());
  EXPECT_EQ(t, make_grain_table());
  // The canvas pixel (x, y) with cell 1 and no shift reads byte y × 256 + x.
  auto find = [&](uint8_t v) { return size_t(std::find(t.begin(), t.end(), v) - t.begin()); };
  Layer L = full(test::share(test::solid(4, 4, 0, 0, 0)));
  L.grain = LayerGrain{1.0f, 1.0, 0, 0};
  for (auto [noise, want] : {std::pair{uint8_t(255), uint8_t(166)}, {uint8_t(0), uint8_t(90)}}) {
    const size_t at = find(noise);
    ASSERT_LT(at, t.size());
    const auto out = shade_one(L, {128, 128, 128, 255}, at % 256, at / 256, true);
    EXPECT_EQ(out, (std::array<uint8_t, 4>{want, want, want, 255})) << int(noise);
  }
  // A shift of (1, 2) reads the byte one column right, two rows down (mod 256).
  L.grain = LayerGrain{1.0f, 1.0, 1, 2};
  const size_t at = find(255);
  const uint64_t x = (at % 256 + 255) % 256, y = (at / 256 + 254) % 256;
  EXPECT_EQ(shade_one(L, {128, 128, 128, 255}, x, y, true)[0], 166);
}

TEST(Grade, MixAndLook) {
  Layer L = full(test::share(test::solid(4, 4, 0, 0, 0)));
  L.mix = LayerMix{255, 0.25};
  EXPECT_EQ(shade_one(L, {0, 0, 0, 255}, 0, 0, true), (std::array<uint8_t, 4>{64, 64, 64, 255}));
  L.mix = LayerMix{0, 3};  // part kept at 1
  EXPECT_EQ(shade_one(L, {200, 100, 50, 255}, 0, 0, true), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  L.mix.reset();
  L.look = LookMatrix{2, 0, 0, 0, 0, 0.5f, 0, 0.1f, 0, 0, 1, 0};
  EXPECT_EQ(shade_one(L, {40, 100, 100, 9}, 0, 0, false), (std::array<uint8_t, 4>{40, 76, 200, 9}));
}

}  // namespace
}  // namespace fenn
