// AppUpdateHost: what the updater needs of the app, on the shared context: the setting
// "updateCheck" in the settings file, the app's busy and before-quit hooks, "updates:changed"
// to the main window, and quitting.
#pragma once

#include <memory>
#include <string>

#include "wd-core/ctx.h"
#include "wd-updates/interfaces.h"
#include "wd-updates/updater.h"

namespace wd {

class AppUpdateHost final : public UpdateHost {
 public:
  AppUpdateHost(std::shared_ptr<Ctx> ctx, UpdaterBusyHook busy_hook, UpdaterBeforeQuitHook before_quit_hook,
                std::string display_name, std::string feed_host);

  AutoCheck auto_check_setting() override;
  // Straight into the settings document: no settings hook runs and no "settings:changed" goes out.
  void set_auto_check(bool on) override;
  std::string busy_reason() override;
  void emit_changed(const Json& state) override;
  // Writes the answer into the quitting flag before answering it.
  Task<bool> before_quit() override;
  void quit() override;
  void clear_quitting() override;

 private:
  std::shared_ptr<Ctx> ctx_;
  UpdaterBusyHook busy_hook_;
  UpdaterBeforeQuitHook before_quit_hook_;
  std::string display_name_;
  std::string feed_host_;
};

}  // namespace wd
