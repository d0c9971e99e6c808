#include "wd-app/linux/ui_thread.h"

#include <glib.h>

namespace wd {

namespace {

using Closure = std::function<void()>;

gboolean run_closure(gpointer data) {
  (*static_cast<Closure*>(data))();
  return G_SOURCE_REMOVE;
}

// Frees the closure whether it ran or its source was dropped with the main context, so a
// waiting query sees its answer slot closed.
void free_closure(gpointer data) { delete static_cast<Closure*>(data); }

}  // namespace

void use_x11_display_backend() { g_setenv("GDK_BACKEND", "x11", TRUE); }

void UiThread::bind() {
  if (bound_.load(std::memory_order_acquire)) return;
  id_ = std::this_thread::get_id();
  bound_.store(true, std::memory_order_release);
}

bool UiThread::on_ui() const { return bound_.load(std::memory_order_acquire) && std::this_thread::get_id() == id_; }

void UiThread::post(std::function<void()> fn) const {
  if (!bound()) return;
  if (on_ui()) {
    fn();
    return;
  }
  post_queued(std::move(fn));
}

void UiThread::post_queued(std::function<void()> fn) const {
  if (!bound()) return;
  // An idle source at default priority on the default context: sources of one priority are
  // dispatched in the order they were added.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new Closure(std::move(fn)), free_closure);
}

}  // namespace wd
