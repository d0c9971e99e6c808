// AsyncQueue<T>: an unbounded queue that any thread pushes to and coroutines pop from.
// A pop that finds the queue empty suspends until an item comes or the queue is closed; waiting
// consumers are served first come, first served. Items keep their push order.
// A waiting consumer resumes on its runtime's workers, never on the pushing thread.
#pragma once

#include <coroutine>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "wd-core/async/signal.h"

namespace wd {

template <class T>
class AsyncQueue {
 public:
  // False (and the item dropped) when the queue is closed.
  bool push(T item) {
    Waiter* w = nullptr;
    {
      std::lock_guard lock(m_);
      if (closed_) return false;
      if (waiters_.empty()) {
        items_.push_back(std::move(item));
        return true;
      }
      w = waiters_.front();
      waiters_.pop_front();
      w->item.emplace(std::move(item));
    }
    detail::resume_on(w->rt, w->h);
    return true;
  }

  // Wakes every waiting consumer with nothing; items already queued can still be popped.
  void close() {
    std::deque<Waiter*> waiters;
    {
      std::lock_guard lock(m_);
      closed_ = true;
      waiters.swap(waiters_);
    }
    for (Waiter* w : waiters) detail::resume_on(w->rt, w->h);
  }

  std::optional<T> try_pop() {
    std::lock_guard lock(m_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  size_t size() const {
    std::lock_guard lock(m_);
    return items_.size();
  }
  bool closed() const {
    std::lock_guard lock(m_);
    return closed_;
  }

 private:
  struct Waiter {
    std::coroutine_handle<> h;
    Runtime* rt = nullptr;
    std::optional<T> item;
  };

 public:
  struct PopAwaiter : Waiter {
    AsyncQueue* q;
    explicit PopAwaiter(AsyncQueue* queue) : q(queue) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h) {
      std::lock_guard lock(q->m_);
      if (!q->items_.empty()) {
        this->item.emplace(std::move(q->items_.front()));
        q->items_.pop_front();
        return false;
      }
      if (q->closed_) return false;
      this->h = h;
      this->rt = Runtime::current();
      q->waiters_.push_back(this);
      return true;
    }
    // The next item, or nothing once the queue is closed and empty.
    std::optional<T> await_resume() { return std::move(this->item); }
  };
  // co_await q.pop()
  PopAwaiter pop() { return PopAwaiter(this); }

 private:
  mutable std::mutex m_;
  std::deque<T> items_;
  std::deque<Waiter*> waiters_;
  bool closed_ = false;
};

}  // namespace wd
