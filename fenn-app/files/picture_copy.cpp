/*
 * Decides from a picture's head whether the page needs a copy, and makes that copy from the
 * decoded pixels. The file on disk is the only record that a copy was made, so a failed attempt is
 * tried again at the next request. Writing is atomic, so a copy found under its final name is
 * whole.
 */
#include "fenn-app/files/picture_copy.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "fenn-app/files/caches.h"
#include "fenn-app/files/media.h"
#include "fenn-app/kit.h"
#include "fenn-app/text.h"
#include "fenn-engine/analysis/strip.h"
#include "fenn-engine/export/png_rgb.h"
#include "fenn-engine/io/picture_reader.h"

namespace fenn {
namespace fs = std::filesystem;
namespace {

// Opaque copies are JPEGs: a 4096-pixel photo is a few MB, and made in a fraction of a second.
constexpr int kCopyQuality = 92;

std::mutex copy_mutex;  // one copy is made at a time: a big picture's decoding is the most memory

// A symbolic link counts as what it points to; a failed stat counts as no file.
bool is_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

fs::path pictures_folder(const fs::path& cache_base) { return cache_base / "pictures"; }

// The ending is checked first, so files that aren't pictures are never opened here. With the limit
// at 4096, a still web-format picture of 4096 by 3000 needs no copy, and one of 4097 by 10 does.
bool needs_page_copy(const fs::path& canonical) {
  if (!has_media_ending(canonical, {"image"})) return false;
  auto head = read_picture_head(canonical.string());
  if (!head.ok()) return false;
  return !head->web_format || head->animated || std::max(head->width, head->height) > kPictureMaxSide;
}

wd::Result<fs::path> page_copy_of(FennShared& shared, const fs::path& canonical) {
  const std::string name = display_name(canonical);
  auto key = media_cache_key(canonical);
  if (!key)
    return wd::fail(fmt::format("{} is not where it was. Find it again, or take it out of the project.", name));
  const fs::path folder = pictures_folder(shared.cache_base);
  const fs::path jpg = folder / (*key + ".jpg");
  const fs::path png = folder / (*key + ".png");
  std::lock_guard lock(copy_mutex);
  // Both endings are looked for, since the picture's opacity is known only after decoding.
  if (is_file(jpg)) return jpg;
  if (is_file(png)) return png;
  auto picture = read_picture(canonical.string());
  if (!picture.ok()) return wd::fail(picture.error().display());
  fs::path target;
  std::string bytes;
  if (picture->opaque) {
    auto rgb = flatten_over_black(*picture);
    if (!rgb.ok()) return wd::fail(rgb.error().display());
    auto jpeg = encode_jpeg(*rgb, kCopyQuality);
    if (!jpeg.ok()) return wd::fail(jpeg.error().display());
    bytes.assign(jpeg->begin(), jpeg->end());
    target = jpg;
  } else {
    auto encoded = encode_png_rgba(picture->bytes.data(), picture->width, picture->height, picture->stride);
    // The PNG encoder's failure shows as empty bytes, not as an error result.
    if (encoded.bytes.empty()) return wd::fail(unreadable_error(canonical.string()).display());
    bytes.assign(encoded.bytes.begin(), encoded.bytes.end());
    target = png;
  }
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(picture->bytes);  // the pixels go before the file is written
  auto wrote = kit::write_atomically(target, bytes);
  if (!wrote.ok()) {
    kit::log_line("files", fmt::format("nothing was cached: {}", wrote.error().message));
    return wd::fail(fmt::format("{} can't be shown: there is no room for a copy of it.", name));
  }
  return target;
}

}  // namespace fenn
