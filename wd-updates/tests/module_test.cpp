// The updates part on a test context: its channels, AppUpdateHost on the settings file, and
// how Updater::create chooses the feed, the network and the platform.
#include <gtest/gtest.h>

#include "fakes.h"
#include "wd-core/log.h"
#include "wd-core/testing/temp_dir.h"
#include "wd-core/testing/test_ctx.h"
#include "wd-updates/app_update_host.h"
#include "wd-updates/updates_module.h"

namespace wd {
namespace {

AppInfo fenn_info() {
  AppInfo info = AppInfo::for_tests();
  info.display_name = "Ostra Fenn";
  info.short_name = "ostra-fenn";
  info.version = "0.2.0";
  return info;
}

// Blocks until the channel has answered. An error comes back as a text starting "error: ", so one
// comparison covers answers and failures alike.
Json call(UpdatesModule& m, const std::string& channel, std::vector<Json> args = {}) {
  auto r = block_on(m.call(channel, CallArgs(std::move(args)), "main"));
  return r.ok() ? *r : Json("error: " + r.error().message);
}

class ModuleTest : public ::testing::Test {
 protected:
  // Declared before t, which is built on its path and destroyed first, so the folder outlives the
  // context.
  test::TempDir dir{"updates-module"};
  TestCtx t = make_test_ctx(dir.path(), fenn_info());
};

TEST_F(ModuleTest, ChannelsAndAnswers) {
  auto m = Updater::create(t.ctx, {}, nullptr, nullptr);
  EXPECT_EQ(m->name(), "updates");
  EXPECT_EQ(m->channels(), (std::vector<std::string>{"updates:state", "updates:set", "updates:check", "updates:install",
                                                     "updates:get"}));
  EXPECT_EQ(call(*m, "updates:nope"), "error: updates doesn't know updates:nope.");

  Json s = call(*m, "updates:state");
  EXPECT_EQ(s["platform"], "linux");
  EXPECT_EQ(s["current"], "0.2.0");
  EXPECT_EQ(s["app"], "Ostra Fenn");
  EXPECT_EQ(s["host"], "fenn.rarezevuda.example");
  EXPECT_EQ(std::prev(s.end()).key(), "host");

  // Self-test mode never goes online and cannot install.
  s = call(*m, "updates:check");
  // A check without a feed is not a failed call: it answers with the state, and the fault stands
  // in its phase and error.
  EXPECT_EQ(s["phase"], "error");
  EXPECT_EQ(s["error"], "nofeed");
  auto events = t.host_link->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().label, std::optional<std::string>("main"));
  EXPECT_EQ(events.back().channel, "updates:changed");
  // The last event carries the full state, equal to what a page would get by asking now.
  EXPECT_EQ(events.back().args.at(0), call(*m, "updates:state"));

  EXPECT_EQ(call(*m, "updates:get"), Json(nullptr));
  // Searching the dump finds the address wherever the record holds it.
  EXPECT_EQ(t.system->opened().back().dump().find("https://fenn.rarezevuda.example/#get") != std::string::npos, true);
  t.system->set_open_url_error("That didn't open.");
  EXPECT_EQ(call(*m, "updates:get"), "error: That didn't open.");
}

TEST_F(ModuleTest, SetReadsTheArgumentAsAPageWould) {
  auto m = Updater::create(t.ctx, {}, nullptr, nullptr);
  // The argument counts as it would in JavaScript: null, 0 and "" are off, while "no", an empty
  // list and an empty object are on. No argument at all is off too.
  struct Case {
    std::vector<Json> args;
    bool on;
  } cases[] = {
      {{}, false},          {{nullptr}, false},       {{false}, false},          {{0}, false},
      {{""}, false},        {{"no"}, true},           {{1}, true},               {{Json::array()}, true},
      {{Json::object()}, true}, {{true}, true},
  };
  for (const auto& c : cases) {
    Json s = call(*m, "updates:set", c.args);
    EXPECT_EQ(s["on"], c.on) << Json(c.args).dump();
    EXPECT_EQ(t.ctx->settings->at("/updateCheck"), c.on);
  }
  // The last row leaves updates on, so the updater is stopped before the events are read. None of
  // the writes to /updateCheck may have sent a settings:changed.
  block_on(m->stop());
  for (const auto& e : t.host_link->events()) EXPECT_NE(e.channel, "settings:changed");
}

TEST_F(ModuleTest, AppUpdateHostOnTheSettingsAndStatus) {
  int hook_calls = 0;
  AppUpdateHost plain(t.ctx, nullptr, nullptr, "Ostra Fenn", "h");
  // A value that isn't true or false reads as unset, so "yes" doesn't switch the checks on.
  t.ctx->settings->patch(Json::parse(R"({"updateCheck":"yes"})"));
  EXPECT_EQ(plain.auto_check_setting(), AutoCheck::unset);
  plain.set_auto_check(false);
  EXPECT_EQ(plain.auto_check_setting(), AutoCheck::off);
  // Without hooks nothing is busy and quitting is allowed; before_quit then marks the status as
  // quitting until clear_quitting takes it back.
  EXPECT_EQ(plain.busy_reason(), "");
  EXPECT_TRUE(block_on(plain.before_quit()));
  EXPECT_TRUE(t.ctx->status->snapshot().quitting);
  plain.clear_quitting();
  EXPECT_FALSE(t.ctx->status->snapshot().quitting);

  // The first hook gives no reason at first and a text the second time, so busy_reason has to ask
  // it on each call. The second hook refuses to quit, which must leave the status not quitting.
  AppUpdateHost hooked(
      t.ctx, [&](const std::shared_ptr<Ctx>&) -> std::optional<std::string> { return ++hook_calls > 1 ? std::optional<std::string>("A video is still being exported.") : std::nullopt; },
      [](const std::shared_ptr<Ctx>&) -> Task<bool> { co_return false; }, "Ostra Fenn", "h");
  EXPECT_EQ(hooked.busy_reason(), "");
  EXPECT_EQ(hooked.busy_reason(), "A video is still being exported.");
  EXPECT_FALSE(block_on(hooked.before_quit()));
  EXPECT_FALSE(t.ctx->status->snapshot().quitting);
}

TEST_F(ModuleTest, CreateChoosesFeedNetAndPlatform) {
  t.ctx->folders.selftest_base.reset();  // as the program runs outside self-test mode
  {
    // An http address doesn't make create fail: it logs the refusal, uses a host under the
    // reserved .invalid domain and answers a check with nofeed.
    UpdaterConfig config;
    config.feed_address = "http://fenn.example.com/updates/";
    config.updater_folder = dir / "u1";
    auto m = Updater::create(t.ctx, config, nullptr, nullptr);
    bool logged = false;
    for (const auto& l : log_snapshot())
      logged = logged || l == "[updates] the app's version file address is not an https:// folder: updates are off";
    EXPECT_TRUE(logged);
    Json s = call(*m, "updates:check");
    EXPECT_EQ(s["error"], "nofeed");
    EXPECT_EQ(s["host"], "feed.invalid");
  }
  {
    // The host is put in lower case and the folder gets its closing slash. The page address keeps
    // the port but drops the feed's path, while the state's host shows neither.
    UpdaterConfig config;
    config.feed_address = "https://Fenn.Example.com:8443/updates";
    config.updater_folder = dir / "u2";
    auto m = Updater::create(t.ctx, config, nullptr, nullptr);
    EXPECT_EQ(m->get_it_address(), "https://fenn.example.com:8443/#get");
    EXPECT_EQ(m->updater()->feed().text(), "https://fenn.example.com:8443/updates/");
    EXPECT_EQ(call(*m, "updates:state")["host"], "fenn.example.com");
  }
}

}  // namespace
}  // namespace wd
