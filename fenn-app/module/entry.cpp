/*
 * Describes the application to the shell and runs it. run_program has the configuration made on a
 * separate thread, puts the window, menu and hooks into a builder, lets extra change that builder,
 * and hands it to wd::App::run with a factory for the product's module. The name and version come
 * from fenn_app_info, which the configuration, the window title and the failure messages share. A
 * configuration that can't be made ends the process before the shell's run begins.
 */
#include "fenn-app/module/entry.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "fenn-app/module/fenn_module.h"
#include "fenn-app/module/hooks.h"
#include "wd-app/app.h"
#include "wd-app/quit.h"
#include "wd-core/log.h"

namespace fenn {

wd::AppInfo fenn_app_info() {
  const std::string display = "Ostra Fenn";
  // The executable's name and the identifier are both derived from this text, so a change here
  // changes both.
  const std::string short_name = "ostra-fenn";
  const std::string identifier = "local.rarezevuda." + short_name;
  return wd::AppInfo{display, short_name, short_name, identifier, display, identifier, "0.2.0", {}};
}

wd::Result<wd::ShellConfig> fenn_shell_config(std::span<const wd::PageFile> pages, std::string bridge) {
  const wd::AppInfo info = fenn_app_info();
  // The version is kept as text and parsed here, so it has to stay in a form parse_version reads;
  // otherwise run_program ends with 101.
  std::optional<wd::VersionNumber> version = wd::parse_version(info.version);
  if (!version) return wd::fail("the version " + info.version + " isn't a version number");
  wd::ShellConfig config;
  config.product_name = info.display_name;
  config.executable = info.short_name;
  config.identifier = info.app_id;
  config.version = *version;
  config.icon_files = {"icons/icon.icns", "icons/icon.ico", "icons/icon.png"};
  if (std::string_view png = wd::page_text(pages, "icons/icon.png"); !png.empty()) config.icons_png.emplace_back(png);
  config.package = {info.display_name, *version, "", "A desktop video editor for short videos.", "fenn-app"};
  config.pages = pages;
  config.bridge = std::move(bridge);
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
  // The value is not looked at: the empty answer drops the key whatever the page sent.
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

namespace {

// 8 shifted left by 20 bits is 8 x 1,048,576 = 8,388,608 bytes.
constexpr size_t kConfigStackBytes = size_t{8} << 20;

// Carries the input to make_config and the result back. It needs no lock because generated_config
// touches it only before pthread_create and after pthread_join. Afterwards either config is set or
// failure says why not.
struct ConfigJob {
  std::span<const wd::PageFile> pages;
  std::string bridge;
  std::optional<wd::ShellConfig> config;
  std::string failure;
};

void* make_config(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  // An exception leaving a thread's start function would end the process through std::terminate,
  // so it is turned into text that generated_config can print.
  try {
    auto made = fenn_shell_config(job->pages, job->bridge);
    if (made) job->config = std::move(*made);
    else job->failure = made.error().message;
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "an unknown error";
  }
  return nullptr;
}

// The generated configuration, made on a thread of its own with an 8 MiB stack; the process ends
// with 101 when that thread can't be made or the configuration fails.
wd::ShellConfig generated_config(std::span<const wd::PageFile> pages, std::string bridge) {
  ConfigJob job;
  job.pages = pages;
  job.bridge = std::move(bridge);
  pthread_attr_t attr;
  pthread_t thread;
  // Each step runs only if the one before succeeded, so attr is not used uninitialised and no
  // thread starts with a stack size that was refused.
  bool made = pthread_attr_init(&attr) == 0;
  made = made && pthread_attr_setstacksize(&attr, kConfigStackBytes) == 0 &&
         pthread_create(&thread, &attr, make_config, &job) == 0;
  if (!made) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  pthread_attr_destroy(&attr);
  // The thread writes into job, which lives on this function's stack, so the join has to come
  // before job is read or goes out of scope.
  pthread_join(thread, nullptr);
  if (!job.config) {
    std::fprintf(stderr, "the generated configuration failed while it was being made: %s\n", job.failure.c_str());
    std::exit(101);
  }
  return std::move(*job.config);
}

}  // namespace

int run_program(std::span<const wd::PageFile> pages, BuilderStep extra) {
  const wd::AppInfo info = fenn_app_info();
  std::string bridge(wd::page_text(pages, "preload.js"));
  wd::AppBuilder builder = add_product_pieces(wd::AppBuilder(generated_config(pages, bridge), pages, std::move(bridge)));
  // The updater's pieces of the main window: its style sheet is a page file already; its script
  // runs as a page script inside the shim.
  builder = std::move(builder).page_script("wd-updates", std::string(wd::page_text(pages, "wd-updates.js")));
  // Runs after the product's pieces and the page script are in, so it can build on them; an empty
  // function is skipped.
  if (extra) builder = extra(std::move(builder));
  auto outcome = wd::App::run(info, wd::UpdaterOptions{}, std::move(builder),
                              [](const std::shared_ptr<wd::Ctx>& ctx) { return make_product_part(ctx); });
  if (outcome) return 0;
  const std::string& why = outcome.error().message;
  wd::log_line("app", info.display_name + " couldn't start: " + why);
  // Only the variable's presence counts: WD_SELFTEST set to "0" or to nothing also keeps the box
  // away, while the log line above is written either way.
  if (std::getenv("WD_SELFTEST") == nullptr) wd::show_start_failure(info.display_name + " couldn't start", why);
  // As a first copy ends after its quit: the context the failed start built (whose parts hold it)
  // is left as it stands.
  wd::terminate_self(1);
}

}  // namespace fenn
