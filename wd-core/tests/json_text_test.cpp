/*
 * Runs damaged and unusual JSON text through the repair, merge, strict-parse and pretty-print
 * functions. Expectations are mostly on text, so key order and the exact spelling of escapes count
 * as well as the values. Repair works on raw text ahead of parsing, and the end of the table test
 * shows that repaired text then parses. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "wd-core/json_text.h"

using wd::Json;

TEST(JsonRepair, Table) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {R"({"a":"plain"})", R"({"a":"plain"})"},
      {"a\xff" "b", "a" + R + "b"},
      {"\xe2\x82", R},                     // a cut sequence is one maximal invalid part
      {"\xe0\x80\x80", R + R + R},         // overlong: each byte on its own
      {"\xed\xa0\x80", R + R + R},         // an encoded surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {R"("\udc80")", R"("\ufffd")"},      // lone low surrogate
      {R"("\ud800")", R"("\ufffd")"},      // lone high surrogate
      {R"("\ud800x")", R"("\ufffdx")"},
      {R"("\uD83D\uDE00")", R"("\uD83D\uDE00")"},  // a valid pair stays
      {R"("\ud83d\u0041")", R"("\ufffd\u0041")"},  // high followed by a non-low
      {R"("\\udc80")", R"("\\udc80")"},    // an escaped backslash starts no escape
      {R"("\u12")", R"("\u12")"},
      {R"(\)", R"(\)"},
      {R"("\u00e9")", R"("\u00e9")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wd::json_repair(c.in), c.out) << c.in;
    // Repaired text must pass through unchanged, so the replacement itself has to count as valid
    // input.
    EXPECT_EQ(wd::json_repair(wd::json_repair(c.in)), c.out) << "again: " << c.in;
  }
  auto parsed = wd::parse_json(wd::json_repair(R"({"s":"a\udc80"})"));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)["s"], "a" + R);
}

TEST(JsonMerge, Cases) {
  auto merge = [](const char* a, const char* b) { return wd::json_merge(Json::parse(a), Json::parse(b)); };
  // A null in the second document is stored as a value; it doesn't delete the key as a JSON Merge
  // Patch would. Objects merge level by level, which is why c survives.
  EXPECT_EQ(merge(R"({"a":{"b":1,"c":2}})", R"({"a":{"b":null}})").dump(), R"({"a":{"b":null,"c":2}})");
  EXPECT_EQ(merge(R"({"a":{"b":1}})", R"({"a":5})").dump(), R"({"a":5})");
  EXPECT_EQ(merge(R"({"z":1,"a":2})", R"({"m":3,"z":4})").dump(), R"({"z":4,"a":2,"m":3})");  // order kept
  EXPECT_EQ(merge(R"({"a":1})", R"({})").dump(), R"({"a":1})");
  // Unless both sides are objects, the second replaces the first whole.
  EXPECT_EQ(merge(R"([1])", R"({"a":1})").dump(), R"({"a":1})");
  EXPECT_EQ(merge(R"({"a":1})", R"([2])").dump(), R"([2])");
}

TEST(JsonStrict, RepeatedKeysAreRefusedAtAnyDepth) {
  // Key names are compared within one object only: the four uses of a sit in four different
  // objects.
  EXPECT_TRUE(wd::parse_json_strict(R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})").ok());
  auto top = wd::parse_json_strict(R"({"a":1,"a":2})");
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error().message, "the key \"a\" appears twice");
  EXPECT_FALSE(wd::parse_json_strict(R"([{"x":{"k":1,"k":1}}])").ok());
  EXPECT_FALSE(wd::parse_json_strict("{").ok());
}

TEST(JsonText, PrettyFormAndNonUtf8Strings) {
  Json doc = Json::parse(R"({"b":{},"a":[],"c":{"x":[1,"é"]}})");
  EXPECT_EQ(wd::json_pretty(doc), "{\n  \"b\": {},\n  \"a\": [],\n  \"c\": {\n    \"x\": [\n      1,\n      \"é\"\n    ]\n  }\n}");
  // Starts false, so a true afterwards can only come from the call.
  bool replaced = false;
  std::string text = wd::json_pretty(Json{{"path", "/home/a\xff.mp4"}}, &replaced);
  EXPECT_TRUE(replaced);
  EXPECT_NE(text.find("a\xEF\xBF\xBD.mp4"), std::string::npos);
}
