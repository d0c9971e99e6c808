// Signal: a one-time completion that any number of waiters (coroutines or plain threads) wait
// for, optionally under a deadline. It is the building block of one-shot answers and join
// handles; nothing outside wd-core/async needs it directly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "wd-core/async/runtime.h"

namespace wd::detail {

class Signal {
 public:
  bool is_done() const {
    std::lock_guard lock(m_);
    return done_;
  }
  // Registers a waker called once at completion; false (and nothing kept) when already complete.
  bool add_waker(std::function<void()> waker) {
    std::lock_guard lock(m_);
    if (done_) return false;
    wakers_.push_back(std::move(waker));
    return true;
  }
  // Completes once; wakers run on this thread with no lock held. Later calls do nothing.
  void complete() {
    std::vector<std::function<void()>> wakers;
    {
      std::lock_guard lock(m_);
      if (done_) return;
      done_ = true;
      wakers.swap(wakers_);
    }
    for (auto& w : wakers) w();
  }
  // Blocks a plain thread until completion or the deadline; answers whether it completed.
  bool block_until(std::chrono::steady_clock::time_point deadline) {
    struct Gate {
      std::mutex m;
      std::condition_variable cv;
      bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    bool registered = add_waker([gate] {
      std::lock_guard lock(gate->m);
      gate->open = true;
      gate->cv.notify_all();
    });
    if (!registered) return true;
    std::unique_lock lock(gate->m);
    return gate->cv.wait_until(lock, deadline, [&] { return gate->open; });
  }

 private:
  mutable std::mutex m_;
  bool done_ = false;
  std::vector<std::function<void()>> wakers_;
};

// Resumes h on the runtime when one is given, else on the calling thread.
inline void resume_on(Runtime* rt, std::coroutine_handle<> h) {
  if (rt)
    rt->post([h] { h.resume(); });
  else
    h.resume();
}

// co_await: waits for the signal; resumes on `rt` (the awaiter's current runtime by default).
struct SignalAwaiter {
  std::shared_ptr<Signal> signal;
  Runtime* rt;
  bool await_ready() const { return signal->is_done(); }
  bool await_suspend(std::coroutine_handle<> h) {
    Runtime* target = rt;
    return signal->add_waker([h, target] { resume_on(target, h); });
  }
  void await_resume() const noexcept {}
};

// Guards a suspension against being resumed before its await_suspend has returned: a resume
// that comes while await_suspend still runs is turned into "don't suspend" instead.
class SuspendGate {
 public:
  // Called by whoever won the right to resume: true when it must resume the coroutine itself.
  bool take_resume() {
    int expected = kSuspending;
    return !state_.compare_exchange_strong(expected, kResumeAsked, std::memory_order_acq_rel);
  }
  // The last step of await_suspend: true to stay suspended, false when a resume already came.
  bool finish_suspend() {
    int expected = kSuspending;
    return state_.compare_exchange_strong(expected, kSuspended, std::memory_order_acq_rel);
  }

 private:
  static constexpr int kSuspending = 0, kSuspended = 1, kResumeAsked = 2;
  std::atomic<int> state_{kSuspending};
};

// One of two events (completion or deadline) resumes the waiter; the first one wins.
struct Race {
  std::coroutine_handle<> waiter;
  Runtime* rt = nullptr;
  std::atomic<bool> claimed{false};
  bool completed = false;
  SuspendGate gate;
  std::mutex timer_m;
  Runtime::TimerHandle timer;  // guarded by timer_m
  bool claim() { return !claimed.exchange(true, std::memory_order_acq_rel); }
};

// co_await: waits for the signal until the deadline; answers true when the signal completed.
// The timer resumes on a runtime worker, a completion through the runtime's queue.
struct SignalUntilAwaiter {
  std::shared_ptr<Signal> signal;
  Runtime* rt;
  std::chrono::steady_clock::time_point deadline;
  std::shared_ptr<Race> race;

  bool await_ready() const { return signal->is_done(); }
  bool await_suspend(std::coroutine_handle<> h) {
    auto r = std::make_shared<Race>();
    r->waiter = h;
    r->rt = rt;
    race = r;
    bool registered = signal->add_waker([r] {
      if (!r->claim()) return;
      r->completed = true;
      Runtime::TimerHandle timer;
      {
        std::lock_guard lock(r->timer_m);
        timer = std::move(r->timer);
      }
      if (timer) r->rt->cancel_timer(timer);
      if (r->gate.take_resume()) resume_on(r->rt, r->waiter);
    });
    if (!registered) {  // completed already; nothing else can claim it
      r->claim();
      r->completed = true;
      return false;
    }
    auto timer = rt->call_at(deadline, [r](bool fired) {
      if (fired && r->claim() && r->gate.take_resume()) r->waiter.resume();  // completed stays false
    });
    {
      std::lock_guard lock(r->timer_m);
      if (!r->claimed.load()) r->timer = std::move(timer);
    }
    if (timer) rt->cancel_timer(timer);  // the race was decided before the timer was kept
    return r->gate.finish_suspend();
  }
  bool await_resume() const noexcept { return race ? race->completed : true; }
};

}  // namespace wd::detail
