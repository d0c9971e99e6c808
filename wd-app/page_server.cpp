/*
 * Answers a request either from the page set or from a file on disk, chosen by the path's prefix.
 * serve_page_or_file takes the path out of the URI; a "/__file/" path that decodes goes to
 * serve_local_file, and anything else is looked up as a page, whose text may be rewritten on the
 * way out. For a local file, resolve_file_url_path must accept the path before it is opened, and
 * parse_range then picks the bytes. The functions share no changing state; the permission check
 * and the page set come in as arguments.
 */
#include "wd-app/page_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "wd-app/file_urls.h"
#include "wd-core/utf8.h"

namespace wd {
namespace {

struct MimeRow {
  std::string_view ending;
  std::string_view type;
};

// Endings are compared as written, so rows need the exact case of the page names. The lookup skips
// the empty row, so a name ending in "." gets the octet-stream type.
constexpr std::array<MimeRow, 19> kPageTypes{{
    {"html", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
    {"", ""},
}};

// This table also decides which local files can be served at all: adding a row opens that ending
// to pages. Rows must be lower case, since mime_type_for lowers the ending before comparing.
constexpr std::array<MimeRow, 16> kFileTypes{{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"bmp", "image/bmp"},
    {"svg", "image/svg+xml"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"webm", "video/webm"},
    {"m4a", "audio/mp4"},
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
}};

HttpResponse plain(int status) { return asset_response_headers(status, "text/plain", {}); }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Going on after the inserted text matters when the new text contains the old one, as with
    // "blob: file:" below; searching it again would never end.
    pos += to.size();
  }
}

// An unsigned 64-bit decimal of one or more digits, nothing else.
std::optional<uint64_t> read_u64(std::string_view t) {
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + d against the limit without computing it. With v at 1844674407370955161, a
    // next digit of 5 just fits and 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string_view trim(std::string_view t) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  return t;
}

// Closes a descriptor on every way out, so the file is closed before the answer is given.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to count bytes from offset, looping because pread may return fewer than asked. On
// success out holds exactly the bytes read, which can be fewer than count, so callers must use its
// size.
bool read_at(int fd, uint64_t offset, uint64_t count, std::string& out) {
  out.resize(count);
  uint64_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // the file shrank: answer what is there
    done += static_cast<uint64_t>(n);
  }
  out.resize(done);
  return true;
}

}  // namespace

std::string uri_path(std::string_view uri) {
  std::string_view rest = uri;
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos &&
                                          rest.find_first_of("/?#") > scheme_end) {
    rest.remove_prefix(scheme_end + 3);
    size_t slash = rest.find_first_of("/?#");
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  size_t q = rest.find_first_of("?#");
  if (q != std::string_view::npos) rest = rest.substr(0, q);
  if (rest.empty()) return "/";
  return std::string(rest);
}

std::string_view page_mime_type(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ending = name.substr(dot + 1);
    for (const auto& row : kPageTypes) {
      if (!row.ending.empty() && row.ending == ending) return row.type;
    }
  }
  return "application/octet-stream";
}

std::optional<std::string> file_ending(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an ending: ".png" has none, while "a.b.png" has "png".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ending = name.substr(dot + 1);
  if (!is_valid_utf8(ending)) return std::nullopt;
  return std::string(ending);
}

std::optional<std::string_view> mime_type_for(std::string_view path) {
  auto ending = file_ending(path);
  if (!ending) return std::nullopt;
  for (char& c : *ending) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& row : kFileTypes) {
    if (row.ending == *ending) return row.type;
  }
  return std::nullopt;
}

// For a file of 1000 bytes, "bytes=-200" gives 800 to 999, "bytes=900-5000" gives 900 to 999, and
// "bytes=1000-" gives none.
std::optional<ByteRange> parse_range(std::string_view value, uint64_t len) {
  if (value.size() < 6 || value.substr(0, 6) != "bytes=") return std::nullopt;
  std::string_view spec = value.substr(6);
  // Only the first range of a list is used: "bytes=0-9,20-29" is read as 0 to 9. Without a comma,
  // substr takes the whole text.
  spec = trim(spec.substr(0, spec.find(',')));
  size_t dash = spec.find('-');
  // An empty file has no last byte; stopping here keeps the len - 1 below from wrapping.
  if (dash == std::string_view::npos || len == 0) return std::nullopt;
  std::string_view start_text = spec.substr(0, dash);
  std::string_view end_text = spec.substr(dash + 1);
  ByteRange r;
  if (start_text.empty()) {
    auto n = read_u64(end_text);
    if (!n || *n == 0) return std::nullopt;
    // A suffix longer than the file means the whole file, and the test avoids an unsigned wrap in
    // len - *n.
    r.start = *n >= len ? 0 : len - *n;
    r.end = len - 1;
  } else {
    auto start = read_u64(start_text);
    if (!start) return std::nullopt;
    r.start = *start;
    if (end_text.empty()) {
      r.end = len - 1;
    } else {
      auto end = read_u64(end_text);
      if (!end) return std::nullopt;
      r.end = std::min(*end, len - 1);
    }
  }
  // Also catches a start at or past the file's end, since end is at most len - 1 by now.
  if (r.end < r.start) return std::nullopt;
  // Both ends are inclusive, hence the - 1: "bytes=0-" on a file of 10,000,000 bytes gives 0 to
  // 2097151.
  r.end = r.start + std::min(r.end - r.start, kMaxRangeBytes - 1);  // no overflow near 2^64
  return r;
}

std::optional<std::string> resolve_file_url_path(const FileAllowed& allowed, std::string_view decoded) {
  // Only absolute paths: a relative one would depend on the program's working folder.
  if (decoded.empty() || decoded.front() != '/' || !mime_type_for(decoded)) return std::nullopt;
  std::string in(decoded);
  char buf[PATH_MAX];
  if (::realpath(in.c_str(), buf) == nullptr) return std::nullopt;
  std::string canonical(buf);
  // The ending is checked again because realpath follows links: "/a/pic.png" may lead to
  // "/a/notes.txt", which must not go out as an image.
  if (!mime_type_for(canonical)) return std::nullopt;
  // The permission check sees the canonical path, with links and ".." resolved, so it judges the
  // file that will be opened. With no check set, every file is refused.
  if (!allowed || !allowed(canonical)) return std::nullopt;
  return canonical;
}

HttpResponse serve_local_file(const FileAllowed& allowed, std::string_view decoded_path,
                              std::optional<std::string_view> range) {
  // A Range value that can't stand in a header is dropped, so the request is answered as if for
  // the whole file.
  if (range && !is_valid_header_value(*range)) range.reset();
  auto canonical = resolve_file_url_path(allowed, decoded_path);
  if (!canonical) return plain(404);
  std::string type(*mime_type_for(*canonical));
  std::vector<HttpHeader> extra;
  // An SVG can carry scripts; the sandbox policy stops them when it is opened as a document of its
  // own.
  if (type == "image/svg+xml") extra.emplace_back("Content-Security-Policy", "sandbox");

  std::string body;
  uint64_t len = 0;
  {
    Fd f;
    // O_NONBLOCK so a FIFO with a served ending cannot hold the thread; only regular files go on.
    f.fd = ::open(canonical->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (f.fd < 0) return plain(404);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return plain(404);
    len = static_cast<uint64_t>(st.st_size);
    if (!range) {
      // The open file goes out as it is read: memory stays flat whatever the file's size.
      extra.emplace_back("Accept-Ranges", "bytes");
      HttpResponse whole = asset_response_headers(200, type, {}, std::move(extra));
      // exchange leaves -1 in f, so ~Fd doesn't close the descriptor now held by the body. If the
      // answer has no headers, f keeps the descriptor and closes it on return.
      if (!whole.headers.empty()) whole.file = std::make_shared<FileBody>(std::exchange(f.fd, -1), len);
      return whole;
    }
    auto r = parse_range(*range, len);
    if (!r) {
      extra.emplace_back("Content-Range", "bytes */" + std::to_string(len));
      return asset_response_headers(416, type, {}, std::move(extra));
    }
    if (!read_at(f.fd, r->start, r->end - r->start + 1, body)) return plain(404);
    if (body.empty()) {  // the file shrank under us: nothing of the range is left
      extra.emplace_back("Content-Range", "bytes */" + std::to_string(len));
      return asset_response_headers(416, type, {}, std::move(extra));
    }
    // Counted from the bytes really read, so Content-Range fits the body even after a short read:
    // 50 bytes from 100 give "100-149".
    uint64_t end = r->start + body.size() - 1;
    extra.emplace_back("Accept-Ranges", "bytes");
    extra.emplace_back("Content-Range", "bytes " + std::to_string(r->start) + "-" + std::to_string(end) +
                                            "/" + std::to_string(len));
  }
  return asset_response_headers(206, type, std::move(body), std::move(extra));
}

std::string origin_of_base(std::string_view base) {
  constexpr std::string_view kHttp = "http://";
  if (base.substr(0, kHttp.size()) != kHttp) return {};
  // The search starts after the scheme so that its own slashes don't count. With no later slash,
  // the whole base is returned.
  size_t slash = base.find('/', kHttp.size());
  return std::string(base.substr(0, slash));
}

HttpResponse serve_page_or_file(const PageRequest& request, const PageSet& pages,
                                const FileAllowed& allowed, std::string_view local_file_origin) {
  if (request.method != "GET" && request.method != "HEAD") return plain(405);
  std::string path = uri_path(request.uri);
  constexpr std::string_view kFile = "/__file/";
  if (path.size() >= kFile.size() && path.compare(0, kFile.size(), kFile) == 0) {
    // The rest must decode to an absolute path, as "/__file/%2Fhome%2Fa.png" does to
    // "/home/a.png". If decoding fails, the path is tried as a page name below.
    if (auto decoded = percent_decode_text(std::string_view(path).substr(kFile.size()))) {
      return serve_local_file(allowed, *decoded, request.range);
    }
  }
  std::string_view name = path;
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  // Page names are matched against the raw path without its leading slashes; percent escapes are
  // not decoded here.
  auto content = pages.find(name);
  if (!content) return plain(404);
  std::string_view type = page_mime_type(name);
  std::string body(*content);
  // Scripts and style sheets are "text/" types too, so the app-region rewrite reaches them as well
  // as HTML. Text that isn't valid UTF-8 goes out untouched.
  if (type.substr(0, 5) == "text/" && is_valid_utf8(body)) {
    replace_all(body, "-webkit-app-region:", "--app-region:");
    if (type.substr(0, 9) == "text/html") {
      // Must run before the 'self' replacement below: a page with 'none' first becomes 'self' and
      // only then gets the file server's origin added.
      replace_all(body, "connect-src 'none'", "connect-src 'self'");
      if (!local_file_origin.empty() && is_valid_header_value(local_file_origin)) {
        replace_all(body, "blob: file:", "blob: file: " + std::string(local_file_origin));
        replace_all(body, "connect-src 'self'", "connect-src 'self' " + std::string(local_file_origin));
      }
    }
  }
  return asset_response_headers(200, type, std::move(body));
}

}  // namespace wd
