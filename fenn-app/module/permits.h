// Permits: a counting limit for coroutines, first come first served. A call that finds no
// permit free waits in line; a permit given back goes straight to the first in line, so a later
// arrival can never pass a waiting one. The product part keeps two: picture jobs and sound jobs.
//
// The lock is held only to look at or change the count and the line, never while a waiter is
// resumed; a waiter resumes on its own runtime's workers.
#pragma once

#include <coroutine>
#include <cstddef>
#include <deque>
#include <mutex>

#include "wd-core/async/runtime.h"

namespace fenn {

class Permits;

// One permit held; given back when it goes out of scope.
class Permit {
 public:
  Permit() = default;
  explicit Permit(Permits* owner) : owner_(owner) {}
  Permit(Permit&& o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }
  Permit& operator=(Permit&& o) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }
  void release();
  bool held() const { return owner_ != nullptr; }

 private:
  Permits* owner_ = nullptr;
};

class Permits {
 public:
  explicit Permits(std::size_t count) : free_(count) {}
  Permits(const Permits&) = delete;
  Permits& operator=(const Permits&) = delete;

  struct TakeAwaiter {
    Permits* permits;
    std::coroutine_handle<> waiter;
    wd::Runtime* rt = nullptr;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h);
    Permit await_resume() noexcept { return Permit(permits); }
  };
  // co_await permits.take(): a held Permit, once it is this caller's turn.
  TakeAwaiter take() { return TakeAwaiter{this, {}, nullptr}; }

  std::size_t free_count() const;
  std::size_t waiting() const;

 private:
  friend class Permit;
  void give_back();

  mutable std::mutex mutex_;
  std::size_t free_;
  std::deque<TakeAwaiter*> line_;  // waiting takers, oldest first
};

}  // namespace fenn
