/*
 * Fills the updater's place with a module that claims its channels and fails each call with one
 * fixed message; the factory uses neither its context nor its options.
 */
#include "wd-app/updates_part.h"

namespace wd {

namespace {

class UpdatesStandIn final : public Module {
 public:
  std::string name() const override { return "updates"; }
  std::vector<std::string> channels() const override {
    return {"updates:state", "updates:set", "updates:check", "updates:install", "updates:get"};
  }
  Task<Result<Json>> call(std::string, CallArgs, std::string) override {
    co_return fail("Updates aren't part of this build yet.");
  }
};

}  // namespace

std::shared_ptr<Module> new_updater(std::shared_ptr<Ctx>, const UpdaterOptions&) {
  return std::make_shared<UpdatesStandIn>();
}

}  // namespace wd
