/*
 * Hands a fixed number of permits to coroutines under one mutex. A taker goes on at once or queues
 * its awaiter, which lives in the suspended coroutine; Permit::release leads to give_back, which
 * wakes the oldest waiter or raises the count.
 */
#include "fenn-app/module/permits.h"

#include "wd-core/async/signal.h"

namespace fenn {

Permit& Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    // A permit already held goes back first; overwriting owner_ would lose it.
    release();
    owner_ = o.owner_;
    o.owner_ = nullptr;
  }
  return *this;
}

void Permit::release() {
  if (Permits* p = owner_) {
    owner_ = nullptr;
    p->give_back();
  }
}

bool Permits::TakeAwaiter::await_suspend(std::coroutine_handle<> h) {
  std::lock_guard lock(permits->mutex_);
  if (permits->free_ > 0 && permits->line_.empty()) {
    --permits->free_;
    return false;
  }
  // Filled in before the awaiter is queued, because give_back reads both once it takes it from the
  // line.
  waiter = h;
  rt = wd::Runtime::current();
  permits->line_.push_back(this);
  return true;
}

void Permits::give_back() {
  TakeAwaiter* next = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (line_.empty()) {
      ++free_;
      return;
    }
    // The permit passes to the first in line without ever being free.
    next = line_.front();
    line_.pop_front();
  }
  wd::detail::resume_on(next->rt, next->waiter);
}

std::size_t Permits::free_count() const {
  std::lock_guard lock(mutex_);
  return free_;
}

std::size_t Permits::waiting() const {
  std::lock_guard lock(mutex_);
  return line_.size();
}

}  // namespace fenn
