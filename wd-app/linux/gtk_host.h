// The host on GTK 3 and WebKitGTK. Every window and web view lives on the user-interface thread
// (the thread that runs GTK's main loop); other threads post closures there (ui_thread.h).
//
// The body is spread over files by concern, all of them members of GtkHost:
//   gtk_host.cpp      the host operations: bookkeeping, then a post or a query to the UI thread
//   gtk_windows.cpp   opening a window of a kind, its events, the close rule, window bodies
//   gtk_web_view.cpp  the web view: first scripts, handlers, scripts, evals, pictures, edit keys
//   gtk_screen.cpp    monitors, the pointer and window rectangles from GDK
//   gtk_keep_awake.cpp  keeping the screen on through the session's screen-saver service
//   gtk_dialogs.cpp   the file choosers, the question box and the application menu
//   gtk_menus.cpp     popup and tray menus
//   gtk_print.cpp     printing a page to PDF, with the footer of page numbers
//   gtk_drag.cpp      dragging files out
//   gtk_tray.cpp      the tray icon's picture and tooltip (an indicator, when the product has one)
// gtk_ui.h holds what the host keeps on the UI thread, for files that add more work there.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "wd-app/dialog_options.h"
#include "wd-app/host.h"
#include "wd-app/linux/ui_thread.h"
#include "wd-core/async/runtime.h"

namespace wd {

struct UiWindow;

class GtkHost : public Host, public std::enable_shared_from_this<GtkHost> {
 public:
  GtkHost(bool selftest, std::vector<WindowKind> kinds, PageTexts texts, bool web_view_flag, std::string scheme);
  ~GtkHost() override;

  // Called once on the user-interface thread, which it takes as that thread: the web context
  // whose scheme is registered, the runtime for time limits, and where window words ("@window")
  // and destroyed windows go. A second call changes nothing.
  void attach(WebKitWebContext* context, std::shared_ptr<Runtime> runtime,
              std::function<void(const std::string& label, const std::string& word)> on_window_word,
              std::function<void(const std::string& label)> on_destroyed);
  // Set before attach. The quit sequence, started by Host::quit and by closing "main"; without
  // one, closing "main" hides it.
  void set_quit_request(std::function<void()> request_quit);
  void set_hide_main_on_close(bool on);
  // Set before attach. Self-test mode: the test clipboard that the edit keys use instead of
  // typed keys.
  void set_test_clipboard(std::shared_ptr<SystemServices> clipboard);

  // The program's main loop has returned: host work for the user-interface thread is dropped from
  // now on and queries answer their nothing-answers at once.
  void event_loop_ended() { ui_thread_.end(); }

  // The web view of an open window (user-interface thread only), or null.
  WebKitWebView* web_view(const std::string& label) const;
  const UiThread& ui_thread() const { return ui_thread_; }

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
  Task<bool> set_app_menu(std::string label, Json entries, std::optional<std::string> first_text,
                          std::optional<std::string> second_text) override;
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
  void on_caption_button(const std::string& label, const std::string& name) override;
  void on_titlebar_double_click(const std::string& label) override;
  void start_window_drag(const std::string& label) override;

  // The window styles that have no meaning on this desktop, kept as asked: capture exclusion.
  bool is_protected(const std::string& label) const;

  // What the host knows of a realized window: kept above others, a tool window (no taskbar
  // entry), may take the keyboard, clicks pass through. None without such a window.
  struct WindowFacts {
    bool on_top = false, tool_window = false, takes_keys = true, click_through = false;
  };
  std::optional<WindowFacts> window_facts(const std::string& label);

  struct Ui;
  enum class Chooser { Folder, File, Files, Save };

 protected:
  void run_eval(const std::string& label, uint64_t id, const std::string& script) override;

 private:
  // Posts fn(window) for the label's window; nothing when the host is unattached or gone, or the
  // window is not there when fn runs.
  void on_window(const std::string& label, std::function<void(UiWindow&)> fn);
  // The answer of fn(window), from the user-interface thread within 10 s; else `empty`.
  template <class T>
  T ask_window(const std::string& label, T empty, std::function<T(UiWindow&)> fn);
  bool attached() const { return ui_thread_.bound(); }
  // Click-through is made for real, not only kept as the window's wish.
  bool clicks_pass_for_real() const;

  // gtk_windows.cpp
  void open_window_of_kind(const std::string& label, const WindowSpec& spec, const OpenOptions& options,
                           uint64_t opening);
  void connect_window_events(UiWindow& w);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer w);
  static void on_destroy(GtkWidget*, gpointer w);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer w);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer w);
  static gboolean on_focus(GtkWidget*, GdkEventFocus*, gpointer w);
  void schedule_bounds_save(const std::string& label);
  static Task<void> debounce_window_save(std::weak_ptr<GtkHost> self, std::shared_ptr<Runtime> rt, std::string label,
                                         uint64_t generation);
  void show_on_ui(UiWindow& w, bool take_focus);
  void apply_theme_on_ui();

  // gtk_dialogs.cpp: the chosen paths, empty when cancelled or when no window has the label.
  Task<std::vector<std::string>> run_chooser(std::string label, Chooser kind, DialogDescription d);

  // gtk_web_view.cpp
  WebKitWebView* make_web_view(const std::string& label, const WindowSpec& spec);
  void run_script_on_ui(const std::string& label, const std::string& script, std::optional<uint64_t> eval_id);

  const std::string scheme_;
  std::shared_ptr<Ui> ui_;  // touched on the user-interface thread only; posted work holds it weakly
  UiThread ui_thread_;
  std::shared_ptr<Runtime> runtime_;
  std::function<void(const std::string&, const std::string&)> on_window_word_;
  std::function<void(const std::string&)> on_destroyed_;
  std::function<void()> request_quit_;
  std::shared_ptr<SystemServices> test_clipboard_;
  std::atomic<bool> hide_main_on_close_{false};
  mutable std::mutex flags_mutex_;
  std::map<std::string, bool> protected_;  // capture exclusion by label, kept only
};

}  // namespace wd
