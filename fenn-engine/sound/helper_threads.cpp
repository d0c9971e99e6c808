#include "fenn-engine/sound/helper_threads.h"

#include <exception>
#include <system_error>

namespace fenn {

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
    const auto* task = task_;
    lk.unlock();
    (*task)(i);
    lk.lock();
    if (++finished_ == count_) done_.notify_one();
  }
}

void HelperThreads::run(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (threads_.empty() || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  std::unique_lock lk(mu_);
  task_ = &task;
  count_ = count;
  next_ = 0;
  finished_ = 0;
  wake_.notify_all();
  std::exception_ptr failed;
  while (next_ < count_) {
    const std::size_t i = next_++;
    lk.unlock();
    try {
      task(i);
    } catch (...) {  // passed on once the helpers are done with `task`
      if (!failed) failed = std::current_exception();
    }
    lk.lock();
    ++finished_;
  }
  done_.wait(lk, [this] { return finished_ == count_; });
  count_ = next_ = finished_ = 0;
  task_ = nullptr;
  if (failed) std::rethrow_exception(failed);
}

}  // namespace fenn
