/*
 * Answers the updater's questions and carries out its requests through the shared context.
 * Settings, events, status and host may each be null there: a read then gives a neutral answer and
 * an action does nothing. before_quit sets the quitting flag from its answer, and clear_quitting
 * takes it back.
 */
#include "wd-updates/app_update_host.h"

#include "wd-app/host.h"

namespace wd {

// state is taken by value, so the caller's own object gets no app or host member.
Json add_app_and_host(const std::string& app, const std::string& host, Json state) {
  state["app"] = app;
  state["host"] = host;
  return state;
}

AppUpdateHost::AppUpdateHost(std::shared_ptr<Ctx> ctx, UpdaterBusyHook busy_hook,
                             UpdaterBeforeQuitHook before_quit_hook, std::string display_name, std::string feed_host)
    : ctx_(std::move(ctx)), busy_hook_(std::move(busy_hook)), before_quit_hook_(std::move(before_quit_hook)),
      display_name_(std::move(display_name)), feed_host_(std::move(feed_host)) {}

AutoCheck AppUpdateHost::auto_check_setting() {
  if (!ctx_->settings) return AutoCheck::unset;
  Json v = ctx_->settings->at("/updateCheck");
  // A value that isn't a boolean counts as unset, not as off.
  if (!v.is_boolean()) return AutoCheck::unset;
  return v.get<bool>() ? AutoCheck::on : AutoCheck::off;
}

void AppUpdateHost::set_auto_check(bool on) {
  if (!ctx_->settings) return;
  Json patch = Json::object();
  patch["updateCheck"] = on;
  ctx_->settings->patch(patch);
}

std::string AppUpdateHost::busy_reason() {
  if (!busy_hook_) return {};
  // A hook that gives no reason reads the same as no hook: an empty text.
  return busy_hook_(ctx_).value_or(std::string());
}

void AppUpdateHost::emit_changed(const Json& state) {
  if (!ctx_->events) return;
  ctx_->events->emit_to({"main"}, "updates:changed", Json::array({add_app_and_host(display_name_, feed_host_, state)}));
}

Task<bool> AppUpdateHost::before_quit() {
  // With no hook the answer is yes. An answer of false also clears a flag set earlier.
  bool answer = true;
  if (before_quit_hook_) answer = co_await before_quit_hook_(ctx_);
  if (ctx_->status) ctx_->status->set_quitting(answer);
  co_return answer;
}

void AppUpdateHost::quit() {
  if (ctx_->host) ctx_->host->quit();
}

void AppUpdateHost::clear_quitting() {
  if (ctx_->status) ctx_->status->set_quitting(false);
}

}  // namespace wd
