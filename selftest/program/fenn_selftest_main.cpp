// The product on App::run for whole self-test runs until the program's own entry is built here:
// the product's identity, window kind, menus, hooks and part, and the page table with its bridge.
// Started only by the self-test cases.
#include <cstdio>

#include "fenn-app/module/entry.h"
#include "renderer/page_table.h"
#include "wd-app/app.h"
#include "wd-core/log.h"

int main() {
  auto table = renderer::page_table();
  wd::AppInfo info = fenn::fenn_app_info();
  wd::AppBuilder builder(fenn::fenn_shell_config(), table, std::string(wd::page_text(table, "preload.js")));
  builder = fenn::add_product_pieces(std::move(builder));
  auto outcome = wd::App::run(info, wd::UpdaterOptions{}, std::move(builder),
                              [](const std::shared_ptr<wd::Ctx>& ctx) { return fenn::make_product_part(ctx); });
  if (!outcome) {
    wd::log_line("app", info.display_name + " couldn't start: " + outcome.error().message);
    return 1;
  }
  return 0;
}
