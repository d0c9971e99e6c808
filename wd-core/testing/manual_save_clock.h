// A JSON file's clock that moves only when the test says: write deadlines fall due by advance(),
// however slow the machine is. The writer thread looks at the time again every millisecond
// of the machine's time while it waits, so it needs no notify from here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "wd-core/json_file.h"

namespace wd::test {

class ManualSaveClock final : public SaveClock {
 public:
  time_point now() override {
    std::lock_guard lock(m_);
    return now_;
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline) override {
    {
      std::lock_guard own(m_);
      if (now_ >= deadline) return;
      waiting_at_ = moves_;  // waits at this time: everything due by now is done
    }
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }

  // Moves the time on by `by`.
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(m_);
    now_ += by;
    ++moves_;
  }
  // The time passed since the clock was made.
  std::chrono::nanoseconds elapsed() {
    std::lock_guard lock(m_);
    return now_ - start_;
  }
  // Whether the writer thread has waited again since the last advance, for a deadline still
  // ahead: whatever was due by now has been done.
  bool waiting() {
    std::lock_guard lock(m_);
    return waiting_at_ == moves_;
  }
 private:
  std::mutex m_;
  const time_point start_ = std::chrono::steady_clock::now();
  time_point now_ = start_;
  std::uint64_t moves_ = 0;
  std::uint64_t waiting_at_ = UINT64_MAX;
};

}  // namespace wd::test
