// The product part's small pieces: the reply object, the argument readers, the permits, the
// progress throttle, and what the entry hands the shell.
#include "wd-core/json_text.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>

#include "fenn-app/module/args.h"
#include "fenn-app/module/entry.h"
#include "fenn-app/module/fenn_module.h"
#include "fenn-app/module/import_pipeline.h"
#include "fenn-app/module/permits.h"
#include "fenn-app/module/progress.h"
#include "fenn-app/tests/temp_dir.h"
#include "wd-core/core_module.h"
#include "wd-core/testing/test_ctx.h"
#include "wd-core/words.h"

namespace fenn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Calls the part's helpers directly and compares what they return with written-out values, often
// as JSON text so that key order and number form count too. Waiting is made predictable: the
// permit test lets each task join the line before it starts the next, and the throttle tests pass
// in a clock they move by hand. The entry tests build the shell configuration, pass it through the
// app builder, and then give the builder's settings hooks to a core module to see them act on a
// page's patch.
template <class... A>
wd::CallArgs args_of(A&&... a) {
  // The fold below appends from left to right, so the list keeps the order of the call. Each value
  // is converted with parentheses, since braces could wrap it in an array.
  std::vector<Json> list;
  (list.push_back(Json(std::forward<A>(a))), ...);
  return wd::CallArgs(std::move(list));
}

TEST(ProductReply, OkStoppedAndErrorForms) {
  struct Case {
    Outcome outcome;
    const char* reply;
  };
  // The text is compared, so the place of "ok" matters: it goes last when the value has none, and
  // a value's own "ok" is overwritten where it stands, "x" becoming true. A null value gives a
  // reply with "ok" alone.
  const Case cases[] = {
      {Outcome::of(Json{{"list", Json::array()}}), R"({"list":[],"ok":true})"},
      {Outcome::of(Json{{"a", 1}, {"ok", "x"}, {"b", 2}}),
       R"({"a":1,"ok":true,"b":2})"},  // "ok" keeps its place
      {Outcome::of(nullptr), R"({"ok":true})"},
      {Outcome::stopped(), R"({"ok":false,"stopped":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_object(c.outcome).dump(), c.reply);
  // A sentence passes through the kit's wording table on its way out.
  const Json failed = reply_object(Outcome::failure("Show it in Finder."));
  EXPECT_EQ(failed.dump(),
            Json({{"ok", false}, {"error", wd::to_windows_words("Show it in Finder.")}}).dump());
  // The expected text above comes from the same wording function, so that comparison would pass
  // even if the function changed nothing. This one proves that the word is gone.
  EXPECT_EQ(failed["error"].get<std::string>().find("Finder"), std::string::npos);
}

TEST(ProductArgs, ProjectIdAndLists) {
  EXPECT_EQ(*project_id_arg(args_of("p1")), "p1");
  // An empty text is refused like a missing one, and an id inside an array is not unpacked.
  for (const Json& bad : {Json(), Json(""), Json(42), Json::array({"p1"})}) {
    auto id = project_id_arg(args_of(bad));
    ASSERT_FALSE(id.ok()) << bad.dump();
    EXPECT_EQ(id.error().message, "Which project?");
  }
  EXPECT_FALSE(project_id_arg(wd::CallArgs()).ok());

  // Entries that aren't text are dropped without an error and the rest keep their order; a value
  // that isn't an array gives an empty list.
  EXPECT_EQ(string_list_arg(Json::array({"a", 1, nullptr, "b"})), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(string_list_arg(Json("a")).empty());
  // On this system a path is absolute when it begins with "/"; Windows forms are relative here.
  const auto kept = absolute_paths_arg(
      {"/clips/a.mp4", "a.mp4", "./b.mov", "C:\\clips\\a.mp4", "\\\\server\\c.mov", "", "//net/x.mp4"});
  // Two of the seven survive. The bare name, the "./" form, both Windows forms and the empty text
  // are dropped silently.
  EXPECT_EQ(kept, (std::vector<fs::path>{"/clips/a.mp4", "//net/x.mp4"}));
  // This conversion doesn't filter: the relative name and the empty text both stay.
  EXPECT_EQ(texts_to_paths({"a.mp4", ""}).size(), 2u);
  EXPECT_EQ(kind_list_arg(std::nullopt).size(), 0u);
  // A single text counts as a list of one kind, unlike in string_list_arg, where it gives nothing.
  EXPECT_EQ(kind_list_arg("video"), (std::vector<std::string>{"video"}));
  // A value of the wrong type reads as absent, and so does any key of something that isn't an
  // object.
  EXPECT_EQ(text_key(Json{{"name", 5}}, "name"), std::nullopt);
  EXPECT_EQ(text_key(Json::array({"x"}), "name"), std::nullopt);
  EXPECT_EQ(text_key(Json{{"name", "n"}}, "name"), "n");

  EXPECT_TRUE(wd::json_depth_within(Json(5), 0));
  // Each array or object adds one level: the outer array is 1, the object 2 and the inner array 3,
  // so a limit of 3 passes and 2 fails. A bare number is at level 0.
  EXPECT_TRUE(wd::json_depth_within(Json::parse(R"([1, {"a": [2]}])"), 3));
  EXPECT_FALSE(wd::json_depth_within(Json::parse(R"([1, {"a": [2]}])"), 2));
  // The deepest branch decides and empty containers count: the array, the object, the one under
  // "a" and the empty one under "b" make 4.
  EXPECT_FALSE(wd::json_depth_within(Json::parse(R"([[], {"a": {"b": {}}}])"), 3));
}

TEST(ProductImportDialog, FilterNameAndEndingsFollowTheKinds) {
  struct Case {
    std::vector<std::string> kinds;
    const char* name;
    std::vector<std::string> endings;
  };
  // An empty list of kinds means every ending, not none.
  const std::vector<std::string> all = media_endings({});
  // The endings for two kinds are expected in the order the kinds were asked for, video and then
  // audio.
  std::vector<std::string> video_and_sound = media_endings({"video"});
  for (auto& e : media_endings({"audio"})) video_and_sound.push_back(e);
  // Only a single kind gets its own name. Two kinds share the general name with the empty list,
  // yet their endings are still limited to what was asked for.
  const Case cases[] = {
      {{"video"}, "Videos", media_endings({"video"})},
      {{"image"}, "Pictures", {"jpg", "jpeg", "png", "heic", "webp", "gif", "bmp", "tif", "tiff"}},
      {{"audio"}, "Sound", {"mp3", "m4a", "wav"}},
      {{}, "Videos, pictures and sound", all},
      {{"video", "audio"}, "Videos, pictures and sound", video_and_sound},
  };
  for (const Case& c : cases) {
    wd::FileDialogOptions o = pick_files_options("Import", "Import", c.kinds);
    EXPECT_EQ(o.title, "Import");
    EXPECT_EQ(o.button, "Import");
    EXPECT_FALSE(o.start);
    ASSERT_EQ(o.kinds.size(), 1u);
    EXPECT_EQ(o.kinds[0].name, c.name);
    EXPECT_EQ(o.kinds[0].endings, c.endings) << c.name;
  }
}

// Waiters are served in arrival order, a permit given back goes to the first in line, and a
// late arrival can't pass the line while it is not empty.
TEST(ProductPermits, FirstComeFirstServed) {
  auto rt = wd::Runtime::create(wd::Runtime::Options{3, 1});
  Permits permits(1);
  std::mutex m;
  std::vector<int> order;
  // Everything comes in as a parameter because a coroutine's captures live in the lambda object,
  // which may be gone when the coroutine resumes. The permit is held until the body ends, after
  // the number is noted, so with one permit the list shows the serving order.
  auto taker = [](Permits& p, int n, std::mutex& m, std::vector<int>& order) -> wd::Task<void> {
    Permit held = co_await p.take();
    std::lock_guard lock(m);
    order.push_back(n);
  };
  // This takes the only permit, so the three tasks below have to line up.
  Permit first = wd::block_on([](Permits& p) -> wd::Task<Permit> { co_return co_await p.take(); }(permits));
  EXPECT_TRUE(first.held());
  EXPECT_EQ(permits.free_count(), 0u);
  std::vector<wd::JoinHandle<void>> waiting;
  for (int n = 1; n <= 3; ++n) {
    // Spawning alone doesn't fix who arrives first; the loop below holds back the next task until
    // this one is in line.
    waiting.push_back(wd::spawn(*rt, [&, n] { return taker(permits, n, m, order); }));
    while (permits.waiting() < static_cast<size_t>(n)) std::this_thread::yield();
  }
  // One release is enough for all three, as each task gives the permit back when it ends and so
  // lets the next one go.
  first.release();
  for (auto& w : waiting) EXPECT_TRUE(w.block_until(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(permits.free_count(), 1u);
  EXPECT_EQ(permits.waiting(), 0u);
}

TEST(ProductProgress, ThrottleSendsTheFirstAndEveryFinishedReport) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  // The gate reads the time through this function, so adding to now is all it takes to let time
  // pass.
  ProgressGate gate([&] { return now; });
  struct Step {
    std::chrono::milliseconds advance;
    double part;
    bool sent;
  };
  // Adding up the steps, 0.10 is sent at 0 ms, 1.0 at 60 and 1.7 at 70. The NaN at 80 doesn't
  // count as finished and is held back. 0.5 at 180 is far enough from 70 to be sent. The clock
  // then falls to -320, and 0.7 at -221 is still earlier than the last one sent.
  const Step steps[] = {
      {0ms, 0.10, true},  // the first always
      {30ms, 0.12, false},  {30ms, 0.15, false},
      {0ms, 1.0, true},  // finished: sent even 60 ms after the last
      {10ms, 1.7, true},    {10ms, std::nan(""), false},
      {100ms, 0.5, true},    // 100 ms after the last one sent
      {-500ms, 0.6, false},  // a clock that went backwards counts as no time passed
      {99ms, 0.7, false},
  };
  for (const Step& s : steps) {
    now += s.advance;
    EXPECT_EQ(gate.pass(s.part), s.sent) << s.part;
  }
}

TEST(ProductProgress, ValuesAreClampedAndRoundedUp) {
  // The part is clamped to 1.0, and the 12.2 seconds left are rounded up to the whole number 13.
  EXPECT_EQ(export_progress_value({1.7, 12.2}).dump(), R"({"part":1.0,"left":13})");
  EXPECT_EQ(export_progress_value({-0.2, std::nullopt}).dump(), R"({"part":0.0,"left":null})");
  // JSON has no NaN or infinity, so both become null, the same as a time left that isn't known.
  EXPECT_EQ(export_progress_value({std::nan(""), INFINITY}).dump(), R"({"part":null,"left":null})");
  // Too large for a whole number, this value stays a floating one instead of overflowing.
  EXPECT_EQ(export_progress_value({0.5, 1e300}).dump(), R"({"part":0.5,"left":1e+300})");
  EXPECT_EQ(follow_progress_value(0.25).dump(), R"({"part":0.25})");

  // The senders go to the main window only, one argument each.
  auto host = std::make_shared<wd::RecordingHostLink>();
  auto events = wd::Events::create(host);
  std::vector<Json> heard;
  auto listener = events->listen("fenn:progress", [&](const std::vector<Json>& args) {
    ASSERT_EQ(args.size(), 1u);
    heard.push_back(args[0]);
  });
  auto now = std::chrono::steady_clock::time_point{};
  // This clock stands still, so no report gets through because of time: 0.1 goes as the first, 0.2
  // is held back, 0.99 goes because nothing is left, and 1.0 because it is finished. That makes
  // three.
  ProgressFn send = send_export_progress(events, [&] { return now; });
  send({0.1, 4.0});
  send({0.2, 3.0});
  send({0.99, 0.0});  // every frame made: the file's end begins, told at once
  send({1.0, 0.0});
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[1].dump(), R"({"part":0.99,"left":0})");
  EXPECT_EQ(heard[2].dump(), R"({"part":1.0,"left":0})");
}

// The generated configuration: names, identifier, the parsed version, the icons, the package
// facts, and the page table with the bridge as its assets.
TEST(ProductEntry, TheGeneratedConfiguration) {
  const std::vector<wd::PageFile> pages{{"icons/icon.png", "\x89PNG-bytes"}, {"index.html", "<p>"}};
  auto made = fenn_shell_config(pages, "BRIDGE");
  ASSERT_TRUE(made) << made.error().message;
  const wd::ShellConfig& c = *made;
  EXPECT_EQ(c.product_name, "Ostra Fenn");
  EXPECT_EQ(c.executable, "ostra-fenn");
  EXPECT_EQ(c.identifier, "local.rarezevuda.ostra-fenn");
  EXPECT_EQ(std::make_tuple(c.version.major, c.version.minor, c.version.patch, c.version.pre),
            std::make_tuple(0u, 2u, 0u, std::string()));
  EXPECT_EQ(c.icon_files, (std::vector<std::string>{"icons/icon.icns", "icons/icon.ico", "icons/icon.png"}));
  EXPECT_EQ(c.icons_png, std::vector<std::string>{"\x89PNG-bytes"});  // the PNG's bytes from the page files
  EXPECT_EQ(c.package.display_name, "Ostra Fenn");
  EXPECT_EQ(std::make_tuple(c.package.version.major, c.package.version.minor, c.package.version.patch),
            std::make_tuple(0u, 2u, 0u));
  EXPECT_EQ(c.package.authors, "");
  EXPECT_FALSE(c.package.description.empty());
  EXPECT_EQ(c.package.description.find('\n'), std::string::npos);
  EXPECT_EQ(c.package.name, "fenn-app");
  ASSERT_EQ(c.pages.size(), 2u);
  // The configuration points at the caller's table instead of copying it, so the pages must
  // outlive it.
  EXPECT_EQ(c.pages.data(), pages.data());
  EXPECT_EQ(c.bridge, "BRIDGE");
  // Without page files there is no PNG to take, and the configuration is still made.
  EXPECT_TRUE(fenn_shell_config()->icons_png.empty());
}

TEST(ProductEntry, IdentityWindowMenusAndHooks) {
  const wd::AppInfo info = fenn_app_info();
  EXPECT_EQ(info.display_name, "Ostra Fenn");
  EXPECT_EQ(info.short_name, "ostra-fenn");
  EXPECT_EQ(info.scheme, "ostra-fenn");
  EXPECT_EQ(info.second_id, "local.rarezevuda.ostra-fenn");
  EXPECT_EQ(info.data_folder_name, "Ostra Fenn");
  EXPECT_EQ(info.app_id, "local.rarezevuda.ostra-fenn");
  // The same version as the parsed numbers in the shell configuration, here as text; the two have
  // to agree.
  EXPECT_EQ(info.version, "0.2.0");
  EXPECT_TRUE(info.protected_settings_keys.empty());

  wd::AppBuilder b = add_product_pieces(wd::AppBuilder(*fenn_shell_config(), {}, ""));
  ASSERT_EQ(b.kinds.size(), 1u);
  EXPECT_EQ(b.kinds[0].name, "main");
  const wd::WindowSpec& s = b.kinds[0].spec;
  EXPECT_EQ(s.page, "index.html");
  EXPECT_EQ(s.title, "Ostra Fenn");
  EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(1240.0, 800.0));
  EXPECT_EQ(s.min_size, std::make_optional(std::make_pair(680.0, 560.0)));
  EXPECT_EQ(s.button_inset, std::make_optional(std::make_pair(18.0, 28.0)));
  EXPECT_EQ(s.bar_height, 52);
  EXPECT_EQ(s.background.kind, wd::WindowBackground::Kind::Colors);
  EXPECT_EQ(s.background.light, (wd::Rgb{0xE8, 0xEF, 0xF2}));
  EXPECT_EQ(s.background.dark, (wd::Rgb{0x11, 0x11, 0x11}));
  EXPECT_TRUE(s.takes_keys);
  EXPECT_FALSE(s.on_top || s.ignore_mouse || s.tool_window || s.everywhere || s.is_protected);

  // The lists are compared whole, so the order of the items counts as well. The last field is set
  // for the three Edit items only.
  const std::vector<wd::AppMenuItem> menus = {
      {"new", "New Project", "File", std::nullopt, std::nullopt},
      {"import", "Import…", "File", std::nullopt, std::nullopt},
      {"export", "Export…", "File", std::nullopt, std::nullopt},
      {"undo", "Undo", "Edit", std::nullopt, "undo"},
      {"redo", "Redo", "Edit", std::nullopt, "redo"},
      {"select.all", "Select All", "Edit", std::nullopt, "select_all"},
  };
  EXPECT_EQ(b.menu_items, menus);
  EXPECT_TRUE(b.open_file_hook && b.busy_reason_hook && b.before_quit_hook);
  EXPECT_FALSE(b.migration_fn);

  // A page's patch loses "updateCheck" and keeps the rest.
  testing::TempDir dir;
  wd::TestCtx t = wd::make_test_ctx(dir.path(), info);
  // The hooks come from the product's builder, so the core module drops the key only because the
  // product asks for it.
  wd::CoreModule core(t.ctx, b.settings_hooks);
  auto after = core.answer("settings:set", args_of(Json{{"updateCheck", false}, {"theme", "dark"}}));
  ASSERT_TRUE(after.ok());
  EXPECT_EQ((*after)["theme"], "dark");
  EXPECT_FALSE(after->contains("updateCheck"));
  // The runtime is shut down while the context and the temporary folder still exist.
  t.ctx->runtime->shutdown();
}

}  // namespace
}  // namespace fenn
