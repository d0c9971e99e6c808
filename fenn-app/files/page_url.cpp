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

wd::Result<std::string> page_url_for_media(FennShared& shared, const fs::path& path) {
  auto checked = shared.added.check(path);
  if (!checked.ok()) return std::move(checked).take_error();
  const fs::path canonical = std::move(checked).value();
  if (needs_page_copy(canonical)) {
    auto copy = page_copy_of(shared, canonical);
    if (!copy.ok()) return std::move(copy).take_error();
    return page_address(*copy);
  }
  if (auto key = media_cache_key(canonical); key && shared.videos.needs_copy(*key, canonical)) {
    const fs::path target = videos_folder(shared.cache_base) / (*key + ".mp4");
    if (auto copy = shared.videos.copy_or_queue(target, canonical, path.string())) return page_address(*copy);
    // Until the copy is made the page plays the file itself, only in the player's colours.
  }
  if (kit::has_mime_type(canonical)) return page_address(canonical);

  const std::string name = display_name(canonical);
  auto key = media_cache_key(canonical);
  if (!key)
    return wd::fail(fmt::format("{} is not where it was. Find it again, or take it out of the project.", name));
  const fs::path shown = shown_folder(shared.cache_base);
  const fs::path second = shown / (*key + ".mp4");
  // Made only after this run's emptying of "shown", so the start-up tidy can't take it away.
  return shared.shown.after_emptied(shown, [&]() -> wd::Result<std::string> {
    struct stat st {};
    if (::lstat(second.c_str(), &st) == 0) return page_address(second);
    std::error_code ec;
    fs::create_directories(shown, ec);
    int err = ec ? ec.value() : 0;
    if (!err && ::link(canonical.c_str(), second.c_str()) != 0 && errno != EEXIST) err = errno;
    if (err) {
      kit::log_line("files", fmt::format("no second name for a file: {}", kit::os_error_text(err)));
      return wd::fail(fmt::format(
          "{} can't be shown from that disk. Change its ending to .mp4, then import it again.", name));
    }
    return page_address(second);
  });
}

bool video_copy_pending(FennShared& shared, const fs::path& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return false;
  auto key = media_cache_key(canonical);
  return key && shared.videos.pending(videos_folder(shared.cache_base) / (*key + ".mp4"));
}

}  // namespace fenn
