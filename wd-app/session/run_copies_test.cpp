// The product as real processes under Xvfb: one running copy, the hand-off of files from later
// launches, a copy killed outright, the quit with a part that never stops, and failed starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "wd-core/fs.h"
#include "wd-core/json.h"
#include "wd-core/testing/child_env.h"
#include "wd-core/testing/eventually.h"
#include "wd-core/testing/temp_dir.h"

extern char** environ;

namespace wd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bounds for things that take a moment under Xvfb (a web process starting); never a measure of
// speed.
constexpr auto kPatience = 60s;

// One folder set per test: its own configuration folder, runtime folder and output files.
struct Session {
  test::TempDir dir{"copies"};
  fs::path runtime;
  Session() {
    std::string tmpl = "/tmp/wd-copies-XXXXXX";
    runtime = ::mkdtemp(tmpl.data());
    ::chmod(runtime.c_str(), 0700);
    fs::create_directories(dir / "config");
  }
  ~Session() {
    std::error_code ec;
    fs::remove_all(runtime, ec);
  }
  fs::path data() const { return dir / "config" / "Session Check"; }
};

struct Copy {
  pid_t pid = -1;
  fs::path out, err;
  std::optional<int> exit_code;

  // Waits for the process to end; the code, or none when it was still running at the limit.
  std::optional<int> wait(std::chrono::seconds limit = kPatience) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!exit_code && std::chrono::steady_clock::now() < until) {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    return exit_code;
  }
  std::vector<Json> lines() const {
    std::vector<Json> out_lines;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      Json j = Json::parse(line, nullptr, false);
      if (!j.is_discarded()) out_lines.push_back(j);
    }
    return out_lines;
  }
  std::string errors() const { return read_file_bytes(err).value_or(""); }
  bool saw(const Json& line) const {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }
  bool wait_for(const Json& line) const {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      if (saw(line)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  ~Copy() {
    if (pid > 0 && !exit_code) {
      ::kill(pid, SIGKILL);
      wait(10s);
    }
  }
};

const Json kShown = Json{{"window", {"main", "show"}}};
const Json kReady = Json{{"window", {"main", "ready"}}};
const Json kStarted = Json{{"started", true}};

// Where a launch's standard output and error go: files of its own; a pipe whose reader is gone
// already; nowhere (both closed).
enum class Streams { Files, ReaderGone, Closed };

std::unique_ptr<Copy> launch(const Session& s, const std::string& name, std::vector<std::string> args,
                             std::map<std::string, std::string> env = {}, const fs::path& cwd = {},
                             Streams streams = Streams::Files) {
  auto copy = std::make_unique<Copy>();
  copy->out = s.dir / (name + ".out");
  copy->err = s.dir / (name + ".err");
  std::map<std::string, std::string> vars{
      {"XDG_CONFIG_HOME", (s.dir / "config").string()},
      {"XDG_RUNTIME_DIR", s.runtime.string()},
      {"SESSION_OUT", copy->out.string()},
  };
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> env_texts = wd::test::child_environment(vars);
  std::vector<char*> envp;
  for (auto& t : env_texts) envp.push_back(t.data());
  envp.push_back(nullptr);
  std::string program = WD_SESSION_PRODUCT;
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_ends[2] = {-1, -1};
  switch (streams) {
    case Streams::Files:
      posix_spawn_file_actions_addopen(&actions, 1, (s.dir / (name + ".stdout")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      posix_spawn_file_actions_addopen(&actions, 2, copy->err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      break;
    case Streams::ReaderGone:
      EXPECT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
      ::close(pipe_ends[0]);
      posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
      posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
      break;
    case Streams::Closed:
      posix_spawn_file_actions_addclose(&actions, 1);
      posix_spawn_file_actions_addclose(&actions, 2);
      break;
  }
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  EXPECT_EQ(posix_spawn(&copy->pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
  return copy;
}

TEST(RunningCopies, LaterLaunchesHandTheirFilesToTheFirstInOrder) {
  Session s;
  s.dir.write("start/opened at start.mp4", "0");
  s.dir.write("media/one.mp4", "1");
  s.dir.write("media/two.mp4", "2");
  s.dir.write("media/three.mp4", "3");
  // Files the first copy is started with reach the product once its parts have started, and
  // show "main" even after "--hidden".
  auto first = launch(s, "first", {"--hidden", "opened at start.mp4", "gone.mp4"}, {}, s.dir / "start");
  ASSERT_TRUE(first->wait_for(kShown)) << first->errors();
  ASSERT_TRUE(first->saw(kStarted));
  Json opened_at_start = Json{{"opened", {s.dir.file("start/opened at start.mp4")}}};
  ASSERT_TRUE(first->wait_for(opened_at_start));

  // Relative paths are resolved by the launch that was given them, not by the running copy.
  auto second = launch(s, "second", {"one.mp4", "missing.mp4", "-x", "two.mp4"}, {}, s.dir / "media");
  EXPECT_EQ(second->wait(), 0) << second->errors();
  // A launch from another environment (another runtime folder) still finds the running copy.
  fs::path elsewhere = s.dir / "other-runtime";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  auto third = launch(s, "third", {"three.mp4"}, {{"XDG_RUNTIME_DIR", elsewhere.string()}}, s.dir / "media");
  EXPECT_EQ(third->wait(), 0) << third->errors();
  Json opened_first = Json{{"opened", {s.dir.file("media/one.mp4"), s.dir.file("media/two.mp4")}}};
  Json opened_second = Json{{"opened", {s.dir.file("media/three.mp4")}}};
  ASSERT_TRUE(first->wait_for(opened_second)) << first->errors();
  std::vector<Json> opened;
  for (const auto& l : first->lines()) {
    if (l.contains("opened")) opened.push_back(l);
  }
  EXPECT_EQ(opened, (std::vector<Json>{opened_at_start, opened_first, opened_second}));
  EXPECT_TRUE(fs::is_empty(s.data() / "opening"));

  // A copy killed outright never blocks the next start.
  ::kill(first->pid, SIGKILL);
  first->wait();
  auto again = launch(s, "again", {});
  ASSERT_TRUE(again->wait_for(kShown)) << again->errors();
  ::kill(again->pid, SIGTERM);
  EXPECT_EQ(again->wait(), 0) << again->errors();
}

// A later launch ends 0 wherever its output goes: nothing it writes to a pipe or socket whose
// other end is gone may end it.
TEST(RunningCopies, ALaterLaunchEndsQuietlyWhateverItsOutputIs) {
  Session s;
  s.dir.write("media/a.mp4", "a");
  auto first = launch(s, "first", {});
  ASSERT_TRUE(first->wait_for(kShown)) << first->errors();
  const std::pair<const char*, Streams> cases[] = {
      {"reader-gone", Streams::ReaderGone}, {"files", Streams::Files}, {"closed", Streams::Closed}};
  for (int round = 0; round < 3; ++round) {
    for (const auto& [name, streams] : cases) {
      auto later = launch(s, name, {"a.mp4"}, {}, s.dir / "media", streams);
      EXPECT_EQ(later->wait(), 0) << name << " in round " << round;
    }
  }
  ::kill(first->pid, SIGTERM);
  EXPECT_EQ(first->wait(), 0) << first->errors();
}

// A running copy that hangs up on a launch at once, before the launch has said anything: the
// launch's word to it goes nowhere, and the launch still ends 0.
TEST(RunningCopies, ALaunchWhoseRunningCopyHangsUpEndsQuietly) {
  Session s;
  const std::string base = "local.rarezevuda.session-check";
  // A stand-in running copy: the lock in the data folder naming its socket, which hangs up on every caller.
  fs::create_directories(s.data());
  int lock = ::open((s.data() / (base + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (s.runtime / (base + ".sock")).string();
  ASSERT_EQ(::pwrite(lock, path.data(), path.size(), 0), static_cast<ssize_t>(path.size()));
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  constexpr int kLaunches = 20;
  std::thread hang_up([listener] {
    for (int i = 0; i < kLaunches; ++i) {
      int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) ::close(c);
    }
  });
  for (int i = 0; i < kLaunches; ++i) {
    auto later = launch(s, "later", {});
    EXPECT_EQ(later->wait(), 0) << "launch " << i;
  }
  hang_up.join();
  ::close(listener);
  ::close(lock);
}

TEST(RunningCopies, HiddenStartThenALaunchWithoutFilesShowsMain) {
  Session s;
  auto first = launch(s, "first", {"--hidden"}, {{"SESSION_FAIL_START", "1"}});
  ASSERT_TRUE(first->wait_for(kReady)) << first->errors();
  EXPECT_FALSE(first->saw(kShown));
  EXPECT_NE(first->errors().find("[app] session didn't start: told to fail\n"), std::string::npos) << first->errors();
  // A hidden later launch wakes nobody; a plain one shows "main" and hands nothing over.
  EXPECT_EQ(launch(s, "hidden", {"--hidden"})->wait(), 0);
  auto plain = launch(s, "plain", {});
  EXPECT_EQ(plain->wait(), 0);
  ASSERT_TRUE(first->wait_for(kShown)) << first->errors();
  for (const auto& l : first->lines()) EXPECT_FALSE(l.contains("opened")) << l.dump();
  ::kill(first->pid, SIGINT);
  EXPECT_EQ(first->wait(), 0) << first->errors();
}

TEST(RunningCopies, AStuckPartDoesNotHoldTheQuitAndALaunchMeanwhileTakesOver) {
  Session s;
  auto first = launch(s, "first", {}, {{"SESSION_STUCK", "1"}});
  ASSERT_TRUE(first->wait_for(kShown)) << first->errors();
  std::string file = s.dir.write("late.mp4", "x");
  EXPECT_EQ(launch(s, "hand", {file})->wait(), 0);
  ASSERT_TRUE(first->wait_for(Json{{"opened", {file}}}));
  ::kill(first->pid, SIGTERM);  // the setting just changed may not have been written yet

  // Once it is leaving, a new launch waits for it and then runs as the first copy.
  fs::path leaving = s.data() / "local.rarezevuda.session-check.leaving";
  wd::test::eventually([&] { return fs::exists(leaving) || first->wait(0s); });
  auto next = launch(s, "next", {});
  EXPECT_EQ(first->wait(), 0) << first->errors();
  EXPECT_NE(first->errors().find("[quit] session took too long to end\n"), std::string::npos) << first->errors();
  Json settings = Json::parse(*read_file_bytes(s.data() / "settings.json"));
  EXPECT_EQ(settings["lastOpened"], file);
  ASSERT_TRUE(next->wait_for(kShown)) << next->errors();
  EXPECT_FALSE(next->exit_code.has_value());
  ::kill(next->pid, SIGTERM);
  EXPECT_EQ(next->wait(), 0) << next->errors();
}

TEST(RunningCopies, TheWatchdogEndsACopyWhoseLoopCantEnd) {
  Session s;
  auto copy = launch(s, "blocked", {}, {{"SESSION_BLOCK_UI", "1"}});
  ASSERT_TRUE(copy->wait_for(kShown)) << copy->errors();
  ::kill(copy->pid, SIGTERM);
  // The user-interface thread is busy for a minute; the watchdog ends the process long before.
  EXPECT_EQ(copy->wait(), 0) << copy->errors();
  std::string errors = copy->errors();
  EXPECT_NE(errors.find("[quit] quitting took too long: ending the app now\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("[quit] ending webkitwebprocess "), std::string::npos) << errors;
}

TEST(RunningCopies, AFailedStartSaysWhyInOneLine) {
  Session s;
  auto no_display = launch(s, "no-display", {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(no_display->wait(), 1);
  EXPECT_EQ(no_display->errors(), "[app] Session Check couldn't start: There's no display to show the windows on.\n");

  auto early = launch(s, "early", {}, {{"SESSION_EARLY_FAIL", "1"}});
  EXPECT_EQ(early->wait(), 1);
  EXPECT_EQ(early->errors(), "[app] Session Check couldn't start: the early step said no\n");

  Session t;
  t.dir.write("config/Session Check", "a file where the data folder should be");
  auto no_folder = launch(t, "no-folder", {});
  EXPECT_EQ(no_folder->wait(), 1);
  std::string errors = no_folder->errors();
  EXPECT_EQ(errors.rfind("[app] Session Check couldn't start: " + t.data().string() + ": ", 0), 0u) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

}  // namespace
}  // namespace wd
