// The way to the user-interface thread: the thread that runs GTK's main loop on the default
// GMainContext and owns every window and web view. Work posted from other threads runs there one
// closure at a time, in the order posted; on the user-interface thread itself it runs at once.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "wd-core/async/oneshot.h"

namespace wd {

// Makes GDK use X11 (window positions, desktop pixels and pointer grabs need it). The program calls
// it before gtk_init.
void use_x11_display_backend();

class UiThread {
 public:
  // The calling thread becomes the user-interface thread; a second call changes nothing.
  void bind();
  bool bound() const { return bound_.load(std::memory_order_acquire) && !ended_.load(std::memory_order_acquire); }
  // The main loop has ended for good: from now on posts are dropped and queries answer empty at
  // once instead of waiting for a loop that will not run them.
  void end() { ended_.store(true, std::memory_order_release); }
  bool on_ui() const;

  // At once on the user-interface thread, else queued on the main loop. Unbound: dropped.
  void post(std::function<void()> fn) const;
  // Always through the main loop's queue, also from the user-interface thread.
  void post_queued(std::function<void()> fn) const;

  // The answer of fn, run on the user-interface thread: at once there, else posted and waited for
  // at most `limit`. Unbound, no answer in time, or the work dropped unrun: `empty`. A late answer
  // lands in a slot nobody reads any more.
  template <class T, class F>
  T run(F fn, T empty, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    if (!bound()) return empty;
    if (on_ui()) return fn();
    auto [tx, rx] = make_oneshot<T>();
    auto sender = std::make_shared<OneShotSender<T>>(std::move(tx));
    post_queued([fn = std::move(fn), sender]() mutable { sender->send(fn()); });
    auto answer = rx.wait_for(limit);
    return answer ? std::move(*answer) : std::move(empty);
  }

 private:
  std::atomic<bool> bound_{false};
  std::atomic<bool> ended_{false};
  std::thread::id id_;  // written once before bound_
};

}  // namespace wd
