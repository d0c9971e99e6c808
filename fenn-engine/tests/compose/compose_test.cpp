#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fenn-engine/io/bands.h"
#include "fenn-engine/compose/compose.h"
#include "fixtures.h"

namespace fenn {
namespace {

Layer upright(std::shared_ptr<const Picture> pic, double cx, double cy, double w, double h) {
  Layer L;
  L.crop = {0, 0, double(pic->width), double(pic->height)};
  L.picture = std::move(pic);
  L.cx = cx;
  L.cy = cy;
  L.w = w;
  L.h = h;
  return L;
}

Picture canvas(uint32_t w, uint32_t h) { return Picture::blank(w, h); }

TEST(Compose, WayOfAnUprightLayer) {
  auto pic = test::share(test::noise(1080, 1920, 1));
  struct Case {
    double move;
    Way way;
  };
  for (const Case& c : {Case{0, Way::Exact}, {0.005, Way::Exact}, {0.3, Way::Table}}) {
    const Layer L = upright(pic, 540 + c.move, 960, 1080, 1920);
    EXPECT_EQ(prepare_layer(L, 1080)->way, c.way) << c.move;
  }
  Layer half = upright(pic, 540, 960, 1080, 1920);
  half.rot = 180;
  EXPECT_EQ(prepare_layer(half, 1080)->way, Way::Table);  // both mirrors, upright
  half.rot = 179.9999999;
  EXPECT_EQ(prepare_layer(half, 1080)->way, Way::Turned);
}

TEST(Compose, ExactLayerShowsThePicturesOwnPixels) {
  const Picture src = test::noise(40, 30, 2);
  Picture out = canvas(40, 30);
  compose_frame(out, {0, 0, 0}, {upright(test::share(src), 20, 15, 40, 30)}, 3);
  EXPECT_EQ(out.bytes, src.bytes);
  EXPECT_TRUE(out.opaque);
  // Moved by whole pixels: canvas (x, y) shows picture (x − 5, y − 2).
  compose_frame(out, {0, 0, 0}, {upright(test::share(src), 25, 17, 40, 30)}, 1);
  EXPECT_EQ(0, std::memcmp(test::px(out, 5, 2), test::px(src, 0, 0), 4));
  EXPECT_EQ(0, std::memcmp(test::px(out, 39, 29), test::px(src, 34, 27), 4));
  EXPECT_EQ(test::px(out, 4, 2)[0], 0);
}

TEST(Compose, HalfTurnIsBothMirrors) {
  const Picture src = test::noise(16, 9, 3);
  auto pic = test::share(src);
  Picture turned = canvas(16, 9), mirrored = canvas(16, 9);
  Layer a = upright(pic, 8, 4.5, 16, 9);
  Layer b = a;
  b.flipH = b.flipV = true;
  for (double rot : {180.0, -180.0, 540.0}) {
    a.rot = rot;
    compose_frame(turned, {0, 0, 0}, {a}, 1);
    compose_frame(mirrored, {0, 0, 0}, {b}, 1);
    EXPECT_EQ(turned.bytes, mirrored.bytes) << rot;
  }
  EXPECT_EQ(0, std::memcmp(test::px(turned, 0, 0), test::px(src, 15, 8), 3));
}

TEST(Compose, BackgroundFillsEveryPixel) {
  Picture out = canvas(7, 5);
  compose_frame(out, {0x10, 0x20, 0x30}, {}, 4);
  for (size_t i = 0; i < out.bytes.size(); i += 4) {
    ASSERT_EQ(out.bytes[i], 0x30);
    ASSERT_EQ(out.bytes[i + 1], 0x20);
    ASSERT_EQ(out.bytes[i + 2], 0x10);
    ASSERT_EQ(out.bytes[i + 3], 0xFF);
  }
}

TEST(Compose, TurnedEdgesGetPartialCoverage) {
  // A white 20 × 20 square turned by 90.0001°, middle on a pixel corner: the columns just
  // inside are covered, a pixel whose centre lies 0.5 outside the edge is left black.
  auto pic = test::share(test::solid(20, 20, 255, 255, 255));
  Layer L = upright(pic, 20, 20, 20, 20);
  L.rot = 90.0001;
  Picture out = canvas(40, 40);
  compose_frame(out, {0, 0, 0}, {L}, 2);
  EXPECT_EQ(test::px(out, 20, 20)[0], 255);
  EXPECT_EQ(test::px(out, 10, 20)[0], 255);
  EXPECT_EQ(test::px(out, 8, 20)[0], 0);  // centre 1.5 outside
  EXPECT_EQ(test::px(out, 9, 20)[0], 0);  // centre 0.5 outside: coverage 0
  // A square turned by 45°: a corner pixel on the diagonal edge is partly covered.
  L.rot = 45;
  compose_frame(out, {0, 0, 0}, {L}, 2);
  const uint8_t v = test::px(out, 20, 6)[1];
  EXPECT_GT(v, 0);
  EXPECT_LT(v, 255);
  EXPECT_EQ(test::px(out, 0, 0)[1], 0);
}

TEST(Compose, QuarterTurnIsClockwise) {
  // A 4 × 2 picture turned by 90° on a 2 × 4 canvas: its left edge comes to the top, so
  // canvas pixel (x, y) shows picture pixel (y, 1 − x). −270° is the same turn.
  const Picture src = test::noise(4, 2, 11);
  for (double rot : {90.0, -270.0}) {
    Layer L = upright(test::share(src), 1, 2, 4, 2);
    L.rot = rot;
    ASSERT_EQ(prepare_layer(L, 2)->way, Way::Turned);
    Picture out = canvas(2, 4);
    compose_frame(out, {0, 0, 0}, {L}, 1);
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 2; ++x)
        EXPECT_EQ(std::memcmp(test::px(out, x, y), test::px(src, y, 1 - x), 3), 0) << rot << ": " << x << "," << y;
  }
}

TEST(Compose, TransparentBorderDoesNotBleed) {
  // A red square inside a transparent green border, drawn twice its size: every drawn pixel
  // is red or background, never tinted green.
  Picture src = test::solid(10, 10, 0, 255, 0, 0);
  for (uint32_t y = 2; y < 8; ++y)
    for (uint32_t x = 2; x < 8; ++x) std::memcpy(test::px(src, x, y), "\x00\x00\xff\xff", 4);
  src.opaque = false;
  Picture out = canvas(20, 20);
  compose_frame(out, {0, 0, 0}, {upright(test::share(src), 10, 10, 20, 20)}, 1);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 20; ++x) ASSERT_EQ(test::px(out, x, y)[1], 0) << x << "," << y;
  EXPECT_EQ(test::px(out, 10, 10)[2], 255);
}

TEST(Compose, BlendModes) {
  struct Case {
    Blend mode;
    uint8_t s, d;
    float alpha;
    uint8_t want;
  };
  const std::vector<Case> cases = {
      {Blend::Normal, 255, 0, 0.5f, 128},   {Blend::Normal, 255, 0, 1.0f, 255},
      {Blend::Overlay, 200, 100, 1, 157},   {Blend::Overlay, 200, 200, 1, 231},
      {Blend::Screen, 100, 100, 1, 161},    {Blend::Multiply, 100, 100, 1, 39},
      {Blend::Add, 200, 100, 1, 255},       {Blend::Add, 100, 100, 0.5f, 150},
      {Blend::Multiply, 0, 200, 0.5f, 100},
  };
  for (const Case& c : cases) {
    uint8_t d[4] = {c.d, c.d, c.d, 7};
    const uint8_t s[4] = {c.s, c.s, c.s, 255};
    blend_layer(c.mode, d, s, 1, c.alpha, true);
    EXPECT_EQ(d[0], c.want) << int(c.mode) << " " << int(c.s) << " on " << int(c.d);
    EXPECT_EQ(d[3], c.alpha >= 1 && c.mode == Blend::Normal ? 255 : 7);  // alpha kept except by the copy
  }
  // Not opaque: the layer's own alpha weighs in; A = 0 leaves the canvas.
  uint8_t d[8] = {0, 0, 0, 255, 9, 9, 9, 255};
  const uint8_t s[8] = {255, 255, 255, 128, 255, 255, 255, 0};
  blend_layer(Blend::Normal, d, s, 2, 1.0f, false);
  EXPECT_EQ(d[0], 128);
  EXPECT_EQ(d[4], 9);
}

TEST(Compose, OffCanvasLayersArePassedOver) {
  auto pic = test::share(test::solid(10, 10, 255, 255, 255));
  EXPECT_FALSE(prepare_layer(upright(pic, -20, 5, 10, 10), 100).has_value());
  EXPECT_FALSE(prepare_layer(upright(pic, 200, 5, 10, 10), 100).has_value());
  EXPECT_FALSE(prepare_layer(upright(pic, 5, NAN, 10, 10), 100).has_value());
  EXPECT_FALSE(prepare_layer(upright(pic, 5, 5, 0, 10), 100).has_value());
  Layer clear = upright(pic, 5, 5, 10, 10);
  clear.alpha = 0;
  EXPECT_FALSE(prepare_layer(clear, 100).has_value());
  // Shifted by huge but finite amounts, by its place or its crop: nothing of it is on the canvas,
  // and no offset is made whole past the 64-bit range.
  for (double far : {1e300, -1e300, 1e19, -9.3e18}) {
    SCOPED_TRACE(far);
    EXPECT_FALSE(prepare_layer(upright(pic, far, 5, 10, 10), 100).has_value());
    EXPECT_FALSE(prepare_layer(upright(pic, 5, far, 10, 10), 100).has_value());
    Layer cropped = upright(pic, 5, 5, 10, 10);
    cropped.crop.x = far;
    EXPECT_FALSE(prepare_layer(cropped, 100).has_value());
    cropped = upright(pic, 5, 5, 10, 10);
    cropped.crop.y = far;
    EXPECT_FALSE(prepare_layer(cropped, 100).has_value());
  }
  // A turn that is not a number places the layer nowhere.
  for (double rot : {double(NAN), double(INFINITY), -double(INFINITY)}) {
    Layer L = upright(pic, 5, 5, 10, 10);
    L.rot = rot;
    EXPECT_FALSE(prepare_layer(L, 100).has_value()) << rot;
  }
}

TEST(Compose, TableWayResamplesInTwoIntegerPasses) {
  // A 2 × 1 picture (0 and 255) drawn 4 pixels wide: the columns read the picture at
  // 0, 0.25, 0.75 and 1 (kept inside the used rectangle), taps 0, 64, 192 and 0 of 256.
  Picture src = test::solid(2, 1, 0, 0, 0);
  std::memcpy(test::px(src, 1, 0), "\xff\xff\xff\xff", 4);
  const Layer L = upright(test::share(src), 2, 0.5, 4, 1);
  const auto p = prepare_layer(L, 4);
  ASSERT_EQ(p->way, Way::Table);
  ASSERT_EQ(p->taps.size(), 4u);
  EXPECT_EQ(p->taps[1].w, 64u);
  EXPECT_EQ(p->taps[2].w, 192u);
  Picture out = canvas(4, 1);
  compose_frame(out, {0, 0, 0}, {L}, 1);
  // (65280 × 64 + 32768) >> 16 = 64; (65280 × 192 + 32768) >> 16 = 191.
  for (auto [x, want] : {std::pair{0u, 0}, {1u, 64}, {2u, 191}, {3u, 255}}) EXPECT_EQ(test::px(out, x, 0)[1], want) << x;
  // Mirrored, the same columns from the other side.
  Layer m = L;
  m.flipH = true;
  compose_frame(out, {0, 0, 0}, {m}, 1);
  for (auto [x, want] : {std::pair{0u, 255}, {1u, 191}, {2u, 64}, {3u, 0}}) EXPECT_EQ(test::px(out, x, 0)[1], want) << x;
}

TEST(Compose, BandSplit) {
  // Rows per band ceil(rows ÷ threads), never 0; fewer rows than threads: one row a band.
  struct Case {
    size_t rows;
    unsigned threads;
    std::vector<std::pair<size_t, size_t>> bands;
  };
  const std::vector<Case> cases = {
      {10, 0, {{0, 10}}},
      {10, 1, {{0, 10}}},
      {10, 3, {{0, 4}, {4, 8}, {8, 10}}},
      {3, 8, {{0, 1}, {1, 2}, {2, 3}}},
      {1, 8, {{0, 1}}},
  };
  for (const Case& c : cases) {
    std::mutex lock;
    std::vector<std::pair<size_t, size_t>> seen;
    run_bands(c.rows, c.threads, [&](size_t r0, size_t r1) {
      std::lock_guard held(lock);
      seen.emplace_back(r0, r1);
    });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.bands) << c.rows << " rows, " << c.threads << " threads";
  }
  // The effects' passes: under 120000 pixels one band whatever the threads; 400 × 300 with
  // 4 threads is 4 bands of 75 rows.
  auto count = [](size_t w, size_t h, unsigned t) {
    std::mutex lock;
    std::vector<size_t> sizes;
    run_pass_bands(w, h, t, [&](size_t r0, size_t r1) {
      std::lock_guard held(lock);
      sizes.push_back(r1 - r0);
    });
    return sizes;
  };
  EXPECT_EQ(count(300, 300, 8), std::vector<size_t>{300});
  EXPECT_EQ(count(400, 300, 4), (std::vector<size_t>{75, 75, 75, 75}));
}

TEST(Compose, BandsShareOnePoolOfThreads) {
  // Several threads at once, each running bands whose bands run bands again: every band runs
  // exactly once, and none waits forever for a pool that is busy with the outer bands.
  std::vector<std::atomic<int>> runs(6 * 40 * 40);
  std::vector<std::thread> callers;
  for (size_t c = 0; c < 6; ++c)
    callers.emplace_back([&runs, c] {
      run_bands(40, 40, [&runs, c](size_t r0, size_t) {
        run_bands(40, 40, [&runs, c, r0](size_t q0, size_t) { ++runs[(c * 40 + r0) * 40 + q0]; });
      });
    });
  for (auto& t : callers) t.join();
  for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
  // The caller's own band failing is passed on once the others have ended.
  std::atomic<int> ended{0};
  EXPECT_THROW(run_bands(8, 8,
                         [&ended](size_t r0, size_t) {
                           if (r0 == 0) throw std::runtime_error("band");
                           ++ended;
                         }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 7);
}

// A scene that takes every way and colour step: bands must not change a byte.
std::vector<Layer> busy_scene(std::vector<GradeStage>& grades) {
  std::vector<Layer> layers;
  auto bg = test::share(test::noise(64, 48, 4));
  Layer base = upright(bg, 32, 24, 64, 48);
  base.vignette = 0.7f;
  base.grain = LayerGrain{0.5f, 1.3, 10, 20};
  layers.push_back(base);
  Layer table = upright(test::share(test::noise(30, 20, 5)), 20.3, 30.7, 41.5, 17.2);
  table.look = LookMatrix{1.2f, 0.1f, 0, 0.02f, 0, 0.9f, 0, 0, 0.1f, 0, 1, -0.05f};
  table.blend = Blend::Screen;
  table.alpha = 0.8;
  layers.push_back(table);
  Layer alpha = upright(test::share(test::noise(25, 25, 6, true)), 40, 20, 33, 27);
  alpha.blend = Blend::Overlay;
  alpha.flipH = true;
  layers.push_back(alpha);
  Layer turned = upright(test::share(test::noise(20, 30, 7)), 35, 25, 22, 31);
  turned.rot = 33;
  turned.mix = LayerMix{255, 0.3};
  GradeStage st;
  st.lut.assign(kGradeTableBytes, 0);
  for (size_t i = 0; i < st.lut.size(); ++i) st.lut[i] = uint8_t(i * 7 % 256);
  st.hasAlpha = true;
  st.window = Window{WindowShape::Ellipse, 0.5, 0.5, 0.6, 0.5, 20, 0.2, false};
  grades = {st};
  turned.grade = &grades;
  turned.blend = Blend::Multiply;
  layers.push_back(turned);
  return layers;
}

TEST(Compose, BandsGiveTheSameBytesAsOneBand) {
  std::vector<GradeStage> grades;
  const auto layers = busy_scene(grades);
  Picture one = canvas(64, 48);
  compose_frame(one, {1, 2, 3}, layers, 1);
  for (unsigned t : {0u, 2u, 3u, 7u, 8u, 47u, 48u, 500u}) {
    Picture many = canvas(64, 48);
    compose_frame(many, {1, 2, 3}, layers, t);
    EXPECT_EQ(many.bytes, one.bytes) << t << " threads";
  }
}

// A layer's vignette factors are kept from frame to frame: layers that move or change their amount
// between frames (more of them than are kept) still get their own.
TEST(Compose, KeptVignetteFollowsTheLayer) {
  auto bg = test::share(test::noise(64, 48, 9));
  struct Place {
    double cx, cy;
    float amount;
  };
  const std::vector<Place> places = {{32, 24, 0.7f}, {32, 24, 0.4f}, {33, 24, 0.7f}, {32, 26, 0.7f},
                                     {32, 24, 0.7f}, {33, 24, 0.7f}, {32, 24, 0.4f}};
  for (const Place& at : places) {
    Layer L = upright(bg, at.cx, at.cy, 64, 48);
    L.vignette = at.amount;
    Picture got = canvas(64, 48);
    compose_frame(got, {0, 0, 0}, {L}, 3);
    // The same steps made on the spot, row by row, for the rows and columns the layer covers.
    const LayerShade sh = prepare_shade(L, 0, 1, false, false);
    const int64_t dx = int64_t(at.cx) - 32, dy = int64_t(at.cy) - 24;
    for (int64_t y = std::max<int64_t>(dy, 0); y < 48; ++y) {
      std::vector<uint8_t> row(bg->bytes.begin() + (y - dy) * int64_t(bg->stride),
                               bg->bytes.begin() + (y - dy) * int64_t(bg->stride) + 4 * (64 - dx));
      apply_look_and_grades(sh, row.data(), 64 - uint64_t(dx), uint64_t(dx), uint64_t(y), true);
      const uint8_t* out = got.bytes.data() + y * int64_t(got.stride) + 4 * dx;
      ASSERT_TRUE(std::equal(row.begin(), row.end(), out)) << "row " << y << " at " << at.cx << ", " << at.cy;
    }
  }
}

// A first layer that covers whole rows replaces their pixels; the rows above and below it keep
// the background, also where the canvas held an older frame.
TEST(Compose, RowsOutsideAFullWidthLayerKeepTheBackground) {
  Picture out = canvas(16, 12);
  std::fill(out.bytes.begin(), out.bytes.end(), uint8_t(77));  // a spent frame's bytes
  Layer L = upright(test::share(test::solid(16, 4, 200, 100, 50)), 8, 6, 16, 4);
  L.vignette = 0.5f;
  compose_frame(out, {1, 2, 3}, {L}, 3);
  for (uint32_t y = 0; y < 12; ++y) {
    const uint8_t* row = out.bytes.data() + y * out.stride;
    if (y < 4 || y >= 8) {
      for (uint32_t x = 0; x < 16; ++x)
        ASSERT_EQ((std::array<uint8_t, 4>{row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]}),
                  (std::array<uint8_t, 4>{3, 2, 1, 255}))
            << x << ", " << y;
    } else {
      ASSERT_EQ(row[3], 255) << y;
      ASSERT_NE(row[0], 77) << y;
    }
  }
}

}  // namespace
}  // namespace fenn
