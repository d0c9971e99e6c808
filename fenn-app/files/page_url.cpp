/*
 * Turns a media path into an address the page can load. page_media_for picks the first that
 * applies: a picture's copy, a video's finished copy, the file's own address, or a hard link
 * ending in .mp4. Cached names come from the media key of the canonical path, so page_media_for
 * and video_copy_pending must build the same target path to mean the same copy job.
 */
#include "fenn-app/files/page_url.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "fenn-app/files/caches.h"
#include "fenn-app/files/picture_copy.h"
#include "fenn-app/files/video_copy.h"
#include "fenn-app/kit.h"
#include "fenn-app/text.h"
#include "wd-app/file_urls.h"

namespace fenn {
namespace fs = std::filesystem;

std::string page_address(const fs::path& path) { return wd::path_to_page_url(utf8_lossy(path.native())); }

wd::Result<PageMedia> page_media_for(FennShared& shared, const fs::path& path) {
  auto checked = shared.added.check(path);
  if (!checked.ok()) return std::move(checked).take_error();
  const fs::path canonical = std::move(checked).value();
  if (needs_page_copy(canonical)) {
    auto copy = page_copy_of(shared, canonical);
    if (!copy.ok()) return std::move(copy).take_error();
    return PageMedia{page_address(*copy)};
  }
  bool full_range = false;
  // Without a key this step is skipped, and a file with a known type still gets its own address
  // below.
  if (auto key = media_cache_key(canonical); key && shared.videos.needs_copy(*key, canonical)) {
    const fs::path target = videos_folder(shared.cache_base) / (*key + ".mp4");
    // The copier gets the path as the page sent it, not the canonical one, because its ready call
    // reports that path back.
    if (auto copy = shared.videos.copy_or_queue(target, canonical, path.string())) return PageMedia{page_address(*copy)};
    // Until the copy is made the page plays the file itself, only in the player's colours.
    full_range = shared.videos.full_range(*key, canonical);
  }
  if (kit::has_mime_type(canonical)) return PageMedia{page_address(canonical), full_range};

  const std::string name = display_name(canonical);
  auto key = media_cache_key(canonical);
  if (!key)
    return wd::fail(fmt::format("{} is not where it was. Find it again, or take it out of the project.", name));
  const fs::path shown = shown_folder(shared.cache_base);
  const fs::path second = shown / (*key + ".mp4");
  // Made only after this run's emptying of "shown", so the start-up tidy can't take it away.
  return shared.shown.after_emptied(shown, [&]() -> wd::Result<PageMedia> {
    struct stat st {};
    if (::lstat(second.c_str(), &st) == 0) return PageMedia{page_address(second), full_range};
    std::error_code ec;
    fs::create_directories(shown, ec);
    int err = ec ? ec.value() : 0;
    // A hard link can't cross file systems, so a file on another disk than the cache base ends in
    // the sentence below. EEXIST counts as success: the name may have appeared since the lstat
    // above.
    if (!err && ::link(canonical.c_str(), second.c_str()) != 0 && errno != EEXIST) err = errno;
    if (err) {
      kit::log_line("files", fmt::format("no second name for a file: {}", kit::os_error_text(err)));
      return wd::fail(fmt::format(
          "{} can't be shown from that disk. Change its ending to .mp4, then import it again.", name));
    }
    return PageMedia{page_address(second), full_range};
  });
}

wd::Result<std::string> page_url_for_media(FennShared& shared, const fs::path& path) {
  auto media = page_media_for(shared, path);
  if (!media.ok()) return std::move(media).take_error();
  return std::move(media->url);
}

bool video_copy_pending(FennShared& shared, const fs::path& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return false;
  auto key = media_cache_key(canonical);
  // pending compares whole paths, so this must be spelled as the target in page_media_for is.
  return key && shared.videos.pending(videos_folder(shared.cache_base) / (*key + ".mp4"));
}

}  // namespace fenn
