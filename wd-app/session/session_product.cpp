// A tiny product on App::run for the session checks. It writes what it sees as JSON lines to
// $SESSION_OUT: {"started": true} when its part starts, {"window": [label, word]} for window
// words, {"opened": [paths]} for files handed to it (the last one also goes into the settings as
// "lastOpened"). SESSION_STUCK=1 makes its stop never end; SESSION_BLOCK_UI=1 makes its stop
// leave the user-interface thread busy for a minute, so the main loop can't end; SESSION_FAIL_START=1
// makes its start fail; SESSION_EARLY_FAIL=1 gives it an early start-up hook that fails.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "renderer/page_table.h"
#include "wd-app/app.h"
#include "wd-core/async/runtime.h"
#include "wd-core/log.h"

namespace {

void write_line(const wd::Json& line) {
  static std::mutex m;
  const char* out = std::getenv("SESSION_OUT");
  if (!out) return;
  std::lock_guard lock(m);
  if (FILE* f = std::fopen(out, "a")) {
    std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string(v) == "1";
}

class SessionPart : public wd::Module {
 public:
  explicit SessionPart(std::shared_ptr<wd::Ctx> ctx) : ctx_(ctx) {
    words_ = ctx->events->listen("@window", [](const std::vector<wd::Json>& args) {
      write_line(wd::Json{{"window", args}});
    });
  }
  std::string name() const override { return "session"; }
  std::vector<std::string> channels() const override { return {"session:ping"}; }
  wd::Task<wd::Result<wd::Json>> call(std::string, wd::CallArgs, std::string) override { co_return wd::Json("pong"); }
  wd::Task<wd::Result<void>> start() override {
    if (env_on("SESSION_FAIL_START")) co_return wd::fail("told to fail");
    write_line(wd::Json{{"started", true}});
    co_return wd::Result<void>{};
  }
  wd::Task<void> stop() override {
    if (env_on("SESSION_BLOCK_UI")) {
      g_main_context_invoke(nullptr, [](gpointer) -> gboolean {
        ::sleep(60);
        return G_SOURCE_REMOVE;
      }, nullptr);
    }
    if (env_on("SESSION_STUCK")) co_await wd::sleep_for(*ctx_->runtime, std::chrono::hours(1));
  }

 private:
  std::shared_ptr<wd::Ctx> ctx_;
  wd::ListenerHandle words_;
};

const char kPage[] = "<!doctype html><meta charset=utf-8><title>Session</title><body><p>session</p></body>";

}  // namespace

int main() {
  wd::AppInfo info{"Session Check", "session-check", "session-check", "local.rarezevuda.session-check",
                   "Session Check", "local.rarezevuda.session-check", "0.0.1", {}};
  auto table = renderer::page_table();
  static std::vector<wd::PageFile> pages;
  pages.push_back({"index.html", kPage});
  pages.insert(pages.end(), table.begin(), table.end());
  wd::AppBuilder builder(wd::basic_shell_config(info), pages, std::string(wd::page_text(table, "preload.js")));
  builder = std::move(builder).on_open_file([](const std::shared_ptr<wd::Ctx>& ctx, std::vector<std::string> paths) {
    ctx->settings->patch(wd::Json{{"lastOpened", paths.back()}});
    write_line(wd::Json{{"opened", paths}});
  });
  if (env_on("SESSION_EARLY_FAIL")) {
    builder = std::move(builder).early_hook([](wd::Folders) -> wd::Task<wd::Result<void>> {
      co_return wd::fail("the early step said no");
    });
  }
  auto outcome = wd::App::run(info, wd::UpdaterOptions{}, std::move(builder),
                              [](const std::shared_ptr<wd::Ctx>& ctx) { return std::make_shared<SessionPart>(ctx); });
  if (!outcome) {
    wd::log_line("app", info.display_name + " couldn't start: " + outcome.error().message);
    return 1;
  }
  return 0;
}
