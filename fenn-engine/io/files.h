// Checks every reader makes before it opens a file, and the once-per-process start of the media
// libraries.
#pragma once

#include <string_view>

#include "fenn-engine/io/result.h"

namespace fenn {

// Success when the path (links followed) names an existing regular file; otherwise Missing with
// the file's name. A folder is Missing too.
Status require_file(std::string_view path);

// Starts the media libraries once per process (quiet logging); every later call gives a copy of
// the first outcome. Failures carry the step words "starting the media libraries".
Status ensure_media();

}  // namespace fenn
