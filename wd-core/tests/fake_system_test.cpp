/*
 * Exercises the fake system that other tests use in place of the desktop: its trash moves real
 * files into a temp folder, while opening, revealing, running, notices and the clipboard are only
 * recorded in memory for later reading. It also covers reaching that fake through a test Ctx, the
 * link check, the in-memory secrets, and the Linux system. The Linux calls are limited to ones
 * refused up front, so running the tests starts no program on the machine.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "wd-core/testing/temp_dir.h"
#include "wd-core/linux/linux_system.h"
#include "wd-core/testing/test_ctx.h"

namespace fs = std::filesystem;
using wd::Json;

TEST(FakeSystem, TrashNumbersRepeatedNames) {
  wd::test::TempDir dir;
  wd::FakeSystem sys(dir / "trash");
  // Three folders are needed to have three files of one name. The number goes after the whole
  // name, extension included: report.pdf, report.pdf-2, report.pdf-3.
  for (const char* folder : {"a", "b", "c"}) {
    fs::create_directories(dir / folder);
    std::ofstream(dir / folder / "report.pdf") << folder;
    ASSERT_TRUE(sys.trash((dir / folder / "report.pdf").string()).ok());
  }
  EXPECT_TRUE(fs::exists(dir / "trash/report.pdf"));
  EXPECT_TRUE(fs::exists(dir / "trash/report.pdf-2"));
  EXPECT_TRUE(fs::exists(dir / "trash/report.pdf-3"));
  auto missing = sys.trash((dir / "nothing.txt").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().os_errno, ENOENT);
  // Neither path ends in a usable file name: "/" has none and the other ends in "..", so both are
  // refused although they exist.
  EXPECT_EQ(sys.trash("/").error().message, "That isn't a file.");
  EXPECT_EQ(sys.trash((dir / "a/..").string()).error().message, "That isn't a file.");
  // Trashing isn't among the recorded actions, whether it worked or not.
  EXPECT_TRUE(sys.opened().empty());
}

TEST(FakeSystem, TrashingOneNameFromSeveralThreadsKeepsEveryFile) {
  wd::test::TempDir dir;
  wd::FakeSystem sys(dir / "trash");
  constexpr int kFiles = 8;
  for (int i = 0; i < kFiles; ++i) {
    fs::create_directories(dir / std::to_string(i));
    std::ofstream(dir / std::to_string(i) / "same.txt") << i;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kFiles; ++i)
    threads.emplace_back([&, i] { EXPECT_TRUE(sys.trash((dir / std::to_string(i) / "same.txt").string()).ok()); });
  for (auto& t : threads) t.join();
  // Each file holds its own number, so eight different contents prove that no move replaced
  // another file. Had two threads picked the same free name, one content would be missing.
  std::set<std::string> contents;
  for (auto& e : fs::directory_iterator(dir / "trash")) {
    std::ifstream in(e.path());
    contents.insert(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  EXPECT_EQ(contents.size(), size_t{kFiles});
}

TEST(FakeSystem, RecordsAndClipboard) {
  wd::test::TempDir dir;
  wd::FakeSystem sys(dir / "trash");
  // Stays empty unless the callback runs, which tells a callback that was never called from one
  // that got an error.
  std::optional<wd::Result<void>> shown;
  sys.reveal("/x/a.mp4", [&](wd::Result<void> r) { shown = std::move(r); });  // at once
  ASSERT_TRUE(shown && shown->ok());
  ASSERT_TRUE(sys.open("/x/a.mp4").ok());
  // The fake records a URL without checking it, unlike the Linux system, which refuses text that
  // isn't a link.
  ASSERT_TRUE(sys.open_url("not a link").ok());
  ASSERT_TRUE(sys.run("/bin/prog", {"a", "b c"}).ok());
  auto opened = sys.opened();
  ASSERT_EQ(opened.size(), 4u);
  // Comparing the dumped text also fixes the order of the keys, which is the order they were put
  // in: "path" comes before "files" below.
  EXPECT_EQ(opened[0].dump(), R"({"kind":"reveal","path":"/x/a.mp4"})");
  EXPECT_EQ(opened[1].dump(), R"({"kind":"open","path":"/x/a.mp4"})");
  EXPECT_EQ(opened[2].dump(), R"({"kind":"url","url":"not a link"})");
  EXPECT_EQ(opened[3].dump(), R"({"kind":"app","path":"/bin/prog","files":["a","b c"]})");

  EXPECT_EQ(sys.read_text(), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<wd::ClipboardEmpty>(sys.clipboard()));
  // Each copy replaces the whole clipboard. HTML carries a plain text beside it that read_text
  // answers, an image leaves no text, and hidden text can still be read back.
  ASSERT_TRUE(sys.copy_html("plain", "<b>html</b>").ok());
  EXPECT_EQ(sys.read_text(), "plain");
  ASSERT_TRUE(sys.copy_image("PNG").ok());
  EXPECT_EQ(sys.read_text(), std::nullopt);
  ASSERT_TRUE(sys.copy_hidden_text("pw").ok());
  EXPECT_EQ(sys.read_text(), "pw");
  // A copy that fails leaves the former content in place, so "pw" is still there afterwards.
  sys.set_clipboard_fails(true);
  EXPECT_EQ(sys.copy_text("x").error().message,
            "The native clipboard is not accessible due to being held by another party.");
  EXPECT_EQ(sys.read_text(), "pw");

  EXPECT_FALSE(sys.starts_at_login());
  ASSERT_TRUE(sys.set_start_at_login(true, {"--hidden"}).ok());
  EXPECT_TRUE(sys.starts_at_login());
  ASSERT_TRUE(sys.set_start_at_login(false, {}).ok());
  EXPECT_FALSE(sys.starts_at_login());
  sys.notify("T", "B");
  ASSERT_EQ(sys.notices().size(), 1u);
  EXPECT_EQ(sys.notices()[0].body, "B");
}

TEST(FakeSystem, CtxAsTestAndLinkCheck) {
  wd::test::TempDir dir;
  auto t = wd::make_test_ctx(dir.path());
  // The Ctx hands out the very object the test holds, so actions made through the Ctx can be
  // checked on t.system.
  EXPECT_EQ(&t.ctx->as_test(), t.system.get());
  t.ctx->settings->cancel_pending();
  for (const char* ok : {"https://x", "mailto:a@b", "x-y.z+w:rest"}) EXPECT_TRUE(wd::check_link(ok).ok()) << ok;
  // A link needs a scheme before the colon, without spaces and not empty. "C:\file.txt" has that
  // shape too, but it is a drive path and is refused.
  for (const char* bad : {"C:\\file.txt", "no colon", "a b:c", ":x"}) {
    auto r = wd::check_link(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message, std::string(bad) + " isn't a link.");
  }
}

TEST(FakeSystemDeath, AsTestOutsideSelfTestStops) {
  // A Ctx built by default holds no fake system. EXPECT_DEATH runs the call in a child process and
  // looks for the message in its error output.
  wd::Ctx ctx;
  EXPECT_DEATH(ctx.as_test(), "not a test's Ctx");
}

TEST(MemorySecrets, KeepsReplacesAndRefusesTooLong) {
  wd::MemorySecrets s;
  // A missing key is a success holding nullopt, not an error, and removing one succeeds as well.
  EXPECT_EQ(*s.get("k"), std::nullopt);
  EXPECT_TRUE(s.remove("k").ok());
  ASSERT_TRUE(s.set("k", std::string(wd::kMaxSecretBytes, 'x')).ok());
  // The limit itself is allowed and one byte more is not. A refused set keeps the former value, as
  // the size read next shows.
  EXPECT_EQ(s.set("k", std::string(wd::kMaxSecretBytes + 1, 'x')).error().message, "That's too long to keep.");
  EXPECT_EQ(s.get("k")->value().size(), wd::kMaxSecretBytes);
  // An empty secret is a stored value, distinct from having none.
  ASSERT_TRUE(s.set("k", "").ok());
  EXPECT_EQ(*s.get("k"), std::optional<std::string>(""));
}

TEST(FakeSystem, RecordsOfPathsThatAreNotUtf8AreText) {
  wd::test::TempDir dir;
  wd::FakeSystem sys(dir / "trash");
  // The byte E9 is not valid UTF-8 here, so the record gets U+FFFD (EF BF BD) in its place;
  // otherwise the record could not be written out as JSON.
  sys.reveal("/x/caf\xe9.mp4", {});
  ASSERT_TRUE(sys.run("/bin/p", {"a\xff"}).ok());
  auto opened = sys.opened();
  EXPECT_EQ(opened[0]["path"], "/x/caf\xEF\xBF\xBD.mp4");
  EXPECT_EQ(opened[1]["files"][0], "a\xEF\xBF\xBD");
  EXPECT_NO_THROW((void)Json(opened).dump());
}

TEST(LinuxSystem, RefusesBeforeLaunchingAnything) {
  auto sys = wd::new_linux_system();
  EXPECT_NE(sys->type_id(), wd::FakeSystem::kTypeId);
  EXPECT_EQ(sys->open_url("C:\\x").error().message, "C:\\x isn't a link.");
  // The path is checked before any program is started, and the message repeats it as given.
  EXPECT_EQ(sys->open("/no/such/file.mp4").error().message, "/no/such/file.mp4 isn't there any more.");
  EXPECT_EQ(sys->copy_files({}).error().message, "Nothing to copy.");
}
