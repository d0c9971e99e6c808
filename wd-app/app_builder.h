// The application builder: everything a product adds to the kit (windows, page files and
// scripts, menus, settings rules and defaults, hooks into quitting, opened files and start-up),
// collected in one plain value that the product's entry fills and hands to the run. Nothing is
// looked at when it is added; each adding call hands the builder back with one more entry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wd-app/host.h"
#include "wd-app/page_set.h"
#include "wd-app/window_kind.h"
#include "wd-core/app_info.h"
#include "wd-core/async/task.h"
#include "wd-core/core_module.h"
#include "wd-core/folders.h"
#include "wd-core/json.h"
#include "wd-core/result.h"
#include "wd-updates/version.h"

namespace wd {

struct Ctx;
class LayoutStep;  // one step of the folder-layout migration

// What the product's package says of it.
struct PackageFacts {
  std::string display_name;
  VersionNumber version;
  std::string authors;
  std::string description;  // one line
  std::string name;         // the package's own name ("fenn-app")
};

// The web-view shell's generated configuration of the product.
struct ShellConfig {
  std::string product_name;  // "Ostra Fenn"
  std::string executable;    // the program file's name, "ostra-fenn"
  std::string identifier;
  VersionNumber version;
  std::vector<std::string> icon_files;  // the icon files among the page files, by name
  std::vector<std::string> icons_png;   // the PNG ones' bytes, largest first: every window's icon
  PackageFacts package;
  // The assets: the page table (which outlives the program's run) and the bridge script.
  std::span<const PageFile> pages;
  std::string bridge;
};

// A configuration from the application facts alone (display name, short name, identifier and
// version; 0.0.0 for a version that doesn't read as one), with no icons, package facts or assets.
ShellConfig basic_shell_config(const AppInfo& info);

struct AppMenuItem {
  std::string id;
  std::string label;
  std::string menu;  // "File", "Edit"
  std::optional<std::string> accelerator;
  std::optional<std::string> role;  // "undo", "redo", "select_all"
  bool operator==(const AppMenuItem&) const = default;
};

struct TrayMenuPair {
  std::function<std::vector<MenuItem>(const std::shared_ptr<Ctx>&)> rows;
  std::function<void(const std::shared_ptr<Ctx>&, const std::string& id)> act;
};

struct TraySetup {
  std::vector<uint8_t> rgba;  // 8-bit RGBA, width * height * 4 bytes
  uint32_t width = 0;
  uint32_t height = 0;
  std::string tooltip;
  std::optional<TrayMenuPair> menu;
  bool flag = false;
};

using BeforeQuitHook = std::function<Task<bool>(const std::shared_ptr<Ctx>&)>;  // true: go on quitting
using BusyReasonHook = std::function<std::optional<std::string>(const std::shared_ptr<Ctx>&)>;
using MigrationCallable = std::function<std::vector<std::shared_ptr<LayoutStep>>(const std::shared_ptr<Ctx>&)>;
using EarlyHook = std::function<Task<Result<void>>(Folders)>;
using OpenFileHook = std::function<void(const std::shared_ptr<Ctx>&, std::vector<std::string> paths)>;
using MenuCallable = std::function<void(const std::string& id)>;

class AppBuilder {
 public:
  // A new builder: the product's configuration, page table and bridge; every list empty, every
  // optional member absent, the default settings {} and both flags false.
  AppBuilder(ShellConfig config, std::span<const PageFile> page_table, std::string bridge_script);

  AppBuilder window_kind(std::string name, WindowSpec spec) &&;
  AppBuilder menu_item(std::string menu, std::string id, std::string label,
                       std::optional<std::string> accelerator = std::nullopt) &&;
  AppBuilder menu_role_item(std::string menu, std::string role, std::string id, std::string label,
                            std::optional<std::string> accelerator = std::nullopt) &&;
  AppBuilder page_script(std::string name, std::string text) &&;
  AppBuilder page_file(std::string name, std::string text) &&;
  AppBuilder settings_hook(SettingsHook hook) &&;
  AppBuilder patch_hook(PatchHook hook) &&;
  AppBuilder link_hook(LinkHook hook) &&;
  AppBuilder default_settings(Json value) &&;
  AppBuilder tray(TraySetup setup) &&;
  AppBuilder menu_text(std::string text) &&;
  AppBuilder menu_callable(MenuCallable callable) &&;
  AppBuilder before_quit(BeforeQuitHook hook) &&;
  AppBuilder busy_reason(BusyReasonHook hook) &&;
  AppBuilder on_open_file(OpenFileHook hook) &&;
  AppBuilder migration(MigrationCallable callable) &&;
  AppBuilder early_hook(EarlyHook hook) &&;
  AppBuilder hide_main_on_close(bool on) &&;
  AppBuilder web_view_flag(bool on) &&;

  // The members, in order; the run takes them apart.
  ShellConfig shell_config;
  std::vector<PageFile> pages;
  std::string bridge;
  std::vector<std::pair<std::string, std::string>> page_scripts;  // (name, text)
  std::vector<WindowKind> kinds;
  std::vector<AppMenuItem> menu_items;
  std::vector<AddedPageFile> added_page_files;
  std::vector<SettingsHook> settings_hooks;
  PatchHook patch;
  LinkHook link;
  std::optional<std::string> menu_label;
  std::optional<TraySetup> tray_setup;
  Json defaults = Json::object();
  MenuCallable menu_fn;
  BeforeQuitHook before_quit_hook;
  BusyReasonHook busy_reason_hook;
  MigrationCallable migration_fn;  // called at most once: take_migration
  EarlyHook early;                  // called at most once: take_early_hook
  OpenFileHook open_file_hook;
  bool hide_on_close = false;
  bool web_view = false;

  MigrationCallable take_migration() { return std::exchange(migration_fn, nullptr); }
  EarlyHook take_early_hook() { return std::exchange(early, nullptr); }
};

// The page set of the run: the page table, the bridge and the added page files; shared and
// read-only from then on.
std::shared_ptr<const PageSet> finish_page_set(const AppBuilder& builder);

// The menu step: on this platform as on Windows no menu bar and no menu is made; the items, the
// menu text and the menu callable are dropped, so "menu:file" and "menu:edit" are never sent.
void menu_step(std::vector<AppMenuItem> items, std::optional<std::string> text, MenuCallable callable);

}  // namespace wd
