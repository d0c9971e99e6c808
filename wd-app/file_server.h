// The loopback file server: local files for the pages' media elements, which cannot load from
// the program's own scheme. Bound to 127.0.0.1 on a port the system picks; every address
// carries a random per-run key: http://127.0.0.1:<port>/<key>/__file/<encoded path>.
// Runs on a thread and main context of its own (the body is in linux/file_server.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wd-app/http_response.h"
#include "wd-app/page_server.h"
#include "wd-core/result.h"

namespace wd {

// One request as the server sees it; pure, so the rules are tested without sockets.
struct FileServerRequest {
  std::string_view method;
  std::string_view path;  // still percent-encoded, without the query
  std::optional<std::string_view> origin;
  std::optional<std::string_view> range;
};

// Bytes sent per piece of a whole file; the server reads at most two pieces ahead of the socket.
inline constexpr uint64_t kFilePieceBytes = 262'144;

struct FileServerAnswer {
  HttpResponse response;            // status and headers; the body is empty when `file` is set
  std::shared_ptr<FileBody> file;   // a whole file (200 without a range, GET or HEAD)
};

// 403 without the key (or from an origin other than the page origin), 405 for methods other
// than GET and HEAD, else the local-file answer, with Access-Control-Allow-Origin = page origin.
// A range is answered with its bytes (at most kMaxRangeBytes); a whole file as a FileBody.
FileServerAnswer answer_file_server_request(const FileServerRequest& request, std::string_view key,
                                            std::string_view page_origin, const FileAllowed& allowed);

// 32 random bytes as 64 lower-case hex digits.
std::string new_file_server_key();

class LocalFileServer {
 public:
  // Starts the thread and binds; answers the error text when it cannot listen.
  static Result<std::unique_ptr<LocalFileServer>> start(FileAllowed allowed, std::string page_origin);
  ~LocalFileServer();  // stops the thread and closes the socket
  LocalFileServer(const LocalFileServer&) = delete;
  LocalFileServer& operator=(const LocalFileServer&) = delete;

  uint16_t port() const;
  const std::string& key() const;
  // "http://127.0.0.1:<port>/<key>": the base of path_to_page_url.
  std::string base() const;

  struct Impl;

 private:
  explicit LocalFileServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace wd
