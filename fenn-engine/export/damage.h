// The pictures of media files that an export could not decode and showed as the picture before
// them, by file. The clip workers add to it as their clips end, on their own threads; the job
// reads it once every thread has ended.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fenn-engine/io/error.h"

namespace fenn {

struct DamagedFile {
  std::string name;  // the file's name, as the reading errors name it
  std::uint64_t pictures = 0;
  friend bool operator==(const DamagedFile&, const DamagedFile&) = default;
};

class DamageTally {
 public:
  void add(const std::string& path, std::uint64_t pictures) {
    if (pictures == 0) return;
    std::lock_guard lock(mutex_);
    for (auto& [p, n] : by_path_) {
      if (p == path) {
        n += pictures;
        return;
      }
    }
    by_path_.emplace_back(path, pictures);
  }
  // One entry a file, in the order their damage was first added.
  std::vector<DamagedFile> files() const {
    std::lock_guard lock(mutex_);
    std::vector<DamagedFile> out;
    for (const auto& [p, n] : by_path_) out.push_back({file_name_of(p), n});
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::uint64_t>> by_path_;
};

}  // namespace fenn
