// Copies of pictures for the pages. The web view is never handed a picture larger than the
// engine reads (4096 pixels on the longer side), nor one of a kind it can't decode (HEIC, TIFF),
// nor an animated one (a GIF, WebP or PNG of several frames, which the web view would play while
// the engine uses the first): such a picture is shown from a copy the picture reader made (the
// first frame), upright and in sRGB, kept under the cache base as pictures/<key>.jpg (opaque) or
// pictures/<key>.png (with transparency), so a changed file gets a new copy. The tidy removes
// copies made more than 30 days ago.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "fenn-app/files/shared.h"
#include "wd-core/result.h"

namespace fenn {

// pictures/ under the cache base.
std::filesystem::path pictures_folder(const std::filesystem::path& cache_base);

// Whether the page must get a copy of this picture file: its ending is a picture's and its
// content is of a kind the web view can't decode, or animated, or its longer side is past 4096.
// A file whose head can't be read needs none (the page is given the file and says it can't be shown).
bool needs_page_copy(const std::filesystem::path& canonical);

// The copy of a picture for the page, made once per media key (one copy is made at a time, so
// a second asker waits and finds it made). Sentences: the engine's own ("This computer can't
// read {}." and the like), the missing-file one when the key can't be made, and "{} can't be
// shown: there is no room for a copy of it." when the copy can't be written (logged).
wd::Result<std::filesystem::path> page_copy_of(FennShared& shared, const std::filesystem::path& canonical);

}  // namespace fenn
