#include <gtest/gtest.h>

#include <string>

#include "fenn-engine/project/base64.h"

namespace fenn {
namespace {

std::string text_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

TEST(Base64, StrictStandardAlphabet) {
  // The test vectors of RFC 4648, section 10.
  const std::pair<const char*, const char*> good[] = {
      {"", ""},         {"Zg==", "f"},     {"Zm8=", "fo"},     {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"},
  };
  for (auto [in, out] : good) {
    EXPECT_EQ(text_of(decode_base64(in)), out) << in;
    const std::string text = out;
    EXPECT_EQ(encode_base64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), in) << out;
  }
  EXPECT_EQ(*decode_base64("+/+/"), (std::vector<std::uint8_t>{0xfb, 0xff, 0xbf}));

  const char* bad[] = {
      "Zg",          // padding missing
      "Zg=",         // padding short
      "Zm9vYg",      // padding missing
      "Zm9v\nYmFy",  // a line break
      "Zm9v YmFy",   // a blank
      "Zg==Zm9v",    // padding inside
      "Z===",        // too much padding
      "=Zm9",        // padding first
      "Zm=v",        // padding before a character
      "Zh==",        // bits left over after the last byte
      "Zm9=",        // bits left over after the last byte
      "-_-_",        // the URL alphabet
      "Zm9v\xff",    // a byte outside ASCII
  };
  for (const char* in : bad) EXPECT_FALSE(decode_base64(in).has_value()) << in;
}

TEST(Base64, DataUrls) {
  EXPECT_EQ(text_of(decode_data_url("data:image/png;base64,Zm9v")), "foo");
  EXPECT_EQ(text_of(decode_data_url("data:image/jpeg;base64,Zm9v")), "foo");
  EXPECT_EQ(text_of(decode_data_url("data:image/;base64,")), "");  // the type is not looked at
  const char* bad[] = {
      "data:text/plain;base64,Zm9v",
      "data:image/png,Zm9v",
      "data:image/png;base64",
      "data:image/png;base64,Zm9",
      "data:image/png;base64,Zm9v,Zm9v",  // the rest after the first comma must be Base64
      "DATA:image/png;base64,Zm9v",
      "",
      ",Zm9v",
  };
  for (const char* in : bad) EXPECT_FALSE(decode_data_url(in).has_value()) << in;
}

}  // namespace
}  // namespace fenn
