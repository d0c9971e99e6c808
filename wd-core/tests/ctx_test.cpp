/*
 * Checks small services one by one: app facts, folder layout, events, notes, status, file access
 * and spared processes. The event and note tests run against a recording host link, so they can
 * compare what pages would receive with what listeners in the process hear. Listeners stay
 * registered only as long as their handles live, so the tests hold on to them. The current app
 * info and the spared processes are reached through free functions and outlive the test that sets
 * them, while environment variables are put back after each test that changes them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "wd-core/testing/temp_dir.h"
#include "wd-core/app_info.h"
#include "wd-core/async/join.h"
#include "wd-core/events.h"
#include "wd-core/file_access.h"
#include "wd-core/folders.h"
#include "wd-core/notes.h"
#include "wd-core/status.h"
#include "wd-core/testing/recording_host_link.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wd::Json;

namespace {
// Sets environment variables for one scope and puts the old values back.
class Env {
 public:
  // A null value unsets the variable. The old value is saved only on the first call for a name:
  // the first folder test sets WD_SELFTEST to "" and then to "rel/base", and what stood there
  // before both is what comes back.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      // Copied into a string at once, because a later setenv or unsetenv may invalidate the
      // pointer getenv returned.
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~Env() {
    for (auto& [k, v] : saved_) {
      if (v)
        setenv(k.c_str(), v->c_str(), 1);
      else
        unsetenv(k.c_str());
    }
  }

 private:
  // Holds nullopt for a variable that was not set at all, which has to be restored differently
  // from one set to an empty string.
  std::map<std::string, std::optional<std::string>> saved_;
};
}  // namespace

TEST(AppInfo, TestFactsAndFirstStoreWins) {
  auto t = wd::AppInfo::for_tests();
  EXPECT_EQ(t.display_name, "Test App");
  EXPECT_EQ(t.app_id, "local.rarezevuda.test-app");
  EXPECT_EQ(t.second_id, "local.rarezevuda.test-app");
  EXPECT_EQ(t.version, "0.0.1");
  EXPECT_EQ(wd::current_app_info().display_name, "Test App");
  wd::AppInfo other = t;
  other.display_name = "Other";
  wd::AppInfo::make_current(t);
  // make_current answers the info that is in force, so a caller that comes second gets the first
  // one's facts and its own are dropped.
  EXPECT_EQ(wd::AppInfo::make_current(other).display_name, "Test App");
  EXPECT_EQ(wd::current_app_info().display_name, "Test App");
}

TEST(Folders, SelftestBaseFromEitherVariableAndMadeAbsolute) {
  Env env;
  auto app = wd::AppInfo::for_tests();
  // An empty variable counts as not set, so the base comes from WL_SELFTEST.
  env.set("WD_SELFTEST", "");
  env.set("WL_SELFTEST", "/srv/run");
  auto f = wd::Folders::resolve(app);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->selftest_base, fs::path("/srv/run"));
  EXPECT_EQ(f->user_data, fs::path("/srv/run/userData"));
  EXPECT_EQ(f->cache_root, fs::path("/srv/run/cache"));
  EXPECT_EQ(wd::updater_folder(*f), fs::path("/srv/run/updates"));
  // Under a self-test base the folder is used as it is; in the normal layout the display name is
  // appended, as "/v" becomes "/v/Test App".
  EXPECT_EQ(wd::app_folder_in(*f, f->documents), fs::path("/srv/run/documents"));

  // WL_SELFTEST still says "/srv/run" here, so this also shows that WD_SELFTEST wins when both are
  // set.
  env.set("WD_SELFTEST", "rel/base");
  auto rel = wd::Folders::resolve(app);
  ASSERT_TRUE(rel.ok());
  EXPECT_EQ(rel->home, fs::current_path() / "rel/base");
}

TEST(Folders, NormalLayoutFollowsXdg) {
  Env env;
  env.set("WD_SELFTEST", nullptr);
  env.set("WL_SELFTEST", "");
  env.set("HOME", "/home/someone");
  env.set("XDG_CONFIG_HOME", "/cfg");
  // Unset on purpose: the cache root then falls back to .cache under HOME, while the config folder
  // still follows its own variable.
  env.set("XDG_CACHE_HOME", nullptr);
  auto f = wd::Folders::resolve(wd::AppInfo::for_tests());
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(f->selftest_base);
  EXPECT_EQ(f->home, fs::path("/home/someone"));
  EXPECT_EQ(f->user_data, fs::path("/cfg/Test App"));
  EXPECT_EQ(f->cache_root, fs::path("/home/someone/.cache"));
  EXPECT_EQ(wd::updater_folder(*f), fs::path("/home/someone/.cache/test-app-updater"));
  EXPECT_EQ(wd::app_folder_in(*f, "/v"), fs::path("/v/Test App"));
  // These two depend on the machine running the test, so only their presence is checked.
  EXPECT_FALSE(f->videos.empty());
  EXPECT_FALSE(f->temp.empty());
}

TEST(Events, PagesListenersMuteAndArgumentLists) {
  auto host = std::make_shared<wd::RecordingHostLink>();
  auto events = wd::Events::create(host);
  std::vector<std::string> order;
  std::vector<std::vector<Json>> got;
  auto first = events->listen("x", [&](const std::vector<Json>& a) {
    order.push_back("first");
    got.push_back(a);
  });
  auto second = events->listen("x", [&](const std::vector<Json>&) { order.push_back("second"); });
  // The value's shape decides the argument list: an object is passed as one argument, an array is
  // spread so [1,2] arrives as two, and null gives an empty list.
  events->emit("x", Json{{"k", 1}});
  events->emit("x", Json::array({1, 2}));
  events->emit("x", nullptr);
  EXPECT_EQ(got, (std::vector<std::vector<Json>>{{Json{{"k", 1}}}, {1, 2}, {}}));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "first", "second", "first", "second"}));
  // Dropping the handle ends the subscription, so the next emit reaches only the second listener.
  first.reset();
  order.clear();
  events->emit("x", 1);
  EXPECT_EQ(order, (std::vector<std::string>{"second"}));

  int settings_heard = 0;
  auto internal = events->listen("@settings", [&](const std::vector<Json>&) { ++settings_heard; });
  events->emit("@settings", 1);
  events->emit_to({"main", "other"}, "app:note", "hi");
  events->mute();
  events->emit("@settings", 1);
  int notes_heard = 0;
  // Registered after the emit_to above, so its count of 1 can come only from the emit made while
  // muted.
  auto note_listener = events->listen("app:note", [&](const std::vector<Json>&) { ++notes_heard; });
  events->emit("app:note", "muted");
  EXPECT_EQ(settings_heard, 2);
  EXPECT_EQ(notes_heard, 1);  // listeners still hear what pages no longer get
  auto sent = host->events();
  // Pages got x four times (to every window), then app:note once per label, and nothing "@".
  ASSERT_EQ(sent.size(), 6u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sent[i].label, std::nullopt);
  EXPECT_EQ(sent[4].label, "main");
  EXPECT_EQ(sent[5].label, "other");
  EXPECT_EQ(sent[5].args, std::vector<Json>{"hi"});
  for (auto& e : sent) EXPECT_NE(e.channel[0], '@');
}

TEST(Events, ListenersMayEmitAndListenFromInsideACallback) {
  // Without a host there are no pages to send to, but listeners are still served.
  auto events = wd::Events::create(nullptr);
  std::vector<wd::ListenerHandle> later;
  int inner = 0;
  auto outer = events->listen("a", [&](const std::vector<Json>&) {
    // The handle must be kept: a discarded one would end the inner subscription before "b" is
    // emitted. Both calls happen while the outer emit is still running on this thread, so a
    // non-recursive lock held across callbacks would hang here.
    later.push_back(events->listen("b", [&](const std::vector<Json>&) { ++inner; }));
    events->emit("b", nullptr);
  });
  events->emit("a", nullptr);
  EXPECT_EQ(inner, 1);
}

TEST(Notes, KeptTextsAndTheAppNoteEvent) {
  auto host = std::make_shared<wd::RecordingHostLink>();
  auto events = wd::Events::create(host);
  wd::Notes notes;
  notes.add_note({"before the hub", "/p", std::nullopt});
  notes.attach_events(events);
  notes.add_note({"after", "/p", std::nullopt});
  // Taking the notes empties the list. Both texts are kept, whether or not events were attached
  // when they were added.
  EXPECT_EQ(notes.take_all(), (std::vector<std::string>{"before the hub", "after"}));
  EXPECT_TRUE(notes.take_all().empty());
  auto sent = host->events();
  ASSERT_EQ(sent.size(), 1u);  // the early note is never announced, also not later
  EXPECT_EQ(sent[0].channel, "app:note");
  EXPECT_EQ(sent[0].args, std::vector<Json>{"after"});
}

TEST(Status, WordsFlagAndWatchers) {
  auto status = wd::Status::create();
  auto watcher = status->subscribe();
  // "always" holds without anyone setting it, and has("quitting") follows set_quitting rather than
  // the set of words.
  EXPECT_TRUE(status->has("always"));
  EXPECT_FALSE(status->has("quitting"));
  status->set("quitting", true);  // a word, not the flag
  EXPECT_FALSE(status->has("quitting"));
  // Reading the current state marks it as seen, so has_changed below reports only what is set
  // after this point.
  watcher.current();
  status->set("exporting", true);
  EXPECT_TRUE(watcher.has_changed());
  auto v1 = watcher.current().version;
  status->set("exporting", true);  // no change: nobody woken
  EXPECT_FALSE(watcher.has_changed());
  EXPECT_FALSE(watcher.wait_for(20ms));
  EXPECT_EQ(status->snapshot().version, v1);
  status->set_quitting(true);
  EXPECT_TRUE(status->has("quitting"));
  auto snap = status->snapshot();
  EXPECT_EQ(snap.words, (std::set<std::string>{"exporting", "quitting"}));
  EXPECT_TRUE(snap.quitting);

  // A coroutine waits for the next change and wakes on a worker.
  auto rt = wd::Runtime::create({2, 2});
  watcher.current();
  // The subscription is made while the lambda is built, before the task starts, so it begins with
  // quitting still true and can't miss the change below however late a worker picks it up.
  auto h = wd::spawn(*rt, [w = status->subscribe()]() mutable -> wd::Task<bool> {
    co_await w.changed();
    co_return w.current().quitting;
  });
  // Gives a worker time to reach the co_await; a task that finished by now would have woken
  // without a change.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(h.finished());
  status->set_quitting(false);
  // The wait is bounded so that a lost wake-up fails the test instead of hanging it.
  ASSERT_TRUE(h.block_until(std::chrono::steady_clock::now() + 2s));
  EXPECT_FALSE(h.take());
}

TEST(FileAccess, FoldersSourcesAndRules) {
  wd::test::TempDir dir;
  fs::create_directories(dir / "media/sub");
  fs::create_directories(dir / "mediax");
  // The temp folder may itself be reached through a symbolic link, so the paths asked about are
  // resolved first. The folders are allowed in their unresolved form and must match all the same.
  fs::path media = fs::canonical(dir / "media");
  wd::FileAccess access;
  EXPECT_FALSE(access.allows(media / "a.mp4"));
  access.allow_folder(dir / "gone");                 // no longer exists: skipped
  access.allow_folder("relative/folder");            // never matches
  access.allow_folder(dir / "media");
  EXPECT_TRUE(access.allows(media / "sub/a.mp4"));
  EXPECT_FALSE(access.allows(fs::canonical(dir / "mediax") / "a.mp4"));  // component by component
  EXPECT_FALSE(access.allows(fs::path("relative/folder/a")));
  int asked = 0;
  // A source supplies folders when access is checked, beside the fixed ones. How often it is asked
  // is left open, so the test only requires once or more.
  access.add_folder_source([&] {
    ++asked;
    return std::vector<fs::path>{dir / "mediax"};
  });
  EXPECT_TRUE(access.allows(fs::canonical(dir / "mediax") / "b"));
  // A rule can allow a path by itself: "/anywhere" lies in none of the allowed folders.
  access.add_rule([](const fs::path& p) { return p.filename() == "cover.jpg"; });
  EXPECT_TRUE(access.allows("/anywhere/cover.jpg"));
  EXPECT_FALSE(access.allows("/anywhere/other.jpg"));
  EXPECT_GE(asked, 1);
}

TEST(FileKind, EndingsLoseTheirLeadingDots) {
  // An ending made only of dots becomes an empty entry and is not dropped, so the result keeps the
  // length and order of the input.
  auto k = wd::FileKind::make("Videos", {".mp4", "mov", "..mkv", "..."});
  EXPECT_EQ(k.endings, (std::vector<std::string>{"mp4", "mov", "mkv", ""}));
}

TEST(SparedProcesses, Kept) {
  // The record belongs to the process and not to an object, so the id must be one that no earlier
  // test has spared.
  EXPECT_FALSE(wd::is_spared_process(424242));
  wd::spare_process(424242);
  EXPECT_TRUE(wd::is_spared_process(424242));
}
