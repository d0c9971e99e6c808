// Bounded first-in-first-out channel between two export threads.
// One sender and one receiver; dropping either end closes the channel: a sender blocked on a
// full channel wakes and gets false, a receiver sees Closed once nothing is left in it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace fenn {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mu;
  std::condition_variable can_send;  // signalled when a slot frees or the receiver goes
  std::condition_variable can_recv;  // signalled when an item arrives or the sender goes
  std::deque<T> items;
  std::size_t slots = 1;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

enum class RecvStatus { Item, Closed, Timeout };

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { reset(); }

  // Waits while every slot is full. False (the item is dropped) when the receiver is gone.
  bool send(T item) {
    if (!s_) return false;
    std::unique_lock lk(s_->mu);
    s_->can_send.wait(lk, [&] { return s_->receiver_gone || s_->items.size() < s_->slots; });
    if (s_->receiver_gone) return false;
    s_->items.push_back(std::move(item));
    lk.unlock();
    s_->can_recv.notify_one();
    return true;
  }

  // Never waits. False (the item is dropped) when the channel is full or closed.
  bool try_send(T item) {
    if (!s_) return false;
    std::unique_lock lk(s_->mu);
    if (s_->receiver_gone || s_->items.size() >= s_->slots) return false;
    s_->items.push_back(std::move(item));
    lk.unlock();
    s_->can_recv.notify_one();
    return true;
  }

  // Drops this end.
  void reset() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->mu);
      s_->sender_gone = true;
    }
    s_->can_recv.notify_all();
    s_.reset();
  }

  explicit operator bool() const { return static_cast<bool>(s_); }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Waits at most `wait` for an item. Closed only when the sender is gone and nothing is left.
  RecvStatus recv_for(T& out, std::chrono::milliseconds wait) {
    if (!s_) return RecvStatus::Closed;
    std::unique_lock lk(s_->mu);
    bool ready = s_->can_recv.wait_for(lk, wait, [&] { return s_->sender_gone || !s_->items.empty(); });
    if (!ready) return RecvStatus::Timeout;
    if (s_->items.empty()) return RecvStatus::Closed;
    out = std::move(s_->items.front());
    s_->items.pop_front();
    lk.unlock();
    s_->can_send.notify_one();
    return RecvStatus::Item;
  }

  // Never waits: the waiting item, or none when empty or closed.
  std::optional<T> try_recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lk(s_->mu);
    if (s_->items.empty()) return std::nullopt;
    std::optional<T> out(std::move(s_->items.front()));
    s_->items.pop_front();
    lk.unlock();
    s_->can_send.notify_one();
    return out;
  }

  // Drops this end; items still queued are freed.
  void reset() {
    if (!s_) return;
    std::deque<T> left;
    {
      std::lock_guard lk(s_->mu);
      s_->receiver_gone = true;
      left.swap(s_->items);
    }
    s_->can_send.notify_all();
    s_.reset();
  }

  explicit operator bool() const { return static_cast<bool>(s_); }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t slots) {
  auto s = std::make_shared<detail::ChannelState<T>>();
  s->slots = slots == 0 ? 1 : slots;
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace fenn
