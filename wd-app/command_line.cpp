/*
 * Splits the process's own argument list, or takes one set beforehand, and finds in it the hidden
 * flag and the paths to open. The set list is shared under a mutex and the two start-up flags are
 * atomics, so threads can use them without further locking.
 */
#include "wd-app/command_line.h"

#include <filesystem>
#include <mutex>
#include <optional>

#include "wd-core/fs.h"

namespace wd {

namespace {

std::mutex g_args_m;
std::optional<std::vector<std::string>> g_args;

}  // namespace

std::vector<std::string> read_command_line() {
  auto bytes = read_file_bytes("/proc/self/cmdline");
  std::vector<std::string> out;
  if (!bytes) return out;
  const std::string& s = *bytes;
  size_t start = 0;
  while (start < s.size()) {
    // Each argument ends in a NUL, so an empty one is kept: "a\0\0b\0" gives "a", "" and "b".
    size_t end = s.find('\0', start);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

void set_command_line(std::vector<std::string> args) {
  std::lock_guard lock(g_args_m);
  g_args = std::move(args);
}

std::vector<std::string> command_line() {
  {
    // The lock covers only the copy; the file read below runs without it.
    std::lock_guard lock(g_args_m);
    if (g_args) return *g_args;
  }
  return read_command_line();
}

bool has_hidden_flag(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--hidden") return true;
  }
  return false;
}

std::vector<std::string> start_paths(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] == '-') continue;
    std::error_code ec;
    std::filesystem::path p(a);
    if (!std::filesystem::exists(p, ec)) continue;
    auto abs = std::filesystem::absolute(p, ec);
    out.push_back(ec ? a : abs.string());  // not normalised: "link/.." is not the parent
  }
  return out;
}

std::atomic<bool>& show_main_flag() {
  // Stays true until start-up stores otherwise.
  static std::atomic<bool> flag{true};
  return flag;
}

std::atomic<bool>& hide_main_on_close_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace wd
