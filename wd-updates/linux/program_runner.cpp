// The ProgramRunner on Linux: posix_spawnp with pipes and poll, run on the blocking pool.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "wd-core/async/join.h"
#include "wd-core/file_access.h"
#include "wd-core/log.h"
#include "wd-core/utf8.h"
#include "wd-updates/programs.h"
#include "wd-updates/text.h"

extern char** environ;

namespace wd {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMaxOutput = 1048576;
constexpr size_t kMaxErrorText = 4000;

struct Pipe {
  int read = -1, write = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  static void close(int& fd) {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
  ~Pipe() {
    close(read);
    close(write);
  }
};

std::vector<char*> argv_of(const ProgramCommand& command) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int poll_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

// The child's standard error, read beside its output so that a child writing much there never
// waits on a full pipe: the first kMaxErrorText bytes are kept, the rest read and dropped.
struct ErrorText {
  int fd;
  std::string kept;
  bool ended = false;
  void read_some() {
    char buffer[8192];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      ended = true;
      return;
    }
    const size_t room = kMaxErrorText - std::min(kMaxErrorText, kept.size());
    kept.append(buffer, std::min(static_cast<size_t>(n), room));
  }
};

// Reads the output until a line feed, `max` bytes, its end or the deadline, with the standard
// error read meanwhile. True when it stopped for any reason but the deadline.
bool read_first_line(int fd, std::string& out, size_t max, ErrorText& err, Clock::time_point deadline) {
  char buffer[8192];
  while (true) {
    if (out.find('\n') != std::string::npos) return true;
    if (out.size() >= max) return true;
    if (Clock::now() >= deadline) return false;
    pollfd p[2] = {{fd, POLLIN, 0}, {err.fd, POLLIN, 0}};
    int r = ::poll(p, err.ended ? 1 : 2, poll_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return true;
    if (r == 0) continue;
    if (!err.ended && p[1].revents != 0) err.read_some();
    if (p[0].revents == 0) continue;
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, max - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;  // the end of the output
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Reads the standard error on until kMaxErrorText bytes are kept, it ends or the deadline.
void read_error_text(ErrorText& err, Clock::time_point deadline) {
  while (!err.ended && err.kept.size() < kMaxErrorText && Clock::now() < deadline) {
    pollfd p{err.fd, POLLIN, 0};
    int r = ::poll(&p, 1, poll_ms(deadline));
    if (r < 0 && errno != EINTR) return;
    if (r > 0) err.read_some();
  }
}

// Waits up to `limit` for the child to end, then kills it; always reaps it.
void end_child(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (Clock::now() < deadline) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<Json> run_blocking_child(const ProgramCommand& command, std::chrono::nanoseconds limit) {
  Pipe out, err;
  if (!out.open() || !err.open()) {
    log_str("updates", fmt::format("{}: {}", command.program, std::strerror(errno)));
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  auto argv = argv_of(command);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Pipe::close(out.write);
  Pipe::close(err.write);
  if (rc != 0) {
    log_str("updates", fmt::format("{}: {}", command.program, std::strerror(rc)));
    return std::nullopt;
  }

  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
  std::string output;
  ErrorText error{err.read, {}, false};
  std::optional<Json> answer;
  if (!read_first_line(out.read, output, kMaxOutput, error, deadline)) {
    log_str("updates", fmt::format("{} took too long", command.program));
  } else {
    std::string line = output.substr(0, output.find('\n'));
    if (is_valid_utf8(line)) {
      std::string_view rest = line;
      while (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
      std::string text = trim_unicode(rest);
      Json value = Json::parse(text, nullptr, false);
      if (!value.is_discarded() && value.is_object()) {
        auto ok = value.find("ok");
        if (ok != value.end() && ok->is_boolean() && ok->get<bool>()) answer = std::move(value);
      }
    }
    if (!answer) {
      read_error_text(error, Clock::now() + std::chrono::seconds(2));
      const std::string said = first_chars(trim_unicode(utf8_lossy(error.kept)), 600);
      if (!said.empty()) log_str("updates", said);
    }
  }
  Pipe::close(out.read);  // a child still writing gets SIGPIPE rather than blocking
  Pipe::close(err.read);
  end_child(pid, std::chrono::seconds(5));
  return answer;
}

}  // namespace

Task<std::optional<Json>> PosixProgramRunner::run(ProgramCommand command, std::chrono::nanoseconds limit) {
  auto blocking_work = [command = std::move(command), limit] {
    return run_blocking_child(command, limit);
  };
  auto blocking_work_task = run_blocking(*runtime_, std::move(blocking_work));  // a named task: see the note in task.h
  co_return co_await std::move(blocking_work_task);
}

bool PosixProgramRunner::spawn_detached(const ProgramCommand& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  auto argv = argv_of(command);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    log_str("updates", fmt::format("{}: {}", command.program, std::strerror(rc)));
    return false;
  }
  spare_process(static_cast<int>(pid));
  // Reaped in the background when it ends, so it never lingers as a zombie; nobody waits.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace wd
