#include "wd-app/file_server.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

HttpResponse plain(int status) { return asset_response_headers(status, "text/plain", {}); }

// The answer to a request without a range: the headers of the whole file and the open file.
FileServerAnswer whole_file(const FileAllowed& allowed, std::string_view decoded_path) {
  auto canonical = resolve_file_url_path(allowed, decoded_path);
  if (!canonical) return {plain(404), nullptr};
  // O_NONBLOCK so a FIFO with a served ending cannot hold the thread; only regular files go on.
  int fd = ::open(canonical->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {plain(404), nullptr};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {plain(404), nullptr};
  }
  auto file = std::make_shared<FileBody>(fd, static_cast<uint64_t>(st.st_size));
  std::string type(*mime_type_for(*canonical));
  std::vector<HttpHeader> extra;
  if (type == "image/svg+xml") extra.emplace_back("Content-Security-Policy", "sandbox");
  extra.emplace_back("Accept-Ranges", "bytes");
  HttpResponse r = asset_response_headers(200, type, {}, std::move(extra));
  if (r.headers.empty()) return {std::move(r), nullptr};  // refused as a whole: nothing to send
  return {std::move(r), std::move(file)};
}

}  // namespace

FileServerAnswer answer_file_server_request(const FileServerRequest& request, std::string_view key,
                                            std::string_view page_origin, const FileAllowed& allowed) {
  std::string prefix = "/" + std::string(key) + "/__file/";
  bool keyed = !key.empty() && request.path.size() >= prefix.size() && request.path.substr(0, prefix.size()) == prefix;
  // A page of another origin never reads these files, even with a leaked address.
  bool foreign = request.origin && *request.origin != page_origin;
  if (!keyed || foreign) return {asset_response_headers(403, "text/plain", {}), nullptr};

  FileServerAnswer a;
  std::optional<std::string_view> range = request.range;
  if (range && !is_valid_header_value(*range)) range.reset();  // read as no range at all
  if (request.method != "GET" && request.method != "HEAD") {
    a.response = asset_response_headers(405, "text/plain", {});
  } else if (auto decoded = percent_decode_text(request.path.substr(prefix.size()))) {
    if (range)
      a.response = serve_local_file(allowed, *decoded, range);
    else
      a = whole_file(allowed, *decoded);
  } else {
    a.response = asset_response_headers(404, "text/plain", {});
  }
  if (!a.response.headers.empty()) a.response.headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
  return a;
}

}  // namespace wd
