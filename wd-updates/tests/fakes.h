// Scripted stand-ins for the updater's interfaces: a host, a network, a platform and a virtual
// clock for the automatic loop.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>
#include <thread>
#include <vector>

#include "wd-core/async/join.h"
#include "wd-updates/interfaces.h"
#include "wd-updates/updater.h"

namespace wd::test {

// A gate a scripted call waits on (on the blocking pool) until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

class FakeHost final : public UpdateHost {
 public:
  std::atomic<AutoCheck> setting{AutoCheck::unset};
  std::string busy;
  bool may_quit = true;
  std::atomic<int> quits{0}, cleared{0};
  std::function<void()> once_asked;  // run (once) the first time the setting is asked; set before use

  AutoCheck auto_check_setting() override {
    std::function<void()> first;
    {
      std::lock_guard lock(m_);
      first = std::exchange(once_asked, nullptr);
    }
    if (first) first();
    return setting;
  }
  void set_auto_check(bool on) override { setting = on ? AutoCheck::on : AutoCheck::off; }
  std::string busy_reason() override {
    std::lock_guard lock(m_);
    return busy;
  }
  void emit_changed(const Json& state) override {
    std::lock_guard lock(m_);
    events_.push_back(state);
  }
  Task<bool> before_quit() override { co_return may_quit; }
  void quit() override { ++quits; }
  void clear_quitting() override { ++cleared; }

  std::vector<Json> events() {
    std::lock_guard lock(m_);
    return events_;
  }
  void set_busy(std::string text) {
    std::lock_guard lock(m_);
    busy = std::move(text);
  }

 private:
  std::mutex m_;
  std::vector<Json> events_;
};

class ScriptedNet final : public UpdateNet {
 public:
  std::function<UpdateOutcome<std::string>()> fetch;
  // Writes the installer itself; the default writes `installer` in three reports.
  std::function<UpdateResult(const UpdateFeed&, const std::filesystem::path&, const DownloadProgressFn&)> get;
  std::string installer;
  std::atomic<int> fetches{0}, downloads{0};
  std::shared_ptr<Runtime> runtime;

  Task<UpdateOutcome<std::string>> fetch_version_file(std::string) override {
    ++fetches;
    auto f = fetch;
    auto task = run_blocking(*runtime, f);
    co_return co_await std::move(task);
  }
  Task<UpdateResult> download(UpdateFeed feed, std::filesystem::path dest, DownloadProgressFn progress) override {
    ++downloads;
    if (get) co_return get(feed, dest, progress);
    for (uint64_t part : {feed.size / 3, feed.size / 2, feed.size})
      if (!progress(part)) co_return update_fail(UpdateErrorCode::download, "stopped: updates were switched off");
    std::ofstream(dest, std::ios::binary) << installer;
    co_return update_ok();
  }
};

class FakePlatform final : public UpdatePlatform {
 public:
  std::optional<std::string> reason;
  UpdateResult inspect = update_ok();
  UpdateResult swap = update_ok();
  std::atomic<int> inspections{0}, swaps{0};
  std::vector<std::string> called_off;

  PlatformNames names() const override { return {"latest.yml", ".exe"}; }
  std::optional<std::string> cant_install_reason() const override { return reason; }
  std::function<void()> while_inspecting;  // runs on the blocking pool during the inspection
  std::shared_ptr<Runtime> runtime;

  Task<UpdateResult> inspect_installer(std::filesystem::path, UpdateFeed) override {
    ++inspections;
    if (while_inspecting) {
      auto task = run_blocking(*runtime, while_inspecting);
      co_await std::move(task);
    }
    co_return inspect;
  }
  Task<UpdateResult> start_swap(std::filesystem::path) override {
    ++swaps;
    co_return swap;
  }
  void call_off(const std::string& version) override { called_off.push_back(version); }
};

// Records every wait; the first `free_waits` pass at once, later ones last until the stop flag.
// It also counts the loops that are running: a loop counts from its first wait until a wait of
// its answers false (the loop's stop flag is up), which is how every loop ends.
class VirtualClock final : public UpdateClock {
 public:
  VirtualClock(std::shared_ptr<Runtime> runtime, size_t free_waits) : runtime_(std::move(runtime)), free_(free_waits) {}
  Task<bool> wait(std::chrono::seconds d, std::stop_token stop) override {
    size_t n;
    {
      std::lock_guard lock(m_);
      waits_.push_back(d.count());
      n = waits_.size();
      if (std::find(running_.begin(), running_.end(), stop) == running_.end()) running_.push_back(stop);
      most_ = std::max(most_, running_.size());
    }
    bool waited = !stop.stop_requested();
    if (n > free_) waited = co_await sleep_for(*runtime_, std::chrono::hours(1), stop);
    if (!waited) {
      std::lock_guard lock(m_);
      std::erase(running_, stop);
    }
    co_return waited;
  }
  std::vector<long> waits() {
    std::lock_guard lock(m_);
    return waits_;
  }
  size_t loops_running() {
    std::lock_guard lock(m_);
    return running_.size();
  }
  size_t most_loops_at_once() {
    std::lock_guard lock(m_);
    return most_;
  }

 private:
  std::shared_ptr<Runtime> runtime_;
  size_t free_;
  std::mutex m_;
  std::vector<long> waits_;
  std::vector<std::stop_token> running_;
  size_t most_ = 0;
};

// Runs everything the runtime's one worker has queued so far (tasks it queues meanwhile too, up
// to `rounds` times): with one worker, what ran inline before this returns is settled.
inline void drain(Runtime& rt, int rounds = 3) {
  for (int i = 0; i < rounds; ++i) {
    Gate passed;
    rt.post([&passed] { passed.open(); });
    passed.wait();
  }
}

// Polls until `done` holds (at most 20 s), so tests never depend on how fast a machine is.
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace wd::test
