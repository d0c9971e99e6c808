/*
 * Stands in for the desktop during a self-test: host calls append what they were asked to show,
 * and a call that needs an answer takes the oldest one the test queued, or a fixed default when
 * its queue is empty. An answer must therefore be queued before the host asks. Getters hand out
 * copies, and the report builders turn those into JSON after the lock is released. A report that
 * reads two lists locks twice, so a change may land between the two reads.
 */
#include "wd-app/selftest/host_record.h"

#include "wd-app/pdf_numbers.h"
#include "wd-core/utf8.h"

namespace wd {

// Repeats are kept too, so the list shows the requests made, not the changes of state.
void HostRecord::record_awake(bool on) {
  std::lock_guard lock(m_);
  awake_.push_back(on);
}

void HostRecord::record_dock(bool visible) {
  std::lock_guard lock(m_);
  dock_.push_back(visible);
}

void HostRecord::record_attention(bool critical) {
  std::lock_guard lock(m_);
  attention_.push_back(critical);
}

void HostRecord::record_drag(std::vector<std::string> paths) {
  std::lock_guard lock(m_);
  drags_.push_back(std::move(paths));
}

// Shares its list with print_pdf but leaves the queued print answers alone, since this kind of
// print returns nothing.
void HostRecord::record_print(std::string window, PrintOptions options) {
  std::lock_guard lock(m_);
  prints_.push_back({std::move(window), std::move(options)});
}

// Records the print and takes an answer under the lock, then makes or stamps the PDF after
// releasing it, so the PDF work holds up no other caller. A queued error is returned as it is,
// without stamping.
Result<std::string> HostRecord::print_pdf(std::string window, PrintOptions options) {
  // Copied first, because the options are moved into the record before the footer is needed.
  std::optional<Footer> footer = options.footer;
  Result<std::string> answer = std::string();
  // Tells a queued empty text from no queued answer: after queue_print("") the bytes stay empty,
  // while an empty queue gives the blank letter.
  bool queued = false;
  {
    std::lock_guard lock(m_);
    prints_.push_back({std::move(window), std::move(options)});
    if (!print_answers_.empty()) {
      answer = std::move(print_answers_.front());
      print_answers_.pop_front();
      queued = true;
    }
  }
  if (!answer) return answer;
  std::string pdf = queued ? std::move(*answer) : blank_letter_pdf();
  if (footer) return stamp_page_numbers(pdf, *footer);
  return pdf;
}

void HostRecord::record_tray_icon(size_t bytes, bool template_flag) {
  std::lock_guard lock(m_);
  tray_icons_.emplace_back(bytes, template_flag);
}

// Overwrites the earlier text, whereas the tray icons are kept as a full list.
void HostRecord::record_tray_tooltip(std::string text) {
  std::lock_guard lock(m_);
  tray_tooltip_ = std::move(text);
}

void HostRecord::queue_print(Result<std::string> answer) {
  std::lock_guard lock(m_);
  print_answers_.push_back(std::move(answer));
}

std::vector<std::pair<size_t, bool>> HostRecord::tray_icons() const {
  std::lock_guard lock(m_);
  return tray_icons_;
}

std::optional<std::string> HostRecord::tray_tooltip() const {
  std::lock_guard lock(m_);
  return tray_tooltip_;
}

// The id is passed on whether or not an item of this menu has it.
std::optional<std::string> HostRecord::popup_menu(std::vector<MenuItem> items) {
  std::lock_guard lock(m_);
  menus_.push_back(std::move(items));
  // An empty queue gives none, the same answer as a queued none.
  return take_front(picks_, std::optional<std::string>{});
}

// Tray menus share the record and the pick queue with popup menus, so picks go to whichever menu
// opens next, of either kind.
std::optional<std::string> HostRecord::tray_menu(std::vector<MenuItem> items) { return popup_menu(std::move(items)); }

// Leaves no trace, so the recorded menus are popup and tray menus only.
void HostRecord::app_menu(const Json&) {}

// Only takes an answer; unlike save_file, it records nothing about having been asked.
std::optional<std::string> HostRecord::choose_folder() {
  std::lock_guard lock(m_);
  return take_front(folder_answers_, std::optional<std::string>{});
}

std::optional<std::string> HostRecord::choose_file() {
  std::lock_guard lock(m_);
  return take_front(file_answers_, std::optional<std::string>{});
}

std::optional<std::string> HostRecord::save_file(std::string window, FileDialogOptions options) {
  std::lock_guard lock(m_);
  // Save and open dialogs go into one list in the order they were asked, but each kind draws on
  // its own answer queue.
  file_windows_.push_back({std::move(window), std::move(options)});
  return take_front(save_answers_, std::optional<std::string>{});
}

std::vector<std::string> HostRecord::choose_files(std::string window, FileDialogOptions options) {
  std::lock_guard lock(m_);
  file_windows_.push_back({std::move(window), std::move(options)});
  return take_front(choose_files_answers_, std::vector<std::string>{});
}

// The index is passed on even past the last button; the asking code handles it as a real answer.
uint64_t HostRecord::ask(Question question) {
  std::lock_guard lock(m_);
  questions_.push_back(std::move(question));
  // With nothing queued the answer is 0, the index of the first button.
  return take_front(question_answers_, uint64_t{0});
}

// A queued none takes a turn of its own: queueing none and then "a" leaves the first menu without
// a pick and gives "a" to the second.
void HostRecord::queue_pick(std::optional<std::string> id) {
  std::lock_guard lock(m_);
  picks_.push_back(std::move(id));
}

void HostRecord::queue_choose_folder(std::optional<std::string> path) {
  std::lock_guard lock(m_);
  folder_answers_.push_back(std::move(path));
}

void HostRecord::queue_choose_file(std::optional<std::string> path) {
  std::lock_guard lock(m_);
  file_answers_.push_back(std::move(path));
}

void HostRecord::queue_save_file(std::optional<std::string> path) {
  std::lock_guard lock(m_);
  save_answers_.push_back(std::move(path));
}

void HostRecord::queue_choose_files(std::vector<std::string> paths) {
  std::lock_guard lock(m_);
  choose_files_answers_.push_back(std::move(paths));
}

void HostRecord::queue_answer(uint64_t button) {
  std::lock_guard lock(m_);
  question_answers_.push_back(button);
}

// This getter and those below return copies, since another thread may append, and so move the
// elements, as soon as the lock is gone.
std::vector<std::vector<MenuItem>> HostRecord::menus() const {
  std::lock_guard lock(m_);
  return menus_;
}
std::vector<FileWindow> HostRecord::file_windows() const {
  std::lock_guard lock(m_);
  return file_windows_;
}
std::vector<PrintRecord> HostRecord::prints() const {
  std::lock_guard lock(m_);
  return prints_;
}
std::vector<Question> HostRecord::questions() const {
  std::lock_guard lock(m_);
  return questions_;
}
std::vector<bool> HostRecord::awake_changes() const {
  std::lock_guard lock(m_);
  return awake_;
}
std::vector<bool> HostRecord::dock_requests() const {
  std::lock_guard lock(m_);
  return dock_;
}
std::vector<bool> HostRecord::bounces() const {
  std::lock_guard lock(m_);
  return attention_;
}
std::vector<std::vector<std::string>> HostRecord::drags() const {
  std::lock_guard lock(m_);
  return drags_;
}

// Needs both the host's own word that it is in self-test mode and a class that also derives from
// TestHostSide; the cast gives null otherwise. The pointer is borrowed from the host and must not
// outlive it.
TestHostSide* test_side_of(Host& host) {
  if (!host.selftest()) return nullptr;
  return dynamic_cast<TestHostSide*>(&host);
}

std::shared_ptr<HostRecord> host_record_of(Host& host) {
  TestHostSide* side = test_side_of(host);
  return side ? side->host_record() : nullptr;
}

namespace {

// Texts go through utf8_lossy before they enter a report, because dumping a JSON string that is
// not UTF-8 throws by default.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(utf8_lossy(*text)) : Json(nullptr);
}

}  // namespace

Json menu_report(const std::vector<MenuItem>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) {
    if (row.separator) {
      // A separator keeps its place as null, so positions in the report match rows in the menu:
      // item, separator, item gives [{...}, null, {...}].
      out.push_back(nullptr);
      continue;
    }
    Json item = Json::object();
    item["id"] = utf8_lossy(row.id);
    item["label"] = utf8_lossy(row.label);
    item["sublabel"] = optional_text(row.sublabel);
    item["enabled"] = row.enabled;
    item["key"] = optional_text(row.accelerator);
    out.push_back(std::move(item));
  }
  return out;
}

Json menus_report(const HostRecord* record) {
  if (!record) return nullptr;
  Json out = Json::array();
  // The loop runs over a copy made under the lock, which the range-for keeps alive until it ends.
  for (const auto& menu : record->menus()) out.push_back(menu_report(menu));
  return out;
}

Json file_windows_report(const HostRecord* record) {
  if (!record) return nullptr;
  Json out = Json::array();
  for (const auto& w : record->file_windows()) {
    Json kinds = Json::array();
    for (const auto& k : w.options.kinds) {
      Json kind = Json::object();
      kind["name"] = utf8_lossy(k.name);
      kind["endings"] = strings_to_json(k.endings);
      kinds.push_back(std::move(kind));
    }
    Json entry = Json::object();
    entry["window"] = utf8_lossy(w.window);
    entry["title"] = utf8_lossy(w.options.title);
    entry["start"] = optional_text(w.options.start);
    entry["button"] = optional_text(w.options.button);
    entry["kinds"] = std::move(kinds);
    out.push_back(std::move(entry));
  }
  return out;
}

// The footer is not reported; landscape does not swap the paper's sides.
Json printed_report(const HostRecord* record) {
  if (!record) return nullptr;
  Json out = Json::array();
  for (const auto& p : record->prints()) {
    const PrintOptions& o = p.options;
    Json entry = Json::object();
    entry["window"] = utf8_lossy(p.window);
    entry["paper"] = Json::array({o.paper_width_in, o.paper_height_in});
    entry["landscape"] = o.landscape;
    // Top, right, bottom, left: readers go by position, so the order is part of the report's
    // format.
    entry["margins"] = Json::array({o.margin_top_in, o.margin_right_in, o.margin_bottom_in, o.margin_left_in});
    entry["background"] = o.background;
    out.push_back(std::move(entry));
  }
  return out;
}

Json questions_report(const HostRecord* record) {
  if (!record) return nullptr;
  Json out = Json::array();
  for (const auto& q : record->questions()) {
    uint64_t last = q.buttons.empty() ? 0 : q.buttons.size() - 1;
    // Reports the button that escape resolves to, not the raw field. With three buttons, last is
    // 2: an escape of 1 stays 1, while 5 or none becomes 2. Without buttons it is 0.
    uint64_t escape = q.escape && *q.escape <= last ? *q.escape : last;
    Json entry = Json::object();
    entry["message"] = utf8_lossy(q.message);
    entry["detail"] = utf8_lossy(q.detail);
    entry["buttons"] = strings_to_json(q.buttons);
    entry["escape"] = escape;
    out.push_back(std::move(entry));
  }
  return out;
}

Json dock_report(const HostRecord* record) {
  if (!record) return nullptr;
  auto asked = record->dock_requests();
  Json out = Json::object();
  // Only the latest request counts, and null means none was made. The cast turns the proxy that
  // vector<bool> returns into a plain bool.
  out["asked"] = asked.empty() ? Json(nullptr) : Json(static_cast<bool>(asked.back()));
  out["bounces"] = flags_to_json(record->bounces());
  return out;
}

Json awake_report(const HostRecord* record) {
  if (!record) return nullptr;
  auto changes = record->awake_changes();
  Json out = Json::object();
  // Without any recorded change the state counts as not awake; after on, off, on it is true.
  out["now"] = !changes.empty() && changes.back();
  out["changes"] = flags_to_json(changes);
  return out;
}

Json bounds_to_json(const std::optional<Bounds>& b) {
  if (!b) return nullptr;
  Json out = Json::object();
  out["x"] = b->x;
  out["y"] = b->y;
  out["width"] = b->width;
  out["height"] = b->height;
  return out;
}

// Takes either [x, y, width, height] or an object with those keys, so [10, 20, 300, 200] and its
// object form give the same bounds. Only the shape and the number type are checked, further object
// keys are ignored, and the first problem found ends the reading.
Result<Bounds> bounds_from_json(const Json& j) {
  static const char* const kKeys[] = {"x", "y", "width", "height"};
  double v[4] = {0, 0, 0, 0};
  if (j.is_array()) {
    if (j.size() != 4) return fail("invalid length " + std::to_string(j.size()) + ", expected 4 numbers");
    for (size_t i = 0; i < 4; ++i) {
      if (!j[i].is_number()) return fail("invalid type: " + std::string(j[i].type_name()) + ", expected a number");
      v[i] = j[i].get<double>();
    }
  } else if (j.is_object()) {
    // Keys are tried in the order of kKeys, so an object holding only "y" is reported as missing
    // "x".
    for (size_t i = 0; i < 4; ++i) {
      auto it = j.find(kKeys[i]);
      if (it == j.end()) return fail(std::string("missing field `") + kKeys[i] + "`");
      if (!it->is_number()) return fail("invalid type: " + std::string(it->type_name()) + ", expected a number");
      v[i] = it->get<double>();
    }
  } else {
    return fail("invalid type: " + std::string(j.type_name()) + ", expected bounds");
  }
  return Bounds{v[0], v[1], v[2], v[3]};
}

Json pixel_to_json(const std::optional<std::array<uint8_t, 3>>& rgb) {
  if (!rgb) return nullptr;
  return Json::array({(*rgb)[0], (*rgb)[1], (*rgb)[2]});
}

// The three places are fixed: bounds that are absent become null instead of shortening the array.
Json maximize_to_json(bool maximized, const std::optional<Bounds>& bounds, const std::optional<Bounds>& normal) {
  return Json::array({maximized, bounds_to_json(bounds), bounds_to_json(normal)});
}

Json path_lists_to_json(const std::optional<std::vector<std::vector<std::string>>>& lists) {
  // No list at all is null, while a present but empty one is [].
  if (!lists) return nullptr;
  Json out = Json::array();
  for (const auto& list : *lists) out.push_back(strings_to_json(list));
  return out;
}

Json strings_to_json(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const auto& t : texts) out.push_back(utf8_lossy(t));
  return out;
}

Json flags_to_json(const std::vector<bool>& flags) {
  Json out = Json::array();
  for (bool f : flags) out.push_back(f);
  return out;
}

// Refuses a path that is not UTF-8 instead of replacing bytes, since a changed path would name a
// different file.
Result<Json> path_to_json(const std::string& path) {
  if (!is_valid_utf8(path)) return fail("path contains invalid UTF-8 characters");
  return Json(path);
}

Result<Json> optional_path_to_json(const std::optional<std::string>& path) {
  // No path is a valid answer here and becomes null, not an error.
  if (!path) return Json(nullptr);
  return path_to_json(*path);
}

Json tray_record_report(const HostRecord* record) {
  if (!record) return nullptr;
  Json icons = Json::array();
  // Each picture is represented by its byte count and flag; the picture itself is not kept.
  for (const auto& [bytes, flag] : record->tray_icons()) icons.push_back(Json::array({bytes, flag}));
  Json out = Json::object();
  out["icons"] = std::move(icons);
  out["tooltip"] = optional_text(record->tray_tooltip());
  return out;
}

}  // namespace wd
