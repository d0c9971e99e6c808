// Names of projects and of the files and folders made from them, and the time texts
// written inside project documents. Pure functions: no file system, no shared state.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fenn {

// Trimmed, control characters dropped, at most 120 code points; "New video" when empty.
std::string clean_project_name(std::string_view name);

// A file name holds at most 255 bytes. A name part is cut to this many bytes (on a character
// boundary), so that a stamp, "-999", an ending and a temporary suffix such as ".part" or
// ".tmp-<pid>-<8 hex>" still fit. Only names of many 4-byte characters (emoji) are cut.
inline constexpr std::size_t kMostNameBytes = 200;

// A file-name part, for project folders, saved frames and exports alike: control characters
// and / \ : * ? " < > | become blanks, white-space runs one blank, at most 60 code points and
// kMostNameBytes bytes of UTF-8, blanks and full stops trimmed; `fallback` when nothing is left.
std::string sanitise_file_name(std::string_view name, std::string_view fallback);

struct FolderName {
  std::string stamp;  // 13 characters, "%Y%m%d-%H%M"
  std::string rest;   // what follows, leading white space skipped; may be empty
};
// A folder name that starts with a stamp; none otherwise.
std::optional<FolderName> split_folder_name(std::string_view name);

// RFC 3339 in UTC with exactly three fraction digits and "Z": 2025-03-04T10:20:30.123Z.
std::string rfc3339_text(std::chrono::system_clock::time_point t);
std::string rfc3339_now();
// Parses an RFC 3339 time (any offset, any number of fraction digits); none when it isn't one.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// Local-time stamps of folder and file names: "%Y%m%d-%H%M" and "%Y%m%d-%H%M%S".
std::string stamp_minutes_at(std::chrono::system_clock::time_point t);
std::string stamp_seconds_at(std::chrono::system_clock::time_point t);

}  // namespace fenn
