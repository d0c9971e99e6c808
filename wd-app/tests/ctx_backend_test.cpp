#include "wd-app/ctx_backend.h"

#include <gtest/gtest.h>

#include "wd-app/file_server.h"
#include "wd-app/file_urls.h"
#include "wd-core/async/task.h"
#include "wd-core/module.h"
#include "wd-core/testing/temp_dir.h"
#include "wd-core/testing/test_ctx.h"

namespace wd {
namespace {

// Answers with what it was given.
class Mirror final : public Module {
 public:
  std::string name() const override { return "mirror"; }
  std::vector<std::string> channels() const override { return {"mirror:say"}; }
  Task<Result<Json>> call(std::string channel, CallArgs args, std::string caller) override {
    co_return Json{{"channel", channel}, {"args", args.list()}, {"blobs", args.blobs()}, {"caller", caller}};
  }
};

// The program's real backend: calls reach the registered part with their arguments, blobs and
// caller; the router's answer for an unknown channel comes back as it is.
TEST(CtxChannelBackend, RoutesThroughTheContextsRegistry) {
  test::TempDir dir;
  auto t = make_test_ctx(dir.path());
  ASSERT_TRUE(t.ctx->registry->register_parts({std::make_shared<Mirror>()}).ok());
  CtxChannelBackend backend(t.ctx);

  auto blobs = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"xyz"});
  auto said = block_on(backend.call_part("mirror:say", CallArgs(std::vector<Json>{"hi", Json{{"$bytes", 0}}}, blobs), "main"));
  ASSERT_TRUE(said.ok()) << said.error().message;
  EXPECT_EQ(*said, Json::parse(R"({"channel":"mirror:say","args":["hi",{"$bytes":0}],"blobs":["xyz"],"caller":"main"})"));

  auto unknown = block_on(backend.call_part("mirror:shout", CallArgs(), "main"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "No part of Test App answers mirror:shout.");

  EXPECT_EQ(backend.display_name(), "Test App");
  EXPECT_EQ(backend.selftest(), t.ctx->selftest());
  auto no_runner = block_on(backend.run_test_command(CallArgs()));
  ASSERT_FALSE(no_runner.ok());
  EXPECT_EQ(no_runner.error().message, "$test isn't one of Test App's.");

  CtxChannelBackend with_runner(t.ctx, [](CallArgs args) -> Task<Result<Json>> { co_return Json(args.text(0)); });
  auto ran = block_on(with_runner.run_test_command(CallArgs(std::vector<Json>{"click"})));
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(*ran, "click");
}

// The file server's rule is the context's FileAccess itself, not a copy: a folder allowed after
// the server started is served, and nothing outside what it allows ever is.
TEST(FileAllowedFrom, TheServerFollowsTheContextsFileAccess) {
  test::TempDir dir;
  const std::string inside = dir.write("media/clip.mp4", "0123");
  const std::string later = dir.write("later/clip.mp4", "4567");
  const std::string outside = dir.write("else/clip.mp4", "89");
  auto access = std::make_shared<FileAccess>();
  access->allow_folder(dir.path() / "media");
  const FileAllowed allowed = file_allowed_from(access);
  const std::string key = new_file_server_key();
  const auto status = [&](const std::string& file) {
    const std::string path = "/" + key + "/__file/" + encode_file_path(file);
    return answer_file_server_request({"GET", path, {}, "bytes=0-"}, key, "ostra-fenn://localhost", allowed).response.status;
  };
  EXPECT_EQ(status(inside), 206);
  EXPECT_EQ(status(later), 404);
  EXPECT_EQ(status(outside), 404);
  access->allow_folder(dir.path() / "later");
  EXPECT_EQ(status(later), 206);
  access->add_rule([&](const std::filesystem::path& p) { return p == std::filesystem::path(outside); });
  EXPECT_EQ(status(outside), 206);
  EXPECT_EQ(status((dir.path() / "media/../else/clip.mp4").string()), 206);  // the same file, made canonical
  EXPECT_EQ(status((dir.path() / "media/missing.mp4").string()), 404);

  EXPECT_FALSE(file_allowed_from(nullptr)(inside));
}

}  // namespace
}  // namespace wd
