#include <gtest/gtest.h>

#include "fenn-app/store/names.h"
#include "fenn-app/text.h"

namespace fenn {
namespace {

TEST(CleanProjectName, TrimsDropsControlsAndCapsAt120CodePoints) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Trip  ", "Trip"},
      {"\u3000Trip\u00a0", "Trip"},  // Unicode white space, not only ASCII
      {"Tr\x01ip\x7f\xc2\x85", "Trip"},  // C0, DEL and C1 controls dropped anywhere
      {"", "New video"},
      {" \t\n", "New video"},
      {std::string(200, 'a'), std::string(120, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_project_name(c.in), c.out) << c.in;
  // 120 code points, not bytes: a 2-byte letter is never cut in half.
  std::string long_e;
  for (int i = 0; i < 130; ++i) long_e += "\xc3\xa9";
  EXPECT_EQ(clean_project_name(long_e).size(), 240u);
}

TEST(SanitiseFileName, MakesSafeFolderNameParts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Trip: day 1?  ", "Trip day 1"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a b c d e f g h i j"},
      {"..", "New video"},
      {" . . ", "New video"},
      {"..hidden..", "hidden"},
      {"../../etc", "etc"},  // "/" becomes a blank: no name can climb out of its folder
      {"a\x01\x1f" "b", "a b"},
      {std::string(59, 'x') + " y", std::string(59, 'x')},  // cut at 60, then the blank trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(sanitise_file_name(c.in, "New video"), c.out) << c.in;
  EXPECT_EQ(sanitise_file_name(std::string(300, 'n'), "x").size(), 60u);
  // Bytes are bounded too, on a character boundary, and the cut is trimmed like any end.
  std::string four, three;
  for (int i = 0; i < 60; ++i) four += "\xF0\x9F\x98\x80", three += "\xE3\x81\x82";
  EXPECT_EQ(sanitise_file_name(four, "x"), four.substr(0, kMostNameBytes));
  EXPECT_EQ(sanitise_file_name(three, "x"), three);  // 180 bytes: not cut
  EXPECT_EQ(sanitise_file_name(four.substr(0, 196) + " .\xF0\x9F\x98\x80", "x"), four.substr(0, 196));
}

TEST(SplitFolderName, RecognisesTheStamp) {
  auto s = split_folder_name("20250304-1020 Trip");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->stamp, "20250304-1020");
  EXPECT_EQ(s->rest, "Trip");
  auto no_blank = split_folder_name("20250304-1020Trip");
  ASSERT_TRUE(no_blank);
  EXPECT_EQ(no_blank->rest, "Trip");
  EXPECT_EQ(split_folder_name("20250304-1020")->rest, "");
  for (const char* bad : {"My project", "2025030-10200 x", "20250304_1020 x", "20250304-102", "2025a304-1020"})
    EXPECT_FALSE(split_folder_name(bad)) << bad;
}

TEST(Rfc3339, ThreeFractionDigitsInUtc) {
  using namespace std::chrono;
  const system_clock::time_point t{milliseconds(1741083630123)};
  EXPECT_EQ(rfc3339_text(t), "2025-03-04T10:20:30.123Z");
  EXPECT_EQ(rfc3339_text(system_clock::time_point{milliseconds(-1)}), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(parse_rfc3339("2025-03-04T10:20:30.123Z"), t);
  EXPECT_EQ(parse_rfc3339("2025-03-04T11:20:30.123+01:00"), t);
  for (const char* bad : {"", "2025-03-04", "2025-13-04T10:20:30Z", "2025-03-04T10:20:30", "2025-03-04T10:20:30Zx"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(Text, LossyUtf8AndDisplayNames) {
  EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate, not UTF-8
  EXPECT_EQ(utf8_lossy("\xc3\xa9"), "\xc3\xa9");
  EXPECT_EQ(display_name("/a/b.mp4"), "b.mp4");
  EXPECT_EQ(display_name("/a/b/"), "b");
  EXPECT_EQ(display_name("/"), "/");
  EXPECT_EQ(display_name("/a/.."), "/a/..");
  EXPECT_EQ(display_name("/a/\xff.mp4"), "\xEF\xBF\xBD.mp4");
  const std::string id = new_uuid_v4();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_NE(id, new_uuid_v4());
}

}  // namespace
}  // namespace fenn
