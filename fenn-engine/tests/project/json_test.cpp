/*
 * JSON enters in two ways: parse_json reads text strictly, and from_plain_json copies a value that
 * nlohmann::json has already parsed. Both refuse nesting that is too deep and report failure
 * through their result, so callers must test ok() before using the value.
 */
#include <gtest/gtest.h>

#include <string>

#include "fenn-engine/project/json.h"
#include "support.h"

namespace fenn {
namespace {

TEST(ParseJson, KeepsRepeatedKeysAsEntriesInOrder) {
  // Keeping both entries for a is what allows the later readers to report a duplicate field; a map
  // would have dropped one of them unseen.
  auto r = parse_json(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_TRUE(r.ok());
  std::string order;
  for (auto& [k, v] : r->items()) order += k + std::to_string(v.get<int>());
  EXPECT_EQ(order, "a1b2a3");
}

TEST(ParseJson, RefusesBadTextCleanly) {
  const char* bad[] = {
      "",                      // nothing
      "{\"a\": 1",             // unfinished
      "{\"a\": 01}",           // malformed number
      "{\"a\": 1.}",           // malformed number
      "{\"a\": -}",            // malformed number
      "[1e99999]",             // overflows a double
      "{\"a\": NaN}",          // not JSON
      "{\"a\": 1} x",          // text after the value
      "[1, 2] // comment",     // no comments
      "\"\xff\xfe\"",          // invalid UTF-8
      "\"\xc3\"",              // a cut UTF-8 sequence
      "\"\xed\xa0\x80\"",      // an encoded surrogate
      "\"a\x01\"",             // a raw control character
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto r = parse_json(text);
    ASSERT_FALSE(r.ok());
    // Whatever the cause, the refusal has to come with some text.
    EXPECT_FALSE(r.error().empty());
  }
}

TEST(ParseJson, RefusesDeepNestingAndTakesItsLimit) {
  // Nesting this deep could exhaust the stack of a recursive parser, so it has to end in an
  // ordinary error.
  const std::string too_deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parse_json(too_deep).ok());
  // The limit is inclusive: kMaxJsonDepth nested arrays pass and one more is refused.
  const std::string at_limit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parse_json(at_limit).ok());
  const std::string over = "[" + at_limit + "]";
  EXPECT_FALSE(parse_json(over).ok());
}

TEST(ParseJson, TellsIntegersFromFloats) {
  // The written form decides the type, not the value: 1080.0 and 1e3 are floats though whole.
  // 18446744073709551615 is the largest unsigned 64-bit number, and one more falls back to a
  // float.
  auto r = parse_json(R"([1080, 1080.0, 1e3, -1, 18446744073709551615, 18446744073709551616])");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE((*r)[0].is_number_unsigned());
  EXPECT_TRUE((*r)[1].is_number_float());
  EXPECT_TRUE((*r)[2].is_number_float());
  EXPECT_TRUE((*r)[3].is_number_integer());
  EXPECT_TRUE((*r)[4].is_number_unsigned());
  EXPECT_TRUE((*r)[5].is_number_float());  // beyond 64 bits
}

TEST(FromPlainJson, CopiesValuesAndRefusesDeepOnes) {
  nlohmann::json plain = nlohmann::json::parse(R"({"z": [1, -2, 2.5, "t", true, null, {"k": {}}], "a": 1})");
  auto r = from_plain_json(plain);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->dump(), plain.dump());  // plain json sorts its keys; the copy keeps that order

  nlohmann::json deep = nlohmann::json::array();
  nlohmann::json* at = &deep;
  // Each round puts an array inside the innermost one and steps into it. The pointer stays valid
  // because no array gets a second element, so none has to move its contents.
  for (std::size_t i = 0; i < kMaxJsonDepth + 5; ++i) {
    at->push_back(nlohmann::json::array());
    at = &(*at)[0];
  }
  EXPECT_FALSE(from_plain_json(deep).ok());
}

}  // namespace
}  // namespace fenn
