#include <gtest/gtest.h>

#include <thread>

#include "wd-app/linux/webkit_scheme.h"

namespace wd {
namespace {

// A body as WebKit hands it over: a stream in memory, read on another thread than the one that
// took it, at most to the cap.
TEST(StreamBody, KnowsItsLengthUnreadAndStopsAtTheCap) {
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  GInputStream* in = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  auto body = std::make_shared<StreamBody>(in);
  g_object_unref(in);
  EXPECT_EQ(body->size(), bytes.size());
  std::optional<std::string> read;
  std::thread([&] { read = body->read(bytes.size()); }).join();
  ASSERT_TRUE(read);
  EXPECT_TRUE(*read == bytes);

  GInputStream* again = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  StreamBody over(again);
  g_object_unref(again);
  EXPECT_EQ(over.read(bytes.size() - 1), std::nullopt);
}

}  // namespace
}  // namespace wd
