#include "fenn-app/files/caches.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "fenn-app/files/folder_entries.h"
#include "fenn-app/files/shared.h"
#include "fenn-app/files/siphash.h"
#include "fenn-app/files/video_copy.h"
#include "fenn-app/kit.h"

namespace fenn {
namespace fs = std::filesystem;

fs::path cache_base_for(const wd::Folders& folders) { return folders.cache_root / folders.short_name; }

uint64_t path_hash(std::string_view path) {
  SipHasher h(0, 0, 1, 3);
  uint64_t count = 0;
  const auto feed = [&](size_t from, size_t to) {
    if (to <= from) return;
    h.write(path.substr(from, to - from));
    count += to - from;
    count = (count >> 2) | (count << 62);
  };
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    feed(start, i);
    start = i + 1;
    // A "." component right after a separator names nothing and is not fed.
    if (start < path.size() && path[start] == '.' && (start + 1 == path.size() || path[start + 1] == '/'))
      start += 1;
  }
  feed(start, path.size());
  h.write_u64_le(count);
  return h.finish();
}

namespace {

uint64_t ms_since_1970(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

}  // namespace

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(st.st_size), ms_since_1970(st.st_mtim)};
}

std::optional<std::string> media_cache_key(const fs::path& canonical) {
  auto stamp = file_stamp(canonical);
  if (!stamp) return std::nullopt;
  return fmt::format("{:016x}-{:x}-{:x}", path_hash(canonical.native()), stamp->size, stamp->mtime_ms);
}

fs::path frames_cache_file(const fs::path& cache_base, std::string_view key, int height, double t_s) {
  double ms = std::round(t_s * 1000.0);  // halves away from zero
  if (!(ms > 0)) ms = 0;
  // Times past 2^64 ms (some 585 million years) share the largest name; none is a frame.
  const uint64_t whole_ms =
      ms >= 18446744073709551616.0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(ms);
  return cache_base / "frames" / std::string(key) / fmt::format("{}-{}.jpg", height, whole_ms);
}

fs::path wave_cache_file(const fs::path& cache_base, std::string_view key, int per_sec) {
  return cache_base / "wave" / fmt::format("{}-{}.bin", key, per_sec);
}

fs::path shown_folder(const fs::path& cache_base) { return cache_base / "shown"; }

void write_cache_file(const fs::path& path, std::string_view bytes) {
  auto wrote = kit::write_atomically(path, bytes);
  if (!wrote.ok()) kit::log_line("files", fmt::format("nothing was cached: {}", wrote.error().message));
}

void tidy_caches(const fs::path& cache_base, ShownGate& shown, std::chrono::system_clock::time_point now) {
  shown.empty_once(shown_folder(cache_base));
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const int64_t keep_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kCacheKeep).count();
  const auto tidy = [&](const fs::path& entry) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return;
    const int64_t t_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (t_ns > now_ns || now_ns - t_ns <= keep_ns) return;
    // A link is removed as a link: remove_all never follows it out of the cache.
    std::error_code ignored;
    if (S_ISDIR(st.st_mode)) fs::remove_all(entry, ignored);
    else ::unlink(entry.c_str());
  };
  // A video's colour answer is written once and its pictures over many runs: it goes only with
  // the last of what it names, once they are tidied.
  std::vector<std::string> colour_answers;
  for (const char* sub : {"frames", "wave", "pictures", "videos"}) {
    const fs::path folder = cache_base / sub;
    // An entry that can't be read is passed over; the rest are still tidied.
    for (const std::string& name : folder_entry_names(folder, {}).value_or(std::vector<std::string>{})) {
      if (std::string_view(sub) == "videos" && name.ends_with(".colour")) {
        colour_answers.push_back(name);
      } else {
        tidy(folder / name);
      }
    }
  }
  for (const std::string& name : colour_answers) {
    const std::string key = name.substr(0, name.size() - std::string_view(".colour").size());
    std::error_code ec;
    const bool named = fs::exists(cache_base / "frames" / key, ec) ||
                       fs::exists(cache_base / "frames" / (key + "-hdr"), ec) ||
                       fs::exists(videos_folder(cache_base) / (key + ".mp4"), ec);
    if (!named) tidy(videos_folder(cache_base) / name);
  }
}

void tidy_caches_task(FennShared& shared) {
  tidy_caches(shared.cache_base, shared.shown, std::chrono::system_clock::now());
}

}  // namespace fenn
