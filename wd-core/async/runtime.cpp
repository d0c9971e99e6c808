/*
 * Runs posted functions on two thread pools, one for coroutine work and one for calls that block,
 * and builds timers and a stoppable sleep on the first. Each pool is an io_context whose threads
 * sit in run() until shutdown stops it. A timer ends once, by expiry or by cancellation, and its
 * callback is told which. The sleep races such a timer against a stop request and resumes the
 * coroutine on a worker thread, unless the wake came while it was still suspending.
 */
#include "wd-core/async/runtime.h"

#include "wd-core/async/signal.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace wd {

namespace {
// Set by both kinds of pool thread; null on other threads, so current() answers null there.
thread_local Runtime* tl_runtime = nullptr;
thread_local bool tl_worker = false;
}  // namespace

namespace detail {
// One pending timer. Its own strand orders the wait's handler and a cancel posted from any thread.
struct TimerEntry {
  explicit TimerEntry(asio::io_context& io) : strand(asio::make_strand(io)), timer(strand) {}
  asio::strand<asio::io_context::executor_type> strand;
  asio::steady_timer timer;
  std::function<void(bool)> fn;
  // Whoever flips this to true first, expiry or cancel, owns fn and is the only one to call it.
  std::atomic<bool> done{false};
};
}  // namespace detail

struct Runtime::Impl {
  asio::io_context io;
  // Without the guard, run() would return as soon as the queue was empty and the threads would
  // end.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  asio::io_context blocking_io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> blocking_guard;
  std::vector<std::thread> threads;
  std::once_flag stopped;
};

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>()) {
  // hardware_concurrency() may answer 0; then cores is 1, giving 2 workers and 4 blocking threads
  // by default. With 8 cores both are 8.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  unsigned workers = options.workers ? options.workers : std::max(2u, cores);
  unsigned blocking = options.blocking_threads ? options.blocking_threads : std::max(4u, cores);
  impl_->guard.emplace(impl_->io.get_executor());
  impl_->blocking_guard.emplace(impl_->blocking_io.get_executor());
  for (unsigned i = 0; i < workers; ++i) {
    impl_->threads.emplace_back([this] {
      tl_runtime = this;
      tl_worker = true;
      impl_->io.run();
    });
  }
  for (unsigned i = 0; i < blocking; ++i) {
    impl_->threads.emplace_back([this] {
      tl_runtime = this;
      tl_worker = false;
      impl_->blocking_io.run();
    });
  }
}

std::shared_ptr<Runtime> Runtime::create(Options options) {
  return std::shared_ptr<Runtime>(new Runtime(options));
}

Runtime::~Runtime() { shutdown(); }

Runtime* Runtime::current() { return tl_runtime; }
bool Runtime::on_worker() const { return tl_runtime == this && tl_worker; }

void Runtime::post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }
void Runtime::post_blocking(std::function<void()> fn) { asio::post(impl_->blocking_io, std::move(fn)); }

Runtime::TimerHandle Runtime::call_at(Clock::time_point when, std::function<void(bool)> fn) {
  auto entry = std::make_shared<detail::TimerEntry>(impl_->io);
  entry->fn = std::move(fn);
  asio::post(entry->strand, [entry, when] {
    if (entry->done.load()) {  // cancelled before the wait began
      return;
    }
    entry->timer.expires_at(when);
    entry->timer.async_wait([entry](const std::error_code& ec) {
      if (entry->done.exchange(true)) return;
      // Moving fn out also frees what it captured; a sleep's callback holds the state that holds
      // this timer, a cycle that would otherwise never be freed.
      auto fn = std::move(entry->fn);
      fn(!ec);
    });
  });
  return entry;
}

void Runtime::cancel_timer(const TimerHandle& timer) {
  if (!timer) return;
  if (timer->done.exchange(true)) return;
  auto fn = std::move(timer->fn);
  // An asio timer must not be touched from two threads at once, so the cancel goes through the
  // strand. The callback itself runs right here, on the cancelling thread, with false.
  asio::post(timer->strand, [timer] { timer->timer.cancel(); });
  if (fn) fn(false);
}

void Runtime::shutdown() {
  // A later call, such as the destructor's after an explicit shutdown, does nothing.
  std::call_once(impl_->stopped, [this] {
    impl_->guard.reset();
    impl_->blocking_guard.reset();
    // Work still queued is not run, and pending timers never call their callbacks.
    impl_->io.stop();
    impl_->blocking_io.stop();
    for (auto& t : impl_->threads) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
  });
}

// Sleeping: the timer and the stop flag race; the first one resumes the sleeper.
struct SleepAwaiter::State {
  std::coroutine_handle<> h;
  Runtime* rt = nullptr;
  std::atomic<bool> claimed{false};
  bool stopped = false;
  detail::SuspendGate gate;
  std::mutex m;                 // guards timer and cb
  Runtime::TimerHandle timer;
  std::unique_ptr<std::stop_callback<std::function<void()>>> cb;
};

bool SleepAwaiter::await_suspend(std::coroutine_handle<> h) {
  auto st = std::make_shared<State>();
  st->h = h;
  st->rt = rt_;
  state_ = st;
  // Nothing can resume the sleeper before finish_suspend below, so *this stays usable here.
  auto timer = rt_->call_at(when_, [st](bool fired) {
    // A cancelled timer passes false and leaves the resume to the stop callback.
    if (fired && !st->claimed.exchange(true) && st->gate.take_resume()) st->h.resume();
  });
  {
    std::lock_guard lock(st->m);
    st->timer = timer;
  }
  if (stop_.stop_possible()) {
    State* raw = st.get();  // the callback is owned by the state, so it never outlives it
    // If stop was already requested, this runs inside the constructor, on this thread. So the
    // timer is stored beforehand and m is not held here, since the callback locks it.
    auto cb = std::make_unique<std::stop_callback<std::function<void()>>>(stop_, std::function<void()>([raw] {
      if (raw->claimed.exchange(true)) return;
      raw->stopped = true;
      Runtime::TimerHandle t;
      {
        std::lock_guard lock(raw->m);
        t = raw->timer;
      }
      raw->rt->cancel_timer(t);
      // Posted so that the sleeper doesn't run on the thread that requested the stop.
      if (raw->gate.take_resume()) raw->rt->post([h = raw->h] { h.resume(); });
    }));
    std::lock_guard lock(st->m);
    st->cb = std::move(cb);
  }
  return st->gate.finish_suspend();  // false: woken while suspending, so go on at once
}

bool SleepAwaiter::await_resume() noexcept {
  if (!state_) return false;  // the flag was raised before the sleep began
  std::unique_ptr<std::stop_callback<std::function<void()>>> cb;
  {
    std::lock_guard lock(state_->m);
    cb = std::move(state_->cb);
  }
  // Destroying the callback waits for one running on another thread, which may need m, so it
  // happens after the lock is released.
  cb.reset();
  return !state_->stopped;
}

}  // namespace wd
