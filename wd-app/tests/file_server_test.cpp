#include "wd-app/file_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "wd-app/file_urls.h"
#include "wd-core/testing/temp_dir.h"

namespace wd {
namespace {

constexpr std::string_view kOrigin = "ostra-fenn://localhost";

class FileServerRules : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string clip = dir.write("clip.mp4", "0123456789");
  FileAllowed allow = [this](const std::string& p) { return p.rfind(dir.path().string() + "/", 0) == 0; };
  std::string key = new_file_server_key();

  HttpResponse ask(std::string_view method, const std::string& path, std::optional<std::string_view> origin = {},
                   std::optional<std::string_view> range = {}) {
    return answer_file_server_request({method, path, origin, range}, key, kOrigin, allow).response;
  }
  std::string keyed(const std::string& file) { return "/" + key + "/__file/" + encode_file_path(file); }
};

TEST_F(FileServerRules, KeyOriginAndMethod) {
  EXPECT_EQ(key.size(), 64u);
  EXPECT_NE(key, new_file_server_key());
  auto ok = ask("GET", keyed(clip), kOrigin, "bytes=2-4");
  EXPECT_EQ(ok.status, 206);
  EXPECT_EQ(ok.body, "234");
  EXPECT_EQ(*ok.header("Access-Control-Allow-Origin"), kOrigin);
  EXPECT_EQ(ask("HEAD", keyed(clip)).status, 200);  // no Origin: a plain media request
  EXPECT_EQ(ask("GET", keyed(dir.path().string() + "/missing.mp4")).status, 404);
  EXPECT_EQ(*ask("GET", keyed(dir.path().string() + "/missing.mp4")).header("Access-Control-Allow-Origin"), kOrigin);

  struct Case {
    std::string method, path;
    std::optional<std::string_view> origin;
    int status;
  } cases[] = {
      {"GET", "/__file/" + encode_file_path(clip), {}, 403},            // no key
      {"GET", "/" + key.substr(1) + "/__file/" + encode_file_path(clip), {}, 403},  // a wrong key
      {"GET", "/" + key + encode_file_path(clip), {}, 403},
      {"GET", keyed(clip), "http://evil.example", 403},                // another origin
      {"GET", keyed(clip), "null", 403},
      {"POST", keyed(clip), kOrigin, 405},
      {"DELETE", keyed(clip), {}, 405},
      {"GET", "/" + key + "/__file/%zz", {}, 404},
  };
  for (const auto& c : cases) {
    auto r = ask(c.method, c.path, c.origin);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_TRUE(r.body.empty());
    if (c.status == 403) {
      EXPECT_EQ(r.header("Access-Control-Allow-Origin"), nullptr);
    }
  }
}

// A whole file is answered as the open file, never read here: its bytes go out in pieces.
TEST_F(FileServerRules, AWholeFileIsAnsweredAsTheOpenFile) {
  for (std::optional<std::string_view> range : {std::optional<std::string_view>{}, std::optional<std::string_view>{"bytes=\x01"}}) {
    for (std::string_view method : {"GET", "HEAD"}) {
      auto a = answer_file_server_request({method, keyed(clip), kOrigin, range}, key, kOrigin, allow);
      EXPECT_EQ(a.response.status, 200);
      EXPECT_TRUE(a.response.body.empty());
      ASSERT_TRUE(a.file);
      EXPECT_EQ(a.file->length, 10u);
      char first = 0;
      EXPECT_EQ(::pread(a.file->fd, &first, 1, 0), 1);
      EXPECT_EQ(first, '0');
      EXPECT_EQ(*a.response.header("Accept-Ranges"), "bytes");
      EXPECT_EQ(*a.response.header("Content-Type"), "video/mp4");
    }
  }
  auto ranged = answer_file_server_request({"GET", keyed(clip), kOrigin, "bytes=0-"}, key, kOrigin, allow);
  EXPECT_FALSE(ranged.file);
  EXPECT_EQ(ranged.response.body, "0123456789");
  for (const std::string& p : {keyed(dir.path().string() + "/missing.mp4"), keyed(dir.path().string())}) {
    auto missing = answer_file_server_request({"GET", p, {}, {}}, key, kOrigin, allow);
    EXPECT_EQ(missing.response.status, 404);
    EXPECT_FALSE(missing.file);
  }
}

// One HTTP/1.1 request over a real socket; the raw answer text.
std::string http(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  ::send(fd, request.data(), request.size(), 0);
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

TEST(LocalFileServer, AnswersRangesOverLoopback) {
  test::TempDir dir;
  std::string big(3'000'000, 'v');
  big[2'097'151] = 'E';
  std::string clip = dir.write("a b/clip é.mp4", big);
  auto server = LocalFileServer::start([](const std::string&) { return true; }, std::string(kOrigin));
  ASSERT_TRUE(server.ok()) << server.error().message;
  auto& s = **server;
  EXPECT_EQ(s.base(), "http://127.0.0.1:" + std::to_string(s.port()) + "/" + s.key());
  std::string url = path_to_page_url(s.base(), clip);
  std::string path = url.substr(url.find('/', 7));

  std::string r = http(s.port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-\r\nOrigin: ostra-fenn://localhost\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(r.substr(0, 12), "HTTP/1.1 206");
  EXPECT_NE(r.find("Content-Range: bytes 0-2097151/3000000\r\n"), std::string::npos);
  EXPECT_NE(r.find("Content-Length: 2097152\r\n"), std::string::npos);
  EXPECT_NE(r.find("Access-Control-Allow-Origin: ostra-fenn://localhost\r\n"), std::string::npos);
  std::string body = r.substr(r.find("\r\n\r\n") + 4);
  EXPECT_EQ(body.size(), 2'097'152u);
  EXPECT_EQ(body.back(), 'E');

  std::string head = http(s.port(), "HEAD " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");

  // Without a range: the whole file, in order, however the pieces were read.
  std::string pattern(3'000'001, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 % 251);
  std::string patterned = dir.write("patterned.mp4", pattern);
  std::string ppath = path_to_page_url(s.base(), patterned);
  ppath = ppath.substr(ppath.find('/', 7));
  std::string whole = http(s.port(), "GET " + ppath + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(whole.substr(0, 12), "HTTP/1.1 200");
  EXPECT_NE(whole.find("Content-Length: 3000001\r\n"), std::string::npos);
  EXPECT_TRUE(whole.substr(whole.find("\r\n\r\n") + 4) == pattern);
  std::string whole_head = http(s.port(), "HEAD " + ppath + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(whole_head.find("Content-Length: 3000001\r\n"), std::string::npos);
  EXPECT_EQ(whole_head.substr(whole_head.find("\r\n\r\n") + 4), "");

  std::string nokey = "GET /__file/" + encode_file_path(clip) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(http(s.port(), nokey).substr(0, 12), "HTTP/1.1 403");
}

// Every name is served as its own file: the address is decoded once, so "%" and the escapes of
// other characters in a name never turn into another file's name.
TEST(LocalFileServer, NamesWithEscapesAreServedAsTheirOwnFiles) {
  test::TempDir dir;
  const char* names[] = {"50%.png", "v%1.mp4", "k%20m.png", "k m.png", "a#b.png", "what?.png", "r&d.png",
                         "1+1.png", "%25.png", "emoji \xF0\x9F\x8E\xAC.png", "%zz.png"};
  std::vector<std::string> files;
  for (const char* n : names) files.push_back(dir.write(n, std::string("bytes of ") + n));
  auto server = LocalFileServer::start([](const std::string&) { return true; }, std::string(kOrigin));
  ASSERT_TRUE(server.ok()) << server.error().message;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string url = path_to_page_url((*server)->base(), files[i]);
    for (const char* range : {"", "Range: bytes=0-\r\n"}) {
      std::string r = http((*server)->port(), "GET " + url.substr(url.find('/', 7)) + " HTTP/1.1\r\nHost: x\r\n" +
                                                  range + "Connection: close\r\n\r\n");
      EXPECT_EQ(r.substr(0, 9), "HTTP/1.1 ") << names[i];
      EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4), std::string("bytes of ") + names[i]) << names[i] << " " << range;
    }
  }
}

// A file that shrinks while it is sent can't keep the length already promised: the connection
// ends short instead of carrying other bytes or hanging.
TEST(LocalFileServer, AFileThatShrinksWhileSentEndsTheConnectionShort) {
  test::TempDir dir;
  const std::string file = dir.write("shrinks.mp4", std::string(16u << 20, 's'));
  auto server = LocalFileServer::start([](const std::string&) { return true; }, std::string(kOrigin));
  ASSERT_TRUE(server.ok()) << server.error().message;
  std::string url = path_to_page_url((*server)->base(), file);
  std::string request = "GET " + url.substr(url.find('/', 7)) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{30, 0};  // a hang shows as a short read, not as a test that never ends
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // A small receive buffer keeps the server from running far ahead of this reader.
  int small = 65536;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons((*server)->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::send(fd, request.data(), request.size(), 0);
  std::string got;
  std::vector<char> buf(1 << 16);
  ssize_t n;
  while (got.size() < (1u << 20) && (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) got.append(buf.data(), static_cast<size_t>(n));
  ASSERT_EQ(::truncate(file.c_str(), 2 << 20), 0);
  while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) got.append(buf.data(), static_cast<size_t>(n));
  ::close(fd);
  ASSERT_EQ(got.substr(0, 12), "HTTP/1.1 200");
  const std::string body = got.substr(got.find("\r\n\r\n") + 4);
  EXPECT_GE(body.size(), 1u << 20);
  EXPECT_LT(body.size(), 16u << 20);  // socket buffers hold a few MiB at most
  EXPECT_EQ(body.find_first_not_of('s'), std::string::npos);
  std::printf("%zu of %u bytes before the connection ended\n", body.size(), 16u << 20);
}

// The process's peak resident memory in bytes (VmHWM), after `reset` starts it again from now.
uint64_t peak_resident(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// A media element's first request has no range. A file of 768 MiB (sparse: no disk is used)
// must go out without the server ever holding it: the process's peak memory while it is sent
// stays far below the file's size.
TEST(LocalFileServer, AWholeFileGoesOutInPiecesWithBoundedMemory) {
  test::TempDir dir;
  constexpr uint64_t kSize = 768ull << 20;
  const std::string big = (dir.path() / "big.mp4").string();
  {
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
    ::close(fd);
  }
  auto server = LocalFileServer::start([](const std::string&) { return true; }, std::string(kOrigin));
  ASSERT_TRUE(server.ok()) << server.error().message;
  auto& s = **server;
  std::string url = path_to_page_url(s.base(), big);
  std::string request = "GET " + url.substr(url.find('/', 7)) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

  const uint64_t before = peak_resident(true);
  ASSERT_GT(before, 0u) << "no VmHWM in /proc/self/status";
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(s.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::send(fd, request.data(), request.size(), 0);
  std::string head;
  uint64_t body = 0, nonzero = 0;
  std::vector<char> buf(1 << 16);
  ssize_t n;
  while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) {
    size_t from = 0;
    if (head.find("\r\n\r\n") == std::string::npos) {  // still in the headers
      head.append(buf.data(), static_cast<size_t>(n));
      size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      from = static_cast<size_t>(n) - (head.size() - end - 4);
      head.resize(end + 4);
    }
    for (size_t i = from; i < static_cast<size_t>(n); ++i) nonzero += buf[i] != 0;
    body += static_cast<uint64_t>(n) - from;
  }
  ::close(fd);
  const uint64_t grew = peak_resident(false) - before;

  ASSERT_EQ(head.substr(0, 12), "HTTP/1.1 200");
  EXPECT_NE(head.find("Content-Length: " + std::to_string(kSize) + "\r\n"), std::string::npos);
  EXPECT_EQ(body, kSize);
  EXPECT_EQ(nonzero, 0u);
  // Two pieces in flight are 512 KiB; the rest of the room is for allocators (a sanitizer's
  // quarantine keeps up to 256 MiB of freed pieces).
  EXPECT_LT(grew, kSize / 2) << "peak memory grew by " << (grew >> 20) << " MiB";
  std::printf("peak memory grew by %llu MiB while sending %llu MiB\n", static_cast<unsigned long long>(grew >> 20),
              static_cast<unsigned long long>(kSize >> 20));

  // A client that goes away in the middle, and a server that ends while a file is on its way.
  const auto start_reading = [&] {
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::send(c, request.data(), request.size(), 0);
    size_t got = 0;
    while (got < (1u << 20) && (n = ::recv(c, buf.data(), buf.size(), 0)) > 0) got += static_cast<size_t>(n);
    EXPECT_GE(got, 1u << 20);
    return c;
  };
  ::close(start_reading());
  const int open_client = start_reading();
  EXPECT_EQ(http(s.port(), "HEAD " + url.substr(url.find('/', 7)) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                .substr(0, 12),
            "HTTP/1.1 200");
  server->reset();
  ::close(open_client);
}

}  // namespace
}  // namespace wd
