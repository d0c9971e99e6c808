#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "fenn-engine/compose/compose.h"
#include "fenn-engine/compose/grade.h"
#include "fenn-engine/compose/num.h"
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

// The colour steps written plainly, one step over the span after another: what the shading
// must give byte for byte, however it is made fast.
namespace plain {

void cell_of(uint32_t c16, uint32_t& cell, uint32_t& frac) {
  const uint32_t t = c16 * 8192 + 32512;
  cell = std::min<uint32_t>(t / 16711680u, 31);
  frac = t / 65280u - 256 * cell;
}

void lookup(const uint8_t* lut, uint32_t r16, uint32_t g16, uint32_t b16, int bytes, uint32_t out16[4]) {
  uint32_t cr, fr, cg, fg, cb, fb;
  cell_of(r16, cr, fr);
  cell_of(g16, cg, fg);
  cell_of(b16, cb, fb);
  const uint8_t* e00 = lut + 4 * (cr + 33 * cg + 1089 * cb);
  const uint8_t* e10 = e00 + 4 * 33;
  const uint8_t* e01 = e00 + 4 * 1089;
  const uint8_t* e11 = e01 + 4 * 33;
  const uint32_t gr = 256 - fr, gg = 256 - fg, gb = 256 - fb;
  for (int k = 0; k < bytes; ++k) {
    const uint32_t c00 = e00[k] * gr + e00[4 + k] * fr, c10 = e10[k] * gr + e10[4 + k] * fr;
    const uint32_t c01 = e01[k] * gr + e01[4 + k] * fr, c11 = e11[k] * gr + e11[4 + k] * fr;
    const uint32_t b0 = c00 * gg + c10 * fg, b1 = c01 * gg + c11 * fg;
    out16[k] = (b0 * gb + b1 * fb + 32768u) >> 16;
  }
}

uint32_t weight(const PreparedStage& p, double X, double Y) {
  if (p.kind == StageWindow::None) return 65536;
  const double inner = 1 - p.soft, twice = 2 * p.soft;
  const double u = p.ua + p.ub * X + p.uc * Y;
  const double v = p.va + p.vb * X + p.vc * Y;
  const double dist = p.rect ? std::max(std::fabs(u), std::fabs(v)) : std::sqrt(u * u + v * v);
  const double q = std::min(std::max((dist - inner) / twice, 0.0), 1.0);
  double m = 1 - (3 - 2 * q) * q * q;
  if (p.kind == StageWindow::Inverted) m = 1 - m;
  return uint32_t(std::min(65536.0, std::max(0.0, m * 65536 + 0.5)));
}

uint64_t grain_cell(double v) { return v < 9.0e18 ? uint64_t(v) : sat_u64(std::floor(v)); }

void shade(const LayerShade& sh, uint8_t* span, uint64_t count, uint64_t x0, uint64_t y, bool opaque) {
  const double Y = double(y) + 0.5;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t* p = span + 4 * i;
    const double X = double(x0 + i) + 0.5;
    if (sh.look) {
      const float* m = sh.look->data();
      const float B = p[0], G = p[1], R = p[2];
      const float r = m[0] * R + m[1] * G + m[2] * B + m[3] * 255.0f + 0.5f;
      const float g = m[4] * R + m[5] * G + m[6] * B + m[7] * 255.0f + 0.5f;
      const float b = m[8] * R + m[9] * G + m[10] * B + m[11] * 255.0f + 0.5f;
      p[0] = byte_of(b);
      p[1] = byte_of(g);
      p[2] = byte_of(r);
    }
    if (!sh.stages.empty() && (opaque || p[3] > 0)) {
      uint32_t c16[3] = {uint32_t(p[2]) * 256, uint32_t(p[1]) * 256, uint32_t(p[0]) * 256};
      uint32_t stays = 65280;
      for (const PreparedStage& st : sh.stages) {
        const uint32_t d = weight(st, X, Y);
        if (d == 0) continue;
        uint32_t out16[4] = {0, 0, 0, 65280};
        lookup(st.stage->lut.data(), c16[0], c16[1], c16[2], st.stage->hasAlpha ? 4 : 3, out16);
        for (int n = 0; n < 3; ++n) c16[n] = (c16[n] * (65536 - d) + out16[n] * d + 32768u) >> 16;
        if (st.stage->hasAlpha) {
          const uint32_t s2 = (65280u * (65536 - d) + out16[3] * d + 32768u) >> 16;
          stays = (stays * s2 + 32640u) / 65280u;
        }
      }
      p[2] = uint8_t((c16[0] + 128) >> 8);
      p[1] = uint8_t((c16[1] + 128) >> 8);
      p[0] = uint8_t((c16[2] + 128) >> 8);
      if (sh.stagesAlpha) p[3] = uint8_t((uint64_t(stays) * (opaque ? 255u : p[3]) + 32640) / 65280);
    }
    if (sh.vignette > 0) {
      const VignetteMap& v = sh.vignetteMap;
      const double f = v.fa + v.fb * X + v.fc * Y, g = v.ga + v.gb * X + v.gc * Y;
      const float r = float(std::min(std::max((std::sqrt((f * f + g * g) * 0.5) - 0.35) / 0.65, 0.0), 1.0));
      const float k = 1.0f - sh.vignette * 0.9f * (r * r) * (3.0f - 2.0f * r);
      for (int c = 0; c < 3; ++c) p[c] = byte_clamped(float(p[c]) * k + 0.5f);
    }
    if (sh.grain) {
      const uint8_t* noise = grain_table().data();
      const float factor = sh.grain->amount * 0.15f * 255.0f / 127.5f;
      const double cell = sh.grain->cell;
      const uint8_t* row = noise + ((grain_cell(Y / cell) % 256 + sh.grain->shiftY) % 256) * 256;
      const float o = (float(row[(grain_cell(X / cell) % 256 + sh.grain->shiftX) % 256]) - 127.5f) * factor;
      for (int c = 0; c < 3; ++c) p[c] = byte_clamped(float(p[c]) + o + 0.5f);
    }
    if (sh.mixOn) {
      const float keep = 1.0f - sh.mixPart, add = sh.mixPart * sh.mixGrey;
      for (int c = 0; c < 3; ++c) p[c] = byte_clamped(float(p[c]) * keep + add + 0.5f);
    }
  }
}

}  // namespace plain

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

TEST(Grade, SpansMatchThePlainStepsByteForByte) {
  // Random layers (look, up to three stages with random windows and stays bytes, vignette,
  // grain, mix, turns and flips) on random spans, extreme colours and fully clear pixels
  // among them, both with and without the opaque hint.
  std::mt19937 rng(20261226);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto chance = [&](double p) { return uni(0, 1) < p; };
  std::vector<GradeStage> tables;
  for (int t = 0; t < 6; ++t) {
    const int kind = t % 3;  // random colours; random with stays bytes; near the identity
    tables.push_back(table_of([&](int r, int g, int b) {
      auto jitter = [&](int i) { return uint8_t(std::clamp(int(idx(i)) + int(rng() % 41) - 20, 0, 255)); };
      if (kind == 2) return std::array<uint8_t, 4>{jitter(r), jitter(g), jitter(b), 255};
      return std::array<uint8_t, 4>{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(kind == 1 ? rng() : 255)};
    }));
  }
  tables.push_back(table_of([](int, int, int) { return std::array<uint8_t, 4>{255, 255, 255, 255}; }));
  tables.push_back(table_of([](int, int, int) { return std::array<uint8_t, 4>{0, 0, 0, 0}; }));
  const int cases = 400;
  for (int n = 0; n < cases; ++n) {
    std::vector<GradeStage> stages;
    const int count = int(rng() % 4);
    for (int k = 0; k < count; ++k) {
      GradeStage st = tables[rng() % tables.size()];
      if (chance(0.5))
        st.window = Window{chance(0.5) ? WindowShape::Rect : WindowShape::Ellipse, uni(-0.2, 1.2), uni(-0.2, 1.2),
                           chance(0.1) ? 0.0 : uni(0, 1.5), uni(0, 1.5), uni(-360, 360),
                           chance(0.2) ? 0.0 : uni(-0.1, 1.2), chance(0.5)};
      stages.push_back(std::move(st));
    }
    const uint32_t pw = 1 + rng() % 300, ph = 1 + rng() % 300;
    Layer L = full(test::share(test::solid(pw, ph, 0, 0, 0)));
    L.crop = {uni(0, pw / 2.0), uni(0, ph / 2.0), uni(1, pw / 2.0), uni(1, ph / 2.0)};
    L.cx = uni(-100, 400);
    L.cy = uni(-100, 400);
    L.w = uni(1, 600);
    L.h = uni(1, 600);
    L.aspect = chance(0.1) ? 0.0 : uni(0.2, 4);
    if (!stages.empty()) L.grade = &stages;
    if (chance(0.3))
      L.look = LookMatrix{float(uni(-1, 2)), float(uni(-1, 1)), float(uni(-1, 1)), float(uni(-0.5, 0.5)),
                          float(uni(-1, 1)), float(uni(-1, 2)), float(uni(-1, 1)), float(uni(-0.5, 0.5)),
                          float(uni(-1, 1)), float(uni(-1, 1)), float(uni(-1, 2)), float(uni(-0.5, 0.5))};
    if (chance(0.5)) L.vignette = chance(0.2) ? 1.0f : float(uni(0, 1));
    if (chance(0.3)) L.grain = LayerGrain{float(uni(0, 1)), uni(0.3, 5), uint32_t(rng() % 256), uint32_t(rng() % 256)};
    if (chance(0.3)) L.mix = LayerMix{uint8_t(rng()), uni(-0.2, 1.2)};
    const double turn = chance(0.5) ? 0.0 : uni(-3.2, 3.2);
    const bool flipH = chance(0.3), flipV = chance(0.3), opaque = chance(0.5);
    const LayerShade sh = prepare_shade(L, std::sin(turn), std::cos(turn), flipH, flipV);
    const uint64_t len = 1 + rng() % 700, x0 = rng() % 500, y = rng() % 500;
    std::vector<uint8_t> span(4 * len);
    const int colours = int(rng() % 3);  // any bytes; only 0 and 255; clear pixels among them
    for (size_t i = 0; i < span.size(); ++i) {
      span[i] = colours == 1 ? (rng() % 2 ? 255 : 0) : uint8_t(rng());
      if (colours == 2 && i % 4 == 3 && rng() % 3 == 0) span[i] = 0;
    }
    std::vector<uint8_t> want = span, portable = span;
    plain::shade(sh, want.data(), len, x0, y, opaque);
    apply_look_and_grades(sh, span.data(), len, x0, y, opaque);
    ASSERT_EQ(span, want) << "case " << n;
    apply_look_and_grades_portable(sh, portable.data(), len, x0, y, opaque);
    ASSERT_EQ(portable, want) << "case " << n << ", the build for any processor";
  }
}

// A clip's usual grade, one stage without window, takes its own quick read: every red, green and
// blue byte through a random table and a near-identity one, with clear pixels and spans of
// every length against the plain steps.
TEST(Grade, OnePlainStageGivesThePlainBytes) {
  std::mt19937 rng(7);
  const std::vector<GradeStage> tables = {
      table_of([&](int, int, int) { return std::array<uint8_t, 4>{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255}; }),
      table_of([&](int r, int g, int b) {
        return std::array<uint8_t, 4>{uint8_t(std::min(255, int(idx(r)) + 3)), idx(g), uint8_t(std::max(0, int(idx(b)) - 5)), 255};
      })};
  for (const GradeStage& table : tables) {
    const std::vector<GradeStage> stages{table};
    Layer L = full(test::share(test::solid(64, 64, 0, 0, 0)));
    L.grade = &stages;
    const LayerShade sh = prepare_shade(L, 0, 1, false, false);
    for (uint64_t len : {1, 3, 4, 5, 255, 256 * 3 + 1}) {
      for (bool opaque : {true, false}) {
        std::vector<uint8_t> span(4 * len);
        for (uint64_t i = 0; i < len; ++i) {
          // Each channel walks all 256 bytes in turn; the others are random.
          for (int c = 0; c < 3; ++c) span[4 * i + c] = uint8_t(int(i % 3) == c ? (i / 3) % 256 : rng());
          span[4 * i + 3] = i % 7 == 0 ? 0 : uint8_t(rng());
        }
        std::vector<uint8_t> want = span;
        plain::shade(sh, want.data(), len, 0, 0, opaque);
        apply_look_and_grades(sh, span.data(), len, 0, 0, opaque);
        ASSERT_EQ(span, want) << "length " << len << (opaque ? ", opaque" : "");
      }
    }
  }
}

}  // namespace
}  // namespace fenn
