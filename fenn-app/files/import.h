// Bringing files into a project (import) and pointing a lost media record at another file
// (relink). Both are blocking tasks of the product part built on probe_media_file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "fenn-app/files/media.h"
#include "fenn-app/files/shared.h"

namespace fenn {

// {"ok": true, "media": [records in input order], "skipped": [{"name", "why"}...]}; a path seen
// earlier in the list (component by component as given) gives no second entry; stops before
// the next file once the shutdown flag is set. Never fails as a whole.
Json import_files_task(const std::vector<std::filesystem::path>& paths, const std::vector<std::string>& kinds,
                       FennShared& shared, const MediaProber& prober);

// "Find {}" with the media's name.
std::string find_dialog_title(std::string_view name);

// The new record (probe_media_file, no kinds) carrying the old record's "id" value, or
// "{} can't be used. {}" / "{} is {}. Pick {}.".
wd::Result<Json> relink_task(const Json& old_record, const std::filesystem::path& picked, FennShared& shared,
                             const MediaProber& prober);

}  // namespace fenn
