#include "wd-core/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct Case {
  std::string_view bytes;
  size_t length;      // of the valid sequence at 0, or 0
  char32_t point;     // when valid
  size_t bad;         // of the invalid part at 0, when not valid
};

TEST(Utf8, OneSequenceAtAPlaceAndTheInvalidPartItStandsFor) {
  const Case cases[] = {
      {"A", 1, U'A', 0},
      {"\xC3\xA9", 2, U'\u00E9', 0},
      {"\xE2\x82\xAC", 3, U'\u20AC', 0},
      {"\xF0\x9F\x8E\xAC", 4, U'\U0001F3AC', 0},
      {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF', 0},
      {"\xC0\xAF", 0, 0, 1},          // overlong lead
      {"\xE0\x80\xAF", 0, 0, 1},      // overlong three-byte form
      {"\xED\xA0\x80", 0, 0, 1},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0, 1},  // above U+10FFFF
      {"\xE2\x82", 0, 0, 2},          // cut short: one replacement for both bytes
      {"\xF0\x9F\x8E" "A", 0, 0, 3},  // broken before its last byte
      {"\x80", 0, 0, 1},              // a lone continuation byte
  };
  for (const Case& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(wd::utf8_at(c.bytes, 0, cp), c.length) << c.bytes;
    if (c.length) {
      EXPECT_EQ(cp, c.point) << c.bytes;
    }
    EXPECT_EQ(wd::utf8_bad_length(c.bytes, 0), c.bad) << c.bytes;
  }
  EXPECT_EQ(wd::utf8_lossy("a\xE2\x82" "b\xED\xA0\x80"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
