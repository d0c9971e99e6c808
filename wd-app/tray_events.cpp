/*
 * Turns a tray button's release into a word, emits it as an event, and then, given a menu pair,
 * runs the menu as a separate task, so the caller doesn't wait for a choice.
 */
#include "wd-app/tray_events.h"

#include "wd-app/host.h"
#include "wd-core/async/join.h"

namespace wd {

std::optional<std::string> tray_word(TrayButton button, TrayAction action) {
  if (action != TrayAction::release) return std::nullopt;
  if (button == TrayButton::left) return "click";
  if (button == TrayButton::right) return "menu";
  return std::nullopt;
}

void on_tray_event(const std::shared_ptr<Ctx>& ctx, const std::optional<TrayMenuPair>& menu, TrayButton button,
                   TrayAction action) {
  auto word = tray_word(button, action);
  if (!word) return;
  ctx->events->emit("@tray", Json::array({*word}));
  // The pair is copied because the task can outlive the caller's reference.
  if (menu) spawn(*ctx->runtime, [ctx, pair = *menu]() { return run_tray_handler(ctx, pair); });
}

Task<void> run_tray_handler(std::shared_ptr<Ctx> ctx, TrayMenuPair menu) {
  if (!ctx->host || !menu.rows) co_return;
  auto chosen = co_await ctx->host->tray_menu(menu.rows(ctx));
  if (chosen && menu.act) menu.act(ctx, *chosen);
}

}  // namespace wd
