/*
 * Takes a list of paths through the probing task and builds the file chooser that can supply such
 * a list. The two are separate steps: a caller that shows the dialog picks first, then hands the
 * paths and the same kinds to the import.
 */
#include "fenn-app/module/import_pipeline.h"

#include "fenn-app/files/import.h"
#include "fenn-app/module/fenn_module.h"

namespace fenn {

wd::Task<wd::Result<Json>> import_paths(wd::Runtime& rt, std::vector<std::filesystem::path> paths,
                                        std::vector<std::string> kinds, FennSharedPtr shared,
                                        MediaProber prober) {
  // The job owns all it needs, and its shared pointer keeps the shared state alive while it runs.
  // The parameters are moved from after this line and must not be read again.
  auto job = [paths = std::move(paths), kinds = std::move(kinds), shared = std::move(shared),
              prober = std::move(prober)] { return import_files_task(paths, kinds, *shared, prober); };
  auto answer = co_await run_job(rt, std::move(job));
  // Only a throw lands here; an error the task returns itself passes through below unchanged.
  if (!answer) co_return wd::fail(kJobCrashed);
  co_return std::move(*answer);
}

std::string import_filter_name(const std::vector<std::string>& kinds) {
  // An empty list, several kinds or a single unknown kind falls through to the general name.
  if (kinds.size() == 1) {
    if (kinds[0] == "video") return "Videos";
    if (kinds[0] == "image") return "Pictures";
    if (kinds[0] == "audio") return "Sound";
  }
  return "Videos, pictures and sound";
}

wd::FileDialogOptions pick_files_options(const std::string& title, const std::string& button,
                                         const std::vector<std::string>& kinds) {
  wd::FileDialogOptions options;
  options.title = title;
  options.kinds.push_back(wd::FileKind::make(import_filter_name(kinds), media_endings(kinds)));
  options.button = button;
  return options;
}

wd::Task<std::vector<std::string>> pick_files_dialog(std::shared_ptr<wd::Host> host, std::string title,
                                                     std::string button, std::vector<std::string> kinds,
                                                     std::string label) {
  // A missing host looks the same to callers as a dialog closed without a pick.
  if (!host) co_return std::vector<std::string>{};
  wd::FileDialogOptions options = pick_files_options(title, button, kinds);
  co_return co_await host->choose_files(std::move(label), std::move(options));
}

}  // namespace fenn
