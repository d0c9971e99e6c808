/*
 * Shares a batch of tasks between the caller and the helper threads through the counter next_,
 * guarded by mu_. run() publishes the batch, claims tasks itself as a helper would, then waits
 * until finished_ reaches count_; the tasks themselves run with the lock released. With no
 * helpers, or a single task, the caller does it all.
 */
#include "fenn-engine/sound/helper_threads.h"

#include <exception>
#include <string>
#include <system_error>
#include <utility>

namespace fenn {

namespace {

EngineError failure_of(const std::exception_ptr& failed) {
  try {
    // Rethrowing is how the stored exception's type, and so its message, can be reached.
    std::rethrow_exception(failed);
  } catch (const std::exception& e) {
    return EngineError::system(step::making_video, std::string("a sound task failed: ") + e.what());
  } catch (...) {
  }
  return EngineError::system(step::making_video, "a sound task failed");
}

}  // namespace

HelperThreads::HelperThreads(unsigned helpers) {
  threads_.reserve(helpers);
  try {
    for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { loop(); });
  } catch (const std::system_error&) {  // fewer helpers (or none: all runs on the caller)
  }
}

HelperThreads::~HelperThreads() {
  {
    std::lock_guard lk(mu_);
    // Set under the lock, so a helper between testing quit_ and falling asleep can't miss the
    // wake-up.
    quit_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void HelperThreads::loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    wake_.wait(lk, [this] { return quit_ || next_ < count_; });
    if (quit_) return;
    const std::size_t i = next_++;
    // The pointer stays valid without the lock, because run() can't return until this task is
    // counted in finished_.
    const auto* task = task_;
    lk.unlock();
    run_one(*task, i);
    lk.lock();
    if (++finished_ == count_) done_.notify_one();
  }
}

void HelperThreads::run_one(const std::function<void(std::size_t)>& task, std::size_t i) {
  try {
    task(i);
  } catch (...) {
    std::lock_guard lk(mu_);
    if (!failed_) failed_ = std::current_exception();
  }
}

Status HelperThreads::run(std::size_t count, const std::function<void(std::size_t)>& task) {
  std::unique_lock lk(mu_);
  failed_ = nullptr;
  if (threads_.empty() || count <= 1) {
    lk.unlock();
    for (std::size_t i = 0; i < count; ++i) run_one(task, i);
    lk.lock();
  } else {
    task_ = &task;
    count_ = count;
    next_ = 0;
    finished_ = 0;
    wake_.notify_all();
    while (next_ < count_) {
      const std::size_t i = next_++;
      lk.unlock();
      run_one(task, i);
      lk.lock();
      ++finished_;
    }
    done_.wait(lk, [this] { return finished_ == count_; });
    // With both counters at 0, a helper that wakes late sees next_ < count_ as false and sleeps
    // again.
    count_ = next_ = finished_ = 0;
    task_ = nullptr;
  }
  std::exception_ptr failed = std::exchange(failed_, nullptr);
  lk.unlock();
  if (failed) return failure_of(failed);
  return {};
}

}  // namespace fenn
