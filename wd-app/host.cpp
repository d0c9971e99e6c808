/*
 * Does the platform-independent half of the window host: it tracks each window by label, holds
 * back events until the page is ready, matches script answers to their waiting callers and picks
 * monitors by geometry. Platform bodies supply the actual window and script calls, which this code
 * reaches through virtual methods. A state is inserted when a window opens, turns ready through
 * on_page_ready, may be marked closing, and is erased once the window is gone. Evals run beside
 * this: new_eval registers a slot, the script carries its id, and the slot is taken exactly once,
 * by an answer, a failure or a timeout.
 */
#include "wd-app/host.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "wd-core/log.h"
#include "wd-core/testing/fake_system.h"

namespace wd {

// Reads leniently: a value of the wrong type counts as missing and nothing is reported. A missing
// title becomes empty text, while start and button stay unset.
FileDialogOptions FileDialogOptions::from_json(const Json& j) {
  FileDialogOptions o;
  if (!j.is_object()) return o;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
  };
  o.title = text("title").value_or("");
  o.start = text("start");
  o.button = text("button");
  if (auto it = j.find("kinds"); it != j.end() && it->is_array()) {
    for (const auto& k : *it) {
      FileKind kind;
      if (k.is_object()) {
        if (auto n = k.find("name"); n != k.end() && n->is_string()) kind.name = n->get<std::string>();
        if (auto e = k.find("endings"); e != k.end() && e->is_array()) {
          for (const auto& x : *e) {
            if (x.is_string()) kind.endings.push_back(x.get<std::string>());
          }
        }
      }
      // An entry that isn't an object still adds an empty kind, so the kinds keep the positions
      // they had in the JSON.
      o.kinds.push_back(std::move(kind));
    }
  }
  return o;
}

// A page file that isn't found gives an empty text, not an error. The texts are copied, so they
// don't depend on the page set's storage.
PageTexts page_texts_for(const PageSet& pages, std::vector<std::pair<std::string, std::string>> scripts) {
  auto text = [&](std::string_view name) { return std::string(pages.find(name).value_or(std::string_view())); };
  PageTexts texts;
  texts.shim = text("shell/shim.js");
  texts.window_script = text("shell/window.js");
  texts.bridge = pages.bridge_script;
  texts.scripts = std::move(scripts);
  texts.selftest_script = text("shell/selftest.js");
  texts.caption_buttons = text("caption-buttons.js");
  return texts;
}

Host::Host(bool selftest, std::vector<WindowKind> kinds, PageTexts page_texts, bool web_view_flag)
    : selftest_(selftest), kinds_(std::move(kinds)), page_texts_(std::move(page_texts)), web_view_flag_(web_view_flag) {}

// Also true for a window marked as closing, since its state stays until it is forgotten.
bool Host::is_open(const std::string& label) const {
  std::lock_guard lock(states_mutex_);
  return states_.count(label) != 0;
}

std::vector<std::string> Host::open_labels() const {
  std::lock_guard lock(states_mutex_);
  std::vector<std::string> out;
  for (const auto& [k, v] : states_) out.push_back(k);
  return out;
}

std::optional<WindowState> Host::window_state(const std::string& label) const {
  std::lock_guard lock(states_mutex_);
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

// Each state gets a fresh opening number, which separates two windows that share a label. Say a
// window has opening 1 and is closing when the label is opened again as 2: the old window's later
// forget_window_state(label, 1) finds 2 and leaves the new state alone.
bool Host::insert_window_state(const std::string& label, ShowMode pending_show, uint64_t* opening) {
  std::lock_guard lock(states_mutex_);
  auto it = states_.find(label);
  if (it != states_.end() && !it->second.closing) return false;
  WindowState st;
  st.pending_show = pending_show;
  st.opening = next_opening_++;
  // Reading the kinds under this lock is fine: the list is const and needs no lock of its own.
  if (const auto* kind = kind_for_label(label)) st.ignore_mouse = kind->spec.ignore_mouse;
  if (opening) *opening = st.opening;
  states_.insert_or_assign(label, std::move(st));
  return true;
}

const WindowKind* Host::admit_open(const std::string& label, const OpenOptions& options, uint64_t* opening) {
  const WindowKind* kind = kind_for_label(label);
  if (!kind) {
    log_line("host", "there's no kind of window called " + label);
    return nullptr;
  }
  if (insert_window_state(label, options.show, opening)) return kind;
  // A page not ready yet only has its pending show changed, and on_page_ready acts on it later. A
  // Hidden request doesn't cancel a show already pending. The window calls come after the lock is
  // released, because a body that looks at the state would block on this non-recursive mutex.
  bool ready = with_window_state(label, [&](WindowState& s) {
    if (!s.page_ready && options.show != ShowMode::Hidden) s.pending_show = options.show;
    return s.page_ready;
  });
  if (options.bounds) set_bounds(label, *options.bounds);
  if (ready && options.show == ShowMode::WithoutFocus) show_inactive(label);
  if (ready && options.show == ShowMode::WithFocus) show(label);
  return nullptr;
}

bool Host::forget_window_state(const std::string& label) {
  std::lock_guard lock(states_mutex_);
  return states_.erase(label) != 0;
}

bool Host::forget_window_state(const std::string& label, uint64_t opening) {
  std::lock_guard lock(states_mutex_);
  auto it = states_.find(label);
  if (it == states_.end() || it->second.opening != opening) return false;
  states_.erase(it);
  return true;
}

// Only the first caller gets the opening; a second close of the same window gets none, so the
// closing work can be tied to a single call.
std::optional<uint64_t> Host::begin_closing(const std::string& label) {
  std::lock_guard lock(states_mutex_);
  auto it = states_.find(label);
  if (it == states_.end() || it->second.closing) return std::nullopt;
  it->second.closing = true;
  return it->second.opening;
}

// The pointer stays valid as long as the host, because the list never changes after construction.
// With duplicate names the first kind wins.
const WindowKind* Host::kind_for_label(const std::string& label) const {
  std::string name = kind_name_of(label);
  for (const auto& k : kinds_) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

// While maximized, the current bounds are those of the maximized window, so the kept ones are
// preferred; without any kept, the current bounds must do.
std::optional<Bounds> Host::normal_bounds(const std::string& label) {
  if (is_maximized(label)) {
    auto kept = with_window_state(label, [](WindowState& s) { return s.normal_bounds; });
    if (kept) return kept;
  }
  return bounds(label);
}

// The arguments are encoded twice: first as JSON text, then that text as a string literal for the
// script. Channel "a" with 1 and "x" gives __wd.deliver("a","[1,\"x\"]"). Invalid UTF-8 is
// replaced, since dump would otherwise throw.
std::string deliver_script(const std::string& channel, const std::vector<Json>& args) {
  constexpr auto replace = Json::error_handler_t::replace;
  Json list = args;
  std::string args_text = list.dump(-1, ' ', false, replace);
  return "__wd.deliver(" + Json(channel).dump(-1, ' ', false, replace) + "," +
         Json(args_text).dump(-1, ' ', false, replace) + ")";
}

void Host::send_event(const std::optional<std::string>& label, const std::string& channel,
                      const std::vector<Json>& args) {
  std::string script = deliver_script(channel, args);
  std::lock_guard lock(states_mutex_);
  auto deliver = [&](const std::string& l, WindowState& st) {
    // Posting under the lock is allowed: a post never waits and carries no eval id.
    if (st.page_ready) {
      run_script(l, script, std::nullopt);
    } else {
      st.queued_scripts.push_back(script);
    }
  };
  if (label) {
    // An event for a label without a state is dropped, not queued for a later opening.
    if (auto it = states_.find(*label); it != states_.end()) deliver(it->first, it->second);
  } else {
    for (auto& [l, st] : states_) deliver(l, st);
  }
}

void Host::on_page_ready(const std::string& label) {
  ShowMode show = ShowMode::Hidden;
  bool known = false;
  {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(label);
    if (it != states_.end()) {
      known = true;
      WindowState& st = it->second;
      // Setting the mark and posting the queue happen under one lock, so an event sent from
      // another thread meanwhile can't overtake older ones.
      st.page_ready = true;
      for (auto& s : st.queued_scripts) run_script(label, std::move(s), std::nullopt);
      st.queued_scripts.clear();
      show = st.pending_show;
      // The pending show is used up here, so a later "$ready" after a reload doesn't show a window
      // again that was hidden since.
      st.pending_show = ShowMode::Hidden;
    }
  }
  if (!known) return;
  emit_window_event(label, "ready");
  if (show == ShowMode::WithoutFocus) show_inactive(label);
  // The local variable hides the method of the same name, hence this->.
  if (show == ShowMode::WithFocus) this->show(label);
}

void Host::on_page_gone(const std::string& label, const std::string& why) {
  {
    std::lock_guard lock(states_mutex_);
    // Marked not ready before the evals fail, so an event sent from then on waits for the next
    // page.
    if (auto it = states_.find(label); it != states_.end()) it->second.page_ready = false;
  }
  fail_page_evals(label, why);
}

void Host::fail_page_evals(const std::string& label, const std::string& why) {
  fail_evals_of(label, "the page did not answer: the web process of " + label + " " + why);
}

void Host::on_page_loaded_again(const std::string& label) {
  {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(label);
    if (it == states_.end() || !it->second.page_ready) return;  // a first load, or one the host asked for
    it->second.page_ready = false;
  }
  fail_evals_of(label, "the page did not answer: the page of " + label + " loaded again");
}

// The senders are moved out under the lock and answered after it is released, so a caller woken by
// the failure can start or drop evals without blocking.
void Host::fail_evals_of(const std::string& label, const std::string& message) {
  std::vector<OneShotSender<Result<Json>>> gone;
  {
    std::lock_guard lock(evals_mutex_);
    for (auto it = pending_evals_.begin(); it != pending_evals_.end();) {
      if (it->second.label == label) {
        gone.push_back(std::move(it->second.tx));
        it = pending_evals_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& tx : gone) tx.send(fail(message));
}

void Host::close_window_from_page(const std::string& label) { close_window(label); }
void Host::on_caption_button(const std::string&, const std::string&) {}
// Toggles between maximized and restored, going by the window's state at that moment.
void Host::on_titlebar_double_click(const std::string& label) {
  if (is_maximized(label)) {
    unmaximize(label);
  } else {
    maximize(label);
  }
}
void Host::start_window_drag(const std::string&) {}
void Host::play_media(const std::string& label, uint64_t id) {
  run_script(label, "\n__wd.play(" + std::to_string(id) + ")", std::nullopt);
}

// The slot must be registered before the script is posted; otherwise a quick answer would find no
// id and be ignored.
std::pair<uint64_t, OneShotReceiver<Result<Json>>> Host::new_eval(const std::string& label) {
  uint64_t id = next_eval_id_.fetch_add(1);
  auto [tx, rx] = make_oneshot<Result<Json>>();
  std::lock_guard lock(evals_mutex_);
  pending_evals_.emplace(id, PendingEval{label, std::move(tx)});
  return {id, std::move(rx)};
}

void Host::drop_eval(uint64_t id) {
  std::lock_guard lock(evals_mutex_);
  pending_evals_.erase(id);
}

// An id no longer pending is ignored: its eval timed out or failed earlier. Taking the slot out
// under the lock ensures that a repeated answer can't send twice. Anything but a boolean true in
// `ok` counts as failure, with `value` as the message when it is text.
void Host::on_eval_answer(uint64_t id, Json ok, Json value) {
  OneShotSender<Result<Json>> tx;
  {
    std::lock_guard lock(evals_mutex_);
    auto it = pending_evals_.find(id);
    if (it == pending_evals_.end()) return;
    tx = std::move(it->second.tx);
    pending_evals_.erase(it);
  }
  if (ok.is_boolean() && ok.get<bool>()) {
    tx.send(std::move(value));
  } else {
    tx.send(fail(value.is_string() ? value.get<std::string>() : std::string("it failed")));
  }
}

// Doesn't look at the self-test mark itself; keeps_page_lines is there for the caller to ask.
void Host::add_page_line(Json line) {
  std::lock_guard lock(lines_mutex_);
  page_lines_.push_back(std::move(line));
}

std::vector<Json> Host::page_lines() const {
  std::lock_guard lock(lines_mutex_);
  return page_lines_;
}

// When no monitor is marked primary the first one stands in; there is no answer only when the list
// is empty.
std::optional<Monitor> Host::primary_monitor() {
  auto all = monitors();
  for (const auto& m : all) {
    if (m.primary) return m;
  }
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::optional<Monitor> Host::monitor_named(const std::string& number) {
  for (const auto& m : monitors()) {
    if (m.number == number) return m;
  }
  return primary_monitor();
}

namespace {
// Distance from a point to a rectangle; 0 inside or on its edge.
double distance_to_rect(const Bounds& r, double x, double y) {
  // At most one of the two differences is positive on each axis, and 0 covers a point between the
  // edges. For a rectangle at 0,0 of size 100 by 100, the point 130,140 gives 30 and 40, so the
  // distance is 50.
  double dx = std::max({r.x - x, x - r.x - r.width, 0.0});
  double dy = std::max({r.y - y, y - r.y - r.height, 0.0});
  return std::hypot(dx, dy);
}

std::optional<Monitor> nearest_monitor(const std::vector<Monitor>& all, double x, double y) {
  std::optional<Monitor> best;
  double best_d = std::numeric_limits<double>::infinity();
  for (const auto& m : all) {
    double d = distance_to_rect(m.frame, x, y);
    if (!best || d < best_d) {  // ties keep the earlier monitor
      best_d = d;
      best = m;
    }
  }
  return best;
}
}  // namespace

// Picks the monitor with the largest overlap. A rectangle that overlaps none, such as one left on
// an unplugged screen, goes to the monitor nearest its centre.
std::optional<Monitor> Host::monitor_for_rect(const Bounds& rect) {
  auto all = monitors();
  if (all.empty()) return std::nullopt;
  const Monitor* best = nullptr;
  double best_area = 0;
  for (const auto& m : all) {
    const Bounds& f = m.frame;
    // Both sides are held at 0 or more: for a monitor apart on both axes, two negative lengths
    // would multiply to a positive area.
    double w = std::max(0.0, std::min(rect.x + rect.width, f.x + f.width) - std::max(rect.x, f.x));
    double h = std::max(0.0, std::min(rect.y + rect.height, f.y + f.height) - std::max(rect.y, f.y));
    if (!best || w * h >= best_area) {  // equal areas: the later monitor
      best_area = w * h;
      best = &m;
    }
  }
  if (best_area > 0) return *best;
  return nearest_monitor(all, rect.x + rect.width * 0.5, rect.y + rect.height * 0.5);
}

std::optional<Monitor> Host::monitor_at_point(double x, double y) { return nearest_monitor(monitors(), x, y); }

namespace {
// Closes the async function and calls it, then reports to the page's answer function under this
// id. undefined has no JSON form, so it is sent as null.
std::string eval_answer_tail(uint64_t id) {
  std::string n = std::to_string(id);
  return "))().then((v) => __wd.answer(" + n + ", true, v === undefined ? null : v), (e) => __wd.answer(" + n +
         ", false, e instanceof Error ? e.name + ': ' + e.message + '\\n' + e.stack : String(e)))";
}
}  // namespace

// The line break before the tail keeps a script that ends in a // comment from swallowing the
// closing brackets.
std::string eval_expression_script(uint64_t id, const std::string& script) {
  return "(async () => (" + script + "\n" + eval_answer_tail(id);
}

std::string eval_statement_script(uint64_t id, const std::string& script) {
  std::string tail = eval_answer_tail(id);
  // The tail starts with two brackets, the first of which closes the expression form's own; a
  // braced body has none, so it is cut off. The result reads (async () => {SCRIPT\n})().then(...).
  return "(async () => {" + script + "\n}" + tail.substr(1);
}

// A first byte counts as one character and its continuation bytes are skipped with it, so the cut
// never splits a character. For "é!" and n = 1 it stops after two bytes and gives "é".
std::string first_characters(const std::string& text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;  // continuation bytes
    ++count;
  }
  return text.substr(0, i);
}

std::string edit_key_name(EditKey key) {
  return key == EditKey::Cut ? "cut" : key == EditKey::Copy ? "copy" : "paste";
}

std::string edit_key_display_name(EditKey key) {
  std::string name = edit_key_name(key);
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

Task<void> Host::run_edit_command(std::string label, EditKey key, std::shared_ptr<SystemServices> clipboard) {
  auto failed = [&](const std::string& why) {
    log_line("test", edit_key_display_name(key) + " in " + label + ": " + why);
  };
  if (key == EditKey::Paste) {
    // Only plain text is pasted: hidden text and HTML on the test clipboard give nothing.
    std::optional<std::string> text;
    // The cast is only valid after the type id has matched. Reading the fake's content directly
    // shows which kind it holds, so only a ClipboardText is pasted.
    if (clipboard->type_id() == FakeSystem::kTypeId) {
      ClipboardContent held = static_cast<FakeSystem&>(*clipboard).clipboard();
      if (auto* plain = std::get_if<ClipboardText>(&held)) text = plain->text;
    } else {
      text = clipboard->read_text();
    }
    if (!text) co_return;
    // Encoding the text as JSON makes it a string literal, so quotes and line breaks in it can't
    // end the script early.
    auto done = co_await eval(label, "document.execCommand('insertText', false, " +
                                         Json(*text).dump(-1, ' ', false, Json::error_handler_t::replace) + ")");
    if (!done) failed(done.error().message);
    co_return;
  }
  // Fields with a numeric selectionStart give their own selection, since getSelection doesn't
  // cover text inside them; anything else falls back to the page's. CUT is a placeholder, filled
  // in below.
  std::string script =
      "(() => { const f = document.activeElement; const s = f && typeof f.selectionStart === 'number' ? "
      "f.value.slice(f.selectionStart, f.selectionEnd) : String(getSelection()); if (CUT && s) "
      "document.execCommand('delete'); return s; })()";
  script.replace(script.find("CUT"), 3, key == EditKey::Cut ? "true" : "false");
  auto selected = co_await eval(label, script);
  if (!selected) {
    failed(selected.error().message);
    co_return;
  }
  // With nothing selected the clipboard keeps what it held.
  if (!selected->is_string() || selected->get<std::string>().empty()) co_return;
  if (auto kept = clipboard->copy_text(selected->get<std::string>()); !kept) failed(kept.error().message);
}

void Host::run_eval(const std::string& label, uint64_t id, const std::string& script) {
  run_script(label, eval_expression_script(id, script), id);
}

// Fails early when the window is unknown or vanishes while waiting. The strings are taken by value
// because the coroutine outlives the call that started it.
Task<Result<Json>> Host::eval_in_window(Runtime& rt, std::string label, std::string script,
                                        Runtime::Clock::duration answer_limit, Runtime::Clock::duration ready_limit) {
  const auto ready_by = Runtime::Clock::now() + ready_limit;
  while (true) {
    // The optional keeps two cases apart: none means no such window, false means the page isn't
    // ready yet.
    std::optional<bool> ready = with_window_state(label, [](WindowState& s) { return std::optional<bool>(s.page_ready); });
    if (!ready) co_return fail("There's no window called " + label + ".");
    if (*ready) break;
    // Checked after the ready test, so even a limit of 0 gets one look.
    if (Runtime::Clock::now() >= ready_by) co_return fail(label + " didn't load.");
    co_await sleep_for(rt, std::chrono::milliseconds(20));
  }
  auto [id, rx] = new_eval(label);
  run_eval(label, id, script);
  auto answer = co_await rx.until(rt, Runtime::Clock::now() + answer_limit);
  if (!answer) {
    // Without this the slot would stay in the map; once dropped, a late answer is ignored.
    drop_eval(id);
    co_return fail(label + " didn't answer: " + first_characters(script, 200));
  }
  co_return std::move(*answer);
}

}  // namespace wd
