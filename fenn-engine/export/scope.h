// A thread scope: every thread started in it has ended when the scope is left.
// Threads may be started from any thread of the scope (the video thread starts clip workers).
// A thread's result is kept in its handle; a thread that ends by an exception is marked crashed.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace fenn {

template <class R>
struct WorkerState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool crashed = false;
  std::optional<R> result;
};

template <class R>
class WorkerHandle {
 public:
  explicit WorkerHandle(std::shared_ptr<WorkerState<R>> s) : s_(std::move(s)) {}
  // Waits for the thread's end. None when it crashed.
  std::optional<R> wait() {
    std::unique_lock lk(s_->mu);
    s_->cv.wait(lk, [&] { return s_->done; });
    if (s_->crashed) return std::nullopt;
    return std::move(s_->result);
  }

 private:
  std::shared_ptr<WorkerState<R>> s_;
};

class ThreadScope {
 public:
  ThreadScope() = default;
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;
  ~ThreadScope() { join_all(); }

  // Starts f() on a new thread of this scope; none when the system can't start a thread.
  template <class R, class F>
  std::optional<WorkerHandle<R>> spawn(F&& f) {
    auto state = std::make_shared<WorkerState<R>>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread t([state, ended, fn = std::forward<F>(f)]() mutable {
        std::optional<R> r;
        bool crashed = false;
        try {
          r.emplace(fn());
        } catch (...) {
          crashed = true;
        }
        {
          std::lock_guard lk(state->mu);
          state->result = std::move(r);
          state->crashed = crashed;
          state->done = true;
        }
        state->cv.notify_all();
        ended->store(true);
      });
      std::lock_guard lk(mu_);
      threads_.push_back({std::move(t), std::move(ended)});
    } catch (const std::system_error&) {
      return std::nullopt;
    }
    return WorkerHandle<R>(state);
  }

  // Joins every thread started so far, including those started while joining.
  void join_all() {
    for (;;) {
      std::vector<Started> batch;
      {
        std::lock_guard lk(mu_);
        batch.swap(threads_);
      }
      if (batch.empty()) return;
      for (auto& s : batch)
        if (s.thread.joinable()) s.thread.join();
    }
  }

  // Joins the threads whose work has ended, so that a long export does not keep the stacks of
  // every clip it has finished until the end.
  void join_ended() {
    std::vector<Started> done;
    {
      std::lock_guard lk(mu_);
      auto keep = std::partition(threads_.begin(), threads_.end(), [](const Started& s) { return !s.ended->load(); });
      done.assign(std::make_move_iterator(keep), std::make_move_iterator(threads_.end()));
      threads_.erase(keep, threads_.end());
    }
    for (auto& s : done)
      if (s.thread.joinable()) s.thread.join();
  }

 private:
  struct Started {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;  // set as the thread's last step
  };
  std::mutex mu_;
  std::vector<Started> threads_;
};

}  // namespace fenn
