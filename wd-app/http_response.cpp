/*
 * Builds the answers given to web views, replacing one with a bad header value by an empty
 * default, and finds headers by name.
 */
#include "wd-app/http_response.h"

#include <strings.h>
#include <unistd.h>

namespace wd {

FileBody::~FileBody() { ::close(fd); }

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Equal sizes keep strncasecmp inside both strings, since a string_view needn't end in a zero
    // byte.
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return &v;
  }
  return nullptr;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    // CR and LF are below 32, so no value can begin a header line of its own.
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

HttpResponse asset_response_headers(int status, std::string_view content_type, std::string body,
                                    std::vector<HttpHeader> extra) {
  bool ok = is_valid_header_value(content_type);
  for (const auto& h : extra) ok = ok && is_valid_header_value(h.second);
  if (!ok) return HttpResponse{};
  HttpResponse r;
  r.status = status;
  r.headers.reserve(3 + extra.size());
  r.headers.emplace_back("Content-Type", std::string(content_type));
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // Appended without replacing: after an extra "Cache-Control", header() still returns the
  // "no-cache" set above.
  for (auto& h : extra) r.headers.push_back(std::move(h));
  r.body = std::move(body);
  return r;
}

}  // namespace wd
