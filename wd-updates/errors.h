// The one failure record the updater's network and platform report: a message for the logs and
// a code whose word the update state shows in "error".
#pragma once

#include <string>
#include <string_view>

namespace wd {

// In their fixed order.
enum class UpdateErrorCode { offline, nofeed, failed, download, checksum, install, move, cantrun };

std::string_view code_word(UpdateErrorCode code);

struct UpdateError {
  std::string message;  // UTF-8, logged and reported unchanged
  UpdateErrorCode code = UpdateErrorCode::failed;
};

inline UpdateError update_error(UpdateErrorCode code, std::string message) {
  return UpdateError{std::move(message), code};
}

}  // namespace wd
