/*
 * Checks how an asset answer is put together from a status, a type, a body and extra headers, and
 * what becomes of it when a value can't stand in a header. The type and the extras are held to the
 * same rule, and one bad value discards everything.
 */
#include "wd-app/http_response.h"

#include <gtest/gtest.h>

namespace wd {
namespace {

TEST(AssetResponse, CarriesTheThreeFixedHeadersThenTheExtrasInOrder) {
  auto r = asset_response_headers(206, "video/mp4", "abc", {{"Accept-Ranges", "bytes"}, {"Content-Range", "bytes 0-2/9"}});
  EXPECT_EQ(r.status, 206);
  std::vector<HttpHeader> want{{"Content-Type", "video/mp4"},
                               {"Cache-Control", "no-cache"},
                               {"X-Content-Type-Options", "nosniff"},
                               {"Accept-Ranges", "bytes"},
                               {"Content-Range", "bytes 0-2/9"}};
  EXPECT_EQ(r.headers, want);
  EXPECT_EQ(r.body, "abc");
  EXPECT_EQ(*r.header("content-range"), "bytes 0-2/9");
}

TEST(AssetResponse, AnyBadValueEmptiesTheWholeAnswer) {
  for (std::string bad : {std::string("a\nb"), std::string("caf\xC3\xA9"), std::string("\x7f"), std::string("x\r")}) {
    auto extra = asset_response_headers(404, "text/plain", "body", {{"X-A", bad}});
    auto type = asset_response_headers(404, bad, "body");
    for (const auto& r : {extra, type}) {
      // The given 404 is lost as well: an emptied answer has status 200.
      EXPECT_EQ(r.status, 200);
      EXPECT_TRUE(r.headers.empty());
      EXPECT_TRUE(r.body.empty());
    }
  }
  // A tab is allowed, so the three fixed headers and this one make four.
  EXPECT_EQ(asset_response_headers(200, "text/plain", "", {{"X-Tab", "a\tb"}}).headers.size(), 4u);
}

}  // namespace
}  // namespace wd
