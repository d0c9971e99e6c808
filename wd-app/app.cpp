/*
 * Runs the start task as one coroutine that awaits each part before the next, so the window opens
 * only after every part has had its turn. Without a host, the window and the self-test are left
 * out, but the start files are still delivered.
 */
#include "wd-app/app.h"

#include "wd-app/command_line.h"
#include "wd-app/host.h"
#include "wd-app/power.h"
#include "wd-app/selftest/selftest_run.h"
#include "wd-app/single_copy.h"
#include "wd-core/log.h"

namespace wd {

Task<void> start_parts(std::shared_ptr<Ctx> ctx, SelftestStarter start_run) {
  for (const auto& part : ctx->registry->parts()) {
    auto started = co_await part->start();
    if (!started) log_line("app", part->name() + " didn't start: " + started.error().message);
  }
  start_power_watcher(ctx);
  // Kept in a variable so that the second look below can tell a flag set meanwhile from one
  // already acted on.
  bool show = show_main_flag().load();
  if (ctx->host) {
    ctx->host->open_window("main", {std::nullopt, {}, show ? ShowMode::WithFocus : ShowMode::Hidden});
    // A second launch or opened files may have asked for the window since the flag was read.
    if (!show && show_main_flag().load() && ctx->host->is_open("main"))
      ctx->host->open_window("main", {std::nullopt, {}, ShowMode::WithFocus});
  }
  deliver_start_files(ctx);
  if (ctx->host && ctx->selftest()) {
    if (start_run) {
      start_run(ctx, ctx->host);
    } else {
      start_selftest_run(ctx, ctx->host);
    }
  }
}

}  // namespace wd
