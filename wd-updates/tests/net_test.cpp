// HttpsNet against a real loopback HTTPS server with a throwaway certificate authority.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tls_server.h"
#include "wd-core/async/task.h"
#include "wd-core/testing/temp_dir.h"
#include "wd-updates/linux/system_proxy.h"
#include "wd-updates/net.h"
#include "wd-updates/text.h"
#include "wd-updates/updater.h"

namespace fs = std::filesystem;

namespace wd {
namespace {

// file_sha512 takes a path, so the bytes go into a short-lived file in the test's own folder. The
// digest is the second half of its result.
std::string sha512_base64(const std::string& bytes, const test::TempDir& dir) {
  auto path = dir.write("hash-me", bytes);
  auto h = file_sha512(path);
  fs::remove(path);
  return h->second;
}

// A file that can't be opened reads as an empty string, so comparing with expected contents also
// fails when the file is missing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// gtest builds a fresh fixture for each test, so every test starts with an empty answer table and
// an empty request list. The server is already running when SetUp clears the proxy variables, but
// no request has been made by then.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loopback server must be reached directly.
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"}) ::unsetenv(v);
  }
  Url feed(const std::string& path = "/updates/") { return *parse_feed_address(server.origin() + path); }
  // The server's certificate is signed by an authority that no system store knows, so the client
  // has to be pointed at the file the server wrote.
  UpdateClient client() {
    UpdateClient c = *build_update_client("Test App");
    c.trust_file = server.ca_file();
    return c;
  }
  HttpsNet net() { return HttpsNet(rt, feed(), client()); }
  // The path is put after the server's own origin, so it passes the origin check. The HttpsNet is
  // a local that lives until block_on returns, so the task never outlasts it.
  UpdateOutcome<std::string> fetch(const std::string& path) {
    auto n = net();
    return block_on(n.fetch_version_file(server.origin() + path));
  }
  // Describes the file the updater should expect. What the server really sends is scripted
  // separately, and that is how a test makes the two disagree.
  UpdateFeed installer(const std::string& bytes, uint64_t size) {
    UpdateFeed f;
    f.version = "0.3.0";
    f.url = *parse_url(server.origin() + "/updates/update-0.3.0.exe");
    f.size = size;
    f.sha512 = sha512_base64(bytes, dir);
    return f;
  }

  // The order of these members matters: the server writes its authority file into dir while it is
  // being built, and on the way out its thread is joined before the folder goes.
  test::TempDir dir{"net"};
  std::shared_ptr<Runtime> rt = Runtime::create({2, 2});
  test::TlsServer server{dir.path()};
};

TEST_F(NetTest, VersionFileLimitsAndStatuses) {
  // The limit is inclusive: 65536 bytes are accepted and 65537 are refused.
  server.answer("/updates/exact.yml", test::reply(200, std::string(65536, 'a')));
  server.answer("/updates/big.yml", test::reply(200, std::string(65537, 'a')));
  // "version: " is 9 bytes and "caf" 3 more, so the bad byte sits at index 12. 0xE9 would open a
  // three-byte sequence, but a newline follows it, hence "invalid".
  server.answer("/updates/latin1.yml", test::reply(200, "version: caf\xE9\n"));
  // "ok " fills indexes 0 to 2. The character that starts at 3 needs three bytes and the text ends
  // after two, hence "incomplete" and not "invalid".
  server.answer("/updates/cut.yml", test::reply(200, "ok \xE2\x82"));
  server.answer("/updates/500.yml", test::reply(500, "oops"));
  server.answer("/updates/206.yml", test::reply(206, "part"));
  server.answer("/updates/moved.yml", test::reply(302, "", "Location: /updates/exact.yml\r\n"));

  auto exact = fetch("/updates/exact.yml");
  ASSERT_TRUE(exact.ok()) << exact.error.message;
  EXPECT_EQ(exact.value->size(), 65536u);

  // missing.yml is never scripted, so the server answers 404 by itself. That is the one status
  // here that means there is no feed; the others, 206 included, are plain failures.
  struct Case {
    const char* path;
    UpdateErrorCode code;
    const char* message;
  } cases[] = {
      {"/updates/big.yml", UpdateErrorCode::failed, "the version file is too big"},
      {"/updates/latin1.yml", UpdateErrorCode::failed, "invalid utf-8 sequence of 1 bytes from index 12"},
      {"/updates/cut.yml", UpdateErrorCode::failed, "incomplete utf-8 byte sequence from index 3"},
      {"/updates/missing.yml", UpdateErrorCode::nofeed, "HTTP 404"},
      {"/updates/500.yml", UpdateErrorCode::failed, "HTTP 500"},
      {"/updates/206.yml", UpdateErrorCode::failed, "HTTP 206"},
      {"/updates/moved.yml", UpdateErrorCode::failed, "HTTP 302"},
  };
  for (const auto& c : cases) {
    auto got = fetch(c.path);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error.code, c.code) << c.path;
    EXPECT_EQ(got.error.message, c.message) << c.path;
  }
  // The redirect was not followed: exact.yml was asked for once, by the first fetch.
  auto reqs = server.requests();
  // A client that followed the 302 would have asked for this path a second time.
  EXPECT_EQ(std::count(reqs.begin(), reqs.end(), "/updates/exact.yml"), 1);
}

// The first address differs from the feed in its port, the second in its scheme, the third in its
// host name and path. Each must be refused by name before anything is sent.
TEST_F(NetTest, OriginGuardSendsNothingElsewhere) {
  auto n = net();
  // The port next to the server's. The special case keeps it from becoming 0 if the server has
  // port 1.
  const std::string other_port = "https://127.0.0.1:" + std::to_string(server.port() == 1 ? 2 : server.port() - 1) + "/updates/latest.yml";
  for (const std::string& address : {other_port, "http://127.0.0.1:" + std::to_string(server.port()) + "/updates/latest.yml",
                                     std::string("https://localhost:") + std::to_string(server.port()) + "/latest.yml"}) {
    auto got = block_on(n.fetch_version_file(address));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error.code, UpdateErrorCode::failed);
    EXPECT_EQ(got.error.message, "blocked a request to " + address);
  }
  // The localhost address is the one that could show up here: it leads to the same server and the
  // certificate covers that name. A plain http request would fail the handshake and never be
  // listed, so for it the message above is the proof.
  EXPECT_TRUE(server.requests().empty());
}

// Separates what counts as being offline (a name that doesn't resolve, a server that stays silent)
// from what is a plain failure (a refused connection, a client that could not be built).
TEST_F(NetTest, TransportFailuresAreWorded) {
  {
    // The .invalid domain is reserved and never resolves. The feed has the same origin as the
    // request, so the origin check lets it through to the name lookup.
    Url f = *parse_feed_address("https://nowhere.invalid/updates/");
    HttpsNet n(rt, f, client());
    auto got = block_on(n.fetch_version_file("https://nowhere.invalid/updates/latest.yml"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error.code, UpdateErrorCode::offline) << got.error.message;
  }
  {
    // A port nobody listens on: the connection is refused, which is no sign of being offline.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one. It is read back after the bind, and since
    // the socket is closed without ever listening, a connection to that port is refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    const std::string origin = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // The feed must share this origin. A blocked request also has the code failed, so with another
    // feed the check below would pass without a connection being tried.
    HttpsNet n(rt, *parse_feed_address(origin + "/"), client());
    auto got = block_on(n.fetch_version_file(origin + "/latest.yml"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error.code, UpdateErrorCode::failed) << got.error.message;
  }
  {
    UpdateClient c = client();
    // This must stay below the 5 seconds after which the server gives up its own read and closes
    // the connection, or the client would see a hang-up instead of silence.
    c.read_limit = std::chrono::milliseconds(1000);
    test::TestAnswer stall;
    stall.silent = true;
    server.answer("/updates/stall.yml", stall);
    HttpsNet n(rt, feed(), c);
    auto got = block_on(n.fetch_version_file(server.origin() + "/updates/stall.yml"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error.code, UpdateErrorCode::offline) << got.error.message;
  }
  {
    // A line break in the app's name makes the builder fail. The failed result is handed to
    // HttpsNet as it is, and each fetch then reports the builder's message.
    auto bad = build_update_client("Test\nApp");
    ASSERT_FALSE(bad.ok());
    HttpsNet n(rt, feed(), bad);
    auto got = block_on(n.fetch_version_file(server.origin() + "/updates/latest.yml"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error.message, bad.error().message);
    // The server is shared with the block above, so the stalled request may be the last one
    // listed. The emptiness check comes first because back() needs an element.
    EXPECT_TRUE(server.requests().empty() || server.requests().back() == "/updates/stall.yml");
  }
}

// The read limit is the longest silence between bytes. A byte every 1.1 s is under a byte a
// second on average but never silent for the 2.5 s limit: it arrives whole. A 3 s pause under a
// 500 ms limit is cut off (as offline), however fast the bytes before it came.
TEST_F(NetTest, TheReadLimitIsTheLongestGapBetweenBytes) {
  using std::chrono::milliseconds;
  // Four pieces at 1100 ms each take 4400 ms in all, well over the 2500 ms limit, so a limit on
  // the whole transfer would fail here. The body stays empty because the server counts the length
  // from the pieces.
  test::TestAnswer slow = test::reply(200, "");
  for (const char* piece : {"a", "b", "c", "d"}) slow.trickle.emplace_back(milliseconds(1100), piece);
  server.answer("/updates/slow.yml", slow);
  test::TestAnswer pausing = test::reply(200, "");
  pausing.trickle = {{milliseconds(0), "ab"}, {milliseconds(3000), "cd"}};
  server.answer("/updates/pausing.yml", pausing);

  UpdateClient c = client();
  c.read_limit = milliseconds(2500);
  HttpsNet patient(rt, feed(), c);
  auto whole = block_on(patient.fetch_version_file(server.origin() + "/updates/slow.yml"));
  ASSERT_TRUE(whole.ok()) << whole.error.message;
  EXPECT_EQ(*whole.value, "abcd");

  // The patient fetch is over by now, so the shorter limit applies to the second client alone.
  c.read_limit = milliseconds(500);
  HttpsNet strict(rt, feed(), c);
  auto cut = block_on(strict.fetch_version_file(server.origin() + "/updates/pausing.yml"));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error.code, UpdateErrorCode::offline) << cut.error.message;
  // The code is the same for other ways of being offline. The wording shows that it was the
  // silence limit, with its value, that ended the request.
  EXPECT_NE(cut.error.message.find("no byte of the answer came for 500 ms"), std::string::npos) << cut.error.message;
}

// What GIO's resolver says, as curl takes it.
TEST(SystemProxy, GiosAnswerIsHandedToCurl) {
  // GLib takes a list of strings that ends with a null pointer.
  const gchar* loopback[] = {"127.0.0.1", nullptr};
  struct Case {
    const char* proxy;  // the resolver's default proxy, or none: direct
    const gchar* const* ignore;
    const char* address;
    std::optional<std::string> curl;
  } cases[] = {
      {"http://proxy.example:3128", nullptr, "https://fenn.example.com/updates/latest.yml", "http://proxy.example:3128"},
      {"http://proxy.example:3128", loopback, "https://127.0.0.1:4443/latest.yml", ""},
      {nullptr, nullptr, "https://fenn.example.com/updates/latest.yml", ""},
      {"socks://proxy.example:1080", nullptr, "https://fenn.example.com/latest.yml", "socks5://proxy.example:1080"},
  };
  for (const auto& c : cases) {
    // The cast is there because GLib's parameter is not const. The new resolver belongs to this
    // loop and is released at the end of each round.
    GProxyResolver* r = g_simple_proxy_resolver_new(c.proxy, const_cast<gchar**>(c.ignore));
    EXPECT_EQ(gio_proxy_for(r, c.address), c.curl) << (c.proxy ? c.proxy : "direct") << " " << c.address;
    g_object_unref(r);
  }
  // Without a resolver the result is no value, not the empty string that would force a direct
  // connection.
  EXPECT_EQ(gio_proxy_for(nullptr, "https://fenn.example.com/"), std::nullopt);
}

// A proxy that takes one connection, keeps its first line and refuses to go on.
struct RefusingProxy {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint16_t port = 0;
  // Written by the thread without a lock, so it may be read only after stop() has joined it.
  std::string first_line;
  std::thread thread;
  // The socket listens and the port is known before the thread starts, so origin() is valid and a
  // client can connect as soon as the constructor returns.
  RefusingProxy() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    // accept fails when stop() shuts the listener down, and the thread then ends with first_line
    // empty. Otherwise it reads byte by byte up to the blank line, which is the whole of a CONNECT
    // request, and answers 403 so that no tunnel opens.
    thread = std::thread([this] {
      int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char ch;
      while (got.find("\r\n\r\n") == std::string::npos && ::read(c, &ch, 1) == 1) got.push_back(ch);
      first_line = got.substr(0, got.find("\r\n"));
      const char answer[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(c, answer, sizeof answer - 1);
      ::close(c);
    });
  }
  // After the request's end: a proxy that was never reached stops waiting.
  void stop() {
    ::shutdown(listener, SHUT_RDWR);
    // The test calls stop() before it reads first_line, and the destructor calls it again. The
    // second call finds nothing to join.
    if (thread.joinable()) thread.join();
  }
  ~RefusingProxy() {
    stop();
    ::close(listener);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Each half leaves evidence of the route taken: first a CONNECT line at the proxy and nothing at
// the server, then the server's own text.
TEST_F(NetTest, TheSystemsProxyAnswerDecidesTheRoute) {
  RefusingProxy proxy;
  GProxyResolver* via_proxy = g_simple_proxy_resolver_new(proxy.origin().c_str(), nullptr);
  UpdateClient c = client();
  // The function holds a bare pointer, so the resolver is released only after the last fetch that
  // can call it.
  c.proxy_for = [via_proxy](const std::string& address) { return gio_proxy_for(via_proxy, address); };
  HttpsNet through(rt, feed(), c);
  auto got = block_on(through.fetch_version_file(server.origin() + "/updates/latest.yml"));
  EXPECT_FALSE(got.ok());
  // Joining the thread first makes first_line complete and readable from here.
  proxy.stop();
  EXPECT_EQ(proxy.first_line, "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1");
  EXPECT_TRUE(server.requests().empty());
  g_object_unref(via_proxy);

  // "direct://" goes straight to the feed, even when the environment names a proxy.
  server.answer("/updates/latest.yml", test::reply(200, "version: 0.3.0\n"));
  ::setenv("https_proxy", proxy.origin().c_str(), 1);
  // A resolver with no default proxy answers direct. The proxy named in the environment has
  // already been stopped, so a client that obeyed the variable would get no answer.
  GProxyResolver* direct = g_simple_proxy_resolver_new(nullptr, nullptr);
  c.proxy_for = [direct](const std::string& address) { return gio_proxy_for(direct, address); };
  HttpsNet straight(rt, feed(), c);
  auto fetched = block_on(straight.fetch_version_file(server.origin() + "/updates/latest.yml"));
  ::unsetenv("https_proxy");
  // Both the variable and the resolver are cleaned up before the assertion, which leaves the test
  // at once when it fails.
  g_object_unref(direct);
  ASSERT_TRUE(fetched.ok()) << fetched.error.message;
  EXPECT_EQ(*fetched.value, "version: 0.3.0\n");
}

TEST_F(NetTest, DownloadChecksSizeAndDigestAndNeverLeavesAPartFile) {
  const std::string bytes(300000, 'i');
  const fs::path pending = dir / "pending";
  fs::create_directories(pending);
  const fs::path dest = pending / "update-0.3.0.exe";
  const fs::path part = pending / "update-0.3.0.part";
  // The part file lies beside its destination with the extension swapped for .part, or with .part
  // added when there is none.
  EXPECT_EQ(part_path_for(dest), part);
  EXPECT_EQ(part_path_for(pending / "update"), pending / "update.part");

  std::string changed = bytes;
  // The length stays the same and one byte in the middle differs, so the digest alone can tell
  // this body from the right one.
  changed[150000] = 'j';
  // Against an expected 300000 bytes: one byte short, one byte over, one byte changed, and empty.
  // The body that is too long has its own message.
  struct Case {
    std::string body;
    UpdateErrorCode code;
    const char* message;
  } cases[] = {
      {bytes.substr(1), UpdateErrorCode::checksum, "the download did not match the version file"},
      {bytes + "x", UpdateErrorCode::checksum, "the download is bigger than the version file says"},
      {changed, UpdateErrorCode::checksum, "the download did not match the version file"},
      {"", UpdateErrorCode::checksum, "the download did not match the version file"},
  };
  auto n = net();
  for (auto& c : cases) {
    server.answer("/updates/update-0.3.0.exe", test::reply(200, c.body));
    // Written anew in each round, so each failure has to deal with a leftover from an earlier run.
    std::ofstream(part) << "stale";
    uint64_t last = 0;
    // Reports must rise strictly and never pass the expected size, even for the body of 300001
    // bytes. As last starts at 0, a report of zero bytes would fail too, so the empty body must
    // cause none.
    auto got = block_on(n.download(installer(bytes, bytes.size()), dest, [&](uint64_t b) {
      EXPECT_GT(b, last);
      EXPECT_LE(b, bytes.size());
      last = b;
      return true;
    }));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error.code, c.code);
    EXPECT_EQ(got.error.message, c.message);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(dest));
  }

  // A refused answer also removes a stale part file; a file already at the destination stays.
  std::ofstream(dest) << "older";
  std::ofstream(part) << "stale";
  server.answer("/updates/update-0.3.0.exe", test::reply(404, "gone"));
  auto refused = block_on(n.download(installer(bytes, bytes.size()), dest, [](uint64_t) { return true; }));
  EXPECT_EQ(refused.error.message, "HTTP 404");
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(slurp(dest), "older");

  // Stopped at the first progress report.
  server.answer("/updates/update-0.3.0.exe", test::reply(200, bytes));
  int calls = 0;
  // Returning false asks the download to stop. It must not ask again, and the error code is
  // download, not checksum, because nothing was found to be wrong with the bytes.
  auto stopped = block_on(n.download(installer(bytes, bytes.size()), dest, [&](uint64_t) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(stopped.error.code, UpdateErrorCode::download);
  EXPECT_EQ(stopped.error.message, "stopped: updates were switched off");
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(slurp(dest), "older");

  // The good one replaces the older file and is recognised by its digest.
  std::ofstream(part) << "stale";
  // The server still has the full body scripted from the stopped attempt.
  auto good = block_on(n.download(installer(bytes, bytes.size()), dest, [](uint64_t) { return true; }));
  ASSERT_TRUE(good.ok()) << good.error.message;
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(slurp(dest), bytes);
  const std::string digest = installer(bytes, bytes.size()).sha512;
  EXPECT_TRUE(block_on(hash_file_blocking(*rt, dest, bytes.size(), digest)));
  // The size and the digest must both match: a size that is off by one fails with the right
  // digest, and the changed bytes further down fail with the right size. A folder or a missing
  // file gives false and no error.
  EXPECT_FALSE(block_on(hash_file_blocking(*rt, dest, bytes.size() - 1, digest)));
  EXPECT_FALSE(block_on(hash_file_blocking(*rt, pending, bytes.size(), digest)));
  EXPECT_FALSE(block_on(hash_file_blocking(*rt, pending / "nothing", bytes.size(), digest)));
  std::ofstream(dest, std::ios::binary) << changed;
  EXPECT_FALSE(block_on(hash_file_blocking(*rt, dest, bytes.size(), digest)));
}

// No server or runtime is set up here, because both calls must answer by themselves.
TEST(OfflineNet, NeverGoesOnline) {
  OfflineNet n;
  auto f = block_on(n.fetch_version_file("https://127.0.0.1:1/latest.yml"));
  EXPECT_EQ(f.error.code, UpdateErrorCode::nofeed);
  EXPECT_EQ(f.error.message, "the self-test doesn't go online");
  bool called = false;
  // The callback assigns and returns true, so one single progress report would show up in called.
  auto d = block_on(n.download(UpdateFeed{}, "/nonexistent/update-1.0.0.exe", [&](uint64_t) { return called = true; }));
  EXPECT_EQ(d.error.code, UpdateErrorCode::nofeed);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace wd
