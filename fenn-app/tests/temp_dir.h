// Test folders and small file helpers.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "wd-core/testing/temp_dir.h"

namespace fenn::testing {

using TempDir = wd::test::TempDir;

// Missing parent folders are made first, so a test can name a nested path at once; an existing
// file is replaced.
inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  // The stream is a temporary that closes at the end of this statement, so a read right after the
  // call sees the bytes.
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened gives an empty string, just like an empty file.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets a path's modification time (links not followed) to seconds since 1970.
inline void set_mtime(const std::filesystem::path& p, int64_t secs, long nsec = 0) {
  // The first entry is the access time, the second the modification time; both get the same
  // moment.
  struct timespec times[2] = {{secs, nsec}, {secs, nsec}};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace fenn::testing
