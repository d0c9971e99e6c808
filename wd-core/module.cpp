/*
 * Channel ownership is built once and then read without a lock. register_parts fills a private
 * table, and publishes it through an atomic pointer only after it is complete; owner_of and parts
 * read that pointer and treat null as nothing registered. route_call looks up the owner there and
 * turns refusals, unknown channels and exceptions into error results, while route_internal_call
 * runs the same path as a separate task.
 */
#include "wd-core/module.h"

#include <fmt/format.h>

#include "wd-core/app_info.h"
#include "wd-core/async/join.h"
#include "wd-core/ctx.h"
#include "wd-core/log.h"

namespace wd {

Task<Result<void>> Module::start() { co_return Result<void>{}; }
Task<void> Module::stop() { co_return; }

Result<void> ModuleRegistry::register_parts(std::vector<std::shared_ptr<Module>> parts) {
  auto table = std::make_unique<Table>();
  for (size_t i = 0; i < parts.size(); ++i) {
    for (const std::string& c : parts[i]->channels()) {
      // emplace leaves an existing entry alone, so on a clash it->second still holds the first
      // owner's index for the message.
      auto [it, inserted] = table->owners.emplace(c, i);
      if (!inserted)
        return fail(fmt::format("{} has two owners: {} and {}", c, parts[it->second]->name(), parts[i]->name()));
    }
  }
  table->parts = std::move(parts);
  // The claim comes after the duplicate check, so a list refused for a clash can be corrected and
  // registered later.
  if (claimed_.exchange(true)) return fail("the parts are already registered");
  owned_ = std::move(table);
  // The release store pairs with the acquire loads in owner_of and parts: a thread that sees the
  // pointer also sees the filled table.
  table_.store(owned_.get(), std::memory_order_release);
  return {};
}

std::shared_ptr<Module> ModuleRegistry::owner_of(const std::string& channel) const {
  const Table* t = table_.load(std::memory_order_acquire);
  if (!t || t->owners.empty()) return nullptr;
  auto it = t->owners.find(channel);
  if (it == t->owners.end()) return nullptr;
  return t->parts[it->second];
}

const std::vector<std::shared_ptr<Module>>& ModuleRegistry::parts() const {
  static const std::vector<std::shared_ptr<Module>> none;
  const Table* t = table_.load(std::memory_order_acquire);
  return t ? t->parts : none;
}

Task<Result<Json>> route_call(const ModuleRegistry& registry, std::string channel, CallArgs args, std::string caller) {
  if (!channel.empty() && channel[0] == '@' && caller != "@") {
    log_line("router", fmt::format("{} called {}, which is not for screens", caller, channel));
    co_return fail(fmt::format("{} is not for screens.", channel));
  }
  auto owner = registry.owner_of(channel);
  if (!owner) {
    const std::string& app = current_app_info().display_name;
    log_line("router", fmt::format("no part of {} owns the channel {} (from {})", app, channel, caller));
    co_return fail(fmt::format("No part of {} answers {}.", app, channel));
  }
  // A part that lets an exception escape still answers its caller (with an error) instead of
  // leaving the page waiting forever.
  std::string name = channel;
  // channel is moved into the call, so the handlers below use the copy in name.
  try {
    co_return co_await owner->call(std::move(channel), std::move(args), std::move(caller));
  } catch (const std::exception& e) {
    log_line("router", fmt::format("{} failed in {}: {}", name, owner->name(), e.what()));
    co_return fail(fmt::format("{} couldn't be answered: {}", name, e.what()));
  } catch (...) {
    log_line("router", fmt::format("{} failed in {}", name, owner->name()));
    co_return fail(fmt::format("{} couldn't be answered.", name));
  }
}

void route_internal_call(const std::shared_ptr<Ctx>& ctx, std::string channel, const Json& value) {
  // Built before spawn, because value is a reference the task might outlive.
  CallArgs args = CallArgs::from_value(value);
  (void)spawn(*ctx->runtime, [ctx, channel = std::move(channel), args = std::move(args)]() mutable -> Task<void> {
    // channel is copied here since the log line below still needs it.
    auto answer = co_await route_call(*ctx->registry, channel, std::move(args), "@");
    if (!answer.ok()) log_line("router", fmt::format("{}: {}", channel, answer.error().message));
  });
}

}  // namespace wd
