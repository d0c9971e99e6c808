// App::run on GTK 3 and WebKitGTK. The steps keep a fixed order: a later launch must end before
// anything is made, and the parts are registered before any window exists.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "wd-app/app.h"
#include "wd-app/command_line.h"
#include "wd-app/ctx_backend.h"
#include "wd-app/file_server.h"
#include "wd-app/file_urls.h"
#include "wd-app/linux/gtk_host.h"
#include "wd-app/linux/gtk_tray.h"
#include "wd-app/linux/selftest_host.h"
#include "wd-app/linux/session_watch.h"
#include "wd-app/linux/software_gl.h"
#include "wd-app/linux/web_sandbox.h"
#include "wd-app/linux/webkit_scheme.h"
#include "wd-app/quit.h"
#include "wd-app/selftest/selftest_run.h"
#include "wd-app/selftest/test_commands.h"
#include "wd-app/single_copy.h"
#include "wd-core/async/join.h"
#include "wd-core/core_module.h"
#include "wd-core/fs.h"
#include "wd-core/linux/linux_secrets.h"
#include "wd-core/linux/linux_system.h"
#include "wd-core/log.h"
#include "wd-core/moves.h"
#include "wd-core/testing/fake_system.h"
#include "wd-updates/updater.h"
#include "wd-updates/updates_module.h"

namespace wd {

namespace {

std::atomic<int> g_exit_code{0};

gboolean on_quit_signal(gpointer data) {
  request_quit(*static_cast<std::shared_ptr<Ctx>*>(data));
  return G_SOURCE_CONTINUE;
}

// The data folder must exist and take new files: settings, hand-offs and journals go there.
Result<void> make_data_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(path_text(folder) + ": " + os_error(ec.value()).message);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return fail(path_text(folder) + ": " + os_error(errno).message);
  return {};
}

WebKitWebContext* new_web_context(const Folders& folders) {
  if (!folders.selftest_base) return webkit_web_context_new();
  // The folder "webview" inside the self-test folder.
  std::string data = (*folders.selftest_base / "webview" / "data").string();
  std::string cache = (*folders.selftest_base / "webview" / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace

// The program's icon on every window, at the sizes window lists and task switchers ask for.
static void set_program_icon(const std::vector<std::string>& pngs) {
  if (pngs.empty()) return;
  const std::string& png = pngs.front();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  GError* error = nullptr;
  bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* big = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!big) {
    log_line("app", std::string("the program's icon wasn't a PNG: ") + (error ? error->message : "no picture"));
  } else {
    GList* sizes = nullptr;
    int width = gdk_pixbuf_get_width(big), height = gdk_pixbuf_get_height(big);
    // Smallest first: the X property takes as many as fit into one request, in list order.
    for (int side : {16, 32, 48, 64, 128, 256}) {
      if (side > width || side > height) continue;
      sizes = g_list_append(sizes, gdk_pixbuf_scale_simple(big, side, side, GDK_INTERP_HYPER));
    }
    if (!sizes) sizes = g_list_append(sizes, g_object_ref(big));
    gtk_window_set_default_icon_list(sizes);
    g_list_free_full(sizes, g_object_unref);
  }
  if (error) g_error_free(error);
  g_object_unref(loader);
}

void show_start_failure(const std::string& title, const std::string& text) {
  use_x11_display_backend();
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

Result<void> App::run(AppInfo info, UpdaterOptions updater, AppBuilder builder, ProductFactory product) {
  // No write to a pipe or socket whose other end is gone may end the program, a later launch's
  // hand-off and its standard streams included.
  std::signal(SIGPIPE, SIG_IGN);
  use_x11_display_backend();
  // While this is the only thread: the environment the web processes will take.
  const std::optional<std::string> software_gl = keep_web_processes_off_software_gl_threads();
  // The facts, and the program's name as the desktop matches windows to it.
  const AppInfo& app = AppInfo::make_current(info);
  g_set_prgname(app.app_id.c_str());
  // "--hidden", exactly.
  std::vector<std::string> args = command_line();
  bool hidden = has_hidden_flag(args);
  // Folders; the self-test trash folder is only named here.
  WD_TRY(Folders folders, Folders::resolve(app));
  // Start-up files, made absolute here, in the launching process.
  std::vector<std::string> start_files;
  if (!hidden && builder.open_file_hook) start_files = start_paths(args);
  // The single running copy.
  WD_TRY(ClaimOutcome claim, claim_single_instance(folders, hidden, start_files));
  if (std::holds_alternative<EndQuietly>(claim)) return {};
  FirstCopy first = std::get<FirstCopy>(std::move(claim));
  // The data folder.
  WD_TRY_VOID(make_data_folder(folders.user_data));
  // The flags.
  show_main_flag().store(!hidden);
  hide_main_on_close_flag().store(builder.hide_on_close);
  // The early hook, run to its end on the runtime while this thread waits.
  std::shared_ptr<Runtime> runtime;
  if (auto early = builder.take_early_hook()) {
    runtime = Runtime::create();
    auto handle = spawn(*runtime, [early, folders]() { return early(folders); });
    while (!handle.block_until(Runtime::Clock::now() + std::chrono::hours(1))) {
    }
    if (handle.faulted()) return fail(handle.fault());
    Result<void> outcome = handle.take();
    if (!outcome) return outcome;
  }
  // Hooks.
  install_open_file_hook(builder.open_file_hook);
  install_quit_hooks(builder.before_quit_hook, builder.busy_reason_hook);
  // Page set, kinds, host.
  auto pages = finish_page_set(builder);
  auto kinds = default_main_kind(app.display_name, builder.kinds);
  PageTexts texts = page_texts_for(*pages, builder.page_scripts);
  // In self-test mode the host answers dialogs and menus from the test's queues.
  std::shared_ptr<GtkHost> host =
      folders.selftest_base ? std::make_shared<SelftestGtkHost>(kinds, texts, builder.web_view, app.scheme)
                            : std::make_shared<GtkHost>(false, kinds, texts, builder.web_view, app.scheme);
  host->set_hide_main_on_close(builder.hide_on_close);
  // The context.
  auto ctx = std::make_shared<Ctx>();
  ctx->set_host(host);
  ctx->events = Events::create(host);
  ctx->notes = std::make_shared<Notes>();
  ctx->notes->attach_events(ctx->events);
  ctx->settings = open_settings(folders, builder.defaults, ctx->notes);
  ctx->file_access = std::make_shared<FileAccess>();
  if (folders.selftest_base) {
    ctx->system = std::make_shared<FakeSystem>(*folders.selftest_base / "trash");
    ctx->secrets = std::make_shared<MemorySecrets>();
  } else {
    ctx->system = new_linux_system();
    ctx->secrets = new_linux_secrets();
  }
  ctx->status = Status::create();
  ctx->registry = std::make_shared<ModuleRegistry>();
  ctx->runtime = runtime ? runtime : Runtime::create();
  ctx->app = app;
  ctx->version = app.version;
  ctx->folders = folders;
  // Closing "main" and Host::quit ask for the quit; a before-quit hook that says no keeps "main".
  host->set_quit_request([weak = std::weak_ptr<Ctx>(ctx)] {
    if (auto c = weak.lock()) request_quit(c);
  });
  if (folders.selftest_base) host->set_test_clipboard(ctx->system);
  // The folder-layout migration, when the product has steps.
  if (auto migration = builder.take_migration()) (void)run_moves(ctx, migration(ctx));
  // The parts.
  auto core = std::make_shared<CoreModule>(ctx, builder.settings_hooks, builder.link, builder.patch);
  auto product_part = product(ctx);
  UpdaterConfig updater_config;
  updater_config.feed_address = updater.feed;
  auto updates = Updater::create(ctx, std::move(updater_config), builder.busy_reason_hook, builder.before_quit_hook);
  std::vector<std::shared_ptr<Module>> parts{core};
  if (product_part) parts.push_back(product_part);
  parts.push_back(updates);
  WD_TRY_VOID(ctx->registry->register_parts(std::move(parts)));
  // The shell state, and the loopback server for local media.
  auto state = std::make_shared<ProtocolState>();
  state->runtime = ctx->runtime;
  state->backend = std::make_shared<CtxChannelBackend>(ctx, test_channel_for(ctx));
  state->host = host;
  state->pages = pages;
  state->file_allowed = file_allowed_from(ctx->file_access);
  static std::unique_ptr<LocalFileServer> file_server;
  if (auto server = LocalFileServer::start(state->file_allowed, app.scheme + "://localhost")) {
    file_server = std::move(*server);
    set_file_url_base(file_server->base());
  } else {
    log_line("app", "local media can't be served: " + server.error().message);
  }
  // The menu step and the web views' side.
  menu_step(builder.menu_items, builder.menu_label, builder.menu_fn);
  if (!gtk_init_check(nullptr, nullptr)) return fail("There's no display to show the windows on.");
  set_program_icon(builder.shell_config.icons_png);
  WebKitWebContext* context = new_web_context(folders);
  // Before any web view is made: the first one starts the web process.
  enable_web_sandbox(context);
  if (software_gl) log_line("app", "the pages play videos without GStreamer's GL and are painted on the processor: the GL here is software (" + *software_gl + ")");
  register_protocol_scheme(context, app.scheme, state);
  // Attach the host, apply the theme, listen for later launches, run the loop.
  host->attach(
      context, ctx->runtime,
      [events = ctx->events](const std::string& label, const std::string& word) {
        events->emit("@window", Json::array({label, word}));
      },
      [state](const std::string& label) { forget_window(*state, label); });
  host->set_theme(ctx->settings->text_at("/theme"));
  std::thread(listen_for_second_copy, first.hand_off_folder, first.wake, ctx).detach();
  // Always through the loop's queue: the sequence calls this from the runtime's threads, and only
  // the running loop may be told to stop.
  set_loop_exit([host](int code) {
    g_exit_code.store(code);
    host->ui_thread().post_queued([] { gtk_main_quit(); });
  });
  auto* signal_ctx = new std::shared_ptr<Ctx>(ctx);  // lives with the process
  g_unix_signal_add(SIGTERM, on_quit_signal, signal_ctx);
  g_unix_signal_add(SIGINT, on_quit_signal, signal_ctx);
  // Ready: the tray icon when the product gives one (in a self-test run only when it is to be
  // seen); then the start task.
  struct Ready {
    std::shared_ptr<Ctx> ctx;
    std::optional<TraySetup> tray;
  };
  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
    auto* ready = static_cast<Ready*>(data);
    if (ready->tray) {
      if (auto made = setup_tray(ready->ctx, *ready->tray); !made) log_line("app", "no icon in the menu bar: " + made.error().message);
    }
    auto ctx = ready->ctx;
    watch_desktop_notices(ctx);  // the session's end and display changes
    spawn(*ctx->runtime, [ctx]() { return start_parts(ctx); });
    return G_SOURCE_REMOVE;
  }, new Ready{ctx, tray_icon_wanted(ctx->selftest()) ? builder.tray_setup : std::nullopt}, [](gpointer data) { delete static_cast<Ready*>(data); });
  gtk_main();
  // Exit: host work still posted is dropped, the settings are written once more, then the process
  // ends with the sequence's code.
  host->event_loop_ended();
  flush_json_files(*ctx);
  terminate_self(g_exit_code.load());
}

}  // namespace wd
