// The Updater: the one shared core of the self-updater. It knows the feed, the updater folder
// and the timing of automatic checks, and holds the UpdateState the pages read through the
// updates channels and receive with "updates:changed".
//
// Locks: the state lock (state_), the job lock (job_) and the ready lock (ready_). When two are
// needed the job lock comes first; the ready lock is always taken alone. None is held while the
// host, the net, the platform or the file system is asked. The job epoch is raised and compared
// only under the job lock, so a check job that passed the comparison finishes its change before
// a switch-off can reset the state.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "wd-core/async/join.h"
#include "wd-core/async/runtime.h"
#include "wd-core/ctx.h"
#include "wd-core/json.h"
#include "wd-updates/feed.h"
#include "wd-updates/interfaces.h"

namespace wd {

class UpdatesModule;

// What the app may give; this program gives nothing.
struct UpdaterConfig {
  std::optional<std::string> feed_address;
  std::optional<std::string> get_it_address;  // the page "updates:get" opens
  std::optional<std::filesystem::path> updater_folder;
};

struct UpdateTiming {
  std::chrono::seconds first{0};       // before the first automatic check
  std::chrono::seconds every{14400};   // between checks; also the cap of a retry wait
  std::chrono::seconds retry{15};      // the first wait after "offline" or "download", doubled each time
};

// What the automatic loop waits on: the runtime's timers, or a virtual clock in tests.
class UpdateClock {
 public:
  virtual ~UpdateClock() = default;
  // True after the wait, false as soon as the stop flag is raised.
  virtual Task<bool> wait(std::chrono::seconds duration, std::stop_token stop) = 0;
};

enum class UpdatePhase { idle, checking, latest, available, downloading, ready, installing, error };
std::string_view phase_word(UpdatePhase phase);

struct UpdateState {
  UpdatePhase phase = UpdatePhase::idle;
  std::string version;  // the newer version a check found
  int percent = 0;
  Json notes = nullptr;
  std::optional<std::string> checked_at;
  std::string error;  // an UpdateErrorCode word
  std::string why;    // "dev", "platform"
  std::string busy;   // the app's busy reason when an install was refused
};

struct ReadyInstaller {
  std::filesystem::path path;
  std::string version;
  std::string sha512;
};

// The app's hooks, as the kit's start-up hands them over.
using UpdaterBusyHook = std::function<std::optional<std::string>(const std::shared_ptr<Ctx>&)>;
using UpdaterBeforeQuitHook = std::function<Task<bool>(const std::shared_ptr<Ctx>&)>;

// Everything an Updater is made of (Updater::create fills it; tests build their own).
struct UpdaterParts {
  std::shared_ptr<Runtime> runtime;
  std::string current_version;
  Url feed;
  std::filesystem::path folder;
  UpdateTiming timing;
  std::string platform_name = "linux";
  std::shared_ptr<UpdateHost> host;
  std::shared_ptr<UpdateNet> net;
  std::shared_ptr<UpdatePlatform> platform;
  std::shared_ptr<UpdateClock> clock;  // the runtime's timers when null
};

// A platform for a copy that cannot install: every check that finds a newer version ends in
// "available" with its reason.
class NoInstallPlatform final : public UpdatePlatform {
 public:
  explicit NoInstallPlatform(std::string reason) : reason_(std::move(reason)) {}
  // It never downloads, so the version file may list any kind of file (a .deb, an AppImage, a
  // .tar.gz) or none: a newer version is still found and shown as available.
  PlatformNames names() const override { return {"latest.yml", ""}; }
  std::optional<std::string> cant_install_reason() const override { return reason_; }
  Task<UpdateResult> inspect_installer(std::filesystem::path, UpdateFeed) override;
  Task<UpdateResult> start_swap(std::filesystem::path) override;
  void call_off(const std::string&) override {}

 private:
  std::string reason_;
};

// True only when `path` is a regular file of exactly `length` bytes whose SHA-512 (Base64) is
// `digest`; hashed on the blocking pool. Every failure answers false.
Task<bool> hash_file_blocking(Runtime& runtime, std::filesystem::path path, uint64_t length, std::string digest);

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  // Builds the updater for the program and answers it as the updates part. Never fails: an
  // unusable feed address only turns updates off, with a log line.
  static std::shared_ptr<UpdatesModule> create(std::shared_ptr<Ctx> ctx, UpdaterConfig config,
                                               UpdaterBusyHook busy_hook, UpdaterBeforeQuitHook before_quit_hook);
  explicit Updater(UpdaterParts parts);

  // The state in its fixed key order (on, current, platform, phase, version, percent, notes,
  // checkedAt, error, why, busy).
  Json state_json();
  // The log writer under "updates", and a line in "update.log".
  void log(const std::string& text);
  void startup_cleanup();
  void clear_opening();
  Result<void> clear_pending();
  void cancel_job();
  Json set_on(bool on);
  void start_auto_checks();
  void stay_open();
  // Answers the state once the check it started or joined has ended (at once when none starts).
  Task<Json> start_check(bool by_hand);
  // "updates:install": answers the state after the attempt.
  Task<Json> install();
  // Runs until the Status ends: a quitting flag that goes from set to clear calls stay_open.
  static Task<void> watch_status_task(StatusWatcher watcher, std::shared_ptr<Updater> updater);

  const Url& feed() const { return parts_.feed; }
  const std::filesystem::path& folder() const { return parts_.folder; }
  UpdateHost& host() { return *parts_.host; }
  Runtime& runtime() { return *parts_.runtime; }
  std::optional<ReadyInstaller> ready_installer();

 private:
  class JobGuard;
  struct Job {
    uint64_t id = 0;  // of the running check job; 0 when none runs
    JoinHandle<void> done;
    uint64_t epoch = 0;
    uint64_t running_epoch = 0;  // the epoch the running check job started with
    std::shared_ptr<std::stop_source> loop;  // the automatic loop's, while it runs
    JoinHandle<void> loop_done;              // the last loop started: the next one waits for its end
  };

  Task<void> check_job(uint64_t epoch);
  Task<void> download(uint64_t epoch, UpdateFeed feed);
  bool change_if_current(uint64_t epoch, const std::function<void(UpdateState&)>& change);
  void check_failed(uint64_t epoch, const UpdateError& failure, std::optional<std::string> checked_at);
  void download_failed(uint64_t epoch, const UpdateError& failure);
  bool download_progress(uint64_t epoch, uint64_t size, std::atomic<int>& last, uint64_t bytes);
  void emit();
  void set_phase_and_emit(const std::function<void(UpdateState&)>& change);
  static Task<void> auto_check_loop(std::weak_ptr<Updater> weak, UpdateTiming timing,
                                    std::shared_ptr<UpdateClock> clock, std::stop_token stop,
                                    JoinHandle<void> before);

  UpdaterParts parts_;
  std::mutex state_m_;
  UpdateState state_;
  std::mutex job_m_;
  Job job_;
  uint64_t next_job_id_ = 1;  // under job_m_
  std::mutex ready_m_;
  std::optional<ReadyInstaller> ready_;
};

}  // namespace wd
