#include "wd-app/file_server.h"

#include <sys/random.h>

#include "wd-app/file_urls.h"

namespace wd {

std::string new_file_server_key() {
  unsigned char raw[32];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char c : raw) {
    key.push_back(digits[c >> 4]);
    key.push_back(digits[c & 15]);
  }
  return key;
}

HttpResponse answer_file_server_request(const FileServerRequest& request, std::string_view key,
                                        std::string_view page_origin, const FileAllowed& allowed) {
  std::string prefix = "/" + std::string(key) + "/__file/";
  bool keyed = !key.empty() && request.path.size() >= prefix.size() && request.path.substr(0, prefix.size()) == prefix;
  // A page of another origin never reads these files, even with a leaked address.
  bool foreign = request.origin && *request.origin != page_origin;
  if (!keyed || foreign) return asset_response_headers(403, "text/plain", {});

  HttpResponse r;
  if (request.method != "GET" && request.method != "HEAD") {
    r = asset_response_headers(405, "text/plain", {});
  } else if (auto decoded = percent_decode_text(request.path.substr(prefix.size()))) {
    r = serve_local_file(allowed, *decoded, request.range);
  } else {
    r = asset_response_headers(404, "text/plain", {});
  }
  if (!r.headers.empty()) r.headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
  return r;
}

}  // namespace wd
