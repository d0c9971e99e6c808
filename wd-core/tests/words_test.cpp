/*
 * Checks the text helpers against fixed inputs and outputs: the desktop wording, the time stamps
 * and the search for a free folder name. Wording is tested with a table here and with the case
 * file of the page tests, so both sides must agree. One test switches the time zone of the process
 * and puts it back, and the folder test works in a temporary folder of its own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>

#include "wd-core/testing/temp_dir.h"
#include "wd-core/free_name.h"
#include "wd-core/stamps.h"
#include "wd-core/words.h"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

// The rows cover whole-word matching, longer phrases before shorter ones, and key glyphs.
// Modifiers come out in the fixed order Ctrl, Alt, Shift whatever their order in the text, two
// Ctrl glyphs give one Ctrl+, and glyphs with no key right after them stay as they are.
TEST(DesktopWords, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Drag it to the Trash.", "Drag it to the Trash."},
      {"Move to Trash", "Move to Trash"},
      {"It went to your Mac\u2019s Trash", "It went to the Trash"},
      {"your Mac's Trash", "the Trash"},
      {"Open in Finder", "Open in the file manager"},
      {"Show in Finder", "Show in Folder"},
      {"Drop it into a chat, an email or a Finder folder.", "Drop it into a chat, an email or a folder."},
      {"Findered, Finder_x", "Findered, Finder_x"},
      {"this Mac", "this computer"},
      {"this Machine", "this Machine"},
      {"\u00e9this Mac", "\u00e9this computer"},  // a non-ASCII letter is a boundary
      // The longer row must come first, or the shorter one leaves "& Security" behind.
      {"Allow it in System Settings \u2192 Privacy & Security.", "Allow it in Settings \u2192 Privacy."},
      {"System Settings \u2192 Privacy", "Settings \u2192 Privacy"},
      {"Match my Mac", "Match my system"},
      {"Light, dark, or whatever your Mac is set to.", "Light, dark, or whatever your system is set to."},
      {"Keep your Mac awake, not the Mac mini", "Keep your computer awake, not the computer mini"},
      {"Press \u2325\u21e7R", "Press Alt+Shift+R"},
      {"\u21e7\u2318Z", "Ctrl+Shift+Z"},
      {"\u2318\u2303K", "Ctrl+K"},
      {"\u2318Return, \u2318Escape", "Ctrl+Return, Ctrl+Escape"},
      {"\u2318Space \u2318Delete \u23187", "Ctrl+Space Ctrl+Delete Ctrl+7"},
      {"\u2318v", "\u2318v"},
      {"\u2318 V", "\u2318 V"},
      {"ends in \u2318", "ends in \u2318"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string once = wd::to_windows_words(c.in);
    EXPECT_EQ(once, c.out) << c.in;
    // A second pass must change nothing, so text that is already reworded can go through again.
    EXPECT_EQ(wd::to_windows_words(once), once) << "again: " << c.in;
  }
  EXPECT_EQ(wd::to_windows_words(wd::RunsOnMac::yes, "Show in Finder \u2318K"), "Show in Finder \u2318K");
  EXPECT_EQ(wd::unknown_channel_error("core", "x:y"), "core doesn't know x:y.");
}

// The pages and the native side word things alike: the cases the page tests check
// (renderer/tests/kit/words-cases.json) come out the same here.
TEST(DesktopWords, SameAsThePages) {
  std::ifstream in(std::string(WD_SOURCE_DIR) + "/renderer/tests/kit/words-cases.json");
  ASSERT_TRUE(in) << "words-cases.json";
  auto cases = nlohmann::json::parse(in);
  // Guards against a file with few or no cases, where the loop below would pass without checking
  // much.
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) EXPECT_EQ(wd::to_windows_words(c[0].get<std::string>()), c[1].get<std::string>()) << c[0];
}

TEST(Stamps, Forms) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 31;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(wd::stamp_minutes(t), "20240131-0905");
  EXPECT_EQ(wd::stamp_seconds(t), "20240131-090507");
  using namespace std::chrono;
  // The extra 900 microseconds would round .123 up to .124, so the expected text proves they are
  // cut off.
  auto instant = sys_days{year{2024} / 1 / 31} + 9h + 5min + 7s + 123ms + 900us;
  EXPECT_EQ(wd::iso_time(instant), "2024-01-31T09:05:07.123Z");  // truncated, not rounded
  // One millisecond before the epoch: the count is negative, and cutting it towards zero would
  // give a time in 1970.
  EXPECT_EQ(wd::iso_time(sys_days{year{1969} / 12 / 31} + 23h + 59min + 59s + 999ms), "1969-12-31T23:59:59.999Z");
  EXPECT_TRUE(std::regex_match(wd::utc_stamp_now(), std::regex(R"(\d{8}-\d{6})")));
  EXPECT_TRUE(std::regex_match(wd::iso_time_now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

TEST(Stamps, LocalTimeTextInAKnownZone) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  using namespace std::chrono;
  // Hour 0 is written as 12 AM and, further down, hour 12 as 12 PM. Month, day and hour have no
  // leading zero; minutes and seconds do.
  EXPECT_EQ(wd::local_time_text(sys_days{year{2024} / 3 / 5} + 0h + 4min + 9s), "3/5/2024, 12:04:09 AM");
  EXPECT_EQ(wd::local_time_text(sys_days{year{2024} / 12 / 25} + 13h + 30min), "12/25/2024, 1:30:00 PM");
  EXPECT_EQ(wd::local_time_text(sys_days{year{2024} / 12 / 25} + 12h), "12/25/2024, 12:00:00 PM");
  // TZ belongs to the whole process and would leak into later tests. An unset TZ and an empty one
  // are not the same, so each case is restored in its own way.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(FreeName, TakesTheNextFreeNameAndStopsOnOtherErrors) {
  wd::test::TempDir dir;
  fs::create_directory(dir / "Clip");
  fs::create_directory(dir / "Clip-2");
  auto r = wd::free_name(dir.path(), "Clip");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->name, "Clip-3");
  EXPECT_TRUE(fs::is_directory(dir / "Clip-3"));
  auto fresh = wd::free_name(dir.path(), "New");
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh->name, "New");

  auto missing = wd::free_name(dir / "nope", "X");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().os_errno, ENOENT);
  EXPECT_FALSE(fs::exists(dir / "nope"));

  // Together with Full itself this takes 999 names, Full-2 to Full-999 being the other 998, after
  // which free_name gives up with an error.
  for (int n = 2; n <= 999; ++n) fs::create_directory(dir / ("Full-" + std::to_string(n)));
  fs::create_directory(dir / "Full");
  auto full = wd::free_name(dir.path(), "Full");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().message, "Too many folders named Full in " + dir.path().string() + ".");

  for (const char* bad : {"", ".", "..", "../escape", "a/b"}) {
    auto r2 = wd::free_name(dir.path(), bad);
    EXPECT_FALSE(r2.ok()) << bad;
  }
  // Had ../escape been accepted, its folder would have landed beside the test's own.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape"));
}
