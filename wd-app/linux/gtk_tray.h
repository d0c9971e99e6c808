// The tray icon of a product that gives a tray set-up: an indicator on the desktop's
// StatusNotifier host. An indicator offers a menu, never a click point: choosing one of its rows is
// the click ("@tray" ["click"]), and with a tray menu pair the rows are the pair's and the choice
// goes to it. Without a StatusNotifier host nothing shows and nothing fails. User-interface thread.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "wd-app/app_builder.h"
#include "wd-core/ctx.h"
#include "wd-core/result.h"

namespace wd {

// Once per process; a second call changes nothing.
Result<void> setup_tray(const std::shared_ptr<Ctx>& ctx, const TraySetup& setup);

// The tray's steps: nothing while there is no tray icon.
void set_tray_picture_on_ui(const std::string& png);
void set_tray_tooltip_on_ui(const std::string& text);
// The indicator's menu and its pictures' folder, for tests; null and empty without a tray icon.
GtkMenu* tray_indicator_menu();
std::string tray_picture_folder();

}  // namespace wd
