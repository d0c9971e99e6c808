// The host on GTK 3 and WebKitGTK. Every window and web view lives on the user-interface thread
// (the thread that runs the default GMainContext); other threads post closures there.
//
// This body does the windows, their pages, page scripts and evals, showing, hiding, bounds and
// maximizing. Dialogs, menus, the tray, printing, page pictures, monitors and key sending answer
// their nothing-answers here for now.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>

#include "wd-app/host.h"
#include "wd-core/async/runtime.h"

namespace wd {

class GtkHost : public Host {
 public:
  GtkHost(bool selftest, std::vector<WindowKind> kinds, PageTexts texts, bool web_view_flag, std::string scheme);
  ~GtkHost() override;

  // Called once on the user-interface thread: the web context whose scheme is registered, the
  // runtime for time limits, and where window words ("@window") and destroyed windows go.
  void attach(WebKitWebContext* context, std::shared_ptr<Runtime> runtime,
              std::function<void(const std::string& label, const std::string& word)> on_window_word,
              std::function<void(const std::string& label)> on_destroyed);

  // The web view of an open window (user-interface thread only), or null.
  WebKitWebView* web_view(const std::string& label) const;

  void open_window(const std::string& label, OpenOptions options) override;
  void close_window(const std::string& label) override;
  bool is_visible(const std::string& label) override;
  bool is_minimized(const std::string& label) override;
  bool is_focused(const std::string& label) override;
  void show(const std::string& label) override;
  void show_inactive(const std::string& label) override;
  void hide(const std::string& label) override;
  void raise(const std::string& label) override;
  std::optional<Bounds> bounds(const std::string& label) override;
  void set_bounds(const std::string& label, Bounds b) override;
  bool is_maximized(const std::string& label) override;
  void maximize(const std::string& label) override;
  void unmaximize(const std::string& label) override;
  void set_on_top(const std::string& label, bool on) override;
  void set_everywhere(const std::string& label, bool on) override;
  void set_ignore_mouse(const std::string& label, bool on) override;
  void set_protected(const std::string& label, bool on) override;
  std::optional<uint64_t> native_handle(const std::string& label) override;
  void set_theme(const std::string& theme) override;
  std::vector<Monitor> monitors() override;
  std::pair<double, double> cursor_position() override;
  Task<Result<Json>> eval(std::string label, std::string script) override;
  Task<PngResult> page_picture(std::string label) override;
  void send_keys(const std::string& label, EditKey key) override;
  Task<std::optional<std::string>> popup_menu(std::string label, std::vector<MenuItem> rows,
                                              std::optional<std::pair<double, double>> at) override;
  Task<std::optional<std::string>> choose_folder(std::string label, std::string title,
                                                 std::optional<std::string> start) override;
  Task<std::optional<std::string>> choose_file(std::string label, std::string title, FileKind kind) override;
  Task<std::optional<std::string>> save_file(std::string label, FileDialogOptions options) override;
  Task<std::vector<std::string>> choose_files(std::string label, FileDialogOptions options) override;
  Task<Result<std::string>> print_to_pdf(std::string label, PrintOptions options) override;
  void keep_awake(bool on) override;
  void set_dock_visible(bool on) override;
  void request_attention(bool critical) override;
  Task<size_t> ask(std::optional<std::string> label, Question question) override;
  Task<bool> set_app_menu(std::string label, Json entries) override;
  void drag_files(const std::string& label, std::vector<std::string> paths, std::string icon_path) override;
  void set_tray_title(const std::string& text) override;
  void set_tray_icon(std::string png, bool template_flag) override;
  void set_tray_tooltip(const std::string& text) override;
  std::optional<Bounds> tray_rect() override;
  Task<std::optional<std::string>> tray_menu(std::vector<MenuItem> rows) override;
  void quit() override;
  void run_script(const std::string& label, std::string script, std::optional<uint64_t> eval_id) override;
  void emit_window_event(const std::string& label, const std::string& word) override;

  void close_window_from_page(const std::string& label) override;
  void start_window_drag(const std::string& label) override;

  struct Ui;

 private:
  // Runs fn on the user-interface thread: at once when called there, else posted.
  void post_to_ui(std::function<void()> fn);
  bool attached() const;

  const std::string scheme_;
  std::unique_ptr<Ui> ui_;  // touched on the user-interface thread only, after attach
  std::shared_ptr<Runtime> runtime_;
  std::function<void(const std::string&, const std::string&)> on_window_word_;
  std::function<void(const std::string&)> on_destroyed_;
  std::atomic<bool> attached_{false};
};

}  // namespace wd
