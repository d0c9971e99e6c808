#include "wd-core/linux/linux_system.h"

#include <gio/gio.h>

#include <filesystem>

#include "wd-core/log.h"

namespace wd {

namespace {

constexpr const char* kNotYet = "That isn't available on this system yet.";

// Opens a URI with the program the desktop has for it.
Result<void> launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = error && error->message ? error->message : "The system didn't answer.";
  if (error) g_error_free(error);
  return fail(text);
}

class LinuxSystem final : public SystemServices {
 public:
  static constexpr TypeId kTypeId{0x6c696e7578737973ull, 0x74656d0000000001ull};
  TypeId type_id() const override { return kTypeId; }

  Result<void> trash(const std::string&) override { return fail(kNotYet); }
  void reveal(const std::string&) override { log_str("reveal", kNotYet); }

  Result<void> open(const std::string& path) override {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(path), ec) && !ec) return fail(path + " isn't there any more.");
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(path, ec).c_str(), nullptr, nullptr);
    if (!uri) return fail(path + " isn't there any more.");
    std::string u(uri);
    g_free(uri);
    return launch_uri(u);
  }

  Result<void> open_url(const std::string& link) override {
    WD_TRY_VOID(check_link(link));
    return launch_uri(link);
  }

  Result<void> run(const std::string&, const std::vector<std::string>&) override { return fail(kNotYet); }
  Result<void> copy_text(const std::string&) override { return fail(kNotYet); }
  Result<void> copy_image(const std::string&) override { return fail(kNotYet); }
  Result<void> copy_files(const std::vector<std::string>& paths) override {
    if (paths.empty()) return fail("Nothing to copy.");
    return fail(kNotYet);
  }
  void notify(const std::string&, const std::string&) override { log_str("notify", kNotYet); }
  std::optional<std::string> read_text() override { return std::nullopt; }
  Result<void> copy_hidden_text(const std::string&) override { return fail(kNotYet); }
  Result<void> clear_clipboard() override { return fail(kNotYet); }
  Result<void> copy_html(const std::string&, const std::string&) override { return fail(kNotYet); }
  bool starts_at_login() override { return false; }
  Result<void> set_start_at_login(bool, const std::vector<std::string>&) override { return fail(kNotYet); }
};

}  // namespace

std::shared_ptr<SystemServices> new_linux_system() { return std::make_shared<LinuxSystem>(); }

}  // namespace wd
