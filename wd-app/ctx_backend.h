// The program's channel backend: routes calls through the context's part registry, takes facts
// from the context and writes the log.
#pragma once

#include <functional>
#include <memory>

#include "wd-app/page_server.h"
#include "wd-app/protocol.h"
#include "wd-core/ctx.h"

namespace wd {

class CtxChannelBackend : public ChannelBackend {
 public:
  // The self-test's command runner (its "$test" channel); none outside self-test mode.
  using TestCommand = std::function<Task<Result<Json>>(CallArgs)>;

  explicit CtxChannelBackend(std::shared_ptr<Ctx> ctx, TestCommand test_command = nullptr);

  Task<Result<Json>> call_part(std::string channel, CallArgs args, std::string caller) override;
  Task<Result<Json>> run_test_command(CallArgs args) override;
  bool selftest() const override;
  std::string display_name() const override;
  void log(std::string_view tag, std::string text) override;

 private:
  std::shared_ptr<Ctx> ctx_;
  TestCommand test_command_;
};

// The page server's file rule from the context's FileAccess.
FileAllowed file_allowed_from(std::shared_ptr<FileAccess> access);

}  // namespace wd
