#include "wd-app/page_script.h"

#include <gtest/gtest.h>

#include "renderer/page_table.h"

namespace wd {
namespace {

TEST(PageScript, ComposesShimBridgeGuardedScriptsAndBoot) {
  std::vector<PageScript> scripts{{"window", "W();"}, {"odd \"name\"", "X();"}};
  std::string s = compose_page_script("(function (boot) {\n(function () {", "B();", scripts, "main", false);
  EXPECT_EQ(s,
            "(function (boot) {\n(function () {\nB();\n})();\n"
            "try {\n(function () {\nW();\n})();\n} catch (err) {\nconsole.error(\"window\", err);\n}\n"
            "try {\n(function () {\nX();\n})();\n} catch (err) {\nconsole.error(\"odd \\\"name\\\"\", err);\n}\n"
            "})({\"platform\":\"win32\",\"window\":\"main\",\"selftest\":false});\n");
  EXPECT_EQ(boot_object_json("a\"b\xFF", true), "{\"platform\":\"win32\",\"window\":\"a\\\"b\xEF\xBF\xBD\",\"selftest\":true}");
}

TEST(PageTable, HoldsTheShellTextsByteForByte) {
  auto table = renderer::page_table();
  std::string_view shim = page_text(table, "shell/shim.js");
  EXPECT_EQ(shim.substr(0, 32), "(function (boot) {\n'use strict';");
  EXPECT_NE(shim.rfind("(function () {"), std::string_view::npos);
  EXPECT_FALSE(page_text(table, "shell/window.js").empty());
  EXPECT_FALSE(page_text(table, "preload.js").empty());
  EXPECT_TRUE(page_text(table, "tests/shell/harness.mjs").empty());
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name);
}

}  // namespace
}  // namespace wd
