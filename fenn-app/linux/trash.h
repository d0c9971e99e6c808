// The trash of the desktop (GIO's g_file_trash): the Linux form of the system services' trash.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fenn {

// Moves the path, a folder with everything in it, to the user's trash. Nothing on success, else
// a finished sentence: "{} isn't there any more." for a path that is gone, else GIO's message.
// Trashing needs a trash on the same file system (tmpfs has none).
std::optional<std::string> trash_with_gio(const std::filesystem::path& path);

}  // namespace fenn
