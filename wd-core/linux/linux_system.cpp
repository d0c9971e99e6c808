/*
 * Carries out desktop services through GLib, GTK 3, D-Bus and POSIX calls. Clipboard work and the
 * program chooser go through on_ui, which picks the thread and bounds the wait; the clipboard then
 * asks offer_get for the data whenever another program wants it. File manager and notification
 * requests are blocking D-Bus calls with a time limit, and reveal moves its own to a separate
 * thread. Start at login is a desktop file whose presence is the setting, with its command line
 * built by the quoting functions at the end.
 */
#include "wd-core/linux/linux_system.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "wd-core/app_info.h"
#include "wd-core/fs.h"
#include "wd-core/log.h"

extern char** environ;

namespace wd {

namespace fs = std::filesystem;

namespace {

constexpr int kBusTimeoutMs = 5000;
constexpr auto kUiWait = std::chrono::seconds(10);
// At 4 bytes a pixel this is 134,217,728 pixels: 16384 x 8192 just fits.
constexpr size_t kMaxPictureBytes = size_t{512} << 20;  // decoded, as RGBA

// Frees the error after copying its message, so the caller must not touch it again. A null error
// gives the fallback text.
std::string take_error(GError* error, const std::string& otherwise = "The system didn't answer.") {
  std::string text = error && error->message ? error->message : otherwise;
  if (error) g_error_free(error);
  return text;
}

// False only when the path is known not to be there; a check that fails says nothing.
bool known_missing(const std::string& path) {
  struct stat st {};
  // lstat looks at a link itself, so a link whose target is gone still counts as there.
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::string file_uri(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  gchar* uri = g_filename_to_uri((ec ? fs::path(path) : abs).c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

Result<void> launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  return fail(take_error(error));
}

// Runs fn where GTK may be used: at once on the loop's thread; while no GTK main loop runs (tests,
// tools), here with the default context taken for the call; otherwise posted to the loop and
// waited for. (The context is free for a moment between two turns of a running loop, so taking it
// is never tried then.)
template <class T>
T on_ui(std::function<T()> fn, T no_answer) {
  GMainContext* main = g_main_context_default();
  // Posting to the loop from its own thread and then waiting would block the very loop that has to
  // run the job.
  if (g_main_context_is_owner(main)) return fn();
  if (gtk_main_level() == 0 && g_main_context_acquire(main)) {
    T out = fn();
    g_main_context_release(main);
    return out;
  }
  // The promise is shared with the job, so a job that runs after the wait has ended still has
  // somewhere to put its answer.
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  auto* job = new std::function<void()>([fn = std::move(fn), done] { done->set_value(fn()); });
  g_main_context_invoke_full(main, G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  }, job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // Giving up doesn't withdraw the job: it stays queued and may still run. So fn must own whatever
  // it uses, never refer to the caller's locals.
  if (answer.wait_for(kUiWait) != std::future_status::ready) return no_answer;
  return answer.get();
}

// Null when there is no display; callers must test for it.
GtkClipboard* clipboard() {
  if (!gdk_display_get_default()) return nullptr;
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

const char* kNoDisplay = "There's no display with a clipboard.";

// Offered data kept by the clipboard until another owner takes over.
struct Offer {
  std::string text;
  std::string html;
  std::vector<std::string> uris;
  bool hidden = false;
  // Kept apart from html, so that empty HTML is still offered as HTML.
  bool html_target = false;
};

// These numbers tie the targets registered in put_offer to the cases in offer_get; the two must
// change together.
constexpr guint kText = 1, kHtml = 2, kUriList = 3, kGnomeFiles = 4, kPasswordHint = 5;

// Runs when some program asks for the data, possibly long after the copy, so it reads only from
// the Offer the clipboard holds.
void offer_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
  auto* offer = static_cast<Offer*>(user);
  GdkAtom target = gtk_selection_data_get_target(data);
  auto set_raw = [&](const std::string& bytes) {
    // The 8 says the data is in bytes, and the length is passed along, so no terminator is needed.
    gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
  };
  switch (info) {
    case kText: gtk_selection_data_set_text(data, offer->text.c_str(), static_cast<gint>(offer->text.size())); break;
    case kHtml: set_raw(offer->html); break;
    case kPasswordHint: set_raw("secret"); break;  // clipboard managers keep no history of it
    case kUriList: {
      // Borrowed pointers into the offer's strings, ended by null as GTK expects.
      std::vector<gchar*> list;
      for (auto& u : offer->uris) list.push_back(u.data());
      list.push_back(nullptr);
      gtk_selection_data_set_uris(data, list.data());
      break;
    }
    case kGnomeFiles: {
      std::string text = "copy";
      for (const auto& u : offer->uris) text += "\n" + u;
      set_raw(text);
      break;
    }
    default: break;
  }
}

Result<void> put_offer(Offer offer, bool with_text) {
  return on_ui<Result<void>>(
      [offer = std::move(offer), with_text]() -> Result<void> {
        GtkClipboard* cb = clipboard();
        if (!cb) return fail(kNoDisplay);
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        // Registers the several target names GTK knows for plain text, all answered by kText.
        if (with_text) gtk_target_list_add_text_targets(list, kText);
        if (offer.html_target) gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, kHtml);
        if (offer.hidden)
          gtk_target_list_add(list, gdk_atom_intern_static_string("x-kde-passwordManagerHint"), 0, kPasswordHint);
        if (!offer.uris.empty()) {
          gtk_target_list_add(list, gdk_atom_intern_static_string("text/uri-list"), 0, kUriList);
          gtk_target_list_add(list, gdk_atom_intern_static_string("x-special/gnome-copied-files"), 0, kGnomeFiles);
        }
        gint n = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
        // On success the clipboard owns this copy and deletes it through the clear callback when
        // the content is replaced. When the call fails that callback doesn't run, so the copy is
        // deleted below.
        auto* kept = new Offer(offer);
        gboolean ok = gtk_clipboard_set_with_data(cb, targets, static_cast<guint>(n), offer_get,
                                                  [](GtkClipboard*, gpointer user) { delete static_cast<Offer*>(user); },
                                                  kept);
        gtk_target_table_free(targets, n);
        gtk_target_list_unref(list);
        if (!ok) {
          delete kept;
          return fail("The clipboard wouldn't take it.");
        }
        return {};
      },
      fail("The system didn't answer."));
}

Result<void> login_change_failed(int code) {
  return fail("The system wouldn't change the start-at-login setting (" + std::to_string(code) + ").");
}

// A relative XDG_CONFIG_HOME is ignored like an unset or empty one, and ~/.config is used. All the
// start-at-login methods take the path from here, so they agree on the file.
fs::path autostart_file() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base = config && *config && fs::path(config).is_absolute() ? fs::path(config)
                                                                        : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/") / ".config";
  return base / "autostart" / (current_app_info().app_id + ".desktop");
}

// The file manager over D-Bus, else the folder opened by its default program; the first
// failure is logged, and the person is told that no file manager answered.
Result<void> show_items_or_folder(const std::string& path) {
  std::string uri = file_uri(path);
  std::string first_failure;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    const gchar* uris[] = {uri.c_str(), nullptr};
    // The arguments are an array of URIs and an empty startup id. The call consumes the new
    // variant, so it isn't released here.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
  }
  // Reached with an error from either step: no session bus, or a call that failed or timed out.
  first_failure = take_error(error);
  fs::path parent = fs::path(path).parent_path();
  // A bare file name has no parent part, so there is no folder to fall back on.
  if (parent.empty()) {
    log_line("reveal", first_failure);
    return fail(kNoFileManager);
  }
  if (auto opened = launch_uri(file_uri(parent.string())); !opened) {
    log_line("reveal", opened.error().message);
    return fail(kNoFileManager);
  }
  return {};
}

// The chooser's answer: the file opened with the program picked, or nothing.
void on_program_chosen(GtkDialog* dialog, gint response, gpointer data) {
  // Borrowed: the signal connection holds this reference and releases it, so it is not released
  // here.
  GFile* file = static_cast<GFile*>(data);
  // Asked for before the dialog is destroyed, since the choice lives in it. The answer is a
  // reference of our own, released at the end.
  GAppInfo* app = response == GTK_RESPONSE_OK ? gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog)) : nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (!app) return;
  // A one-element list on the stack is enough, because the launch only reads it.
  GList files{file, nullptr, nullptr};
  GError* error = nullptr;
  if (!g_app_info_launch(app, &files, nullptr, &error)) log_line("app", "couldn't open it with that program: " + take_error(error));
  g_object_unref(app);
}

// Shows the desktop's chooser of programs for the file, which opens it with the one picked; false
// when there is no display to show it on. Returns once the chooser is up.
bool offer_program_chooser(const std::string& uri) {
  return on_ui<bool>(
      [uri]() -> bool {
        if (!gdk_display_get_default()) return false;
        GFile* file = g_file_new_for_uri(uri.c_str());
        GtkWidget* chooser = gtk_app_chooser_dialog_new(nullptr, GtkDialogFlags(0), file);
        gtk_window_set_title(GTK_WINDOW(chooser), current_app_info().display_name.c_str());
        // The reference to file passes to the connection, whose destroy callback drops it once the
        // handler is gone.
        g_signal_connect_data(chooser, "response", G_CALLBACK(on_program_chosen),
                              file, +[](gpointer data, GClosure*) { g_object_unref(static_cast<GFile*>(data)); },
                              static_cast<GConnectFlags>(0));
        gtk_widget_show_all(chooser);
        return true;
      },
      false);
}

class LinuxSystem final : public SystemServices {
 public:
  static constexpr TypeId kTypeId{0x6c696e7578737973ull, 0x74656d0000000001ull};
  TypeId type_id() const override { return kTypeId; }

  Result<void> trash(const std::string& path) override {
    if (known_missing(path)) return fail(path_text(path) + " isn't there any more.");
    std::string cannot = path_text(path) + " can't go to the Trash, so " + current_app_info().display_name + " left it where it is.";
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    gboolean moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    // "Not supported" gets the sentence saying the file stays where it is; other failures carry
    // the system's own message.
    if (!moved) {
      // A file system without a trash (tmpfs, some network mounts) says "not supported".
      if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
        g_error_free(error);
        return fail(cannot);
      }
      return fail("It couldn't be moved to the Trash: " + take_error(error));
    }
    // A reported success is checked against the disk: if the path is still there, the person is
    // told it wasn't moved.
    if (!known_missing(path)) return fail(cannot);
    return {};
  }

  // The file manager may take its time (the bus waits up to 5 s): the caller never waits for it.
  void reveal(const std::string& path, std::function<void(Result<void>)> done) override {
    // The thread works on its own copies of path and done, and done is called on that thread, not
    // on the caller's. An empty done is allowed.
    std::thread([path, done = std::move(done)] {
      Result<void> shown = show_items_or_folder(path);
      if (done) done(std::move(shown));
    }).detach();
  }

  // Tries the default program first and sorts out the reason only after a failure. The folder test
  // comes before the chooser, so a folder never leads to one.
  Result<void> open(const std::string& path) override {
    if (known_missing(path)) return fail(path + " isn't there any more.");
    std::string uri = file_uri(path);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    // A folder without a file manager: a chooser of programs would offer nothing that shows it.
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      log_line("reveal", take_error(error));
      return fail(kNoFileManager);
    }
    // No program takes this kind of file: the person picks one.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) && offer_program_chooser(uri)) {
      // The chooser took over, so the launch error is dropped here; the other ways out free it
      // through take_error.
      g_error_free(error);
      return {};
    }
    return fail(take_error(error));
  }

  Result<void> open_url(const std::string& link) override {
    // A link that check_link refuses ends the call before anything is launched.
    WD_TRY_VOID(check_link(link));
    return launch_uri(link);
  }

  Result<void> run(const std::string& program, const std::vector<std::string>& args) override {
    // The spawn functions want writable char pointers, so these point into local copies. Neither
    // prog nor copies may change once their pointers are taken.
    std::vector<char*> argv;
    std::string prog = program;
    argv.push_back(prog.data());
    std::vector<std::string> copies = args;  // passed exactly as given
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // A name with a slash is used as a path; a bare name such as "xdg-open" is looked up in PATH.
    int rc = program.find('/') != std::string::npos
                 ? posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ)
                 : posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ);
    // The spawn functions return the error number rather than setting errno.
    if (rc != 0) return os_error(rc);
    // Not waited for; reaped when it ends, so it never lingers as a zombie.
    std::thread([pid] {
      int status = 0;
      // A signal can interrupt the wait, so it is repeated until the child has been collected.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }

  Result<void> copy_text(const std::string& text) override { return put_offer(Offer{text, {}, {}, false, false}, true); }

  Result<void> copy_hidden_text(const std::string& text) override {
    // Differs from copy_text only in the hidden flag, which adds the password hint beside the text
    // targets.
    return put_offer(Offer{text, {}, {}, true, false}, true);
  }

  Result<void> copy_html(const std::string& plain_text, const std::string& html) override {
    return put_offer(Offer{plain_text, html, {}, false, true}, true);
  }

  Result<void> copy_files(const std::vector<std::string>& paths) override {
    // An empty list or one missing path fails before put_offer, so the clipboard keeps what it
    // had. The files are offered as URIs only, without text targets.
    if (paths.empty()) return fail("Nothing to copy.");
    Offer offer;
    for (const auto& p : paths) {
      if (known_missing(p)) return fail(p + " isn't there any more.");
      offer.uris.push_back(file_uri(p));
    }
    return put_offer(std::move(offer), false);
  }

  Result<void> copy_image(const std::string& picture_bytes) override {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool too_big = false;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint h, gpointer big) {
                       // This runs once the size is known and before the pixels are decoded.
                       // Widening to 64 bits first keeps the product from overflowing: 20000 x
                       // 10000 x 4 is 800,000,000, over the limit of 536,870,912.
                       if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 > kMaxPictureBytes) {
                         *static_cast<bool*>(big) = true;
                         // Asking for a single pixel keeps the rest of the decoding from
                         // allocating the full picture.
                         gdk_pixbuf_loader_set_size(l, 1, 1);
                       }
                     }),
                     &too_big);
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(picture_bytes.data()), picture_bytes.size(), &error);
    // The loader must be closed before it is released, even after a failed write. In that case
    // error is already set, so close gets null instead of writing over it.
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the picture; this extra reference keeps it alive once the loader is
    // released.
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    // Tested before pixbuf, because an oversized picture may have decoded well as one pixel and
    // would otherwise be copied like that.
    if (too_big) {
      if (pixbuf) g_object_unref(pixbuf);
      if (error) g_error_free(error);
      return fail("That picture is too big to copy.");
    }
    if (!pixbuf) return fail(take_error(error, "That picture couldn't be read."));
    if (error) g_error_free(error);
    return on_ui<Result<void>>(
        [pixbuf]() -> Result<void> {
          GtkClipboard* cb = clipboard();
          if (cb) gtk_clipboard_set_image(cb, pixbuf);
          // Drops the reference taken above, with or without a clipboard; the clipboard holds its
          // own.
          g_object_unref(pixbuf);
          if (!cb) return fail(kNoDisplay);
          return {};
        },
        fail("The system didn't answer."));
  }

  // The caller gets no answer: failures go to the log. The call blocks until the notification
  // service replies or the time limit passes.
  void notify(const std::string& title, const std::string& body) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      log_line("notify", take_error(error));
      return;
    }
    const AppInfo& app = current_app_info();
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app.app_id.c_str()));
    // 0 replaces no earlier notification, the empty string means no icon, null gives an empty
    // action list, and -1 leaves the display time to the service. Building the arguments also uses
    // up hints.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", app.display_name.c_str(), 0u, "", title.c_str(), body.c_str(), nullptr, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return;
    }
    log_line("notify", take_error(error));
  }

  std::optional<std::string> read_text() override {
    return on_ui<std::optional<std::string>>(
        []() -> std::optional<std::string> {
          GtkClipboard* cb = clipboard();
          if (!cb) return std::nullopt;
          // GTK runs the main loop while it waits for the owner's text, so other events may be
          // handled before this returns.
          gchar* text = gtk_clipboard_wait_for_text(cb);
          if (!text) return std::nullopt;
          std::string out(text);
          g_free(text);
          return out;
        },
        std::nullopt);
  }

  Result<void> clear_clipboard() override {
    return on_ui<Result<void>>(
        []() -> Result<void> {
          GtkClipboard* cb = clipboard();
          if (!cb) return fail(kNoDisplay);
          gtk_clipboard_clear(cb);
          return {};
        },
        fail("The system didn't answer."));
  }

  // Only a readable file counts; what it says isn't looked at.
  bool starts_at_login() override { return ::access(autostart_file().c_str(), R_OK) == 0; }

  Result<void> set_start_at_login(bool on, const std::vector<std::string>& args) override {
    fs::path file = autostart_file();
    if (!on) {
      // A file that is already gone counts as switched off.
      if (::unlink(file.c_str()) != 0 && errno != ENOENT) return login_change_failed(errno);
      return {};
    }
    char exe[4096];
    // readlink adds no terminator, so the string below is built from the length n.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return os_error_now();
    // The command line is escaped twice, for Exec quoting and then as a desktop string. The
    // argument a$b becomes "a\$b" and ends up in the file as "a\\$b".
    std::string text = autostart_file_text(current_app_info().display_name,
                                           desktop_exec_line(std::string(exe, static_cast<size_t>(n)), args));
    if (auto written = write_atomically(file, text); !written) return login_change_failed(written.error().os_errno);
    return {};
  }
};

// A desktop file's string value: backslashes, line ends and tabs escaped.
std::string desktop_string(const std::string& value) {
  // Applied last, to a whole value. Escaping line ends keeps the value on one line, so it can't
  // begin another key.
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string desktop_exec_argument(const std::string& arg) {
  static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument must be quoted, or it would vanish from the line.
  bool quote = arg.empty() || arg.find_first_of(reserved) != std::string::npos;
  std::string out;
  if (quote) out.push_back('"');
  for (char c : arg) {
    // A percent sign starts a field code in Exec, so it is doubled with or without quotes: 50%
    // becomes 50%%.
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    out.push_back(c);
  }
  if (quote) out.push_back('"');
  return out;
}

std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& args) {
  // The program is always quoted, as the start-at-login line always was.
  std::string prog = desktop_exec_argument(program);
  // A leading quote here can only come from the quoting itself, since a program name that contains
  // one is wrapped as well.
  if (prog.empty() || prog.front() != '"') prog = "\"" + prog + "\"";
  std::string line = prog;
  for (const auto& a : args) line += " " + desktop_exec_argument(a);
  return line;
}

std::string autostart_file_text(const std::string& display_name, const std::string& exec_line) {
  return "[Desktop Entry]\nType=Application\nName=" + desktop_string(display_name) + "\nExec=" + desktop_string(exec_line) +
         "\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
}

std::shared_ptr<SystemServices> new_linux_system() { return std::make_shared<LinuxSystem>(); }

}  // namespace wd
