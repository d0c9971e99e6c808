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

// A w x h frame, flat 100, with a smooth textured patch 24 x `scale` pixels across centred at
// (cx, cy): smooth so that bilinear samples at fractions of a pixel follow it. `mix` of another
// texture, uncorrelated with the first, lowers the match.
GrayFrame smooth_scene(std::uint32_t w, std::uint32_t h, float cx, float cy, float scale = 1, float mix = 0) {
  GrayFrame f{w, h, std::vector<float>(std::size_t(w) * h, 100.0f)};
  const float half = 12 * scale;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const float u = (float(x) - cx) / scale, v = (float(y) - cy) / scale;
      if (std::fabs(u) * scale >= half || std::fabs(v) * scale >= half) continue;
      const float a = std::sin(u * 0.7f) * std::cos(v * 0.5f) + 0.5f * std::sin((u + v) * 0.3f);
      const float b = std::sin(u * 1.9f + 1.0f) * std::sin(v * 2.3f + 0.5f);
      f.pixels[std::size_t(y) * w + x] = 120 + 60 * ((1 - mix) * a + mix * b);
    }
  }
  return f;
}

TEST(Tracker, RefiningHalvesItsStepsDownToAnEighthOfAPixel) {
  const PatchGrid grid = grid_for(24);
  auto templ = make_template(grid, smooth_scene(160, 120, 80, 60), {80, 60});
  ASSERT_TRUE(templ.has_value());
  // The patch lies at (81.375, 58.625); the search starts on whole pixels 1.4 away.
  const GrayFrame moved = smooth_scene(160, 120, 81.375f, 58.625f);
  const Match m = refine_match(moved, grid, *templ, {80, 60}, 1.0f);
  EXPECT_NEAR(m.centre.x, 81.375f, 0.13f);
  EXPECT_NEAR(m.centre.y, 58.625f, 0.13f);
  EXPECT_GT(m.score, 0.95f);
}

// A 70-pixel checker square in a 400 x 200 frame, at (cx, cy).
GrayFrame big_checker(float cx, float cy) {
  GrayFrame f{400, 200, std::vector<float>(400 * 200, 100.0f)};
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 400; ++x) {
      const float dx = float(x) - cx, dy = float(y) - cy;
      if (std::fabs(dx) < 35 && std::fabs(dy) < 35) {
        const int cell = (int(std::floor(dx / 4)) + int(std::floor(dy / 4))) & 1;
        f.pixels[y * 400 + x] = (cell ? 200.0f : 30.0f) + dx;
      }
    }
  }
  return f;
}

TEST(Tracker, TheSearchWidensAQuarterPerMiss) {
  // A 70-pixel box (grid 84 across) searches 36 pixels around; a jump of 44 is out of reach and
  // a look-alike place of the checker is taken. After one miss the radius is 45: the jump is found.
  const PatchGrid grid{56, 56, 84, 84};
  auto templ = make_template(grid, big_checker(100, 100), {100, 100});
  ASSERT_TRUE(templ.has_value());
  const GrayFrame jumped = big_checker(144, 100);
  const GrayFrame empty{400, 200, std::vector<float>(400 * 200, 100.0f)};

  BoxTracker fresh(grid, *templ, {100, 100});
  const MatchOutcome near = match_frame(fresh, jumped, 0.1);
  EXPECT_TRUE(near.kind != MatchOutcome::Kind::Found || std::fabs(near.match.centre.x - 144) > 4) << near.match.centre.x;

  BoxTracker after_miss(grid, *templ, {100, 100});
  ASSERT_EQ(match_frame(after_miss, empty, 0.1).kind, MatchOutcome::Kind::Missed);
  const MatchOutcome m = match_frame(after_miss, jumped, 0.2);
  ASSERT_EQ(m.kind, MatchOutcome::Kind::Found);
  EXPECT_NEAR(m.match.centre.x, 144, 1.0f);
  EXPECT_NEAR(m.match.centre.y, 100, 1.0f);
  EXPECT_EQ(after_miss.velocity.x, 0.0f);  // found after a miss: the velocity stays
}

TEST(Tracker, AGoodMatchBlendsTheTemplateAFairOneLeavesIt) {
  const PatchGrid grid = grid_for(24);
  auto templ = make_template(grid, smooth_scene(160, 120, 80, 60), {80, 60});
  ASSERT_TRUE(templ.has_value());
  struct Case {
    float mix;
    bool blended;
  };
  for (const Case& c : {Case{0.6f, true}, Case{0.8f, false}}) {
    SCOPED_TRACE(c.mix);
    BoxTracker t(grid, *templ, {80, 60});
    const GrayFrame changed = smooth_scene(160, 120, 83, 60, 1, c.mix);
    const MatchOutcome m = match_frame(t, changed, 0.1);
    ASSERT_EQ(m.kind, MatchOutcome::Kind::Found) << m.match.score;
    ASSERT_EQ(m.match.score >= 0.75f, c.blended) << m.match.score;
    if (!c.blended) {
      EXPECT_EQ(t.current_template, *templ);
      continue;
    }
    // 0.6 x the old template + 0.4 x the patch where it was found, made unit length.
    Patch fresh;
    ASSERT_TRUE(sample_patch(grid, changed, m.match.centre, m.match.scale, 1, fresh));
    Patch want(templ->size());
    float length = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      want[i] = 0.6f * (*templ)[i] + 0.4f * fresh[i];
      length += want[i] * want[i];
    }
    for (float& v : want) v /= std::sqrt(length);
    ASSERT_EQ(t.current_template.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(t.current_template[i], want[i], 1e-5f) << i;
    EXPECT_EQ(t.first_template, *templ);
  }
}

TEST(Tracker, AScaleBeyondFiveIsAMissWhateverTheScore) {
  const PatchGrid grid = grid_for(24);
  auto templ = make_template(grid, smooth_scene(160, 120, 80, 60), {80, 60});
  ASSERT_TRUE(templ.has_value());
  struct Case {
    float scale;
    MatchOutcome::Kind kind;
  };
  for (const Case& c : {Case{4.9f, MatchOutcome::Kind::Found}, Case{5.1f, MatchOutcome::Kind::Missed}}) {
    SCOPED_TRACE(c.scale);
    BoxTracker t(grid, *templ, {300, 200});
    t.scale = c.scale;
    const MatchOutcome m = match_frame(t, smooth_scene(600, 400, 300, 200, c.scale), 0.1);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_GT(m.match.score, 0.9f);
  }
}

}  // namespace
}  // namespace fenn
