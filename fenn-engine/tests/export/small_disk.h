// A small disk for tests of full disks: a tmpfs of a given size mounted on a folder. As root it
// is mounted in this process; otherwise a child process enters its own user and mount
// namespaces, mounts it there and runs the test's body, which then sees the disk alone.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace fenn::testing {

namespace small_disk_detail {

inline bool write_all(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

}  // namespace small_disk_detail

// Runs `body` with a tmpfs of `size` (for example "256k") mounted on `dir`, which must exist.
// The body answers "" when all went well, else what went wrong. None when no such disk can be
// had here (the test is then skipped).
inline std::optional<std::string> on_small_disk(const std::filesystem::path& dir, const std::string& size,
                                                const std::function<std::string()>& body) {
  const std::string options = "size=" + size;
  if (::geteuid() == 0) {
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) return std::nullopt;
    std::string failure = body();
    ::umount2(dir.c_str(), MNT_DETACH);
    return failure;
  }

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    // Exit code 2: no disk could be had; 0: the body ran and its answer is on the pipe. Only
    // this thread lives on in the child: a body that waits on a thread of the parent would
    // hang, so the child is ended after two minutes.
    ::close(fds[0]);
    ::alarm(120);
    namespace d = small_disk_detail;
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(2);
    if (!d::write_all("/proc/self/setgroups", "deny") ||
        !d::write_all("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !d::write_all("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      ::_exit(2);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(2);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) ::_exit(2);
    const std::string failure = body();
    if (!failure.empty() && ::write(fds[1], failure.data(), failure.size()) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string failure;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    failure.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the test's child process failed: " + failure;
  return failure;
}

}  // namespace fenn::testing
