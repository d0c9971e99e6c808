// App::run: the one function through which a product becomes a running program. It claims the
// single running copy, builds the shared context and the parts, builds the web views' side and
// runs the GTK main loop on the calling thread, which becomes the user-interface thread. A
// first copy never returns from it: the quit sequence ends the process. Success means that this
// launch handed its work to the running copy and must end quietly (exit code 0); an error text
// means the start failed (the entry shows it and exits with 1).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "wd-app/app_builder.h"
#include "wd-core/app_info.h"
#include "wd-core/ctx.h"
#include "wd-core/module.h"
#include "wd-core/result.h"

namespace wd {

// The product's options for the updater, handed on unchanged.
struct UpdaterOptions {
  std::optional<std::string> feed;  // none: the default feed
};

// Makes the product's part from the finished context; called once.
using ProductFactory = std::function<std::shared_ptr<Module>(const std::shared_ptr<Ctx>&)>;

class App {
 public:
  static Result<void> run(AppInfo info, UpdaterOptions updater, AppBuilder builder, ProductFactory product);
};

// A message box with one OK button, shown modally until it is closed: for a start that failed,
// when no main loop runs. Nothing where there is no display to show it on.
void show_start_failure(const std::string& title, const std::string& text);

// The start task, once the main loop runs: each part's start in registration order (a failure
// is logged "{part} didn't start: {error}" and the next part starts all the same), the power
// watcher, "main" opened (shown when the show-main flag is set), the start-up files delivered,
// and last, in self-test mode, the test run (`start_run`, the real one unless a test gives its own).
using SelftestStarter = std::function<void(std::shared_ptr<Ctx>, std::shared_ptr<Host>)>;
Task<void> start_parts(std::shared_ptr<Ctx> ctx, SelftestStarter start_run = nullptr);

}  // namespace wd
