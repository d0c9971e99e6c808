/*
 * Checks how the body of an IPC message becomes CallArgs and how handlers then read their
 * arguments. A body is a length, that many bytes of JSON, and the raw blobs, which "sizes" cuts
 * apart. Decoding either gives the arguments with their blobs or fails as a whole with one fixed
 * sentence. The accessors, in contrast, don't fail on a missing or unsuitable argument: they give
 * an empty or null value.
 */
#include <gtest/gtest.h>

#include <string>

#include "wd-core/call_args.h"
#include "wd-core/json_text.h"

using wd::CallArgs;
using wd::Json;

namespace {
// Builds a message: the length of the JSON in four bytes, lowest first, then the JSON, then the
// tail with the blobs, which the length leaves out. A JSON text of 300 bytes starts with 2C 01 00
// 00.
std::string body(const std::string& json, const std::string& tail = "") {
  std::string out;
  uint32_t n = static_cast<uint32_t>(json.size());
  for (int k = 0; k < 4; ++k) out += static_cast<char>((n >> (8 * k)) & 0xFF);
  return out + json + tail;
}
const char* kRefused = "Test App couldn't read that message.";
}  // namespace

TEST(DecodeBody, AcceptedBodies) {
  struct Case {
    std::string body;
    Json args;
    std::vector<std::string> blobs;
  };
  // Sizes take the tail's bytes in order: [2,1] over "xyz-extra" gives "xy" and "z". A
  // {"$bytes":0} marker stays in the arguments as it is; decoding doesn't put the blob in its
  // place.
  const Case cases[] = {
      {body(R"({"args":[]})"), Json::array(), {}},
      {body(R"({"args":[1],"sizes":null})"), Json::array({1}), {}},
      {body(R"({"args":[1],"sizes":"x"})"), Json::array({1}), {}},  // not an array: no blobs
      {body(R"({"args":[{"$bytes":0}],"sizes":[3]})", "abc"), Json::parse(R"([{"$bytes":0}])"), {"abc"}},
      {body(R"({"args":[],"sizes":[0]})"), Json::array(), {""}},
      {body(R"({"args":[],"sizes":[2,1]})", "xyz-extra"), Json::array(), {"xy", "z"}},  // extra bytes ignored
      {body(R"({"args":["a\udc80b"]})"), Json::array({"a\xEF\xBF\xBD" "b"}), {}},  // lone surrogate repaired
      {body("{\"args\":[\"\xff\"]}"), Json::array({"\xEF\xBF\xBD"}), {}},          // invalid UTF-8 repaired
      {body(R"({"args":[],"other":1})"), Json::array(), {}},                         // unknown keys ignored
  };
  for (const auto& c : cases) {
    auto r = wd::decode_ipc_body(c.body);
    // substr(4) leaves the binary length out of the failure message.
    ASSERT_TRUE(r.ok()) << c.body.substr(4);
    EXPECT_EQ(Json(r->list()), c.args) << c.body.substr(4);
    EXPECT_EQ(r->blobs(), c.blobs) << c.body.substr(4);
  }
}

TEST(DecodeBody, RefusedBodiesAllGetTheOneSentence) {
  std::string lying_length = body(R"({"args":[]})");
  lying_length[0] = static_cast<char>(200);  // says 200 bytes of JSON, has 11
  // The length reads as 4294967295. Adding the four length bytes in 32 bits would wrap round to 3
  // and pass a check against the body's size of 6.
  std::string huge_length = "\xff\xff\xff\xff{}";
  // A size has to be written as a whole number of zero or more: 2.0 and 1e0 are refused although
  // their values are whole. Duplicate keys are refused inside an argument as well as at the top.
  const std::string cases[] = {
      "",
      "abc",
      std::string("\0\0\0\0", 4),  // n = 0: empty JSON text
      lying_length,
      huge_length,
      body("{args:[]}"),
      body("[1,2]"),
      body("3"),
      body("null"),
      body(R"({"sizes":[]})"),
      body(R"({"args":{}})"),
      body(R"({"args":[{"$bytes":0}],"sizes":[3]})", "ab"),  // blob runs past the end
      body(R"({"args":[],"sizes":[2.0]})", "ab"),
      body(R"({"args":[],"sizes":[-1]})"),
      body(R"({"args":[],"sizes":["1"]})", "a"),
      body(R"({"args":[],"sizes":[1e0]})", "a"),
      body(R"({"args":[],"sizes":[18446744073709551615]})", "a"),  // offset overflow
      body(R"({"args":[1],"args":[2]})"),                          // which args were meant?
      body(R"({"args":[{"a":1,"a":2}]})"),
  };
  for (const auto& c : cases) {
    auto r = wd::decode_ipc_body(c);
    ASSERT_FALSE(r.ok()) << c;
    EXPECT_EQ(r.error().message, kRefused);
  }
}

// The object and "args" are two levels: 254 more reach the limit of 256. A body nested 200,000
// deep (400 KB) decodes to a value that overflows the stack when it is written or copied.
TEST(DecodeBody, RefusesNestingDeeperThanTheLimit) {
  const auto nested = [](size_t levels) {
    return body(R"({"args":[)" + std::string(levels, '[') + std::string(levels, ']') + "]}");
  };
  auto at_limit = wd::decode_ipc_body(nested(wd::kMaxJsonDepth - 2));
  ASSERT_TRUE(at_limit.ok());
  // Writing the value back shows that nesting at the limit is still usable: 254 opening and 254
  // closing brackets make 508 bytes.
  EXPECT_EQ(wd::json_compact(at_limit->at(0)).size(), 2 * (wd::kMaxJsonDepth - 2));
  for (size_t levels : {wd::kMaxJsonDepth - 1, size_t{200'000}}) {
    auto r = wd::decode_ipc_body(nested(levels));
    ASSERT_FALSE(r.ok()) << levels;
    EXPECT_EQ(r.error().message, kRefused);
  }
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(wd::decode_ipc_body(body(R"({"args":[")" + std::string(1000, '[') + R"("]})")).ok());
}

TEST(DecodeBody, RoundTripsEncodedBodiesAndSharesBlobs) {
  // The length is given because the bytes start with a zero, at which a plain C string would end.
  std::string bin("\0\x01\xff", 3);
  auto r = wd::decode_ipc_body(wd::encode_ipc_body(Json::parse(R"(["x",{"$bytes":0}])"), {bin}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->blobs().at(0), bin);
  CallArgs moved = std::move(*r);
  auto shared = moved.shared_blobs();
  // One owner is the CallArgs and the other is this pointer; the blobs have also survived the move
  // from the decoded result.
  EXPECT_EQ(shared.use_count(), 2);  // handed on, not copied
}

TEST(CallArgs, Accessors) {
  // The tests below go by position in this list, 0 to 13; 99 stands for an argument that wasn't
  // sent.
  CallArgs a(std::vector<Json>{nullptr, "0", 5, true, Json::array({1, 2}), "", 0, " \u00a012\t", "1e3", "abc", "inf",
                               "nan", "0x10", 2.5});
  EXPECT_EQ(a.text(99), "");
  EXPECT_EQ(a.text(0), "");
  EXPECT_EQ(a.text(1), "0");
  EXPECT_EQ(a.text(2), "5");
  EXPECT_EQ(a.text(3), "true");
  EXPECT_EQ(a.text(4), "[1,2]");
  EXPECT_TRUE(a.at(99).is_null());

  // Only null, the empty string, the number 0 and a missing argument are false here; an array is
  // true.
  EXPECT_FALSE(a.flag(0));
  EXPECT_TRUE(a.flag(1));  // the one-character string 0
  EXPECT_TRUE(a.flag(2));
  EXPECT_TRUE(a.flag(4));
  EXPECT_FALSE(a.flag(5));
  EXPECT_FALSE(a.flag(6));
  EXPECT_FALSE(a.flag(99));

  // A string counts as a number when its whole trimmed text is a finite decimal: "1e3" gives 1000,
  // while "abc", "inf", "nan" and "0x10" give nothing.
  EXPECT_EQ(a.number(2), 5.0);
  EXPECT_EQ(a.number(7), 12.0);  // Unicode blanks trimmed
  EXPECT_EQ(a.number(8), 1000.0);
  EXPECT_EQ(a.number(9), std::nullopt);
  EXPECT_EQ(a.number(10), std::nullopt);
  EXPECT_EQ(a.number(11), std::nullopt);
  EXPECT_EQ(a.number(12), std::nullopt);
  EXPECT_EQ(a.number(13), 2.5);
  EXPECT_EQ(a.number(3), std::nullopt);  // a boolean is no number
  EXPECT_EQ(a.number(0), std::nullopt);

  EXPECT_EQ(a.take(4), Json::array({1, 2}));
  EXPECT_TRUE(a.at(4).is_null());  // taken: null left behind, the others stay
  // Taking leaves the slot in place, so the positions of later arguments don't shift.
  EXPECT_EQ(a.size(), 14u);
  EXPECT_TRUE(a.take(99).is_null());
}

// Null means no arguments, an array is spread into one argument per element, and an object becomes
// a single argument.
TEST(CallArgs, FromValue) {
  EXPECT_EQ(CallArgs::from_value(nullptr).size(), 0u);
  EXPECT_EQ(CallArgs::from_value(Json::array({1, 2})).size(), 2u);
  auto one = CallArgs::from_value(Json{{"a", 1}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.at(0), (Json{{"a", 1}}));
  EXPECT_TRUE(one.blobs().empty());
}
