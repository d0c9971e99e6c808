// The window host: the one object through which every part and the shell work with windows, web
// views, the tray, native dialogs and monitors. Fifty-one operations in a fixed order (the host
// interface), each virtual and done by one platform body (wd-app/linux/) or by RecordingHost
// (tests). The base keeps the bookkeeping every body shares: window states, eval ids and answer
// slots, page log lines, the exiting mark.
//
// Locks: the window-state lock, the eval lock and the page-line lock are independent, each held
// only inside one step and never while waiting; no operation holds two at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wd-app/page_set.h"
#include "wd-app/window_kind.h"
#include "wd-core/async/oneshot.h"
#include "wd-core/async/runtime.h"
#include "wd-core/async/task.h"
#include "wd-core/file_access.h"
#include "wd-core/host_link.h"
#include "wd-core/json.h"
#include "wd-core/result.h"
#include "wd-core/system_services.h"

namespace wd {

// Screen units: a monitor's origin keeps its system position; lengths are pixels / scale.
struct Bounds {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Bounds&) const = default;
};

struct Monitor {
  std::string number;  // the digits of the system's device name, else the 1-based position
  std::string name;    // "Display N" with its 1-based position
  Bounds frame;        // origin in desktop pixels, size in pixels / scale (rounded)
  Bounds work;         // the work area in screen units
  double scale = 1.0;
  bool primary = false;
};

enum class ShowMode { Hidden = 0, WithoutFocus = 1, WithFocus = 2 };

struct OpenOptions {
  std::optional<Bounds> bounds;
  std::vector<std::pair<std::string, std::string>> query;  // form-encoded into the page address
  ShowMode show = ShowMode::Hidden;
};

struct WindowState {
  std::optional<Bounds> normal_bounds;
  std::vector<std::string> queued_scripts;  // waiting for "$ready", in arrival order
  uint64_t save_generation = 0;
  bool page_ready = false;  // false again only while a page whose web process ended loads again
  bool ignore_mouse = false;
  ShowMode pending_show = ShowMode::Hidden;
  uint64_t opening = 0;  // which opening of the label this is; a window made for it carries the same
  bool closing = false;  // closed by the host, the window not gone yet
};

struct MenuItem {
  bool separator = false;
  std::string id;
  std::string label;
  std::optional<std::string> sublabel;
  std::optional<std::string> accelerator;
  bool enabled = true;
};

struct FileDialogOptions {
  std::string title;
  std::optional<std::string> start;
  std::optional<std::string> button;
  std::vector<FileKind> kinds;
  static FileDialogOptions from_json(const Json& j);
};

struct Footer {
  std::string left, center, right;  // "{page}" and "{pages}" stand for the numbers
};

struct PrintOptions {
  double paper_width_in = 8.5, paper_height_in = 11;
  bool landscape = false;
  double margin_top_in = 0.5, margin_right_in = 0.5, margin_bottom_in = 0.5, margin_left_in = 0.5;
  bool background = true;
  std::optional<Footer> footer;
};

struct Question {
  std::string message;
  std::string detail;
  std::vector<std::string> buttons;
  std::optional<size_t> escape;
};

enum class EditKey { Cut, Copy, Paste };
// "cut", "copy", "paste"; the display name is capitalised ("Cut") and goes into log lines.
std::string edit_key_name(EditKey key);
std::string edit_key_display_name(EditKey key);

// Page texts the host composes into each window's first script.
struct PageTexts {
  std::string shim;
  std::string window_script;
  std::string bridge;
  std::vector<std::pair<std::string, std::string>> scripts;  // (name, text), the application's
  std::string selftest_script;
  std::string caption_buttons;  // a function of the bar height; run in windows whose page draws its top bar
};

// The page texts from the program's page files (the shim, the window behaviour script, the
// self-test helper and the caption buttons) and bridge, with the application's page scripts.
PageTexts page_texts_for(const PageSet& pages, std::vector<std::pair<std::string, std::string>> scripts);

// Bytes or an error text, answered later.
using PngResult = Result<std::string>;

class Host : public HostLink {
 public:
  Host(bool selftest, std::vector<WindowKind> kinds, PageTexts page_texts, bool web_view_flag);
  ~Host() override = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // --- The host interface, in its fixed order. ---
  virtual void open_window(const std::string& label, OpenOptions options) = 0;      // 0
  virtual void close_window(const std::string& label) = 0;                           // 1
  bool is_open(const std::string& label) const;                                      // 2
  std::vector<std::string> open_labels() const;                                      // 3
  virtual bool is_visible(const std::string& label) = 0;                             // 4
  virtual bool is_minimized(const std::string& label) = 0;                           // 5
  virtual bool is_focused(const std::string& label) = 0;                             // 6
  virtual void show(const std::string& label) = 0;                                   // 7
  virtual void show_inactive(const std::string& label) = 0;                          // 8
  virtual void hide(const std::string& label) = 0;                                   // 9
  virtual void raise(const std::string& label) = 0;                                  // 10
  virtual std::optional<Bounds> bounds(const std::string& label) = 0;                // 11
  virtual void set_bounds(const std::string& label, Bounds b) = 0;                   // 12
  virtual bool is_maximized(const std::string& label) = 0;                           // 13
  virtual void maximize(const std::string& label) = 0;                               // 14
  virtual void unmaximize(const std::string& label) = 0;                             // 15
  std::optional<Bounds> normal_bounds(const std::string& label);                     // 16
  virtual void set_on_top(const std::string& label, bool on) = 0;                    // 17
  virtual void set_everywhere(const std::string& label, bool on) = 0;                // 18
  virtual void set_ignore_mouse(const std::string& label, bool on) = 0;              // 19
  virtual void set_protected(const std::string& label, bool on) = 0;                 // 20
  virtual std::optional<uint64_t> native_handle(const std::string& label) = 0;       // 21
  void set_theme(const std::string& theme) override = 0;                             // 22
  virtual std::vector<Monitor> monitors() = 0;                                       // 23
  virtual std::pair<double, double> cursor_position() = 0;                           // 24
  // To one window (or all when no label), at once when its page is ready, else queued.
  void send_event(const std::optional<std::string>& label, const std::string& channel,
                  const std::vector<Json>& args) override;                 // 25
  virtual Task<Result<Json>> eval(std::string label, std::string script) = 0;  // 26
  virtual Task<PngResult> page_picture(std::string label) = 0;                       // 27
  virtual void send_keys(const std::string& label, EditKey key) = 0;                 // 28
  virtual Task<std::optional<std::string>> popup_menu(std::string label, std::vector<MenuItem> rows,
                                                      std::optional<std::pair<double, double>> at) = 0;  // 29
  virtual Task<std::optional<std::string>> choose_folder(std::string label, std::string title,
                                                         std::optional<std::string> start) = 0;  // 30
  virtual Task<std::optional<std::string>> choose_file(std::string label, std::string title,
                                                       FileKind kind) = 0;           // 31
  virtual Task<std::optional<std::string>> save_file(std::string label, FileDialogOptions options) = 0;  // 32
  virtual Task<std::vector<std::string>> choose_files(std::string label, FileDialogOptions options) = 0;  // 33
  virtual Task<Result<std::string>> print_to_pdf(std::string label, PrintOptions options) = 0;  // 34
  virtual void keep_awake(bool on) = 0;                                              // 35
  virtual void set_dock_visible(bool on) = 0;                                        // 36
  virtual void request_attention(bool critical) = 0;                                 // 37
  virtual Task<size_t> ask(std::optional<std::string> label, Question question) = 0; // 38
  // The entries and the two optional texts have no meaning on a desktop without an app menu.
  virtual Task<bool> set_app_menu(std::string label, Json entries, std::optional<std::string> first_text,
                                  std::optional<std::string> second_text) = 0;  // 39
  virtual void drag_files(const std::string& label, std::vector<std::string> paths,
                          std::string icon_path) = 0;                                // 40
  virtual void set_tray_title(const std::string& text) = 0;                          // 41
  virtual void set_tray_icon(std::string png, bool template_flag) = 0;               // 42
  virtual void set_tray_tooltip(const std::string& text) = 0;                        // 43
  virtual std::optional<Bounds> tray_rect() = 0;                                     // 44
  virtual Task<std::optional<std::string>> tray_menu(std::vector<MenuItem> rows) = 0;  // 45
  virtual void quit() = 0;                                                           // 46
  std::optional<Monitor> primary_monitor();                                          // 47
  std::optional<Monitor> monitor_named(const std::string& number);                   // 48: by number, else the primary
  std::optional<Monitor> monitor_for_rect(const Bounds& rect);                       // 49
  std::optional<Monitor> monitor_at_point(double x, double y);                       // 50

  // --- Outside the table. ---
  // Runs a script in the page (posted to the user-interface thread); with an eval id the page
  // answers through "$eval".
  virtual void run_script(const std::string& label, std::string script, std::optional<uint64_t> eval_id) = 0;
  virtual void emit_window_event(const std::string& label, const std::string& word) = 0;

  // The "$" channel handlers, called by the channel protocol with the calling window's label.
  virtual void on_page_ready(const std::string& label);
  // The window's web process ended and its page loads again: events wait for its "$ready".
  // Scripts run in the page that was are never answered: their evals fail now, with the page
  // did not answer and why (`why`: what befell the web process, "crashed", ...).
  void on_page_gone(const std::string& label, const std::string& why);
  // Only the failing of the evals, for a page left as it is.
  void fail_page_evals(const std::string& label, const std::string& why);
  // The window's page, once ready, began showing a new document of its own (location.reload(),
  // a link): scripts waiting in the document that was are never answered, and fail now, with the
  // page did not answer; events wait for the new page's "$ready".
  void on_page_loaded_again(const std::string& label);
  virtual void close_window_from_page(const std::string& label);
  virtual void on_caption_button(const std::string& label, const std::string& name);
  virtual void on_titlebar_double_click(const std::string& label);
  virtual void start_window_drag(const std::string& label);
  virtual void play_media(const std::string& label, uint64_t id);
  void on_eval_answer(uint64_t id, Json ok, Json value);

  // The self-test's edit keys, done by page scripts and the test clipboard instead of typed keys:
  // cut and copy keep the selected text of the focused field (or of the page), cut deletes it;
  // paste inserts the clipboard's plain text (nothing for hidden text or HTML). Failures are
  // logged ("test").
  Task<void> run_edit_command(std::string label, EditKey key, std::shared_ptr<SystemServices> clipboard);

  // Waits (20 ms looks, at most ready_limit) for the label's page to be ready, runs the script
  // there with a new eval id and waits at most answer_limit for its "$eval" answer.
  Task<Result<Json>> eval_in_window(Runtime& rt, std::string label, std::string script,
                                    Runtime::Clock::duration answer_limit,
                                    Runtime::Clock::duration ready_limit = std::chrono::seconds(30));

  // The shell reports a window gone: its state is forgotten. True when there was one. With an
  // opening, only the state of that opening goes (a label opened again meanwhile keeps its new one).
  bool forget_window_state(const std::string& label);
  bool forget_window_state(const std::string& label, uint64_t opening);

  // Page log lines ({"window","level","text"}), kept only in self-test mode.
  bool keeps_page_lines() const { return selftest_; }
  void add_page_line(Json line);
  std::vector<Json> page_lines() const;

  bool selftest() const { return selftest_; }
  const std::vector<WindowKind>& kinds() const { return kinds_; }
  const WindowKind* kind_for_label(const std::string& label) const;
  const PageTexts& page_texts() const { return page_texts_; }
  bool web_view_flag() const { return web_view_flag_; }
  bool exiting() const { return exiting_.load(); }
  void set_exiting() { exiting_.store(true); }

  // A copy of a window's state, when the host holds one.
  std::optional<WindowState> window_state(const std::string& label) const;

 protected:
  // Inserts a state for a label not held yet, or held only by a window on its way out (false when
  // it is held already); `opening` receives the new state's opening.
  bool insert_window_state(const std::string& label, ShowMode pending_show, uint64_t* opening = nullptr);
  // The bookkeeping of open_window that every body shares. A label of no kind is logged ("host")
  // and dropped; a label held already gets the show (kept for its page's "$ready" while the page
  // is not ready) and the bounds, and no second window; a new label, or one whose window is being
  // closed, gets a new state. Answers the kind to make a window of, or null when no window is to be
  // made; `opening` receives the new state's opening.
  const WindowKind* admit_open(const std::string& label, const OpenOptions& options, uint64_t* opening = nullptr);
  // Marks the label's state as closing and answers its opening; none when the host does not hold
  // the label or it is closing already. The state stays until the window is gone.
  std::optional<uint64_t> begin_closing(const std::string& label);
  template <class F>
  auto with_window_state(const std::string& label, F&& f) -> decltype(f(std::declval<WindowState&>())) {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(label);
    if (it == states_.end()) return decltype(f(std::declval<WindowState&>()))();
    return f(it->second);
  }
  // Runs an eval's script in the page: the expression form of eval_expression_script. A body
  // may try the statement form when the expression form does not parse.
  virtual void run_eval(const std::string& label, uint64_t id, const std::string& script);
  // A new eval id with its answer slot, for a script run in the label's page.
  std::pair<uint64_t, OneShotReceiver<Result<Json>>> new_eval(const std::string& label);
  void drop_eval(uint64_t id);

 private:
  const bool selftest_;
  const std::vector<WindowKind> kinds_;
  const PageTexts page_texts_;
  const bool web_view_flag_;
  std::atomic<bool> exiting_{false};

  mutable std::mutex states_mutex_;
  std::map<std::string, WindowState> states_;  // byte-wise label order
  uint64_t next_opening_ = 1;                    // under states_mutex_

  struct PendingEval {
    std::string label;
    OneShotSender<Result<Json>> tx;
  };
  // Fails the label's pending evals with `message`.
  void fail_evals_of(const std::string& label, const std::string& message);
  std::mutex evals_mutex_;
  std::map<uint64_t, PendingEval> pending_evals_;
  std::atomic<uint64_t> next_eval_id_{1};

  mutable std::mutex lines_mutex_;
  std::vector<Json> page_lines_;
};

// The eval wrappers. The expression form answers the script's value, awaited when it is a
// promise: (async () => (SCRIPT\n))().then(answer true, answer false with the error's text). The
// statement form makes the script the body of the async arrow function, for scripts that are
// statements rather than one expression; it answers what the body returns.
std::string eval_expression_script(uint64_t id, const std::string& script);
std::string eval_statement_script(uint64_t id, const std::string& script);

// The first n characters (code points, not bytes) of a UTF-8 text.
std::string first_characters(const std::string& text, size_t n);

// The script that delivers an event in a page: __wd.deliver("<channel>", "<JSON text of args>").
std::string deliver_script(const std::string& channel, const std::vector<Json>& args);

}  // namespace wd
