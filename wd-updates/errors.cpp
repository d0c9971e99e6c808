/*
 * Maps each update error code to its fixed word with a plain switch.
 */
#include "wd-updates/errors.h"

namespace wd {

std::string_view code_word(UpdateErrorCode code) {
  switch (code) {
    case UpdateErrorCode::offline: return "offline";
    case UpdateErrorCode::nofeed: return "nofeed";
    case UpdateErrorCode::failed: return "failed";
    case UpdateErrorCode::download: return "download";
    case UpdateErrorCode::checksum: return "checksum";
    case UpdateErrorCode::install: return "install";
    case UpdateErrorCode::move: return "move";
    case UpdateErrorCode::cantrun: return "cantrun";
  }
  // Reached only for a value outside the enum, as each listed code returns above.
  return "failed";
}

}  // namespace wd
