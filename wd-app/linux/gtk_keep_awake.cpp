// Keeping the screen and the system awake through the desktop's screen-saver service on the
// session bus (org.freedesktop.ScreenSaver): one inhibition while asked, whatever the number of
// asks; on the user-interface thread, which owns the cookie.
#include <gio/gio.h>

#include "wd-app/linux/gtk_ui.h"
#include "wd-core/log.h"

namespace wd {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";

struct Awake {
  bool wanted = false;
  bool asking = false;             // an Inhibit call has not answered yet
  std::optional<guint32> cookie;  // held inhibition
};

Awake& awake_state() {
  static Awake state;  // user-interface thread only
  return state;
}

void release(GDBusConnection* bus, guint32 cookie) {
  g_dbus_connection_call(bus, kService, kPath, kService, "UnInhibit", g_variant_new("(u)", cookie), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

void inhibit(const std::string& app) {
  Awake& a = awake_state();
  GDBusConnection* bus = session_bus();
  if (!bus) {
    log_line("host", "the system wouldn't keep the screen on: no session bus");
    return;
  }
  a.asking = true;
  g_dbus_connection_call(
      bus, kService, kPath, kService, "Inhibit", g_variant_new("(ss)", app.c_str(), "A long job is running"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        Awake& a = awake_state();
        a.asking = false;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply) {
          log_line("host", std::string("the system wouldn't keep the screen on: ") + (error ? error->message : "no answer"));
          if (error) g_error_free(error);
          return;
        }
        guint32 cookie = 0;
        g_variant_get(reply, "(u)", &cookie);
        g_variant_unref(reply);
        if (a.wanted) {
          a.cookie = cookie;
        } else {
          release(G_DBUS_CONNECTION(source), cookie);  // let go while the ask was on its way
        }
      },
      nullptr);
}

}  // namespace

void GtkHost::keep_awake(bool on) {
  if (!attached()) return;
  std::string app = kinds().empty() ? std::string("app") : kinds().front().spec.title;
  ui_thread_.post([on, app] {
    Awake& a = awake_state();
    a.wanted = on;  // not counted: on twice and off once lets the system sleep
    if (on && !a.cookie && !a.asking) inhibit(app);
    if (!on && a.cookie) {
      if (GDBusConnection* bus = session_bus()) release(bus, *a.cookie);
      a.cookie.reset();
    }
  });
}

}  // namespace wd
