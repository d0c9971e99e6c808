// Listing one folder so that an entry the system can't read is passed over rather than ending
// the listing: the project scan and the cache tidy both go on past a bad entry.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenn {

// How a folder's next entry is read: readdir(3); tests put a failing reader here.
inline dirent* (*read_folder_entry)(DIR*) = ::readdir;

// The names of the folder's entries ("." and ".." left out) in the order the system lists them,
// or none when the folder can't be opened. A failed read is passed over (and logged under
// log_tag unless it is empty); eight failures in a row end the listing, so a broken folder can't
// hold it forever.
std::optional<std::vector<std::string>> folder_entry_names(const std::filesystem::path& folder,
                                                           std::string_view log_tag);

}  // namespace fenn
