// Status: a watched set of status words ("exporting") and the quitting flag. Watchers wait for
// the next change; a change that leaves the set and the flag as they were wakes nobody.
#pragma once

#include <memory>
#include <set>
#include <shared_mutex>
#include <string>

#include "wd-core/async/signal.h"

namespace wd {

struct StatusSnapshot {
  std::set<std::string> words;  // byte-wise order
  bool quitting = false;
  uint64_t version = 0;
};

class Status;

// Waits for the change after the last one it has seen.
class StatusWatcher {
 public:
  explicit StatusWatcher(std::shared_ptr<const Status> status);
  // The current state; what it answers counts as seen.
  StatusSnapshot current();
  // True when something changed since the last state seen.
  bool has_changed() const;
  // co_await w.changed(): resumes once the state differs from the last one seen (at once when
  // it already does).
  detail::SignalAwaiter changed() const;
  // For plain threads: waits at most `limit`; true when a change came.
  bool wait_for(std::chrono::steady_clock::duration limit) const;

 private:
  std::shared_ptr<const Status> status_;
  uint64_t seen_ = 0;
};

class Status : public std::enable_shared_from_this<Status> {
 public:
  static std::shared_ptr<Status> create();

  void set(const std::string& word, bool on);
  // "quitting" answers the flag, "always" answers true, any other word whether it is set.
  bool has(const std::string& word) const;
  StatusSnapshot snapshot() const;
  StatusWatcher subscribe() const;
  void set_quitting(bool quitting);

 private:
  friend class StatusWatcher;
  Status();
  void changed_locked(std::shared_ptr<detail::Signal>& to_wake);
  // The signal completed at the next change, taken for a wait that begins after `seen`;
  // null when the version already differs.
  std::shared_ptr<detail::Signal> next_change_after(uint64_t seen) const;

  mutable std::shared_mutex m_;
  std::set<std::string> words_;
  bool quitting_ = false;
  uint64_t version_ = 0;
  std::shared_ptr<detail::Signal> next_;
};

}  // namespace wd
