// FennShared: what the product part shares with its blocking tasks for the whole run: the cache
// base, the shutdown flag, the added files, the gate of the second-names folder and the
// copier of HDR videos.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include "fenn-app/files/added_files.h"
#include "fenn-app/files/video_copy.h"

namespace fenn {

// Orders the emptying of "shown" at start before any second name is made in it: the start-up
// tidy runs on the pool without being waited for, and a page may ask for an address first.
// Whoever comes first empties the folder; it happens once per run, and links are made only
// after it, under the same lock.
class ShownGate {
 public:
  // Runs fn (which may make entries in "shown") after "shown" was emptied once in this run.
  template <class F>
  auto after_emptied(const std::filesystem::path& shown, F&& fn) {
    std::lock_guard lock(mutex_);
    empty_locked(shown);
    return fn();
  }
  void empty_once(const std::filesystem::path& shown) {
    std::lock_guard lock(mutex_);
    empty_locked(shown);
  }
  bool emptied() const {
    std::lock_guard lock(mutex_);
    return emptied_;
  }

 private:
  void empty_locked(const std::filesystem::path& shown) {
    if (emptied_) return;
    std::error_code ec;
    std::filesystem::remove_all(shown, ec);  // failures are ignored: the folder may not exist
    emptied_ = true;
  }
  mutable std::mutex mutex_;
  bool emptied_ = false;
};

struct FennShared {
  // <roaming application data>/ostra-fenn (self-test: <test folder>/cache/ostra-fenn).
  std::filesystem::path cache_base;
  // Set when the product part stops; an import stops at the next file.
  std::atomic<bool> shutdown{false};
  AddedFiles added;
  ShownGate shown;
  // HDR videos' copies for the pages; stopped with the product part.
  VideoCopies videos;

  explicit FennShared(std::filesystem::path base) : cache_base(std::move(base)), videos(cache_base) {}
};

using FennSharedPtr = std::shared_ptr<FennShared>;

}  // namespace fenn
