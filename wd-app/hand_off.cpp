/*
 * Passes file paths between processes through a private folder: the sender writes a JSON array
 * under a name made of the time and its process id, and the reader collects, parses and deletes
 * what it finds. A file gets its ".json" name only after its text is flushed to disk, so the
 * ending tells the reader whether it may be read. The process id lets the reader tell a file still
 * being written from an abandoned one.
 */
#include "wd-app/hand_off.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "wd-core/fs.h"
#include "wd-core/json.h"
#include "wd-core/log.h"

namespace wd {

namespace fs = std::filesystem;

fs::path hand_off_folder(const Folders& folders) { return folders.user_data / "opening"; }

namespace {

// The folder, made this user's alone (0700) whatever it was before: the paths are private.
Result<void> make_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return os_error(ec.value());
  // A new folder's mode depends on the umask and an existing folder keeps its own, so the mode is
  // set in both cases.
  if (::chmod(folder.c_str(), 0700) != 0) return os_error(errno);
  return {};
}

// Whether the launch with this process id may still be writing: a ".part" of a process that is
// gone was left by a launch that was killed. A stem that names no process id counts as gone.
bool launch_still_runs(const std::string& stem) {
  size_t dash = stem.rfind('-');
  if (dash == std::string::npos || dash + 1 >= stem.size()) return false;
  long long pid = 0;
  for (size_t i = dash + 1; i < stem.size(); ++i) {
    char c = stem[i];
    // Tested before the digit is added, so the sum can't overflow: at most 214748364 is
    // multiplied, and the range check below turns away a result such as 2147483649.
    if (c < '0' || c > '9' || pid > 0x7fffffffLL / 10) return false;
    pid = pid * 10 + (c - '0');
  }
  // Zero and negative ids must not reach kill, which would take them for process groups.
  if (pid <= 0 || pid > 0x7fffffffLL) return false;
  // Signal 0 sends nothing and only tests for the process; EPERM means it exists under another
  // user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

// The replace handler matters because a path may hold any bytes and dump would otherwise throw on
// invalid UTF-8.
std::string hand_off_text(const std::vector<std::string>& paths) {
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p);
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void hand_off_to_running_copy(const fs::path& folder, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  std::string stem = std::to_string(ns) + "-" + std::to_string(::getpid());
  auto failed = [](const std::string& why) { log_line("app", "can't pass the files to the running copy: " + why); };

  std::error_code ec;
  if (auto made = make_private_folder(folder); !made) return failed(made.error().message);
  fs::path part = folder / (stem + ".part");
  // Not write_atomically: the ".part" name is what the running copy knows to skip.
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!f) {
    Error e = os_error_now();
    // When fdopen fails the descriptor is still ours to close; the error is taken first because
    // close may change errno.
    if (fd >= 0) ::close(fd);
    return failed(e.message);
  }
  std::string text = hand_off_text(paths);
  bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The flush hands the buffered bytes to the system before fsync puts them on disk. errno is then
  // saved before fclose can change it.
  written = (std::fflush(f) == 0) && written && ::fsync(::fileno(f)) == 0;
  int write_errno = errno;
  std::fclose(f);
  if (!written) {
    fs::remove(part, ec);
    return failed(os_error(write_errno).message);
  }
  fs::rename(part, folder / (stem + ".json"), ec);
  if (ec) {
    fs::remove(part, ec);
    return failed(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  }
}

std::vector<std::string> read_hand_off_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    std::error_code kind_ec;
    bool regular = it->is_regular_file(kind_ec);
    if (regular && name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) files.push_back(it->path());
    if (regular && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0 &&
        !launch_still_runs(name.substr(0, name.size() - 5))) {
      std::error_code gone;
      fs::remove(it->path(), gone);
    }
  }
  // Stamps with the same number of digits sort by time as plain text, so earlier launches come
  // first.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  std::vector<std::string> out;
  for (const auto& file : files) {
    auto bytes = read_file_bytes(file);
    if (bytes) {
      Json list = Json::parse(*bytes, nullptr, false);
      // Parsing without exceptions gives a discarded value for broken text, which is no array. One
      // element that isn't a string rejects the whole file, while "[]" passes and adds nothing.
      bool texts = list.is_array() && std::all_of(list.begin(), list.end(), [](const Json& j) { return j.is_string(); });
      if (texts) {
        for (const auto& j : list) out.push_back(j.get<std::string>());
      }
    }
    fs::remove(file, ec);
  }
  return out;
}

}  // namespace wd
