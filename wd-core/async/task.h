// Task<T>: the program's one coroutine type.
//
// A task starts at once: calling a coroutine that returns Task<T> runs its body on the caller's
// thread up to its first suspension (a timer, a one-shot answer, a queue, the blocking pool, or a
// hop onto the runtime with `co_await schedule()`). A body that never waits has finished when the
// call returns, so `ready()` is already true. Awaiting a task (`co_await std::move(task)`) resumes
// the awaiter on the thread that finishes the task.
//
// Ownership: the Task object and the running body each hold one reference to the frame; the last
// one to let go destroys it. Dropping an unfinished Task detaches it: the body runs on.
// An exception that escapes a body is kept and rethrown to the awaiter (JoinHandle turns it into
// a description instead).
//
// Note for g++ 12: never `co_await T{...}` with a braced temporary (aggregate initialisation in
// the operand): the compiler destroys its members twice. Await a named object or the result of
// a function call instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <coroutine>
#include <exception>
#include <future>
#include <optional>
#include <utility>

namespace wd {

template <class T = void>
class Task;

namespace detail {

// Marks the continuation slot once the body has finished.
inline void* done_mark() { return reinterpret_cast<void*>(std::uintptr_t{1}); }

struct PromiseBase {
  std::atomic<int> refs{2};           // the Task object and the body
  std::atomic<void*> waiter{nullptr};  // nullptr, done_mark(), or the awaiting coroutine's address
  std::exception_ptr error;

  std::suspend_never initial_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
  bool finished() const { return waiter.load(std::memory_order_acquire) == done_mark(); }
};

template <class Promise>
struct FinalAwaiter {
  bool await_ready() noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> h) noexcept {
    Promise& p = h.promise();
    void* w = p.waiter.exchange(done_mark(), std::memory_order_acq_rel);
    std::coroutine_handle<> next = std::noop_coroutine();
    if (w != nullptr && w != done_mark()) next = std::coroutine_handle<>::from_address(w);
    // With no Task object left nobody can be waiting, so destroying here never loses a waiter.
    if (p.refs.fetch_sub(1, std::memory_order_acq_rel) == 1) h.destroy();
    return next;
  }
  void await_resume() noexcept {}
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  FinalAwaiter<Promise> final_suspend() noexcept { return {}; }
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  FinalAwaiter<Promise> final_suspend() noexcept { return {}; }
  void return_void() noexcept {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using value_type = T;

  Task() = default;
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      release();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { release(); }

  bool valid() const { return h_ != nullptr; }
  // True once the body has finished (with a value or an exception).
  bool ready() const { return h_ && h_.promise().finished(); }
  // Lets the body run on without anyone keeping its outcome.
  void detach() && { release(); }

  // The outcome of a finished task; rethrows an exception that escaped the body.
  T take() {
    auto& p = h_.promise();
    if (p.error) std::rethrow_exception(p.error);
    if constexpr (!std::is_void_v<T>) return std::move(*p.value);
  }
  std::exception_ptr exception() const { return h_.promise().error; }

  auto operator co_await() && noexcept {
    struct Awaiter {
      Task task;
      bool await_ready() const noexcept { return task.ready(); }
      bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
        void* expected = nullptr;
        // Fails only when the body finished in the meantime: then go on without suspending.
        return task.h_.promise().waiter.compare_exchange_strong(expected, awaiting.address(),
                                                                std::memory_order_acq_rel);
      }
      T await_resume() { return task.take(); }
    };
    return Awaiter{std::move(*this)};
  }

 private:
  friend struct detail::Promise<T>;
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  void release() {
    if (!h_) return;
    if (h_.promise().refs.fetch_sub(1, std::memory_order_acq_rel) == 1) h_.destroy();
    h_ = nullptr;
  }
  std::coroutine_handle<promise_type> h_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

// A task that is already finished with the given value.
template <class T>
Task<T> ready_task(T value) {
  co_return value;
}
inline Task<void> ready_task() { co_return; }

// Waits on a plain thread (never on a runtime worker that the task needs) for a task's outcome.
template <class T>
T block_on(Task<T> task) {
  if (task.ready()) return task.take();
  auto done = std::make_shared<std::promise<T>>();
  auto fut = done->get_future();
  [](Task<T> t, std::shared_ptr<std::promise<T>> out) -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        out->set_value();
      } else {
        out->set_value(co_await std::move(t));
      }
    } catch (...) {
      out->set_exception(std::current_exception());
    }
  }(std::move(task), done)
                                                .detach();
  return fut.get();
}

}  // namespace wd
