#include "fenn-app/module/entry.h"

#include "fenn-app/module/fenn_module.h"
#include "fenn-app/module/hooks.h"

namespace fenn {

wd::AppInfo fenn_app_info() {
  const std::string display = "Ostra Fenn";
  const std::string short_name = "ostra-fenn";
  const std::string identifier = "local.rarezevuda." + short_name;
  return wd::AppInfo{display, short_name, short_name, identifier, display, identifier, "0.2.0", {}};
}

wd::ShellConfig fenn_shell_config() {
  const wd::AppInfo info = fenn_app_info();
  wd::ShellConfig config;
  config.identifier = info.app_id;
  config.version = info.version;
  return config;
}

wd::WindowSpec main_window_spec() {
  wd::WindowSpec spec;
  spec.page = "index.html";
  spec.title = fenn_app_info().display_name;
  spec.width = 1240;
  spec.height = 800;
  spec.min_size = {{680, 560}};
  spec.button_inset = {{18, 28}};
  spec.bar_height = 52;
  spec.background.kind = wd::WindowBackground::Kind::Colors;
  spec.background.light = wd::Rgb{0xE8, 0xEF, 0xF2};
  spec.background.dark = wd::Rgb{0x11, 0x11, 0x11};
  return spec;
}

wd::SettingsHook update_check_hook() {
  return wd::SettingsHook{"updateCheck", [](const Json&) -> std::optional<Json> { return std::nullopt; }};
}

wd::AppBuilder add_product_pieces(wd::AppBuilder builder) {
  return std::move(builder)
      .window_kind("main", main_window_spec())
      .menu_item("File", "new", "New Project")
      .menu_item("File", "import", "Import…")
      .menu_item("File", "export", "Export…")
      .menu_role_item("Edit", "undo", "undo", "Undo")
      .menu_role_item("Edit", "redo", "redo", "Redo")
      .menu_role_item("Edit", "select_all", "select.all", "Select All")
      .on_open_file(open_files_hook)
      .busy_reason(busy_reason)
      .before_quit(quit_hook)
      .settings_hook(update_check_hook());
}

std::shared_ptr<wd::Module> make_product_part(std::shared_ptr<wd::Ctx> ctx) {
  return FennModule::create(std::move(ctx));
}

}  // namespace fenn
