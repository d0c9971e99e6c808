// StopFlag: a shared flag that ends a long engine job when set. The product part makes one per
// job; engine code only reads it (relaxed atomics, no lock) at the points each job names and then
// answers EngineError::Stopped. A job given no flag (std::nullopt) can't be stopped.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

namespace fenn {

class StopFlag {
 public:
  StopFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void set() const { flag_->store(true, std::memory_order_relaxed); }
  bool is_set() const { return flag_->load(std::memory_order_relaxed); }
  // Copies share one flag.
  friend bool operator==(const StopFlag& a, const StopFlag& b) { return a.flag_ == b.flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

using OptStop = std::optional<StopFlag>;

inline bool stop_requested(const OptStop& stop) { return stop.has_value() && stop->is_set(); }

}  // namespace fenn
