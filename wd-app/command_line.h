// The command line as start-up reads it, and the two process-wide flags start-up sets: whether
// "main" is to be shown, and whether closing "main" hides it instead of quitting.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace wd {

// This process's arguments, its own path first (from /proc/self/cmdline).
std::vector<std::string> read_command_line();

// The arguments start-up and the hand-off read; read_command_line() until a test sets them.
void set_command_line(std::vector<std::string> args);
std::vector<std::string> command_line();

// True when an argument, the program's path included, is exactly "--hidden".
bool has_hidden_flag(const std::vector<std::string>& args);

// Every argument after the program's path that does not begin with "-" and names an existing
// file or folder, in order, made absolute against this process's working folder: a running
// copy that receives them never resolves them against its own.
std::vector<std::string> start_paths(const std::vector<std::string>& args);

std::atomic<bool>& show_main_flag();
std::atomic<bool>& hide_main_on_close_flag();

}  // namespace wd
