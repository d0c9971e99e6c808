#include "wd-app/linux/software_gl.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wd-core/testing/temp_dir.h"

namespace wd {
namespace {

namespace fs = std::filesystem;

// The process's environment for one test: the names it sets are put back as they were.
class GlEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* was = g_getenv(name);
      saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
      g_unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, was] : saved_) {
      if (was) {
        g_setenv(name, was->c_str(), TRUE);
      } else {
        g_unsetenv(name);
      }
    }
  }
  static constexpr const char* kNames[] = {"LIBGL_ALWAYS_SOFTWARE", "WEBKIT_GST_DISABLE_GL_SINK", "WEBKIT_SKIA_ENABLE_CPU_RENDERING"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Stand-ins for /dev/dri: a render node that opens is a plain file here (the tests may run as
// root, who opens any file, so a node that doesn't open is a link to nowhere or a folder).
TEST_F(GlEnvironment, SoftwareWhereNoRenderNodeOpens) {
  test::TempDir dir("dri");
  struct Case {
    const char* what;
    std::vector<std::string> opening;  // renderD* and card* entries that open
    std::vector<std::string> dangling;
    std::vector<std::string> folders;
    bool software;
  };
  const Case cases[] = {
      {"an empty folder", {}, {}, {}, true},
      {"only the display node", {"card0"}, {}, {}, true},
      {"a render node that goes nowhere", {"card0"}, {"renderD128"}, {}, true},
      {"a render node that is a folder", {}, {}, {"renderD128"}, true},
      {"a render node that opens", {"card0", "renderD128"}, {}, {}, false},
      {"the second render node opens", {"renderD129"}, {"renderD128"}, {"renderD130"}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string sub = "dri" + std::to_string(n++);
    const fs::path dri = dir / sub;
    fs::create_directories(dri);
    for (const auto& name : c.opening) dir.write(sub + "/" + name, "");
    for (const auto& name : c.dangling) fs::create_symlink(dir / "nowhere", dri / name);
    for (const auto& name : c.folders) fs::create_directories(dri / name);
    const auto why = software_gl_reason(dri.string());
    EXPECT_EQ(why, c.software ? std::optional<std::string>("no render node opens") : std::nullopt) << c.what;
  }
  EXPECT_EQ(software_gl_reason(dir.file("no-such-folder")), "no render node opens");
}

// Mesa's own switch says software whatever the machine has, read as Mesa reads a yes.
TEST_F(GlEnvironment, MesasSwitchSaysSoftware) {
  test::TempDir dir("dri");
  dir.write("renderD128", "");
  for (const char* yes : {"1", "true", "TRUE", "yes", "y"}) {
    g_setenv("LIBGL_ALWAYS_SOFTWARE", yes, TRUE);
    EXPECT_EQ(software_gl_reason(dir.path().string()), "LIBGL_ALWAYS_SOFTWARE is set") << yes;
  }
  for (const char* no : {"0", "false", "no", ""}) {
    g_setenv("LIBGL_ALWAYS_SOFTWARE", no, TRUE);
    EXPECT_EQ(software_gl_reason(dir.path().string()), std::nullopt) << no;
  }
}

// The sink goes off and Skia paints on the processor only on software GL, and each only where the
// person hasn't said which they want.
TEST_F(GlEnvironment, KeepsTheWebProcessesOffGlThreadsOnlyOnSoftwareGl) {
  test::TempDir card("card");
  card.write("renderD128", "");
  test::TempDir none("none");

  EXPECT_EQ(keep_web_processes_off_software_gl_threads(card.path().string()), std::nullopt);
  EXPECT_EQ(g_getenv("WEBKIT_GST_DISABLE_GL_SINK"), nullptr) << "a card keeps the sink";
  EXPECT_EQ(g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), nullptr) << "a card keeps GL painting";

  EXPECT_EQ(keep_web_processes_off_software_gl_threads(none.path().string()), "no render node opens");
  EXPECT_STREQ(g_getenv("WEBKIT_GST_DISABLE_GL_SINK"), "1");
  EXPECT_STREQ(g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");

  g_setenv("WEBKIT_GST_DISABLE_GL_SINK", "0", TRUE);
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", TRUE);
  EXPECT_EQ(keep_web_processes_off_software_gl_threads(none.path().string()), "no render node opens");
  EXPECT_STREQ(g_getenv("WEBKIT_GST_DISABLE_GL_SINK"), "0") << "the person's own choice stands";
  EXPECT_STREQ(g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0") << "the person's own choice stands";
}

}  // namespace
}  // namespace wd
