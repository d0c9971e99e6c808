// Page addresses of media files, and second names for the files whose ending the web view's
// file server has no type for: a hard link "shown/<key>.mp4" under the cache base.
#pragma once

#include <filesystem>
#include <string>

#include "fenn-app/files/shared.h"
#include "wd-core/result.h"

namespace fenn {

// The file server's address of a local path (the shell's loopback server). Never fails.
std::string page_address(const std::filesystem::path& path);

// The address the page may load for a path it sent: a picture the web view can't decode, or one
// past 4096 pixels on its longer side, answers its copy's (picture_copy.h); an HDR or BT.2020
// video its copy's once made (video_copy.h: until then it is queued, and the file itself is
// answered as below, the page told through the copier when it is ready); else the file's own
// address when the server knows its type, else that of its second name (made once per unchanged
// file). Blocks while a copy is made: run it off the channel workers. Sentences: page_copy_of's,
// the
// two of AddedFiles::check, and "{} can't be shown from that disk. Change its ending to .mp4,
// then import it again." when no hard link can be made (logged "[files] no second name ...").
wd::Result<std::string> page_url_for_media(FennShared& shared, const std::filesystem::path& path);

// page_url_for_media's address, and whether the page's player shows it with its levels stretched
// a second time: a full-range video answered as its own file while its copy is not there (the
// player reads full-range levels as limited ones), whose picture the page draws with that
// stretch undone.
struct PageMedia {
  std::string url;
  bool full_range = false;
};
wd::Result<PageMedia> page_media_for(FennShared& shared, const std::filesystem::path& path);

// Whether the program is making a copy of this video for the page (queued or being made), so that
// the page waits for it rather than taking a file its player fails on for one it can't show.
bool video_copy_pending(FennShared& shared, const std::filesystem::path& path);

}  // namespace fenn
