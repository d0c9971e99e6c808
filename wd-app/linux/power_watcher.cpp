/*
 * Turns logind's sleep and lock signals into the words "suspend", "resume", "lock" and "unlock",
 * emitted as "@power" events. start_power_watcher makes one watcher and a detached thread, which
 * subscribes on the system bus and then runs a GLib loop on its own context. A signal goes through
 * on_signal and logind_power_word to hear_word, which emits it. simulate_power_word puts a word
 * into that same context and waits until it has been emitted. The watcher pointer is shared
 * between threads under g_m.
 */
#include <gio/gio.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "wd-app/power.h"
#include "wd-core/log.h"

namespace wd {

namespace {

struct Watcher {
  std::shared_ptr<Ctx> ctx;
  GMainContext* context = nullptr;  // the watcher thread's own; never freed (lives with the process)
};

std::mutex g_m;
Watcher* g_watcher = nullptr;  // set once
std::atomic<bool> g_running{false};

// The shared pointer is copied under the lock and used after it, so a listener that calls back
// into this code doesn't meet a held mutex.
void hear_word(const std::string& word) {
  std::shared_ptr<Ctx> ctx;
  {
    std::lock_guard lock(g_m);
    if (g_watcher) ctx = g_watcher->ctx;
  }
  if (!ctx) return;
  log_str("power", word);
  ctx->events->emit("@power", Json::array({word}));
}

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* params,
               gpointer) {
  std::optional<bool> arg;
  // Only a lone boolean fills arg. Lock and Unlock carry no parameters, so theirs stays empty,
  // which logind_power_word requires of them.
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) {
    gboolean b = FALSE;
    g_variant_get(params, "(b)", &b);
    arg = b != FALSE;
  }
  if (auto word = logind_power_word(signal ? signal : "", arg)) hear_word(*word);
}

// The sleep subscription comes first and doesn't depend on a session, so a failed lookup costs
// only the lock words.
void watch_logind(GDBusConnection* bus) {
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager",
                                     "PrepareForSleep", "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_signal, nullptr, nullptr);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSessionByPID",
      g_variant_new("(u)", static_cast<guint32>(::getpid())), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  if (!reply) {
    log_line("power", std::string("no session to hear locks of: ") + (error ? error->message : "no answer"));
    if (error) g_error_free(error);
    return;
  }
  const gchar* session = nullptr;
  // "&o" borrows the path from inside reply, so reply may be released only after the last
  // subscription has used session.
  g_variant_get(reply, "(&o)", &session);
  for (const char* name : {"Lock", "Unlock"}) {
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Session", name, session,
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, nullptr, nullptr);
  }
  g_variant_unref(reply);
}

void power_watcher_thread(GMainContext* context) {
  pthread_setname_np(pthread_self(), "power");
  // GDBus delivers a subscription's signals to the context that was the thread's default when
  // subscribing, so this must come before watch_logind.
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (bus) {
    watch_logind(bus);
  } else {
    log_line("power", std::string("no system bus, so sleep and locks aren't heard: ") + (error ? error->message : "no answer"));
    if (error) g_error_free(error);
  }
  // Set even without a bus, so simulated words still work there.
  g_running.store(true);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  g_main_loop_run(loop);
}

}  // namespace

// PrepareForSleep with true gives "suspend" and with false "resume"; without its argument, or with
// an unknown name, there is no word.
std::optional<std::string> logind_power_word(const std::string& signal, std::optional<bool> argument) {
  if (signal == "PrepareForSleep" && argument) return *argument ? "suspend" : "resume";
  if (signal == "Lock" && !argument) return "lock";
  if (signal == "Unlock" && !argument) return "unlock";
  return std::nullopt;
}

void start_power_watcher(std::shared_ptr<Ctx> ctx) {
  GMainContext* context = nullptr;
  {
    std::lock_guard lock(g_m);
    // Later calls do nothing and the first ctx stays in use.
    if (g_watcher) return;
    g_watcher = new Watcher{std::move(ctx), g_main_context_new()};
    context = g_watcher->context;
  }
  try {
    std::thread(power_watcher_thread, context).detach();
  } catch (const std::system_error& e) {
    log_line("power", std::string("no thread to hear the computer sleep: ") + e.what());
  }
}

Result<void> simulate_power_word(const std::string& word) {
  if (word != "suspend" && word != "resume" && word != "lock" && word != "unlock")
    return fail("There's no power word " + word + ".");
  GMainContext* context = nullptr;
  {
    std::lock_guard lock(g_m);
    if (g_watcher && g_running.load()) context = g_watcher->context;
  }
  if (!context) return fail("The window that hears the computer sleep isn't there.");
  struct Job {
    std::string word;
    std::promise<void> done;
  };
  auto* job = new Job{word, {}};
  auto handled = job->done.get_future();
  // The word is handled on the watcher thread, as a real signal is. The caller waits on the
  // future, whose shared state outlives the job deleted there.
  g_main_context_invoke(context, [](gpointer data) -> gboolean {
    auto* j = static_cast<Job*>(data);
    hear_word(j->word);
    j->done.set_value();
    delete j;
    return G_SOURCE_REMOVE;
  }, job);
  handled.wait();
  return {};
}

}  // namespace wd
