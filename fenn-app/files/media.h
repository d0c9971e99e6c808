// Accepted media and the one gate every file passes to enter a project: probe_media_file checks
// the file in a fixed order with one sentence per reason, asks the engine what it holds, adds
// it to AddedFiles and builds its Media record.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fenn-app/files/added_files.h"
#include "fenn-engine/io/media_info.h"
#include "fenn-engine/io/result.h"
#include "fenn-engine/project/json.h"
#include "wd-core/result.h"

namespace fenn {

// The kinds and their endings, in table order; endings lower case without the dot.
struct KindEndings {
  std::string_view kind;
  std::vector<std::string_view> endings;
};
const std::vector<KindEndings>& media_kind_table();

// All fifteen endings for no kinds; otherwise the endings of each table kind named in `kinds`
// (exact words), in table order.
std::vector<std::string> media_endings(const std::vector<std::string>& kinds);

// Whether the file's name ends in an ending of `kinds` (every kind when empty), in any case.
bool has_media_ending(const std::filesystem::path& path, const std::vector<std::string>& kinds);

// "a video", "a picture", anything else "a sound file".
std::string kind_name(std::string_view kind);
std::string_view kind_word(MediaKind kind);

// What the engine says a file holds; the product passes the engine's probe_media.
using MediaProber = std::function<Result<MediaInfo>(const std::string& path)>;
MediaProber engine_prober();

inline constexpr std::string_view kEndingsSentence =
    "Ostra Fenn reads MP4 and MOV videos, JPG, PNG, HEIC, WebP and GIF pictures, and MP3, M4A and WAV sound.";

// The Media record {"id", "path", "name", "kind", "dur", "w", "h", "fps", "sound", "size",
// "mtime"} or the sentence of the first check that fails. `kinds` empty welcomes every kind.
wd::Result<Json> probe_media_file(AddedFiles& added, const std::filesystem::path& path,
                                  const std::vector<std::string>& kinds, const MediaProber& prober);

}  // namespace fenn
