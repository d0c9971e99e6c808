/*
 * A Hide keeps its box flat among its own keys, so reading one means taking shape, kind, strength
 * and keys first and the four box numbers afterwards from the same object. BoxKey adds a time to a
 * box in the same flat way. Both therefore need an object, whereas Box2 read by itself also takes
 * an array of four numbers.
 */
#include <gtest/gtest.h>

#include "fenn-engine/project/hide.h"
#include "support.h"

namespace fenn {
namespace {

using testing::Case;
using testing::parse;
using testing::run_cases;

TEST(Hide, BoxAtItsOwnLevelWithDefaults) {
  // The four box numbers are all a hide needs; the rest falls back to a pixel rectangle of
  // strength 70.
  auto plain = Hide::deserialize(parse(R"({"x": 0.5, "y": 0.4, "w": 0.25, "h": 0.15})"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->shape, HideShape::Rect);
  EXPECT_EQ(plain->kind, HideKind::Pixel);
  EXPECT_EQ(plain->strength, 70);
  EXPECT_FALSE(plain->keys.has_value());
  EXPECT_EQ(plain->box, (Box2{0.5, 0.4, 0.25, 0.15}));

  // The pages' id and any other key are passed over; the order of entries doesn't matter.
  auto full = Hide::deserialize(parse(R"({"id": "h1", "h": 0.15, "kind": "blur", "more": [1],
      "x": 0.5, "shape": {"ellipse": null}, "y": 0.4, "strength": 250, "w": 0.25,
      "keys": [{"t": 1, "x": 0.1, "y": 0.2, "w": 0.3, "h": 0.4, "id": 9}]})"));
  ASSERT_TRUE(full.ok()) << full.error();
  // A variant may be written as a plain string or, as here, as an object with the name as its key
  // and null as its value.
  EXPECT_EQ(full->shape, HideShape::Ellipse);
  EXPECT_EQ(full->kind, HideKind::Blur);
  // The strength is kept as written, with no upper limit applied at this stage.
  EXPECT_EQ(full->strength, 250);
  ASSERT_TRUE(full->keys.has_value());
  ASSERT_EQ(full->keys->size(), 1u);
  EXPECT_EQ((*full->keys)[0], (BoxKey{1, {0.1, 0.2, 0.3, 0.4}}));
  EXPECT_EQ(full->box, plain->box);

  auto no_keys = Hide::deserialize(parse(R"({"keys": [], "x": 0, "y": 0, "w": 1, "h": 1})"));
  ASSERT_TRUE(no_keys.ok());
  // An empty list stays an empty list, while null, like an absent key, gives no list at all.
  ASSERT_TRUE(no_keys->keys.has_value());
  EXPECT_TRUE(no_keys->keys->empty());
  EXPECT_FALSE(Hide::deserialize(parse(R"({"keys": null, "x": 0, "y": 0, "w": 1, "h": 1})"))->keys.has_value());
}

TEST(Hide, Refusals) {
  // Missing box numbers are reported in the order x, y, w, h: the second row lacks both x and h,
  // and x is named. A repeated key is refused even when both values agree, as with kind.
  const Case bad[] = {
      {R"({"x": 0.5, "y": 0.5, "w": 0.2})", "missing field `h`"},
      {R"({"y": 0.5, "w": 0.2})", "missing field `x`"},
      {"[0.5, 0.5, 0.2, 0.2]", "invalid type: sequence, expected struct Hide"},
      {"null", "expected struct Hide"},
      {R"({"x": "0.5", "y": 0.5, "w": 0.2, "h": 0.2})", "invalid type: string \"0.5\""},
      {R"({"kind": "smudge", "x": 0.5, "y": 0.5, "w": 0.2, "h": 0.2})", "unknown variant `smudge`"},
      // The hide's own keys fail before its box does.
      {R"({"y": 0.5, "strength": "70"})", "invalid type: string \"70\""},
      {R"({"keys": {}, "x": 0, "y": 0, "w": 1, "h": 1})", "expected a sequence"},
      {R"({"keys": [[1, 0, 0, 1, 1]], "x": 0, "y": 0, "w": 1, "h": 1})", "expected struct BoxKey"},
      {R"({"x": 0, "x": 1, "y": 0, "w": 1, "h": 1})", "duplicate field `x`"},
      {R"({"kind": "blur", "kind": "blur", "x": 0, "y": 0, "w": 1, "h": 1})", "duplicate field `kind`"},
  };
  run_cases(bad, Hide::deserialize);
}

TEST(BoxKey, NeedsTimeAndBox) {
  // The time may come after the box, since entries are found by name.
  EXPECT_EQ(*BoxKey::deserialize(parse(R"({"x": 1, "y": 2, "w": 3, "h": 4, "t": 5})")), (BoxKey{5, {1, 2, 3, 4}}));
  const Case bad[] = {
      {R"({"x": 1, "y": 2, "w": 3, "h": 4})", "missing field `t`"},
      {R"({"t": 1, "x": 1, "y": 2, "h": 4})", "missing field `w`"},
      {"[1, 1, 2, 3, 4]", "expected struct BoxKey"},
  };
  run_cases(bad, BoxKey::deserialize);
}

TEST(Box2, OnItsOwnFromObjectOrFourNumbers) {
  // From an array the order is x, y, w, h, and the count must be exactly four.
  EXPECT_EQ(*Box2::deserialize(parse("[0.5, 0.5, 0.2, 0.1]")), (Box2{0.5, 0.5, 0.2, 0.1}));
  // The extra t is ignored here, which is what lets a box be read from an object holding other
  // keys too.
  EXPECT_EQ(*Box2::deserialize(parse(R"({"h": 4, "w": 3, "y": 2, "x": 1, "t": 0})")), (Box2{1, 2, 3, 4}));
  const Case bad[] = {
      {"[0.5, 0.5, 0.2]", "invalid length 3, expected struct Box2 with 4 elements"},
      {"[0.5, 0.5, 0.2, 0.1, 0]", "invalid length 5"},
      {R"({"x": 1, "y": 2})", "missing field `w`"},
      {"null", "expected struct Box2"},
  };
  run_cases(bad, Box2::deserialize);
}

}  // namespace
}  // namespace fenn
