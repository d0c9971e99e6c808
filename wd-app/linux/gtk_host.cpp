#include "wd-app/linux/gtk_host.h"

#include <gtk/gtk.h>

#include <chrono>

#include "wd-app/linux/webkit_scheme.h"
#include "wd-app/page_script.h"

namespace wd {

struct GtkHost::Ui {
  WebKitWebContext* context = nullptr;
  struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  };
  std::map<std::string, Window> windows;
};

namespace {

bool on_ui_thread() { return g_main_context_is_owner(g_main_context_default()); }

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
  return G_SOURCE_REMOVE;
}

// A query on the user-interface thread: at once there, else posted and waited for at most 10 s.
template <class T>
T query_ui(std::function<T()> fn, T empty) {
  if (on_ui_thread()) return fn();
  auto [tx, rx] = make_oneshot<T>();
  auto sender = std::make_shared<OneShotSender<T>>(std::move(tx));
  auto* job = new std::function<void()>([fn = std::move(fn), sender] { sender->send(fn()); });
  g_main_context_invoke(nullptr, run_posted, job);
  auto v = rx.wait_for(std::chrono::seconds(10));
  return v ? std::move(*v) : std::move(empty);
}

std::string form_encode(const std::string& s) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

}  // namespace

GtkHost::GtkHost(bool selftest, std::vector<WindowKind> kinds, PageTexts texts, bool web_view_flag, std::string scheme)
    : Host(selftest, std::move(kinds), std::move(texts), web_view_flag), scheme_(std::move(scheme)), ui_(std::make_unique<Ui>()) {}

GtkHost::~GtkHost() = default;

void GtkHost::attach(WebKitWebContext* context, std::shared_ptr<Runtime> runtime,
                     std::function<void(const std::string&, const std::string&)> on_window_word,
                     std::function<void(const std::string&)> on_destroyed) {
  if (attached_.load()) return;
  ui_->context = context;
  runtime_ = std::move(runtime);
  on_window_word_ = std::move(on_window_word);
  on_destroyed_ = std::move(on_destroyed);
  attached_.store(true);
}

bool GtkHost::attached() const { return attached_.load(); }

void GtkHost::post_to_ui(std::function<void()> fn) {
  if (!attached()) return;
  if (on_ui_thread()) {
    fn();
    return;
  }
  g_main_context_invoke(nullptr, run_posted, new std::function<void()>(std::move(fn)));
}

WebKitWebView* GtkHost::web_view(const std::string& label) const {
  auto it = ui_->windows.find(label);
  return it == ui_->windows.end() ? nullptr : it->second.view;
}

void GtkHost::open_window(const std::string& label, OpenOptions options) {
  const WindowKind* kind = admit_open(label, options);
  if (!kind) return;
  WindowSpec spec = kind->spec;
  post_to_ui([this, label, spec, options] {
    std::vector<PageScript> scripts;
    scripts.push_back({"window", page_texts().window_script});
    for (const auto& [name, text] : page_texts().scripts) scripts.push_back({name, text});
    scripts.push_back({"selftest", page_texts().selftest_script});
    std::string first = compose_page_script(page_texts().shim, page_texts().bridge, scripts, label, selftest());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(first.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ui_->context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    set_web_view_label(view, label);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_webgl(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(spec.width), static_cast<int>(spec.height));
    gtk_window_set_resizable(GTK_WINDOW(window), spec.min_size.has_value());
    if (spec.button_inset) gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    if (options.bounds) {
      gtk_window_move(GTK_WINDOW(window), static_cast<int>(options.bounds->x), static_cast<int>(options.bounds->y));
      gtk_window_resize(GTK_WINDOW(window), static_cast<int>(options.bounds->width), static_cast<int>(options.bounds->height));
    }
    struct Gone {
      GtkHost* host;
      std::string label;
    };
    g_signal_connect_data(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                            auto* g = static_cast<Gone*>(data);
                            g->host->ui_->windows.erase(g->label);
                            g->host->forget_window_state(g->label);
                            if (g->host->on_destroyed_) g->host->on_destroyed_(g->label);
                          }),
                          new Gone{this, label}, +[](gpointer data, GClosure*) { delete static_cast<Gone*>(data); },
                          static_cast<GConnectFlags>(0));
    ui_->windows[label] = {window, view};

    std::string uri = scheme_ + "://localhost/" + spec.page;
    for (size_t i = 0; i < options.query.size(); ++i) {
      uri += (i == 0 ? "?" : "&") + form_encode(options.query[i].first) + "=" + form_encode(options.query[i].second);
    }
    webkit_web_view_load_uri(view, uri.c_str());
    gtk_widget_realize(window);
  });
}

void GtkHost::close_window(const std::string& label) {
  post_to_ui([this, label] {
    auto it = ui_->windows.find(label);
    if (it != ui_->windows.end()) gtk_widget_destroy(it->second.window);
  });
}

void GtkHost::close_window_from_page(const std::string& label) { close_window(label); }

namespace {

// A query about one window: its nothing-answer when the host is unattached or the window gone.
template <class T, class F>
T window_query(bool attached, GtkHost::Ui& ui, const std::string& label, T empty, F fn) {
  if (!attached) return empty;
  return query_ui<T>(
      [&ui, label, empty, fn]() -> T {
        auto it = ui.windows.find(label);
        if (it == ui.windows.end()) return empty;
        return fn(it->second.window);
      },
      empty);
}

}  // namespace

bool GtkHost::is_visible(const std::string& label) {
  return window_query(attached(), *ui_, label, false, [](GtkWidget* w) { return gtk_widget_get_visible(w) != FALSE; });
}

bool GtkHost::is_minimized(const std::string& label) {
  return window_query(attached(), *ui_, label, false, [](GtkWidget* w) {
    GdkWindow* gw = gtk_widget_get_window(w);
    return gw != nullptr && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

bool GtkHost::is_focused(const std::string& label) {
  return window_query(attached(), *ui_, label, false, [](GtkWidget* w) { return gtk_window_is_active(GTK_WINDOW(w)) != FALSE; });
}

bool GtkHost::is_maximized(const std::string& label) {
  return window_query(attached(), *ui_, label, false, [](GtkWidget* w) { return gtk_window_is_maximized(GTK_WINDOW(w)) != FALSE; });
}

std::optional<Bounds> GtkHost::bounds(const std::string& label) {
  return window_query(attached(), *ui_, label, std::optional<Bounds>{}, [](GtkWidget* w) -> std::optional<Bounds> {
    GdkWindow* gw = gtk_widget_get_window(w);
    if (!gw) return std::nullopt;
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    return Bounds{double(r.x), double(r.y), double(r.width), double(r.height)};
  });
}

void GtkHost::show(const std::string& label) {
  post_to_ui([this, label] {
    auto it = ui_->windows.find(label);
    if (it == ui_->windows.end()) return;
    gtk_window_deiconify(GTK_WINDOW(it->second.window));
    gtk_widget_show_all(it->second.window);
    if (!selftest()) gtk_window_present(GTK_WINDOW(it->second.window));
    emit_window_event(label, "show");
  });
}

void GtkHost::show_inactive(const std::string& label) {
  post_to_ui([this, label] {
    auto it = ui_->windows.find(label);
    if (it == ui_->windows.end()) return;
    gtk_window_set_focus_on_map(GTK_WINDOW(it->second.window), FALSE);
    gtk_widget_show_all(it->second.window);
    emit_window_event(label, "show");
  });
}

void GtkHost::hide(const std::string& label) {
  post_to_ui([this, label] {
    auto it = ui_->windows.find(label);
    if (it == ui_->windows.end()) return;
    gtk_widget_hide(it->second.window);
    emit_window_event(label, "hide");
  });
}

void GtkHost::raise(const std::string& label) {
  post_to_ui([this, label] {
    auto it = ui_->windows.find(label);
    if (it != ui_->windows.end() && gtk_widget_get_visible(it->second.window)) {
      if (GdkWindow* gw = gtk_widget_get_window(it->second.window)) gdk_window_raise(gw);
    }
  });
}

void GtkHost::set_bounds(const std::string& label, Bounds b) {
  post_to_ui([this, label, b] {
    auto it = ui_->windows.find(label);
    if (it == ui_->windows.end()) return;
    gtk_window_move(GTK_WINDOW(it->second.window), static_cast<int>(b.x), static_cast<int>(b.y));
    gtk_window_resize(GTK_WINDOW(it->second.window), static_cast<int>(b.width), static_cast<int>(b.height));
  });
}

void GtkHost::maximize(const std::string& label) {
  if (!is_maximized(label)) {
    if (auto b = bounds(label)) with_window_state(label, [&](WindowState& s) { s.normal_bounds = b; });
  }
  post_to_ui([this, label] {
    auto it = ui_->windows.find(label);
    if (it != ui_->windows.end()) gtk_window_maximize(GTK_WINDOW(it->second.window));
  });
}

void GtkHost::unmaximize(const std::string& label) {
  post_to_ui([this, label] {
    auto it = ui_->windows.find(label);
    if (it != ui_->windows.end()) gtk_window_unmaximize(GTK_WINDOW(it->second.window));
  });
}

void GtkHost::set_on_top(const std::string& label, bool on) {
  post_to_ui([this, label, on] {
    auto it = ui_->windows.find(label);
    if (it != ui_->windows.end()) gtk_window_set_keep_above(GTK_WINDOW(it->second.window), on);
  });
}

void GtkHost::set_everywhere(const std::string& label, bool on) {
  post_to_ui([this, label, on] {
    auto it = ui_->windows.find(label);
    if (it == ui_->windows.end()) return;
    if (on) {
      gtk_window_stick(GTK_WINDOW(it->second.window));
    } else {
      gtk_window_unstick(GTK_WINDOW(it->second.window));
    }
  });
}

void GtkHost::set_ignore_mouse(const std::string& label, bool on) {
  with_window_state(label, [&](WindowState& s) { s.ignore_mouse = on; });
}

void GtkHost::set_protected(const std::string&, bool) {}  // no capture exclusion on X11
std::optional<uint64_t> GtkHost::native_handle(const std::string&) { return std::nullopt; }
void GtkHost::set_theme(const std::string&) {}
std::vector<Monitor> GtkHost::monitors() { return {}; }
std::pair<double, double> GtkHost::cursor_position() { return {0, 0}; }

Task<Result<Json>> GtkHost::eval(std::string label, std::string script) {
  std::string missing = "There's no window called " + label + ".";
  if (!attached() || !is_open(label)) co_return fail(missing);
  auto [id, rx] = new_eval();
  std::string wrapped = "(async function () { try { const v = await (0, eval)(" +
                        Json(script).dump(-1, ' ', false, Json::error_handler_t::replace) +
                        "); __wd.answer(" + std::to_string(id) +
                        ", true, v === undefined ? null : v); } catch (e) { __wd.answer(" + std::to_string(id) +
                        ", false, String(e && e.message || e)); } })()";
  run_script(label, std::move(wrapped), id);
  auto answer = co_await rx.until(*runtime_, Runtime::Clock::now() + std::chrono::seconds(60));
  if (!answer) {
    drop_eval(id);
    co_return fail("The page of " + label + " didn't answer in time.");
  }
  co_return std::move(*answer);
}

Task<PngResult> GtkHost::page_picture(std::string label) { co_return fail("There's no window called " + label + "."); }
void GtkHost::send_keys(const std::string&, EditKey) {}
Task<std::optional<std::string>> GtkHost::popup_menu(std::string, std::vector<MenuItem>, std::optional<std::pair<double, double>>) {
  co_return std::nullopt;
}
Task<std::optional<std::string>> GtkHost::choose_folder(std::string, std::string, std::optional<std::string>) { co_return std::nullopt; }
Task<std::optional<std::string>> GtkHost::choose_file(std::string, std::string, FileKind) { co_return std::nullopt; }
Task<std::optional<std::string>> GtkHost::save_file(std::string, FileDialogOptions) { co_return std::nullopt; }
Task<std::vector<std::string>> GtkHost::choose_files(std::string, FileDialogOptions) { co_return std::vector<std::string>{}; }
Task<Result<std::string>> GtkHost::print_to_pdf(std::string label, PrintOptions) {
  co_return fail("There's no window called " + label + ".");
}
void GtkHost::keep_awake(bool) {}
void GtkHost::set_dock_visible(bool) {}
void GtkHost::request_attention(bool) {}
Task<size_t> GtkHost::ask(std::optional<std::string>, Question) { co_return size_t{0}; }
Task<bool> GtkHost::set_app_menu(std::string, Json) { co_return false; }
void GtkHost::drag_files(const std::string&, std::vector<std::string>, std::string) {}
void GtkHost::set_tray_title(const std::string&) {}
void GtkHost::set_tray_icon(std::string, bool) {}
void GtkHost::set_tray_tooltip(const std::string&) {}
std::optional<Bounds> GtkHost::tray_rect() { return std::nullopt; }
Task<std::optional<std::string>> GtkHost::tray_menu(std::vector<MenuItem>) { co_return std::nullopt; }
void GtkHost::quit() {}

void GtkHost::run_script(const std::string& label, std::string script, std::optional<uint64_t>) {
  post_to_ui([this, label, script = std::move(script)] {
    if (WebKitWebView* view = web_view(label)) {
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

void GtkHost::emit_window_event(const std::string& label, const std::string& word) {
  if (on_window_word_) on_window_word_(label, word);
}

void GtkHost::start_window_drag(const std::string& label) {
  post_to_ui([this, label] {
    auto it = ui_->windows.find(label);
    if (it == ui_->windows.end()) return;
    GdkDisplay* display = gtk_widget_get_display(it->second.window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(it->second.window), 1, x, y, GDK_CURRENT_TIME);
  });
}

}  // namespace wd
