// The box tracker on a textured square moving over a flat background.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fenn-engine/analysis/tracker.h"

namespace fenn {
namespace {

// A 160 x 120 grey frame: flat 100 with a 24-pixel checker-and-gradient square at (cx, cy).
GrayFrame scene(float cx, float cy) {
  GrayFrame f{160, 120, std::vector<float>(160 * 120, 100.0f)};
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      const float dx = float(x) - cx, dy = float(y) - cy;
      if (std::fabs(dx) < 12 && std::fabs(dy) < 12) {
        const int cell = (int(std::floor(dx / 4)) + int(std::floor(dy / 4))) & 1;
        f.pixels[y * 160 + x] = (cell ? 200.0f : 30.0f) + 2.0f * dx;
      }
    }
  }
  return f;
}

PatchGrid grid_for(float box) {
  const float pw = 1.2f * box;
  const auto t = static_cast<std::uint32_t>(std::clamp(std::round(pw), 8.0f, 56.0f));
  return PatchGrid{t, t, pw, pw};
}

TEST(Tracker, FlatBoxGivesNoTemplate) {
  GrayFrame flat{64, 64, std::vector<float>(64 * 64, 50.0f)};
  EXPECT_FALSE(make_template(grid_for(20), flat, {32, 32}).has_value());
}

// Places and scales that are no number, or so large that the sample places are not, give no
// patch, instead of reading whatever pixel an undefined cast lands on.
TEST(Tracker, PlacesThatAreNoNumberGiveNoPatch) {
  const PatchGrid grid = grid_for(24);
  const GrayFrame f = scene(80, 60);
  Patch p;
  ASSERT_TRUE(sample_patch(grid, f, {80, 60}, 1.0f, 1, p));
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    Point2 centre;
    float scale;
  };
  for (const Case& c : {Case{{80, 60}, inf}, Case{{inf, 60}, 1.0f}, Case{{80, -inf}, 1.0f}, Case{{80, 60}, 3e38f},
                        Case{{std::nanf(""), 60}, 1.0f}}) {
    SCOPED_TRACE(testing::Message() << c.centre.x << " " << c.centre.y << " " << c.scale);
    EXPECT_FALSE(sample_patch(grid, f, c.centre, c.scale, 1, p));
    EXPECT_TRUE(p.empty());
  }
  const PatchGrid nan_grid{16, 16, std::nanf(""), 20};
  EXPECT_FALSE(sample_patch(nan_grid, f, {80, 60}, 1.0f, 1, p));
}

TEST(Tracker, FollowsAMovingSquareWithinAPixel) {
  const PatchGrid grid = grid_for(24);
  auto templ = make_template(grid, scene(40, 60), {40, 60});
  ASSERT_TRUE(templ.has_value());
  BoxTracker t(grid, *templ, {40, 60});
  for (int i = 1; i <= 20; ++i) {
    const float x = 40.0f + 3.0f * float(i), y = 60.0f + 0.5f * float(i);
    const MatchOutcome m = match_frame(t, scene(x, y), i / 30.0);
    ASSERT_EQ(m.kind, MatchOutcome::Kind::Found) << "frame " << i;
    EXPECT_NEAR(m.match.centre.x, x, 1.0f) << "frame " << i;
    EXPECT_NEAR(m.match.centre.y, y, 1.0f) << "frame " << i;
    EXPECT_NEAR(m.match.scale, 1.0f, 0.1f);
  }
}

TEST(Tracker, SixMissesInARowLoseTheBoxAtTheFirstMiss) {
  const PatchGrid grid = grid_for(24);
  auto templ = make_template(grid, scene(80, 60), {80, 60});
  ASSERT_TRUE(templ.has_value());
  BoxTracker t(grid, *templ, {80, 60});
  GrayFrame empty{160, 120, std::vector<float>(160 * 120, 100.0f)};
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(match_frame(t, empty, i * 0.1).kind, MatchOutcome::Kind::Missed) << i;
  }
  const MatchOutcome lost = match_frame(t, empty, 0.6);
  EXPECT_EQ(lost.kind, MatchOutcome::Kind::Lost);
  EXPECT_DOUBLE_EQ(lost.first_miss_s, 0.1);
}

}  // namespace
}  // namespace fenn
