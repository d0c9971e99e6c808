#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "wd-app/linux/screen_units.h"

namespace wd {
namespace {

// Two monitors side by side: 1920 x 1080 at scale 1 with a 40-pixel panel at the bottom, and
// 2560 x 1440 at (1920, 0) with scale 1.5.
std::vector<Monitor> two_monitors() {
  return build_monitors({{"DISPLAY1", {0, 0, 1920, 1080}, PixelRect{0, 0, 1920, 1040}, 1.0},
                         {"\\\\.\\DISPLAY2", {1920, 0, 2560, 1440}, PixelRect{1920, 60, 2560, 1380}, 1.5}},
                        std::pair{0, 0});
}

TEST(ScreenUnits, MonitorsFromTheSystem) {
  auto m = two_monitors();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].frame, (Bounds{0, 0, 1920, 1080}));
  EXPECT_EQ(m[1].frame, (Bounds{1920, 0, 1707, 960}));  // 1706.67 rounded
  EXPECT_EQ(m[1].work, (Bounds{1920, 40, 2560 / 1.5, 920}));  // not rounded
  EXPECT_EQ(m[0].number, "1");
  EXPECT_EQ(m[1].number, "2");
  EXPECT_EQ(m[0].name, "Display 1");  // by its place in the list, whatever the system calls it
  EXPECT_EQ(m[1].name, "Display 2");
  EXPECT_TRUE(m[0].primary);
  EXPECT_FALSE(m[1].primary);

  // Names without digits, no name, no work area, no scale; no primary at all.
  auto odd = build_monitors({{"HDMI", {0, 0, 800, 600}, std::nullopt, std::nullopt},
                             {std::nullopt, {800, 0, 800, 600}, std::nullopt, 0.0}},
                            std::nullopt);
  EXPECT_EQ(odd[0].number, "1");
  EXPECT_EQ(odd[1].number, "2");
  EXPECT_EQ(odd[0].name, "Display 1");
  EXPECT_EQ(odd[1].name, "Display 2");
  // The connector's digits, which need not follow the list: DP-3 listed first is number 3.
  auto wired = build_monitors({{"DP-3", {0, 0, 800, 600}, std::nullopt, 1.0}, {"HDMI-1", {800, 0, 800, 600}, std::nullopt, 1.0}},
                              std::pair{0, 0});
  EXPECT_EQ(wired[0].number, "3");
  EXPECT_EQ(wired[0].name, "Display 1");
  EXPECT_EQ(wired[1].number, "1");
  EXPECT_EQ(odd[0].work, odd[0].frame);
  EXPECT_EQ(odd[1].scale, 1.0);
  EXPECT_FALSE(odd[0].primary || odd[1].primary);
}

TEST(ScreenUnits, PointsAndRectangles) {
  auto m = two_monitors();
  struct PointCase {
    double px, py;
    ScreenPoint want;
  } points[] = {
      {100, 200, {100, 200, 1}},            // scale 1: screen units are pixels
      {2220, 300, {2120, 200, 1.5}},        // on the scaled monitor
      {1920, 10, {1920, 10, 1}},            // on the edge of both: the earlier
      {5000, 0, {1920 + 3080 / 1.5, 0, 1.5}},  // off every monitor: the nearest
  };
  for (const auto& c : points) EXPECT_EQ(to_screen_point(m, c.px, c.py), c.want) << c.px;
  EXPECT_EQ(to_screen_point({}, 7, 8), (ScreenPoint{7, 8, 1}));

  struct RectCase {
    Bounds b;
    PixelRect want;
  } rects[] = {
      {{100, 100, 800, 600}, {100, 100, 800, 600}},
      {{2120, 200, 400, 300}, {2220, 300, 600, 450}},
      // Straddling: set by the monitor nearest the centre (here the scaled one).
      {{1800, 0, 400, 100}, {1740, 0, 600, 150}},
      {{0.5, -0.5, 10.5, 2.5}, {1, -1, 11, 3}},  // halves away from zero
  };
  for (const auto& c : rects) EXPECT_EQ(to_pixel_rect(m, c.b), c.want) << c.b.x;

  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(to_pixel_rect({}, {nan, 1e300, -1e300, 2.5}),
            (PixelRect{0, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 3}));

  // Kept on the work area of the monitor nearest the centre: moved, and clipped when too big.
  struct KeepCase {
    Bounds b, want;
  } keep[] = {
      {{100, 100, 800, 600}, {100, 100, 800, 600}},
      {{-300, 900, 800, 600}, {0, 440, 800, 600}},            // off the left, below the panel
      {{1700, 0, 400, 300}, {1520, 0, 400, 300}},            // centre on the first: pushed back
      {{1800, 0, 400, 300}, {1920, 40, 400, 300}},           // centre on the scaled monitor
      {{0, 0, 4000, 3000}, {0, 0, 1920, 1040}},              // bigger than its monitor: clipped
  };
  for (const auto& c : keep) EXPECT_EQ(keep_rect_on_monitor(m, c.b), c.want) << c.b.x;
  EXPECT_EQ(keep_rect_on_monitor({}, {-5, -5, 1, 1}), (Bounds{-5, -5, 1, 1}));

  // A window read back: its corner on the scaled monitor, its size by that monitor's scale even
  // where most of it lies on the other.
  EXPECT_EQ(pixel_rect_to_bounds(m, {2220, 300, 600, 450}), (Bounds{2120, 200, 400, 300}));
  EXPECT_EQ(pixel_rect_to_bounds(m, {1900, 0, 300, 150}), (Bounds{1900, 0, 300, 150}));
}

}  // namespace
}  // namespace wd
