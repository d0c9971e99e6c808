// One-shot answers: a sender that gives at most one value and a receiver that waits for it.
// A sender dropped without sending closes the pair: the receiver then gets nothing.
// Either side may live on any thread; a waiting coroutine resumes on its runtime's workers,
// never on the sender's thread (the user-interface thread answers many of these).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "wd-core/async/signal.h"

namespace wd {

namespace detail {
template <class T>
struct OneShotState : Signal {
  std::optional<T> value;  // written once, before complete()
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> st) : st_(std::move(st)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      close();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  // Gives the value; a second send, or a send after close, does nothing.
  void send(T value) {
    if (!st_) return;
    auto st = std::move(st_);
    if (st->is_done()) return;
    st->value.emplace(std::move(value));
    st->complete();
  }
  // Closes without a value.
  void close() {
    if (auto st = std::move(st_)) st->complete();
  }
  explicit operator bool() const { return st_ != nullptr; }

 private:
  std::shared_ptr<detail::OneShotState<T>> st_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> st) : st_(std::move(st)) {}

  bool ready() const { return st_->is_done(); }

  // co_await rx: the value, or nothing when the sender closed without one.
  auto operator co_await() const {
    struct Awaiter : detail::SignalAwaiter {
      std::shared_ptr<detail::OneShotState<T>> st;
      std::optional<T> await_resume() { return std::move(st->value); }
    };
    return Awaiter{{st_, Runtime::current()}, st_};
  }
  // co_await rx.until(rt, deadline): the value, or nothing on a close or when the deadline passed.
  auto until(Runtime& rt, Runtime::Clock::time_point deadline) const {
    struct Awaiter : detail::SignalUntilAwaiter {
      std::shared_ptr<detail::OneShotState<T>> st;
      std::optional<T> await_resume() {
        if (!detail::SignalUntilAwaiter::await_resume()) return std::nullopt;
        return std::move(st->value);
      }
    };
    return Awaiter{{st_, &rt, deadline, nullptr}, st_};
  }
  // For plain threads: waits at most `limit`.
  std::optional<T> wait_for(std::chrono::steady_clock::duration limit) {
    if (!st_->block_until(std::chrono::steady_clock::now() + limit)) return std::nullopt;
    return std::move(st_->value);
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> st_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto st = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(st), OneShotReceiver<T>(st)};
}

}  // namespace wd
