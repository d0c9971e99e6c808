// The version file, release notes, version numbers and feed addresses: pure tables.
#include <gtest/gtest.h>

#include <string>

#include "wd-updates/feed.h"
#include "wd-updates/text.h"
#include "wd-updates/version.h"

namespace wd {
namespace {

// 64 bytes encode to 88 characters: 86 that carry data and a closing "==".
const std::string kSha = base64_encode(std::string(64, '\x5a'));

Url folder(const std::string& text = "https://fenn.example.com/updates/") { return *parse_feed_address(text); }

// Each value goes into the YAML as it stands, so a caller can pass quotes, a tag or a list. The
// extra text comes right after the first files entry and may add another entry or a new top-level
// key.
std::string version_file(const std::string& version = "0.3.0", const std::string& url = "update-0.3.0.exe",
                         const std::string& size = "1000", const std::string& sha = kSha,
                         const std::string& extra = "") {
  return "version: " + version + "\nfiles:\n  - url: " + url + "\n    sha512: " + sha + "\n    size: " + size + "\n" +
         extra;
}

TEST(VersionFile, ReadsAGoodFile) {
  auto feed = parse_version_file(version_file("  0.3.0  "), folder(), ".exe");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->version, "0.3.0");
  EXPECT_EQ(feed->url.text(), "https://fenn.example.com/updates/update-0.3.0.exe");
  EXPECT_EQ(feed->sha512, kSha);
  EXPECT_EQ(feed->size, 1000u);
  EXPECT_TRUE(feed->notes.is_null());
}

TEST(VersionFile, SizeLimitIsInclusive) {
  std::string base = version_file();
  // The filler is a YAML comment, so only the length changes: "# " and the newline take 3 bytes,
  // the x's the rest. One more blank is then enough to refuse the same content.
  std::string exact = base + "# " + std::string(65536 - base.size() - 3, 'x') + "\n";
  ASSERT_EQ(exact.size(), 65536u);
  EXPECT_TRUE(parse_version_file(exact, folder(), ".exe"));
  EXPECT_FALSE(parse_version_file(exact + " ", folder(), ".exe"));
}

TEST(VersionFile, VersionRules) {
  // The feed is stricter than parse_version, which does read a suffix such as "-beta.1". The "~"
  // is YAML's null.
  for (const char* bad : {"0.3.0-beta.1", "0.3", "0.3.0.1", "1234567.0.0", "v0.3.0", "\"\"", "1", "~"})
    EXPECT_FALSE(parse_version_file(version_file(bad), folder(), ".exe")) << bad;
  EXPECT_TRUE(parse_version_file(version_file("\"0.3.0\""), folder(), ".exe"));
}

// The size must be a YAML integer from 1 to 419430400 (400 MiB); quoted digits are text and
// refused. Hex 0x0C and octal 0o14 both give 12, while 012 is decimal 12 and not octal 10. The
// long row of nines is beyond 64 bits and must be refused, not wrapped round.
TEST(VersionFile, SizeForms) {
  struct Case {
    const char* size;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"1", true, 1},          {"419430400", true, 419430400}, {"0", false, 0},   {"419430401", false, 0},
      {"-1", false, 0},        {"1.5", false, 0},             {"1e3", false, 0}, {"\"12\"", false, 0},
      {"'12'", false, 0},      {"+12", true, 12},             {"0x0C", true, 12}, {"0o14", true, 12},
      {"012", true, 12},       {"1_000", false, 0},           {"twelve", false, 0}, {"!!int 12", true, 12},
      {"99999999999999999999", false, 0}, {"[12]", false, 0},
  };
  for (const auto& c : cases) {
    auto feed = parse_version_file(version_file("0.3.0", "update-0.3.0.exe", c.size), folder(), ".exe");
    EXPECT_EQ(feed.has_value(), c.ok) << c.size;
    if (feed && c.ok) {
      EXPECT_EQ(feed->size, c.value) << c.size;
    }
  }
}

// The right length is not enough: 88 characters without padding decode to 66 bytes, as in the row
// of A's and the 63 bytes with "AAAA" behind them. The "!" row has 88 characters too, but one is
// outside the alphabet.
TEST(VersionFile, DigestMustBeCanonicalBase64OfSixtyFourBytes) {
  std::string canonical_tail_broken = kSha;
  // 64 bytes are 21 groups of three and one byte over, so index 85 holds that byte's last two bits
  // and four that must be zero; "b" is 27, binary 011011, which breaks this.
  canonical_tail_broken[85] = 'b';  // sets bits after the last byte
  for (const std::string& bad : {kSha.substr(1), kSha + "A", canonical_tail_broken, std::string(88, 'A'),
                                 "!" + kSha.substr(1), base64_encode(std::string(63, 'x')) + "AAAA"})
    EXPECT_FALSE(parse_version_file(version_file("0.3.0", "update-0.3.0.exe", "1000", bad), folder(), ".exe")) << bad;
}

TEST(VersionFile, FilesListRules) {
  const Url f = folder();
  EXPECT_FALSE(parse_version_file("version: 0.3.0\nfiles: []\n", f, ".exe"));
  EXPECT_FALSE(parse_version_file("version: 0.3.0\nfiles:\n  - sha512: " + kSha + "\n    size: 1\n", f, ".exe"));
  EXPECT_FALSE(parse_version_file("- 1\n- 2\n", f, ".exe"));
  EXPECT_FALSE(parse_version_file("version: [\n", f, ".exe"));
  // Both documents are good on their own, so what refuses the file is that there are two.
  EXPECT_FALSE(parse_version_file(version_file() + "---\n" + version_file(), f, ".exe"));
  // Only the first entry counts: a broken second one is never looked at.
  EXPECT_TRUE(parse_version_file(version_file() + "  - url: 7\n", f, ".exe"));
  // A tag is looked through.
  EXPECT_TRUE(parse_version_file("version: !v 0.3.0\nfiles: !list\n  - url: x.exe\n    sha512: " + kSha +
                                     "\n    size: 5\n",
                                 f, ".exe"));
}

TEST(VersionFile, InstallerAddressJoinsAtTheFeedsOrigin) {
  // The joined address must keep the feed's scheme, host and port, but "../x.exe" may leave its
  // folder. "Setup.EXE" passes because the ending is compared without case, and even a bare "?" is
  // refused. The "#top" has no blank before it, so YAML keeps it as part of the value and it
  // reaches the address check.
  struct Case {
    const char* url;
    const char* joined;  // null: refused
  } cases[] = {
      {"update-0.3.0.exe", "https://fenn.example.com/updates/update-0.3.0.exe"},
      {"../x.exe", "https://fenn.example.com/x.exe"},
      {"\\x.exe", "https://fenn.example.com/x.exe"},
      {"/other/Setup.EXE", "https://fenn.example.com/other/Setup.EXE"},
      {"https://FENN.example.com:443/a/./b/../x.exe", "https://fenn.example.com/a/x.exe"},
      {"//fenn.example.com/x.exe", "https://fenn.example.com/x.exe"},
      {"a%20b.exe", "https://fenn.example.com/updates/a%20b.exe"},
      {"\"a b.exe\"", "https://fenn.example.com/updates/a%20b.exe"},
      {"https://other.example.com/x.exe", nullptr},
      {"https://fenn.example.com:8443/x.exe", nullptr},
      {"http://fenn.example.com/updates/x.exe", nullptr},
      {"//other.example.com/x.exe", nullptr},
      {"x.exe?v=1", nullptr},
      {"x.exe?", nullptr},
      {"x.exe#top", nullptr},
      {"x.zip", nullptr},
      {"x.exe/", nullptr},
      {"javascript:alert(1)//.exe", nullptr},
      {"file:///etc/x.exe", nullptr},
      {"https://user@fenn.example.com/x.exe", "https://user@fenn.example.com/x.exe"},
  };
  for (const auto& c : cases) {
    auto feed = parse_version_file(version_file("0.3.0", c.url), folder(), ".exe");
    if (!c.joined) {
      EXPECT_FALSE(feed) << c.url;
    } else {
      ASSERT_TRUE(feed) << c.url;
      EXPECT_EQ(feed->url.text(), c.joined) << c.url;
    }
  }
}

// A fault in the notes doesn't fail the file, so the update can still be offered without them. The
// last row has a good title, but a list used as a mapping key spoils the whole block.
TEST(VersionFile, NotesThatBreakRulesOnlyBecomeNull) {
  for (const char* notes : {"", "notes: [1, 2]\n", "notes:\n  summary: hi\n", "notes:\n  title: \"   \"\n",
                            "notes:\n  title: 12\n", "notes:\n  ? [a]\n  : b\n  title: x\n"}) {
    auto feed = parse_version_file(version_file("0.3.0", "u.exe", "1", kSha, notes), folder(), ".exe");
    ASSERT_TRUE(feed) << notes;
    EXPECT_TRUE(feed->notes.is_null()) << notes;
  }
}

TEST(VersionFile, AliasBombGivesNoNotesInsteadOfAHugeTree) {
  // a holds ten x's and each letter up to j repeats the one before it ten times, so j stands for
  // 10 to the power of 10 items in a few hundred bytes.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; ++c, ++prev)
    bomb += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
            ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  // The title alone would make good notes; the alias to j is what drops them.
  std::string notes = "notes:\n  title: Big\n  also: *j\n";
  auto feed = parse_version_file(bomb + version_file("0.3.0", "u.exe", "1", kSha, notes), folder(), ".exe");
  ASSERT_TRUE(feed);
  EXPECT_TRUE(feed->notes.is_null());
}

TEST(ReleaseNotes, KeysCapsAndDropping) {
  std::string highlights;
  // Entry 2 gets a blank title. The cap of six applies before such entries are dropped, so T1 and
  // T3 to T6 remain and T7 doesn't move up.
  for (int i = 1; i <= 7; ++i)
    highlights += "    - {icon: \" i" + std::to_string(i) + " \", title: \"" + (i == 2 ? " " : "T" + std::to_string(i)) +
                  "\", body: b}\n";
  std::string also;
  // Item 1 is blank and item 3 a number, so both drop out; a10 and a11 fall beyond the cap.
  for (int i = 0; i < 12; ++i) also += i == 1 ? "    - \"  \"\n" : i == 3 ? "    - 5\n" : "    - a" + std::to_string(i) + "\n";
  // Once its first four bytes are one character, the title has 127 characters. The cut to 120
  // leaves that one and 119 x's; counting bytes would leave 116 x's, UTF-16 units 118.
  std::string title(130, 'x');
  title.replace(0, 4, "\xF0\x9F\x8E\xAC");  // one character outside the BMP
  // The date is trimmed before it is cut to ten characters: cutting first would count the leading
  // blank and give "2026-01-0".
  std::string text = "notes:\n  title: \"" + title + "\"\n  date: \" 2026-01-021 \"\n  highlights:\n" + highlights +
                     "    - not a mapping\n  also:\n" + also + "  fixes: nope\n";
  auto feed = parse_version_file(version_file("0.3.0", "u.exe", "1", kSha, text), folder(), ".exe");
  ASSERT_TRUE(feed);
  const Json& n = feed->notes;
  ASSERT_TRUE(n.is_object());
  std::vector<std::string> keys;
  for (auto it = n.begin(); it != n.end(); ++it) keys.push_back(it.key());
  // The expected order isn't alphabetical, so Json has to keep the order of insertion. The missing
  // summary and the "fixes" that is no list still get their keys, with empty values.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "date", "title", "summary", "highlights", "also", "fixes"}));
  EXPECT_EQ(n["version"], "0.3.0");
  EXPECT_EQ(n["date"], "2026-01-02");
  EXPECT_EQ(n["title"], "\xF0\x9F\x8E\xAC" + std::string(119, 'x'));  // 120 characters
  EXPECT_EQ(n["summary"], "");
  ASSERT_EQ(n["highlights"].size(), 5u);  // the first six, less the one without a title
  EXPECT_EQ(n["highlights"][0].dump(), R"({"icon":"i1","title":"T1","body":"b"})");
  EXPECT_EQ(n["highlights"][4]["title"], "T6");
  EXPECT_EQ(n["also"], Json::parse(R"(["a0","a2","a4","a5","a6","a7","a8","a9"])"));
  EXPECT_EQ(n["fixes"], Json::array());
}

TEST(Text, TrimAndShortenCountCharacters) {
  // The outer bytes include an ideographic space and a no-break space, which both count as blanks;
  // the blank between a and b stays.
  EXPECT_EQ(trim_unicode("\xE3\x80\x80 a b\xC2\xA0\t"), "a b");
  EXPECT_EQ(first_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(trimmed_capped("   ", 5), "");
}

TEST(Versions, ParseTable) {
  // A suffix after a hyphen is allowed, but not an empty one, an underscore or a "+" part. The
  // long suffix has only letters, so its length alone refuses it.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"0.3.0", true},      {" 0.3.0 ", true},   {"007.0.1", true},  {"1.2.3-beta.1", true},
               {"1.2.3-", false},    {"1.2", false},      {"1.2.3.4", false}, {"1234567.0.0", false},
               {"v1.2.3", false},    {"1.2.3+b", false},  {"1.2.3-b_1", false}, {"1..3", false},
               {"1.2.3-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text).has_value(), c.ok) << c.text;
  auto v = parse_version("007.0.1-rc.1");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 7u);
  EXPECT_EQ(v->pre, "rc.1");
}

TEST(Versions, OrderTable) {
  // The order tells how a stands to b. The three numbers compare by value, so 1.2.10 is newer than
  // 1.2.9, but suffixes compare as text: in "beta.10" and "beta.9" the "1" sorts before the "9",
  // and capital "R" sorts before small "b". "1.2" lacks its third number, so it can't be ranked.
  struct Case {
    const char *a, *b;
    VersionOrder order;
  } cases[] = {
      {"1.2.10", "1.2.9", VersionOrder::newer},        {"1.2.3", "1.2.3-beta", VersionOrder::newer},
      {"1.2.3-beta.10", "1.2.3-beta.9", VersionOrder::older}, {"1.2.3", "01.2.3", VersionOrder::equal},
      {"1.2", "1.2.3", VersionOrder::incomparable},    {"1.2.3-RC1", "1.2.3-beta", VersionOrder::older},
      {"1.2.3-beta", "1.2.3-beta.1", VersionOrder::older}, {"2.0.0", "10.0.0", VersionOrder::older},
      {"0.2.0", "0.2.0", VersionOrder::equal},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(FeedAddress, Table) {
  struct Case {
    const char* text;
    const char* folder;  // null: refused
  } cases[] = {
      {"https://fenn.example.com/updates", "https://fenn.example.com/updates/"},
      {"HTTPS://Fenn.Example.COM:443/u/", "https://fenn.example.com/u/"},
      {"https://fenn.example.com", "https://fenn.example.com/"},
      {"https://127.0.0.1:8443/feed", "https://127.0.0.1:8443/feed/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"http://fenn.example.com/updates/", nullptr},
      {"https://me@fenn.example.com/", nullptr},
      {"https://:pw@fenn.example.com/", nullptr},
      {"https://fenn.example.com/?q", nullptr},
      {"https://fenn.example.com/#f", nullptr},
      {"https:///updates", "https://updates/"},
      {"https://", nullptr},
      {"not a url", nullptr},
      {"https://exa mple.com/", nullptr},
      {"https://fenn.example.com:99999/", nullptr},
      {"https://b\xC3\xBC.example/", nullptr},
      {"https://256.0.0.1/", nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_feed_address(c.text);
    if (!c.folder) {
      EXPECT_FALSE(url) << c.text;
    } else {
      ASSERT_TRUE(url) << c.text;
      EXPECT_EQ(url->text(), c.folder) << c.text;
    }
  }
}

}  // namespace
}  // namespace wd
