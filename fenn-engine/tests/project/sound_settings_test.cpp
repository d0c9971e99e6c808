/*
 * Checks the readers of the equaliser, ducking and compressor settings. Missing fields take
 * defaults, in the object form and the array form. A null reads successfully as no settings, so a
 * value sits behind two dereferences: the result, then the optional inside it.
 */
#include <gtest/gtest.h>

#include "fenn-engine/project/sound_settings.h"
#include "support.h"

namespace fenn {
namespace {

using testing::Case;
using testing::parse;
using testing::run_cases;

TEST(SoundSettings, DefaultsAreThePagesUsualValues) {
  // The key is lowcut, which matches no field, so it is ignored and the first value stays 0.
  EXPECT_EQ(**EqSettings::deserialize(parse(R"({"lowcut": 80})")), (EqSettings{0, 120, 0, 1000, 0, 1, 8000, 0}));
  EXPECT_EQ(**EqSettings::deserialize(parse("[80, 100]")), (EqSettings{80, 100, 0, 1000, 0, 1, 8000, 0}));
  EXPECT_EQ(**DuckSettings::deserialize(parse(R"({"amount": 20})")), (DuckSettings{20, -40, 0.15, 0.5, 0.4}));
  EXPECT_EQ(**CompSettings::deserialize(parse("[-24, 4]")), (CompSettings{-24, 4, 6, 0.01, 0.15, 0}));
  // Values are kept as given: a ratio under 1 and a negative release are not refused or clamped
  // here.
  EXPECT_EQ(**CompSettings::deserialize(parse(R"({"ratio": 0.5, "release": -1})")),
            (CompSettings{-18, 0.5, 6, 0.01, -1, 0}));
  EXPECT_EQ(**CompSettings::deserialize(parse("[]")), CompSettings{});
  EXPECT_FALSE(EqSettings::deserialize(parse("null"))->has_value());
  EXPECT_FALSE(CompSettings::deserialize(parse("null"))->has_value());
  EXPECT_FALSE(DuckSettings::deserialize(parse("null"))->has_value());
}

TEST(SoundSettings, Refusals) {
  // Nine values are one too many for the eight fields. Null may replace the whole object, but not
  // a single number in it.
  const Case eq[] = {
      {"[0, 0, 0, 0, 0, 0, 0, 0, 0]", "invalid length 9"},
      {R"("flat")", "expected struct EqSettings"},
      {R"({"midQ": null})", "invalid type: null"},
  };
  run_cases(eq, EqSettings::deserialize);
  const Case comp[] = {
      {"[1, 2, 3, 4, 5, 6, 7]", "invalid length 7"},
      {R"({"ratio": "3"})", "invalid type: string \"3\""},
      {R"("on")", "expected struct CompSettings"},
  };
  run_cases(comp, CompSettings::deserialize);
  const Case duck[] = {
      {"[1, 2, 3, 4, 5, 6]", "invalid length 6"},
      {"true", "expected struct DuckSettings"},
  };
  run_cases(duck, DuckSettings::deserialize);
}

}  // namespace
}  // namespace fenn
