// The session end with a fake desktop: blocking and lifting while busy, the steps once only and
// in order, bounded waits, no quit question; and the display-change notice on a virtual clock.
#include "wd-app/session_end.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "wd-app/display_changes.h"
#include "wd-app/quit.h"
#include "wd-core/testing/temp_dir.h"
#include "wd-core/testing/test_ctx.h"
#include "wd-core/async/join.h"
#include "wd-core/async/task.h"

namespace wd {
namespace {

using namespace std::chrono_literals;

// Blocker calls and end steps go into one list, so a single comparison checks their order against
// each other. The lock lets a step add an entry from another thread while the test thread reads.
struct FakeDesktop : SessionBlocker {
  std::mutex m;
  std::vector<std::string> calls;
  void block(const std::string& reason) override { add("block " + reason); }
  void unblock() override { add("unblock"); }
  void add(std::string s) {
    std::lock_guard lock(m);
    calls.push_back(std::move(s));
  }
  // Gives a copy taken under the lock, so an entry added later can't change what a test is
  // comparing.
  std::vector<std::string> seen() {
    std::lock_guard lock(m);
    return calls;
  }
};

// The steps capture this object by address, so it has to outlive the SessionEnd that holds them:
// each test declares it first.
struct Program {
  std::shared_ptr<Runtime> rt = Runtime::create({2, 1});
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::optional<std::string> busy;
  std::chrono::milliseconds stop_takes{0};

  SessionEndSteps steps() {
    SessionEndSteps s;
    // Read anew at each call, so a test can change busy after the SessionEnd has been built.
    s.busy_reason = [this] { return busy; };
    s.stop_parts = [this]() -> Task<void> {
      // One entry on each side of the sleep: "stop" with no "stopped" shows a stop that was begun
      // but not waited out.
      desktop->add("stop");
      co_await sleep_for(*rt, stop_takes);
      desktop->add("stopped");
    };
    s.flush_json_files = [this] { desktop->add("flush"); };
    s.end_children = [this] { desktop->add("children"); };
    return s;
  }
  // Runs before the members are destroyed, so the runtime shuts down while the desktop, which a
  // sleeping stop step would still write to, is there.
  ~Program() { rt->shutdown(); }
};

TEST(SessionEnd, BusyBlocksUntilAPollFindsNothingBusy) {
  Program p;
  SessionEnd end(p.steps(), p.desktop);
  p.busy = "An export is running.";
  EXPECT_FALSE(end.query_end());
  EXPECT_FALSE(end.query_end());  // asked again: still one block
  EXPECT_TRUE(end.blocked());
  EXPECT_EQ(end.reason(), "An export is running.");
  EXPECT_TRUE(end.poll());
  p.busy.reset();
  // The first poll with nothing busy lifts the block; the one after it has nothing to lift, so the
  // list holds a single "unblock".
  EXPECT_FALSE(end.poll());
  EXPECT_FALSE(end.blocked());
  EXPECT_FALSE(end.poll());
  EXPECT_EQ(p.desktop->seen(), (std::vector<std::string>{"block An export is running.", "unblock"}));

  EXPECT_TRUE(end.query_end());  // nothing busy: the files are written and the end may come
  EXPECT_EQ(p.desktop->seen().back(), "flush");
}

TEST(SessionEnd, CalledOffLiftsTheBlock) {
  Program p;
  SessionEnd end(p.steps(), p.desktop);
  p.busy = "busy";
  end.query_end();
  end.cancelled();
  end.cancelled();
  EXPECT_FALSE(end.blocked());
  EXPECT_EQ(p.desktop->seen(), (std::vector<std::string>{"block busy", "unblock"}));
}

TEST(SessionEnd, TheEndStopsThePartsThenWritesAndRunsOnce) {
  Program p;
  SessionEnd end(p.steps(), p.desktop);
  // A stop that really sleeps: a flush that didn't wait for it would land between "stop" and
  // "stopped".
  p.stop_takes = 50ms;
  EXPECT_TRUE(block_on(end.end(*p.rt)));
  EXPECT_FALSE(block_on(end.end(*p.rt)));  // a second window or signal: nothing more
  EXPECT_EQ(p.desktop->seen(), (std::vector<std::string>{"stop", "stopped", "flush", "children"}));
}

// Logging out during an export: nobody is asked "A video is still being exported.".
TEST(SessionEnd, TheProgramsStepsNeverAskTheQuitQuestion) {
  test::TempDir dir("session-end");
  auto t = make_test_ctx(dir.path());
  // Static because the hook captures nothing; set to zero below since the count outlives one run
  // of the test.
  static std::atomic<int> asked{0};
  asked = 0;
  install_quit_hooks([](std::shared_ptr<Ctx>) -> Task<bool> {
    ++asked;
    co_return true;
  }, nullptr);
  SessionEnd end(session_end_steps(t.ctx), nullptr);
  EXPECT_TRUE(block_on(end.end(*t.ctx->runtime)));
  EXPECT_EQ(asked.load(), 0);
  install_quit_hooks(nullptr, nullptr);
}

TEST(SessionEnd, LateStepsAreLeftBehindWithinTheirLimits) {
  Program p;
  SessionEnd end(p.steps(), p.desktop);
  p.stop_takes = 20s;
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(block_on(end.end(*p.rt)));
  auto took = std::chrono::steady_clock::now() - started;
  // Allows 50 ms for timer inaccuracy. The upper bound is below the 20 s sleep, so passing it
  // proves the stop wasn't waited out.
  EXPECT_GE(took, kSessionStopWait - 50ms);
  EXPECT_LT(took, 15s);
  EXPECT_EQ(p.desktop->seen(), (std::vector<std::string>{"stop", "flush", "children"}));
}

TEST(DisplayChanges, ABurstGivesOneNoticeOnAVirtualClock) {
  DisplayChangeNotice notice;
  using Clock = DisplayChangeNotice::Clock;
  const Clock::time_point t0{};
  std::multimap<Clock::time_point, int> due;  // the virtual timer queue
  std::vector<int> announced;                 // ms after t0
  auto advance_to = [&](Clock::time_point now) {
    while (!due.empty() && due.begin()->first <= now) {
      announced.push_back(
          int(std::chrono::duration_cast<std::chrono::milliseconds>(due.begin()->first - t0).count()));
      due.erase(due.begin());
      // Tells the notice its timer has fired, so that the next change can ask for a new one.
      notice.due();
    }
  };
  for (int ms : {0, 100, 200, 1000, 1100, 1700, 1750}) {
    Clock::time_point now = t0 + std::chrono::milliseconds(ms);
    // Due timers fire before the change is reported. At 1700 the timer set at 1000 goes off first,
    // and the change then starts a fresh wait that ends at 2400.
    advance_to(now);
    if (auto at = notice.change(now)) due.emplace(*at, 0);
  }
  advance_to(t0 + 10s);
  // Each time is 700 ms after the first change of its burst (0, 1000, 1700). The changes at 100,
  // 200, 1100 and 1750 neither add a notice nor push one back.
  EXPECT_EQ(announced, (std::vector<int>{700, 1700, 2400}));
}

}  // namespace
}  // namespace wd
