/*
 * Turns errno values into Error texts that keep the number beside the system's wording.
 */
#include "wd-core/result.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace wd {

Error os_error(int code) {
  std::string text = std::strerror(code);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return Error{text + " (os error " + std::to_string(code) + ")", code};
}

Error os_error_now(const std::string& what) {
  // Taken first, since the string work below may overwrite errno.
  int code = errno;
  Error e = os_error(code);
  if (!what.empty()) e.message = what + ": " + e.message;
  return e;
}

}  // namespace wd
