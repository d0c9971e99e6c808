#include "wd-app/file_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    return answer_file_server_request({method, path, origin, range}, key, kOrigin, allow);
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

  std::string nokey = "GET /__file/" + encode_file_path(clip) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(http(s.port(), nokey).substr(0, 12), "HTTP/1.1 403");
}

}  // namespace
}  // namespace wd
