// Tray clicks as the program-internal event "@tray" ["click"] (left button) or ["menu"] (right
// button), counted only when a single click's button is released. With a tray menu pair, a
// click also shows the menu (Host::tray_menu) and hands the chosen row's id to the pair.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "wd-app/app_builder.h"
#include "wd-core/ctx.h"

namespace wd {

enum class TrayButton { left, right, middle };
enum class TrayAction { press, release, double_click, enter, move, leave };

std::optional<std::string> tray_word(TrayButton button, TrayAction action);

void on_tray_event(const std::shared_ptr<Ctx>& ctx, const std::optional<TrayMenuPair>& menu, TrayButton button,
                   TrayAction action);
Task<void> run_tray_handler(std::shared_ptr<Ctx> ctx, TrayMenuPair menu);

}  // namespace wd
