// The media caches under the cache base: frame pictures and waveform peaks keyed by a media
// file's path, size and modification time, the second-names folder "shown", and their tidying.
//
// Layout under the cache base:
//   frames/<key>/<height>-<ms>.jpg   one small JPEG per file, height and millisecond (the key
//                                    of an HDR or BT.2020 video ends in "-hdr")
//   wave/<key>-<perSec>.bin          the waveform peak bytes for that rate
//   pictures/<key>.jpg|png           a picture's copy for the pages (picture_copy.h)
//   videos/<key>.mp4                 an HDR video's copy for the pages (video_copy.h)
//   videos/<key>.colour              "hdr" or "sdr": whether a video needs that copy (video_copy.h)
//   shown/<key>.mp4                  second names (hard links), emptied at every start
// Every file is written whole under a temporary name and moved into place.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "wd-core/folders.h"

namespace fenn {

class ShownGate;

// The cache base: <cache root>/<short name>, that is $XDG_CACHE_HOME/ostra-fenn, and
// <test folder>/cache/ostra-fenn in self-test mode. Nothing is made here.
std::filesystem::path cache_base_for(const wd::Folders& folders);

// The 64-bit SipHash-1-3 (keys 0, 0) of a path's components: each non-empty component between
// "/" fed as bytes, a "." right after a separator skipped, then the running count of fed bytes
// (count = rotr(count + n, 2) after each component) as 8 little-endian bytes.
uint64_t path_hash(std::string_view path);

// A file's size and last-write time, links followed; milliseconds since 1970 (fraction dropped
// toward zero, 0 before 1970).
struct FileStamp {
  uint64_t size = 0;
  uint64_t mtime_ms = 0;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// "<16 hex hash>-<hex size>-<hex mtime ms>"; none when the file's facts can't be read. The
// path is the canonical one AddedFiles::check gives.
std::optional<std::string> media_cache_key(const std::filesystem::path& canonical);

// frames/<key>/<height>-<ms>.jpg with ms = max(0, round(t × 1000)), halves away from zero, at most
// 2^64 - 1.
std::filesystem::path frames_cache_file(const std::filesystem::path& cache_base, std::string_view key,
                                        int height, double t_s);
// wave/<key>-<perSec>.bin
std::filesystem::path wave_cache_file(const std::filesystem::path& cache_base, std::string_view key,
                                      int per_sec);
// shown/
std::filesystem::path shown_folder(const std::filesystem::path& cache_base);

// Writes one cache file atomically; a failure is logged "[files] nothing was cached: {}" and
// otherwise ignored.
void write_cache_file(const std::filesystem::path& path, std::string_view bytes);

// Entries of frames/, wave/, pictures/ and videos/ whose last change is more than this old are removed.
inline constexpr std::chrono::seconds kCacheKeep{2592000};  // 30 days

// The start-up tidy: empties "shown" (through the gate, once per run), then removes entries of
// frames/, wave/, pictures/ and videos/ last changed more than 30 days before `now`; entries dated after `now` stay.
// A videos/<key>.colour stays, whatever its age, while frames/<key>, frames/<key>-hdr or
// videos/<key>.mp4 does. Ignores every failure and reports nothing.
void tidy_caches(const std::filesystem::path& cache_base, ShownGate& shown,
                 std::chrono::system_clock::time_point now);

struct FennShared;
// The blocking task the product part's start puts on the pool: tidy_caches of the shared
// cache base at the present time.
void tidy_caches_task(FennShared& shared);

}  // namespace fenn
