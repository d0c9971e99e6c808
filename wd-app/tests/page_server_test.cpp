/*
 * Sends requests through serve_page_or_file, which answers from a PageSet's tables or, for
 * "/__file/" addresses, from the disk if the given check allows the path. Page texts are rewritten
 * on their way out. A range of a local file comes back as bytes in the body, a whole one as an
 * open file with its length. The disk tests share a fixture with an allowed folder and a video of
 * ten million bytes, and turn paths into addresses with path_to_page_url, so encoding and decoding
 * are tested together.
 */
#include "wd-app/page_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "wd-app/file_urls.h"
#include "wd-core/testing/temp_dir.h"

namespace wd {
namespace {

// Holds the text that the drag rewrite looks for, so an unchanged body shows that images are left
// alone.
const std::string kPng = "\x89PNG\r\n\x1a\n-webkit-app-region:";

PageSet sample_pages() {
  // Static, so the text outlives this function whether a table entry copies it or only points at
  // it.
  static const std::string html =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"connect-src 'none'\"><div style=\"-webkit-app-region: drag\">";
  PageSet p;
  p.table = {{"index.html", html},
             {"app.css", ".bar{-webkit-app-region: drag;} .b{-webkit-app-region:no-drag}"},
             {"app.js", "x = '-webkit-app-region: drag'; y = \"connect-src 'none'\";"},
             {"logo.png", kPng},
             {"fonts/DMSans.woff2", "wOF2"},
             {"fonts/OFL-DMSans.txt", "licence"},
             {"bad.css", "\xFF -webkit-app-region: drag"}};
  // index.html is in both lists; the table is asked first, so the added one is hidden.
  p.added = {{"wd-updates.css", ".u{}"}, {"index.html", "never served"}};
  return p;
}

HttpResponse get(const PageSet& pages, std::string_view uri, const char* method = "GET") {
  return serve_page_or_file({method, uri, std::nullopt}, pages, nullptr);
}

TEST(PageServer, ServesPageFilesWithTypesAndRewrites) {
  auto pages = sample_pages();
  // The scheme and host may be absent, and a query, a fragment or a doubled slash doesn't change
  // which page is meant.
  for (const char* uri : {"ostra-fenn://localhost/index.html?x=1", "ostra-fenn://localhost//index.html", "/index.html#top"}) {
    auto r = get(pages, uri);
    EXPECT_EQ(r.status, 200) << uri;
    EXPECT_EQ(*r.header("Content-Type"), "text/html; charset=utf-8");
    // Under connect-src 'none' the page couldn't fetch from its own origin, so the rule becomes
    // 'self'.
    EXPECT_EQ(r.body,
              "<meta http-equiv=\"Content-Security-Policy\" content=\"connect-src 'self'\"><div style=\"--app-region: drag\">");
    EXPECT_EQ(r.headers.size(), 3u);
  }
  EXPECT_EQ(get(pages, "/app.css").body, ".bar{--app-region: drag;} .b{--app-region:no-drag}");
  // Scripts get the drag rewrite but not the page-rule one, which is for HTML only.
  EXPECT_EQ(get(pages, "/app.js").body, "x = '--app-region: drag'; y = \"connect-src 'none'\";");
  EXPECT_EQ(get(pages, "/logo.png").body, kPng);
  EXPECT_EQ(get(pages, "/bad.css").body, "\xFF -webkit-app-region: drag");  // not UTF-8: unchanged
  EXPECT_EQ(*get(pages, "/fonts/DMSans.woff2").header("Content-Type"), "font/woff2");
  // An ending without a known page type is still served, as plain bytes.
  EXPECT_EQ(*get(pages, "/fonts/OFL-DMSans.txt").header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(get(pages, "/wd-updates.css").body, ".u{}");
  EXPECT_EQ(get(pages, "/index.html", "HEAD").status, 200);
}

TEST(PageServer, RefusesUnknownNamesAndOtherMethods) {
  auto pages = sample_pages();
  // The method is judged before the address: a POST with the broken escape %zz gets 405, the same
  // escape with GET gets 404. An encoded NUL and a byte that isn't UTF-8 also get 404, and page
  // names are case-sensitive.
  struct Case {
    const char* method;
    const char* uri;
    int status;
  } cases[] = {
      {"GET", "/", 404},         {"GET", "", 404},          {"GET", "/nope.html", 404},
      {"GET", "/INDEX.html", 404}, {"POST", "/index.html", 405}, {"PUT", "/__file//x.png", 405},
      {"POST", "/__ipc/%zz", 405}, {"GET", "/__file/%zz.png", 404}, {"GET", "/__file/%00.png", 404},
      {"GET", "/__file/%FF.png", 404},
  };
  for (const auto& c : cases) {
    auto r = get(pages, c.uri, c.method);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.uri;
    EXPECT_EQ(*r.header("Content-Type"), "text/plain");
    EXPECT_TRUE(r.body.empty());
  }
}

// Only the last ending of the file's own name counts, in any letter case. A dot in a folder's name
// doesn't count, nor does the leading dot of ".png". No type means that the file isn't served, as
// with .mkv.
TEST(PageServer, MimeTypesOfLocalFiles) {
  struct Case {
    const char* path;
    std::optional<std::string_view> type;
  } cases[] = {
      {"/a/clip.MOV", "video/quicktime"}, {"/a/b.c/pic.JPeG", "image/jpeg"}, {"/x.mp4", "video/mp4"},
      {"/x.m4a", "audio/mp4"},            {"/x.mkv", std::nullopt},          {"/a/", std::nullopt},
      {"/a/..", std::nullopt},            {"/a/.png", std::nullopt},         {"/a/png", std::nullopt},
      {"/a.png/dir", std::nullopt},       {"/x.p\xFFng", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

// Both ends are inclusive and an answer holds at most 2 MiB, 2,097,152 bytes, so a start of 5 ends
// at 2,097,156 at the latest. A suffix counts from the end: -100 of 10,000,000 starts at
// 9,999,900, and one longer than the file starts at 0. Of several ranges only the first is used.
TEST(RangeParser, FollowsTheRangeTable) {
  constexpr uint64_t len = 10'000'000;
  struct Case {
    const char* value;
    uint64_t len;
    std::optional<std::pair<uint64_t, uint64_t>> range;
  } cases[] = {
      {"bytes=0-", len, std::pair<uint64_t, uint64_t>{0, 2'097'151}},
      {"bytes=9999990-", len, std::pair<uint64_t, uint64_t>{9'999'990, 9'999'999}},
      {"bytes=-100", len, std::pair<uint64_t, uint64_t>{9'999'900, 9'999'999}},
      {"bytes=-20000000", len, std::pair<uint64_t, uint64_t>{0, 2'097'151}},
      {"bytes=0-99, 200-299", len, std::pair<uint64_t, uint64_t>{0, 99}},
      {"bytes= 5-9 ", len, std::pair<uint64_t, uint64_t>{5, 9}},
      {"bytes=5-99999999999", len, std::pair<uint64_t, uint64_t>{5, 2'097'156}},
      {"bytes=3-3", 4, std::pair<uint64_t, uint64_t>{3, 3}},
      {"bytes=-4", UINT64_MAX - 226, std::pair<uint64_t, uint64_t>{UINT64_MAX - 230, UINT64_MAX - 227}},
      {"bytes=0-", UINT64_MAX, std::pair<uint64_t, uint64_t>{0, 2'097'151}},
      {"bytes=10000000-", len, std::nullopt},
      {"bytes=9-5", len, std::nullopt},
      {"items=0-", len, std::nullopt},
      {"Bytes=0-", len, std::nullopt},
      {"bytes=", len, std::nullopt},
      {"bytes=5", len, std::nullopt},
      {"bytes=a-5", len, std::nullopt},
      {"bytes=5-x", len, std::nullopt},
      {"bytes=-0", len, std::nullopt},
      {"bytes=-", len, std::nullopt},
      {"bytes=+5-", len, std::nullopt},
      {"bytes=18446744073709551616-", len, std::nullopt},
      {"bytes=18446744073709551615-", len, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=,0-5", len, std::nullopt},
  };
  // The rows near UINT64_MAX guard against wrapping: adding 2 MiB to such a start would overflow.
  // With a length of UINT64_MAX - 226 the last four bytes still end at length - 1. A start of 2^64
  // doesn't fit the type and is refused.
  for (const auto& c : cases) {
    auto r = parse_range(c.value, c.len);
    // Must stop here on a mismatch, because the expected range is dereferenced below.
    ASSERT_EQ(r.has_value(), c.range.has_value()) << c.value;
    if (r) {
      EXPECT_EQ(std::make_pair(r->start, r->end), *c.range) << c.value;
    }
  }
}

class LocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    allowed_dir = (dir.path() / "allowed").string();
    std::filesystem::create_directories(allowed_dir);
    big.resize(10'000'000);
    // The bytes vary with their position, so a body cut at the wrong offset would differ from the
    // expected slice.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The space and the accented letter make the path depend on correct URL encoding.
    video = dir.write("allowed/big video é.mp4", big);
  }

  // The slash after the folder keeps a sibling such as "allowed2" from passing. The lambda reads
  // allowed_dir when it is called, so it may be set up before SetUp fills that in.
  FileAllowed allow = [this](const std::string& p) { return p.rfind(allowed_dir + "/", 0) == 0; };

  HttpResponse fetch(const std::string& path, std::optional<std::string_view> range = std::nullopt) {
    std::string uri = path_to_page_url("ostra-fenn://localhost", path);
    return serve_page_or_file({"GET", uri, range}, PageSet{}, allow);
  }

  test::TempDir dir;
  std::string allowed_dir;
  std::string big;
  std::string video;
};

// The loopback origin is added to the image, media and connect rules, while default-src stays as
// it was. Only HTML is changed: the stylesheet keeps its "blob: file:" text.
TEST(PageServer, HtmlPagesMayLoadLocalFilesFromTheLoopbackServer) {
  const std::string csp =
      "default-src 'self'; img-src 'self' data: blob: file:; media-src 'self' blob: file:; connect-src 'none'";
  PageSet p;
  p.table = {{"index.html", csp}, {"a.css", "x{background:url(blob: file:)}"}};
  auto r = serve_page_or_file({"GET", "/index.html", std::nullopt}, p, nullptr, "http://127.0.0.1:4711");
  EXPECT_EQ(r.body,
            "default-src 'self'; img-src 'self' data: blob: file: http://127.0.0.1:4711; media-src 'self' blob: file: "
            "http://127.0.0.1:4711; connect-src 'self' http://127.0.0.1:4711");
  EXPECT_EQ(serve_page_or_file({"GET", "/a.css", std::nullopt}, p, nullptr, "http://127.0.0.1:4711").body,
            "x{background:url(blob: file:)}");
  // The path after the host is cut off, since a policy source names an origin here. The app's own
  // scheme gives an empty origin, and so adds nothing.
  EXPECT_EQ(origin_of_base("http://127.0.0.1:4711/0123abcd"), "http://127.0.0.1:4711");
  EXPECT_EQ(origin_of_base("ostra-fenn://localhost"), "");
}

TEST_F(LocalFiles, RangesOnATenMegabyteVideo) {
  auto first = fetch(video, "bytes=0-");
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(*first.header("Content-Type"), "video/mp4");
  EXPECT_EQ(*first.header("Content-Range"), "bytes 0-2097151/10000000");
  EXPECT_EQ(*first.header("Accept-Ranges"), "bytes");
  // The header's last byte, 2097151, is inclusive, so the body is one byte longer than that
  // number.
  EXPECT_EQ(first.body, big.substr(0, 2'097'152));

  auto tail = fetch(video, "bytes=9999990-");
  EXPECT_EQ(tail.body, big.substr(9'999'990));
  EXPECT_EQ(*tail.header("Content-Range"), "bytes 9999990-9999999/10000000");
  EXPECT_EQ(fetch(video, "bytes=-100").body, big.substr(9'999'900));
  EXPECT_EQ(fetch(video, "bytes=0-99, 200-299").body, big.substr(0, 100));

  // A range past the end and a malformed one get the same 416. The star form of Content-Range
  // tells the client the real size, so it can ask again.
  for (const char* bad : {"bytes=10000000-", "items=0-", "bytes=5", "bytes=x-"}) {
    auto r = fetch(video, bad);
    EXPECT_EQ(r.status, 416) << bad;
    EXPECT_EQ(*r.header("Content-Type"), "video/mp4");
    EXPECT_EQ(*r.header("Content-Range"), "bytes */10000000");
    EXPECT_TRUE(r.body.empty());
  }
  // A Range value with bytes a header can't hold counts as no Range: the whole file.
  auto whole = fetch(video, "bytes=0-\n");
  EXPECT_EQ(whole.status, 200);
  ASSERT_TRUE(whole.file);
  EXPECT_EQ(whole.file->length, big.size());
}

// What a whole-file answer sends: the open file from its start to the length it had.
std::string sent_file(const HttpResponse& r) {
  // Without an open file the answer's bytes are all in the body.
  if (!r.file) return r.body;
  std::string out(r.file->length, '\0');
  // pread takes its own offset and leaves the descriptor's position alone. It may return fewer
  // bytes than asked for, so the text is cut to what came, and to nothing on failure.
  ssize_t n = ::pread(r.file->fd, out.data(), out.size(), 0);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// The peak of this process's resident memory since the last reset.
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  // The line reads like "VmHWM:  1234 kB". Six characters skip the label, and stol skips the
  // blanks and stops at the unit. Without such a line the result is -1.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST_F(LocalFiles, AWholeFileIsSentAsItIsReadNeverHeldInMemory) {
  // 512 MiB, all of it a hole but for a mark at the end.
  const uint64_t size = 512ull << 20;
  std::string path = allowed_dir + "/long take.mov";
  {
    // Each stream is a temporary that closes at the end of its statement, so truncate works on a
    // finished file. It stretches the file to four bytes short of the size, and the appended mark
    // fills it up exactly.
    std::ofstream(path, std::ios::binary) << "";
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size - 4)), 0);
    std::ofstream(path, std::ios::binary | std::ios::app) << "last";
  }
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
  const long before = peak_rss_kib();
  auto r = fetch(path);
  const long peak = peak_rss_kib();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(*r.header("Accept-Ranges"), "bytes");
  EXPECT_TRUE(r.body.empty());
  ASSERT_TRUE(r.file);
  EXPECT_EQ(r.file->length, size);
  char tail[4];
  ASSERT_EQ(::pread(r.file->fd, tail, 4, static_cast<off_t>(size - 4)), 4);
  EXPECT_EQ(std::string(tail, 4), "last");
  // Where the peak can't be read, both values are -1 and the memory check is skipped.
  if (before > 0 && peak > 0) {
    // The limit is 64 MiB in KiB, an eighth of the file, so reading it whole into memory would go
    // well past it.
    EXPECT_LT(peak - before, 64 * 1024) << "KiB more at the peak";
  }
}

TEST_F(LocalFiles, WholeFilesSvgPolicyAndEmptyFiles) {
  // The upper-case ending is still served as image/png, and even this small file comes as an open
  // file.
  auto png = dir.write("allowed/p.PNG", "pixels");
  auto r = fetch(png);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(sent_file(r), "pixels");
  EXPECT_EQ(r.headers, (std::vector<HttpHeader>{{"Content-Type", "image/png"},
                                                {"Cache-Control", "no-cache"},
                                                {"X-Content-Type-Options", "nosniff"},
                                                {"Accept-Ranges", "bytes"}}));

  // An SVG can carry scripts, and the sandbox policy keeps them from running when it is opened as
  // a document. The policy has to be on the whole, the partial and the refused answer; 99 is past
  // the six bytes.
  auto svg = dir.write("allowed/d.svg", "<svg/>");
  for (std::optional<std::string_view> range : {std::optional<std::string_view>{}, std::optional<std::string_view>{"bytes=0-1"},
                                                std::optional<std::string_view>{"bytes=99-"}}) {
    auto s = fetch(svg, range);
    // Must hold before the fourth header is read by index.
    ASSERT_GE(s.headers.size(), 4u);
    EXPECT_EQ(s.headers[3], (HttpHeader{"Content-Security-Policy", "sandbox"}));
  }
  EXPECT_EQ(fetch(svg, "bytes=0-1").body, "<s");

  // An empty file can be fetched whole, but it has no byte 0, so any range on it is refused with a
  // size of 0.
  auto empty = dir.write("allowed/e.wav", "");
  EXPECT_EQ(fetch(empty).status, 200);
  EXPECT_EQ(fetch(empty, "bytes=0-").status, 416);
  EXPECT_EQ(*fetch(empty, "bytes=0-").header("Content-Range"), "bytes */0");
}

// The scheme's "/__file/" addresses are decoded once: each awkward name is its own file.
TEST_F(LocalFiles, NamesWithEscapesAreServedAsTheirOwnFiles) {
  // "k%20m.png" and "k m.png" exist side by side: decoding twice would turn the first into the
  // second. A plus must stay a plus and not become a space. Each file's content holds its own
  // name, so a mix-up shows in the body.
  for (const char* n : {"50%.png", "k%20m.png", "k m.png", "a#b.png", "what?.png", "r&d.png", "1+1.png",
                        "emoji \xF0\x9F\x8E\xAC.png"}) {
    auto p = dir.write(std::string("allowed/") + n, std::string("bytes of ") + n);
    auto r = fetch(p);
    EXPECT_EQ(r.status, 200) << n;
    EXPECT_EQ(sent_file(r), std::string("bytes of ") + n);
  }
}

TEST_F(LocalFiles, RefusesWhatTheRulesDoNotAllow) {
  auto outside = dir.write("outside/secret.png", "secret");
  auto mkv = dir.write("allowed/film.mkv", "mkv");
  auto text = dir.write("allowed/notes.txt", "notes");
  std::filesystem::create_symlink(outside, allowed_dir + "/link.png");
  // The link's name has a served ending but its target is a .txt, so judging by the name alone
  // would let it through.
  std::filesystem::create_symlink(text, allowed_dir + "/text.png");
  // The name says .mov and the target .mp4, so the answered type shows which of the two was used.
  std::filesystem::create_symlink(video, allowed_dir + "/alias.mov");
  std::filesystem::create_directories(allowed_dir + "/folder.mp4");
  // Nothing opens this FIFO for writing, so an ordinary blocking open for reading would wait
  // without end.
  ASSERT_EQ(::mkfifo((allowed_dir + "/pipe.mp4").c_str(), 0600), 0);

  // The ".." path and the links all begin with the allowed folder as plain text, so they would
  // pass the fixture's check if it were given the path as asked for.
  const std::string refused[] = {
      outside,                              // not allowed
      mkv,                                  // ending not served
      allowed_dir + "/link.png",            // link out of the allowed folder
      allowed_dir + "/text.png",            // link whose target has no served ending
      allowed_dir + "/../outside/secret.png",  // ".." out
      allowed_dir + "/missing.png",
      allowed_dir + "/folder.mp4",          // a folder
      allowed_dir + "/pipe.mp4",            // a FIFO must not hold the thread
      "allowed/p.png",                      // relative
  };
  // All refusals look alike, so the answer doesn't tell a forbidden file from a missing one. A
  // Range on a refused path gives 404, not 416.
  for (const auto& p : refused) {
    auto r = fetch(p, "bytes=0-");
    EXPECT_EQ(r.status, 404) << p;
    EXPECT_EQ(*r.header("Content-Type"), "text/plain");
    EXPECT_TRUE(r.body.empty());
  }
  // A link inside the allowed folder whose target is served and allowed answers with the
  // target's type.
  EXPECT_EQ(*fetch(allowed_dir + "/alias.mov", "bytes=0-0").header("Content-Type"), "video/mp4");
}

}  // namespace
}  // namespace wd
