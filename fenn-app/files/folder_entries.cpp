/*
 * Lists a folder by calling read_folder_entry until it gives null, and uses errno to tell the end
 * of the listing from a failed read.
 */
#include "fenn-app/files/folder_entries.h"

#include <cerrno>

#include <fmt/format.h>

#include "fenn-app/kit.h"

namespace fenn {

std::optional<std::vector<std::string>> folder_entry_names(const std::filesystem::path& folder,
                                                           std::string_view log_tag) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  constexpr int kMostFailuresInARow = 8;
  int failures = 0;
  std::vector<std::string> names;
  while (true) {
    // The end of the listing leaves errno as it was, so a stale value would make it look like a
    // failure.
    errno = 0;
    const dirent* entry = read_folder_entry(dir);
    if (!entry) {
      if (errno == 0) break;
      if (!log_tag.empty())
        kit::log_line(log_tag, fmt::format("a folder entry couldn't be read: {}", kit::os_error_text(errno)));
      // Seven failures followed by a good read start again from 0; the eighth in a row ends the
      // listing with the names gathered so far.
      if (++failures == kMostFailuresInARow) break;
      continue;
    }
    failures = 0;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace fenn
