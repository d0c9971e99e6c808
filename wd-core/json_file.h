// JsonFile: one JSON document kept in memory and saved safely.
//
// Reads come from memory. Changes are merged in memory and written a little later (250 ms after
// the last change, at most 2 s after the first unsaved one), whole, through write_atomically.
// Beside the file P: P.bak, the last good copy (refreshed at most once per interval);
// P.bad-<UTC stamp>, a file that could not be read, set aside at load instead of being
// overwritten (or a copy of one that holds a key twice, whose other value the first save drops); P.tmp-<pid>-<8 hex>, a write in progress (leftovers older than 60 s are removed).
// Failed writes keep every change in memory, tell the person once per run of failures through
// the note sink, and are retried after 1, 2, 4, ... 60 s until one succeeds.
//
// Locks: the write lock is held for a whole flush and taken before the schedule lock, the
// document lock and the failure lock, which are only ever taken one at a time and never while
// a callback runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "wd-core/json.h"
#include "wd-core/result.h"

namespace wd {

// What a JSON file hands to its note sink: a whole sentence for the person, the file, and for a
// file set aside at load, the set-aside copy.
struct FileNote {
  std::string text;
  std::filesystem::path path;
  std::optional<std::filesystem::path> set_aside;
};

// Where a JSON file reads the time for its write deadlines and how its writer thread waits for
// them: the steady clock, or a clock a test moves (wd-core/testing/manual_save_clock.h).
class SaveClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~SaveClock() = default;
  virtual time_point now() = 0;
  // Waits on cv, whose lock is held, until `deadline` by this clock or a notify; may wake early.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline) = 0;
};

struct JsonFileOptions {
  std::string display_name;                                     // "Your settings"
  std::chrono::nanoseconds last_good_interval = std::chrono::seconds(600);
  std::function<void(const FileNote&)> note_sink;               // may be empty
  // Writes the document's text to the file; write_atomically unless a test puts in its own.
  std::function<Result<void>(const std::filesystem::path&, std::string_view)> writer;
  std::shared_ptr<SaveClock> clock;  // the steady clock when empty
};

class JsonFile : public std::enable_shared_from_this<JsonFile> {
 public:
  using Clock = std::chrono::steady_clock;

  // Never fails; see the file's comment. Writes nothing to P itself.
  static std::shared_ptr<JsonFile> load(std::filesystem::path path, Json defaults, JsonFileOptions options);
  ~JsonFile();

  const std::filesystem::path& path() const { return path_; }

  Json get() const;
  // The value at a JSON Pointer ("/theme"), or null when nothing is there or the pointer is bad.
  Json at(std::string_view pointer) const;
  // A finite number, or a string that trims to one.
  std::optional<double> number_at(std::string_view pointer) const;
  // The string there, or "".
  std::string text_at(std::string_view pointer) const;

  // json_merge of the patch into the document, then schedule_save; answers the new document.
  Json patch(const Json& patch);
  void schedule_save();
  // Replaces the pending write deadline and starts the writer thread when it is not running.
  void set_deadline(Clock::time_point deadline);

  // Writes the document now (whether or not a change is pending).
  Result<void> flush();
  // For the quit watchdog: like flush, but waits at most `limit` for a flush already under way;
  // when that one is stuck, the current document is written on its own, leaving the stuck
  // flush alone (when it ends later it writes the newest document again, so an older one never
  // stays on disk). The work runs on a helper thread: the caller gets its answer, or "couldn't
  // be written in time", after at most three times `limit`, however long the disk takes.
  Result<void> flush_within(std::chrono::milliseconds limit);

  // Drops any pending write and waits for the writer thread to end (tests, and final teardown).
  void cancel_pending();

  // For tests: whether a write is pending, whether the writer thread runs (it ends when nothing
  // is pending), and the failure count of the current run.
  bool write_pending() const;
  bool writer_running() const;
  unsigned failures_in_a_row() const;

 private:
  JsonFile(std::filesystem::path path, Json document, JsonFileOptions options);
  void writer_thread();
  Result<void> flush_locked();
  Result<void> flush_or_write_beside(std::chrono::milliseconds limit);
  Result<void> write_text(const std::string& text);
  Result<void> keep_damaged_file_aside();
  void send_note(const FileNote& note) const;

  const std::filesystem::path path_;
  const JsonFileOptions options_;
  const std::shared_ptr<SaveClock> clock_;

  mutable std::shared_timed_mutex doc_m_;
  Json doc_;

  mutable std::mutex sched_m_;
  std::condition_variable sched_cv_;
  std::optional<Clock::time_point> deadline_;
  std::optional<Clock::time_point> first_change_;
  bool writer_running_ = false;

  mutable std::mutex fail_m_;
  unsigned failures_ = 0;
  bool told_ = false;

  std::timed_mutex write_m_;
  // A damaged file that could not be moved aside at load: it is moved aside before the first
  // write, and while that fails nothing is written over it. Guarded by write_m_.
  std::optional<std::filesystem::path> unmoved_damaged_;
  std::atomic<bool> damaged_unmoved_{false};  // mirrors unmoved_damaged_ for flush_within
  // Counts the writes flush_within began beside a stuck flush; a flush that sees it change while
  // it ran may have written an older document than the one already on disk.
  std::atomic<uint64_t> writes_beside_{0};
};

// Removes leftovers of interrupted writes of `path` ("<name>.tmp", "<name>.tmp-<digits>-<8 hex>")
// whose last change is at least `age` ago; other names and failures are left alone.
void tidy_stale_temps(const std::filesystem::path& path, std::chrono::seconds age);

}  // namespace wd
