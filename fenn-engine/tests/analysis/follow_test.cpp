// Thinning followed keys and the follow's working size.
#include <gtest/gtest.h>

#include "fenn-engine/analysis/follow.h"

namespace fenn {
namespace {

std::vector<BoxKey> keys_along(int n, double dt, auto x_at) {
  std::vector<BoxKey> k;
  for (int i = 0; i < n; ++i) k.push_back({i * dt, {x_at(i), 0.5, 0.1, 0.1}});
  return k;
}

TEST(ThinKeys, EvenMovementThinsToItsEnds) {
  const auto k = keys_along(30, 1 / 30.0, [](int i) { return 0.1 + 0.01 * i; });
  const auto out = thin_keys(k, 1920, 1080, 1.2, 1.5 / 30);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.front(), k.front());
  EXPECT_EQ(out.back(), k.back());
}

TEST(ThinKeys, CornerAndHolesStay) {
  // Out and back: the turning key stays.
  auto k = keys_along(21, 1 / 30.0, [](int i) { return 0.1 + 0.01 * (i <= 10 ? i : 20 - i); });
  auto out = thin_keys(k, 1920, 1080, 1.2, 1.5 / 30);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], k[10]);
  // A hole of two missed frames keeps the keys at both its sides.
  k = keys_along(20, 1 / 30.0, [](int i) { return 0.1 + 0.01 * i; });
  k.erase(k.begin() + 8, k.begin() + 10);
  out = thin_keys(k, 1920, 1080, 1.2, 1.5 / 30);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1], k[7]);
  EXPECT_EQ(out[2], k[8]);
  // Two keys or fewer come back unchanged.
  EXPECT_EQ(thin_keys({k[0], k[5]}, 1920, 1080, 1.2, 0.05).size(), 2u);
}

TEST(FollowWorkSize, BringsTheBoxTo16Or48Pixels) {
  const WorkSize s = follow_work_size(1920, 1080, {0.5, 0.5, 0.1, 0.05});
  EXPECT_EQ(s.w, 569u);
  EXPECT_EQ(s.h, 320u);
  // A large box is never enlarged past the video's size, and never under 16.
  const WorkSize big = follow_work_size(640, 360, {0.5, 0.5, 0.01, 0.01});
  EXPECT_EQ(big.w, 640u);
  const WorkSize narrow = follow_work_size(18, 1000, {0.5, 0.5, 1, 1});
  EXPECT_EQ(narrow.w, 16u);
  EXPECT_EQ(narrow.h, 889u);
}

}  // namespace
}  // namespace fenn
