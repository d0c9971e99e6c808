#include "wd-app/linux/web_sandbox.h"

#include <gtest/gtest.h>

#include "wd-core/log.h"
#include "wd-core/testing/temp_dir.h"

namespace wd {
namespace {

// Stand-ins for bubblewrap: one that does what it is asked (here: nothing, successfully), one
// that fails as it does in a container without user namespaces.
TEST(WebSandbox, StartsOnlyWhereBubblewrapCanMakeItsNamespaces) {
  test::TempDir dir("sandbox");
  const std::string fails = dir.write("bwrap-fails", "#!/bin/sh\necho 'Creating new namespace failed' >&2\nexit 1\n");
  const std::string works = dir.write("bwrap-works", "#!/bin/sh\nexit 0\n");
  for (const auto& p : {fails, works}) std::filesystem::permissions(p, std::filesystem::perms::owner_all);

  EXPECT_EQ(web_sandbox_blocker({works, works}), std::nullopt);
  EXPECT_EQ(web_sandbox_blocker({fails, works}), "bubblewrap couldn't make its namespaces (exit code 1)");
  EXPECT_EQ(web_sandbox_blocker({dir.file("none"), works}), "bubblewrap isn't installed (" + dir.file("none") + ")");
  EXPECT_EQ(web_sandbox_blocker({works, dir.file("none")}), "xdg-dbus-proxy isn't installed (" + dir.file("none") + ")");
}

}  // namespace
}  // namespace wd
