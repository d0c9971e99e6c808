// The updates part ("updates"): how the pages reach the self-updater. Every answer, and every
// "updates:changed", is the update state with "app" and "host" appended.
#pragma once

#include <memory>
#include <string>

#include "wd-core/ctx.h"
#include "wd-core/module.h"
#include "wd-updates/updater.h"

namespace wd {

class UpdatesModule final : public Module {
 public:
  UpdatesModule(std::string display_name, std::string feed_host, std::string get_it_address, std::shared_ptr<Ctx> ctx,
                std::shared_ptr<Updater> updater);

  std::string name() const override { return "updates"; }
  std::vector<std::string> channels() const override;
  // The start-up clean-up (which starts the automatic checks when "updateCheck" is true) and
  // the status watcher.
  Task<Result<void>> start() override;
  Task<Result<Json>> call(std::string channel, CallArgs args, std::string caller) override;
  // Stops the automatic loop; a running check goes on to its end.
  Task<void> stop() override;

  const std::shared_ptr<Updater>& updater() const { return updater_; }
  const std::string& get_it_address() const { return get_it_; }

 private:
  Json with_names(Json state) const;

  std::string display_name_;
  std::string feed_host_;
  std::string get_it_;
  std::shared_ptr<Ctx> ctx_;
  std::shared_ptr<Updater> updater_;
};

}  // namespace wd
