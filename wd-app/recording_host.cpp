/*
 * Stands in for a real window host by writing calls down as JSON and answering from fields a test
 * fills in. Operations go through record, which appends under calls_mutex_; queries read the maps
 * under the same lock, and dialogs take their answers from the front of two queues. Window
 * bookkeeping such as is_open, with_window_state and new_eval comes from Host, so some methods
 * update that as well as recording. Because the mutex isn't recursive, a method records first and
 * takes the lock itself afterwards.
 */
#include "wd-app/recording_host.h"

namespace wd {

using json = Json;

RecordingHost::RecordingHost(bool selftest, std::vector<WindowKind> kinds, PageTexts texts)
    : Host(selftest, std::move(kinds), std::move(texts), false) {}

// Takes calls_mutex_ itself, so a caller that already holds it would deadlock.
void RecordingHost::record(json call) {
  std::lock_guard lock(calls_mutex_);
  calls_.push_back(std::move(call));
}

// Returns a copy, so a test can walk through it while other threads go on recording.
std::vector<json> RecordingHost::calls() const {
  std::lock_guard lock(calls_mutex_);
  return calls_;
}

// Works on the copy from calls() and so needs no lock of its own; an op that wasn't recorded gives
// an empty list.
std::vector<json> RecordingHost::calls_of(const std::string& op) const {
  std::vector<json> out;
  for (auto& c : calls()) {
    if (c["op"] == op) out.push_back(c);
  }
  return out;
}

void RecordingHost::clear_calls() {
  std::lock_guard lock(calls_mutex_);
  calls_.clear();
}

// Takes one answer per call, in call order, whichever dialog asks: with "a" and "b" queued,
// popup_menu gets "a" and a following save_file gets "b". An empty queue and a queued nullopt both
// come back as no choice.
std::optional<std::string> RecordingHost::next_path() {
  std::lock_guard lock(calls_mutex_);
  if (path_answers.empty()) return std::nullopt;
  auto v = path_answers.front();
  path_answers.pop_front();
  return v;
}

// Recorded before admit_open runs, so the request is in the list whatever comes of it.
void RecordingHost::open_window(const std::string& label, OpenOptions options) {
  record({{"op", "open_window"}, {"label", label}, {"show", static_cast<int>(options.show)}});
  admit_open(label, options);
}

// Window state kept by Host is dropped, but the entries in window_bounds and maximized stay, so a
// window reopened under this label finds them again.
void RecordingHost::close_window(const std::string& label) {
  record({{"op", "close_window"}, {"label", label}});
  forget_window_state(label);
}

// Follows Host's list of open windows alone: show and hide are just recorded, so a window still
// counts as visible after hide.
bool RecordingHost::is_visible(const std::string& label) { return is_open(label); }
bool RecordingHost::is_minimized(const std::string&) { return false; }
bool RecordingHost::is_focused(const std::string&) { return false; }
void RecordingHost::show(const std::string& label) { record({{"op", "show"}, {"label", label}}); }
void RecordingHost::show_inactive(const std::string& label) { record({{"op", "show_inactive"}, {"label", label}}); }
void RecordingHost::hide(const std::string& label) { record({{"op", "hide"}, {"label", label}}); }
void RecordingHost::raise(const std::string& label) { record({{"op", "raise"}, {"label", label}}); }

// A label with no entry gives none, even when its window is open; a test or set_bounds has to
// supply the bounds first.
std::optional<Bounds> RecordingHost::bounds(const std::string& label) {
  std::lock_guard lock(calls_mutex_);
  auto it = window_bounds.find(label);
  if (it == window_bounds.end()) return std::nullopt;
  return it->second;
}

// The record holds x, y, width and height in that order. It is made before the lock is taken, and
// a later bounds() returns the new value.
void RecordingHost::set_bounds(const std::string& label, Bounds b) {
  record({{"op", "set_bounds"}, {"label", label}, {"bounds", {b.x, b.y, b.width, b.height}}});
  std::lock_guard lock(calls_mutex_);
  window_bounds[label] = b;
}

// Uses find rather than [], so asking about an unknown label adds no entry.
bool RecordingHost::is_maximized(const std::string& label) {
  std::lock_guard lock(calls_mutex_);
  auto it = maximized.find(label);
  return it != maximized.end() && it->second;
}

// The normal bounds are saved on the first maximize only: at 800 x 600, then maximized, then given
// 1920 x 1080 by set_bounds, a second maximize keeps 800 x 600 as normal. is_maximized and bounds
// each lock, so the lock below has to wait until both are done.
void RecordingHost::maximize(const std::string& label) {
  record({{"op", "maximize"}, {"label", label}});
  if (!is_maximized(label)) {
    if (auto b = bounds(label)) with_window_state(label, [&](WindowState& s) { s.normal_bounds = b; });
  }
  std::lock_guard lock(calls_mutex_);
  maximized[label] = true;
}

// Clears the flag without touching window_bounds, since maximize didn't change them either.
void RecordingHost::unmaximize(const std::string& label) {
  record({{"op", "unmaximize"}, {"label", label}});
  std::lock_guard lock(calls_mutex_);
  maximized[label] = false;
}

void RecordingHost::set_on_top(const std::string& label, bool on) { record({{"op", "set_on_top"}, {"label", label}, {"on", on}}); }
void RecordingHost::set_everywhere(const std::string& label, bool on) { record({{"op", "set_everywhere"}, {"label", label}, {"on", on}}); }
// Also kept in the window's shared state, so code reading WindowState sees the change.
void RecordingHost::set_ignore_mouse(const std::string& label, bool on) {
  record({{"op", "set_ignore_mouse"}, {"label", label}, {"on", on}});
  with_window_state(label, [&](WindowState& s) { s.ignore_mouse = on; });
}
void RecordingHost::set_protected(const std::string& label, bool on) { record({{"op", "set_protected"}, {"label", label}, {"on", on}}); }
std::optional<uint64_t> RecordingHost::native_handle(const std::string&) { return std::nullopt; }
void RecordingHost::set_theme(const std::string& theme) { record({{"op", "set_theme"}, {"theme", theme}}); }

std::vector<Monitor> RecordingHost::monitors() {
  std::lock_guard lock(calls_mutex_);
  return monitor_list;
}

std::pair<double, double> RecordingHost::cursor_position() { return {0, 0}; }

// The script isn't run here. new_eval hands out an id and a receiver, run_script records the
// script with that id under "eval", and the wait lasts until that id is answered or dropped. A
// dropped one gives the same error as a window that wasn't open.
Task<Result<json>> RecordingHost::eval(std::string label, std::string script) {
  if (!is_open(label)) co_return fail("There's no window called " + label + ".");
  auto [id, rx] = new_eval(label);
  run_script(label, std::move(script), id);
  auto answer = co_await rx;
  if (!answer) co_return fail("There's no window called " + label + ".");
  co_return std::move(*answer);
}

// Fails even for an open window, as there is no page to draw; print_to_pdf does the same.
Task<PngResult> RecordingHost::page_picture(std::string label) {
  record({{"op", "page_picture"}, {"label", label}});
  co_return fail("There's no window called " + label + ".");
}

void RecordingHost::send_keys(const std::string& label, EditKey key) {
  record({{"op", "send_keys"}, {"label", label}, {"key", static_cast<int>(key)}});
}

// Records how many rows there were, not their contents, and ignores the position.
Task<std::optional<std::string>> RecordingHost::popup_menu(std::string label, std::vector<MenuItem> rows,
                                                           std::optional<std::pair<double, double>>) {
  record({{"op", "popup_menu"}, {"label", label}, {"rows", rows.size()}});
  co_return next_path();
}

Task<std::optional<std::string>> RecordingHost::choose_folder(std::string label, std::string title,
                                                              std::optional<std::string>) {
  record({{"op", "choose_folder"}, {"label", label}, {"title", title}});
  co_return next_path();
}

Task<std::optional<std::string>> RecordingHost::choose_file(std::string label, std::string title, FileKind) {
  record({{"op", "choose_file"}, {"label", label}, {"title", title}});
  co_return next_path();
}

Task<std::optional<std::string>> RecordingHost::save_file(std::string label, FileDialogOptions options) {
  record({{"op", "save_file"}, {"label", label}, {"title", options.title}});
  co_return next_path();
}

// Shares the queue with the single-choice dialogs, so it returns one path at most, and an empty
// list for no choice.
Task<std::vector<std::string>> RecordingHost::choose_files(std::string label, FileDialogOptions options) {
  record({{"op", "choose_files"}, {"label", label}, {"title", options.title}});
  std::vector<std::string> out;
  if (auto p = next_path()) out.push_back(*p);
  co_return out;
}

Task<Result<std::string>> RecordingHost::print_to_pdf(std::string label, PrintOptions) {
  record({{"op", "print_to_pdf"}, {"label", label}});
  co_return fail("There's no window called " + label + ".");
}

void RecordingHost::keep_awake(bool on) { record({{"op", "keep_awake"}, {"on", on}}); }
void RecordingHost::set_dock_visible(bool on) { record({{"op", "set_dock_visible"}, {"on", on}}); }
void RecordingHost::request_attention(bool critical) { record({{"op", "request_attention"}, {"critical", critical}}); }

// Answers with the next queued index, or 0, the first button, when none is queued. The index isn't
// checked against the question's buttons, and a question without a window is recorded with a null
// label.
Task<size_t> RecordingHost::ask(std::optional<std::string> label, Question question) {
  record({{"op", "ask"}, {"label", label ? json(*label) : json()}, {"message", question.message}});
  size_t answer = 0;
  {
    std::lock_guard lock(calls_mutex_);
    if (!question_answers.empty()) {
      answer = question_answers.front();
      question_answers.pop_front();
    }
  }
  co_return answer;
}

// The menu entries aren't recorded, just the two texts, null when absent. The result is true in a
// self-test host and false otherwise.
Task<bool> RecordingHost::set_app_menu(std::string label, json, std::optional<std::string> first_text,
                                       std::optional<std::string> second_text) {
  record({{"op", "set_app_menu"},
          {"label", label},
          {"first", first_text ? json(*first_text) : json(nullptr)},
          {"second", second_text ? json(*second_text) : json(nullptr)}});
  co_return selftest();
}

void RecordingHost::drag_files(const std::string& label, std::vector<std::string> paths, std::string) {
  record({{"op", "drag_files"}, {"label", label}, {"paths", paths}});
}
void RecordingHost::set_tray_title(const std::string& text) { record({{"op", "set_tray_title"}, {"text", text}}); }
// Records the size of the picture instead of its bytes.
void RecordingHost::set_tray_icon(std::string png, bool flag) {
  record({{"op", "set_tray_icon"}, {"bytes", png.size()}, {"flag", flag}});
}
void RecordingHost::set_tray_tooltip(const std::string& text) { record({{"op", "set_tray_tooltip"}, {"text", text}}); }
// A self-test host reports a fixed place, so code that positions something by the tray icon has
// numbers to work with; otherwise there is no tray.
std::optional<Bounds> RecordingHost::tray_rect() {
  if (selftest()) return Bounds{1200, 0, 30, 33};
  return std::nullopt;
}
Task<std::optional<std::string>> RecordingHost::tray_menu(std::vector<MenuItem> rows) {
  record({{"op", "tray_menu"}, {"rows", rows.size()}});
  co_return next_path();
}
// Recorded and nothing more: the quit sequence isn't started.
void RecordingHost::quit() { record({{"op", "quit"}}); }

// The script is kept as text. "eval" is null for a plain script and holds the id when eval waits
// for an answer.
void RecordingHost::run_script(const std::string& label, std::string script, std::optional<uint64_t> eval_id) {
  record({{"op", "run_script"}, {"label", label}, {"script", script}, {"eval", eval_id ? json(*eval_id) : json()}});
}

void RecordingHost::emit_window_event(const std::string& label, const std::string& word) {
  record({{"op", "window_event"}, {"label", label}, {"word", word}});
}

// The "$" names mark the page-side calls from here on. This one and play_media pass on to Host
// after recording; the others stop at the record, so "$close" leaves the window open.
void RecordingHost::on_page_ready(const std::string& label) {
  record({{"op", "$ready"}, {"label", label}});
  Host::on_page_ready(label);
}
void RecordingHost::close_window_from_page(const std::string& label) { record({{"op", "$close"}, {"label", label}}); }
void RecordingHost::on_caption_button(const std::string& label, const std::string& name) {
  record({{"op", "$button"}, {"label", label}, {"name", name}});
}
void RecordingHost::on_titlebar_double_click(const std::string& label) { record({{"op", "$titlebar"}, {"label", label}}); }
void RecordingHost::start_window_drag(const std::string& label) { record({{"op", "$drag"}, {"label", label}}); }
void RecordingHost::play_media(const std::string& label, uint64_t id) {
  record({{"op", "$play"}, {"label", label}, {"id", id}});
  Host::play_media(label, id);
}

}  // namespace wd
