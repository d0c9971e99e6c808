/*
 * Checks how a file path becomes an address a page can load and how it is read back. The path is
 * percent-encoded byte by byte and put after a base and "/__file/"; decoding gives no value for a
 * bad escape or unacceptable text. The base is passed in or taken from a shared setting.
 */
#include "wd-app/file_urls.h"

#include <gtest/gtest.h>

namespace wd {
namespace {

TEST(FileUrls, EncodesEveryByteButThePlainOnesAndKeepsTheLeadingSlash) {
  // The path's own leading slash follows the separator's, hence the double slash; with one
  // dropped, decoding would give a relative path.
  EXPECT_EQ(path_to_page_url("http://127.0.0.1:4000/k", "/home/ann/My Clip #1.mp4"),
            "http://127.0.0.1:4000/k/__file//home/ann/My%20Clip%20%231.mp4");
  EXPECT_EQ(encode_file_path("a-b._~/Z9"), "a-b._~/Z9");
  EXPECT_EQ(encode_file_path("%+?&=\\:"), "%25%2B%3F%26%3D%5C%3A");
  EXPECT_EQ(encode_file_path("\xC3\xA9"), "%C3%A9");  // é, upper-case hex
}

TEST(FileUrls, RoundTripsNonAsciiAndReservedBytes) {
  const std::string paths[] = {
      "/home/ann/Vidéos/été 2024/clip.mp4",
      "/tmp/%41%zz+plus?query#frag&amp;=;,'\"<>\\back\\slash.mov",
      "/srv/日本語/😀 emoji.webm",
      "/a//double/./dot/../x.png",
      std::string("/ctrl\x01\x1f\x7f.wav"),
  };
  for (const auto& p : paths) {
    std::string url = path_to_page_url("ostra-fenn://localhost", p);
    std::string_view rest = std::string_view(url).substr(std::string_view("ostra-fenn://localhost/__file/").size());
    for (unsigned char c : rest) EXPECT_TRUE(c > 32 && c < 127) << p;
    // The second path holds a literal %41. Its percent sign goes out as %25, so one decode gives
    // %41 again and not "A".
    EXPECT_EQ(percent_decode_text(rest), p);
  }
  // Every single byte that decodes to UTF-8 text (all of ASCII but NUL) survives alone.
  for (int b = 1; b < 128; ++b) {
    std::string p(1, static_cast<char>(b));
    EXPECT_EQ(percent_decode_text(encode_file_path(p)), p) << b;
  }
}

TEST(FileUrls, PercentDecodeRefusesBadEscapesNulAndNonUtf8) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"fenn%3Asave", "fenn:save"}, {"a+b", "a+b"},      {"%3a%3A", "::"}, {"", ""},
      {"%", std::nullopt},          {"%4", std::nullopt}, {"%zz", std::nullopt},
      {"ab%G1", std::nullopt},      {"%00", std::nullopt}, {"%FF", std::nullopt},
      {"%C3", std::nullopt},        {"%ED%A0%80", std::nullopt},  // a UTF-16 surrogate
      {"%C0%AF", std::nullopt},                                   // overlong "/"
  };
  // A plus stays a plus, unlike in form data. %C3 is a valid escape but only half a character, so
  // the decoded bytes are checked too.
  for (const auto& c : cases) EXPECT_EQ(percent_decode_text(c.in), c.out) << c.in;
}

TEST(FileUrls, BaseIsSharedAndLosesItsTrailingSlash) {
  // Saved and put back at the end, since later tests in this process would otherwise build
  // addresses on this base.
  std::string before = file_url_base();
  EXPECT_EQ(page_origin("ostra-fenn"), "ostra-fenn://localhost");
  set_file_url_base("http://127.0.0.1:5/key/");
  EXPECT_EQ(path_to_page_url("/x.mp4"), "http://127.0.0.1:5/key/__file//x.mp4");
  set_file_url_base(before);
}

}  // namespace
}  // namespace wd
