/*
 * Export options are read from an object or from an array in the order of the struct's fields. The
 * first two values are required and the other six optional. The reader judges types and variant
 * names but not ranges, so a caller can receive values that make no sense for an export.
 */
#include <gtest/gtest.h>

#include "fenn-engine/project/options.h"
#include "support.h"

namespace fenn {
namespace {

using testing::Case;
using testing::parse;
using testing::run_cases;

TEST(Options, DefaultsAndForms) {
  // These are the defaults behind the two required numbers. The same value also has to come out
  // when loudness is null or an unknown key is present.
  const Options plain{1080, 30, Quality::Good, Codec::H264, true, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(*Options::deserialize(parse(R"({"short": 1080, "fps": 30})")), plain);
  EXPECT_EQ(*Options::deserialize(parse(R"({"fps": 30, "short": 1080, "loudness": null, "extra": 1})")), plain);
  EXPECT_EQ(*Options::deserialize(parse("[720, 24]")),
            (Options{720, 24, Quality::Good, Codec::H264, true, std::nullopt, std::nullopt, std::nullopt}));
  // All eight values by position; the whole numbers -14 and 3 are accepted where a double is
  // stored.
  EXPECT_EQ(*Options::deserialize(parse(R"([720, 24, "best", "hevc", false, -14, 1.5, 3])")),
            (Options{720, 24, Quality::Best, Codec::Hevc, false, -14.0, 1.5, 3.0}));
  auto only_to = Options::deserialize(parse(R"({"short": 0, "fps": 0, "to": 4})"));
  ASSERT_TRUE(only_to.ok());
  EXPECT_EQ(only_to->short_side, 0u);  // ranges are the export job's to check
  // Each end of the range stands alone: giving just to leaves from empty.
  EXPECT_FALSE(only_to->from.has_value());
  EXPECT_EQ(only_to->to, 4.0);
}

TEST(Options, Refusals) {
  // The two required numbers must be written as integers, so even 1080.0 is refused. Null is fine
  // for loudness but not for sound or codec. The row with quality alone shows that a bad value is
  // reported before the missing short.
  const Case bad[] = {
      {R"({"short": 1080.0, "fps": 30})", "invalid type: floating point"},
      {R"({"short": 1080.5, "fps": 30})", "invalid type: floating point"},
      {R"({"short": -1, "fps": 30})", "invalid value: integer `-1`"},
      {R"({"fps": 30})", "missing field `short`"},
      {"{}", "missing field `short`"},
      {R"({"short": 1080})", "missing field `fps`"},
      {R"({"quality": "huge"})", "unknown variant `huge`, expected one of `small`, `good` or `best`"},
      {R"({"short": 1080, "fps": 30, "sound": null})", "invalid type: null"},
      {R"({"short": 1080, "fps": 30, "codec": null})", "invalid type: null"},
      {R"({"short": 1080, "fps": 30, "from": "1"})", "invalid type: string"},
      {"[1080]", "invalid length 1, expected struct Options with 8 elements"},
      {"[]", "invalid length 0, expected struct Options with 8 elements"},
      {R"([1, 2, "good", "h264", true, null, null, null, 9])", "invalid length 9"},
      {"null", "invalid type: null, expected struct Options"},
      {R"("1080p")", "expected struct Options"},
  };
  run_cases(bad, Options::deserialize);
}

}  // namespace
}  // namespace fenn
