/*
 * Joins the page protocol to the program's context: channel calls go to the part registry, the
 * self-test command to its runner, and names and mode are read from the context at each call.
 */
#include "wd-app/ctx_backend.h"

#include "wd-core/log.h"
#include "wd-core/module.h"

namespace wd {

CtxChannelBackend::CtxChannelBackend(std::shared_ptr<Ctx> ctx, TestCommand test_command)
    : ctx_(std::move(ctx)), test_command_(std::move(test_command)) {}

Task<Result<Json>> CtxChannelBackend::call_part(std::string channel, CallArgs args, std::string caller) {
  co_return co_await route_call(*ctx_->registry, std::move(channel), std::move(args), std::move(caller));
}

Task<Result<Json>> CtxChannelBackend::run_test_command(CallArgs args) {
  // Without a runner the caller gets an error result, since calling an empty std::function would
  // throw.
  if (!test_command_) co_return fail("$test isn't one of " + ctx_->app.display_name + "'s.");
  co_return co_await test_command_(std::move(args));
}

bool CtxChannelBackend::selftest() const { return ctx_->selftest(); }
std::string CtxChannelBackend::display_name() const { return ctx_->app.display_name; }
void CtxChannelBackend::log(std::string_view tag, std::string text) { log_line(tag, std::move(text)); }

FileAllowed file_allowed_from(std::shared_ptr<FileAccess> access) {
  // The rule shares ownership of the access object; a null one refuses every path.
  return [access = std::move(access)](const std::string& canonical) {
    return access && access->allows(std::filesystem::path(canonical));
  };
}

}  // namespace wd
