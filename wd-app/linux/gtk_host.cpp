#include "wd-app/linux/gtk_host.h"

#include <gdk/gdkx.h>

#include <cstdlib>

#include "wd-app/linux/gtk_ui.h"
#include "wd-app/linux/question_dialog.h"
#include "wd-app/question_box.h"
#include "wd-core/app_info.h"
#include "wd-core/log.h"

namespace wd {

GtkHost::GtkHost(bool selftest, std::vector<WindowKind> kinds, PageTexts texts, bool web_view_flag, std::string scheme)
    : Host(selftest, std::move(kinds), std::move(texts), web_view_flag), scheme_(std::move(scheme)), ui_(std::make_shared<Ui>()) {}

GtkHost::~GtkHost() {
  // The windows go on the user-interface thread, their handlers cut first: they point at us.
  auto ui = std::move(ui_);
  bool attached_once = ui->context != nullptr;
  auto close_all = [ui, me = static_cast<void*>(this), attached_once] {
    if (!attached_once) return;  // no window was ever made, and GTK may not even be there
    if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(settings, me);
    for (auto& [label, w] : ui->windows) {
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      if (w->background_css) g_object_unref(w->background_css);
      gtk_widget_destroy(GTK_WIDGET(w->window));
    }
    ui->windows.clear();
  };
  if (ui_thread_.on_ui() || !attached_once) {
    close_all();
  } else {
    ui_thread_.post_queued(close_all);  // dropped once the loop has ended: the process is leaving
  }
}

void GtkHost::attach(WebKitWebContext* context, std::shared_ptr<Runtime> runtime,
                     std::function<void(const std::string&, const std::string&)> on_window_word,
                     std::function<void(const std::string&)> on_destroyed) {
  if (attached()) return;
  ui_->context = context;
  runtime_ = std::move(runtime);
  on_window_word_ = std::move(on_window_word);
  on_destroyed_ = std::move(on_destroyed);
  // A theme change of the desktop repaints the windows whose background follows it.
  auto repaint = +[](GObject*, GParamSpec*, gpointer data) { static_cast<GtkHost*>(data)->apply_theme_on_ui(); };
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(repaint), this);
  }
  ui_thread_.bind();
}

void GtkHost::set_quit_request(std::function<void()> request_quit) { request_quit_ = std::move(request_quit); }
void GtkHost::set_hide_main_on_close(bool on) { hide_main_on_close_.store(on); }
void GtkHost::set_test_clipboard(std::shared_ptr<SystemServices> clipboard) { test_clipboard_ = std::move(clipboard); }

WebKitWebView* GtkHost::web_view(const std::string& label) const {
  UiWindow* w = ui_ ? ui_->find(label) : nullptr;
  return w ? w->view : nullptr;
}

void GtkHost::on_window(const std::string& label, std::function<void(UiWindow&)> fn) {
  if (!attached()) return;
  ui_thread_.post([self = weak_from_this(), label, fn = std::move(fn)] {
    auto host = self.lock();
    if (!host || !host->ui_) return;
    if (UiWindow* w = host->ui_->find(label)) fn(*w);
  });
}

// --- Windows ---

void GtkHost::open_window(const std::string& label, OpenOptions options) {
  uint64_t opening = 0;
  const WindowKind* kind = admit_open(label, options, &opening);
  if (!kind) return;
  if (!attached()) return;  // the state waits; the window is made by no one
  WindowSpec spec = kind->spec;
  ui_thread_.post([self = weak_from_this(), label, spec, options, opening] {
    if (auto host = self.lock()) host->open_window_of_kind(label, spec, options, opening);
  });
}

// "closed" comes twice: at the request, and again once the window is gone. The state stays until
// then, so the label counts as open while its window is there; opening the label again meanwhile
// makes a new window once the old one is gone.
void GtkHost::close_window(const std::string& label) {
  if (!attached()) {
    if (forget_window_state(label)) emit_window_event(label, "closed");  // no window was ever made
    return;
  }
  std::optional<uint64_t> opening = begin_closing(label);
  if (!opening) return;  // only windows the host holds, once
  emit_window_event(label, "closed");
  ui_thread_.post([self = weak_from_this(), label, opening = *opening] {
    auto host = self.lock();
    if (!host || !host->ui_) return;
    UiWindow* w = host->ui_->find(label);
    if (w && w->opening == opening) {
      w->closed_by_host = true;
      gtk_widget_destroy(GTK_WIDGET(w->window));  // its destroy handler forgets the state
    } else {
      host->forget_window_state(label, opening);  // no window came of that opening
    }
  });
}

void GtkHost::close_window_from_page(const std::string& label) {
  if (label != "main") {
    close_window(label);
    return;
  }
  // As the system's close button would: the close rule decides. Never inside the page's call.
  if (!attached()) return;
  ui_thread_.post_queued([self = weak_from_this(), label] {
    auto host = self.lock();
    if (UiWindow* w = host && host->ui_ ? host->ui_->find(label) : nullptr) gtk_window_close(w->window);
  });
}

void GtkHost::on_caption_button(const std::string& label, const std::string& name) {
  if (name == "close") {
    close_window_from_page(label);
  } else if (name == "minimize") {
    on_window(label, [](UiWindow& w) { gtk_window_iconify(w.window); });
  } else if (name == "maximize") {
    on_titlebar_double_click(label);
  }
}

void GtkHost::on_titlebar_double_click(const std::string& label) {
  on_window(label, [](UiWindow& w) {
    if (!w.spec.min_size) return;  // a fixed-size window is left alone
    if (window_is_maximized(w)) {
      unmaximize_on_ui(w);
    } else {
      maximize_on_ui(w);
    }
  });
}

void GtkHost::start_window_drag(const std::string& label) {
  on_window(label, [](UiWindow& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    // With the button already let go, a move would wait for a release that never comes.
    GdkModifierType buttons{};
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (gw) gdk_device_get_state(pointer, gw, nullptr, &buttons);
    if (!gw || (buttons & GDK_BUTTON1_MASK) == 0) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The window manager takes the pointer, so the page never hears the button go up: it is told
    // now, or it goes on selecting text under the pointer until the next click.
    if (GdkWindow* view_window = gtk_widget_get_window(GTK_WIDGET(w.view))) {
      int ox = 0, oy = 0;
      gdk_window_get_origin(view_window, &ox, &oy);
      GdkEvent* up = gdk_event_new(GDK_BUTTON_RELEASE);
      up->button.window = GDK_WINDOW(g_object_ref(view_window));
      up->button.time = GDK_CURRENT_TIME;
      up->button.x = x - ox;
      up->button.y = y - oy;
      up->button.x_root = x;
      up->button.y_root = y;
      up->button.button = 1;
      up->button.state = GDK_BUTTON1_MASK;
      gdk_event_set_device(up, pointer);
      gtk_main_do_event(up);
      gdk_event_free(up);
    }
    gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
  });
}

bool GtkHost::is_visible(const std::string& label) {
  return ask_window<bool>(label, false, [](UiWindow& w) { return gtk_widget_get_visible(GTK_WIDGET(w.window)) != FALSE; });
}

bool GtkHost::is_minimized(const std::string& label) {
  return ask_window<bool>(label, false, [](UiWindow& w) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
    return gw != nullptr && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

bool GtkHost::is_focused(const std::string& label) {
  return ask_window<bool>(label, false, [](UiWindow& w) { return gtk_window_is_active(w.window) != FALSE; });
}

bool GtkHost::is_maximized(const std::string& label) {
  return ask_window<bool>(label, false, [](UiWindow& w) { return window_is_maximized(w); });
}

void GtkHost::show(const std::string& label) {
  bool focus = !selftest();  // a self-test run never takes the focus
  on_window(label, [this, focus](UiWindow& w) { show_on_ui(w, focus); });
}

void GtkHost::show_inactive(const std::string& label) {
  on_window(label, [this](UiWindow& w) { show_on_ui(w, false); });
}

void GtkHost::hide(const std::string& label) {
  on_window(label, [this, label](UiWindow& w) {
    gtk_widget_hide(GTK_WIDGET(w.window));
    emit_window_event(label, "hide");
  });
}

void GtkHost::raise(const std::string& label) {
  on_window(label, [](UiWindow& w) {
    if (!gtk_widget_get_visible(GTK_WIDGET(w.window))) return;  // a hidden window stays hidden
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window))) gdk_window_raise(gw);
  });
}

std::optional<Bounds> GtkHost::bounds(const std::string& label) {
  return ask_window<std::optional<Bounds>>(label, std::nullopt, [](UiWindow& w) -> std::optional<Bounds> {
    auto r = window_pixel_rect(w.window);
    if (!r) return std::nullopt;
    return pixel_rect_to_bounds(list_monitors_on_ui(), *r);
  });
}

void GtkHost::set_bounds(const std::string& label, Bounds b) {
  on_window(label, [b](UiWindow& w) {
    w.restore_rect.reset();  // placed anew: no longer maximized by the host
    place_window_now(w, b);
  });
}

void GtkHost::maximize(const std::string& label) {
  if (!is_maximized(label)) {
    if (auto b = bounds(label)) {
      with_window_state(label, [&](WindowState& s) {
        s.normal_bounds = b;
        ++s.save_generation;  // a save still pending from an earlier move must not overwrite it
      });
    }
  }
  on_window(label, [](UiWindow& w) { maximize_on_ui(w); });
}

void GtkHost::unmaximize(const std::string& label) {
  on_window(label, [](UiWindow& w) { unmaximize_on_ui(w); });
}

void GtkHost::set_on_top(const std::string& label, bool on) {
  on_window(label, [on](UiWindow& w) {
    w.on_top = on;
    gtk_window_set_keep_above(w.window, on);
  });
}

// Nothing is done: the window is only looked up, as where the system has no such setting.
void GtkHost::set_everywhere(const std::string& label, bool) {
  on_window(label, [](UiWindow&) {});
}

// A self-test run keeps the wish in the window's state only, unless it runs on the build service.
bool GtkHost::clicks_pass_for_real() const { return !selftest() || std::getenv("GITHUB_ACTIONS") != nullptr; }

void GtkHost::set_ignore_mouse(const std::string& label, bool on) {
  with_window_state(label, [&](WindowState& s) { s.ignore_mouse = on; });
  if (!clicks_pass_for_real()) return;
  on_window(label, [on](UiWindow& w) { set_click_through_now(w, on); });
}

// No capture exclusion on this desktop: the wish is kept and reported.
void GtkHost::set_protected(const std::string& label, bool on) {
  std::lock_guard lock(flags_mutex_);
  protected_[label] = on;
}

bool GtkHost::is_protected(const std::string& label) const {
  std::lock_guard lock(flags_mutex_);
  auto it = protected_.find(label);
  return it != protected_.end() && it->second;
}

std::optional<GtkHost::WindowFacts> GtkHost::window_facts(const std::string& label) {
  return ask_window<std::optional<WindowFacts>>(label, std::nullopt, [](UiWindow& w) -> std::optional<WindowFacts> {
    if (!gtk_widget_get_window(GTK_WIDGET(w.window))) return std::nullopt;
    return WindowFacts{w.on_top, gtk_window_get_skip_taskbar_hint(w.window) != FALSE,
                       gtk_window_get_accept_focus(w.window) != FALSE, w.click_through};
  });
}

std::optional<uint64_t> GtkHost::native_handle(const std::string& label) {
  return ask_window<std::optional<uint64_t>>(label, std::nullopt, [](UiWindow& w) -> std::optional<uint64_t> {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return std::nullopt;
    return static_cast<uint64_t>(gdk_x11_window_get_xid(gw));
  });
}

void GtkHost::set_theme(const std::string& theme) {
  Theme t = theme_from_text(theme);
  if (!attached()) return;
  ui_thread_.post([self = weak_from_this(), t] {
    auto host = self.lock();
    if (!host || !host->ui_) return;
    host->ui_->theme = t;
    host->apply_theme_on_ui();
  });
}

std::vector<Monitor> GtkHost::monitors() {
  return ui_thread_.run<std::vector<Monitor>>([] { return list_monitors_on_ui(); }, {});
}

std::pair<double, double> GtkHost::cursor_position() {
  using Point = std::optional<std::pair<double, double>>;
  return ui_thread_.run<Point>([] { return cursor_on_ui(); }, std::nullopt).value_or(std::pair{0.0, 0.0});
}

// --- Pages ---

Task<Result<Json>> GtkHost::eval(std::string label, std::string script) {
  if (!attached()) co_return fail("There's no window called " + label + ".");
  co_return co_await eval_in_window(*runtime_, label, std::move(script), std::chrono::seconds(60));
}

Task<PngResult> GtkHost::page_picture(std::string label) {
  std::string missing = "There's no window called " + label + ".";
  if (!attached()) co_return fail(missing);
  auto [tx, rx] = make_oneshot<PngResult>();
  auto sender = std::make_shared<OneShotSender<PngResult>>(std::move(tx));
  bool found = ask_window<bool>(label, false, [sender](UiWindow& w) {
    start_page_picture(w, std::move(*sender));
    return true;
  });
  if (!found) co_return fail(missing);
  auto picture = co_await rx.until(*runtime_, Runtime::Clock::now() + std::chrono::seconds(20));
  if (!picture) co_return fail("No picture of " + label + " came back.");
  co_return std::move(*picture);
}

void GtkHost::send_keys(const std::string& label, EditKey key) {
  if (selftest() && attached() && test_clipboard_ && std::getenv("GITHUB_ACTIONS") == nullptr) {
    run_edit_command(label, key, test_clipboard_).detach();
    return;
  }
  on_window(label, [key](UiWindow& w) { run_edit_command_on_ui(w, key); });
}

void GtkHost::run_script(const std::string& label, std::string script, std::optional<uint64_t> eval_id) {
  if (!attached()) return;
  ui_thread_.post([self = weak_from_this(), label, script = std::move(script), eval_id] {
    if (auto host = self.lock()) host->run_script_on_ui(label, script, eval_id);
  });
}

void GtkHost::emit_window_event(const std::string& label, const std::string& word) {
  if (on_window_word_) on_window_word_(label, word);
}

void GtkHost::quit() {
  if (attached() && request_quit_) request_quit_();
}

// --- Attention ---

// The first visible window, else "main", asks for attention. The desktop shows both kinds the same
// way (an urgency hint, cleared when the window takes the focus).
void GtkHost::request_attention(bool) {
  if (!attached()) return;
  ui_thread_.post([self = weak_from_this()] {
    auto host = self.lock();
    if (!host || !host->ui_) return;
    UiWindow* pick = nullptr;
    for (auto& [label, w] : host->ui_->windows) {
      if (gtk_widget_get_visible(GTK_WIDGET(w->window))) {
        pick = w.get();
        break;
      }
    }
    if (!pick) pick = host->ui_->find("main");
    if (pick) gtk_window_set_urgency_hint(pick->window, TRUE);
  });
}

}  // namespace wd
