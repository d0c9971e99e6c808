// A loopback HTTPS server for tests: a throwaway certificate authority and a certificate for
// 127.0.0.1 made at start, a thread that answers one connection at a time from a table of
// scripted answers, and a list of the paths asked for. It stops when it is destroyed (and after
// five minutes on its own at the latest).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wd::test {

struct TestAnswer {
  int status = 200;
  std::string body;
  std::string extra_headers;  // whole lines, each ending in "\r\n"
  // Called after the first `pause_after` bytes of the body went out (for holding a download).
  size_t pause_after = 0;
  std::function<void()> on_pause;
  bool silent = false;  // read the request and never answer
  // After the head, each piece of the body after its pause (instead of `body` at once).
  std::vector<std::pair<std::chrono::milliseconds, std::string>> trickle;
};

inline TestAnswer reply(int status, std::string body, std::string extra_headers = {}) {
  TestAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.extra_headers = std::move(extra_headers);
  return a;
}

class TlsServer {
 public:
  explicit TlsServer(const std::filesystem::path& folder);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  uint16_t port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& ca_file() const { return ca_file_; }

  void answer(const std::string& path, TestAnswer answer);
  std::vector<std::string> requests() const;

 private:
  void serve();
  void handle(int fd);

  std::filesystem::path ca_file_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex m_;
  std::map<std::string, TestAnswer> answers_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace wd::test
