// The four interfaces the updater's core is written against, so that it never talks to the
// network, the operating system or the app directly. Every implementation is shared by the
// updater's tasks for the program's life and may be called from any runtime thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wd-core/async/task.h"
#include "wd-core/json.h"
#include "wd-updates/errors.h"
#include "wd-updates/feed.h"

namespace wd {

// Either a value or an UpdateError.
template <class T>
struct [[nodiscard]] UpdateOutcome {
  std::optional<T> value;
  UpdateError error;
  bool ok() const { return value.has_value(); }
  static UpdateOutcome good(T v) { return UpdateOutcome{std::move(v), {}}; }
  static UpdateOutcome bad(UpdateError e) { return UpdateOutcome{std::nullopt, std::move(e)}; }
};

struct Done {};
using UpdateResult = UpdateOutcome<Done>;
inline UpdateResult update_ok() { return UpdateResult::good(Done{}); }
inline UpdateResult update_fail(UpdateErrorCode code, std::string message) {
  return UpdateResult::bad(update_error(code, std::move(message)));
}

// Bytes written so far in; true to go on, false to stop. Lent for the length of one download.
using DownloadProgressFn = std::function<bool(uint64_t bytes)>;

class UpdateNet {
 public:
  virtual ~UpdateNet() = default;
  // The version file's text (UTF-8, at most 65,536 bytes).
  virtual Task<UpdateOutcome<std::string>> fetch_version_file(std::string address) = 0;
  // Nothing when the complete, tested installer is at `destination` (its folder exists).
  virtual Task<UpdateResult> download(UpdateFeed feed, std::filesystem::path destination,
                                      DownloadProgressFn progress) = 0;
};

struct PlatformNames {
  std::string version_file;    // "latest.yml"
  std::string installer_ending;  // ".exe"; empty for a platform that never downloads one
};

class UpdatePlatform {
 public:
  virtual ~UpdatePlatform() = default;
  virtual PlatformNames names() const = 0;
  // None, or why this copy cannot install ("dev", "platform").
  virtual std::optional<std::string> cant_install_reason() const = 0;
  virtual Task<UpdateResult> inspect_installer(std::filesystem::path installer, UpdateFeed feed) = 0;
  virtual Task<UpdateResult> start_swap(std::filesystem::path installer) = 0;
  virtual void call_off(const std::string& version) = 0;
};

struct ProgramCommand {
  std::string program;  // a name looked up on PATH, or a path
  std::vector<std::string> arguments;
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // The JSON object the program wrote as its first output line when its "ok" is true.
  virtual Task<std::optional<Json>> run(ProgramCommand command, std::chrono::nanoseconds limit) = 0;
  // True when the program started; it outlives this program.
  virtual bool spawn_detached(const ProgramCommand& command) = 0;
};

enum class AutoCheck { off, on, unset };

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  virtual AutoCheck auto_check_setting() = 0;
  virtual void set_auto_check(bool on) = 0;
  virtual std::string busy_reason() = 0;  // empty when the app is not busy
  virtual void emit_changed(const Json& state) = 0;
  virtual Task<bool> before_quit() = 0;  // true: the app may quit
  virtual void quit() = 0;
  virtual void clear_quitting() = 0;
};

// The state with "app" and "host" appended after its last key.
Json add_app_and_host(const std::string& app, const std::string& host, Json state);

}  // namespace wd
