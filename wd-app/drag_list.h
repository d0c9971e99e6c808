// What dragging files out of a window carries: the file URIs of the paths that name existing
// files or folders, in order; other paths are left out.
#pragma once

#include <string>
#include <vector>

namespace wd {

std::vector<std::string> drag_file_uris(const std::vector<std::string>& paths);

}  // namespace wd
