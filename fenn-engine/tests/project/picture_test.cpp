/*
 * Four small groups of picture settings are read from objects or arrays, keeping numbers as
 * written without clamping. Crop and Look fill whatever is absent with 0 and refuse null. Fx fills
 * in the same way but takes null as none, and Trans takes null as none yet needs both of its
 * values.
 */
#include <gtest/gtest.h>

#include "fenn-engine/project/picture.h"
#include "support.h"

namespace fenn {
namespace {

using testing::Case;
using testing::parse;
using testing::run_cases;

TEST(Crop, ReadsObjectAndArrayFormsWithoutClamping) {
  // The unknown key x holds nested data, which is passed over without being examined.
  EXPECT_EQ(*Crop::deserialize(parse(R"({"l": 0.1, "x": [1, {}]})")), (Crop{0.1, 0, 0, 0}));
  // A short array fills from the front, l first, and leaves the remaining sides at 0.
  EXPECT_EQ(*Crop::deserialize(parse("[0.1, 0.2]")), (Crop{0.1, 0.2, 0, 0}));
  EXPECT_EQ(*Crop::deserialize(parse("[]")), Crop{});
  EXPECT_EQ(*Crop::deserialize(parse("{}")), Crop{});
  // Neither a negative side nor one above 1 is corrected, so code using a crop has to cope with
  // both.
  EXPECT_EQ(*Crop::deserialize(parse(R"({"l": -0.5, "r": 3})")), (Crop{-0.5, 0, 3, 0}));
  const Case bad[] = {
      {"[0, 0, 0, 0, 0]", "invalid length 5"},
      {"null", "invalid type: null, expected struct Crop"},
      {"0.5", "expected struct Crop"},
      {R"({"l": "0.1"})", "invalid type: string \"0.1\", expected f64"},
      {R"({"l": null})", "invalid type: null"},
      {R"({"l": 0.1, "l": 0.2})", "duplicate field `l`"},
  };
  run_cases(bad, Crop::deserialize);
}

TEST(Look, ReadsFiveValuesAsWritten) {
  EXPECT_EQ(*Look::deserialize(parse(R"({"brightness": 500, "fade": 10})")), (Look{500, 0, 0, 0, 10}));
  EXPECT_EQ(*Look::deserialize(parse("[1, 2, 3, 4, 5]")), (Look{1, 2, 3, 4, 5}));
  EXPECT_EQ(*Look::deserialize(parse("{}")), Look{});
  // Key names are case-sensitive: Brightness is passed over as unknown, so the complaint is about
  // contrast.
  const Case bad[] = {
      {"[1, 2, 3, 4, 5, 6]", "invalid length 6"},
      {"null", "expected struct Look"},
      {R"("warm")", "expected struct Look"},
      {R"({"Brightness": 5, "contrast": true})", "invalid type: boolean"},
  };
  run_cases(bad, Look::deserialize);
}

TEST(Fx, NullIsNoneAndNumbersOfAnyForm) {
  EXPECT_FALSE(Fx::deserialize(parse("null"))->has_value());
  EXPECT_EQ(**Fx::deserialize(parse(R"({"blur": 50, "grain": 1.5e1})")), (Fx{50, 0, 0, 0, 15}));
  // An empty object gives an Fx of zeros, whereas null gives no Fx.
  EXPECT_EQ(**Fx::deserialize(parse("{}")), Fx{});
  EXPECT_EQ(**Fx::deserialize(parse("[1, 2]")), (Fx{1, 2, 0, 0, 0}));
  const Case bad[] = {
      {R"({"blur": "50"})", "invalid type: string"},
      {"[0, 0, 0, 0, 0, 0]", "invalid length 6"},
      {"7", "expected struct Fx"},
  };
  run_cases(bad, Fx::deserialize);
}

TEST(Trans, NeedsBothKeys) {
  EXPECT_FALSE(Trans::deserialize(parse("null"))->has_value());
  EXPECT_EQ(**Trans::deserialize(parse(R"(["slide", 0.5])")), (Trans{TransKind::Slide, 0.5}));
  // A transition's kind may also be an object with the variant as its key, and the order of the
  // two entries is free.
  EXPECT_EQ(**Trans::deserialize(parse(R"({"dur": 9, "kind": {"white": null}})")), (Trans{TransKind::White, 9}));
  // With both values missing, kind is the one named. In array form the count must be exactly two.
  const Case bad[] = {
      {"{}", "missing field `kind`"},
      {R"({"kind": "dissolve"})", "missing field `dur`"},
      {R"(["slide"])", "invalid length 1, expected struct Trans with 2 elements"},
      {"[]", "invalid length 0, expected struct Trans with 2 elements"},
      {R"(["slide", 0.5, 1])", "invalid length 3"},
      {R"({"kind": "wipe", "dur": 1})", "unknown variant `wipe`"},
      {R"("dissolve")", "expected struct Trans"},
  };
  run_cases(bad, Trans::deserialize);
}

}  // namespace
}  // namespace fenn
