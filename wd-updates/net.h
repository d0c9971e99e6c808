// The updater's only contact with the network: HttpsNet (libcurl on OpenSSL) goes to the feed's
// own origin and nowhere else; OfflineNet answers every request with "the self-test doesn't go
// online". Plus the wording of transport and file errors and the SHA-512 of a file.
//
// Limits: connecting 15 s; at most 60 s without a byte of the response; the version file 15 s
// overall and 65,536 bytes; an installer no more bytes than the version file says, streamed
// through the digest into "<name>.part" and renamed only once its size and SHA-512 match.
// Redirects are never followed (a 3xx is "HTTP 3xx"), connections are never reused, proxies
// come from the system's settings (GIO's proxy resolver, linux/system_proxy.h) and, where it has
// no answer, from the environment (https_proxy, no_proxy, ...).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "wd-core/async/runtime.h"
#include "wd-core/result.h"
#include "wd-updates/interfaces.h"
#include "wd-updates/url.h"

namespace wd {

// The proxy for an address as curl takes it: "" for none, "http://host:port" and the like, or
// nothing when there is no answer (curl's own rules then apply). Called on a blocking thread.
using ProxyLookup = std::function<std::optional<std::string>(const std::string& address)>;

struct UpdateClient {
  std::string user_agent;
  ProxyLookup proxy_for;  // the system's, as build_update_client sets it
  std::chrono::milliseconds connect_limit{15000};
  std::chrono::milliseconds read_limit{60000};      // longest wait for more of a response
  std::optional<std::filesystem::path> trust_file;  // tests only: the one CA to trust
};

// Fails with a text when the display name is no valid header value (only tab and the visible
// characters 32 to 126).
Result<UpdateClient> build_update_client(const std::string& display_name);

// The ".part" name of a download: the extension replaced by "part", or added without one.
std::filesystem::path part_path_for(const std::filesystem::path& destination);

// An input/output error as the code download with the error's own text.
UpdateError io_error_words(const Error& error);

// Blocking: the byte count and the Base64 text of the file's SHA-512.
Result<std::pair<uint64_t, std::string>> file_sha512(const std::filesystem::path& path);

class HttpsNet final : public UpdateNet {
 public:
  HttpsNet(std::shared_ptr<Runtime> runtime, Url feed, Result<UpdateClient> client);

  Task<UpdateOutcome<std::string>> fetch_version_file(std::string address) override;
  Task<UpdateResult> download(UpdateFeed feed, std::filesystem::path destination, DownloadProgressFn progress) override;

 private:
  std::shared_ptr<Runtime> runtime_;
  Url feed_;
  Result<UpdateClient> client_;
};

class OfflineNet final : public UpdateNet {
 public:
  Task<UpdateOutcome<std::string>> fetch_version_file(std::string address) override;
  Task<UpdateResult> download(UpdateFeed feed, std::filesystem::path destination, DownloadProgressFn progress) override;
};

// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from
// index I" for the first fault; none for valid UTF-8.
std::optional<std::string> utf8_fault(std::string_view bytes);

}  // namespace wd
