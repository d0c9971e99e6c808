#include "fenn-engine/ramp/ramp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

namespace fenn {
namespace {

// A JSON value that is not a number (null, a text) reads as NaN, which the ramp drops.
double num(const nlohmann::json& j) {
  return j.is_number() ? j.get<double>() : std::numeric_limits<double>::quiet_NaN();
}

std::vector<RampPoint> points_of(const nlohmann::json& j) {
  std::vector<RampPoint> p;
  for (const auto& x : j) p.push_back({num(x.value("s", nlohmann::json())), num(x.value("v", nlohmann::json()))});
  return p;
}

// The vectors are shared with the pages' tests: the same points must give the same numbers.
TEST(Ramp, MatchesSharedVectors) {
  std::ifstream in(WD_SOURCE_DIR "/renderer/tests/vectors/ramps.json");
  ASSERT_TRUE(in) << "ramps.json missing";
  const auto cases = nlohmann::json::parse(in);
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto ramp = Ramp::make(points_of(c["points"]));
    const std::string fn = c["fn"];
    if (fn == "tidy") {
      const auto want = points_of(c["expected"]);
      if (want.empty()) {
        EXPECT_FALSE(ramp.has_value());
        continue;
      }
      ASSERT_TRUE(ramp.has_value());
      ASSERT_EQ(ramp->points().size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(ramp->points()[i].s, want[i].s) << i;
        EXPECT_EQ(ramp->points()[i].v, want[i].v) << i;
      }
      continue;
    }
    ASSERT_TRUE(ramp.has_value());
    const double x = c["input"];
    const double want = c["expected"];
    const double tol = c["tol"];
    double got = 0;
    if (fn == "reach") got = ramp->source_time(x);
    else if (fn == "sourceOf") got = ramp_time(*ramp, x);
    else if (fn == "speedAt") got = ramp->speed_at(x);
    else FAIL() << "unknown fn " << fn;
    if (tol == 0) EXPECT_EQ(got, want);
    else EXPECT_NEAR(got, want, tol);
  }
}

TEST(Ramp, KnotsRiseAndMappingsInvert) {
  const std::vector<RampPoint> p{{1, 0.3}, {2, 4}, {2.5, 0.1}, {7, 8}};
  const auto r = Ramp::make(p);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->knots_s().size(), 1u + 128u * 3u);
  for (std::size_t i = 1; i < r->knots_s().size(); ++i) {
    ASSERT_LT(r->knots_s()[i - 1], r->knots_s()[i]);
    ASSERT_LT(r->knots_t()[i - 1], r->knots_t()[i]);
  }
  for (double s = -1; s < 9; s += 0.0137) EXPECT_NEAR(ramp_time(*r, r->source_time(s)), s, 1e-9) << s;
}

// A clip's own mapping: with a ramp it starts at the in point; without, plain speed.
TEST(Ramp, ClipMappingsAndBadInput) {
  const std::vector<RampPoint> p{{0, 1}, {1, 0.5}};
  const auto r = Ramp::make(p);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(file_after(&*r, 0.5, 1, clip_time(&*r, 0.5, 1, 0.9)), 0.9);
  EXPECT_EQ(file_after(&*r, 0, 1, 0), 0);
  EXPECT_EQ(file_after(nullptr, 2, 0.5, 4), 4);
  EXPECT_EQ(clip_time(nullptr, 2, 0.5, 4), 4);
  // Speeds at or below 0 and NaN positions never reach an index or a division by 0.
  const std::vector<RampPoint> zero{{0, 0}, {1, -3}};
  const auto z = Ramp::make(zero);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->speed_at(0.5), 0.1);
  EXPECT_TRUE(std::isfinite(z->source_time(2)));
  EXPECT_TRUE(std::isnan(z->source_time(std::nan(""))));
  EXPECT_TRUE(std::isnan(ramp_time(*z, std::nan(""))));
  EXPECT_EQ(z->speed_at(std::nan("")), 0.1);
}

}  // namespace
}  // namespace fenn
