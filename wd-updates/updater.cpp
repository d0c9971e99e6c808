/*
 * Finds, downloads, verifies and installs updates, and tells the host when the state changes.
 * start_check, called by hand or from auto_check_loop, runs at most one job: check_job reads the
 * version file and download leaves a verified installer in "pending". install hashes that file
 * again, hands it to the platform and asks the host to quit. Switching updates off raises
 * job_.epoch, and a job with an older epoch can no longer change the state. Where both are needed,
 * job_m_ is taken before state_m_; ready_m_ is held alone, and emit runs after the locks are
 * released.
 */
#include "wd-updates/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "wd-core/log.h"
#include "wd-core/stamps.h"
#include "wd-core/utf8.h"
#include "wd-updates/net.h"
#include "wd-updates/version.h"

namespace fs = std::filesystem;

namespace wd {

namespace {

constexpr uintmax_t kLogMaxBytes = 262144;

class RuntimeClock final : public UpdateClock {
 public:
  explicit RuntimeClock(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
  Task<bool> wait(std::chrono::seconds duration, std::stop_token stop) override {
    co_return co_await sleep_for(*runtime_, duration, std::move(stop));
  }

 private:
  std::shared_ptr<Runtime> runtime_;
};

// "update-<version><ending>" with a version newer than `current`.
bool keeps_pending(const std::string& name, const std::string& current) {
  if (!is_valid_utf8(name) || name.rfind("update-", 0) != 0) return false;
  for (const char* ending : {".exe", ".dmg"}) {
    const std::string e = ending;
    // The size test leaves at least one character for the version: "update-2.0.1.exe" has 16
    // characters, so 16 - 7 - 4 = 5 of them, "2.0.1", are compared. Either ending is accepted on
    // either platform.
    if (name.size() > 7 + e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
      std::string version = name.substr(7, name.size() - 7 - e.size());
      return parse_version(version).has_value() && compare_versions(version, current) == VersionOrder::newer;
    }
  }
  return false;
}

}  // namespace

std::string_view phase_word(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::idle: return "idle";
    case UpdatePhase::checking: return "checking";
    case UpdatePhase::latest: return "latest";
    case UpdatePhase::available: return "available";
    case UpdatePhase::downloading: return "downloading";
    case UpdatePhase::ready: return "ready";
    case UpdatePhase::installing: return "installing";
    case UpdatePhase::error: return "error";
  }
  // Reached only by a value outside the enum. With no default in the switch, compilers can warn
  // when a new phase has no word.
  return "idle";
}

Task<UpdateResult> NoInstallPlatform::inspect_installer(fs::path, UpdateFeed) {
  co_return update_fail(UpdateErrorCode::failed, "this copy can't install updates");
}

Task<UpdateResult> NoInstallPlatform::start_swap(fs::path) {
  co_return update_fail(UpdateErrorCode::install, "this copy can't install updates");
}

Task<bool> hash_file_blocking(Runtime& runtime, fs::path path, uint64_t length, std::string digest) {
  struct stat st {};
  // The cheap test comes first: a missing file, a non-regular one or one of the wrong length is
  // turned down without reading its contents.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != length)
    co_return false;
  try {
    auto blocking_work = [path] { return file_sha512(path); };
    auto blocking_work_task = run_blocking(runtime, std::move(blocking_work));  // a named task: see the note in task.h
    auto hashed = co_await std::move(blocking_work_task);
    co_return hashed.ok() && hashed->second == digest;
  } catch (const std::exception&) {
    // A file that can't be hashed counts as not matching, so callers have a single failure case.
    co_return false;
  }
}

// Held by a check task from its start to its end: releasing it marks no check as running and
// then wakes everyone who waits for the job.
class Updater::JobGuard {
 public:
  JobGuard(std::shared_ptr<Updater> updater, uint64_t id) : updater_(std::move(updater)), id_(id) {}
  ~JobGuard() {
    std::lock_guard lock(updater_->job_m_);
    // The id is compared so that a guard clears only its own job. updater_ is destroyed after this
    // body, so the mutex outlives the lock held on it.
    if (updater_->job_.id == id_) {
      updater_->job_.id = 0;
      updater_->job_.done = {};
    }
  }
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;

 private:
  std::shared_ptr<Updater> updater_;
  uint64_t id_;
};

Updater::Updater(UpdaterParts parts) : parts_(std::move(parts)) {
  // A clock handed in with the parts takes the place of the runtime's, and with it the loop's
  // waits.
  if (!parts_.clock) parts_.clock = std::make_shared<RuntimeClock>(parts_.runtime);
}

Json Updater::state_json() {
  UpdateState s;
  {
    std::lock_guard lock(state_m_);
    // Copied under the lock, so the fields belong together and the host is asked for its setting
    // without state_m_ held.
    s = state_;
  }
  AutoCheck on = parts_.host->auto_check_setting();
  Json out = Json::object();
  // Null tells a setting that was never chosen from one that is off.
  out["on"] = on == AutoCheck::unset ? Json(nullptr) : Json(on == AutoCheck::on);
  out["current"] = parts_.current_version;
  out["platform"] = parts_.platform_name;
  out["phase"] = phase_word(s.phase);
  out["version"] = s.version;
  out["percent"] = s.percent;
  out["notes"] = s.notes;
  out["checkedAt"] = s.checked_at ? Json(*s.checked_at) : Json(nullptr);
  out["error"] = s.error;
  out["why"] = s.why;
  out["busy"] = s.busy;
  return out;
}

void Updater::log(const std::string& text) {
  log_str("updates", text);
  std::error_code ec;
  fs::create_directories(parts_.folder, ec);
  // Opened anew for each line, so no descriptor is left pointing at a log that startup_cleanup has
  // removed.
  int fd = ::open((parts_.folder / "update.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = iso_time_now() + " " + text + "\n";
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());  // one append: errors ignored
  ::close(fd);
}

void Updater::startup_cleanup() {
  std::error_code ec;
  const fs::path log_file = parts_.folder / "update.log";
  // On an error file_size returns the largest value, so ec has to be tested before the size.
  if (auto size = fs::file_size(log_file, ec); !ec && size > kLogMaxBytes) fs::remove(log_file, ec);

  fs::directory_iterator it(parts_.folder / "pending", ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path p = it->path();
      // symlink_status doesn't follow links: a link is removed itself, whatever it points to.
      const bool plain_file = it->symlink_status(ec).type() == fs::file_type::regular;
      if (plain_file && keeps_pending(p.filename().string(), parts_.current_version)) continue;
      // rmdir is the second try for directories, which unlink refuses; it removes only empty ones.
      if (::unlink(p.c_str()) != 0) ::rmdir(p.c_str());
    }
  }
  start_auto_checks();
}

void Updater::clear_opening() {
  if (::unlink((parts_.folder / "opening").c_str()) == 0) log("open: the old app can go");
}

Result<void> Updater::clear_pending() {
  std::error_code ec;
  // A folder that doesn't exist is no error here, so clearing twice succeeds.
  fs::remove_all(parts_.folder / "pending", ec);
  if (ec) return os_error(ec.value());
  return ok();
}

void Updater::cancel_job() {
  std::shared_ptr<std::stop_source> loop;
  {
    std::lock_guard lock(job_m_);
    // Moving the pointer out empties the slot, so a second call finds nothing to stop. A check
    // already running goes on, since it is a task of its own.
    loop = std::move(job_.loop);
  }
  if (loop) loop->request_stop();
}

Json Updater::set_on(bool on) {
  parts_.host->set_auto_check(on);
  {
    std::lock_guard job(job_m_);
    std::lock_guard state(state_m_);
    // A downloaded update survives switching off. In other phases the new epoch voids what a
    // running job would still change, and the state starts afresh except for the time of the last
    // check. Both locks are held so that download() can't reach ready between this test and the
    // new epoch.
    if (!on && state_.phase != UpdatePhase::ready && state_.phase != UpdatePhase::installing) {
      ++job_.epoch;
      auto checked = state_.checked_at;
      state_ = UpdateState{};
      state_.checked_at = checked;
    }
  }
  emit();
  start_auto_checks();
  return state_json();
}

// One loop at a time: the slot's loop is swapped for the new one under the job lock, so starts
// and stops from several threads never leave a loop nobody can stop; and a new loop first waits
// for the end of the one it replaces, which may still be waiting for its check.
void Updater::start_auto_checks() {
  const bool on = parts_.host->auto_check_setting() == AutoCheck::on;
  std::shared_ptr<std::stop_source> old;
  {
    std::lock_guard lock(job_m_);
    old = std::move(job_.loop);
    if (on) {
      auto stop = std::make_shared<std::stop_source>();
      job_.loop = stop;
      // A weak pointer, so a loop that is waiting for its next check doesn't keep the updater
      // alive.
      std::weak_ptr<Updater> weak = weak_from_this();
      auto timing = parts_.timing;
      auto clock = parts_.clock;
      auto token = stop->get_token();
      // When updates are off, loop_done keeps the stopped loop's handle, so a later start still
      // waits for that loop to end.
      JoinHandle<void> before = job_.loop_done;
      // spawn only posts: nothing of the loop runs under this lock.
      job_.loop_done = spawn(*parts_.runtime, [weak, timing, clock, token, before] {
        return auto_check_loop(weak, timing, clock, token, before);
      });
    }
  }
  // request_stop runs registered stop callbacks on this thread, so it is called after job_m_ is
  // released.
  if (old) old->request_stop();
}

void Updater::stay_open() {
  std::string version;
  {
    std::lock_guard lock(state_m_);
    // Outside installing there is nothing to call off. This also makes the call harmless after
    // install() has already put the phase back itself.
    if (state_.phase != UpdatePhase::installing) return;
    version = state_.version;
  }
  parts_.platform->call_off(version);
  log("the app stays open: the update is called off until the next Restart to update");
  set_phase_and_emit([](UpdateState& s) {
    // Back to ready rather than idle: the installer is still in place, and install() can be called
    // again without a new download.
    s.phase = UpdatePhase::ready;
    s.error.clear();
  });
}

Task<void> Updater::watch_status_task(StatusWatcher watcher, std::shared_ptr<Updater> updater) {
  bool was_quitting = watcher.current().quitting;
  while (true) {
    co_await watcher.changed();
    const bool quitting = watcher.current().quitting;
    // Only the change from quitting to not quitting counts, which means that a quit was begun and
    // then given up.
    if (was_quitting && !quitting) updater->stay_open();
    was_quitting = quitting;
  }
}

std::optional<ReadyInstaller> Updater::ready_installer() {
  std::lock_guard lock(ready_m_);
  return ready_;
}

void Updater::emit() { parts_.host->emit_changed(state_json()); }

void Updater::set_phase_and_emit(const std::function<void(UpdateState&)>& change) {
  {
    std::lock_guard lock(state_m_);
    change(state_);
  }
  // state_json takes state_m_ itself, so emit has to come after the block above has released it.
  emit();
}

// ---- checks

Task<Json> Updater::start_check(bool by_hand) {
  // A job started before updates were switched off changes nothing more: it is waited for, and
  // then this check starts a job of its own.
  bool stale = true;
  while (stale) {
    // Asked again in each round, because the setting may have changed while an outdated job was
    // waited for.
    if (!by_hand && parts_.host->auto_check_setting() != AutoCheck::on) co_return state_json();
    stale = false;
    JoinHandle<void> done;
    {
      std::lock_guard job(job_m_);
      if (job_.id != 0) {
        done = job_.done;
        // A current job is shared: this caller waits for it and returns its result. If the job
        // began in epoch 3 and switching off made it 4, the loop runs once more to start a new
        // one.
        stale = job_.running_epoch != job_.epoch;
      } else {
        std::lock_guard state(state_m_);
        // With an installer ready or being installed no job starts, done stays invalid, and the
        // caller gets the state as it is.
        if (state_.phase != UpdatePhase::ready && state_.phase != UpdatePhase::installing) {
          const uint64_t id = next_job_id_++;
          const uint64_t epoch = job_.epoch;
          auto self = shared_from_this();
          job_.id = id;
          job_.running_epoch = epoch;
          // The task runs on its own: neither a caller that goes away nor an aborted loop ends it.
          job_.done = spawn(*parts_.runtime, [self, id, epoch]() -> Task<void> {
            JobGuard guard(self, id);
            co_await self->check_job(epoch);
          });
          done = job_.done;
        }
      }
    }
    // Waited for without locks, since the job can't finish without taking job_m_.
    if (done.valid()) co_await done.join();
  }
  co_return state_json();
}

bool Updater::change_if_current(uint64_t epoch, const std::function<void(UpdateState&)>& change) {
  {
    std::lock_guard job(job_m_);
    // Epoch and state are checked and changed under both locks, so set_on can't come in between
    // and have its reset overwritten by an old job.
    if (job_.epoch != epoch) return false;
    std::lock_guard state(state_m_);
    change(state_);
  }
  emit();
  return true;
}

void Updater::check_failed(uint64_t epoch, const UpdateError& failure, std::optional<std::string> checked_at) {
  log("check failed: " + failure.message);
  change_if_current(epoch, [&](UpdateState& s) {
    s.phase = UpdatePhase::error;
    s.error = std::string(code_word(failure.code));
    if (checked_at) s.checked_at = checked_at;
  });
}

void Updater::download_failed(uint64_t epoch, const UpdateError& failure) {
  log("download failed: " + failure.message);
  change_if_current(epoch, [&](UpdateState& s) {
    s.phase = UpdatePhase::error;
    // All other failures become "download", which auto_check_loop retries early; "checksum" waits
    // for the normal interval.
    s.error = failure.code == UpdateErrorCode::checksum ? "checksum" : "download";
    s.percent = 0;
  });
}

Task<void> Updater::check_job(uint64_t epoch) {
  // Ends the job before anything is fetched if updates were switched off since it was started.
  if (!change_if_current(epoch, [](UpdateState& s) {
        s.phase = UpdatePhase::checking;
        s.error.clear();
      }))
    co_return;
  const PlatformNames names = parts_.platform->names();
  auto address = parse_url(names.version_file, &parts_.feed);
  if (!address) {
    check_failed(epoch, update_error(UpdateErrorCode::failed, "the version file's address can't be formed"),
                 iso_time_now());
    co_return;
  }
  auto fetched = co_await parts_.net->fetch_version_file(address->text());
  const std::string checked_at = iso_time_now();
  if (!fetched.ok()) {
    check_failed(epoch, fetched.error, checked_at);
    co_return;
  }
  auto feed = parse_version_file(*fetched.value, parts_.feed, names.installer_ending);
  if (!feed) {
    check_failed(epoch, update_error(UpdateErrorCode::failed, "the version file is not valid; ignored"), checked_at);
    co_return;
  }
  // Equal and older versions both end here, so a feed that falls back never causes a downgrade.
  // The fresh state also drops the version, notes and error of earlier checks.
  if (compare_versions(feed->version, parts_.current_version) != VersionOrder::newer) {
    change_if_current(epoch, [&](UpdateState& s) {
      s = UpdateState{};
      s.phase = UpdatePhase::latest;
      s.checked_at = checked_at;
    });
    co_return;
  }
  UpdateState found;
  found.version = feed->version;
  found.notes = feed->notes;
  found.checked_at = checked_at;
  // Where the app can't replace itself, the update is announced with the reason and nothing is
  // downloaded.
  if (auto reason = parts_.platform->cant_install_reason()) {
    found.phase = UpdatePhase::available;
    found.why = *reason;
    change_if_current(epoch, [&](UpdateState& s) { s = found; });
    co_return;
  }
  found.phase = UpdatePhase::downloading;
  // The state is replaced as a whole, so percent starts again from its default and no old error
  // remains.
  if (!change_if_current(epoch, [&](UpdateState& s) { s = found; })) co_return;
  co_await download(epoch, std::move(*feed));
}

bool Updater::download_progress(uint64_t epoch, uint64_t size, std::atomic<int>& last, uint64_t bytes) {
  // Avoids dividing by zero. With a size of 250, 100 bytes give 100 * 100 / 250 = 40, and more
  // bytes than announced stay at 100.
  const uint64_t whole = size == 0 ? 1 : size;
  const int percent = static_cast<int>(std::min<uint64_t>(100, bytes * 100 / whole));
  const int old = last.exchange(percent);
  // An unchanged percentage sends no event, which limits them to whole steps however often this is
  // called. The epoch is still checked, so the caller learns of a switch-off between steps.
  if (old == percent) {
    std::lock_guard job(job_m_);
    return job_.epoch == epoch;
  }
  return change_if_current(epoch, [&](UpdateState& s) { s.percent = percent; });
}

Task<void> Updater::download(uint64_t epoch, UpdateFeed feed) {
  const fs::path installer =
      parts_.folder / "pending" / ("update-" + feed.version + parts_.platform->names().installer_ending);
  Runtime& rt = *parts_.runtime;
  // An installer kept from an earlier run or a failed install is used again if its size and digest
  // match the feed.
  const bool have = co_await hash_file_blocking(rt, installer, feed.size, feed.sha512);
  // The folder is emptied first, so installers of other versions and remains of the same one don't
  // pile up.
  if (!have) {
    (void)clear_pending();
    const fs::path pending = parts_.folder / "pending";
    auto blocking_work = [pending]() -> Result<void> {
      std::error_code ec;
      fs::create_directories(pending, ec);
      if (ec) return os_error(ec.value());
      return ok();
    };
    auto blocking_work_task = run_blocking(rt, std::move(blocking_work));  // a named task: see the note in task.h
    auto made = co_await std::move(blocking_work_task);
    if (!made.ok()) {
      download_failed(epoch, io_error_words(made.error()));
      co_return;
    }
    // Shared with the callback, which may outlive this frame. It starts at 0, so the first event
    // comes at 1 percent or more.
    auto last = std::make_shared<std::atomic<int>>(0);
    auto self = shared_from_this();
    const uint64_t size = feed.size;
    DownloadProgressFn progress = [self, epoch, size, last](uint64_t bytes) {
      return self->download_progress(epoch, size, *last, bytes);
    };
    auto downloading = parts_.net->download(feed, installer, std::move(progress));  // named: see task.h
    auto got = co_await std::move(downloading);
    if (!got.ok()) {
      download_failed(epoch, got.error);
      co_return;
    }
  }
  auto inspected = co_await parts_.platform->inspect_installer(installer, feed);
  if (!inspected.ok()) {
    // The rejected file is deleted; left in place it would pass the hash test above and be taken
    // again by the next check.
    auto blocking_work = [installer] {
      std::error_code ec;
      fs::remove(installer, ec);
    };
    auto blocking_work_task = run_blocking(rt, std::move(blocking_work));  // a named task: see the note in task.h
    co_await std::move(blocking_work_task);
    download_failed(epoch, inspected.error);
    co_return;
  }
  {
    std::lock_guard lock(ready_m_);
    // Stored before the phase becomes ready, because install() reads ready_ once it has seen that
    // phase.
    ready_ = ReadyInstaller{installer, feed.version, feed.sha512};
  }
  bool current = false;
  {
    // The epoch test and the step to ready are one action under both locks: set_on(false) either
    // comes first and makes this job outdated, or finds ready and leaves the update alone.
    std::lock_guard job(job_m_);
    current = job_.epoch == epoch;
    if (current) {
      std::lock_guard state(state_m_);
      state_.phase = UpdatePhase::ready;
      state_.percent = 100;
    }
  }
  // Updates were switched off during the last steps, so the installer stored above is taken back
  // and its file deleted.
  if (!current) {
    {
      std::lock_guard lock(ready_m_);
      ready_.reset();
    }
    (void)clear_pending();
    co_return;
  }
  emit();
  log("update " + feed.version + " ready");
}

Task<void> Updater::auto_check_loop(std::weak_ptr<Updater> weak, UpdateTiming timing,
                                    std::shared_ptr<UpdateClock> clock, std::stop_token stop,
                                    JoinHandle<void> before) {
  // The replaced loop may still be waiting for its check, and two loops must not run side by side.
  if (before.valid()) co_await before.join();
  if (stop.stop_requested()) co_return;
  if (!co_await clock->wait(timing.first, stop)) co_return;
  std::chrono::seconds after_failure = timing.retry;
  while (!stop.stop_requested()) {
    std::string error;
    {
      // The strong reference is dropped at the end of this block, before the long wait. The lock
      // is taken only after the co_await, so it is never held while the task is suspended.
      auto updater = weak.lock();
      if (!updater) co_return;
      co_await updater->start_check(false);
      std::lock_guard lock(updater->state_m_);
      error = updater->state_.error;
    }
    std::chrono::seconds next = timing.every;
    if (error == "offline" || error == "download") {
      // The wait doubles up to the normal interval: with retry 5 and every 60 the waits are 5, 10,
      // 20, 40 and then 60. Doubling ends past the 32-bit limit, so the count can't overflow.
      next = std::min(after_failure, timing.every);
      if (after_failure < std::chrono::seconds(std::numeric_limits<int32_t>::max())) after_failure *= 2;
    } else {
      // Any other outcome, including a different error, makes the next series of failures start
      // from the short wait again.
      after_failure = timing.retry;
    }
    if (!co_await clock->wait(next, stop)) co_return;
  }
}

// ---- installing

Task<Json> Updater::install() {
  const std::string busy = parts_.host->busy_reason();
  bool was_ready = false;
  {
    std::lock_guard lock(state_m_);
    if (state_.phase == UpdatePhase::ready) {
      was_ready = true;
      // Test and change happen under one lock, so of two calls at the same time only one goes on.
      // If the host is busy, the phase stays ready and the reason is shown.
      if (busy.empty()) state_.phase = UpdatePhase::installing;
      state_.error.clear();
      state_.busy = busy;
    }
  }
  if (!was_ready) co_return state_json();
  emit();
  if (!busy.empty()) co_return state_json();

  // If the host declines to quit, the update stays ready for another try.
  if (!co_await parts_.host->before_quit()) {
    set_phase_and_emit([](UpdateState& s) { s.phase = UpdatePhase::ready; });
    co_return state_json();
  }

  std::optional<ReadyInstaller> ready = ready_installer();
  std::optional<UpdateError> failure;
  std::string busy_again;
  // Asked again here, since the app's situation may have changed since the download. Only "move"
  // has an error word of its own.
  auto reason = parts_.platform->cant_install_reason();
  if (reason && *reason == "move") {
    failure = update_error(UpdateErrorCode::move, "the app can't replace itself where it is");
  } else if (reason || !ready) {
    failure = update_error(UpdateErrorCode::install, "nothing to install");
  } else {
    std::error_code ec;
    // The length is taken from the file itself, so the digest stored at download time decides. A
    // file that is gone fails the check as well.
    uintmax_t length = fs::file_size(ready->path, ec);
    if (ec) length = 0;
    if (!co_await hash_file_blocking(*parts_.runtime, ready->path, length, ready->sha512)) {
      {
        std::lock_guard lock(ready_m_);
        // A changed file is forgotten and deleted, so a later check has to download it again.
        ready_.reset();
      }
      (void)clear_pending();
      failure = update_error(UpdateErrorCode::install, "the file isn't the one that was downloaded");
    } else if (busy_again = parts_.host->busy_reason(); busy_again.empty()) {
      auto swapped = co_await parts_.platform->start_swap(ready->path);
      if (!swapped.ok()) failure = swapped.error;
    }
  }

  if (failure) {
    log("install failed: " + failure->message);
    // The phase leaves installing before clear_quitting, so a stay_open that follows finds nothing
    // to call off and doesn't replace this error with ready.
    set_phase_and_emit([&](UpdateState& s) {
      s.phase = UpdatePhase::error;
      s.error = failure->code == UpdateErrorCode::move ? "move" : "install";
    });
    parts_.host->clear_quitting();
  } else if (!busy_again.empty()) {
    set_phase_and_emit([&](UpdateState& s) {
      s.phase = UpdatePhase::ready;
      s.busy = busy_again;
    });
    parts_.host->clear_quitting();
  } else {
    bool still_installing = false;
    {
      std::lock_guard lock(state_m_);
      // stay_open may have put the phase back while start_swap was running, when its own call_off
      // could have come too early. In that case the swap is called off here and the app doesn't
      // quit.
      still_installing = state_.phase == UpdatePhase::installing;
    }
    if (still_installing) {
      log("installing " + ready->version + ": quitting so it can go in");
      parts_.host->quit();
    } else {
      parts_.platform->call_off(ready->version);
    }
  }
  co_return state_json();
}

}  // namespace wd
