#include <gtest/gtest.h>

#include <cmath>

#include "fenn-engine/compose/hides.h"
#include "fixtures.h"

namespace fenn {
namespace {

Hide keyed(std::vector<BoxKey> keys) {
  Hide h;
  h.keys = std::move(keys);
  return h;
}

TEST(Hides, BoxFollowsItsKeys) {
  const Hide h = keyed({{1, {0.2, 0.2, 0.1, 0.1}}, {3, {0.6, 0.4, 0.3, 0.1}}});
  EXPECT_EQ(box_at(h, 0), (Box2{0.2, 0.2, 0.1, 0.1}));
  const Box2 mid = box_at(h, 2);
  EXPECT_DOUBLE_EQ(mid.x, 0.4);
  EXPECT_DOUBLE_EQ(mid.y, 0.30000000000000004);
  EXPECT_DOUBLE_EQ(mid.w, 0.2);
  EXPECT_EQ(box_at(h, 5), (Box2{0.6, 0.4, 0.3, 0.1}));
  // Two keys at the same time: the later one gives the box there.
  const Hide same = keyed({{0, {0.1, 0.1, 0.1, 0.1}}, {1, {0.2, 0.2, 0.2, 0.2}}, {1, {0.9, 0.9, 0.2, 0.2}}});
  EXPECT_EQ(box_at(same, 1), (Box2{0.9, 0.9, 0.2, 0.2}));
  Hide still;
  still.box = {0.3, 0.4, 0.5, 0.6};
  for (double t : {-1.0, 0.0, 99.0}) EXPECT_EQ(box_at(still, t), still.box);
  still.keys = std::vector<BoxKey>{};
  EXPECT_EQ(box_at(still, 3), still.box);
}

TEST(Hides, BoxesAtATime) {
  std::vector<Hide> hides(9);
  for (size_t i = 0; i < hides.size(); ++i) hides[i].box = {0.5, 0.5, 0.1 + 0.01 * double(i), 0.1};
  EXPECT_EQ(hide_boxes_at(hides, 0).size(), 8u);  // the ninth is never drawn
  hides[2].box.w = 0;
  hides[3].box.h = NAN;
  hides[4].box.x = INFINITY;
  hides[5].box.w = -1;
  const auto boxes = hide_boxes_at(hides, 0);
  EXPECT_EQ(boxes.size(), 4u);  // 0, 1, 6, 7
  EXPECT_DOUBLE_EQ(boxes[2].w, 0.16);
  hides[0].strength = 250;
  hides[1].strength = NAN;
  hides[6].strength = 35;
  const auto s = hide_boxes_at(hides, 0);
  EXPECT_EQ(s[0].strength, 1.0);
  EXPECT_EQ(s[1].strength, 0.0);
  EXPECT_EQ(s[2].strength, 0.35);
  EXPECT_TRUE(hide_boxes_at(std::nullopt, 0).empty());
}

TEST(Hides, CellsAndSigmas) {
  for (auto [strength, cells] : {std::pair{0.7, 5.0}, {0.0, 8.0}, {1.0, 3.0}}) EXPECT_EQ(hide_cells(strength), cells);
  EXPECT_NEAR(hide_sigma(100, 0) / 100, 0.18, 1e-12);
  EXPECT_NEAR(hide_sigma(100, 0.7) / 100, 0.334, 1e-12);
  EXPECT_NEAR(hide_sigma(100, 1) / 100, 0.4, 1e-12);
}

WorkPicture gradient(uint64_t w, uint64_t h) {
  WorkPicture p(w, h);
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x) {
      uint8_t* q = p.row(y) + 4 * x;
      q[0] = uint8_t(x * 2);
      q[1] = uint8_t(y * 2);
      q[2] = uint8_t((x * 7 + y * 3) % 256);
      q[3] = 255;
    }
  return p;
}

TEST(Hides, PixelCellsOfARectangle) {
  // 100 × 50 work pixels at strength 0.7: small 50, cells of 10 pixels laid from the middle.
  WorkPicture w = gradient(120, 60);
  const WorkPicture before = w;
  apply_hides(w, {HideBox{0.5, 0.5, 100.0 / 120, 50.0 / 60, 0.7, HideShape::Rect, HideKind::Pixel}}, 120, 60, 0, 0, 1);
  // Pixels 60..69 of row 30 are one cell; 59 is the next one to the left.
  const uint8_t* r = w.row(30);
  for (int x = 60; x < 70; ++x) EXPECT_EQ(std::memcmp(r + 4 * x, r + 240, 4), 0) << x;
  EXPECT_NE(std::memcmp(r + 4 * 59, r + 240, 4), 0);
  // The cell's colour is the mean of its 16 samples: columns 61, 63, 66, 68 (blue 2x).
  EXPECT_EQ(r[240], uint8_t((2 * (61 + 63 + 66 + 68) * 4 + 8) >> 4));
  // Outside the box nothing changes.
  EXPECT_EQ(std::memcmp(w.row(2), before.row(2), 4 * 120), 0);
  EXPECT_EQ(std::memcmp(w.row(30) + 4 * 5, before.row(30) + 4 * 5, 4), 0);
}

TEST(Hides, TinyBoxesUseOnePixelCells) {
  WorkPicture w = gradient(40, 40);
  const WorkPicture before = w;
  apply_hides(w, {HideBox{0.5, 0.5, 2.0 / 40, 2.0 / 40, 1, HideShape::Rect, HideKind::Pixel}}, 40, 40, 0, 0, 1);
  // small 2 ÷ 3 cells < 1: cells of one pixel, each the mean of 16 samples of itself.
  EXPECT_EQ(w, before);
}

TEST(Hides, OverlapsReadTheSnapshotAndBoxesOutsideDrawNothing) {
  WorkPicture a = gradient(80, 80), b = gradient(80, 80);
  const HideBox first{0.4, 0.5, 0.4, 0.4, 0.5, HideShape::Ellipse, HideKind::Blur};
  const HideBox second{0.6, 0.5, 0.4, 0.4, 0.2, HideShape::Rect, HideKind::Pixel};
  apply_hides(a, {first, second}, 80, 80, 0, 0, 1);
  apply_hides(b, {second}, 80, 80, 0, 0, 1);
  // Where the second covers the first, the result equals the second alone: it read the
  // picture as it was before any hide.
  for (uint64_t y = 25; y < 55; ++y) EXPECT_EQ(std::memcmp(a.row(y) + 4 * 40, b.row(y) + 4 * 40, 4 * 20), 0) << y;
  WorkPicture c = gradient(80, 80);
  const WorkPicture before = c;
  apply_hides(c, {HideBox{3, 3, 0.2, 0.2, 0.5, HideShape::Rect, HideKind::Blur}}, 80, 80, 0, 0, 1);
  EXPECT_EQ(c, before);
}

TEST(Hides, EllipseHasAHardEdgeAndBlurStaysInside) {
  WorkPicture w = gradient(64, 64);
  const WorkPicture before = w;
  apply_hides(w, {HideBox{0.5, 0.5, 0.5, 0.5, 1, HideShape::Ellipse, HideKind::Blur}}, 64, 64, 0, 0, 2);
  // Corners of the box (outside the ellipse) unchanged, the middle blurred.
  EXPECT_EQ(std::memcmp(w.row(16) + 4 * 16, before.row(16) + 4 * 16, 4), 0);
  EXPECT_NE(std::memcmp(w.row(32) + 4 * 20, before.row(32) + 4 * 20, 4 * 24), 0);
  EXPECT_EQ(std::memcmp(w.row(5), before.row(5), 4 * 64), 0);
}

TEST(Hides, BlurredBoxTakesItsGrownRegionBlurred) {
  // The box 24 × 16 work pixels around (40, 40) (small 16, strength 0.5: sigma 4.64, grown
  // 12) takes its pixels from the region 16..64 × 20..60 blurred alone; near the left edge
  // the region is cut at column 0.
  struct Case {
    double x;
    uint64_t g0, g1;
  };
  for (const Case& c : {Case{0.5, 16, 64}, {0.1, 0, 32}}) {
    WorkPicture w = gradient(80, 80);
    const WorkPicture before = w;
    apply_hides(w, {HideBox{c.x, 0.5, 0.3, 0.2, 0.5, HideShape::Rect, HideKind::Blur}}, 80, 80, 0, 0, 1);
    WorkPicture region(c.g1 - c.g0, 40);
    for (uint64_t y = 0; y < 40; ++y) std::memcpy(region.row(y), before.row(20 + y) + 4 * c.g0, 4 * region.width);
    const WorkPicture blurred = gaussian_blur_bands(region, 16 * (0.18 + 0.22 * 0.5), 1);
    const double cx = c.x * 80;
    for (uint64_t y = 32; y < 48; ++y)
      for (uint64_t x = uint64_t(std::max(0.0, std::floor(cx - 12))); x < uint64_t(std::ceil(cx + 12)); ++x)
        ASSERT_EQ(std::memcmp(w.row(y) + 4 * x, blurred.row(y - 20) + 4 * (x - c.g0), 4), 0) << x << "," << y;
    EXPECT_EQ(std::memcmp(w.row(31), before.row(31), 4 * 80), 0);
    EXPECT_EQ(std::memcmp(w.row(48), before.row(48), 4 * 80), 0);
  }
}

TEST(Hides, BoxHalfOutsideTheCropIsDrawnOnItsInsidePart) {
  // The whole picture is 100 × 100; the work picture is its crop from (50, 0), 50 × 100.
  WorkPicture w = gradient(50, 100);
  const WorkPicture before = w;
  apply_hides(w, {HideBox{0.5, 0.5, 0.4, 0.4, 0.7, HideShape::Rect, HideKind::Pixel}}, 100, 100, 50, 0, 1);
  EXPECT_NE(std::memcmp(w.row(50), before.row(50), 4 * 20), 0);
  EXPECT_EQ(std::memcmp(w.row(50) + 4 * 20, before.row(50) + 4 * 20, 4 * 30), 0);
}

}  // namespace
}  // namespace fenn
