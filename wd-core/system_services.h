// SystemServices: the operating system's own services (trash, reveal, open, links, starting a
// program, the clipboard, notifications, start at login), in this fixed order. Failure texts
// are whole sentences shown to the person as they stand. The Linux implementation lives in
// linux/; self-test mode and tests use testing/fake_system.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wd-core/result.h"

namespace wd {

// An implementation's identity (128 bits), so the self-test can recognise its own.
using TypeId = std::array<uint64_t, 2>;

class SystemServices {
 public:
  virtual ~SystemServices() = default;
  virtual TypeId type_id() const = 0;
  virtual Result<void> trash(const std::string& path) = 0;
  // Shows the file in the desktop's file manager. Returns at once: the work goes on on a thread of
  // its own, which hands `done` nothing, or a sentence for the person when no file manager
  // answered. `done` may be called on that thread, or at once by an implementation that waits for
  // nothing.
  virtual void reveal(const std::string& path, std::function<void(Result<void>)> done) = 0;
  virtual Result<void> open(const std::string& path) = 0;
  virtual Result<void> open_url(const std::string& link) = 0;
  virtual Result<void> run(const std::string& program, const std::vector<std::string>& args) = 0;
  virtual Result<void> copy_text(const std::string& text) = 0;
  virtual Result<void> copy_image(const std::string& picture_bytes) = 0;
  virtual Result<void> copy_files(const std::vector<std::string>& paths) = 0;
  virtual void notify(const std::string& title, const std::string& body) = 0;  // failures only logged
  virtual std::optional<std::string> read_text() = 0;
  virtual Result<void> copy_hidden_text(const std::string& text) = 0;
  virtual Result<void> clear_clipboard() = 0;
  virtual Result<void> copy_html(const std::string& plain_text, const std::string& html) = 0;
  virtual bool starts_at_login() = 0;
  virtual Result<void> set_start_at_login(bool on, const std::vector<std::string>& args) = 0;
};

// What reveal (and opening a folder) fail with when no file manager answers.
inline constexpr const char* kNoFileManager = "No file manager answered.";

// The scheme check every open_url makes: the first ":" at index 2 or later, and only ASCII
// letters, digits, "+", "-" and "." before it. Fails with "{link} isn't a link.".
Result<void> check_link(const std::string& link);

}  // namespace wd
