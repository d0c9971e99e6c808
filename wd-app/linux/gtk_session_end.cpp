// The session end on this desktop. The session manager (org.gnome.SessionManager, the one GTK's
// own application class talks to) asks QueryEndSession: the session end answers through
// EndSessionResponse, and while the product is busy an Inhibit of logging out names the reason
// until a poll every 500 ms finds nothing busy. EndSession runs the session end's steps and then
// answers. logind's PrepareForShutdown and PrepareForSleep come while a delay inhibitor is held:
// the steps (or, for sleep, the JSON files) run first, then the inhibitor is let go.
//
// Everything here runs on the user-interface thread's main context; the steps run on the runtime.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "wd-app/linux/session_watch.h"
#include "wd-core/async/join.h"
#include "wd-core/log.h"

namespace wd {

namespace {

// These names serve as well-known bus name, object path and interface; for the session manager one
// string is both the bus name and the interface, while its signals to this process come on a
// second interface, ClientPrivate, at a path the manager hands out.
constexpr const char* kManager = "org.gnome.SessionManager";
constexpr const char* kManagerPath = "/org/gnome/SessionManager";
constexpr const char* kClientPrivate = "org.gnome.SessionManager.ClientPrivate";
constexpr guint kInhibitLogout = 1;

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";

// Takes ownership of the error and frees it, so the caller must not touch it afterwards; a null
// error, or one with no message, gives "no answer".
std::string error_text(GError* error) {
  std::string text = error && error->message ? error->message : "no answer";
  if (error) g_error_free(error);
  return text;
}

// The inhibit of logging out, held while the session end is blocked.
class ManagerBlocker : public SessionBlocker {
 public:
  ManagerBlocker(GDBusConnection* bus, std::string app_id) : bus_(bus), app_id_(std::move(app_id)) {}
  void block(const std::string& reason) override {
    wanted_ = true;
    // The reply may come after this object is gone, so the call carries a heap copy of the weak
    // pointer rather than `this`; on_inhibited takes it over and frees it on every path.
    auto* self = new std::weak_ptr<ManagerBlocker>(weak_);
    g_dbus_connection_call(bus_, kManager, kManagerPath, kManager, "Inhibit",
                           g_variant_new("(susu)", app_id_.c_str(), 0u, reason.c_str(), kInhibitLogout),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_inhibited, self);
  }
  void unblock() override {
    wanted_ = false;
    // With no cookie yet there is nothing to give back here: clearing wanted_ makes on_inhibited
    // return the cookie as soon as it arrives.
    if (cookie_) release(*cookie_);
    cookie_.reset();
  }
  // Set by watch_session_end right after construction, and needed before the first block(): an
  // unset weak pointer would lock to null in on_inhibited and the cookie would be lost.
  std::weak_ptr<ManagerBlocker> weak_;

 private:
  static void on_inhibited(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<ManagerBlocker>> weak(static_cast<std::weak_ptr<ManagerBlocker>*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      log_line("host", "logging off couldn't be held back: " + error_text(error));
      return;
    }
    guint32 cookie = 0;
    g_variant_get(reply, "(u)", &cookie);
    g_variant_unref(reply);
    auto self = weak->lock();
    if (self && self->wanted_) {
      self->cookie_ = cookie;
    } else if (self) {
      self->release(cookie);  // lifted while the inhibit was on its way
    }
  }
  void release(guint32 cookie) {
    g_dbus_connection_call(bus_, kManager, kManagerPath, kManager, "Uninhibit", g_variant_new("(u)", cookie),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  GDBusConnection* bus_;
  std::string app_id_;
  bool wanted_ = false;
  std::optional<guint32> cookie_;
};

// State shared by the callbacks below, which reach it through listener() instead of their user
// data. session_bus and system_bus stay null when that bus can't be reached, and client_path is
// empty until the manager has answered RegisterClient.
struct Listener {
  SessionWatch watch;
  GDBusConnection* session_bus = nullptr;
  std::string client_path;
  std::shared_ptr<ManagerBlocker> blocker;
  bool polling = false;
  GDBusConnection* system_bus = nullptr;
  int delay_fd = -1;  // logind's delay inhibitor while held
};

// Allocated and not destroyed, so a D-Bus reply or a timer that runs late in the process's exit
// still finds it whole.
Listener& listener() {
  static Listener* l = new Listener;  // lives with the process
  return *l;
}

// Needs session_bus and client_path; both are set by the time on_registered subscribes to the
// signals that lead here. The reply isn't waited for.
void respond(bool ok, const std::string& reason) {
  Listener& l = listener();
  g_dbus_connection_call(l.session_bus, kManager, l.client_path.c_str(), kClientPrivate, "EndSessionResponse",
                         g_variant_new("(bs)", ok, reason.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, nullptr, nullptr);
}

// Runs the session end's steps on the runtime, then `then` on the user-interface thread.
void run_end(void (*then)()) {
  Listener& l = listener();
  auto end = l.watch.end;
  auto rt = l.watch.runtime;
  spawn(*rt, [end, rt, then]() -> Task<void> {
    (void)co_await end->end(*rt);
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          reinterpret_cast<void (*)()>(data)();
          return G_SOURCE_REMOVE;
        },
        reinterpret_cast<gpointer>(then));
  });
}

// Runs as a GLib timer, where the return value decides whether it fires again. With work that ends
// 1.2 s after the query, the polls at 500 and 1000 ms go on and the one at 1500 ms stops. Clearing
// polling then lets a later refused query start a new timer.
gboolean poll_busy(gpointer) {
  Listener& l = listener();
  if (l.watch.end->poll()) return G_SOURCE_CONTINUE;
  l.polling = false;
  return G_SOURCE_REMOVE;
}

void on_client_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                      GVariant*, gpointer) {
  Listener& l = listener();
  std::string name = signal ? signal : "";
  if (name == "QueryEndSession") {
    bool ok = l.watch.end->query_end();
    respond(ok, ok ? std::string() : l.watch.end->reason().value_or(std::string()));
    // A manager may ask again while the product is still busy; the flag keeps that to one timer.
    if (!ok && !l.polling) {
      l.polling = true;
      g_timeout_add(static_cast<guint>(kSessionBusyPoll.count()), poll_busy, nullptr);
    }
  } else if (name == "EndSession") {
    run_end([] { respond(true, ""); });
  } else if (name == "CancelEndSession") {
    l.watch.end->cancelled();
  }
}

void on_registered(GObject* source, GAsyncResult* result, gpointer) {
  Listener& l = listener();
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    log_line("host", "no session manager to hear logging off: " + error_text(error));
    return;
  }
  const gchar* path = nullptr;
  // "&o" lends a pointer into the reply, so the path is copied to client_path before the reply is
  // released. Subscribing comes last, since the subscription is bound to that path.
  g_variant_get(reply, "(&o)", &path);
  l.client_path = path;
  g_variant_unref(reply);
  g_dbus_connection_signal_subscribe(l.session_bus, kManager, kClientPrivate, nullptr, l.client_path.c_str(),
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_client_signal, nullptr, nullptr);
}

// Closing the descriptor is what tells logind to go on. Setting it to -1 makes a second call do
// nothing and lets take_delay ask again.
void let_go_of_delay() {
  Listener& l = listener();
  if (l.delay_fd >= 0) ::close(l.delay_fd);
  l.delay_fd = -1;
}

// Does nothing while an inhibitor is held or without a system bus. The descriptor arrives later,
// in the reply, so two calls close together can both pass this check.
void take_delay() {
  Listener& l = listener();
  if (l.delay_fd >= 0 || !l.system_bus) return;
  g_dbus_connection_call_with_unix_fd_list(
      l.system_bus, kLogin, kLoginPath, kLoginManager, "Inhibit",
      g_variant_new("(ssss)", "shutdown:sleep", l.watch.display_name.c_str(), "Saving what's open", "delay"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GUnixFDList* fds = nullptr;
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
        if (!reply) {
          log_line("host", "no logind to hear the computer shut down: " + error_text(error));
          return;
        }
        // The "h" in the reply is an index into the descriptor list, not a descriptor.
        // g_unix_fd_list_get duplicates the entry, so the list can be released while the duplicate
        // stays ours to close.
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
        if (fds) g_object_unref(fds);
        Listener& l = listener();
        // An overlapping ask has already been answered: one inhibitor is enough, and a second left
        // open would go on delaying after let_go_of_delay closed the first.
        if (l.delay_fd >= 0 && fd >= 0) {
          ::close(fd);
        } else {
          l.delay_fd = fd;
        }
      },
      nullptr);
}

void on_login_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                     GVariant* params, gpointer) {
  // Both signals carry one boolean, true before the event and false after it; another shape would
  // make g_variant_get fail, so it is ignored.
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
  gboolean starting = FALSE;
  g_variant_get(params, "(b)", &starting);
  std::string name = signal ? signal : "";
  Listener& l = listener();
  if (name == "PrepareForShutdown" && starting) {
    // The shutdown steps are asynchronous, so the release is passed along to run after them;
    // before_sleep below is a plain call, and the release simply follows it. After a sleep
    // delay_fd is -1, and the false signal on waking takes a new inhibitor for the next time.
    run_end(let_go_of_delay);
  } else if (name == "PrepareForSleep" && starting) {
    l.watch.end->before_sleep();
    let_go_of_delay();
  } else if (!starting) {  // awake again, or the shutdown called off
    take_delay();
  }
}

void watch_logind() {
  Listener& l = listener();
  GError* error = nullptr;
  l.system_bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!l.system_bus) {
    log_line("host", "no system bus to hear the computer shut down: " + error_text(error));
    return;
  }
  // Subscribed before the inhibitor is asked for, so that no delay is held while nobody listens
  // for the signal that should end it.
  for (const char* name : {"PrepareForShutdown", "PrepareForSleep"}) {
    g_dbus_connection_signal_subscribe(l.system_bus, kLogin, kLoginManager, name, kLoginPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_login_signal, nullptr, nullptr);
  }
  take_delay();
}

}  // namespace

void watch_session_end(SessionWatch watch) {
  Listener& l = listener();
  // A set `end` marks the watch as started; a second call would register the client and subscribe
  // to the signals again.
  if (l.watch.end) return;  // once per process
  l.watch = std::move(watch);
  GError* error = nullptr;
  l.session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!l.session_bus) {
    log_line("host", "no session bus to hear logging off: " + error_text(error));
  } else {
    l.blocker = std::make_shared<ManagerBlocker>(l.session_bus, l.watch.app_id);
    // Must come before set_blocker, after which the session end may call block().
    l.blocker->weak_ = l.blocker;
    l.watch.end->set_blocker(l.blocker);
    g_dbus_connection_call(l.session_bus, kManager, kManagerPath, kManager, "RegisterClient",
                           g_variant_new("(ss)", l.watch.app_id.c_str(), ""), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_registered, nullptr);
  }
  // Reached without a session bus too: logind is on the system bus and works independently of the
  // session manager.
  watch_logind();
}

void watch_display_changes(std::shared_ptr<Events> events, std::shared_ptr<Runtime> runtime) {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  struct Watch {
    std::shared_ptr<DisplayChangeNotice> notice;
    std::shared_ptr<Events> events;
    std::shared_ptr<Runtime> runtime;
  };
  // Lives with the process.
  auto* w = new Watch{std::make_shared<DisplayChangeNotice>(), std::move(events), std::move(runtime)};
  auto changed = +[](GdkScreen*, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    note_display_change(watch->notice, *watch->runtime, watch->events);
  };
  // One change of monitors can raise both signals; they share a single Watch, so
  // note_display_change gets the same notice for both.
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(changed), w);
  g_signal_connect(screen, "size-changed", G_CALLBACK(changed), w);
}

void watch_desktop_notices(const std::shared_ptr<Ctx>& ctx) {
  // Made without a blocker, because that needs the session bus; watch_session_end supplies it once
  // the bus is there.
  auto end = std::make_shared<SessionEnd>(session_end_steps(ctx), nullptr);
  watch_session_end({end, ctx->runtime, ctx->app.app_id, ctx->app.display_name});
  watch_display_changes(ctx->events, ctx->runtime);
}

}  // namespace wd
