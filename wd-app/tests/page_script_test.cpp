/*
 * Checks the script composed for a page and the table of page files that supplies its parts. The
 * shim, the bridge and the named scripts are joined as text in that order, then closed by a call
 * that passes in the boot object. The table is compared with the source tree, and the texts given
 * to the host are compared with the table.
 */
#include "wd-app/page_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "renderer/page_table.h"
#include "wd-app/host.h"
#include "wd-app/linux/window_rules.h"

namespace wd {
namespace {

// The shim leaves two functions open. The inner one is closed right after the bridge, the outer
// one by the boot call at the end, so the named scripts run inside the outer function only. Each
// has its own try block: one that throws is logged under its name and the next still runs.
TEST(PageScript, ComposesShimBridgeGuardedScriptsAndBoot) {
  std::vector<PageScript> scripts{{"window", "W();"}, {"odd \"name\"", "X();"}};
  std::string s = compose_page_script("(function (boot) {\n(function () {", "B();", scripts, "main", false);
  EXPECT_EQ(s,
            "(function (boot) {\n(function () {\nB();\n})();\n"
            "try {\n(function () {\nW();\n})();\n} catch (err) {\nconsole.error(\"window\", err);\n}\n"
            "try {\n(function () {\nX();\n})();\n} catch (err) {\nconsole.error(\"odd \\\"name\\\"\", err);\n}\n"
            "})({\"platform\":\"linux\",\"window\":\"main\",\"selftest\":false});\n");
  // The byte FF isn't UTF-8 and becomes EF BF BD, the replacement character.
  EXPECT_EQ(boot_object_json("a\"b\xFF", true), "{\"platform\":\"linux\",\"window\":\"a\\\"b\xEF\xBF\xBD\",\"selftest\":true}");
}

TEST(PageTable, HoldsEveryPageFileByteForByte) {
  auto table = renderer::page_table();
  std::string_view shim = page_text(table, "shell/shim.js");
  EXPECT_EQ(shim.substr(0, 32), "(function (boot) {\n'use strict';");
  // The composed text closes a second function after the bridge, so the shim has to open one.
  EXPECT_NE(shim.rfind("(function () {"), std::string_view::npos);
  EXPECT_FALSE(page_text(table, "shell/window.js").empty());
  EXPECT_FALSE(page_text(table, "preload.js").empty());
  EXPECT_TRUE(page_text(table, "tests/shell/harness.mjs").empty());
  // Strictly rising names rule out duplicates and let the table be compared with a sorted list
  // below.
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name);

  // The files under renderer/ that are pages (not tests, build files or hidden files), each
  // stored exactly as it is on disk.
  namespace fs = std::filesystem;
  const fs::path root = fs::path(WD_SOURCE_DIR) / "renderer";
  std::vector<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string name = fs::relative(e.path(), root).generic_string();
    std::string file = e.path().filename().string();
    std::string ext = e.path().extension().string();
    // A leading dot marks a hidden entry at the top; "/." finds one further down.
    if (name.rfind("tests/", 0) == 0 || file == "CMakeLists.txt" || ext == ".cmake" || ext == ".h" ||
        ext == ".cpp" || name.find("/.") != std::string::npos || name.front() == '.') {
      continue;
    }
    on_disk.push_back(name);
  }
  // Directory iteration has no fixed order.
  std::sort(on_disk.begin(), on_disk.end());
  std::vector<std::string> stored;
  for (const auto& f : table) stored.emplace_back(f.name);
  EXPECT_EQ(stored, on_disk);
  for (const auto& f : table) {
    std::ifstream in(root / std::string(f.name), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Comparing inside EXPECT_TRUE keeps both files' contents out of a failure message.
    EXPECT_TRUE(f.content == bytes) << f.name;
  }
}

// What the program gives its host: every text from its own page files, the caption buttons too,
// so a window whose page draws its top bar gets them as its second script.
TEST(PageScript, TheProgramsPageTextsHoldTheCaptionButtons) {
  PageSet pages;
  auto table = renderer::page_table();
  pages.table.assign(table.begin(), table.end());
  pages.bridge_script = "B();";
  PageTexts texts = page_texts_for(pages, {{"app", "A();"}});
  EXPECT_EQ(texts.shim, page_text(table, "shell/shim.js"));
  EXPECT_EQ(texts.window_script, page_text(table, "shell/window.js"));
  EXPECT_EQ(texts.selftest_script, page_text(table, "shell/selftest.js"));
  EXPECT_EQ(texts.bridge, "B();");
  EXPECT_EQ(texts.scripts, (std::vector<std::pair<std::string, std::string>>{{"app", "A();"}}));
  // An unknown name gives an empty text, so without this check two empty texts would compare
  // equal.
  ASSERT_FALSE(texts.caption_buttons.empty());
  EXPECT_EQ(texts.caption_buttons, page_text(table, "caption-buttons.js"));
  std::string second = caption_buttons_script(texts.caption_buttons, 52);
  EXPECT_NE(second.find("\nfunction (barHeight) {"), std::string::npos);
  // The bar height, 52, goes in as the argument of the closing call.
  EXPECT_EQ(second.substr(second.size() - 7), "})(52);");
}

}  // namespace
}  // namespace wd
