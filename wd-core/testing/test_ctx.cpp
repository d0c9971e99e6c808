/*
 * Puts a Ctx together from test doubles and real parts, in the order they need one another. The
 * events get the recording host link, and the notes are attached to the events before the settings
 * open, so a note about a damaged settings file also goes out as an event.
 */
#include "wd-core/testing/test_ctx.h"

#include "wd-core/core_module.h"

namespace wd {

TestCtx make_test_ctx(const std::filesystem::path& base, const AppInfo& app, const Json& product_defaults) {
  TestCtx t;
  t.host_link = std::make_shared<RecordingHostLink>();
  t.system = std::make_shared<FakeSystem>(base / "trash");
  auto ctx = std::make_shared<Ctx>();
  ctx->runtime = Runtime::create(Runtime::Options{2, 2});
  ctx->app = app;
  ctx->version = app.version;
  ctx->folders = Folders::selftest_layout(base, app);
  ctx->host_link = t.host_link;
  ctx->events = Events::create(t.host_link);
  ctx->notes = std::make_shared<Notes>();
  ctx->notes->attach_events(ctx->events);
  ctx->settings = open_settings(ctx->folders, product_defaults, ctx->notes);
  ctx->file_access = std::make_shared<FileAccess>();
  ctx->system = t.system;
  ctx->secrets = std::make_shared<MemorySecrets>();
  ctx->status = Status::create();
  ctx->registry = std::make_shared<ModuleRegistry>();
  t.ctx = ctx;
  return t;
}

}  // namespace wd
