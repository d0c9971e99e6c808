/*
 * Hands out the context's system services as the fake ones; the type_id match makes the
 * static_cast valid.
 */
#include "wd-core/ctx.h"

#include <cstdio>
#include <cstdlib>

#include "wd-core/testing/fake_system.h"

namespace wd {

FakeSystem& Ctx::as_test() const {
  if (!system || system->type_id() != FakeSystem::kTypeId) {
    std::fputs("not a test's Ctx\n", stderr);
    std::abort();
  }
  return static_cast<FakeSystem&>(*system);
}

}  // namespace wd
