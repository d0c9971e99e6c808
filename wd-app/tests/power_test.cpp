/*
 * Checks which power word each logind signal gives, and that a simulated word reaches the
 * listeners of "@power" only once the watcher runs.
 */
#include "wd-app/power.h"

#include <gtest/gtest.h>

#include <thread>

#include "wd-core/testing/temp_dir.h"
#include "wd-core/testing/test_ctx.h"

namespace wd {
namespace {

TEST(Power, LogindSignalsGiveTheFourWords) {
  EXPECT_EQ(logind_power_word("PrepareForSleep", true), "suspend");
  EXPECT_EQ(logind_power_word("PrepareForSleep", false), "resume");
  EXPECT_EQ(logind_power_word("Lock", std::nullopt), "lock");
  EXPECT_EQ(logind_power_word("Unlock", std::nullopt), "unlock");
  EXPECT_FALSE(logind_power_word("PrepareForSleep", std::nullopt));
  EXPECT_FALSE(logind_power_word("PrepareForShutdown", true));
}

TEST(Power, SimulatedWordsTakeTheWatchersPath) {
  // The watcher starts once per process: this test is the first to start it.
  auto before = simulate_power_word("lock");
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().message, "The window that hears the computer sleep isn't there.");
  test::TempDir dir("power");
  auto t = make_test_ctx(dir.path());
  std::mutex m;
  std::vector<Json> heard;
  // The lock lets the callback run on the watcher's thread while the test reads the list.
  auto l = t.ctx->events->listen("@power", [&](const std::vector<Json>& args) {
    std::lock_guard lock(m);
    heard.push_back(args.at(0));
  });
  // Starting twice must not deliver words twice: the list at the end holds each word once.
  start_power_watcher(t.ctx);
  start_power_watcher(t.ctx);
  bool ready = false;
  // The watcher may need a moment, so the word is tried for about five seconds. Refused tries are
  // not heard, which leaves one "suspend" in the list.
  for (int i = 0; i < 500 && !ready; ++i) {
    ready = simulate_power_word("suspend").ok();
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ready);
  ASSERT_TRUE(simulate_power_word("unlock").ok());
  EXPECT_EQ(simulate_power_word("Lock").error().message, "There's no power word Lock.");
  std::lock_guard lock(m);
  EXPECT_EQ(heard, (std::vector<Json>{"suspend", "unlock"}));
}

}  // namespace
}  // namespace wd
