#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "wd-core/testing/eventually.h"
#include "wd-core/testing/manual_save_clock.h"
#include "wd-core/testing/temp_dir.h"
#include "wd-core/fs.h"
#include "wd-core/json_file.h"
#include "wd-core/json_text.h"
#include "wd-core/log.h"
#include "wd-core/stamps.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wd::Json;
using wd::JsonFile;

namespace {

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}
std::string get(const fs::path& p) {
  auto r = wd::read_file_bytes(p);
  return r.ok() ? *r : std::string("<missing>");
}
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Notes {
  std::mutex m;
  std::vector<wd::FileNote> list;
  wd::JsonFileOptions options(std::string name = "Your settings") {
    wd::JsonFileOptions o;
    o.display_name = std::move(name);
    o.note_sink = [this](const wd::FileNote& n) {
      std::lock_guard lock(m);
      list.push_back(n);
    };
    return o;
  }
  std::vector<wd::FileNote> all() {
    std::lock_guard lock(m);
    return list;
  }
};

// A writer that records when it was called (by the file's clock, from its start) and fails
// with the queued errors first.
struct FakeDisk {
  std::mutex m;
  std::shared_ptr<wd::test::ManualSaveClock> clock = std::make_shared<wd::test::ManualSaveClock>();
  std::vector<std::chrono::nanoseconds> calls;
  std::vector<std::string> texts;
  std::vector<int> fail_with;  // errno of the next calls, front first
  std::function<wd::Result<void>(const fs::path&, std::string_view)> writer() {
    return [this](const fs::path& p, std::string_view text) -> wd::Result<void> {
      std::lock_guard lock(m);
      calls.push_back(clock->elapsed());
      texts.emplace_back(text);
      if (!fail_with.empty()) {
        int code = fail_with.front();
        fail_with.erase(fail_with.begin());
        return wd::os_error(code);
      }
      return wd::write_atomically(p, text);
    };
  }
  size_t count() {
    std::lock_guard lock(m);
    return calls.size();
  }
  wd::JsonFileOptions options(wd::JsonFileOptions o = {}) {
    o.writer = writer();
    o.clock = clock;
    return o;
  }
  // Moves the clock on in steps of 10 ms, each step waited for: until the writer thread waits
  // again for a later deadline, or has ended with nothing left to write.
  void pass(std::chrono::milliseconds span, const JsonFile& file) {
    for (auto done = 0ms; done < span; done += 10ms) {
      clock->advance(10ms);
      ASSERT_TRUE(wd::test::eventually([&] { return clock->waiting() || !file.writer_running(); }));
    }
  }
};

Json defaults() { return Json::parse(R"({"theme":"system","size":{"w":1,"h":2}})"); }

// Occupies the set-aside names of the next few seconds with non-empty folders, so that neither
// moving nor copying a damaged file there can work; answers them for removal.
std::vector<fs::path> block_set_aside_names(const fs::path& p) {
  std::vector<fs::path> blockers;
  auto now = std::chrono::system_clock::now();
  for (int s = -1; s <= 4; ++s) {
    std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
    std::tm tm{};
    gmtime_r(&t, &tm);
    fs::path b = wd::sibling_path(p, ".bad-" + wd::stamp_seconds(tm));
    fs::create_directories(b / "x");
    blockers.push_back(b);
  }
  return blockers;
}

std::vector<std::string> set_aside_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& n : names_in(dir))
    if (n.find(".bad-") != std::string::npos && !fs::exists(dir / n / "x")) out.push_back(n);
  return out;
}

}  // namespace

TEST(JsonFileLoad, MissingFileGivesDefaultsAndTheFirstWriteCreatesIt) {
  wd::test::TempDir dir;
  Notes notes;
  auto f = JsonFile::load(dir / "settings.json", defaults(), notes.options());
  EXPECT_EQ(f->get(), defaults());
  EXPECT_TRUE(notes.all().empty());
  EXPECT_TRUE(names_in(dir.path()).empty());  // load writes nothing
  ASSERT_TRUE(f->flush().ok());
  EXPECT_EQ(get(dir / "settings.json"), wd::json_pretty(defaults()));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"settings.json"}));  // nothing to copy to .bak yet
}

TEST(JsonFileLoad, MissingFileWithALastGoodCopyUsesItSilently) {
  wd::test::TempDir dir;
  put(dir / "settings.json.bak", R"({"theme":"dark","extra":1})");
  Notes notes;
  auto f = JsonFile::load(dir / "settings.json", defaults(), notes.options());
  EXPECT_EQ(f->get().dump(), R"({"theme":"dark","size":{"w":1,"h":2},"extra":1})");
  EXPECT_TRUE(notes.all().empty());
}

TEST(JsonFileLoad, DamagedFilesAreSetAsideAndNothingIsLost) {
  struct Case {
    std::string content;
    bool with_bak;
  };
  const Case cases[] = {{"[1,2]", false}, {"{not json", false}, {"", false}, {"\"text\"", true}, {"{\"a\":", true}};
  std::regex aside_name(R"(settings\.json\.bad-\d{8}-\d{6})");
  for (const auto& c : cases) {
    wd::test::TempDir dir;
    fs::path p = dir / "settings.json";
    put(p, c.content);
    if (c.with_bak) put(dir / "settings.json.bak", R"({"theme":"light"})");
    Notes notes;
    auto f = JsonFile::load(p, defaults(), notes.options());
    // The damaged bytes are kept under the set-aside name, byte for byte.
    std::vector<std::string> aside;
    for (auto& n : names_in(dir.path()))
      if (std::regex_match(n, aside_name)) aside.push_back(n);
    ASSERT_EQ(aside.size(), 1u) << c.content;
    EXPECT_EQ(get(dir / aside[0]), c.content);
    EXPECT_FALSE(fs::exists(p));
    auto n = notes.all();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].path, p);
    EXPECT_EQ(n[0].set_aside, dir / aside[0]);
    if (c.with_bak) {
      EXPECT_EQ(f->text_at("/theme"), "light");
      std::regex text(R"(Your settings file was damaged\. It was kept as “settings\.json\.bad-\d{8}-\d{6}”, and the last good copy from \d{1,2}/\d{1,2}/\d{4}, \d{1,2}:\d\d:\d\d (AM|PM) was used\.)");
      EXPECT_TRUE(std::regex_match(n[0].text, text)) << n[0].text;
    } else {
      EXPECT_EQ(f->get(), defaults());
      EXPECT_EQ(n[0].text, "Your settings file was damaged. It was kept as “" + aside[0] + "”, and the defaults were used.");
    }
  }
}

TEST(JsonFileLoad, AKeyWrittenTwiceKeepsACopyOfTheFileAside) {
  wd::test::TempDir dir;
  fs::path p = dir / "settings.json";
  const std::string twice = R"({"theme":"dark","size":{"w":5,"w":6},"theme":"light"})";
  put(p, twice);
  Notes notes;
  auto f = JsonFile::load(p, defaults(), notes.options());
  EXPECT_EQ(f->get().dump(), R"({"theme":"light","size":{"w":6,"h":2}})");  // the last value of each
  auto aside = set_aside_names(dir.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(get(dir / aside[0]), twice);
  EXPECT_EQ(get(p), twice);  // read, so left where it is until the first save
  ASSERT_EQ(notes.all().size(), 1u);
  EXPECT_EQ(notes.all()[0].text, "Your settings file had a setting written twice. The last one was used, and the "
                                 "file was kept as “" + aside[0] + "”.");
  EXPECT_EQ(notes.all()[0].set_aside, dir / aside[0]);
  ASSERT_TRUE(f->flush().ok());
  EXPECT_EQ(get(dir / aside[0]), twice);
  EXPECT_EQ(Json::parse(get(p))["theme"], "light");
}

TEST(JsonFileLoad, RepairsTextAndKeepsKeyOrder) {
  wd::test::TempDir dir;
  fs::path p = dir / "s.json";
  put(p, "{\"extra\":\"a\xff\",\"theme\":\"\\udc80\",\"size\":{\"h\":9}}");
  Notes notes;
  auto f = JsonFile::load(p, defaults(), notes.options());
  EXPECT_TRUE(notes.all().empty());
  // The defaults' keys in their order, then the file's own keys; nested the same way.
  EXPECT_EQ(f->get().dump(), "{\"theme\":\"\xEF\xBF\xBD\",\"size\":{\"w\":1,\"h\":9},\"extra\":\"a\xEF\xBF\xBD\"}");
  ASSERT_TRUE(f->flush().ok());
  EXPECT_EQ(get(p), wd::json_pretty(f->get()));
}

TEST(JsonFile, Accessors) {
  wd::test::TempDir dir;
  put(dir / "s.json", R"({"n":" 12.5 ","i":3,"b":true,"s":"abc","inf":"inf","hex":"0x10","e":"1e3","o":{"k":"v"}})");
  auto f = JsonFile::load(dir / "s.json", Json::object(), {});
  EXPECT_EQ(f->number_at("/n"), 12.5);
  EXPECT_EQ(f->number_at("/i"), 3.0);
  EXPECT_EQ(f->number_at("/s"), std::nullopt);
  EXPECT_EQ(f->number_at("/b"), std::nullopt);
  EXPECT_EQ(f->number_at("/inf"), std::nullopt);
  EXPECT_EQ(f->number_at("/hex"), std::nullopt);
  EXPECT_EQ(f->number_at("/e"), 1000.0);
  EXPECT_EQ(f->number_at("/missing"), std::nullopt);
  EXPECT_EQ(f->text_at("/o/k"), "v");
  EXPECT_EQ(f->text_at("/i"), "");
  EXPECT_TRUE(f->at("/nope/deeper").is_null());
  EXPECT_TRUE(f->at("not a pointer").is_null());
}

// A fresh file given `changes` changes ({"n": 0}, {"n": 1}, ...) 100 ms apart on its clock, and
// `quiet` more after the last; then its writer thread has ended.
struct SaveRun {
  wd::test::TempDir dir;
  FakeDisk disk;
  std::shared_ptr<JsonFile> file;
  std::vector<std::chrono::nanoseconds> changes;  // when each change was made
};

std::unique_ptr<SaveRun> save_run(int changes, std::chrono::milliseconds quiet) {
  auto run = std::make_unique<SaveRun>();
  run->file = JsonFile::load(run->dir / "s.json", Json::object(), run->disk.options());
  for (int i = 0; i < changes; ++i) {
    run->changes.push_back(run->disk.clock->elapsed());
    run->file->patch(Json{{"n", i}});
    run->disk.pass(i + 1 < changes ? 100ms : quiet, *run->file);
  }
  run->file->cancel_pending();
  return run;
}

TEST(JsonFileSave, BurstIsWrittenOnce250msAfterTheLastChange) {
  auto run = save_run(10, 1000ms);  // and no second write follows
  ASSERT_EQ(run->disk.count(), 1u);
  EXPECT_EQ(run->disk.calls[0] - run->changes.back(), 250ms);
  EXPECT_EQ(Json::parse(get(run->dir / "s.json"))["n"], 9);
}

TEST(JsonFileSave, SteadyChangesAreWrittenAtMostTwoSecondsAfterTheFirst) {
  auto run = save_run(31, 1000ms);
  ASSERT_EQ(run->disk.count(), 2u);
  EXPECT_EQ(run->disk.calls[0] - run->changes.front(), 2000ms);  // though changes kept coming
  EXPECT_EQ(run->disk.calls[1] - run->changes.back(), 250ms);
  EXPECT_EQ(Json::parse(get(run->dir / "s.json"))["n"], 30);
}

TEST(JsonFileSave, FailuresTellThePersonOncePerRunAndRetry) {
  struct Case {
    int code;
    std::string reason;
  };
  const Case cases[] = {{ENOSPC, " The disk is full."},
                        {EDQUOT, " The disk is full."},
                        {EACCES, " The system doesn't allow writing there."},
                        {EPERM, " The system doesn't allow writing there."},
                        {EIO, ""}};
  for (const auto& c : cases) {
    wd::test::TempDir dir;
    FakeDisk disk;
    Notes notes;
    auto o = notes.options();
    o.writer = disk.writer();
    auto f = JsonFile::load(dir / "s.json", Json::object(), o);
    disk.fail_with = {c.code, c.code};
    f->patch(Json{{"kept", true}});
    EXPECT_FALSE(f->flush().ok());  // first failure: told
    EXPECT_FALSE(f->flush().ok());  // second: only logged
    EXPECT_EQ(f->failures_in_a_row(), 2u);
    EXPECT_TRUE(f->write_pending());  // a retry is scheduled
    ASSERT_EQ(notes.all().size(), 1u);
    EXPECT_EQ(notes.all()[0].text, "Your settings could not be saved." + c.reason +
                                       " It will be tried again; your changes are kept while the app is open.");
    EXPECT_EQ(notes.all()[0].set_aside, std::nullopt);
    EXPECT_EQ(f->get()["kept"], true);  // the change stays in memory
    f->cancel_pending();
  }
}

TEST(JsonFileSave, AWriteThatFailsThenSucceedsEndsTheRun) {
  wd::test::TempDir dir;
  FakeDisk disk;
  Notes notes;
  auto f = JsonFile::load(dir / "s.json", Json::object(), disk.options(notes.options()));
  disk.fail_with = {ENOSPC};
  f->patch(Json{{"v", 1}});
  // The writer thread fails at 250 ms and tries again 1 s later, which works.
  disk.pass(1500ms, *f);
  f->cancel_pending();  // nothing is left to write: this waits for the writer thread to end
  ASSERT_EQ(disk.count(), 2u);
  EXPECT_EQ(disk.calls[0], 250ms);
  EXPECT_EQ(disk.calls[1], 1250ms);
  EXPECT_EQ(f->failures_in_a_row(), 0u);
  EXPECT_EQ(Json::parse(get(dir / "s.json"))["v"], 1);
  EXPECT_EQ(notes.all().size(), 1u);
  // A new failure after the success starts a new run: the person is told again.
  disk.fail_with = {ENOSPC};
  EXPECT_FALSE(f->flush().ok());
  EXPECT_EQ(notes.all().size(), 2u);
  f->cancel_pending();
}

TEST(JsonFileSave, ARealWriteThatFailsThenSucceedsLeavesOnlyTheDocument) {
  wd::test::TempDir dir;
  fs::path p = dir / "s.json";
  Notes notes;
  auto f = JsonFile::load(p, Json::object(), notes.options());
  fs::create_directories(p / "in the way");  // the move over the file fails
  f->patch(Json{{"v", 1}});
  auto failed = f->flush();
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().os_errno, 0);
  EXPECT_EQ(f->failures_in_a_row(), 1u);
  EXPECT_EQ(notes.all().size(), 1u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"s.json"}));  // no temporary file left
  fs::remove_all(p);
  f->patch(Json{{"v", 2}});
  ASSERT_TRUE(f->flush().ok());
  EXPECT_EQ(f->failures_in_a_row(), 0u);
  EXPECT_EQ(Json::parse(get(p))["v"], 2);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"s.json"}));
  f->cancel_pending();
}

TEST(JsonFileSave, LastGoodCopyIsTheFormerFileAndRefreshedOncePerInterval) {
  wd::test::TempDir dir;
  fs::path p = dir / "s.json";
  put(p, R"({"v":0})");
  auto o = wd::JsonFileOptions{};
  o.last_good_interval = 3600s;
  auto f = JsonFile::load(p, Json::object(), o);
  f->patch(Json{{"v", 1}});
  ASSERT_TRUE(f->flush().ok());
  EXPECT_EQ(get(dir / "s.json.bak"), R"({"v":0})");
  f->patch(Json{{"v", 2}});
  ASSERT_TRUE(f->flush().ok());
  EXPECT_EQ(get(dir / "s.json.bak"), R"({"v":0})");  // younger than the interval: kept
  // A copy dated in the future is refreshed.
  fs::last_write_time(dir / "s.json.bak", fs::file_time_type::clock::now() + 24h);
  f->patch(Json{{"v", 3}});
  ASSERT_TRUE(f->flush().ok());
  EXPECT_EQ(Json::parse(get(dir / "s.json.bak"))["v"], 2);
  f->cancel_pending();
}

TEST(JsonFileSave, ADamagedFileThatCouldNotBeSetAsideIsNeverWrittenOver) {
  wd::test::TempDir dir;
  fs::path p = dir / "settings.json";
  const std::string damaged = "{\"good\": \"but cut";
  put(p, damaged);
  std::vector<fs::path> blockers = block_set_aside_names(p);
  Notes notes;
  auto f = JsonFile::load(p, defaults(), notes.options());
  EXPECT_EQ(f->get(), defaults());
  ASSERT_EQ(notes.all().size(), 1u);
  f->patch(Json{{"theme", "dark"}});
  auto first = f->flush();
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().message.find("couldn't be kept aside, so it was not written over"), std::string::npos);
  EXPECT_EQ(get(p), damaged);
  EXPECT_FALSE(f->flush_within(100ms).ok());  // the watchdog's way respects it too
  EXPECT_EQ(get(p), damaged);
  // Once the way is free, the damaged file is moved aside first and then the document written.
  for (auto& b : blockers) fs::remove_all(b);
  ASSERT_TRUE(f->flush().ok());
  EXPECT_EQ(f->text_at("/theme"), "dark");
  EXPECT_EQ(Json::parse(get(p))["theme"], "dark");
  int kept = 0;
  for (auto& n : names_in(dir.path()))
    if (n.rfind("settings.json.bad-", 0) == 0 && get(dir / n) == damaged) ++kept;
  EXPECT_EQ(kept, 1);
  f->cancel_pending();
}

// Reading the file failed for a reason other than its absence: whatever stands there is kept
// aside before anything is written, and while that can't be done nothing is written over it.
TEST(JsonFileSave, AFileThatCouldNotBeReadIsKeptAsideBeforeAnyWrite) {
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;
    std::function<bool(const fs::path&)> still_there;  // the original at a given place, intact
  };
  const std::string good = R"({"theme":"dark","mine":1})";
  std::vector<Case> cases = {
      {"a folder",
       [](const fs::path& p) {
         fs::create_directories(p / "inside");
         put(p / "inside" / "kept", "k");
       },
       [](const fs::path& at) { return get(at / "inside" / "kept") == "k"; }},
      {"a link that loops", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       [](const fs::path& at) { return fs::is_symlink(at); }},
  };
  if (::geteuid() != 0) {  // a file without read permission stops only other users than root
    cases.push_back({"an unreadable file",
                     [&](const fs::path& p) {
                       put(p, good);
                       ::chmod(p.c_str(), 0);
                     },
                     [&](const fs::path& at) {
                       ::chmod(at.c_str(), 0600);
                       bool same = get(at) == good;
                       ::chmod(at.c_str(), 0);
                       return same;
                     }});
  }
  for (const auto& c : cases) {
    for (bool blocked : {false, true}) {
      SCOPED_TRACE(c.what + (blocked ? ", set-aside names taken" : ""));
      wd::test::TempDir dir;
      fs::path p = dir / "settings.json";
      c.make(p);
      std::vector<fs::path> blockers;
      if (blocked) blockers = block_set_aside_names(p);
      Notes notes;
      auto f = JsonFile::load(p, defaults(), notes.options());
      EXPECT_EQ(f->get(), defaults());
      ASSERT_EQ(notes.all().size(), 1u);
      EXPECT_NE(notes.all()[0].text.find("file was damaged"), std::string::npos);
      f->patch(Json{{"theme", "light"}});
      if (blocked) {
        auto first = f->flush();
        ASSERT_FALSE(first.ok());
        EXPECT_NE(first.error().message.find("so it was not written over"), std::string::npos);
        EXPECT_FALSE(f->flush_within(100ms).ok());
        EXPECT_TRUE(c.still_there(p));
        for (auto& b : blockers) fs::remove_all(b);
      }
      ASSERT_TRUE(f->flush().ok());
      EXPECT_EQ(Json::parse(get(p))["theme"], "light");
      auto aside = set_aside_names(dir.path());
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_TRUE(c.still_there(dir / aside[0]));
      f->cancel_pending();
    }
  }
}

TEST(JsonFileSave, WatchdogFlushDoesNotWaitForAStuckWrite) {
  wd::test::TempDir dir;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> calls{0};
  auto o = wd::JsonFileOptions{};
  o.writer = [&](const fs::path& p, std::string_view text) -> wd::Result<void> {
    if (calls.fetch_add(1) == 0) {  // the first write hangs like a dead disk
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
    }
    return wd::write_atomically(p, text);
  };
  auto f = JsonFile::load(dir / "s.json", Json::object(), o);
  f->patch(Json{{"v", 1}});
  std::thread stuck([&] { (void)f->flush(); });
  while (calls.load() == 0) std::this_thread::sleep_for(1ms);
  f->patch(Json{{"v", 2}});
  // Answered while the first write still hangs (it is released only below). The limit leaves
  // the write beside it two seconds on a busy machine.
  EXPECT_TRUE(f->flush_within(1s).ok());
  EXPECT_EQ(Json::parse(get(dir / "s.json"))["v"], 2);  // the latest document is on disk
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  stuck.join();
  // The stuck flush held the older document; ending last, it put the newest one back.
  EXPECT_EQ(Json::parse(get(dir / "s.json"))["v"], 2);
  // Without a stuck write it is an ordinary flush.
  f->patch(Json{{"v", 3}});
  EXPECT_TRUE(f->flush_within(1s).ok());
  EXPECT_EQ(Json::parse(get(dir / "s.json"))["v"], 3);
  f->cancel_pending();
}

TEST(JsonFileSave, WatchdogFlushAnswersInTimeWhenTheDiskHangs) {
  wd::test::TempDir dir;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> started{0}, ended{0};
  auto o = wd::JsonFileOptions{};
  o.writer = [&](const fs::path& p, std::string_view text) -> wd::Result<void> {
    started.fetch_add(1);
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });  // every write hangs until released
    }
    auto r = wd::write_atomically(p, text);
    ended.fetch_add(1);
    return r;
  };
  auto f = JsonFile::load(dir / "s.json", Json::object(), o);
  f->patch(Json{{"v", 1}});
  std::thread stuck([&] { (void)f->flush(); });
  while (started.load() == 0) std::this_thread::sleep_for(1ms);
  auto start = std::chrono::steady_clock::now();
  auto r = f->flush_within(100ms);  // its own write beside the stuck one hangs as well
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("couldn't be written in time"), std::string::npos);
  EXPECT_GE(took, 300ms);     // three times the limit
  EXPECT_EQ(ended.load(), 0);  // answered while the disk still hangs
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  stuck.join();
  // The writes left behind still finish, and the newest document ends on disk.
  EXPECT_TRUE(wd::test::eventually([&] { return ended.load() == started.load(); }));
  EXPECT_EQ(Json::parse(get(dir / "s.json"))["v"], 1);
  f->cancel_pending();
}

TEST(JsonFileSave, ConcurrentSavesEndWithTheLastDocumentAndNoLeftovers) {
  wd::test::TempDir dir;
  fs::path p = dir / "s.json";
  auto f = JsonFile::load(p, Json::object(), {});
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        f->patch(Json{{"t" + std::to_string(t), i}});
        EXPECT_TRUE(f->flush().ok());
        // Every file seen on disk is a whole document.
        auto seen = wd::parse_json(get(p));
        EXPECT_TRUE(seen.ok() && seen->is_object());
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(f->flush().ok());
  Json disk = Json::parse(get(p));
  EXPECT_EQ(disk, f->get());
  for (int t = 0; t < 6; ++t) EXPECT_EQ(disk["t" + std::to_string(t)], 24);
  for (auto& n : names_in(dir.path())) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
  f->cancel_pending();
}

TEST(TidyStaleTemps, RemovesOnlyOldLeftoversOfThisFile) {
  wd::test::TempDir dir;
  fs::path p = dir / "settings.json";
  struct Case {
    std::string name;
    int age_s;
    bool removed;
  };
  const Case cases[] = {
      {"settings.json.tmp-1234-00ab12cd", 59, false}, {"settings.json.tmp-1234-00AB12CE", 61, true},
      {"settings.json.tmp-1234-00ab12c", 3600, false}, {"settings.json.tmp-x-00ab12cd", 3600, false},
      {"settings.json.tmp", 3600, true},               {"settings.json.tmp-1-00ab12cd0", 3600, false},
      {"other.json.tmp-1-00ab12cd", 3600, false},      {"settings.json.tmp-1234-00ab12cf", -3600, false},
      {"settings.json", 3600, false},
  };
  auto now = fs::file_time_type::clock::now();
  for (const auto& c : cases) {
    put(dir / c.name, "x");
    fs::last_write_time(dir / c.name, now - std::chrono::seconds(c.age_s));
  }
  wd::tidy_stale_temps(p, 60s);
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir / c.name), c.removed) << c.name;
  // Load tidies the same way.
  put(dir / "settings.json.tmp-9-00000000", "x");
  fs::last_write_time(dir / "settings.json.tmp-9-00000000", now - 120s);
  JsonFile::load(p, Json::object(), {});
  EXPECT_FALSE(fs::exists(dir / "settings.json.tmp-9-00000000"));
}

TEST(WriteAtomically, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  wd::test::TempDir dir;
  fs::path p = dir / "a.json";
  ASSERT_TRUE(wd::write_atomically(p, "old").ok());
  EXPECT_EQ(get(p), "old");
  ASSERT_TRUE(wd::write_atomically(dir / "deep/er/b.json", "new", wd::FolderSync::yes).ok());
  EXPECT_EQ(get(dir / "deep/er/b.json"), "new");
  // The target is a non-empty folder: the rename fails.
  fs::create_directories(dir / "c.json/x");
  auto r = wd::write_atomically(dir / "c.json", "data");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().os_errno, 0);
  EXPECT_NE(r.error().message.find("(os error "), std::string::npos);
  // The parent is a file: the folders can't be made.
  EXPECT_FALSE(wd::write_atomically(dir / "a.json/inner", "x").ok());
  EXPECT_EQ(get(p), "old");
  for (auto& n : names_in(dir.path())) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
  // Replacing keeps the file's permissions.
  ::chmod(p.c_str(), 0600);
  ASSERT_TRUE(wd::write_atomically(p, "newer").ok());
  struct stat st{};
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(JsonFileBadInput, PathsAndTextsThatAreNotUtf8) {
  wd::test::TempDir dir;
  fs::path folder = dir / "caf\xe9";  // a Latin-1 folder name
  fs::create_directories(folder);
  fs::path p = folder / "settings.json";
  put(p, "{oops");
  Notes notes;
  auto f = JsonFile::load(p, defaults(), notes.options());
  ASSERT_EQ(notes.all().size(), 1u);
  // The note is text a page can show; the damaged bytes are kept under the set-aside name.
  EXPECT_TRUE(wd::parse_json(Json(notes.all()[0].text).dump()).ok());
  ASSERT_TRUE(notes.all()[0].set_aside);
  EXPECT_EQ(get(*notes.all()[0].set_aside), "{oops");
  // A value holding bytes that are not UTF-8 is still saved (with U+FFFD), not lost with the rest.
  f->patch(Json{{"last", std::string("/media/clip\xff.mp4")}, {"theme", "dark"}});
  ASSERT_TRUE(f->flush().ok());
  Json back = Json::parse(get(p));
  EXPECT_EQ(back["theme"], "dark");
  EXPECT_EQ(back["last"], "/media/clip\xEF\xBF\xBD.mp4");
  bool logged = false;
  for (auto& l : wd::log_snapshot()) logged |= l.find("holds text that isn't UTF-8") != std::string::npos;
  EXPECT_TRUE(logged);
  f->cancel_pending();
}

TEST(JsonFileSave, AFileDamagedSinceTheLoadNeverBecomesTheLastGoodCopy) {
  wd::test::TempDir dir;
  fs::path p = dir / "s.json";
  put(p, R"({"v":1})");
  put(dir / "s.json.bak", R"({"v":0})");
  fs::last_write_time(dir / "s.json.bak", fs::file_time_type::clock::now() - 2h);  // due for a refresh
  auto f = JsonFile::load(p, Json::object(), {});
  put(p, "{\"v\": 1, trunc");  // another program damaged it meanwhile
  f->patch(Json{{"v", 2}});
  ASSERT_TRUE(f->flush().ok());
  EXPECT_EQ(get(dir / "s.json.bak"), R"({"v":0})");
  EXPECT_EQ(Json::parse(get(p))["v"], 2);
  f->cancel_pending();
}
