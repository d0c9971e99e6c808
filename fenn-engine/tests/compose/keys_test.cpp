#include <gtest/gtest.h>

#include "fenn-engine/compose/keys.h"

namespace fenn {
namespace {

TEST(Keys, EasedParts) {
  struct Case {
    Ease ease;
    double u, want;
  };
  for (const Case& c : {Case{Ease::Linear, 0.25, 0.25}, {Ease::In, 0.5, 0.25}, {Ease::Out, 0.5, 0.75},
                        {Ease::Both, 0.5, 0.5}, {Ease::Both, 0.25, 0.15625}, {Ease::Hold, 0.9, 0}})
    EXPECT_DOUBLE_EQ(eased(c.ease, c.u), c.want) << int(c.ease) << " " << c.u;
}

TEST(Keys, ValueBetweenTwoKeysByTheEarlierKeysEase) {
  struct Case {
    Ease first;
    double t, want;
  };
  const std::vector<Case> cases = {
      {Ease::Linear, 1, 5},  {Ease::Linear, -1, 0}, {Ease::Linear, 5, 10}, {Ease::In, 1, 2.5},
      {Ease::Out, 1, 7.5},   {Ease::Both, 1, 5},    {Ease::Hold, 1, 0},    {Ease::Hold, 1.999, 0},
      {Ease::Hold, 2, 10},   {Ease::Hold, 3, 10},
  };
  for (const Case& c : cases) {
    const std::vector<Key> keys = {{0, 0, c.first}, {2, 10, Ease::Hold}};  // the last ease is never used
    EXPECT_DOUBLE_EQ(*key_value_at(keys, c.t), c.want) << int(c.first) << " at " << c.t;
  }
}

TEST(Keys, EmptyOneAndRepeatedKeys) {
  EXPECT_FALSE(key_value_at({}, 1).has_value());
  const std::vector<Key> one = {{3, 7, Ease::In}};
  for (double t : {-5.0, 3.0, 100.0}) EXPECT_EQ(*key_value_at(one, t), 7);
  // Two keys at the same time mid-list: the value approaches 5, jumps to 9 at 1 s.
  const std::vector<Key> twice = {{0, 0}, {1, 5}, {1, 9}, {2, 20}};
  EXPECT_NEAR(*key_value_at(twice, 0.999999), 5, 1e-4);
  EXPECT_DOUBLE_EQ(*key_value_at(twice, 1), 9);
  EXPECT_DOUBLE_EQ(*key_value_at(twice, 1.5), 14.5);
}

TEST(Keys, ClipValuesMixKeysAndOwnNumbers) {
  Clip clip;
  clip.start = 10;
  clip.x = 0.25;
  clip.y = -0.1;
  clip.scale = 2;
  clip.rot = 30;
  clip.opacity = 0.8;
  EXPECT_EQ(clip_values_at(clip, 11), (KeyedValues{0.25, -0.1, 2, 30, 0.8}));
  clip.keys = Keys{};
  clip.keys->opacity = {{0, 0}, {2, 1}};
  clip.keys->rot = {{1, 90}};
  // x comes from the clip (empty list), opacity and rot from their keys at t − start.
  EXPECT_EQ(clip_values_at(clip, 11), (KeyedValues{0.25, -0.1, 2, 90, 0.5}));
  // Before the clip's start the first keys answer.
  EXPECT_EQ(clip_values_at(clip, 5).opacity, 0);
  EXPECT_EQ(clip_values_at(clip, 5).rot, 90);
}

}  // namespace
}  // namespace fenn
