/*
 * Gathers what a product adds to the shell into one AppBuilder that is moved along a chain of
 * calls. Each chained method takes the builder as an rvalue and returns it by value, so a caller
 * must keep the result, as in builder = std::move(builder).window_kind(...); the object it was
 * called on has been moved from. Methods that add to a list keep the order of the calls, and those
 * that set a single field let the last call win. finish_page_set then takes a snapshot of the page
 * data.
 */
#include "wd-app/app_builder.h"

namespace wd {

ShellConfig basic_shell_config(const AppInfo& info) {
  ShellConfig config;
  config.product_name = info.display_name;
  config.executable = info.short_name;
  config.identifier = info.app_id;
  // A version text that can't be parsed gives the default VersionNumber instead of an error.
  config.version = parse_version(info.version).value_or(VersionNumber{});
  return config;
}

// Copies the entries out of the span, so a later change to the caller's table doesn't reach the
// builder.
AppBuilder::AppBuilder(ShellConfig config, std::span<const PageFile> page_table, std::string bridge_script)
    : shell_config(std::move(config)), pages(page_table.begin(), page_table.end()), bridge(std::move(bridge_script)) {}

AppBuilder AppBuilder::window_kind(std::string name, WindowSpec spec) && {
  kinds.push_back({std::move(name), std::move(spec)});
  return std::move(*this);
}

AppBuilder AppBuilder::menu_item(std::string menu, std::string id, std::string label,
                                 std::optional<std::string> accelerator) && {
  // The fields stand in another order than the parameters, with id and label before menu. The last
  // one is the role, left empty here and filled by menu_role_item, which adds to the same list.
  menu_items.push_back({std::move(id), std::move(label), std::move(menu), std::move(accelerator), std::nullopt});
  return std::move(*this);
}

AppBuilder AppBuilder::menu_role_item(std::string menu, std::string role, std::string id, std::string label,
                                      std::optional<std::string> accelerator) && {
  menu_items.push_back({std::move(id), std::move(label), std::move(menu), std::move(accelerator), std::move(role)});
  return std::move(*this);
}

AppBuilder AppBuilder::page_script(std::string name, std::string text) && {
  page_scripts.emplace_back(std::move(name), std::move(text));
  return std::move(*this);
}

AppBuilder AppBuilder::page_file(std::string name, std::string text) && {
  // Kept apart from pages, also in the finished PageSet; a name that is already there isn't looked
  // for.
  added_page_files.push_back({std::move(name), std::move(text)});
  return std::move(*this);
}

AppBuilder AppBuilder::settings_hook(SettingsHook hook) && {
  settings_hooks.push_back(std::move(hook));
  return std::move(*this);
}

AppBuilder AppBuilder::patch_hook(PatchHook hook) && {
  patch = std::move(hook);
  return std::move(*this);
}

AppBuilder AppBuilder::link_hook(LinkHook hook) && {
  link = std::move(hook);
  return std::move(*this);
}

AppBuilder AppBuilder::default_settings(Json value) && {
  defaults = std::move(value);
  return std::move(*this);
}

AppBuilder AppBuilder::tray(TraySetup setup) && {
  tray_setup = std::move(setup);
  return std::move(*this);
}

AppBuilder AppBuilder::menu_text(std::string text) && {
  menu_label = std::move(text);
  return std::move(*this);
}

AppBuilder AppBuilder::menu_callable(MenuCallable callable) && {
  menu_fn = std::move(callable);
  return std::move(*this);
}

AppBuilder AppBuilder::before_quit(BeforeQuitHook hook) && {
  before_quit_hook = std::move(hook);
  return std::move(*this);
}

AppBuilder AppBuilder::busy_reason(BusyReasonHook hook) && {
  busy_reason_hook = std::move(hook);
  return std::move(*this);
}

AppBuilder AppBuilder::on_open_file(OpenFileHook hook) && {
  open_file_hook = std::move(hook);
  return std::move(*this);
}

AppBuilder AppBuilder::migration(MigrationCallable callable) && {
  migration_fn = std::move(callable);
  return std::move(*this);
}

AppBuilder AppBuilder::early_hook(EarlyHook hook) && {
  early = std::move(hook);
  return std::move(*this);
}

AppBuilder AppBuilder::hide_main_on_close(bool on) && {
  hide_on_close = on;
  return std::move(*this);
}

AppBuilder AppBuilder::web_view_flag(bool on) && {
  web_view = on;
  return std::move(*this);
}

// Copies rather than moves, so the builder stays whole and later changes to it don't reach the
// shared set.
std::shared_ptr<const PageSet> finish_page_set(const AppBuilder& builder) {
  auto set = std::make_shared<PageSet>();
  set->table = builder.pages;
  set->bridge_script = builder.bridge;
  set->added = builder.added_page_files;
  return set;
}

void menu_step(std::vector<AppMenuItem>, std::optional<std::string>, MenuCallable) {}

}  // namespace wd
