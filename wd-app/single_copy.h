// One running copy per user, and the hand-off from a later launch. The first copy holds a lock
// file (flock) in the data folder for its whole life, and listens on a Unix socket in
// $XDG_RUNTIME_DIR when that is a folder of this user's with mode 0700, else in the data folder;
// the lock file holds the socket's path. A later launch finds the lock taken, writes its paths
// as a hand-off file and connects to the socket the lock file names to wake the running copy,
// so launches with different environments still meet; both ends check that the other is the
// same user (SO_PEERCRED). The kernel drops the lock of a copy that dies, so a killed copy never
// blocks the next start.
// In self-test mode the names carry a hash of the self-test folder, so test runs never meet.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "wd-app/app_builder.h"
#include "wd-core/ctx.h"
#include "wd-core/folders.h"
#include "wd-core/result.h"

namespace wd {

// The first copy's listening socket: each accepted connection from this user is one wake-up.
class WakeSocket {
 public:
  explicit WakeSocket(int fd) : fd_(fd) {}
  ~WakeSocket();
  WakeSocket(const WakeSocket&) = delete;
  WakeSocket& operator=(const WakeSocket&) = delete;
  // Blocks until a launch of this user connects (true) or waiting fails (false). Connections of
  // other users are closed and not counted.
  bool wait();

 private:
  int fd_;
};

struct FirstCopy {
  std::filesystem::path hand_off_folder;
  std::shared_ptr<WakeSocket> wake;
};
struct EndQuietly {};
using ClaimOutcome = std::variant<FirstCopy, EndQuietly>;

// "<app id>" or "<app id>.<hash of the self-test folder in hex>".
std::string single_instance_base(const Folders& folders, const AppInfo& info);

// How long a later launch waits for a copy that is quitting to end.
inline constexpr std::chrono::milliseconds kLeavingWait{70000};

// Claims the copy. A copy that is quitting is waited for (at most `leaving_wait`) and then
// replaced; with "--hidden" a later launch ends quietly without waking anyone. A launch that
// gives up on a quitting copy leaves its paths as a hand-off file, which the next first copy
// opens, and fails with a sentence for the person; with no paths it ends quietly.
Result<ClaimOutcome> claim_single_instance(const Folders& folders, bool hidden, const std::vector<std::string>& paths,
                                           std::chrono::milliseconds leaving_wait = kLeavingWait);

// The listener thread's body: first hands on the files of hand-off files left over (by a launch
// that gave up waiting for a quitting copy), then reads the hand-off files at each wake-up, shows
// "main" and hands the paths on; returns only when waiting fails ("can't hear a second copy any
// more", tag "app").
void listen_for_second_copy(std::filesystem::path hand_off_folder, std::shared_ptr<WakeSocket> wake,
                            std::shared_ptr<Ctx> ctx);

// Opened files: paths that arrive before the parts have started wait and reach the product's
// hook together with the start-up paths. Without a hook they are dropped.
void install_open_file_hook(OpenFileHook hook);
void deliver_opened_files(std::vector<std::string> paths);
void call_open_file_hook(const std::shared_ptr<Ctx>& ctx, std::vector<std::string> paths);
void deliver_start_files(const std::shared_ptr<Ctx>& ctx);
// Shows and focuses "main" when it is open, and sets the show-main flag.
void show_main_window(const std::shared_ptr<Ctx>& ctx);

}  // namespace wd
