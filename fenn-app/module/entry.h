// The program's identity and what its entry hands the shell: the main window kind, the app
// menu, the three hooks and the settings hook. The entry function itself joins these with the
// page table and the bridge and gives them to the shell's run.
#pragma once

#include <functional>
#include <memory>
#include <span>

#include "wd-app/app_builder.h"
#include "wd-core/app_info.h"
#include "wd-core/ctx.h"
#include "wd-core/module.h"

namespace fenn {

// "Ostra Fenn", "ostra-fenn", "ostra-fenn", "local.rarezevuda.ostra-fenn", "Ostra Fenn",
// "local.rarezevuda.ostra-fenn", "0.2.0", no protected keys.
wd::AppInfo fenn_app_info();

// The shell's generated configuration: the product name "Ostra Fenn", the program file's name
// "ostra-fenn", the identifier, the version (read as a version; a text that isn't one fails),
// the icon files "icons/icon.icns", "icons/icon.ico" and "icons/icon.png" with the PNG's bytes
// from the page files (none when the table has no such file), the package facts (package
// "fenn-app"), and the page table with the bridge script as its assets.
wd::Result<wd::ShellConfig> fenn_shell_config(std::span<const wd::PageFile> pages = {}, std::string bridge = {});

// The one window kind, "main": index.html, 1240 x 800, at least 680 x 560, window buttons at
// 18, 28, a 52-pixel title bar, light #E8EFF2 and dark #111111 behind the page.
wd::WindowSpec main_window_spec();

// "updateCheck" is the updater's own: removed from every page's settings patch.
wd::SettingsHook update_check_hook();

// The builder with the main window kind, the File items (new, import, export), the Edit role
// items (undo, redo, select.all), the files-opened, busy-reason and before-quit hooks, and the
// settings hook, in that order.
wd::AppBuilder add_product_pieces(wd::AppBuilder builder);

// The product part, built from the shared context.
std::shared_ptr<wd::Module> make_product_part(std::shared_ptr<wd::Ctx> ctx);

// A last change to the finished builder; check builds of the program add their own pieces here.
using BuilderStep = std::function<wd::AppBuilder(wd::AppBuilder)>;

// The program on the given page table (whose "preload.js" is the bridge): the facts, the shell's
// generated configuration made on a thread with an 8 MiB stack, the builder with the product's
// pieces, then the shell's run on this thread. Answers 0 when this launch handed its files to the
// copy already running; a first copy ends inside the run. A failed start logs "Ostra Fenn couldn't
// start: {}", shows it in a message box unless WD_SELFTEST is set, and ends the process with 1;
// a generated configuration that can't be made ends it with 101.
int run_program(std::span<const wd::PageFile> pages, BuilderStep extra = nullptr);

}  // namespace fenn
