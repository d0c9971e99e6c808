// FakeSystem: the system services of self-test mode and tests. Nothing is opened, started,
// shown or put on the real clipboard: every operation writes down what would have happened;
// trash moves the file into a folder "trash" of the test folder. Texts recorded in JSON that
// are not UTF-8 (Linux paths may hold any bytes) are written with U+FFFD in place of bad bytes.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wd-core/json.h"
#include "wd-core/system_services.h"

namespace wd {

struct ClipboardEmpty {};
struct ClipboardText { std::string text; };
struct ClipboardImage { std::string png; };
struct ClipboardFiles { std::vector<std::string> paths; };
struct ClipboardHiddenText { std::string text; };
struct ClipboardHtml { std::string text, html; };
using ClipboardContent =
    std::variant<ClipboardEmpty, ClipboardText, ClipboardImage, ClipboardFiles, ClipboardHiddenText, ClipboardHtml>;

struct Notice {
  std::string title, body;
};

class FakeSystem final : public SystemServices {
 public:
  static constexpr TypeId kTypeId{0x7465737473797374ull, 0x66616b6573797331ull};

  explicit FakeSystem(std::filesystem::path trash_folder) : trash_folder_(std::move(trash_folder)) {}

  TypeId type_id() const override { return kTypeId; }
  Result<void> trash(const std::string& path) override;
  void reveal(const std::string& path, std::function<void(Result<void>)> done) override;
  Result<void> open(const std::string& path) override;
  Result<void> open_url(const std::string& link) override;
  Result<void> run(const std::string& program, const std::vector<std::string>& args) override;
  Result<void> copy_text(const std::string& text) override;
  Result<void> copy_image(const std::string& picture_bytes) override;
  Result<void> copy_files(const std::vector<std::string>& paths) override;
  void notify(const std::string& title, const std::string& body) override;
  std::optional<std::string> read_text() override;
  Result<void> copy_hidden_text(const std::string& text) override;
  Result<void> clear_clipboard() override;
  Result<void> copy_html(const std::string& plain_text, const std::string& html) override;
  bool starts_at_login() override;
  Result<void> set_start_at_login(bool on, const std::vector<std::string>& args) override;

  // The harness's side.
  std::vector<Json> opened() const;
  std::vector<Notice> notices() const;
  ClipboardContent clipboard() const;
  // When set, copy_text fails as a clipboard held by another program does.
  void set_clipboard_fails(bool fails);
  // When set, open_url fails with this text (tests of a refused link).
  void set_open_url_error(std::optional<std::string> text);
  // When set, reveal and opening a folder fail as on a desktop without a file manager.
  void set_no_file_manager(bool none);
  const std::filesystem::path& trash_folder() const { return trash_folder_; }

 private:
  void record(Json entry);
  void set_clip(ClipboardContent c);

  const std::filesystem::path trash_folder_;
  mutable std::mutex opened_m_, clip_m_, notices_m_, login_m_;
  std::vector<Json> opened_;
  ClipboardContent clip_;
  bool clip_fails_ = false;
  std::optional<std::string> open_url_error_;
  std::atomic<bool> no_file_manager_{false};
  std::vector<Notice> notices_;
  std::optional<std::vector<std::string>> login_args_;
};

}  // namespace wd
