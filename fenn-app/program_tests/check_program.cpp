// A check build of Ostra Fenn: the program itself, with two differences that let a test see it
// work from outside. Its main page calls "app:info" and "fenn:projects" through the bridge and
// saves what came back as the setting "check", in one patch that also tries to set
// "updateCheck". Its before-quit hook asks once, on the first quit request, "Quit the check?" with
// "Quit" and "Stay" (closing the box means "Stay"), keeps the answer as the setting "quitAnswer",
// and stays unless the answer is "Quit"; later requests go on to the product's own hook.
#include <atomic>
#include <string_view>
#include <vector>

#include "fenn-app/module/entry.h"
#include "fenn-app/module/hooks.h"
#include "renderer/page_table.h"

namespace {

constexpr std::string_view kCheckPage = R"(<!doctype html>
<meta charset="utf-8"><title>Program check</title>
<body><p>check</p>
<script>
(async function () {
  const report = {};
  for (const [key, call] of [['info', () => app.info()], ['projects', () => app.fenn.projects()]]) {
    try {
      report[key] = await call();
    } catch (e) {
      report[key] = { thrown: String(e && e.message) };
    }
  }
  await app.setSettings({ check: report, updateCheck: 'from the page' });
})();
</script>
)";

std::atomic<bool> g_asked{false};

wd::Task<bool> check_quit_hook(const std::shared_ptr<wd::Ctx>& ctx) {
  if (g_asked.exchange(true)) co_return co_await fenn::quit_hook(ctx);
  wd::Question question{"Quit the check?", "", {"Quit", "Stay"}, 1};
  size_t answer = co_await ctx->host->ask(std::string("main"), question);
  ctx->settings->patch(wd::Json{{"quitAnswer", answer}});
  co_return answer == 0;
}

}  // namespace

int main() {
  static std::vector<wd::PageFile> pages;
  pages.push_back({"index.html", kCheckPage});
  for (const auto& file : renderer::page_table()) {
    if (file.name != "index.html") pages.push_back(file);
  }
  return fenn::run_program(pages, [](wd::AppBuilder builder) { return std::move(builder).before_quit(check_quit_hook); });
}
