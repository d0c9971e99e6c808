/*
 * Checks how an app is described before it runs. Each test takes a new builder from one helper
 * over the same two-page table and chains calls on it. It then reads the builder's public fields,
 * or passes its kinds to default_main_kind or the whole builder to finish_page_set. Hooks are
 * called directly with a null context, which their lambdas ignore.
 */
#include "wd-app/app_builder.h"

#include <gtest/gtest.h>

#include "wd-app/page_server.h"

namespace wd {
namespace {

const PageFile kTable[] = {{"index.html", "<p>page</p>"}, {"app.css", ".a{}"}};

AppBuilder fresh() { return AppBuilder(basic_shell_config(AppInfo::for_tests()), kTable, "BRIDGE"); }

TEST(AppBuilder, StartsEmptyAndKeepsEverythingInCallOrder) {
  auto b = fresh();
  EXPECT_EQ(b.pages.size(), 2u);
  EXPECT_EQ(b.bridge, "BRIDGE");
  EXPECT_TRUE(b.kinds.empty() && b.menu_items.empty() && b.page_scripts.empty() && b.added_page_files.empty());
  EXPECT_EQ(b.defaults, Json::object());
  EXPECT_FALSE(b.tray_setup || b.menu_label || b.patch || b.link || b.before_quit_hook || b.busy_reason_hook ||
               b.open_file_hook || b.migration_fn || b.early || b.menu_fn);
  EXPECT_FALSE(b.hide_on_close || b.web_view);

  int opened = 0;
  WindowSpec main_spec;
  main_spec.bar_height = 52;
  b = std::move(b)
          .window_kind("main", main_spec)
          .menu_item("File", "new", "New Project")
          .menu_item("File", "import", "Import…")
          .menu_item("File", "export", "Export…")
          .menu_role_item("Edit", "undo", "undo", "Undo")
          .menu_role_item("Edit", "redo", "redo", "Redo")
          .menu_role_item("Edit", "select_all", "select.all", "Select All")
          .page_file("wd-updates.css", ".u{}")
          .page_script("wd-updates", "U();")
          .settings_hook({"updateCheck", [](const Json&) { return std::optional<Json>{}; }})
          .on_open_file([&](const std::shared_ptr<Ctx>&, std::vector<std::string>) { ++opened; })
          .on_open_file([&](const std::shared_ptr<Ctx>&, std::vector<std::string> p) { opened += 10 * int(p.size()); });
  ASSERT_EQ(b.menu_items.size(), 6u);
  EXPECT_EQ(b.menu_items[1], (AppMenuItem{"import", "Import…", "File", std::nullopt, std::nullopt}));
  // menu_role_item takes menu, role, id, label, but AppMenuItem holds id, label, menu, an unset
  // field, role. For undo and redo the role equals the id, so only select_all against select.all
  // would show the two swapped.
  EXPECT_EQ(b.menu_items[5], (AppMenuItem{"select.all", "Select All", "Edit", std::nullopt, "select_all"}));
  EXPECT_EQ(b.page_scripts.at(0), (std::pair<std::string, std::string>{"wd-updates", "U();"}));
  EXPECT_EQ(b.settings_hooks.at(0).key, "updateCheck");
  // Two paths make the second handler add 10 * 2. If both handlers ran the count would be 21, and
  // with the first alone 1.
  b.open_file_hook(nullptr, {"a", "b"});
  EXPECT_EQ(opened, 20);  // the second call replaced the first
  EXPECT_EQ(b.kinds.at(0).spec.bar_height, 52);
}

TEST(AppBuilder, OneShotCallablesAreGivenUpWhenTaken) {
  int runs = 0;
  auto b = fresh().migration([&](const std::shared_ptr<Ctx>&) {
    ++runs;
    return std::vector<std::shared_ptr<LayoutStep>>{};
  });
  // Taking moves the callable out and leaves the builder's slot empty, so the second take below
  // tests false and the migration can't be started twice.
  auto m = b.take_migration();
  ASSERT_TRUE(m);
  m(nullptr);
  EXPECT_FALSE(b.take_migration());
  EXPECT_EQ(runs, 1);
}

TEST(AppBuilder, KindsWithOneNameLaterWinsAtTheEarlierPlace) {
  WindowSpec a, b2, c;
  a.page = "a.html";
  b2.page = "b.html";
  c.page = "c.html";
  // Declared as export, main, export, the kinds come out as two rows: main first, then one export
  // with the last spec, c.html.
  auto b = fresh().window_kind("export", a).window_kind("main", b2).window_kind("export", c);
  auto table = default_main_kind("Ostra Fenn", b.kinds);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].name, "main");
  EXPECT_EQ(table[0].spec.page, "b.html");
  EXPECT_EQ(table[1].name, "export");
  EXPECT_EQ(table[1].spec.page, "c.html");
  // Without a declared "main" the kit's default comes first, titled with the display name.
  auto plain = default_main_kind("Ostra Fenn", {});
  EXPECT_EQ(plain.at(0).spec.title, "Ostra Fenn");
  EXPECT_EQ(plain.at(0).spec.bar_height, 40);
  EXPECT_EQ(kind_name_of("export-2"), "export");
  EXPECT_EQ(kind_name_of("main"), "main");
}

TEST(AppBuilder, AddedPageFilesComeAfterThePageTable) {
  auto b = fresh().page_file("index.html", "shadow").page_file("wd-updates.css", ".u{}").default_settings(Json::array({1}));
  auto set = finish_page_set(b);
  EXPECT_EQ(set->bridge_script, "BRIDGE");
  // index.html is in the table and also added, and the table's text is served: an added file can't
  // replace a built-in page, only supply a name the table lacks.
  EXPECT_EQ(serve_page_or_file({"GET", "/index.html", std::nullopt}, *set, nullptr).body, "<p>page</p>");
  EXPECT_EQ(serve_page_or_file({"GET", "/wd-updates.css", std::nullopt}, *set, nullptr).body, ".u{}");
  EXPECT_EQ(b.defaults, Json::array({1}));  // kept as given; only an object is merged over the kit's
}

}  // namespace
}  // namespace wd
