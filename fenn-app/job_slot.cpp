/*
 * Keeps the running job's stop flag in an optional under a mutex; while it is filled, begin gives
 * nothing, until end clears it.
 */
#include "fenn-app/job_slot.h"

namespace fenn {

std::optional<StopFlag> JobSlot::begin() {
  std::lock_guard lock(mutex_);
  if (held_) return std::nullopt;
  held_.emplace();
  return held_;
}

void JobSlot::end() {
  std::lock_guard lock(mutex_);
  held_.reset();
}

void JobSlot::stop() {
  std::lock_guard lock(mutex_);
  if (held_) held_->set();
}

bool JobSlot::empty() const {
  std::lock_guard lock(mutex_);
  return !held_.has_value();
}

}  // namespace fenn
