// The shell in a real WebKitGTK window: a page from the program's scheme calls a channel of a
// test part through the shim, gets its answer and an event, and plays an H.264 video from the
// loopback file server into a WebGL texture. Run under Xvfb by run_smoke.sh; exit code 0 = pass.
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "renderer/page_table.h"
#include "wd-app/file_server.h"
#include "wd-app/file_urls.h"
#include "wd-app/linux/gtk_host.h"
#include "wd-app/linux/web_sandbox.h"
#include "wd-app/linux/webkit_scheme.h"
#include "wd-app/protocol.h"
#include "wd-app/smoke/smoke_backend.h"

extern char** environ;

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool make_clip(const std::string& out) {
  const char* argv[] = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x64:rate=10", "-t", "2",
                        "-pix_fmt", "yuv420p", "-c:v", "libx264", "-movflags", "+faststart", out.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  wd::use_x11_display_backend();
  const char* tmp_root = getenv("WD_TEST_TMP");
  std::filesystem::path root = tmp_root && *tmp_root ? tmp_root : "/tmp";
  std::filesystem::create_directories(root);
  std::string tmpl = (root / "wd-smoke-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  std::filesystem::path dir = std::filesystem::canonical(tmpl);
  std::string clip = (dir / "media é/clip 1.mp4").string();
  std::filesystem::create_directories(dir / "media é");
  if (!make_clip(clip)) {
    std::fprintf(stderr, "smoke: ffmpeg couldn't make the clip\n");
    return 2;
  }

  const auto clip_bytes = static_cast<int64_t>(std::filesystem::file_size(clip));
  gtk_init(nullptr, nullptr);
  auto runtime = wd::Runtime::create({2, 2});
  std::string media_dir = (dir / "media é").string();
  wd::FileAllowed allowed = [media_dir](const std::string& p) { return p.rfind(media_dir + "/", 0) == 0; };
  auto server = wd::LocalFileServer::start(allowed, "ostra-fenn://localhost");
  if (!server) {
    std::fprintf(stderr, "smoke: %s\n", server.error().message.c_str());
    return 2;
  }
  wd::set_file_url_base((*server)->base());

  // The page table: the program's own, embedded at build time, with the smoke page in front of
  // it (the program's pages are not in it yet). The page carries the pages' rules, which the page
  // server rewrites for the channel calls and the loopback file server.
  static const std::string smoke_html =
      "<!doctype html><meta charset=utf-8><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; "
      "script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: file:; font-src 'self'; "
      "media-src 'self' blob: file:; connect-src 'none'; object-src 'none'; frame-src 'none'; base-uri 'none'; "
      "form-action 'none'\"><body><p>smoke</p></body>";
  auto table = renderer::page_table();
  auto pages = std::make_shared<wd::PageSet>();
  pages->table.push_back({"smoke.html", smoke_html});
  pages->table.insert(pages->table.end(), table.begin(), table.end());
  pages->bridge_script = std::string(wd::page_text(table, "preload.js"));

  wd::PageTexts texts;
  texts.shim = std::string(wd::page_text(table, "shell/shim.js"));
  texts.window_script = std::string(wd::page_text(table, "shell/window.js"));
  texts.bridge = pages->bridge_script;
  texts.scripts.emplace_back("smoke", read_text(WD_SMOKE_PAGE_JS));
  wd::WindowKind main_kind{"main", wd::WindowSpec{}};
  main_kind.spec.page = "smoke.html";
  main_kind.spec.width = 320;
  main_kind.spec.height = 240;
  auto host = std::make_shared<wd::GtkHost>(false, wd::default_main_kind("Smoke", {main_kind}), texts, false, "ostra-fenn");

  auto result = std::make_shared<wd::Json>();
  auto backend = std::make_shared<wd::smoke::SmokeBackend>(host, clip, [result](wd::Json r) {
    *result = std::move(r);
    g_main_context_invoke(nullptr, [](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  });

  auto state = std::make_shared<wd::ProtocolState>();
  state->runtime = runtime;
  state->backend = backend;
  state->host = host;
  state->pages = pages;
  state->file_allowed = allowed;

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  const bool sandboxed = wd::enable_web_sandbox(context);
  std::printf("smoke: web process sandbox %s\n", sandboxed ? "on" : "off");
  wd::register_protocol_scheme(context, "ostra-fenn", state);
  host->attach(context, runtime, [](const std::string&, const std::string&) {},
               [state](const std::string& label) { wd::forget_window(*state, label); });
  host->open_window("main", {std::nullopt, {}, wd::ShowMode::WithoutFocus});

  // The page bounds each of its steps and reports which one failed; this only catches a page
  // that never runs at all (the web process did not start, the page did not load).
  g_timeout_add_seconds(150, [](gpointer) -> gboolean {
    std::fprintf(stderr, "smoke: no result in 150 s\n");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  host->event_loop_ended();

  std::printf("smoke: %s\n", result->dump().c_str());
  for (const auto& line : backend->log_lines()) std::printf("smoke log: %s\n", line.c_str());
  wd::Json& r = *result;
  // Both failed calls, the waited one and the one sent without waiting, leave their "ipc" line.
  auto lines = backend->log_lines();
  auto failed_lines = std::count(lines.begin(), lines.end(), "ipc main: test:missing: No part of Smoke answers test:missing.");
  bool ok = failed_lines == 2 && r.is_object() && !r.contains("error") && r.value("echo", wd::Json()) == wd::Json::array({"héllo", 3}) &&
            r.value("event", wd::Json()) == wd::Json{{"n", 42}} &&
            r.value("missing", std::string()) == "Error invoking remote method 'test:missing': Error: No part of Smoke answers test:missing." &&
            r.value("sent", wd::Json()) == wd::Json::array({200, "{}", "application/json", "no-cache", "nosniff"}) &&
            r.value("table", wd::Json()) == wd::Json::array({200, "text/javascript; charset=utf-8", "(function (boot) {"}) && r.value("appPlatform", std::string()) == "linux" &&
            r.value("videoSize", wd::Json()) == wd::Json::array({64, 64}) &&
            r.value("videoOrigin", std::string()) == wd::origin_of_base((*server)->base()) && r.value("uploadError", -1) == 0 &&
            r.value("readError", -1) == 0 && r.value("litPixels", 0) > 1000 &&
            r.value("schemeFile", wd::Json()) == wd::Json::array({200, clip_bytes, clip_bytes}) &&
            host->window_state("main") && host->window_state("main")->page_ready;

  host.reset();
  server->reset();
  runtime->shutdown();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::printf("smoke: %s\n", ok ? "passed" : "FAILED");
  return ok ? 0 : 1;
}
