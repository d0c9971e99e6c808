// An in-memory host for tests: keeps the shared bookkeeping, records every operation as one JSON
// object {"op": name, ...} in call order, and answers queries and dialogs from values the test
// sets. Nothing is shown; no GTK.
#pragma once

#include <deque>
#include <mutex>

#include "wd-app/host.h"

namespace wd {

// A test fills the public fields, hands the object to code that expects a Host, then checks
// calls() or calls_of(). The class locks calls_mutex_ around the fields, but a test can't, as the
// mutex is private; so fill them before other threads use the host.
class RecordingHost : public Host {
 public:
  // With no arguments this is a host with the default main window kind, outside self-test.
  // `selftest` changes two answers in this class: set_app_menu returns true and tray_rect gives a
  // rectangle.
  explicit RecordingHost(bool selftest = false, std::vector<WindowKind> kinds = default_main_kind("Test App", {}),
                         PageTexts texts = {});

  // All recorded calls so far, oldest first, as a copy.
  std::vector<Json> calls() const;
  // The recorded calls whose "op" is `op`, in order.
  std::vector<Json> calls_of(const std::string& op) const;
  // Forgets the calls alone; queued answers, bounds and maximized flags stay, so it can separate a
  // test's setup from the part it checks.
  void clear_calls();

  // Answers for the queries and dialogs.
  std::vector<Monitor> monitor_list;
  // By window label. Set by the test or by set_bounds; maximize reads it for the window's normal
  // bounds.
  std::map<std::string, Bounds> window_bounds;
  // By window label; a missing entry means not maximized.
  std::map<std::string, bool> maximized;
  // Also used up by popup_menu, tray_menu and choose_files, so queue the answers in the order in
  // which all these calls will be made. A nullopt entry stands for a dialog closed without a
  // choice.
  std::deque<std::optional<std::string>> path_answers;  // choose_folder, choose_file, save_file
  // Button indexes for ask, used from the front; 0 is answered once the queue is empty.
  std::deque<size_t> question_answers;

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
  // Finishes only when the eval id is answered or dropped, so a test has to read the id from the
  // "run_script" record and answer it, or the awaiting task stays suspended.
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
  // Also called by this class's own eval, so an eval shows up as a "run_script" call and has no op
  // of its own.
  void run_script(const std::string& label, std::string script, std::optional<uint64_t> eval_id) override;
  void emit_window_event(const std::string& label, const std::string& word) override;

  void on_page_ready(const std::string& label) override;
  void close_window_from_page(const std::string& label) override;
  void on_caption_button(const std::string& label, const std::string& name) override;
  void on_titlebar_double_click(const std::string& label) override;
  void start_window_drag(const std::string& label) override;
  void play_media(const std::string& label, uint64_t id) override;

 private:
  // Expects an object with an "op" key, which calls_of looks up in each record.
  void record(Json call);
  std::optional<std::string> next_path();

  // Guards the calls and the answer fields together. It is mutable so that the const calls() can
  // lock it, and not recursive, so record, next_path, bounds and is_maximized must be called
  // without it.
  mutable std::mutex calls_mutex_;
  std::vector<Json> calls_;
};

}  // namespace wd
