// The program's page files, stored in the program image at build time (see CMakeLists.txt here).
#pragma once

#include <span>

#include "wd-app/page_set.h"

namespace renderer {

// Every page file, in name order: "index.html", "shell/shim.js", ...
std::span<const wd::PageFile> page_table();

}  // namespace renderer
