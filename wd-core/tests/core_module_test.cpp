/*
 * Runs the core module's channels against a Ctx made of test doubles and a real settings file in a
 * temporary folder. A call goes through block_on into the module; its effects are then read from
 * the answer, from the event listeners, from the recording host link and from FakeSystem. Changing
 * settings leaves a delayed write behind, so a test that may have caused one cancels it before its
 * folder is removed. JSON is compared as dumped text where the order of keys matters.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "wd-core/testing/temp_dir.h"
#include "wd-core/core_module.h"
#include "wd-core/json_text.h"
#include "wd-core/testing/test_ctx.h"

using wd::CallArgs;
using wd::Json;

namespace {

// The order of the members counts: they are destroyed from last to first, so the listeners go
// before the Ctx, and the folder outlives everything that uses it. The vectors stand before the
// handles whose callbacks fill them.
struct Fixture {
  wd::test::TempDir dir;
  wd::TestCtx t = wd::make_test_ctx(dir.path());
  std::vector<Json> settings_events, changed_events;
  wd::ListenerHandle l1 = t.ctx->events->listen("@settings", [this](const std::vector<Json>& a) { settings_events.push_back(a.at(0)); });
  wd::ListenerHandle l2 = t.ctx->events->listen("settings:changed", [this](const std::vector<Json>& a) { changed_events.push_back(a.at(0)); });
  // A hook sees the new value of its key: nullopt keeps the key out of the stored patch, and a
  // value replaces the one sent, as "doubled" turns 4 into 8.
  std::vector<wd::SettingsHook> hooks{{"updateCheck", [](const Json&) -> std::optional<Json> { return std::nullopt; }},
                                      {"doubled", [](const Json& v) -> std::optional<Json> { return v.get<int>() * 2; }}};
  wd::CoreModule core{t.ctx, hooks};

  wd::Result<Json> call(const std::string& channel, std::vector<Json> args = {}) {
    return wd::block_on(core.call(channel, CallArgs(std::move(args)), "main"));
  }
  // Runs before the members are destroyed, so no pending write is left to reach a folder that is
  // being removed.
  ~Fixture() { t.ctx->settings->cancel_pending(); }
};

}  // namespace

TEST(CoreModule, InterfaceAndAppInfo) {
  Fixture f;
  EXPECT_EQ(f.core.name(), "core");
  EXPECT_EQ(f.core.channels(),
            (std::vector<std::string>{"app:info", "app:notes", "settings:get", "settings:set", "shell:open-url"}));
  auto info = f.call("app:info");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->dump(), R"({"name":"Test App","version":"0.0.1","platform":"linux","selftest":true})");
  auto unknown = f.call("app:nope");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "core doesn't know app:nope.");
}

TEST(CoreModule, DefaultSettingsInTheirOrder) {
  Fixture f;
  EXPECT_EQ(wd::default_settings().dump(),
            R"({"theme":"system","aiSetup":{"use":"off","local":{"app":"ollama","model":"","vision":false},)"
            R"("provider":"openai","models":{"openai":null,"anthropic":null,"gemini":null,"groq":null}}})");
  EXPECT_EQ(*f.call("settings:get"), wd::default_settings());
  EXPECT_EQ(f.t.ctx->settings->path(), f.dir.path() / "userData/settings.json");
}

TEST(CoreModule, SettingsSetCases) {
  struct Case {
    Json patch;            // argument 0 (null: no argument)
    Json stored_patch;     // the patch "@settings" carries
    std::vector<std::string> themes;
  };
  // settings:set drops "aiSetup", and a patch that isn't an object counts as empty. A theme that
  // isn't a string is stored as sent, but the host is told "system"; an empty string is stored and
  // the host is told nothing.
  const Case cases[] = {
      {Json::parse(R"({"theme":"dark","aiSetup":{"use":"on"}})"), Json::parse(R"({"theme":"dark"})"), {"dark"}},
      {Json::parse(R"({"updateCheck":false})"), Json::object(), {}},
      {Json::parse(R"({"theme":""})"), Json::parse(R"({"theme":""})"), {}},
      {Json::parse(R"({"theme":1})"), Json::parse(R"({"theme":1})"), {"system"}},
      {Json::parse(R"({"theme":[]})"), Json::parse(R"({"theme":[]})"), {"system"}},
      {nullptr, Json::object(), {}},
      {Json::array({1}), Json::object(), {}},
      {"text", Json::object(), {}},
      {Json::parse(R"({"a":1,"doubled":4,"b":2})"), Json::parse(R"({"a":1,"doubled":8,"b":2})"), {}},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, so the settings start from the defaults and the counts of
    // events and themes from zero.
    Fixture f;
    Json before = *f.call("settings:get");
    std::vector<Json> args;
    if (!c.patch.is_null()) args.push_back(c.patch);
    auto after = f.call("settings:set", args);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(*after, wd::json_merge(before, c.stored_patch)) << c.patch;
    EXPECT_EQ(f.t.host_link->themes(), c.themes) << c.patch;
    // Both events go out even when nothing was stored; only the write to disk depends on the patch
    // having a key.
    ASSERT_EQ(f.settings_events.size(), 1u);
    EXPECT_EQ(f.settings_events[0].dump(),
              Json({{"before", before}, {"after", *after}, {"patch", c.stored_patch}}).dump());
    ASSERT_EQ(f.changed_events.size(), 1u);
    EXPECT_EQ(f.changed_events[0], *after);
    EXPECT_EQ(f.t.ctx->settings->write_pending(), !c.stored_patch.empty()) << c.patch;
    // "settings:changed" reaches the pages; "@settings" never does.
    auto sent = f.t.host_link->events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, "settings:changed");
  }
}

TEST(CoreModule, ProtectedKeysAndPatchHook) {
  wd::test::TempDir dir;
  auto app = wd::AppInfo::for_tests();
  app.protected_settings_keys = {"secret"};
  auto t = wd::make_test_ctx(dir.path(), app);
  // The patch hook gives back the whole patch to store, not an addition to it, so it starts from a
  // copy.
  wd::CoreModule core(t.ctx, {}, nullptr, [](const std::shared_ptr<wd::Ctx>&, const Json& p) {
    Json out = p;
    out["hooked"] = true;
    return out;
  });
  auto after = wd::block_on(core.call("settings:set", CallArgs(std::vector<Json>{Json{{"secret", 1}, {"x", 2}}}), "main"));
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->contains("secret"));
  EXPECT_EQ((*after)["x"], 2);
  EXPECT_EQ((*after)["hooked"], true);
  // This module shares the Ctx and its settings with the first one; only its hook differs.
  wd::CoreModule rejecting(t.ctx, {}, nullptr, [](const std::shared_ptr<wd::Ctx>&, const Json&) { return Json(5); });
  auto same = wd::block_on(rejecting.call("settings:set", CallArgs(std::vector<Json>{Json{{"y", 1}}}), "main"));
  EXPECT_FALSE(same->contains("y"));  // not an object: an empty patch
  // "aiSetup" goes although the list names just "secret", and the keys that stay keep their order:
  // b, then a.
  EXPECT_EQ(wd::strip_protected_keys(Json{{"aiSetup", 1}, {"b", 2}, {"secret", 3}, {"a", 4}}, {"secret"}).dump(),
            R"({"b":2,"a":4})");
  t.ctx->settings->cancel_pending();
}

TEST(CoreModule, OpenUrlOnlyOpensHttpsLinks) {
  Fixture f;
  const std::pair<Json, bool> cases[] = {
      {"https://example.org/x", true}, {"https://", true},        {"http://example.org", false},
      {"HTTPS://example.org", false},  {"https:/", false},        {nullptr, false},
      {5, false},                      {" https://x.org", false},
  };
  size_t opened = 0;
  for (const auto& [link, opens] : cases) {
    auto r = f.call("shell:open-url", {link});
    // A link that is turned down is no error to the page: the answer is still ok and null, and
    // only the unchanged record shows that nothing was opened.
    ASSERT_TRUE(r.ok()) << link;
    EXPECT_TRUE(r->is_null());
    if (opens) ++opened;
    EXPECT_EQ(f.t.system->opened().size(), opened) << link;
  }
  EXPECT_EQ(f.t.system->opened().back().dump(), R"({"kind":"url","url":"https://"})");
  f.t.system->set_open_url_error("No program opens that link.");
  // A failure of the system to open an accepted link, in contrast, reaches the caller with its
  // text unchanged.
  auto refused = f.call("shell:open-url", {"https://example.org"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "No program opens that link.");

  wd::CoreModule guarded(f.t.ctx, {}, [](const std::string& l) { return l.find("bad") == std::string::npos; });
  // With the error cleared, an attempt to open would succeed and be recorded, so the unchanged
  // count shows that the guard stopped the link.
  f.t.system->set_open_url_error(std::nullopt);
  size_t before = f.t.system->opened().size();
  EXPECT_TRUE(wd::block_on(guarded.call("shell:open-url", CallArgs(std::vector<Json>{"https://bad.example"}), "main")).ok());
  EXPECT_EQ(f.t.system->opened().size(), before);
}

TEST(CoreModule, NotesAreHandedOverOnce) {
  Fixture f;
  f.t.ctx->notes->add_text("one");
  f.t.ctx->notes->add_text("two");
  EXPECT_EQ(f.call("app:notes")->dump(), R"(["one","two"])");
  // The first call emptied the list, so a second one finds nothing.
  EXPECT_EQ(f.call("app:notes")->dump(), "[]");
}

TEST(CoreModule, DamagedSettingsFileBecomesANoteForThePages) {
  wd::test::TempDir dir;
  std::filesystem::create_directories(dir / "userData");
  { std::ofstream(dir / "userData/settings.json") << "{\"theme\": \"dark\", oops"; }
  // The damaged file has to be there by now, because make_test_ctx opens the settings and adds the
  // note at once.
  auto t = wd::make_test_ctx(dir.path());
  wd::CoreModule core(t.ctx, {});
  // The note was already sent as an event while the Ctx was made, but it stays in the list until a
  // page asks for it.
  auto notes = wd::block_on(core.call("app:notes", CallArgs(), "main"));
  ASSERT_EQ(notes->size(), 1u);
  // rfind with position 0 tests for a prefix; the rest of the backup file's name is left open.
  EXPECT_EQ((*notes)[0].get<std::string>().rfind("Your settings file was damaged. It was kept as “settings.json.bad-", 0), 0u);
  auto sent = t.host_link->events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, "app:note");
  // Nothing is rescued from the damaged text: the readable "dark" gives way to the default theme
  // too.
  EXPECT_EQ(t.ctx->settings->get(), wd::default_settings());
  t.ctx->settings->cancel_pending();
}
