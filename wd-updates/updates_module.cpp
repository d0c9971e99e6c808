/*
 * Builds the self-updater from the app's identity and configuration, then carries page calls to
 * it. Updater::create gathers the parts of an Updater from the context and wraps the result in an
 * UpdatesModule. After that, start runs the clean-up and hands the status watcher to the runtime,
 * call maps a channel name to an Updater method, and stop cancels the job. The module keeps no
 * update state of its own, so the state answers are read from the Updater at the time of the call.
 */
#include "wd-updates/updates_module.h"

#include <fmt/format.h>

#include "wd-core/log.h"
#include "wd-updates/app_update_host.h"
#include "wd-updates/net.h"

#ifndef WD_UPDATE_HOST
#define WD_UPDATE_HOST "rarezevuda.example"
#endif

namespace wd {

namespace {
// Can never resolve: ".invalid" is reserved for exactly that.
constexpr const char* kPlaceholderFeed = "https://feed.invalid/";
}  // namespace

UpdatesModule::UpdatesModule(std::string display_name, std::string feed_host, std::string get_it_address,
                             std::shared_ptr<Ctx> ctx, std::shared_ptr<Updater> updater)
    : display_name_(std::move(display_name)), feed_host_(std::move(feed_host)), get_it_(std::move(get_it_address)),
      ctx_(std::move(ctx)), updater_(std::move(updater)) {}

std::vector<std::string> UpdatesModule::channels() const {
  return {"updates:state", "updates:set", "updates:check", "updates:install", "updates:get"};
}

Json UpdatesModule::with_names(Json state) const { return add_app_and_host(display_name_, feed_host_, std::move(state)); }

Task<Result<void>> UpdatesModule::start() {
  updater_->startup_cleanup();
  if (ctx_->status) {
    auto updater = updater_;
    auto watcher = ctx_->status->subscribe();
    // The lambda is no coroutine itself: it hands copies to by-value parameters, so the running
    // task owns its watcher and updater and doesn't lean on the captures.
    spawn(updater_->runtime(), [watcher, updater] { return Updater::watch_status_task(watcher, updater); });
  }
  co_return ok();
}

Task<void> UpdatesModule::stop() {
  updater_->cancel_job();
  co_return;
}

Task<Result<Json>> UpdatesModule::call(std::string channel, CallArgs args, std::string /*caller*/) {
  if (channel == "updates:state") {
    // Comes before state_json, so whatever it changes in the state is already in this answer.
    updater_->clear_opening();
    co_return with_names(updater_->state_json());
  }
  if (channel == "updates:set") co_return with_names(updater_->set_on(args.flag(0)));
  if (channel == "updates:check") co_return with_names(co_await updater_->start_check(true));
  if (channel == "updates:install") co_return with_names(co_await updater_->install());
  // Unlike the other channels this one answers null on success, not the state; a failed open_url
  // is passed on as the error.
  if (channel == "updates:get") {
    if (!ctx_->system) co_return fail("the system services aren't there");
    auto opened = ctx_->system->open_url(get_it_);
    if (!opened.ok()) co_return std::move(opened).take_error();
    co_return Json(nullptr);
  }
  co_return fail(fmt::format("{} doesn't know {}.", name(), channel));
}

std::shared_ptr<UpdatesModule> Updater::create(std::shared_ptr<Ctx> ctx, UpdaterConfig config,
                                               UpdaterBusyHook busy_hook, UpdaterBeforeQuitHook before_quit_hook) {
  std::string short_name = ctx->app.short_name;
  // Only a leading "ostra-" is cut, so "ostra-notes" gives the host label "notes", while "notes"
  // stays as it is.
  if (short_name.rfind("ostra-", 0) == 0) short_name.erase(0, 6);
  const std::string address =
      config.feed_address.value_or("https://" + short_name + "." + std::string(WD_UPDATE_HOST) + "/updates/");
  auto feed = parse_feed_address(address);
  // Kept before the placeholder replaces the feed, since afterwards the optional no longer tells
  // whether the app's address was usable. The placeholder itself has to parse, because *feed is
  // read below with no further test.
  const bool usable = feed.has_value();
  if (!usable) {
    log_str("updates", "the app's version file address is not an https:// folder: updates are off");
    feed = parse_feed_address(kPlaceholderFeed);
  }

  UpdaterParts parts;
  parts.runtime = ctx->runtime;
  parts.current_version = ctx->version.empty() ? ctx->app.version : ctx->version;
  parts.feed = *feed;
  parts.folder = config.updater_folder.value_or(updater_folder(ctx->folders));
  // The same condition picks the "dev" reason below; change both together, or the pages show a
  // reason that doesn't match the net in use.
  if (!usable || ctx->selftest())
    parts.net = std::make_shared<OfflineNet>();
  else
    parts.net = std::make_shared<HttpsNet>(ctx->runtime, *feed, build_update_client(ctx->app.display_name));
  // A Linux copy is updated the way it was installed (a package manager, a store, an archive),
  // never by itself: a newer version is only shown as available.
  parts.platform = std::make_shared<NoInstallPlatform>(!usable || ctx->selftest() ? "dev" : "platform");

  const std::string feed_host = feed->host;
  std::string get_it = config.get_it_address.value_or(feed->origin() + "/#get");
  parts.host = std::make_shared<AppUpdateHost>(ctx, std::move(busy_hook), std::move(before_quit_hook),
                                               ctx->app.display_name, feed_host);
  auto updater = std::make_shared<Updater>(std::move(parts));
  return std::make_shared<UpdatesModule>(ctx->app.display_name, feed_host, std::move(get_it), std::move(ctx),
                                         std::move(updater));
}

}  // namespace wd
