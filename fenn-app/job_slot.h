// JobSlot: at most one job of a kind (an export, a follow) at a time, and a way to stop it.
// The slot holds the running job's stop flag; each step takes the lock only for itself.
#pragma once

#include <mutex>
#include <optional>

#include "fenn-engine/io/stop_flag.h"

namespace fenn {

class JobSlot {
 public:
  // A fresh flag for a new job, or nothing when one runs already (the caller answers its
  // "is running already" sentence). A flag is never reused for the next job.
  std::optional<StopFlag> begin();
  // The job's task has ended, whatever its outcome: the slot is empty again.
  void end();
  // Sets the running job's flag; an empty slot stays as it is.
  void stop();
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::optional<StopFlag> held_;
};

// Ends the slot's job when it goes out of scope, so every way out of a handler empties it.
class JobSlotTicket {
 public:
  JobSlotTicket(JobSlot& slot, StopFlag flag) : slot_(&slot), flag_(std::move(flag)) {}
  JobSlotTicket(const JobSlotTicket&) = delete;
  JobSlotTicket& operator=(const JobSlotTicket&) = delete;
  ~JobSlotTicket() { slot_->end(); }
  const StopFlag& flag() const { return flag_; }

 private:
  JobSlot* slot_;
  StopFlag flag_;
};

}  // namespace fenn
