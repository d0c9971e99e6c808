/*
 * Checks how a call on a named channel reaches the part that owns it, and what comes back when
 * there is no owner, the caller isn't allowed or the part fails. EchoPart answers with what it
 * received, so a test can see the exact caller and arguments, and route blocks until the
 * asynchronous routing is done. In-program calls hand nothing back, so they are followed through
 * the calls EchoPart recorded and through the log. That log is shared by the whole process, and
 * logged finds a line wherever it stands in it.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "wd-core/testing/eventually.h"
#include "wd-core/testing/temp_dir.h"
#include "wd-core/log.h"
#include "wd-core/module.h"
#include "wd-core/testing/test_ctx.h"

using namespace std::chrono_literals;
using wd::CallArgs;
using wd::Json;
using wd::Task;

namespace {

class EchoPart final : public wd::Module {
 public:
  EchoPart(std::string name, std::vector<std::string> channels) : name_(std::move(name)), channels_(std::move(channels)) {}
  std::string name() const override { return name_; }
  std::vector<std::string> channels() const override { return channels_; }
  Task<wd::Result<Json>> call(std::string channel, CallArgs args, std::string caller) override {
    // One channel returns an error and the next throws. Routing must turn both into a failed
    // result: the returned message passes as it is, the thrown one gets the channel name in front.
    if (channel == "echo:fail") co_return wd::fail("it failed");
    if (channel == "echo:throw") throw std::runtime_error("bad argument");
    Json seen{{"part", name_}, {"channel", channel}, {"args", args.list()}, {"caller", caller}};
    {
      // In-program calls run as tasks of their own while the test polls calls(), so both sides
      // take the lock.
      std::lock_guard lock(m_);
      calls_.push_back(seen);
    }
    co_return seen;
  }
  // Hands out a copy, so the test can walk through it without holding the lock.
  std::vector<Json> calls() {
    std::lock_guard lock(m_);
    return calls_;
  }

 private:
  std::string name_;
  std::vector<std::string> channels_;
  std::mutex m_;
  std::vector<Json> calls_;
};

wd::Result<Json> route(const wd::ModuleRegistry& r, std::string channel, std::string caller, Json args = Json::array()) {
  return wd::block_on(wd::route_call(r, std::move(channel), CallArgs::from_value(args), std::move(caller)));
}

bool logged(const std::string& line) {
  for (const auto& l : wd::log_snapshot())
    if (l == line) return true;
  return false;
}

}  // namespace

TEST(Registry, RegistersOnceAndRefusesTwoOwners) {
  wd::ModuleRegistry r;
  EXPECT_TRUE(r.parts().empty());
  EXPECT_EQ(r.owner_of("settings:get"), nullptr);
  // An empty registry gives the same error as a channel nobody owns.
  auto before = route(r, "settings:get", "main");
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().message, "No part of Test App answers settings:get.");

  auto core = std::make_shared<EchoPart>("core", std::vector<std::string>{"app:info", "settings:get"});
  auto fenn = std::make_shared<EchoPart>("fenn", std::vector<std::string>{"fenn:save", "settings:get"});
  // Registration is all or nothing: one shared channel refuses both parts, and the message names
  // the owners in the order they were passed.
  auto clash = r.register_parts({core, fenn});
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().message, "settings:get has two owners: core and fenn");
  EXPECT_EQ(r.owner_of("app:info"), nullptr);  // nothing registered

  // A part that lists a channel twice clashes with itself, so its name appears on both sides of
  // the message.
  auto twice = std::make_shared<EchoPart>("dup", std::vector<std::string>{"a", "a"});
  wd::ModuleRegistry r2;
  EXPECT_EQ(r2.register_parts({twice}).error().message, "a has two owners: dup and dup");

  auto fenn_ok = std::make_shared<EchoPart>("fenn", std::vector<std::string>{"fenn:save", "@fenn.opened"});
  // The refused attempt didn't count as a registration, so the same registry still accepts parts.
  // After this success it takes no more.
  ASSERT_TRUE(r.register_parts({core, fenn_ok}).ok());
  EXPECT_EQ(r.owner_of("fenn:save"), fenn_ok);
  EXPECT_EQ(r.parts().size(), 2u);
  auto again = r.register_parts({fenn});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "the parts are already registered");
  EXPECT_EQ(r.owner_of("app:info"), core);  // the first registration stays
}

TEST(Router, InternalChannelsAndUnknownChannels) {
  wd::ModuleRegistry r;
  auto fenn = std::make_shared<EchoPart>("fenn", std::vector<std::string>{"fenn:save", "@fenn.opened", "echo:fail", "echo:throw"});
  ASSERT_TRUE(r.register_parts({fenn}).ok());
  struct Case {
    std::string channel, caller, error;  // an empty error: served
  };
  // The caller "@" marks a call from inside the program. It is matched exactly, as "@@" and the
  // empty caller are refused, and it may use ordinary channels too.
  const Case cases[] = {
      {"@fenn.opened", "main", "@fenn.opened is not for screens."},
      {"@fenn.opened", "@@", "@fenn.opened is not for screens."},
      {"@fenn.opened", "", "@fenn.opened is not for screens."},
      {"@nobody", "main", "@nobody is not for screens."},  // refused before the look-up
      {"@fenn.opened", "@", ""},
      {"fenn:save", "@", ""},
      {"fenn:save", "main", ""},
      {"", "main", "No part of Test App answers ."},
      {"Fenn:save", "main", "No part of Test App answers Fenn:save."},  // case counts
      {"echo:fail", "main", "it failed"},
      {"echo:throw", "main", "echo:throw couldn't be answered: bad argument"},
  };
  for (const auto& c : cases) {
    auto a = route(r, c.channel, c.caller, Json::array({1}));
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok()) << c.channel << " from " << c.caller;
      EXPECT_EQ((*a)["caller"], c.caller);
      EXPECT_EQ((*a)["args"], Json::array({1}));
    } else {
      ASSERT_FALSE(a.ok()) << c.channel;
      EXPECT_EQ(a.error().message, c.error);
    }
  }
  // The log names the caller, which the error returned to that caller leaves out.
  EXPECT_TRUE(logged("[router] main called @fenn.opened, which is not for screens"));
  EXPECT_TRUE(logged("[router] no part of Test App owns the channel Fenn:save (from main)"));
}

TEST(Router, InProgramCallsRunAsTasksOfTheirOwn) {
  wd::test::TempDir dir;
  auto t = wd::make_test_ctx(dir.path());
  auto fenn = std::make_shared<EchoPart>("fenn", std::vector<std::string>{"@fenn.opened"});
  ASSERT_TRUE(t.ctx->registry->register_parts({fenn}).ok());
  // The value's shape decides the argument count: an object becomes one argument, null becomes
  // none and an array is spread, here into two. That gives the sizes 1, 0 and 2, compared below
  // after sorting.
  wd::route_internal_call(t.ctx, "@fenn.opened", Json{{"a", 1}});
  wd::route_internal_call(t.ctx, "@fenn.opened", nullptr);
  wd::route_internal_call(t.ctx, "@fenn.opened", Json::array({"x", "y"}));
  wd::route_internal_call(t.ctx, "@missing", 1);
  wd::test::eventually([&] { return fenn->calls().size() >= 3; });
  auto calls = fenn->calls();
  ASSERT_EQ(calls.size(), 3u);
  std::vector<size_t> sizes;
  for (auto& c : calls) {
    // The caller isn't passed in above; route_internal_call supplies "@".
    EXPECT_EQ(c["caller"], "@");
    sizes.push_back(c["args"].size());
  }
  std::sort(sizes.begin(), sizes.end());  // in-program calls keep no order among themselves
  EXPECT_EQ(sizes, (std::vector<size_t>{0, 1, 2}));
  // Nobody waits for the result of this call, so its error goes to the log. It has to be polled
  // for, since the task may still be running.
  wd::test::eventually([] { return logged("[router] @missing: No part of Test App answers @missing."); });
  EXPECT_TRUE(logged("[router] no part of Test App owns the channel @missing (from @)"));
  EXPECT_TRUE(logged("[router] @missing: No part of Test App answers @missing."));
  t.ctx->settings->cancel_pending();
}

TEST(Log, RingKeepsTheLast500LinesAsWritten) {
  wd::log_str("", "");
  wd::log_line("t", "two\nlines");
  auto snap = wd::log_snapshot();
  // Earlier tests may have left lines in the ring, so only the last two are looked at. An empty
  // tag and an empty text still make a line, "[] ".
  ASSERT_GE(snap.size(), 2u);
  EXPECT_EQ(snap[snap.size() - 2], "[] ");
  EXPECT_EQ(snap.back(), "[t] two\nlines");
  // 501 lines into 500 places push out number 1 and whatever was there before, so the oldest line
  // left is number 2.
  for (int i = 1; i <= 501; ++i) wd::log_line("ring", std::to_string(i));
  snap = wd::log_snapshot();
  ASSERT_EQ(snap.size(), 500u);
  EXPECT_EQ(snap.front(), "[ring] 2");
  EXPECT_EQ(snap.back(), "[ring] 501");
}
