/*
 * Fetches the version file and the installer over https with curl, on the blocking pool, and
 * reports failures as an UpdateError. Both requests go through https_get, which hands the body of
 * a 200 answer to a chunk callback; the curl callbacks share one Get, whose stop reason outranks
 * curl's own code. A download is hashed and written to a part file as it arrives, and takes the
 * destination's name only once its size and SHA-512 match.
 */
#include "wd-updates/net.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "wd-core/async/join.h"
#include "wd-updates/linux/system_proxy.h"
#include "wd-updates/text.h"

namespace wd {

namespace {

void global_init() {
  // Several pool threads may make the first request together, and curl's global setup must be
  // complete before a handle is used.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

UpdateError network_error_words(CURLcode code, const char* detail, long os_errno) {
  std::string message = curl_easy_strerror(code);
  if (detail && *detail && message != detail) message += std::string(": ") + detail;
  // Other codes count as offline only through the errno below: an unreachable network does, while
  // a refused connection (ECONNREFUSED) stays failed.
  bool offline = code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
                 code == CURLE_OPERATION_TIMEDOUT;
  switch (os_errno) {
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENOTCONN:
    case ENETDOWN:
    case ETIMEDOUT: offline = true; break;
    default: break;
  }
  return update_error(offline ? UpdateErrorCode::offline : UpdateErrorCode::failed, std::move(message));
}

// One GET, run on a blocking thread. `on_chunk` sees the body of a 200 answer chunk by chunk;
// it answers none to go on or the error that ends the transfer.
using ChunkFn = std::function<std::optional<UpdateError>(std::string_view chunk)>;

// Lives on https_get's stack and is lent to the callbacks by pointer. They run inside
// curl_easy_perform on the same thread, so it needs no lock.
struct Get {
  ChunkFn on_chunk;
  CURL* curl = nullptr;
  std::chrono::milliseconds read_limit{0};
  std::chrono::steady_clock::time_point last_byte;  // when the last byte of the response came
  std::optional<UpdateError> stop;                  // why a callback ended the transfer
};

// The read limit is the longest gap between two bytes of the response (the first one counted
// from when the request went out), not an average over a time: a server that pauses often but
// never long is never cut off.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* get = static_cast<Get*>(user);
  const auto now = std::chrono::steady_clock::now();
  curl_off_t sent_at = 0;
  curl_easy_getinfo(get->curl, CURLINFO_PRETRANSFER_TIME_T, &sent_at);
  if (sent_at == 0) {
    get->last_byte = now;  // still connecting: the connect limit counts
    return 0;
  }
  if (now - get->last_byte <= get->read_limit) return 0;
  // Set before returning 1, because curl itself would report just an aborted callback, which would
  // be classed as failed and not as offline.
  get->stop = network_error_words(CURLE_OPERATION_TIMEDOUT,
                                  fmt::format("no byte of the answer came for {} ms", get->read_limit.count()).c_str(), 0);
  return 1;
}

// Header bytes restart the read limit as body bytes do. The full size must be returned, since curl
// takes another number as an error.
size_t on_header(char*, size_t size, size_t count, void* user) {
  static_cast<Get*>(user)->last_byte = std::chrono::steady_clock::now();
  return size * count;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* get = static_cast<Get*>(user);
  get->last_byte = std::chrono::steady_clock::now();
  long status = 0;
  curl_easy_getinfo(get->curl, CURLINFO_RESPONSE_CODE, &status);
  // Taking 0 bytes of a chunk makes curl end with CURLE_WRITE_ERROR, which https_get expects
  // beside a status other than 200.
  if (status != 200) return 0;  // the status is answered after the transfer; its body is not read
  if (auto e = get->on_chunk(std::string_view(data, size * count))) {
    get->stop = std::move(e);
    return 0;
  }
  return size * count;
}

// Gives nothing when the whole body of a 200 answer was accepted. `limit` caps the entire
// transfer; without it just the connect and read limits apply, so a large download may take as
// long as it needs.
std::optional<UpdateError> https_get(const Url& feed, const Result<UpdateClient>& client, const Url& address,
                                     std::optional<std::chrono::milliseconds> limit, ChunkFn on_chunk) {
  // Checked before a handle exists, so a foreign address causes no traffic. With redirects off
  // below, an answer can't lead to another origin either: a 301 ends as "HTTP 301".
  if (!address.same_origin(feed)) return update_error(UpdateErrorCode::failed, "blocked a request to " + address.text());
  if (!client.ok()) return update_error(UpdateErrorCode::failed, client.error().message);
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return update_error(UpdateErrorCode::failed, "the HTTPS client couldn't start");
  char detail[CURL_ERROR_SIZE] = {0};
  Get get{std::move(on_chunk), curl, client->read_limit, std::chrono::steady_clock::now(), std::nullopt};
  const std::string text = address.text();
  curl_easy_setopt(curl, CURLOPT_URL, text.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  // Keeps curl from using signals for its timeouts, which doesn't suit a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, client->user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client->connect_limit.count()));
  // curl calls this at least about once a second, and on every piece that arrives.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &get);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &get);
  if (limit) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit->count()));
  if (client->trust_file) curl_easy_setopt(curl, CURLOPT_CAINFO, client->trust_file->c_str());
  std::optional<std::string> proxy = client->proxy_for ? client->proxy_for(text) : std::nullopt;
  if (proxy) curl_easy_setopt(curl, CURLOPT_PROXY, proxy->c_str());  // "" turns proxies off
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &get);
  CURLcode code = curl_easy_perform(curl);
  long status = 0, os_errno = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  curl_easy_cleanup(curl);
  // Comes first: a transfer ended by a callback also has a curl error code, which would hide the
  // real reason.
  if (get.stop) return get.stop;
  // A 404 with a body ends in CURLE_WRITE_ERROR and one without in CURLE_OK; both must give
  // nofeed. With another code, such as a timeout while a 500 arrives, the network error is
  // reported instead.
  if (status != 0 && status != 200 && (code == CURLE_OK || code == CURLE_WRITE_ERROR)) {
    if (status == 404) return update_error(UpdateErrorCode::nofeed, "HTTP 404");
    return update_error(UpdateErrorCode::failed, fmt::format("HTTP {}", status));
  }
  if (code != CURLE_OK) return network_error_words(code, detail, os_errno);
  return std::nullopt;
}

// The part file of one download: created on the first byte, removed on every failure.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {}
  // Closes without deleting, so a failed download must call remove(). After an exception the catch
  // block in download deletes the file.
  ~PartFile() { close_fd(); }

  std::optional<UpdateError> write(std::string_view bytes) {
    if (auto e = open_once()) return e;
    while (!bytes.empty()) {
      // The system may take fewer bytes than offered: if 10000 of 16384 are taken, the loop goes
      // on with the other 6384.
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return io_error_words(os_error(errno));
      if (n == 0) return io_error_words(fail("the disk accepted no bytes"));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return std::nullopt;
  }
  std::optional<UpdateError> finish(const std::filesystem::path& destination) {
    if (auto e = open_once()) return e;  // an empty body still makes a file
    // The order matters: the data is flushed and the file closed before the rename, so an error in
    // either step leaves the destination untouched.
    if (::fsync(fd_) != 0) return io_error_words(os_error(errno));
    // The descriptor is set to -1 even if close fails, so that remove() and the destructor don't
    // close the number again.
    if (::close(std::exchange(fd_, -1)) != 0) return io_error_words(os_error(errno));
    if (::rename(path_.c_str(), destination.c_str()) != 0) return io_error_words(os_error(errno));
    return std::nullopt;
  }
  void remove() {
    close_fd();
    ::unlink(path_.c_str());
  }

 private:
  std::optional<UpdateError> open_once() {
    if (fd_ >= 0) return std::nullopt;
    // O_TRUNC drops what an earlier attempt left behind. The check above lets this happen once per
    // PartFile, or each chunk would erase the one before.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return io_error_words(os_error(errno));
    return std::nullopt;
  }
  void close_fd() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  std::filesystem::path path_;
  int fd_ = -1;
};

// base64() finishes the context, so call it once, after the last add(). The 64 bytes of a SHA-512
// become 88 characters, the form of UpdateFeed::sha512.
struct Digest {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Digest() { EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr); }
  ~Digest() { EVP_MD_CTX_free(ctx); }
  void add(std::string_view bytes) { EVP_DigestUpdate(ctx, bytes.data(), bytes.size()); }
  std::string base64() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out, &len);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(out), len));
  }
};

UpdateResult outcome_of(std::optional<UpdateError> e) {
  if (e) return UpdateResult::bad(std::move(*e));
  return update_ok();
}

}  // namespace

Result<UpdateClient> build_update_client(const std::string& display_name) {
  for (char ch : display_name) {
    auto c = static_cast<unsigned char>(ch);
    // Control characters such as a line feed would break the header. Text beyond ASCII is refused
    // too: "é" in UTF-8 is C3 A9, both above 126.
    if (c != '\t' && (c < 32 || c > 126)) return fail("the app's name isn't a valid User-Agent header value");
  }
  UpdateClient client;
  client.user_agent = display_name;
  client.proxy_for = system_proxy_lookup();
  return client;
}

// "setup.exe" gives "setup.part" in the same folder, so the final rename stays on one file system.
// Destinations that differ only in their extension share a part file.
std::filesystem::path part_path_for(const std::filesystem::path& destination) {
  std::filesystem::path p = destination;
  return p.replace_extension("part");
}

UpdateError io_error_words(const Error& error) { return update_error(UpdateErrorCode::download, error.message); }

// The size and the Base64 hash come from the same pass, so both describe the same bytes.
Result<std::pair<uint64_t, std::string>> file_sha512(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  Digest digest;
  std::string buffer(65536, '\0');
  uint64_t count = 0;
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close, which may overwrite errno.
      Error e = os_error(errno);
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    digest.add(std::string_view(buffer.data(), static_cast<size_t>(n)));
    count += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return std::make_pair(count, digest.base64());
}

// Gives nothing for valid UTF-8, else words for the first fault with its byte index.
std::optional<std::string> utf8_fault(std::string_view s) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = b(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // The narrowed ranges refuse overlong forms (after E0 and F0), surrogates (after ED) and
      // code points above U+10FFFF (after F4).
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // Still 0 for a stray continuation byte, for C0 and C1, which could only start overlong forms,
    // and for F5 and above.
    if (len == 0) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    for (size_t k = 1; k < len; ++k) {
      // The text "a" E2 82 ends here: E2 at index 1 needs three bytes and the third is absent, so
      // the fault is "incomplete" from index 1.
      if (i + k >= s.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      unsigned char x = b(i + k);
      // k is the number of good bytes before the bad one: E2 28 fails at k = 1, giving "1 bytes
      // from index 0".
      if (k == 1 ? (x < lo || x > hi) : (x & 0xC0) != 0x80)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += len;
  }
  return std::nullopt;
}

// A client that couldn't be built is kept as its error, which https_get returns for a request that
// passes the origin check.
HttpsNet::HttpsNet(std::shared_ptr<Runtime> runtime, Url feed, Result<UpdateClient> client)
    : runtime_(std::move(runtime)), feed_(std::move(feed)), client_(std::move(client)) {}

Task<UpdateOutcome<std::string>> HttpsNet::fetch_version_file(std::string address_text) {
  auto address = parse_url(address_text);
  if (!address)
    co_return UpdateOutcome<std::string>::bad(
        update_error(UpdateErrorCode::failed, "blocked a request to " + address_text));
  using Out = UpdateOutcome<std::string>;
  // The work uses feed_ and client_ through `this` on a pool thread, so the HttpsNet must outlive
  // it.
  auto blocking_work = [this, address = *address]() -> Out {
    std::string body;
    auto e = https_get(feed_, client_, address, std::chrono::milliseconds(15000),
                       [&](std::string_view chunk) -> std::optional<UpdateError> {
                         // Appended first and measured after, so the body may pass the limit by
                         // one chunk before the transfer ends. Exactly 65536 bytes are accepted.
                         body.append(chunk);
                         if (body.size() > kVersionFileMaxBytes)
                           return update_error(UpdateErrorCode::failed, "the version file is too big");
                         return std::nullopt;
                       });
    if (e) return Out::bad(std::move(*e));
    // Tested on the whole body, since a chunk may end in the middle of a character.
    if (auto fault = utf8_fault(body)) return Out::bad(update_error(UpdateErrorCode::failed, *fault));
    return Out::good(std::move(body));
  };
  auto blocking_work_task = run_blocking(*runtime_, std::move(blocking_work));  // a named task: see the note in task.h
  co_return co_await std::move(blocking_work_task);
}

Task<UpdateResult> HttpsNet::download(UpdateFeed feed, std::filesystem::path destination, DownloadProgressFn progress) {
  try {
    // The references point to the coroutine's own parameters, which live until the awaited work is
    // done. `progress` is called on the pool thread.
    auto blocking_work = [this, &feed, &destination, &progress]() -> UpdateResult {
      PartFile part(part_path_for(destination));
      Digest digest;
      uint64_t count = 0;
      auto e = https_get(feed_, client_, feed.url, std::nullopt, [&](std::string_view chunk) -> std::optional<UpdateError> {
        count += chunk.size();
        // Tested before hashing and writing, so the part file never exceeds feed.size. With a size
        // of 1000, chunks of 600 and 500 stop at 1100 with 600 bytes written.
        if (count > feed.size)
          return update_error(UpdateErrorCode::checksum, "the download is bigger than the version file says");
        digest.add(chunk);
        if (auto w = part.write(chunk)) return w;
        // Called after the write, so the count it gets is already in the part file.
        if (!progress(count)) return update_error(UpdateErrorCode::download, "stopped: updates were switched off");
        return std::nullopt;
      });
      // A larger body was stopped above, so the count finds a short one here, and the hash is
      // worked out only when the size fits.
      if (!e && (count != feed.size || digest.base64() != feed.sha512))
        e = update_error(UpdateErrorCode::checksum, "the download did not match the version file");
      if (!e) e = part.finish(destination);
      // Also covers a failed finish(), where the part file may still be on disk.
      if (e) part.remove();
      return outcome_of(std::move(e));
    };
    auto blocking_work_task = run_blocking(*runtime_, std::move(blocking_work));  // a named task: see the note in task.h
    co_return co_await std::move(blocking_work_task);
  } catch (const std::exception&) {
    std::error_code ec;
    // The error_code form doesn't throw for a file system error, and a part file that was never
    // created is no error.
    std::filesystem::remove(part_path_for(destination), ec);
    co_return update_fail(UpdateErrorCode::download, "background task failed");
  }
}

// Answers with nofeed, the same code as an HTTP 404, without using curl or the pool.
Task<UpdateOutcome<std::string>> OfflineNet::fetch_version_file(std::string) {
  co_return UpdateOutcome<std::string>::bad(update_error(UpdateErrorCode::nofeed, "the self-test doesn't go online"));
}

Task<UpdateResult> OfflineNet::download(UpdateFeed, std::filesystem::path, DownloadProgressFn) {
  co_return update_fail(UpdateErrorCode::nofeed, "the self-test doesn't go online");
}

}  // namespace wd
