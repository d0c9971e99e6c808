// The updater's state, check job, automatic loop and install, with scripted interfaces; one
// check also runs through the real HttpsNet to see a switch-off stop a download.
#include <gtest/gtest.h>

#include <fstream>

#include "fakes.h"
#include "tls_server.h"
#include "wd-core/testing/temp_dir.h"
#include "wd-updates/net.h"
#include "wd-updates/text.h"
#include "wd-updates/updater.h"

namespace fs = std::filesystem;

namespace wd {
namespace {

// The folder is removed on return, after the digest has been worked out.
std::string sha_of(const std::string& bytes) {
  test::TempDir d("sha");
  return file_sha512(d.write("f", bytes))->second;
}

// Builds the YAML the updater reads, with the real digest and size of the given bytes, so version
// 0.3.0 lists update-0.3.0.exe. The notes are appended as they are and must be whole lines
// starting at the left margin.
std::string version_file(const std::string& version, const std::string& bytes, const std::string& notes = "") {
  return "version: " + version + "\nfiles:\n  - url: update-" + version + ".exe\n    sha512: " + sha_of(bytes) +
         "\n    size: " + std::to_string(bytes.size()) + "\n" + notes;
}

// Drops the first 25 characters of each line, which stand before the message, so tests can compare
// the words alone. A line of 25 characters or fewer is kept whole, and a missing log gives an
// empty list.
std::vector<std::string> log_lines(const fs::path& folder) {
  std::ifstream in(folder / "update.log");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line.size() > 25 ? line.substr(25) : line);
  return out;
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Reads the overrides, the runtime and the feed at the time of the call, so a test sets those
  // first. The running version is 0.2.0, which makes 0.3.0 an update and 0.2.0 the latest. Each
  // call also makes a new clock. It lets free_waits waits pass and holds the next one: with 14, a
  // loop records 15 waits and stays in the last.
  std::shared_ptr<Updater> make(size_t free_waits = 0, std::optional<Url> feed = std::nullopt) {
    net->runtime = rt;
    clock = std::make_shared<test::VirtualClock>(rt, free_waits);
    UpdaterParts parts;
    parts.runtime = rt;
    parts.current_version = "0.2.0";
    parts.feed = feed.value_or(*parse_feed_address("https://fenn.example.com/updates/"));
    parts.folder = folder;
    parts.host = host;
    parts.net = net_override ? net_override : std::shared_ptr<UpdateNet>(net);
    parts.platform = platform_override ? platform_override : std::shared_ptr<UpdatePlatform>(platform);
    parts.clock = clock;
    return std::make_shared<Updater>(std::move(parts));
  }
  // The text is captured by value because the function runs later, when the caller's string may be
  // gone.
  void serve(const std::string& text) {
    net->fetch = [text] { return UpdateOutcome<std::string>::good(text); };
  }
  // A check that ends "ready" with 0.3.0 in pending.
  std::shared_ptr<Updater> ready_updater() {
    net->installer = installer;
    serve(version_file("0.3.0", installer, "notes:\n  title: New\n"));
    auto u = make();
    Json s = block_on(u->start_check(true));
    EXPECT_EQ(s["phase"], "ready");
    return u;
  }

  test::TempDir dir{"updater"};
  // Built from dir, so it must be declared after it. The folder itself is not created: a test that
  // puts files there makes it first.
  fs::path folder = dir / "updates";
  std::shared_ptr<Runtime> rt = Runtime::create({2, 2});
  std::shared_ptr<test::FakeHost> host = std::make_shared<test::FakeHost>();
  std::shared_ptr<test::ScriptedNet> net = std::make_shared<test::ScriptedNet>();
  std::shared_ptr<UpdateNet> net_override;
  std::shared_ptr<test::FakePlatform> platform = std::make_shared<test::FakePlatform>();
  std::shared_ptr<UpdatePlatform> platform_override;
  std::shared_ptr<test::VirtualClock> clock;
  const std::string installer = std::string(1000, 'x');
};

// The text form is compared, so the order of the keys counts as well as their values.
TEST_F(UpdaterTest, StateKeysInOrderAndTheInitialState) {
  auto u = make();
  Json s = u->state_json();
  std::string keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys += it.key() + " ";
  EXPECT_EQ(keys, "on current platform phase version percent notes checkedAt error why busy ");
  EXPECT_EQ(s.dump(),
            R"({"on":null,"current":"0.2.0","platform":"linux","phase":"idle","version":"","percent":0,"notes":null,)"
            R"("checkedAt":null,"error":"","why":"","busy":""})");
  // The setting is read from the host each time the state is asked for: null while it was never
  // set, false once it is off.
  host->setting = AutoCheck::off;
  EXPECT_EQ(u->state_json()["on"], false);
  // Cuts at the place where the closing brace of s stood, which shows that the two extra keys come
  // after all the others and change nothing before them.
  EXPECT_EQ(add_app_and_host("Ostra Fenn", "fenn.example.com", s).dump().substr(s.dump().size() - 1),
            R"(,"app":"Ostra Fenn","host":"fenn.example.com"})");
}

// One updater goes through four checks in a row, so each step also shows what the one before it
// leaves behind.
TEST_F(UpdaterTest, CheckOutcomes) {
  auto u = make();
  // Newer, but this copy can't install: available, and nothing is downloaded.
  platform->reason = "platform";
  serve(version_file("0.3.0", installer, "notes:\n  title: Fresh\n"));
  Json s = block_on(u->start_check(true));
  EXPECT_EQ(s["phase"], "available");
  EXPECT_EQ(s["why"], "platform");
  EXPECT_EQ(s["version"], "0.3.0");
  EXPECT_EQ(s["notes"]["title"], "Fresh");
  EXPECT_TRUE(s["checkedAt"].is_string());
  EXPECT_EQ(net->downloads, 0);

  // The same version: latest, with everything else emptied.
  serve(version_file("0.2.0", installer));
  s = block_on(u->start_check(true));
  EXPECT_EQ(s["phase"], "latest");
  EXPECT_EQ(s["version"], "");
  EXPECT_TRUE(s["notes"].is_null());
  EXPECT_EQ(s["why"], "");

  // A failed fetch keeps what was found and sets the code.
  const std::string checked = s["checkedAt"];
  net->fetch = [] { return UpdateOutcome<std::string>::bad(update_error(UpdateErrorCode::offline, "no route")); };
  s = block_on(u->start_check(true));
  EXPECT_EQ(s["phase"], "error");
  EXPECT_EQ(s["error"], "offline");
  EXPECT_TRUE(s["checkedAt"].is_string());

  serve("version: [broken");
  s = block_on(u->start_check(true));
  EXPECT_EQ(s["error"], "failed");
  // Two lines for four checks: finding an update or being up to date writes nothing to the log.
  auto lines = log_lines(folder);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "check failed: no route");
  EXPECT_EQ(lines[1], "check failed: the version file is not valid; ignored");
  // Every change went to the page: checking and the outcome, four times.
  EXPECT_EQ(host->events().size(), 8u);
}

// A copy that can't install takes whatever the version file lists, or nothing at all.
TEST_F(UpdaterTest, ACopyThatCantInstallFindsANewerVersionWhateverFileIsListed) {
  platform_override = std::make_shared<NoInstallPlatform>("platform");
  auto u = make();
  const std::string sha = sha_of(installer);
  const std::string file = "    sha512: " + sha + "\n    size: 1000\n";
  // Packages for other systems, the usual installer, an empty list and no list at all. With
  // nothing to install, none of them may make the file invalid or start a download.
  for (const std::string& files : {"files:\n  - url: ostra-fenn_0.3.0_amd64.deb\n" + file,
                                   "files:\n  - url: Ostra-Fenn-0.3.0-x86_64.AppImage\n" + file,
                                   "files:\n  - url: ostra-fenn-0.3.0.tar.gz\n" + file,
                                   "files:\n  - url: update-0.3.0.exe\n" + file, std::string("files: []\n"),
                                   std::string()}) {
    serve("version: 0.3.0\n" + files + "notes:\n  title: Fresh\n");
    Json s = block_on(u->start_check(true));
    EXPECT_EQ(s["phase"], "available") << files;
    EXPECT_EQ(s["why"], "platform") << files;
    EXPECT_EQ(s["version"], "0.3.0") << files;
    EXPECT_EQ(s["notes"]["title"], "Fresh") << files;
  }
  // Being up to date needs no file list either, but text that isn't valid YAML is still an error.
  serve("version: 0.2.0\n");
  EXPECT_EQ(block_on(u->start_check(true))["phase"], "latest");
  serve("version: [broken\n");
  EXPECT_EQ(block_on(u->start_check(true))["error"], "failed");
  EXPECT_EQ(net->downloads, 0);
}

TEST_F(UpdaterTest, OfflineNetEndsEveryCheckWithNofeed) {
  net_override = std::make_shared<OfflineNet>();
  // Even a copy that can't install gets the network's error, not "available", because no version
  // was ever read. The time of the check is set all the same.
  platform->reason = "dev";
  auto u = make();
  Json s = block_on(u->start_check(true));
  EXPECT_EQ(s["phase"], "error");
  EXPECT_EQ(s["error"], "nofeed");
  EXPECT_TRUE(s["checkedAt"].is_string());
  EXPECT_EQ(log_lines(folder), std::vector<std::string>{"check failed: the self-test doesn't go online"});
}

TEST_F(UpdaterTest, DownloadsInspectsAndIsReady) {
  auto u = ready_updater();
  EXPECT_EQ(net->downloads, 1);
  EXPECT_EQ(platform->inspections, 1);
  Json s = u->state_json();
  EXPECT_EQ(s["percent"], 100);
  auto ready = u->ready_installer();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->path, folder / "pending" / "update-0.3.0.exe");
  EXPECT_EQ(log_lines(folder).back(), "update 0.3.0 ready");
  // One event per whole percent that changed.
  std::vector<int> percents;
  // Picks out the downloading events, because the check also sends others before and after them.
  for (const auto& e : host->events())
    if (e["phase"] == "downloading") percents.push_back(e["percent"]);
  EXPECT_EQ(percents, (std::vector<int>{0, 33, 50, 100}));
  // Ready and installing start no check.
  int before = net->fetches;
  s = block_on(u->start_check(true));
  EXPECT_EQ(net->fetches, before);
  // Switching off while ready leaves it ready.
  s = u->set_on(false);
  EXPECT_EQ(s["phase"], "ready");
  EXPECT_TRUE(u->ready_installer());
}

TEST_F(UpdaterTest, AFailedInspectionDeletesTheInstaller) {
  net->installer = installer;
  // The download itself succeeds here and its bytes match the version file. It is the look inside
  // the installer that fails, and the file must not stay behind to be found by the next start.
  platform->inspect = update_fail(UpdateErrorCode::checksum, "the downloaded installer is for Other");
  serve(version_file("0.3.0", installer));
  auto u = make();
  Json s = block_on(u->start_check(true));
  EXPECT_EQ(s["phase"], "error");
  EXPECT_EQ(s["error"], "checksum");
  EXPECT_EQ(s["percent"], 0);
  EXPECT_FALSE(fs::exists(folder / "pending" / "update-0.3.0.exe"));
  EXPECT_EQ(log_lines(folder).back(), "download failed: the downloaded installer is for Other");
}

TEST_F(UpdaterTest, ASwitchOffDuringTheInspectionDropsTheInstaller) {
  net->installer = installer;
  serve(version_file("0.3.0", installer));
  // The first gate tells the test that the inspection has begun, the second holds it there. That
  // puts the switch-off exactly between a finished download and its being declared ready.
  test::Gate inspecting, go_on;
  platform->runtime = rt;
  platform->while_inspecting = [&] {
    inspecting.open();
    go_on.wait();
  };
  auto u = make();
  auto check = watch(u->start_check(true));
  inspecting.wait();
  // The answer is idle at once, although the inspection is still held. When it ends well a moment
  // later, its result must be thrown away along with the file.
  EXPECT_EQ(u->set_on(false)["phase"], "idle");
  go_on.open();
  // The time limit turns a job that never ends into a failed test instead of a hang.
  ASSERT_TRUE(check.block_until(Runtime::Clock::now() + std::chrono::seconds(20)));
  EXPECT_EQ(u->state_json()["phase"], "idle");
  EXPECT_FALSE(u->ready_installer());
  EXPECT_FALSE(fs::exists(folder / "pending"));
}

TEST_F(UpdaterTest, TwoChecksAtOnceShareOneJob) {
  test::Gate gate;
  const std::string text = version_file("0.2.0", installer);
  // The gate keeps the first job in its fetch, so the second check is certain to arrive while that
  // job is running.
  net->fetch = [&gate, text] {
    gate.wait();
    return UpdateOutcome<std::string>::good(text);
  };
  auto u = make();
  auto first = watch(u->start_check(true));
  // Without this the second check could come before the first has reached the network, and the
  // test would not show that they share a job.
  ASSERT_TRUE(test::eventually([&] { return net->fetches == 1; }));
  auto second = watch(u->start_check(true));
  gate.open();
  ASSERT_TRUE(first.block_until(Runtime::Clock::now() + std::chrono::seconds(20)));
  ASSERT_TRUE(second.block_until(Runtime::Clock::now() + std::chrono::seconds(20)));
  Json a = first.take(), b = second.take();
  // The two states are equal as a whole, the time of the check included, and the single fetch
  // shows that the second caller joined the first job.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a["phase"], "latest");
  EXPECT_EQ(net->fetches, 1);
}

// The file in pending has the size and digest the version file lists, so it is used again. It is
// still inspected, since nothing from an earlier run vouches for it.
TEST_F(UpdaterTest, ARestartWithTheInstallerInPendingSkipsTheDownload) {
  fs::create_directories(folder / "pending");
  std::ofstream(folder / "pending" / "update-0.3.0.exe", std::ios::binary) << installer;
  auto u = make();
  u->startup_cleanup();  // keeps the newer installer
  serve(version_file("0.3.0", installer));
  Json s = block_on(u->start_check(true));
  EXPECT_EQ(s["phase"], "ready");
  EXPECT_EQ(net->downloads, 0);
  EXPECT_EQ(platform->inspections, 1);
}

// Against 0.2.0, what stays is a regular file named update-<version> with a newer version. The
// equal version goes, as do the part file, the stray text, the name with a "v", the folder and the
// link. A beta of 0.3.0 is newer than 0.2.0 and stays, and so does the .dmg.
TEST_F(UpdaterTest, StartupCleanupKeepsOnlyNewerInstallersAndASmallLog) {
  const fs::path pending = folder / "pending";
  fs::create_directories(pending / "update-0.9.0.exe");
  for (const char* name : {"update-0.3.0.exe", "update-0.2.0.exe", "update-0.3.0.part", "notes.txt",
                           "update-0.3.0-beta.exe", "update-v1.0.0.exe", "update-1.0.0.dmg"})
    std::ofstream(pending / name) << "x";
  // The link has a newer version in its name but is removed for being a link. The real file it
  // points to must survive.
  fs::create_symlink(pending / "update-0.3.0.exe", pending / "update-0.4.0.exe");
  // 262144 bytes is the largest log that is kept. One more byte, added below, and the whole file
  // is deleted, not shortened.
  std::ofstream(folder / "update.log") << std::string(262144, 'l');
  auto u = make();
  u->startup_cleanup();
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(pending)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"update-0.3.0-beta.exe", "update-0.3.0.exe", "update-1.0.0.dmg"}));
  EXPECT_TRUE(fs::exists(folder / "update.log"));
  std::ofstream(folder / "update.log", std::ios::app) << "l";
  u->startup_cleanup();
  EXPECT_FALSE(fs::exists(folder / "update.log"));
}

// The marker is an empty file whose presence is all that counts. Without it nothing is logged, and
// the first call that finds it uses it up, so the second stays silent.
TEST_F(UpdaterTest, TheOpeningMarkerIsLoggedOnce) {
  auto u = make();
  u->clear_opening();
  EXPECT_TRUE(log_lines(folder).empty());
  fs::create_directories(folder);
  std::ofstream(folder / "opening") << "";
  u->clear_opening();
  u->clear_opening();
  EXPECT_EQ(log_lines(folder), std::vector<std::string>{"open: the old app can go"});
}

TEST_F(UpdaterTest, RetryLadderOnAVirtualClock) {
  net->fetch = [] { return UpdateOutcome<std::string>::bad(update_error(UpdateErrorCode::offline, "down")); };
  host->setting = AutoCheck::on;
  auto u = make(14);
  u->start_auto_checks();
  ASSERT_TRUE(test::eventually([&] { return clock->waits().size() == 15; }));
  // The first check comes at once. Each failure then doubles the wait from 15 up to 7680, and as
  // the next step would be 15360, it is held at 14400 from there on.
  EXPECT_EQ(clock->waits(),
            (std::vector<long>{0, 15, 30, 60, 120, 240, 480, 960, 1920, 3840, 7680, 14400, 14400, 14400, 14400}));
  // One less than the waits, because the loop is held in its fifteenth.
  EXPECT_EQ(net->fetches, 14);
  u->cancel_job();
}

TEST_F(UpdaterTest, OneGoodCheckResetsTheLadder) {
  // Counts the fetches. It is atomic because they run on the runtime's threads while the test
  // waits.
  std::atomic<int> n{0};
  const std::string good = version_file("0.2.0", installer);
  net->fetch = [&n, good] {
    int i = n++;
    // Checks 0 and 1 are offline (waits 15 and 30), check 2 is good (14400), check 3 is offline
    // and starts again at 15. Check 4 finds no feed, which waits the full 14400 like a good check,
    // and check 5 is back at 15.
    if (i == 2) return UpdateOutcome<std::string>::good(good);
    return UpdateOutcome<std::string>::bad(update_error(i == 4 ? UpdateErrorCode::nofeed : UpdateErrorCode::offline, "x"));
  };
  host->setting = AutoCheck::on;
  auto u = make(6);
  u->start_auto_checks();
  ASSERT_TRUE(test::eventually([&] { return clock->waits().size() == 7; }));
  EXPECT_EQ(clock->waits(), (std::vector<long>{0, 15, 30, 14400, 15, 14400, 15}));
  u->cancel_job();
}

TEST_F(UpdaterTest, AutomaticChecksRunOnlyWhenTheSettingIsTrue) {
  serve(version_file("0.2.0", installer));
  auto u = make(3);
  // A setting that was never made counts as off: neither starting the loop nor asking for an
  // automatic check reaches the clock or the network. The answer is simply the idle state.
  for (AutoCheck setting : {AutoCheck::unset, AutoCheck::off}) {
    host->setting = setting;
    u->start_auto_checks();
    Json s = block_on(u->start_check(false));
    EXPECT_EQ(s["phase"], "idle");
  }
  EXPECT_TRUE(clock->waits().empty());
  EXPECT_EQ(net->fetches, 0);
  // Switching on checks at once.
  Json s = u->set_on(true);
  ASSERT_TRUE(test::eventually([&] { return u->state_json()["phase"] == "latest"; }));
  // The first wait is 0, so the user sees a result right after switching on and not after the
  // regular interval.
  EXPECT_EQ(clock->waits().front(), 0);
  u->cancel_job();
}

// Switched off and on while "Check now" is still fetching: the old job changes nothing more, and
// the check that switching on starts at once waits for it and then checks for itself. One worker
// makes the order exact: the new loop is waiting for the old job when drain() returns.
TEST_F(UpdaterTest, SwitchingOffAndOnDuringACheckChecksAgainAtOnce) {
  // Must come before make(), which passes the runtime on to the network, the clock and the
  // updater.
  rt = Runtime::create({1, 2});
  test::Gate fetched;
  const std::string latest = version_file("0.2.0", installer);
  net->fetch = [&fetched, latest] {
    fetched.wait();
    return UpdateOutcome<std::string>::good(latest);
  };
  host->setting = AutoCheck::off;
  // One free wait: the loop gets through its first wait of 0 and is then held in the one after its
  // check.
  auto u = make(1);
  auto by_hand = watch(u->start_check(true));
  ASSERT_TRUE(test::eventually([&] { return net->fetches == 1; }));
  // Idle straight away, while the old job is still stuck in its fetch.
  EXPECT_EQ(u->set_on(false)["phase"], "idle");
  u->set_on(true);
  test::drain(*rt);
  // The new loop has passed its first wait and made no fetch yet. It stands behind the old job.
  EXPECT_EQ(clock->waits(), (std::vector<long>{0}));
  // The gate stays open, so the second fetch goes straight through.
  fetched.open();
  ASSERT_TRUE(by_hand.block_until(Runtime::Clock::now() + std::chrono::seconds(20)));
  ASSERT_TRUE(test::eventually([&] { return u->state_json()["phase"] == "latest"; }));
  // One fetch for the check by hand and one for the loop. A count of 1 would mean that the loop
  // took over the result of a job that had been switched off.
  EXPECT_EQ(net->fetches, 2);
  ASSERT_TRUE(test::eventually([&] { return clock->waits().size() == 2; }));
  EXPECT_EQ(clock->waits(), (std::vector<long>{0, 14400}));
  u->cancel_job();
}

// A stop and a start while the old loop still waits for its check: the new loop begins only
// once the old one has ended, so there is never more than one. One worker makes the order
// exact: whatever the new loop does at once has been done when drain() returns.
TEST_F(UpdaterTest, AStopAndAStartDuringACheckNeverRunTwoLoops) {
  rt = Runtime::create({1, 2});
  test::Gate fetched;
  const std::string latest = version_file("0.2.0", installer);
  net->fetch = [&fetched, latest] {
    fetched.wait();
    return UpdateOutcome<std::string>::good(latest);
  };
  host->setting = AutoCheck::on;
  // Three free waits cover the old loop's 0 and 14400 and the new loop's 0. The fourth holds the
  // new loop.
  auto u = make(3);
  u->start_auto_checks();
  ASSERT_TRUE(test::eventually([&] { return net->fetches == 1; }));
  u->cancel_job();
  u->start_auto_checks();
  test::drain(*rt);
  // The old loop is still stuck in its fetch here, so a second loop that had begun at once would
  // make this 2.
  EXPECT_EQ(clock->most_loops_at_once(), 1u);
  fetched.open();
  // The old loop ends at its next wait; the new one checks again and waits for the next check.
  ASSERT_TRUE(test::eventually([&] { return clock->waits().size() == 4; }));
  // The first pair belongs to the old loop, which finds out at its second wait that it was
  // stopped. The second pair is the new loop's.
  EXPECT_EQ(clock->waits(), (std::vector<long>{0, 14400, 0, 14400}));
  EXPECT_EQ(net->fetches, 2);
  EXPECT_EQ(clock->most_loops_at_once(), 1u);
  u->cancel_job();
  ASSERT_TRUE(test::eventually([&] { return clock->loops_running() == 0; }));
}

// A start that meets another start half-way (here: the other one runs while the first asks for
// the setting) still leaves one loop, and one stop ends it.
TEST_F(UpdaterTest, TwoStartsAtOnceLeaveOneLoopThatOneStopEnds) {
  rt = Runtime::create({1, 2});
  serve(version_file("0.2.0", installer));
  host->setting = AutoCheck::on;
  auto u = make(2);
  // Runs inside the outer start, at the moment it asks for the setting, which makes the overlap
  // happen every time instead of by chance.
  host->once_asked = [&u] { u->start_auto_checks(); };
  u->start_auto_checks();
  // At least three, since what matters here is the number of loops and not the exact list of
  // waits.
  ASSERT_TRUE(test::eventually([&] { return clock->waits().size() >= 3; }));
  test::drain(*rt);
  EXPECT_EQ(clock->most_loops_at_once(), 1u);
  u->cancel_job();
  EXPECT_TRUE(test::eventually([&] { return clock->loops_running() == 0; }));
}

// Each block builds its own updater, but the folder, host and network are shared, so the blocks
// follow on from one another and counts are compared with that in mind.
TEST_F(UpdaterTest, InstallPaths) {
  // Not ready: nothing happens.
  {
    auto u = make();
    Json s = block_on(u->install());
    EXPECT_EQ(s["phase"], "idle");
    EXPECT_TRUE(host->events().empty());
  }
  // Busy: stays ready with the reason, one event, no quit.
  {
    auto u = ready_updater();
    // Getting ready has already sent events, so the busy answer is measured from here.
    size_t before = host->events().size();
    host->set_busy("A video is still being exported.");
    Json s = block_on(u->install());
    EXPECT_EQ(s["phase"], "ready");
    EXPECT_EQ(s["busy"], "A video is still being exported.");
    EXPECT_EQ(host->events().size(), before + 1);
    EXPECT_EQ(host->quits, 0);
    host->set_busy("");
    // The before-quit hook refuses: back to ready, error empty.
    host->may_quit = false;
    // This refusal comes without a reason to show, unlike the busy one, so the busy text from the
    // attempt before must be gone.
    s = block_on(u->install());
    EXPECT_EQ(s["phase"], "ready");
    EXPECT_EQ(s["busy"], "");
    EXPECT_EQ(host->quits, 0);
    host->may_quit = true;
    // This platform starts the swap: the program quits.
    s = block_on(u->install());
    // The third attempt is the first to get this far, so quits is 1 and not 3.
    EXPECT_EQ(s["phase"], "installing");
    EXPECT_EQ(host->quits, 1);
    EXPECT_EQ(log_lines(folder).back(), "installing 0.3.0: quitting so it can go in");
    // The app stayed open after all.
    u->stay_open();
    s = u->state_json();
    EXPECT_EQ(s["phase"], "ready");
    EXPECT_EQ(s["version"], "0.3.0");
    EXPECT_EQ(s["percent"], 100);
    EXPECT_EQ(platform->called_off, std::vector<std::string>{"0.3.0"});
    EXPECT_EQ(log_lines(folder).back(), "the app stays open: the update is called off until the next Restart to update");
  }
  // The installer was deleted after the download.
  {
    auto u = ready_updater();
    // The updater still believes it is ready. install() looks at the file again before it does
    // anything, so the loss is noticed now and not after the program has quit.
    fs::remove(folder / "pending" / "update-0.3.0.exe");
    Json s = block_on(u->install());
    EXPECT_EQ(s["phase"], "error");
    EXPECT_EQ(s["error"], "install");
    EXPECT_FALSE(fs::exists(folder / "pending"));
    EXPECT_FALSE(u->ready_installer());
    EXPECT_EQ(log_lines(folder).back(), "install failed: the file isn't the one that was downloaded");
    EXPECT_GE(host->cleared, 1);
  }
  // A copy that cannot install has nothing to install.
  {
    auto u = ready_updater();
    // Set after the update became ready, so this shows that install() asks the platform again and
    // doesn't rely on the answer from the check.
    platform->reason = "platform";
    Json s = block_on(u->install());
    EXPECT_EQ(s["error"], "install");
    EXPECT_EQ(log_lines(folder).back(), "install failed: nothing to install");
    platform->reason.reset();
  }
}

TEST_F(UpdaterTest, TheStatusWatcherCallsAnInstallOff) {
  auto u = ready_updater();
  auto status = Status::create();
  Json s = block_on(u->install());
  ASSERT_EQ(s["phase"], "installing");
  // The flag goes up before the watcher starts, so that lowering it below is a change from
  // quitting to staying open, which is what calls the install off.
  status->set_quitting(true);
  // Started here, the watcher reads the flag at once (set) and then waits for the next change.
  Task<void> watching = Updater::watch_status_task(status->subscribe(), u);
  status->set_quitting(false);
  ASSERT_TRUE(test::eventually([&] { return u->state_json()["phase"] == "ready"; }));
  EXPECT_EQ(platform->called_off.size(), 1u);
}

// Through the real network: switching off mid-download stops it and leaves no part file.
TEST_F(UpdaterTest, SwitchingOffMidDownloadLeavesIdleAndNoPartFile) {
  for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
  // Shares the fixture's folder for its authority file. The updater's own files are in a
  // subfolder, so the two don't meet.
  test::TlsServer server(dir.path());
  const std::string bytes(400000, 'z');
  const Url feed = *parse_feed_address(server.origin() + "/updates/");
  server.answer("/updates/latest.yml", test::reply(200, version_file("0.3.0", bytes)));
  test::Gate paused, go_on;
  test::TestAnswer big = test::reply(200, bytes);
  // The server sends 100000 of the 400000 bytes and then blocks in on_pause. The client has a
  // started part file but can't finish.
  big.pause_after = 100000;
  big.on_pause = [&] {
    paused.open();
    go_on.wait();
  };
  server.answer("/updates/update-0.3.0.exe", big);
  UpdateClient client = *build_update_client("Test App");
  client.trust_file = server.ca_file();
  net_override = std::make_shared<HttpsNet>(rt, feed, client);
  host->setting = AutoCheck::on;
  // The feed has to be the loopback server's. With the default one, HttpsNet would block the
  // requests as going elsewhere.
  auto u = make(0, feed);
  auto check = watch(u->start_check(true));
  paused.wait();
  // The server has sent its first part, but the client may not have written it yet, so the file is
  // waited for.
  ASSERT_TRUE(test::eventually([&] { return fs::exists(folder / "pending" / "update-0.3.0.part"); }));
  Json off = u->set_on(false);
  EXPECT_EQ(off["phase"], "idle");
  // The switch-off takes effect at the download's next progress report. The bytes released here
  // bring that report, which is refused, and the part file is removed.
  go_on.open();
  ASSERT_TRUE(check.block_until(Runtime::Clock::now() + std::chrono::seconds(30)));
  Json s = u->state_json();
  EXPECT_EQ(s["phase"], "idle");
  EXPECT_EQ(s["percent"], 0);
  EXPECT_EQ(s["version"], "");
  // The check itself had worked, so its time stays, while everything about the version it found is
  // cleared.
  EXPECT_TRUE(s["checkedAt"].is_string());
  EXPECT_FALSE(fs::exists(folder / "pending" / "update-0.3.0.part"));
  EXPECT_FALSE(fs::exists(folder / "pending" / "update-0.3.0.exe"));
  // The log keeps the reason although the page shows idle and no error.
  EXPECT_EQ(log_lines(folder).back(), "download failed: stopped: updates were switched off");
}

}  // namespace
}  // namespace wd
