/*
 * Animation data is read here from small to large: Point and Key are single entries, read_ramp
 * reads a list of points, and Keys holds six lists of keys. Entries may be objects or arrays, and
 * lists keep the order of the document, so code that needs rising times can't rely on the reader
 * for it. For Keys and the ramp, null means none, which is a success with an empty optional.
 */
#include <gtest/gtest.h>

#include "fenn-engine/project/keys.h"
#include "support.h"

namespace fenn {
namespace {

using testing::Case;
using testing::parse;
using testing::run_cases;

TEST(Keys, ReadsSixListsInOrderWithoutSorting) {
  auto only = Keys::deserialize(parse(R"({"opacity": [[2, 1], {"t": 0, "v": 0.5, "ease": "hold"}], "z": 1})"));
  ASSERT_TRUE(only.ok());
  ASSERT_TRUE(only->has_value());
  // The first star unwraps the result, the second the optional inside it.
  const Keys& k = **only;
  ASSERT_EQ(k.opacity.size(), 2u);
  EXPECT_EQ(k.opacity[0], (Key{2, 1, Ease::Linear}));  // out of time order, kept as written
  EXPECT_EQ(k.opacity[1], (Key{0, 0.5, Ease::Hold}));
  EXPECT_TRUE(k.x.empty() && k.y.empty() && k.scale.empty() && k.rot.empty() && k.volume.empty());

  // In array form the lists are taken by position, x first and y second; those not reached stay
  // empty.
  auto two = Keys::deserialize(parse("[[[0, 1]], [[0, 2]]]"));
  ASSERT_TRUE(two.ok());
  EXPECT_EQ((*two)->x.size(), 1u);
  EXPECT_EQ((*two)->y[0].v, 2);
  EXPECT_TRUE((*two)->scale.empty() && (*two)->volume.empty());
  EXPECT_FALSE(Keys::deserialize(parse("null"))->has_value());

  // Null is accepted in place of the whole set but not for one list, and a seventh list is
  // refused.
  const Case bad[] = {
      {R"({"scale": null})", "invalid type: null, expected a sequence"},
      {R"({"x": [[0, 1], "k"]})", "expected struct Key"},
      {"[[], [], [], [], [], [], []]", "invalid length 7"},
      {"1", "expected struct Keys"},
      {R"({"x": [], "x": []})", "duplicate field `x`"},
  };
  run_cases(bad, Keys::deserialize);
}

TEST(Key, ObjectAndArrayForms) {
  EXPECT_EQ(*Key::deserialize(parse("[0.5, 2]")), (Key{0.5, 2, Ease::Linear}));
  // The third value is optional, and without it the ease is linear.
  EXPECT_EQ(*Key::deserialize(parse(R"([0.5, 2, "both"])")), (Key{0.5, 2, Ease::Both}));
  EXPECT_EQ(*Key::deserialize(parse(R"({"v": 3, "t": 1})")), (Key{1, 3, Ease::Linear}));
  // Leaving ease out is fine, but writing null for it is not. One value is too few, although the
  // message names the full count of 3.
  const Case bad[] = {
      {"[0.5]", "invalid length 1, expected struct Key with 3 elements"},
      {"[]", "invalid length 0, expected struct Key with 3 elements"},
      {R"([0.5, 2, "in", 4])", "invalid length 4"},
      {"{}", "missing field `t`"},
      {R"({"t": 1})", "missing field `v`"},
      {R"({"t": 1, "v": 2, "ease": "smooth"})", "unknown variant `smooth`"},
      {R"({"t": 1, "v": 2, "ease": null})", "invalid type: null"},
      {"null", "expected struct Key"},
  };
  run_cases(bad, Key::deserialize);
}

TEST(Point, AndTheRampList) {
  EXPECT_EQ(*Point::deserialize(parse("[1.5, 0.25]")), (Point{1.5, 0.25}));
  // Negative and zero values pass, as no range is tested.
  EXPECT_EQ(*Point::deserialize(parse(R"({"v": 0, "s": -1, "q": 1})")), (Point{-1, 0}));
  const Case bad[] = {
      {"[1, 2, 3]", "invalid length 3"},
      {"[1]", "invalid length 1, expected struct Point with 2 elements"},
      {"{}", "missing field `s`"},
      {R"({"s": 1})", "missing field `v`"},
      {R"("1")", "expected struct Point"},
  };
  run_cases(bad, Point::deserialize);

  EXPECT_FALSE(read_ramp(parse("null"))->has_value());
  auto empty = read_ramp(parse("[]"));
  // A ramp without points differs from no ramp: the optional is filled and the list in it is
  // empty.
  ASSERT_TRUE(empty.ok() && empty->has_value());
  EXPECT_TRUE((*empty)->empty());
  auto falling = read_ramp(parse("[[3, 1], [1, 2]]"));
  ASSERT_TRUE(falling.ok());
  EXPECT_EQ((**falling)[0].s, 3);  // document order, not sorted
  EXPECT_FALSE(read_ramp(parse("{}")).ok());
  // One incomplete point refuses the whole list, even after a good one.
  EXPECT_FALSE(read_ramp(parse("[[3, 1], [1]]")).ok());
}

}  // namespace
}  // namespace fenn
