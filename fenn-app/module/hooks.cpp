#include "fenn-app/module/hooks.h"

#include <mutex>

#include "wd-core/async/oneshot.h"
#include "wd-core/log.h"
#include "wd-core/status.h"
#include "wd-core/module.h"

namespace fenn {

wd::Question quit_question() {
  wd::Question q;
  q.message = kExportingText;
  q.detail = "If you quit now, the export stops and the unfinished file is deleted.";
  q.buttons = {"Keep exporting", "Stop it and quit"};
  q.escape = 0;
  return q;
}

wd::Question unsaved_question() {
  wd::Question q;
  q.message = "Your latest changes couldn't be saved.";
  q.detail = "Ostra Fenn can't write them in the project's folder. If you quit now, they are lost.";
  q.buttons = {"Keep the window open", "Quit anyway"};
  q.escape = 0;
  return q;
}

Sleeper runtime_sleeper(std::shared_ptr<wd::Runtime> runtime) {
  return [runtime = std::move(runtime)](std::chrono::milliseconds span) -> wd::Task<void> {
    return [](std::shared_ptr<wd::Runtime> rt, std::chrono::milliseconds d) -> wd::Task<void> {
      co_await wd::sleep_for(*rt, d);
    }(runtime, span);
  };
}

namespace {

// The page's answer and the end of the wait race; whichever comes first settles it (none: the
// wait ended first).
struct SaveRace {
  std::mutex mutex;
  wd::OneShotSender<std::optional<wd::Result<Json>>> tx;
  void settle(std::optional<wd::Result<Json>> outcome) {
    std::lock_guard lock(mutex);
    tx.send(std::move(outcome));
  }
};

wd::Task<void> await_script(std::shared_ptr<wd::Host> host, const char* script, std::shared_ptr<SaveRace> race) {
  wd::Result<Json> answer = co_await host->eval("main", script);
  race->settle(std::move(answer));
}

wd::Task<void> await_wait(Sleeper sleep, std::shared_ptr<SaveRace> race) {
  co_await sleep(kSaveWait);
  race->settle(std::nullopt);
}

// The export question's answer and the export's end race: an export that ends while the
// question is open leaves nothing to keep or lose, so the question no longer decides (none).
struct AskRace {
  std::mutex mutex;
  wd::OneShotSender<std::optional<size_t>> tx;
  void settle(std::optional<size_t> outcome) {
    std::lock_guard lock(mutex);
    tx.send(outcome);
  }
};

wd::Task<void> await_answer(std::shared_ptr<wd::Host> host, std::shared_ptr<AskRace> race) {
  const size_t answer = co_await host->ask(std::string("main"), quit_question());
  race->settle(answer);
}

// The export's end: the status word going off. An export the page has asked for but the part
// has not begun yet (not `begun`) must begin first.
wd::Task<void> await_export_end(std::shared_ptr<wd::Status> status, std::shared_ptr<AskRace> race, bool begun) {
  wd::StatusWatcher watcher = status->subscribe();
  if (!begun) {
    while (!watcher.current().words.count("exporting")) co_await watcher.changed();
  }
  while (watcher.current().words.count("exporting")) co_await watcher.changed();
  race->settle(std::nullopt);
}

// The page's answer to a script, or none when the wait ended first.
wd::Task<std::optional<wd::Result<Json>>> page_answer(std::shared_ptr<wd::Host> host, const char* script,
                                                      Sleeper sleep) {
  auto race = std::make_shared<SaveRace>();
  auto [tx, rx] = wd::make_oneshot<std::optional<wd::Result<Json>>>();
  race->tx = std::move(tx);
  await_script(host, script, race).detach();
  await_wait(std::move(sleep), race).detach();
  std::optional<std::optional<wd::Result<Json>>> settled = co_await rx;
  if (!settled) co_return std::nullopt;
  co_return std::move(*settled);
}

// What the page's save answered: logged when it failed or never came; a project the disk
// refused asks before its changes are lost. True: go on quitting.
wd::Task<bool> after_save(std::shared_ptr<wd::Host> host, std::optional<wd::Result<Json>> saved) {
  if (!saved) {
    wd::log_line("quit", "the page took too long to save");
  } else if (!saved->ok()) {
    wd::log_line("quit", "the page couldn't save: " + saved->error().message);
  } else if (const Json& value = **saved; value.is_boolean() && !value.get<bool>()) {
    // The disk refused the open project: its changes would be lost.
    wd::log_line("quit", "the project isn't saved");
    const size_t answer = co_await host->ask(std::string("main"), unsaved_question());
    if (answer != 1) co_return false;
  }
  co_return true;
}

bool page_exports(const std::optional<wd::Result<Json>>& answer) {
  return answer && answer->ok() && **answer == Json(kExportAskedWord);
}

}  // namespace

wd::Task<bool> confirm_quit(std::shared_ptr<wd::Ctx> ctx, Sleeper sleep) {
  std::shared_ptr<wd::Host> host = ctx->host;
  if (!host) co_return true;
  const bool begun = ctx->status && ctx->status->has("exporting");
  if (!begun) {
    // The page is asked first: from the press of Export on it is exporting, while it still draws
    // the texts and grades the part has not heard of yet. Otherwise it saves in the same step.
    if (!host->is_open("main")) co_return true;
    std::optional<wd::Result<Json>> answer = co_await page_answer(host, kQuitScript, sleep);
    if (!page_exports(answer)) co_return co_await after_save(host, std::move(answer));
  }
  auto race = std::make_shared<AskRace>();
  auto [tx, rx] = wd::make_oneshot<std::optional<size_t>>();
  race->tx = std::move(tx);
  await_answer(host, race).detach();
  if (ctx->status) await_export_end(ctx->status, race, begun).detach();
  std::optional<std::optional<size_t>> settled = co_await rx;
  if (settled && !*settled) {
    wd::log_line("quit", "the export ended while its question was open");
  } else if (!settled || **settled != 1) {
    co_return false;
  }
  if (!host->is_open("main")) co_return true;
  co_return co_await after_save(host, co_await page_answer(host, kSaveScript, std::move(sleep)));
}

wd::Task<bool> quit_hook(const std::shared_ptr<wd::Ctx>& ctx) {
  return confirm_quit(ctx, runtime_sleeper(ctx->runtime));
}

std::optional<std::string> busy_reason(const std::shared_ptr<wd::Ctx>& ctx) {
  if (ctx->status && ctx->status->has("exporting")) return std::string(kExportingText);
  return std::nullopt;
}

void open_files_hook(const std::shared_ptr<wd::Ctx>& ctx, std::vector<std::string> paths) {
  Json list = Json::array();
  for (std::string& p : paths) list.push_back(std::move(p));
  wd::route_internal_call(ctx, "@fenn.opened", Json::array({std::move(list)}));
}

}  // namespace fenn
