/*
 * Scans the headers in order; the returned pointer lies inside this request and lasts only as
 * long.
 */
#include "wd-app/responder.h"

#include <strings.h>

namespace wd {

const std::string* ProtocolRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return &v;
  }
  return nullptr;
}

}  // namespace wd
