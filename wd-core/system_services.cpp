/*
 * Checks only the scheme of a link; what follows the colon isn't looked at.
 */
#include "wd-core/system_services.h"

namespace wd {

Result<void> check_link(const std::string& link) {
  size_t colon = link.find(':');
  // A one-letter scheme fails: "c:/x" has its colon at index 1.
  bool ok = colon != std::string::npos && colon >= 2;
  for (size_t i = 0; ok && i < colon; ++i) {
    char c = link[i];
    ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
  }
  if (!ok) return fail(link + " isn't a link.");
  return {};
}

}  // namespace wd
