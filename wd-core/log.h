// The log writer: "[tag] message" lines on standard error, also kept in a process-wide ring of
// the 500 most recent lines (no line end, no time stamp, no level) that the self-test reads.
// Any thread may write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wd {

inline constexpr size_t kLogRingLines = 500;

// Writes one line; the message is written unchanged (line feeds included).
void log_line(std::string_view tag, std::string message);
void log_str(std::string_view tag, std::string_view message);
// A copy of the ring, oldest first.
std::vector<std::string> log_snapshot();

}  // namespace wd
