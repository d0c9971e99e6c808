// Starting tasks on the runtime and waiting for them: spawn, watch, run_blocking, JoinHandle and
// waiting for several tasks under one shared deadline.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "wd-core/async/runtime.h"
#include "wd-core/async/signal.h"
#include "wd-core/async/task.h"

namespace wd {

namespace detail {
template <class T>
struct JoinState : Signal {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  std::optional<std::string> fault;  // how the task ended abnormally
};

inline std::string describe_exception(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("panicked: ") + ex.what();
  } catch (...) {
    return "panicked";
  }
}

template <class T>
Task<void> watch_into(Task<T> task, std::shared_ptr<JoinState<T>> st) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      st->value = true;
    } else {
      st->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    st->fault = describe_exception(std::current_exception());
  }
  st->complete();
}

// Owns the callable for as long as its task runs: a coroutine lambda's captures live in the
// lambda object, not in the coroutine's frame.
template <class F, class T>
Task<void> run_owned(F make_task, std::shared_ptr<JoinState<T>> st) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await make_task();
      st->value = true;
    } else {
      st->value.emplace(co_await make_task());
    }
  } catch (...) {
    st->fault = describe_exception(std::current_exception());
  }
  st->complete();
}
}  // namespace detail

// Keeps the outcome of one running task. Copies share it.
template <class T = void>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> st) : st_(std::move(st)) {}

  bool valid() const { return st_ != nullptr; }
  bool finished() const { return st_->is_done(); }
  // After it finished: whether the task ended abnormally, and how.
  bool faulted() const { return st_->fault.has_value(); }
  const std::string& fault() const { return *st_->fault; }
  // After it finished without a fault: the value (moved out).
  template <class U = T>
  std::enable_if_t<!std::is_void_v<U>, U> take() {
    return std::move(*st_->value);
  }

  // co_await h.join(): until the task finished; resumes on the current runtime.
  detail::SignalAwaiter join() const { return {st_, Runtime::current()}; }
  // co_await h.until(rt, deadline): true when the task finished before the deadline. The task is
  // never cancelled by this; it runs on after a timeout.
  detail::SignalUntilAwaiter until(Runtime& rt, Runtime::Clock::time_point deadline) const {
    return {st_, &rt, deadline, nullptr};
  }
  // For plain threads: waits until the deadline; true when finished.
  bool block_until(Runtime::Clock::time_point deadline) const { return st_->block_until(deadline); }

 private:
  std::shared_ptr<detail::JoinState<T>> st_;
};

// Keeps the outcome of a task that is already running (it may have finished already).
template <class T>
JoinHandle<T> watch(Task<T> task) {
  auto st = std::make_shared<detail::JoinState<T>>();
  detail::watch_into(std::move(task), st).detach();
  return JoinHandle<T>(st);
}

// Starts make_task() on a worker of rt (so its inline part runs there, not on the caller).
// The callable (a coroutine lambda with its captures) is kept alive until its task has finished.
template <class F>
auto spawn(Runtime& rt, F make_task) -> JoinHandle<typename std::invoke_result_t<F&>::value_type> {
  using T = typename std::invoke_result_t<F&>::value_type;
  auto st = std::make_shared<detail::JoinState<T>>();
  auto fn = std::make_shared<F>(std::move(make_task));
  rt.post([st, fn]() mutable { detail::run_owned(std::move(*fn), st).detach(); });
  return JoinHandle<T>(st);
}

// Runs fn() on the blocking pool; the awaiting task resumes on a worker with fn's result
// (an exception thrown by fn is rethrown to the awaiter).
template <class F>
auto run_blocking(Runtime& rt, F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  struct Box : detail::Signal {
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    std::exception_ptr error;
  };
  auto box = std::make_shared<Box>();
  rt.post_blocking([box, fn = std::move(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
      } else {
        box->value.emplace(fn());
      }
    } catch (...) {
      box->error = std::current_exception();
    }
    box->complete();
  });
  detail::SignalAwaiter done{box, &rt};  // a named awaiter: see the note in task.h
  co_await done;
  if (box->error) std::rethrow_exception(box->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*box->value);
}

enum class JoinStatus { finished, faulted, timed_out };

// Waits for each handle in order against one shared deadline. Once the deadline has passed,
// every unfinished handle answers timed_out at once. Nothing is cancelled.
template <class T>
Task<std::vector<JoinStatus>> wait_all_until(Runtime& rt, std::vector<JoinHandle<T>> handles,
                                             Runtime::Clock::time_point deadline) {
  std::vector<JoinStatus> out;
  out.reserve(handles.size());
  for (auto& h : handles) {
    bool done = h.finished() || (Runtime::Clock::now() < deadline && co_await h.until(rt, deadline));
    if (!done)
      out.push_back(JoinStatus::timed_out);
    else
      out.push_back(h.faulted() ? JoinStatus::faulted : JoinStatus::finished);
  }
  co_return out;
}

}  // namespace wd
