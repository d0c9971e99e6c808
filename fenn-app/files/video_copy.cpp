#include "fenn-app/files/video_copy.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "fenn-app/files/caches.h"
#include "fenn-app/files/media.h"
#include "fenn-app/kit.h"
#include "fenn-engine/export/sdr_copy.h"
#include "fenn-engine/io/probe.h"

namespace fenn {
namespace fs = std::filesystem;
namespace {

// The copier thread's nice value: below the pages' players and the user-interface thread.
constexpr int kCopyNice = 10;

bool is_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

fs::path videos_folder(const fs::path& cache_base) { return cache_base / "videos"; }

namespace {

// needs_video_copy, or none when the file has a video ending and the probe couldn't read it.
std::optional<bool> probe_needs_copy(const fs::path& canonical) {
  if (!has_media_ending(canonical, {"video"})) return false;
  auto kind = probe_colour_kind(canonical.string());
  if (!kind.ok()) return std::nullopt;
  if (needs_colour_conversion(*kind)) return true;
  auto full = probe_full_range(canonical.string());
  if (!full.ok()) return std::nullopt;
  return *full;
}

std::optional<bool> read_colour_answer(const fs::path& file) {
  std::ifstream in(file);
  std::string word;
  if (!(in >> word)) return std::nullopt;
  if (word == "hdr") return true;
  if (word == "sdr") return false;
  return std::nullopt;
}

}  // namespace

bool needs_video_copy(const fs::path& canonical) { return probe_needs_copy(canonical).value_or(false); }

fs::path colour_answer_file(const fs::path& cache_base, std::string_view key) {
  return videos_folder(cache_base) / (std::string(key) + ".colour");
}

VideoCopies::~VideoCopies() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void VideoCopies::on_ready(Ready fn) {
  std::lock_guard lock(mutex_);
  ready_ = std::move(fn);
}

std::optional<bool> VideoCopies::known_needs_copy(const std::string& key, const fs::path& canonical) {
  {
    std::lock_guard lock(mutex_);
    auto it = needs_.find(key);
    if (it != needs_.end()) return it->second;
  }
  if (!has_media_ending(canonical, {"video"})) return false;
  // The file is read without the lock.
  std::optional<bool> kept = cache_base_.empty() ? std::nullopt : read_colour_answer(colour_answer_file(cache_base_, key));
  if (!kept) return std::nullopt;
  std::lock_guard lock(mutex_);
  needs_[key] = *kept;
  return kept;
}

bool VideoCopies::needs_copy(const std::string& key, const fs::path& canonical) {
  if (auto known = known_needs_copy(key, canonical)) return *known;
  // The probe runs without the lock.
  std::optional<bool> needs = probe_needs_copy(canonical);
  if (needs && !cache_base_.empty()) write_cache_file(colour_answer_file(cache_base_, key), *needs ? "hdr\n" : "sdr\n");
  std::lock_guard lock(mutex_);
  needs_[key] = needs.value_or(false);
  return needs_[key];
}

bool VideoCopies::full_range(const std::string& key, const fs::path& canonical) {
  {
    std::lock_guard lock(mutex_);
    auto it = full_.find(key);
    if (it != full_.end()) return it->second;
  }
  auto full = probe_full_range(canonical.string());  // the file is read without the lock
  std::lock_guard lock(mutex_);
  full_[key] = full.ok() && *full;
  return full_[key];
}

std::optional<fs::path> VideoCopies::copy_or_queue(const fs::path& target, const fs::path& canonical,
                                                   const std::string& asked) {
  std::lock_guard lock(mutex_);
  if (is_file(target)) return target;
  if (stopping_ || !known_.insert(target).second) return std::nullopt;
  queue_.push_back(Job{target, canonical, asked});
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  changed_.notify_all();
  return std::nullopt;
}

bool VideoCopies::pending(const fs::path& target) {
  std::lock_guard lock(mutex_);
  if (busy_ && making_ == target) return true;
  for (const Job& job : queue_)
    if (job.target == target) return true;
  return false;
}

void VideoCopies::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  stop_.set();
  queue_.clear();
  changed_.notify_all();
}

void VideoCopies::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void VideoCopies::run() {
  // Made while the person works: the web view's own decoding of the same clip, and the rest of
  // the program, come first (the decoder's and encoder's threads, started from this one, are as
  // low).
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kCopyNice);
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    making_ = job.target;
    lock.unlock();
    // Written under a name of its own and moved into place whole: a copy there is complete.
    const fs::path part = job.target.parent_path() / (job.target.stem().native() + ".part.mp4");
    std::error_code ec;
    fs::create_directories(job.target.parent_path(), ec);
    Status made = write_sdr_copy(job.source.string(), part.string(), stop_);
    if (made.ok()) {
      fs::rename(part, job.target, ec);
      if (ec) made = EngineError::system("keeping a copy of a video", ec.message());
    }
    if (!made.ok()) {
      fs::remove(part, ec);
      if (!made.error().is(EngineError::Kind::Stopped))
        kit::log_line("files", fmt::format("no copy of a video for the page: {}", made.error().display()));
    }
    lock.lock();
    Ready ready = made.ok() ? ready_ : Ready{};
    if (ready) {
      lock.unlock();
      ready(job.asked);
      lock.lock();
    }
    busy_ = false;
    making_.clear();
    changed_.notify_all();
  }
  busy_ = false;
  changed_.notify_all();
}

}  // namespace fenn
