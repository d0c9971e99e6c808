#include "fenn-app/kit.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "fenn-app/text.h"
#include "wd-core/log.h"

namespace fenn::kit {
namespace fs = std::filesystem;

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

namespace {

wd::Error os_fail(int code) { return wd::Error{os_error_text(code), code}; }

std::string temp_name_for(const fs::path& path) {
  uint32_t r = 0;
  while (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
  }
  return fmt::format("{}.tmp-{}-{:08x}", path.filename().native(), getpid(), r);
}

wd::Result<void> write_all_and_sync(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return os_fail(errno);
  return wd::ok();
}

}  // namespace

wd::Result<void> write_atomically(const fs::path& path, std::string_view bytes, FolderSync sync) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return os_fail(ec.value());
  const fs::path temp = folder / temp_name_for(path);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return os_fail(errno);
  wd::Result<void> wrote = write_all_and_sync(fd, bytes);
  if (::close(fd) != 0 && wrote.ok()) wrote = os_fail(errno);
  if (!wrote.ok()) {
    ::unlink(temp.c_str());
    return wrote;
  }
  static constexpr int kWaitsMs[] = {40, 80, 120, 160, 200};
  for (int attempt = 0;; ++attempt) {
    if (::rename(temp.c_str(), path.c_str()) == 0) break;
    const int err = errno;
    const bool again = err == EBUSY || err == ETXTBSY || err == EACCES || err == EPERM;
    if (!again || attempt == 5) {
      ::unlink(temp.c_str());
      return os_fail(err);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitsMs[attempt]));
  }
  if (sync == FolderSync::Yes) {
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return wd::ok();
}

std::string json_repair(std::string_view bytes) {
  const std::string text = utf8_lossy(bytes);
  const auto hex4 = [&](size_t at, unsigned& v) {
    if (at + 4 > text.size()) return false;
    v = 0;
    for (size_t i = at; i < at + 4; ++i) {
      char c = text[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    unsigned v;
    if (text[i + 1] != 'u' || !hex4(i + 2, v)) {
      out.append(text, i, 2);  // any other escape, "\\" included, is kept whole
      i += 2;
      continue;
    }
    if (v >= 0xD800 && v <= 0xDBFF) {
      unsigned lo;
      if (i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' && hex4(i + 8, lo) &&
          lo >= 0xDC00 && lo <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
      }
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      out += "\\ufffd";
      i += 6;
    } else {
      out.append(text, i, 6);
      i += 6;
    }
  }
  return out;
}

wd::Result<fs::path> free_name(const fs::path& folder, std::string_view base) {
  for (int n = 1; n <= 999; ++n) {
    const std::string name = n == 1 ? std::string(base) : fmt::format("{}-{}", base, n);
    const fs::path candidate = folder / name;
    if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
    if (errno != EEXIST) return os_fail(errno);
  }
  return wd::fail(fmt::format("Too many folders named {} in {}.", base, utf8_lossy(folder.native())));
}

void log_line(std::string_view tag, std::string_view message) { wd::log_str(tag, message); }

bool has_mime_type(const fs::path& path) {
  static constexpr std::string_view kTyped[] = {"png", "jpg",  "jpeg", "gif", "webp", "heic", "bmp", "svg",
                                                "tif", "tiff", "mp4",  "mov", "webm", "m4a",  "wav", "mp3"};
  std::string ending;
  const std::string name = path.filename().native();
  if (!is_valid_utf8(name) || !file_ending(name, ending)) return false;
  ending = ascii_lower(ending);
  for (std::string_view t : kTyped)
    if (t == ending) return true;
  return false;
}

}  // namespace fenn::kit
