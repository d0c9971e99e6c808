// The single-copy claim on Linux: flock on a lock file in the data folder, a Unix socket for the
// wake-up.
#include "wd-app/single_copy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "wd-app/command_line.h"
#include "wd-app/hand_off.h"
#include "wd-app/host.h"
#include "wd-app/quit.h"
#include "wd-core/fs.h"
#include "wd-core/log.h"

namespace wd {

namespace fs = std::filesystem;

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(50);
// A first copy that has just taken the lock binds its socket a moment later.
constexpr auto kConnectWait = std::chrono::milliseconds(3000);

// FNV-1a, 64 bits: every copy of every build computes it alike.
uint64_t path_hash(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// $XDG_RUNTIME_DIR when it is this user's own folder with mode 0700, else the data folder.
fs::path runtime_folder(const Folders& folders) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (dir && *dir && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) == 0)
    return dir;
  return folders.user_data;
}

bool peer_is_this_user(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// A socket's address. A path too long for sun_path (108 bytes) is reached through its folder's
// descriptor as /proc/self/fd/N/NAME, which stays short; the descriptor lives as long as this.
class SocketAddress {
 public:
  explicit SocketAddress(const fs::path& path) {
    std::memset(&addr_, 0, sizeof addr_);
    addr_.sun_family = AF_UNIX;
    std::string s = path.native();
    if (s.size() >= sizeof addr_.sun_path) {
      dir_fd_ = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dir_fd_ < 0) return;
      s = "/proc/self/fd/" + std::to_string(dir_fd_) + "/" + path.filename().native();
      if (s.size() >= sizeof addr_.sun_path) return;
    }
    std::memcpy(addr_.sun_path, s.c_str(), s.size() + 1);
    ok_ = true;
  }
  ~SocketAddress() {
    if (dir_fd_ >= 0) ::close(dir_fd_);
  }
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  bool ok() const { return ok_; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t size() const { return sizeof addr_; }

 private:
  sockaddr_un addr_;
  int dir_fd_ = -1;
  bool ok_ = false;
};

// Wakes the running copy; failures are ignored (its window then stays as it is).
void wake_running_copy(const fs::path& socket_path) {
  SocketAddress addr(socket_path);
  if (!addr.ok()) return;
  auto until = std::chrono::steady_clock::now() + kConnectWait;
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, addr.get(), addr.size()) == 0) {
      if (peer_is_this_user(fd)) {
        char one = '1';
        (void)!::send(fd, &one, 1, MSG_NOSIGNAL);  // a copy that hung up already is no reason to end
      } else {
        log_str("app", "the running copy's socket isn't this user's: not woken");
      }
      ::close(fd);
      return;
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(kPollStep);
  }
}

// The lock file names the running copy's socket, so that a launch whose $XDG_RUNTIME_DIR
// differs (or is unset) still finds it. Read by later launches while the first holds the lock.
constexpr size_t kSocketNameMax = 4096;

fs::path socket_named_in(int lock_fd) {
  std::string text(kSocketNameMax, '\0');
  ssize_t n = ::pread(lock_fd, text.data(), text.size(), 0);
  if (n <= 0) return {};
  text.resize(static_cast<size_t>(n));
  if (text.find('\0') != std::string::npos || text.front() != '/') return {};
  return text;
}

Result<ClaimOutcome> become_first(const Folders& folders, int lock_fd, const fs::path& socket_path,
                                  const fs::path& leaving) {
  std::error_code ec;
  fs::remove(leaving, ec);  // left by a copy that died while quitting
  SocketAddress addr(socket_path);
  if (!addr.ok()) return fail(path_text(socket_path) + ": the name is too long for a socket.");
  ::unlink(socket_path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_error_now();
  if (::bind(fd, addr.get(), addr.size()) != 0 || ::chmod(socket_path.c_str(), 0600) != 0 ||
      ::listen(fd, 16) != 0) {
    Error e = os_error_now(path_text(socket_path));
    ::close(fd);
    return e;
  }
  const std::string& name = socket_path.native();
  if (::ftruncate(lock_fd, 0) != 0 ||
      ::pwrite(lock_fd, name.data(), name.size(), 0) != static_cast<ssize_t>(name.size())) {
    Error e = os_error_now(path_text(socket_path));
    ::close(fd);
    return e;
  }
  set_leaving_marker(leaving);
  return ClaimOutcome(FirstCopy{hand_off_folder(folders), std::make_shared<WakeSocket>(fd)});
}

struct OpenedFiles {
  OpenFileHook hook;
  std::mutex m;
  std::vector<std::string> pending;
  std::shared_ptr<Ctx> ctx;
};

std::once_flag g_opened_once;
OpenedFiles* g_opened = nullptr;  // made once, never freed

}  // namespace

WakeSocket::~WakeSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool WakeSocket::wait() {
  while (true) {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return false;
    }
    bool ours = peer_is_this_user(c);
    ::close(c);
    if (ours) return true;
    log_str("app", "a launch of another user was turned away");
  }
}

std::string single_instance_base(const Folders& folders, const AppInfo& info) {
  std::string base = info.app_id;
  if (folders.selftest_base) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(path_hash(folders.selftest_base->string())));
    base += std::string(".") + hex;
  }
  return base;
}

Result<ClaimOutcome> claim_single_instance(const Folders& folders, bool hidden, const std::vector<std::string>& paths,
                                           std::chrono::milliseconds leaving_wait) {
  // The lock and the leaving marker live in the data folder, beside the settings and projects
  // they guard, so one copy runs per data folder whatever the environment says; only the
  // socket goes in the runtime folder.
  std::error_code ec;
  for (const fs::path& dir : {folders.user_data, runtime_folder(folders)}) {
    fs::create_directories(dir, ec);
    if (ec) return fail(path_text(dir) + ": " + os_error(ec.value()).message);
  }
  std::string base = single_instance_base(folders, current_app_info());
  fs::path lock_path = folders.user_data / (base + ".lock");
  fs::path socket_path = runtime_folder(folders) / (base + ".sock");
  fs::path leaving = folders.user_data / (base + ".leaving");

  // Kept open for the life of the process: closing it would let the lock go.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return os_error_now(path_text(lock_path));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return become_first(folders, fd, socket_path, leaving);
  if (errno != EWOULDBLOCK) {
    Error e = os_error_now(path_text(lock_path));
    ::close(fd);
    return e;
  }
  if (hidden) {
    ::close(fd);
    return ClaimOutcome(EndQuietly{});
  }
  if (fs::exists(leaving, ec)) {
    const auto until = std::chrono::steady_clock::now() + leaving_wait;
    while (true) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) break;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollStep, until - now));
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return become_first(folders, fd, socket_path, leaving);
    }
    ::close(fd);
    const auto waited_s = leaving_wait.count() / 1000.0;
    // With nothing to open nothing is lost: the launch ends as a second launch does.
    if (paths.empty()) {
      log_line("app", fmt::format("the copy that is quitting didn't end within {:g} s: nothing to open", waited_s));
      return ClaimOutcome(EndQuietly{});
    }
    // The files the person asked for wait in the hand-off folder: the next copy that starts
    // opens them.
    hand_off_to_running_copy(hand_off_folder(folders), paths);
    const std::string left = paths.size() == 1 ? std::string("1 file waits for the next start")
                                               : std::to_string(paths.size()) + " files wait for the next start";
    log_line("app", fmt::format("the copy that is quitting didn't end within {:g} s: {}", waited_s, left));
    return fail(current_app_info().display_name +
                " is still closing. Open it again in a moment, and the files you chose will open with it.");
  }
  fs::path running = socket_named_in(fd);
  ::close(fd);
  hand_off_to_running_copy(hand_off_folder(folders), paths);
  wake_running_copy(running.empty() ? socket_path : running);
  return ClaimOutcome(EndQuietly{});
}

void listen_for_second_copy(fs::path folder, std::shared_ptr<WakeSocket> wake, std::shared_ptr<Ctx> ctx) {
  // Left by a launch that gave up waiting for the copy before this one: they wait for the start
  // like the start-up paths.
  if (auto left = read_hand_off_files(folder); !left.empty()) deliver_opened_files(std::move(left));
  while (wake->wait()) {
    auto paths = read_hand_off_files(folder);
    if (quit_state() >= QuitState::leaving) continue;
    show_main_window(ctx);
    deliver_opened_files(std::move(paths));
  }
  log_str("app", "can't hear a second copy any more");
}

void show_main_window(const std::shared_ptr<Ctx>& ctx) {
  show_main_flag().exchange(true);
  if (ctx && ctx->host && ctx->host->is_open("main")) ctx->host->open_window("main", {std::nullopt, {}, ShowMode::WithFocus});
}

void install_open_file_hook(OpenFileHook hook) {
  if (!hook) return;
  std::call_once(g_opened_once, [&] {
    g_opened = new OpenedFiles();
    g_opened->hook = std::move(hook);
  });
}

void deliver_opened_files(std::vector<std::string> paths) {
  if (!g_opened || paths.empty()) return;
  std::shared_ptr<Ctx> ctx;
  {
    std::lock_guard lock(g_opened->m);
    if (!g_opened->ctx) {
      g_opened->pending.insert(g_opened->pending.end(), paths.begin(), paths.end());
      return;
    }
    ctx = g_opened->ctx;
  }
  call_open_file_hook(ctx, std::move(paths));
}

void call_open_file_hook(const std::shared_ptr<Ctx>& ctx, std::vector<std::string> paths) {
  if (!g_opened || paths.empty()) return;
  show_main_window(ctx);
  g_opened->hook(ctx, std::move(paths));
}

void deliver_start_files(const std::shared_ptr<Ctx>& ctx) {
  if (!g_opened) return;
  auto paths = start_paths(command_line());
  {
    std::lock_guard lock(g_opened->m);
    g_opened->ctx = ctx;
    paths.insert(paths.end(), g_opened->pending.begin(), g_opened->pending.end());
    g_opened->pending.clear();
  }
  call_open_file_hook(ctx, std::move(paths));
}

}  // namespace wd
