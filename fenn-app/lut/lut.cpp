#include "fenn-app/lut/lut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "fenn-app/text.h"

namespace fenn {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCantRead = "That file couldn't be read.";

bool cube_ending(const std::string& last) {
  const size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return ascii_lower(std::string_view(last).substr(dot + 1)) == "cube";
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

wd::Result<Json> import_lut_task(const fs::path& path) {
  // The name of a path without a last component (such as "/") is empty; it then fails the ending.
  const std::string raw_last = path.filename().native();
  const std::string name = utf8_lossy(raw_last);
  if (!cube_ending(raw_last)) return wd::fail("Pick a .cube file.");

  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return wd::fail(std::string(kCantRead));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return wd::fail(std::string(kCantRead));
  // Linux opens a folder for reading without complaint; it still isn't a file that can be read.
  if (S_ISDIR(st.st_mode)) return wd::fail(std::string(kCantRead));
  if (!S_ISREG(st.st_mode)) return wd::fail("Pick a .cube file.");

  std::string bytes;
  bytes.resize(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), kLutMostBytes) + 1));
  size_t got = 0;
  while (got <= kLutMostBytes) {
    if (got == bytes.size()) bytes.resize(std::min<size_t>(bytes.size() * 2, kLutMostBytes + 1));
    ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return wd::fail(std::string(kCantRead));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  if (got > kLutMostBytes) return wd::fail("That .cube file is too big.");
  std::string text = utf8_lossy(bytes);
  if (text.find('\0') != std::string::npos) return wd::fail("That file isn't a .cube text file.");
  Json reply = Json::object();
  reply["name"] = name;
  reply["text"] = std::move(text);
  return reply;
}

}  // namespace fenn
