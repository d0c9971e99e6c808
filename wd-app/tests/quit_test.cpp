/*
 * Exercises quitting from the first request to the exit code: the question whether to quit,
 * stopping the registered parts, flushing settings, ending the loop, and ending leftover helper
 * processes. The quit state, hooks, loop exit and watchdog are process-wide, so the tests of the
 * sequence go through QuitFixture, which resets them before and after and collects exit codes
 * instead of ending the program. Tests that call request_quit poll for the outcome with
 * eventually, while block_on drives stop_parts and run_quit to their end. The last test spawns
 * real processes and reads /proc, so it needs Linux.
 */
#include "wd-app/quit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <thread>

#include "wd-core/async/oneshot.h"
#include "wd-core/fs.h"
#include "wd-core/log.h"
#include "wd-core/testing/temp_dir.h"
#include "wd-core/testing/test_ctx.h"

// POSIX leaves this declaration to the program; spawn_program passes it on so that children
// inherit the environment.
extern char** environ;

namespace wd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shared by the parts of one test and written from the runtime's workers, hence the lock. Read
// names under the lock too.
struct StopOrder {
  std::mutex m;
  std::vector<std::string> names;
  void add(const std::string& n) {
    std::lock_guard lock(m);
    names.push_back(n);
  }
};

// How a Part's stop ends: at once, by throwing, or by sleeping far past the deadline the test
// gives.
enum class StopKind { quick, faulty, never };

class Part : public Module {
 public:
  Part(std::string name, StopKind kind, std::shared_ptr<StopOrder> order, std::shared_ptr<Runtime> rt)
      : name_(std::move(name)), kind_(kind), order_(std::move(order)), rt_(std::move(rt)) {}
  std::string name() const override { return name_; }
  std::vector<std::string> channels() const override { return {name_ + ":x"}; }
  Task<Result<Json>> call(std::string, CallArgs, std::string) override { co_return Json(); }
  // The name is noted before the throw or the sleep, so parts that fail or hang still show that
  // their stop was started.
  Task<void> stop() override {
    order_->add(name_);
    if (kind_ == StopKind::faulty) throw std::runtime_error("boom");
    if (kind_ == StopKind::never) co_await sleep_for(*rt_, 24h);
  }

 private:
  std::string name_;
  StopKind kind_;
  std::shared_ptr<StopOrder> order_;
  std::shared_ptr<Runtime> rt_;
};

// The caller takes the log's size beforehand and passes it as from, which keeps lines of earlier
// tests out.
std::vector<std::string> quit_lines_since(size_t from) {
  auto all = log_snapshot();
  std::vector<std::string> out;
  for (size_t i = from; i < all.size(); ++i) {
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test.
    if (all[i].rfind("[quit] ", 0) == 0) out.push_back(all[i]);
  }
  return out;
}

// Tries up to 500 times with 10 ms between, about five seconds, then gives up with false. The
// condition is run again and again, possibly while workers change what it reads, so it must lock
// or use atomics.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct QuitFixture {
  // Declared before the context, so it is destroyed after it: the folder outlives whatever still
  // uses it.
  test::TempDir dir{"quit"};
  TestCtx t = make_test_ctx(dir.path());
  std::mutex m;
  std::vector<int> exits;
  QuitFixture() {
    reset_quit_for_tests();
    // A day's limit and an empty callback keep the watchdog out of the way; a test that wants to
    // see it fire installs its own.
    set_watchdog_for_tests(24h, [](int) {});
    // The callback holds a pointer to this fixture, so the destructor has to reset the quit state
    // before m and exits go away.
    set_loop_exit([this](int code) {
      std::lock_guard lock(m);
      exits.push_back(code);
    });
  }
  ~QuitFixture() {
    t.ctx->settings->cancel_pending();
    reset_quit_for_tests();
  }
  std::vector<int> exit_codes() {
    std::lock_guard lock(m);
    return exits;
  }
};

TEST(Quit, PartsStopLastFirstUnderOneDeadline) {
  QuitFixture f;
  auto order = std::make_shared<StopOrder>();
  auto rt = f.t.ctx->runtime;
  ASSERT_TRUE(f.t.ctx->registry
                  ->register_parts({std::make_shared<Part>("a", StopKind::quick, order, rt),
                                    std::make_shared<Part>("b", StopKind::faulty, order, rt),
                                    std::make_shared<Part>("c", StopKind::never, order, rt),
                                    std::make_shared<Part>("d", StopKind::never, order, rt)})
                  .ok());
  // Taken right before the call, so the comparison below sees this call's lines alone.
  size_t from = log_snapshot().size();
  block_on(stop_parts(f.t.ctx, 300ms));
  {
    // Every stop ran, each as a task of its own on the runtime's workers.
    std::lock_guard lock(order->m);
    // Workers may start the stops in any order, so the names are sorted and just their presence is
    // compared.
    std::sort(order->names.begin(), order->names.end());
    EXPECT_EQ(order->names, (std::vector<std::string>{"a", "b", "c", "d"}));
  }
  // The waits go last-registered first, so the lines come in that order.
  EXPECT_EQ(quit_lines_since(from), (std::vector<std::string>{"[quit] d took too long to end", "[quit] c took too long to end",
                                                              "[quit] b didn't end well: panicked: boom"}));
}

TEST(Quit, TheSequenceFlushesMutesAndEndsTheLoopOnce) {
  QuitFixture f;
  std::vector<int> watchdog;
  std::mutex wm;
  // Replaces the fixture's day-long watchdog. Its callback refers to locals of this test, so the
  // test must not return before it has fired. It does fire although the sequence finishes, because
  // the caught loop exit leaves the process running.
  set_watchdog_for_tests(200ms, [&](int code) {
    std::lock_guard lock(wm);
    watchdog.push_back(code);
  });
  // Leaves a change for the sequence to flush; the file is read back from disk below, straight
  // after run_quit.
  f.t.ctx->settings->patch(Json{{"theme", "dark"}});
  block_on(run_quit(f.t.ctx, 7));
  EXPECT_EQ(quit_state(), QuitState::ended);
  EXPECT_TRUE(f.t.ctx->status->snapshot().quitting);
  EXPECT_TRUE(f.t.ctx->events->muted());
  EXPECT_EQ(Json::parse(*read_file_bytes(f.t.ctx->settings->path()))["theme"], "dark");
  EXPECT_EQ(f.exit_codes(), std::vector<int>{7});
  block_on(run_quit(f.t.ctx, 9));  // under way already: nothing, and no second watchdog
  request_quit(f.t.ctx);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(wm);
    return !watchdog.empty();
  }));
  // Longer than the 200 ms limit, so a second watchdog started by the two repeated requests would
  // have fired by now and added to the list.
  std::this_thread::sleep_for(300ms);
  std::lock_guard lock(wm);
  EXPECT_EQ(watchdog, std::vector<int>{7});
  EXPECT_EQ(f.exit_codes(), std::vector<int>{7});
}

TEST(Quit, ARefusalGoesBackToRunningAndTheNextRequestAsksAgain) {
  QuitFixture f;
  std::atomic<int> asked{0};
  install_quit_hooks(
      [&](const std::shared_ptr<Ctx>&) -> Task<bool> {
        ++asked;
        co_return false;
      },
      [](const std::shared_ptr<Ctx>&) { return std::optional<std::string>("A video is still being exported."); });
  request_quit(f.t.ctx);
  // Both conditions are needed: the hook counts before it returns its refusal, so the count alone
  // could be seen while the state is still asked.
  ASSERT_TRUE(eventually([&] { return asked == 1 && quit_state() == QuitState::running; }));
  EXPECT_FALSE(f.t.ctx->status->snapshot().quitting);
  EXPECT_EQ(ask_busy_reason(f.t.ctx), "A video is still being exported.");
  request_quit(f.t.ctx);
  ASSERT_TRUE(eventually([&] { return asked == 2 && quit_state() == QuitState::running; }));
  EXPECT_TRUE(f.exit_codes().empty());
}

TEST(Quit, ASecondRequestWhileAskingDoesNothing) {
  QuitFixture f;
  // The oneshot keeps the question open until the test answers, which gives the second request a
  // moment to arrive in between.
  auto [tx, rx] = make_oneshot<bool>();
  auto answer = std::make_shared<OneShotSender<bool>>(std::move(tx));
  auto receiver = std::make_shared<OneShotReceiver<bool>>(std::move(rx));
  std::atomic<int> asked{0};
  install_quit_hooks(
      [&, receiver](const std::shared_ptr<Ctx>&) -> Task<bool> {
        ++asked;
        // If no answer came within ten seconds, value_or would turn that into a refusal.
        auto v = co_await receiver->until(*f.t.ctx->runtime, Runtime::Clock::now() + 10s);
        co_return v.value_or(false);
      },
      nullptr);
  request_quit(f.t.ctx);
  // The second request must come after the hook has started, or it wouldn't test the state while
  // asking.
  ASSERT_TRUE(eventually([&] { return asked == 1; }));
  request_quit(f.t.ctx);
  EXPECT_EQ(quit_state(), QuitState::asked);
  answer->send(true);
  ASSERT_TRUE(eventually([&] { return !f.exit_codes().empty(); }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(f.exit_codes(), std::vector<int>{0});
  EXPECT_FALSE(ask_busy_reason(f.t.ctx).has_value());  // ended: never busy
}

TEST(Quit, AQuittingFlagAlreadySetSkipsTheQuestion) {
  QuitFixture f;
  std::atomic<int> asked{0};
  install_quit_hooks(
      [&](const std::shared_ptr<Ctx>&) -> Task<bool> {
        ++asked;
        co_return false;
      },
      nullptr);
  f.t.ctx->status->set_quitting(true);
  request_quit(f.t.ctx);
  ASSERT_TRUE(eventually([&] { return !f.exit_codes().empty(); }));
  EXPECT_EQ(asked, 0);
}

// The arguments come by value because argv needs writable pointers; they stay valid until
// posix_spawn returns. The caller has to wait for the process.
pid_t spawn_program(const std::string& path, std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// Scans /proc and keeps the processes whose parent id, the second field after the name in stat,
// matches.
std::vector<int> children_of(pid_t parent) {
  std::vector<int> out;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in("/proc/" + pid + "/stat");
    // A process that ended since the folder was listed leaves the line empty; it then has no
    // bracket and is skipped.
    std::string line;
    std::getline(in, line);
    // The name stands in brackets and may itself hold blanks or brackets, so parsing starts after
    // the last one: "12 (a) b) S 7" gives state S and parent 7.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) out.push_back(std::stoi(pid));
  }
  closedir(d);
  return out;
}

// Signal 0 checks for existence and sends nothing. A process that has ended but wasn't waited for
// still counts as alive.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Listed children that aren't spared are ended, and listed children of a bubblewrap child (the
// sandbox's web processes); a listed grandchild under any other program is that program's.
TEST(Quit, OnlyListedChildrenThatArentSparedAreEnded) {
  test::TempDir dir("children");
  // A helper whose name differs from the list's only in letter case.
  std::string helper = dir.file("Whisper-CLI");
  fs::copy_file("/bin/sleep", helper);
  fs::permissions(helper, fs::perms::owner_all);
  pid_t ended = spawn_program(helper, {"30"});
  pid_t spared = spawn_program(helper, {"30"});
  spare_process(spared);
  pid_t other = spawn_program("/bin/sleep", {"30"});
  // The argument after the -c text becomes $0, so the shell starts the helper in the background
  // and stays its parent through wait.
  pid_t shell = spawn_program("/bin/sh", {"-c", "\"$0\" 30 & wait", helper});
  ASSERT_TRUE(eventually([&] { return children_of(shell).size() == 1; }));
  pid_t grandchild = children_of(shell)[0];
  std::string bwrap = dir.file("bwrap");
  fs::copy_file("/bin/sh", bwrap);
  fs::permissions(bwrap, fs::perms::owner_all);
  pid_t sandbox = spawn_program(bwrap, {"-c", "\"$0\" 30 & wait", helper});
  ASSERT_TRUE(eventually([&] { return children_of(sandbox).size() == 1; }));
  pid_t sandboxed = children_of(sandbox)[0];

  size_t from = log_snapshot().size();
  end_child_processes(helper_program_names());
  int status = 0;
  ASSERT_EQ(waitpid(ended, &status, 0), ended);
  EXPECT_TRUE(WIFSIGNALED(status));
  // The shell leaves its wait after reaping the helper, so once it has ended the sandboxed process
  // is gone altogether and alive can answer false.
  ASSERT_EQ(waitpid(sandbox, &status, 0), sandbox);  // its only child was ended
  auto lines = quit_lines_since(from);
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected{"[quit] ending whisper-cli " + std::to_string(ended),
                                    "[quit] ending whisper-cli " + std::to_string(sandboxed)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  EXPECT_FALSE(alive(sandboxed));
  EXPECT_TRUE(alive(spared));
  EXPECT_TRUE(alive(other));
  EXPECT_TRUE(alive(grandchild));
  for (pid_t p : {spared, other, grandchild, shell}) ::kill(p, SIGKILL);
  // The grandchild is missing here because waitpid works on a process's own children.
  for (pid_t p : {spared, other, shell}) waitpid(p, &status, 0);
}

}  // namespace
}  // namespace wd
