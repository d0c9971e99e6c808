// The import pipeline every way of bringing files in ends in (the Import dialog, paths the page
// holds, dropped files, files the system hands over), and the open-file dialog it shows.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "fenn-app/files/media.h"
#include "fenn-app/files/shared.h"
#include "wd-app/host.h"
#include "wd-core/async/runtime.h"
#include "wd-core/async/task.h"
#include "wd-core/result.h"

namespace fenn {

// Probes the paths in order on the pool for blocking work: {"ok": true, "media": [...],
// "skipped": [{"name", "why"}...]}, or the crash sentence when the task crashed.
wd::Task<wd::Result<Json>> import_paths(wd::Runtime& rt, std::vector<std::filesystem::path> paths,
                                        std::vector<std::string> kinds, FennSharedPtr shared,
                                        MediaProber prober);

// "Videos", "Pictures" or "Sound" for exactly that one kind, else "Videos, pictures and sound".
std::string import_filter_name(const std::vector<std::string>& kinds);
// The dialog's options: the title, one kind (the filter name with the kinds' endings), no start
// folder, the button.
wd::FileDialogOptions pick_files_options(const std::string& title, const std::string& button,
                                         const std::vector<std::string>& kinds);
// The host's several-files chooser over the caller's window; an empty list when the person
// closed it without a pick (or there is no host).
wd::Task<std::vector<std::string>> pick_files_dialog(std::shared_ptr<wd::Host> host, std::string title,
                                                     std::string button, std::vector<std::string> kinds,
                                                     std::string label);

}  // namespace fenn
