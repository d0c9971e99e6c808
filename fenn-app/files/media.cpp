/*
 * Decides whether a file can be brought into a project and builds its JSON record.
 * probe_media_file goes from cheap checks to dear ones: the file's facts and ending first, then
 * the prober passed in, then the kind and length it found. The first check that fails returns its
 * sentence, and a file that passes them all is added to the set of usable files before its record
 * is built. The table of endings serves both the ending check and callers that ask for the endings
 * of certain kinds.
 */
#include "fenn-app/files/media.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "fenn-app/text.h"

namespace fenn {
namespace fs = std::filesystem;

const std::vector<KindEndings>& media_kind_table() {
  static const std::vector<KindEndings> table = {
      {"video", {"mp4", "mov", "m4v"}},
      {"image", {"jpg", "jpeg", "png", "heic", "webp", "gif", "bmp", "tif", "tiff"}},
      {"audio", {"mp3", "m4a", "wav"}},
  };
  return table;
}

// An empty list means every kind, and a kind not in the table adds nothing. The order is the
// table's, not that of the kinds asked for.
std::vector<std::string> media_endings(const std::vector<std::string>& kinds) {
  std::vector<std::string> out;
  for (const KindEndings& row : media_kind_table()) {
    if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), row.kind) == kinds.end()) continue;
    for (std::string_view e : row.endings) out.emplace_back(e);
  }
  return out;
}

std::string kind_name(std::string_view kind) {
  if (kind == "video") return "a video";
  if (kind == "image") return "a picture";
  return "a sound file";
}

std::string_view kind_word(MediaKind kind) {
  switch (kind) {
    case MediaKind::Video: return "video";
    case MediaKind::Image: return "image";
    case MediaKind::Audio: break;
  }
  return "audio";
}

bool has_media_ending(const fs::path& path, const std::vector<std::string>& kinds) {
  std::string ending;
  const std::string last = display_name(path);
  if (!file_ending(last, ending)) return false;
  // The endings are ASCII without "k" or "i", so ASCII lower-casing matches the full Unicode
  // mapping here: no other character lowers to one of their letters.
  ending = ascii_lower(ending);
  for (const std::string& e : media_endings(kinds))
    if (e == ending) return true;
  return false;
}

wd::Result<Json> probe_media_file(AddedFiles& added, const fs::path& path, const std::vector<std::string>& kinds,
                                  const MediaProber& prober) {
  const std::string name = display_name(path);
  struct stat st {};
  // This one stat serves the checks below and the record's size and time, so these describe the
  // file as it was before the prober ran.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return wd::fail("It isn't there any more.");
  if (S_ISDIR(st.st_mode)) return wd::fail("It's a folder. Pick the files inside it.");
  // A project keeps paths as JSON text: a Linux name that isn't UTF-8 can't be stored faithfully.
  if (!is_valid_utf8(path.native()))
    return wd::fail("Its name can't be kept in a project. Rename it, then bring it in again.");
  // An ending of any kind passes, even when fewer kinds are wanted, because the kind is judged
  // later by what the prober finds. An mp4 found to be audio is refused with "It's a sound file."
  // when only video is wanted.
  if (!has_media_ending(path, {})) return wd::fail(std::string(kEndingsSentence));
  if (st.st_size == 0) return wd::fail("It's empty.");
  // Only plain files go to the engine: a pipe or a device could block it or never end.
  if (!S_ISREG(st.st_mode))
    return wd::fail("This computer can't read it. It may be damaged, or a kind of video it has no reader for.");

  Result<MediaInfo> probed = prober(path.native());
  if (!probed.ok()) {
    if (probed.error().is(EngineError::Kind::CantRead))
      return wd::fail("This computer can't read it. It may be damaged, or a kind of video it has no reader for.");
    return wd::fail(probed.error().display());
  }
  const MediaInfo& info = *probed;
  const std::string_view kind = kind_word(info.kind);
  if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
    return wd::fail(fmt::format("It's {}.", kind_name(kind)));
  const bool picture = info.kind == MediaKind::Image;
  // Written as a negation so that NaN, infinity, zero and negative lengths are all refused; a
  // picture needs no length.
  if (!picture && !(std::isfinite(info.dur) && info.dur > 0)) return wd::fail("It has nothing in it to play.");

  // Every refusal returns before this point, so a refused file leaves the set as it was.
  added.add(path);

  // Same rule as file_stamp: 5 s and 999999999 ns give 5999, and a time before 1970 gives 0.
  const uint64_t mtime_ms = st.st_mtim.tv_sec < 0 ? 0
                                                  : static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
                                                        static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
  Json record = Json::object();
  record["id"] = new_uuid_v4();
  // The path is kept as given, while the set holds its canonical form; AddedFiles::check resolves
  // one to the other.
  record["path"] = path.native();
  record["name"] = name;
  record["kind"] = std::string(kind);
  record["dur"] = picture ? 0.0 : info.dur;
  record["w"] = info.w;
  record["h"] = info.h;
  // JSON has no way to write NaN or infinity, so such a rate is kept as null.
  record["fps"] = std::isfinite(info.fps) ? Json(info.fps) : Json(nullptr);
  record["sound"] = info.sound;
  record["size"] = static_cast<uint64_t>(st.st_size);
  record["mtime"] = mtime_ms;
  return record;
}

}  // namespace fenn
