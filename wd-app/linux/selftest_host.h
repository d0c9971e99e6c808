// The GTK host of self-test mode: the same windows and pages, with menus, dialogs and questions
// answered from the host record's queues instead of shown, and keep-awake, dock, attention, drag
// and print requests written down. Only the program's start-up makes one, and only in self-test
// mode.
#pragma once

#include "wd-app/linux/gtk_host.h"
#include "wd-app/selftest/host_record.h"

namespace wd {

class SelftestGtkHost final : public GtkHost, public TestHostSide {
 public:
  SelftestGtkHost(std::vector<WindowKind> kinds, PageTexts texts, bool web_view_flag, std::string scheme);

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
  void set_tray_icon(std::string png, bool template_flag) override;
  void set_tray_tooltip(const std::string& text) override;
  void request_attention(bool critical) override;
  Task<size_t> ask(std::optional<std::string> label, Question question) override;
  Task<bool> set_app_menu(std::string label, Json entries, std::optional<std::string> first_text,
                          std::optional<std::string> second_text) override;
  void drag_files(const std::string& label, std::vector<std::string> paths, std::string icon_path) override;
  std::optional<Bounds> tray_rect() override;
  Task<std::optional<std::string>> tray_menu(std::vector<MenuItem> rows) override;

  std::shared_ptr<HostRecord> host_record() override { return record_; }
  Json window_style_facts(const std::string& label) override;
  std::optional<std::array<uint8_t, 3>> screen_pixel(int32_t x, int32_t y) override;
  bool press(const std::string& label, double x, double y) override;
  void keep_awake_on_ui(bool on) override;
  void dock_visible_on_ui(bool visible) override;

 private:
  const std::shared_ptr<HostRecord> record_ = std::make_shared<HostRecord>();
};

}  // namespace wd
