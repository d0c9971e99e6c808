// HostRecord: what the host writes down in self-test mode instead of showing menus and dialogs,
// with the answers a test script queued for them, and the JSON reports the test commands read.
// Every operation takes the one lock for its one append, take or copy; none waits.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wd-app/host.h"
#include "wd-core/json.h"
#include "wd-core/result.h"

namespace wd {

struct FileWindow {
  std::string window;
  FileDialogOptions options;
};

struct PrintRecord {
  std::string window;
  PrintOptions options;
};

class HostRecord {
 public:
  // Host side.
  void record_awake(bool on);
  void record_dock(bool visible);
  void record_attention(bool critical);
  void record_drag(std::vector<std::string> paths);
  void record_print(std::string window, PrintOptions options);
  // A print in self-test mode: recorded and answered with the next queued answer (an error text,
  // or PDF bytes), else the blank one-page letter PDF; the PDF is stamped when the options hold a
  // footer.
  Result<std::string> print_pdf(std::string window, PrintOptions options);
  void record_tray_icon(size_t bytes, bool template_flag);
  void record_tray_tooltip(std::string text);
  std::optional<std::string> popup_menu(std::vector<MenuItem> items);
  std::optional<std::string> tray_menu(std::vector<MenuItem> items);
  void app_menu(const Json& menu);
  std::optional<std::string> choose_folder();
  std::optional<std::string> choose_file();
  std::optional<std::string> save_file(std::string window, FileDialogOptions options);
  std::vector<std::string> choose_files(std::string window, FileDialogOptions options);
  uint64_t ask(Question question);

  // Test side.
  void queue_pick(std::optional<std::string> id);
  void queue_choose_folder(std::optional<std::string> path);
  void queue_choose_file(std::optional<std::string> path);
  void queue_save_file(std::optional<std::string> path);
  void queue_choose_files(std::vector<std::string> paths);
  void queue_answer(uint64_t button);
  void queue_print(Result<std::string> answer);

  std::vector<std::vector<MenuItem>> menus() const;
  std::vector<FileWindow> file_windows() const;
  std::vector<PrintRecord> prints() const;
  std::vector<Question> questions() const;
  std::vector<bool> awake_changes() const;
  std::vector<bool> dock_requests() const;
  std::vector<bool> bounces() const;
  std::vector<std::vector<std::string>> drags() const;
  std::vector<std::pair<size_t, bool>> tray_icons() const;  // (the picture's byte count, the flag)
  std::optional<std::string> tray_tooltip() const;           // the last one

 private:
  template <class T>
  static T take_front(std::deque<T>& queue, T empty) {
    if (queue.empty()) return empty;
    T front = std::move(queue.front());
    queue.pop_front();
    return front;
  }

  mutable std::mutex m_;
  std::vector<std::vector<MenuItem>> menus_;
  std::deque<std::optional<std::string>> picks_;
  std::deque<std::optional<std::string>> folder_answers_;
  std::deque<std::optional<std::string>> file_answers_;
  std::deque<std::optional<std::string>> save_answers_;
  std::deque<std::vector<std::string>> choose_files_answers_;
  std::vector<FileWindow> file_windows_;
  std::vector<PrintRecord> prints_;
  std::vector<bool> awake_;
  std::vector<bool> dock_;
  std::vector<bool> attention_;
  std::deque<uint64_t> question_answers_;
  std::vector<Question> questions_;
  std::vector<std::vector<std::string>> drags_;
  std::deque<Result<std::string>> print_answers_;
  std::vector<std::pair<size_t, bool>> tray_icons_;
  std::optional<std::string> tray_tooltip_;
};

// The test side of a host in self-test mode: its record, and the few things the test commands
// ask of the real windows and screen. A host that is not one keeps no record.
class TestHostSide {
 public:
  virtual ~TestHostSide() = default;
  virtual std::shared_ptr<HostRecord> host_record() = 0;
  // {"protected","level","panel","keys","through"} for a window, or null (no native window, an
  // unknown label, or no answer from the user-interface thread in 10 s).
  virtual Json window_style_facts(const std::string& label) = 0;
  // The colour of one screen pixel, or none.
  virtual std::optional<std::array<uint8_t, 3>> screen_pixel(int32_t x, int32_t y) = 0;
  // A left click at (x, y) of the window's page (CSS pixels from its top left), through the
  // desktop's own input events, so the page sees a person's press; false without the window.
  virtual bool press(const std::string& label, double x, double y) = 0;
  // The real keep-awake change, past the recording.
  virtual void keep_awake_on_ui(bool on) = 0;
  // The real dock-icon change: this desktop has no dock icon, so nothing happens.
  virtual void dock_visible_on_ui(bool visible) = 0;
};

// The host's record, or null when the host keeps none.
std::shared_ptr<HostRecord> host_record_of(Host& host);
TestHostSide* test_side_of(Host& host);

// Reports; each null when there is no record.
Json menu_report(const std::vector<MenuItem>& rows);
Json menus_report(const HostRecord* record);
Json file_windows_report(const HostRecord* record);
Json printed_report(const HostRecord* record);
Json questions_report(const HostRecord* record);
Json dock_report(const HostRecord* record);
Json awake_report(const HostRecord* record);
// {"icons": [[bytes, flag], ...], "tooltip": the last tooltip or null}.
Json tray_record_report(const HostRecord* record);

// JSON builders for the reports and the test commands' replies.
Json bounds_to_json(const std::optional<Bounds>& b);
Result<Bounds> bounds_from_json(const Json& j);
Json pixel_to_json(const std::optional<std::array<uint8_t, 3>>& rgb);
Json maximize_to_json(bool maximized, const std::optional<Bounds>& bounds, const std::optional<Bounds>& normal);
Json path_lists_to_json(const std::optional<std::vector<std::vector<std::string>>>& lists);
Json strings_to_json(const std::vector<std::string>& texts);
Json flags_to_json(const std::vector<bool>& flags);
Result<Json> path_to_json(const std::string& path);
Result<Json> optional_path_to_json(const std::optional<std::string>& path);

}  // namespace wd
