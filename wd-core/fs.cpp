/*
 * Reads whole files and replaces them through a temporary file. The new bytes are written and
 * synced under the temporary name, and the rename is the single step that makes them visible at
 * the path. That name lies in the target's own folder, since a rename can't cross file systems.
 * Reads and writes interrupted by a signal are repeated; other failures carry their errno to the
 * caller.
 */
#include "wd-core/fs.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "wd-core/utf8.h"

namespace fs = std::filesystem;

namespace wd {

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

fs::path sibling_path(const fs::path& path, std::string_view suffix) {
  std::string s = path.native();
  s.append(suffix);
  return fs::path(s);
}

Result<std::string> read_file_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before the close, which may change errno.
      int code = errno;
      ::close(fd);
      return os_error(code);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

fs::path temp_name_for(const fs::path& path) {
  uint32_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) random = 0;
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  uint32_t nanos = ns > 0 ? static_cast<uint32_t>(ns % 1000000000LL) : 0;
  // Gives names like "a.json.tmp-4321-0012abcd". is_temp_of in json_file.cpp recognises leftovers
  // by this shape, so the two must change together.
  return sibling_path(path, fmt::format(".tmp-{}-{:08x}", ::getpid(), nanos ^ random));
}

namespace {
bool retry_rename(int code) { return code == EACCES || code == EPERM || code == EBUSY || code == ETXTBSY; }
}  // namespace

Result<void> write_atomically(const fs::path& path, std::string_view bytes, FolderSync sync) {
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return os_error(ec.value());

  fs::path tmp = temp_name_for(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  // Looks at fd when it is called: after the close below has set it to -1, only the temporary file
  // is left to remove.
  auto fail_with = [&](int code) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return os_error(code);
  };
  // Keep the permissions of the file being replaced.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);

  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_with(errno);
    // No progress without an error would loop for ever, so it is answered as an I/O error.
    if (n == 0) return fail_with(EIO);
    done += static_cast<size_t>(n);
  }
  // The contents must reach the disk before the rename; otherwise a power cut could leave the path
  // naming an incomplete file.
  if (::fsync(fd) != 0) return fail_with(errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail_with(errno);

  for (int attempt = 1;; ++attempt) {
    if (::rename(tmp.c_str(), path.c_str()) == 0) break;
    int code = errno;
    // Other errors fail at once. Five waits add up to 600 ms, and the sixth refusal is final.
    if (!retry_rename(code) || attempt == 6) return fail_with(code);
    std::this_thread::sleep_for(std::chrono::milliseconds(40 * attempt));
  }
  if (sync == FolderSync::yes) {
    int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so a folder that can't be opened or synced doesn't turn
    // the write into a failure.
    if (dfd >= 0) {
      (void)::fsync(dfd);
      ::close(dfd);
    }
  }
  return {};
}

}  // namespace wd
