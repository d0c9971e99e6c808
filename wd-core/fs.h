// Whole-file reads and writes that never leave a half-written file, and path helpers.
// An operating-system failure answers an Error whose os_errno is set (see result.h).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "wd-core/result.h"

namespace wd {

// The path's text for messages and JSON: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);
// The path with the suffix appended to its whole file name ("settings.json" + ".bak").
std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view suffix);

// The whole file; a missing file fails with os_errno ENOENT.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// Writes bytes so that the file at `path` is either the old one or the new one:
// parents made, "<path>.tmp-<pid>-<8 hex>" created new, written, fsynced, renamed over the path
// (a rename refused as denied or busy is tried again after 40, 80, 120, 160 and 200 ms). With
// FolderSync::yes the folder is fsynced after the rename so the new name survives a power cut.
// A failure removes the temporary file and leaves the old file as it was.
enum class FolderSync { no, yes };
Result<void> write_atomically(const std::filesystem::path& path, std::string_view bytes,
                              FolderSync sync = FolderSync::no);

// The name write_atomically uses for its temporary file (exposed for tidying and tests).
std::filesystem::path temp_name_for(const std::filesystem::path& path);

}  // namespace wd
