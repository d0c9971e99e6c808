/*
 * Finds out what a media file is by trying two probes in turn, the file name's ending choosing
 * only which goes first. A video named as a picture, or the reverse, therefore still reaches the
 * probe that can read it. When both fail, the caller gets the video and sound probe's error,
 * unless the picture probe answered that the picture is too large.
 */
#include "fenn-engine/io/probe.h"

#include <array>
#include <string>

#include "fenn-engine/io/files.h"

namespace fenn {

namespace {
constexpr std::array<std::string_view, 29> kAvEndings = {
    "mp4", "m4v", "mov", "qt",  "mkv", "webm", "avi", "wmv", "asf",  "3gp", "3g2", "ts",  "mts",  "m2ts", "mpg",
    "mpeg", "mp3", "m4a", "m4b", "aac", "adts", "wav", "flac", "wma", "ogg", "oga", "opus", "ac3", "amr"};
// The picture probe knew the file as a picture and found it larger than the reader reads: its
// sentence says more than any reader's "can't read".
bool too_large_picture(const Result<MediaInfo>& pic) { return !pic.ok() && pic.error().is(EngineError::Kind::Project); }

}  // namespace

bool is_av_extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return false;
  std::size_t dot = name.rfind('.');
  // A dot at the start of the name begins no ending: ".mp4" gives false, "a.b.MP4" gives true.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ending(name.substr(dot + 1));
  for (char& c : ending) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view e : kAvEndings) {
    if (ending == e) return true;
  }
  return false;
}

Result<MediaInfo> probe_media(const std::string& path) {
  FENN_TRY(require_file(path));
  if (is_av_extension(path)) {
    auto av = probe_av(path);
    if (av.ok()) return av;
    auto pic = probe_picture(path);
    if (pic.ok() || too_large_picture(pic)) return pic;
    return av;
  }
  auto pic = probe_picture(path);
  if (pic.ok() || too_large_picture(pic)) return pic;
  return probe_av(path);
}

}  // namespace fenn
