/*
 * Keeps the words, the quitting flag and a version under one shared mutex, and wakes waiters
 * through a signal that is replaced at each change. A setter raises the version and swaps the
 * signal under the write lock, then completes the old signal. A watcher compares the version it
 * last saw with the current one, so a change that lands between reading the state and starting to
 * wait is still noticed.
 */
#include "wd-core/status.h"

#include <mutex>
#include <utility>

namespace wd {

Status::Status() : next_(std::make_shared<detail::Signal>()) {}

std::shared_ptr<Status> Status::create() { return std::shared_ptr<Status>(new Status()); }

void Status::changed_locked(std::shared_ptr<detail::Signal>& to_wake) {
  ++version_;
  // Present waiters hold the old signal, which the caller must complete; later waits get the fresh
  // one.
  to_wake = std::exchange(next_, std::make_shared<detail::Signal>());
}

void Status::set(const std::string& word, bool on) {
  std::shared_ptr<detail::Signal> wake;
  {
    std::unique_lock lock(m_);
    bool changed = on ? words_.insert(word).second : words_.erase(word) > 0;
    if (changed) changed_locked(wake);
  }
  if (wake) wake->complete();  // after the write lock is released
}

void Status::set_quitting(bool quitting) {
  std::shared_ptr<detail::Signal> wake;
  {
    std::unique_lock lock(m_);
    if (quitting_ != quitting) {
      quitting_ = quitting;
      changed_locked(wake);
    }
  }
  if (wake) wake->complete();
}

bool Status::has(const std::string& word) const {
  std::shared_lock lock(m_);
  // Answered before the set is searched, so a word of either name put in by set() doesn't alter
  // the answer.
  if (word == "quitting") return quitting_;
  if (word == "always") return true;
  return words_.count(word) > 0;
}

StatusSnapshot Status::snapshot() const {
  std::shared_lock lock(m_);
  return {words_, quitting_, version_};
}

StatusWatcher Status::subscribe() const { return StatusWatcher(shared_from_this()); }

std::shared_ptr<detail::Signal> Status::next_change_after(uint64_t seen) const {
  std::shared_lock lock(m_);
  // Version and signal are read under one lock, so no setter can swap the signal between the two.
  if (version_ != seen) return nullptr;
  return next_;
}

StatusWatcher::StatusWatcher(std::shared_ptr<const Status> status) : status_(std::move(status)) {
  // The state at subscription counts as seen.
  seen_ = status_->snapshot().version;
}

StatusSnapshot StatusWatcher::current() {
  StatusSnapshot s = status_->snapshot();
  seen_ = s.version;
  return s;
}

bool StatusWatcher::has_changed() const { return status_->snapshot().version != seen_; }

detail::SignalAwaiter StatusWatcher::changed() const {
  auto signal = status_->next_change_after(seen_);
  if (!signal) {  // already changed: a completed signal resumes at once
    signal = std::make_shared<detail::Signal>();
    signal->complete();
  }
  return {signal, Runtime::current()};
}

// Leaves seen_ alone: after a change it returns true at once until current() is called.
bool StatusWatcher::wait_for(std::chrono::steady_clock::duration limit) const {
  auto signal = status_->next_change_after(seen_);
  if (!signal) return true;
  return signal->block_until(std::chrono::steady_clock::now() + limit);
}

}  // namespace wd
