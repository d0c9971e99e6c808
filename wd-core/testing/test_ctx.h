// A whole Ctx for tests: self-test folders under `base`, a runtime, the settings file in
// base/userData, a recording host link, FakeSystem (trash in base/trash) and MemorySecrets.
// Nothing is registered; the host is null.
#pragma once

#include <filesystem>
#include <memory>

#include "wd-core/ctx.h"
#include "wd-core/testing/fake_system.h"
#include "wd-core/testing/recording_host_link.h"

namespace wd {

struct TestCtx {
  std::shared_ptr<Ctx> ctx;
  std::shared_ptr<RecordingHostLink> host_link;
  std::shared_ptr<FakeSystem> system;
};

// product_defaults are merged over the kit's default settings when they are an object.
TestCtx make_test_ctx(const std::filesystem::path& base, const AppInfo& app = AppInfo::for_tests(),
                      const Json& product_defaults = Json::object());

}  // namespace wd
