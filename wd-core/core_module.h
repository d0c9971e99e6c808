// The core part ("core"): "app:info", "app:notes", "settings:get", "settings:set" and
// "shell:open-url"; the settings file and the kit's default settings.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wd-core/ctx.h"
#include "wd-core/json.h"
#include "wd-core/module.h"

namespace wd {

// A settings key whose value in a page's "settings:set" patch the callback rewrites (a value)
// or drops (nothing).
struct SettingsHook {
  std::string key;
  std::function<std::optional<Json>(const Json& value)> callback;
};

using LinkHook = std::function<bool(const std::string& link)>;
using PatchHook = std::function<Json(const std::shared_ptr<Ctx>& ctx, const Json& patch)>;

// The kit's defaults: theme, and aiSetup with its nested keys, in their fixed order.
Json default_settings();
// userData/settings.json, "Your settings", a last good copy at most every 600 s, notes to the
// context's Notes. The product's defaults are merged over the kit's when they are an object.
std::shared_ptr<JsonFile> open_settings(const Folders& folders, const Json& product_defaults,
                                        std::shared_ptr<Notes> notes);
// The patch as an object without "aiSetup" and the protected keys (not an object: {}).
Json strip_protected_keys(const Json& patch, const std::vector<std::string>& protected_keys);

class CoreModule final : public Module {
 public:
  CoreModule(std::shared_ptr<Ctx> ctx, std::vector<SettingsHook> hooks, LinkHook link_hook = nullptr,
             PatchHook patch_hook = nullptr);

  std::string name() const override { return "core"; }
  std::vector<std::string> channels() const override;
  Task<Result<Json>> call(std::string channel, CallArgs args, std::string caller) override;

  // The steps of each channel, answering at once (call wraps them).
  Result<Json> answer(const std::string& channel, const CallArgs& args);

 private:
  Json settings_set(const Json& patch_in);
  Result<Json> open_url(const std::string& link);

  std::shared_ptr<Ctx> ctx_;
  std::vector<SettingsHook> hooks_;
  LinkHook link_hook_;
  PatchHook patch_hook_;
};

}  // namespace wd
