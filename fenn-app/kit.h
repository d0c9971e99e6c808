// The few services of the application kit that the store and the media files use: whole-file
// writes, JSON text repair, free folder names, the log, and the file server's type table.
// Thin forwards to wd-core and wd-app, so the store reads in its own words.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "wd-core/result.h"

namespace fenn::kit {

// Writes the bytes to "<name>.tmp-<pid>-<8 hex>" beside the file (parents made first), fsyncs
// it and renames it over the file; a rename refused as busy or denied is tried again after 40,
// 80, 120, 160 and 200 ms. With sync_folder the folder's entry is fsynced too, so the new name
// survives a power cut. On failure the temporary file is removed and the failed step's os error
// is given (os_errno set).
enum class FolderSync { No, Yes };
wd::Result<void> write_atomically(const std::filesystem::path& path, std::string_view bytes,
                                  FolderSync sync = FolderSync::No);

// Invalid UTF-8 becomes U+FFFD and a \u escape of an unpaired UTF-16 surrogate becomes \ufffd.
std::string json_repair(std::string_view bytes);

// Creates <folder>/<base>, or <base>-2 ... <base>-999 while the name exists; any other error at
// once; "Too many folders named {} in {}." when all 999 are taken.
wd::Result<std::filesystem::path> free_name(const std::filesystem::path& folder, std::string_view base);

// "[tag] message" on standard error (and the kit's ring of recent lines).
void log_line(std::string_view tag, std::string_view message);

// Whether the pages' file server has a media type for the path's ending.
bool has_mime_type(const std::filesystem::path& path);

// strerror + " (os error N)".
std::string os_error_text(int code);

}  // namespace fenn::kit
