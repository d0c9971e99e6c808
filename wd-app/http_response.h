// One answer to a web view's request on the program's own scheme or the loopback file server.
// Every answer is made by asset_response_headers, so all carry the same caching and sniffing rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wd {

using HttpHeader = std::pair<std::string, std::string>;

// A whole file to send from the open file in pieces, never held in memory whole: a media
// element asks for a file without a range first, and a file may be many gigabytes.
struct FileBody {
  FileBody(int fd, uint64_t length) : fd(fd), length(length) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  const int fd;           // owned; read with pread, so pieces may be read on any thread
  const uint64_t length;  // the size when the request was answered: the Content-Length sent
};

struct HttpResponse {
  int status = 200;
  std::vector<HttpHeader> headers;  // in sending order; Content-Type first when present
  std::string body;                 // bytes
  std::shared_ptr<FileBody> file;   // instead of `body`: a whole local file, sent as it is read

  // The value of the first header with this name (names compared without case), or nullptr.
  const std::string* header(std::string_view name) const;
};

// Whether every byte is visible ASCII (32..126) or a tab.
bool is_valid_header_value(std::string_view value);

// Status, Content-Type, Cache-Control "no-cache", X-Content-Type-Options "nosniff", then `extra`
// in order, then the body. Any value that is not a valid header value (the content type included)
// turns the whole answer into an empty 200 with no headers and no body.
HttpResponse asset_response_headers(int status, std::string_view content_type, std::string body,
                                    std::vector<HttpHeader> extra = {});

}  // namespace wd
