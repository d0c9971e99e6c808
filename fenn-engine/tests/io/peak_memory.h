// How far the resident set's peak rises while some work runs, measured in a forked child so that
// nothing the test process did before counts and nothing the work leaves behind stays.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

namespace fenn::test {

// The rise of the child's peak resident set in bytes while `work` ran; nothing when the child
// could not run or `work` answered false.
template <class F>
std::optional<std::int64_t> peak_rise_bytes(F&& work) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const bool ok = work();
    ::getrusage(RUSAGE_SELF, &after);
    const std::int64_t rise = (std::int64_t{after.ru_maxrss} - before.ru_maxrss) * 1024;  // ru_maxrss is in KiB
    const bool sent = ::write(fds[1], &rise, sizeof rise) == static_cast<ssize_t>(sizeof rise);
    ::_exit(ok && sent ? 0 : 1);
  }
  ::close(fds[1]);
  std::int64_t rise = -1;
  const bool got = ::read(fds[0], &rise, sizeof rise) == static_cast<ssize_t>(sizeof rise);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return rise;
}

}  // namespace fenn::test
