/*
 * Takes the program from a quit request to the end of its event loop, with a plain thread as a
 * backstop. request_quit moves the state from running to asked and spawns quit_task, where the
 * before-quit hook may refuse, which puts the state back to running. Otherwise run_quit claims the
 * leaving state, starts the watchdog, stops the parts, writes the settings, mutes events, kills
 * the listed helpers and calls the loop exit. The state is an atomic, so deciding who quits needs
 * no lock; the marker, the hooks, the loop exit and the watchdog settings have a mutex each.
 */
#include "wd-app/quit.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "wd-app/host.h"
#include "wd-core/async/join.h"
#include "wd-core/fs.h"
#include "wd-core/log.h"

namespace wd {

namespace {

// Holds a QuitState as its number, because request_quit and run_quit move it by compare-and-swap.
// The order of the numbers matters: leaving and ended are tested together with >=.
std::atomic<uint8_t> g_state{0};

std::mutex g_leaving_m;
std::optional<std::filesystem::path> g_leaving_path;
// Set once this process has opened the marker file, so the step from leaving to ended doesn't open
// it again.
bool g_leaving_made = false;

std::mutex g_hooks_m;
BeforeQuitHook g_before_quit;
BusyReasonHook g_busy_reason;

std::mutex g_exit_m;
std::function<void(int)> g_exit_loop;

std::mutex g_watchdog_m;
std::chrono::milliseconds g_watchdog_delay = kWatchdogDelay;
std::function<void(int)> g_watchdog_time_up;

// Changes A to Z alone, so the result doesn't depend on the locale and the bytes of UTF-8 names
// stay as they are.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

struct ProcStat {
  int ppid = 0;
  unsigned long long start_ticks = 0;
  std::string comm;
};

// /proc/<pid>/stat: "pid (comm) state ppid ... starttime(22) ..."; comm may hold blanks and
// parentheses, so the fields are counted from its last ")".
std::optional<ProcStat> read_stat(const std::string& pid) {
  auto text = read_file_bytes("/proc/" + pid + "/stat");
  if (!text) return std::nullopt;
  size_t open = text->find('(');
  size_t close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcStat st;
  st.comm = text->substr(open + 1, close - open - 1);
  std::vector<std::string> fields;
  size_t i = close + 1;
  while (i < text->size()) {
    while (i < text->size() && (*text)[i] == ' ') ++i;
    size_t j = text->find(' ', i);
    if (j == std::string::npos) j = text->size();
    if (j > i) fields.push_back(text->substr(i, j - i));
    i = j;
  }
  // The first field after the ")" is field 3, the state, so fields[n] is field n + 3: the parent
  // id (4) is fields[1] and the start time (22) is fields[19], which takes at least 20 fields.
  if (fields.size() < 20) return std::nullopt;
  // stoi and stoull throw on text that isn't a number or doesn't fit; such a process then counts
  // as unreadable.
  try {
    st.ppid = std::stoi(fields[1]);
    st.start_ticks = std::stoull(fields[19]);
  } catch (...) {
    return std::nullopt;
  }
  return st;
}

// The executable's file name (comm is cut at 15 bytes, "WebKitWebProces"), lower-cased and
// without ".exe"; comm when the link can't be read.
std::string process_name(const std::string& pid, const std::string& comm) {
  std::string name = comm;
  char buf[4096];
  // readlink adds no closing zero, so the length of the text has to come from n.
  ssize_t n = ::readlink(("/proc/" + pid + "/exe").c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string target(buf, static_cast<size_t>(n));
    // Linux appends this to the link when the running program's file has been removed or replaced;
    // "/opt/x/whisper-cli (deleted)" still has to give "whisper-cli".
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
      target.resize(target.size() - deleted.size());
    name = std::filesystem::path(target).filename().string();
  }
  name = lower(name);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
}

void quit_watchdog(std::shared_ptr<Ctx> ctx, int32_t exit_code, std::chrono::milliseconds delay,
                   std::function<void(int)> time_up) {
  // Nothing cancels this wait: run_quit detaches the thread, so if the process is still alive
  // after the delay, the steps below run even when the sequence itself has finished.
  std::this_thread::sleep_for(delay);
  log_str("quit", "quitting took too long: ending the app now");
  flush_json_files(*ctx);
  end_child_processes(helper_program_names());
  end_child_processes(web_view_process_names());
  if (time_up) {
    time_up(exit_code);
    return;
  }
  terminate_self(exit_code);
}

}  // namespace

const std::vector<std::string>& helper_program_names() {
  static const std::vector<std::string> names{"powershell", "whisper-cli"};
  return names;
}

const std::vector<std::string>& web_view_process_names() {
  static const std::vector<std::string> names{"webkitwebprocess", "webkitnetworkprocess", "webkitgpuprocess"};
  return names;
}

QuitState quit_state() { return static_cast<QuitState>(g_state.load()); }

// Without a marker path just the state changes. When the file can't be opened, g_leaving_made
// stays false, so the later step from leaving to ended tries again.
void set_quit_state(QuitState state) {
  g_state.exchange(static_cast<uint8_t>(state));
  std::lock_guard lock(g_leaving_m);
  if (!g_leaving_path) return;
  bool leaving = state >= QuitState::leaving;
  if (g_leaving_made && !leaving) {
    std::error_code ec;
    std::filesystem::remove(*g_leaving_path, ec);
    g_leaving_made = false;
  } else if (!g_leaving_made && leaving) {
    int fd = ::open(g_leaving_path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      g_leaving_made = true;
    }
  }
}

void set_leaving_marker(std::filesystem::path path) {
  std::lock_guard lock(g_leaving_m);
  if (!g_leaving_path) g_leaving_path = std::move(path);
}

void install_quit_hooks(BeforeQuitHook before_quit, BusyReasonHook busy_reason) {
  // The old hooks are moved out here and destroyed after the lock is released, since destroying
  // what they captured may run code that needs g_hooks_m again.
  BeforeQuitHook old_before;
  BusyReasonHook old_busy;
  {
    std::lock_guard lock(g_hooks_m);
    old_before = std::exchange(g_before_quit, std::move(before_quit));
    old_busy = std::exchange(g_busy_reason, std::move(busy_reason));
  }
}

// Returns copies, so callers run the hooks without holding the lock and a hook may itself install
// others.
std::pair<BeforeQuitHook, BusyReasonHook> quit_hooks() {
  std::lock_guard lock(g_hooks_m);
  return {g_before_quit, g_busy_reason};
}

void set_loop_exit(std::function<void(int)> exit_loop) {
  std::lock_guard lock(g_exit_m);
  g_exit_loop = std::move(exit_loop);
}

void request_quit(const std::shared_ptr<Ctx>& ctx) {
  uint8_t expected = 0;
  if (!g_state.compare_exchange_strong(expected, static_cast<uint8_t>(QuitState::asked))) return;
  spawn(*ctx->runtime, [ctx]() { return quit_task(ctx); });
}

Task<void> quit_task(std::shared_ptr<Ctx> ctx) {
  auto hooks = quit_hooks();
  bool go_on = true;
  // The hook isn't asked when the status already says quitting; the sequence then goes straight
  // on.
  if (hooks.first && !ctx->status->snapshot().quitting) go_on = co_await hooks.first(ctx);
  if (go_on) {
    co_await run_quit(ctx, 0);
    co_return;
  }
  // Refused: with the state back at running, a later request_quit can start over.
  ctx->status->set_quitting(false);
  set_quit_state(QuitState::running);
}

Task<void> run_quit(std::shared_ptr<Ctx> ctx, int32_t exit_code) {
  // One exchange decides which caller runs the sequence: a second caller sees leaving or ended.
  uint8_t before = g_state.load();
  // A failed exchange reloads `before`, so the check is made again on the new value. Running and
  // asked both pass, so run_quit also works without request_quit.
  do {
    if (before >= static_cast<uint8_t>(QuitState::leaving)) co_return;
  } while (!g_state.compare_exchange_weak(before, static_cast<uint8_t>(QuitState::leaving)));
  // The exchange above has already stored leaving; this call is needed for the marker file.
  set_quit_state(QuitState::leaving);
  ctx->status->set_quitting(true);

  std::chrono::milliseconds delay;
  std::function<void(int)> time_up;
  {
    std::lock_guard lock(g_watchdog_m);
    delay = g_watchdog_delay;
    time_up = g_watchdog_time_up;
  }
  // Started before the first wait, so the delay also covers parts that don't end.
  std::thread(quit_watchdog, ctx, exit_code, delay, std::move(time_up)).detach();

  // Parts stop before the flush, so settings they change while stopping are still written. Events
  // are muted after both, so a part can emit during its stop.
  co_await stop_parts(ctx, kStopPartsLimit);
  flush_json_files(*ctx);
  ctx->events->mute();
  end_child_processes(helper_program_names());
  set_quit_state(QuitState::ended);

  std::function<void(int)> exit_loop;
  {
    std::lock_guard lock(g_exit_m);
    exit_loop = g_exit_loop;
  }
  // With no loop exit set, the sequence ends here in the ended state, and the process lives on
  // until the watchdog's time is up.
  if (exit_loop) {
    if (ctx->host) ctx->host->set_exiting();
    exit_loop(exit_code);
  }
}

Task<void> stop_parts(std::shared_ptr<Ctx> ctx, std::chrono::nanoseconds limit) {
  if (!ctx->registry) co_return;
  const auto& parts = ctx->registry->parts();
  std::vector<std::string> names;
  std::vector<JoinHandle<void>> handles;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    std::shared_ptr<Module> part = *it;
    names.push_back(part->name());
    handles.push_back(spawn(*ctx->runtime, [part]() { return part->stop(); }));
  }
  // One point in time for all the parts: the stops run side by side, so ten slow parts under a 4 s
  // limit cost 4 s, not 40.
  auto deadline = Runtime::Clock::now() + std::chrono::duration_cast<Runtime::Clock::duration>(limit);
  auto statuses = co_await wait_all_until(*ctx->runtime, handles, deadline);
  // names, handles and statuses share their index, which is the reverse of the registration order.
  for (size_t i = 0; i < statuses.size(); ++i) {
    if (statuses[i] == JoinStatus::faulted)
      log_line("quit", names[i] + " didn't end well: " + handles[i].fault());
    else if (statuses[i] == JoinStatus::timed_out)
      log_line("quit", names[i] + " took too long to end");
  }
}

void flush_json_files(const Ctx& ctx) {
  if (!ctx.settings) return;
  auto r = ctx.settings->flush_within(kQuitFlushLimit);
  if (!r) log_line("quit", "couldn't write " + path_text(ctx.settings->path()) + ": " + r.error().message);
}

void end_child_processes(const std::vector<std::string>& names) {
  if (names.empty()) return;
  auto self = read_stat("self");
  const int me = static_cast<int>(::getpid());
  DIR* dir = ::opendir("/proc");
  if (!dir) return;
  // The whole process table is read before anything is killed: a killed parent's children get a
  // new parent id, which would break the chains followed below.
  std::map<int, ProcStat> all;
  while (dirent* e = ::readdir(dir)) {
    std::string pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ended since it was listed has no readable stat and is left out.
    if (auto st = read_stat(pid)) all.emplace(std::stoi(pid), std::move(*st));
  }
  ::closedir(dir);
  // Started by this process: its child, or (a web process in the web view's sandbox) a child
  // of bubblewrap processes that are its children. A grandchild through anything else was
  // started by that program, not by this one.
  auto started_by_me = [&](int pid) {
    // With 30 under bwrap 20, under bwrap 10, under this process: the first two rounds climb to 20
    // and then 10, and the third finds this process as the parent. The bound ends the climb even
    // if reused ids form a loop in the snapshot.
    for (int depth = 0; depth < 8; ++depth) {
      auto it = all.find(pid);
      if (it == all.end()) return false;
      const int parent = it->second.ppid;
      if (parent == me) return true;
      auto up = all.find(parent);
      if (up == all.end() || process_name(std::to_string(parent), up->second.comm) != "bwrap") return false;
      pid = parent;
    }
    return false;
  };
  for (const auto& [child, st_value] : all) {
    const ProcStat* st = &st_value;
    const std::string pid = std::to_string(child);
    if (!started_by_me(child)) continue;
    std::string name = process_name(pid, st->comm);
    bool listed = false;
    for (const auto& n : names) {
      if (n == name) {
        listed = true;
        break;
      }
    }
    if (!listed) continue;
    if (is_spared_process(child)) continue;
    // A process that only reuses the id of an older one is left alone.
    if (self && st->start_ticks < self->start_ticks) continue;
    log_line("quit", "ending " + name + " " + pid);
    ::kill(child, SIGKILL);
  }
}

std::optional<std::string> ask_busy_reason(const std::shared_ptr<Ctx>& ctx) {
  if (quit_state() >= QuitState::leaving) return std::nullopt;
  auto hooks = quit_hooks();
  if (!hooks.second) return std::nullopt;
  return hooks.second(ctx);
}

// _exit runs no exit handlers or static destructors, which could hang on threads still at work. It
// doesn't write out stdio buffers either, hence the two flushes.
void terminate_self(int exit_code) {
  std::fflush(stderr);
  std::fflush(stdout);
  ::_exit(exit_code);
}

// run_quit copies both values when it starts the thread, so set them before it.
// reset_quit_for_tests doesn't restore them; a call with kWatchdogDelay and nullptr does.
void set_watchdog_for_tests(std::chrono::milliseconds delay, std::function<void(int)> on_time_up) {
  std::lock_guard lock(g_watchdog_m);
  g_watchdog_delay = delay;
  g_watchdog_time_up = std::move(on_time_up);
}

// Stores 0 directly instead of calling set_quit_state, so the marker's path and a file already
// made stay.
void reset_quit_for_tests() {
  g_state.store(0);
  install_quit_hooks(nullptr, nullptr);
  set_loop_exit(nullptr);
}

}  // namespace wd
