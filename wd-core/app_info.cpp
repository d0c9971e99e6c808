#include "wd-core/app_info.h"

#include <atomic>
#include <mutex>

namespace wd {

namespace {
std::mutex g_m;
std::atomic<const AppInfo*> g_current{nullptr};  // set once, then read without a lock
}  // namespace

AppInfo AppInfo::for_tests() {
  return AppInfo{"Test App", "test-app", "test-app", "local.rarezevuda.test-app", "Test App",
                 "local.rarezevuda.test-app", "0.0.1", {}};
}

const AppInfo& AppInfo::make_current(const AppInfo& info) {
  std::lock_guard lock(g_m);
  if (!g_current.load()) g_current.store(new AppInfo(info));
  return *g_current.load();
}

const AppInfo& current_app_info() {
  if (const AppInfo* info = g_current.load()) return *info;
  // Nothing stored yet: the test facts, without filling the cell (the start-up may still).
  static const AppInfo test_facts = AppInfo::for_tests();
  return test_facts;
}

}  // namespace wd
