// The page and local-file server: answers every request on the program's scheme that is not a
// channel call, and every request the loopback file server lets through. Pure: no GTK, no sockets;
// callers run it on the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wd-app/http_response.h"
#include "wd-app/page_set.h"

namespace wd {

// Decides on a canonical path whether pages may load that local file (the core's FileAccess).
using FileAllowed = std::function<bool(const std::string& canonical_path)>;

// Largest range answer: 2 MiB, so no answer grows with the file.
inline constexpr uint64_t kMaxRangeBytes = 2'097'152;

struct PageRequest {
  std::string_view method;
  std::string_view uri;  // full URI ("ostra-fenn://localhost/index.html?x=1") or a bare path
  std::optional<std::string_view> range;  // the Range header's value, when present
};

// The path of a URI without query or fragment; "" counts as "/".
std::string uri_path(std::string_view uri);

// Content-Type of a page file by the text after its last "." (case counts).
std::string_view page_mime_type(std::string_view name);

// The ending of a path's file name: text after the last "." of the last component. None for a
// path without a file name, "..", a name without ".", a name whose only "." is first, non-UTF-8.
std::optional<std::string> file_ending(std::string_view path);

// Content-Type of a local file by its ending (ASCII lowered); none: the file is never served.
std::optional<std::string_view> mime_type_for(std::string_view path);

// One byte range to answer, both ends inclusive, capped at kMaxRangeBytes; none means 416.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
};
std::optional<ByteRange> parse_range(std::string_view value, uint64_t file_len);

// The canonical path a decoded "/__file/" path stands for when pages may load it, else none.
std::optional<std::string> resolve_file_url_path(const FileAllowed& allowed, std::string_view decoded);

// A local file's answer: 200 whole, 206 a range, 416 a range that can't be given, 404 otherwise.
// A whole file comes as the open file (`file`), never read into memory here.
HttpResponse serve_local_file(const FileAllowed& allowed, std::string_view decoded_path,
                              std::optional<std::string_view> range);

// The whole server: 405 for methods other than GET and HEAD, "/__file/" paths, page files, 404.
// `local_file_origin` ("http://127.0.0.1:<port>", empty for none) is where the loopback file
// server answers; HTML pages' "blob: file:" source lists (img-src, media-src) also get it, as
// the pages' rules name "file:" for local files and those come from that origin here, and so
// does "connect-src 'self'": that one port, never every loopback port.
HttpResponse serve_page_or_file(const PageRequest& request, const PageSet& pages,
                                const FileAllowed& allowed, std::string_view local_file_origin = {});

// "http://127.0.0.1:<port>" of a base "http://127.0.0.1:<port>/<key>"; empty when the base is
// not an http address.
std::string origin_of_base(std::string_view base);

}  // namespace wd
