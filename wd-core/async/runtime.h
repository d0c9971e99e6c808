// Runtime: the program's executor. Worker threads run tasks and timers; a separate pool runs
// blocking work (files, the engine, the page server) so that it never holds a worker.
//
// Threads: `workers` threads run the executor (default: the number of cores, at least 2);
// `blocking_threads` run blocking work (default: the number of cores, at least 4). Both sets
// end in shutdown() or the destructor; work still queued then is dropped.
// Cancellation is by stop flags: std::stop_source / std::stop_token, checked by the waits below.
#pragma once

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <stop_token>

namespace wd {

namespace detail {
struct TimerEntry;
}

class Runtime {
 public:
  using Clock = std::chrono::steady_clock;
  using TimerHandle = std::shared_ptr<detail::TimerEntry>;

  struct Options {
    unsigned workers = 0;
    unsigned blocking_threads = 0;
  };

  static std::shared_ptr<Runtime> create(Options options);
  static std::shared_ptr<Runtime> create() { return create(Options{}); }
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime whose thread (worker or blocking) runs the caller, or null.
  static Runtime* current();
  // True on one of this runtime's worker threads (not the blocking pool).
  bool on_worker() const;

  // Runs fn on a worker.
  void post(std::function<void()> fn);
  // Runs fn on the blocking pool.
  void post_blocking(std::function<void()> fn);
  // Calls fn(true) on a worker at `when`, or fn(false) once cancel_timer came first.
  TimerHandle call_at(Clock::time_point when, std::function<void(bool fired)> fn);
  void cancel_timer(const TimerHandle& timer);

  // Stops the threads and waits for them (from one of its own threads it only stops them).
  void shutdown();

  struct Impl;

 private:
  explicit Runtime(Options options);
  std::unique_ptr<Impl> impl_;
};

// co_await schedule(rt): continues on one of rt's workers.
struct ScheduleAwaiter {
  Runtime* rt;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const {
    rt->post([h] { h.resume(); });
  }
  void await_resume() const noexcept {}
};
inline ScheduleAwaiter schedule(Runtime& rt) { return {&rt}; }

// co_await sleep_until(rt, when, stop): answers true after sleeping until `when`, false as soon
// as the stop flag is raised (at once when it is raised already). Resumes on a worker.
class SleepAwaiter {
 public:
  SleepAwaiter(Runtime& rt, Runtime::Clock::time_point when, std::stop_token stop)
      : rt_(&rt), when_(when), stop_(std::move(stop)) {}
  bool await_ready() const noexcept { return stop_.stop_requested(); }
  bool await_suspend(std::coroutine_handle<> h);
  bool await_resume() noexcept;

  struct State;

 private:
  Runtime* rt_;
  Runtime::Clock::time_point when_;
  std::stop_token stop_;
  std::shared_ptr<State> state_;
};

inline SleepAwaiter sleep_until(Runtime& rt, Runtime::Clock::time_point when, std::stop_token stop = {}) {
  return SleepAwaiter(rt, when, std::move(stop));
}
inline SleepAwaiter sleep_for(Runtime& rt, Runtime::Clock::duration d, std::stop_token stop = {}) {
  return SleepAwaiter(rt, Runtime::Clock::now() + d, std::move(stop));
}

}  // namespace wd
