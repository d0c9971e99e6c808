// Saved frames and exports: folders, stamped free names, no replacing of a file that appeared
// meanwhile, and what is left on disk when something fails.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "fenn-app/export_names.h"
#include "fenn-app/tests/temp_dir.h"
#include "fenn-engine/tests/export/small_disk.h"

namespace fenn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::chrono::system_clock::time_point at_1405() {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 20;
  tm.tm_hour = 14;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

ExportRequest named(std::string name) {
  ExportRequest r;
  r.project.name = std::move(name);
  return r;
}

FrameMaker png_of(std::vector<std::uint8_t> bytes) {
  return [bytes](const ExportRequest&, double, const StopFlag&) -> Result<std::vector<std::uint8_t>> { return bytes; };
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ExportNames, FramesAreStampedAndNamedAfterTheProject) {
  TempDir dir;
  const fs::path frames = dir / "Frames";
  struct Case {
    std::string project;
    std::string want;
  };
  const Case cases[] = {
      {"Trip", "20261220-140509 Trip.png"},
      {"Trip", "20261220-140509 Trip-2.png"},  // the same second again
      {"", "20261220-140509 Frame.png"},
      {"../../etc/passwd", "20261220-140509 etc passwd.png"},  // no path characters reach the name
  };
  for (const auto& c : cases) {
    auto r = save_frame_task(named(c.project), 0, frames, png_of({1, 2, 3}), at_1405());
    ASSERT_TRUE(std::holds_alternative<SavedFrame>(r)) << std::get<std::string>(r);
    const auto& saved = std::get<SavedFrame>(r);
    EXPECT_EQ(saved.name, c.want);
    EXPECT_EQ(saved.file.parent_path(), frames);
    EXPECT_EQ(read_all(saved.file), std::string("\1\2\3"));
  }
  EXPECT_TRUE(fs::exists(frames / "20261220-140509 Trip.png"));
  EXPECT_TRUE(fs::exists(frames / "20261220-140509 Trip-2.png"));
  EXPECT_TRUE(fs::exists(frames / "20261220-140509 Frame.png"));
  // Nothing but the saved files: no temporary leftovers.
  EXPECT_EQ(std::distance(fs::directory_iterator(frames), fs::directory_iterator()), 4);  // Trip, Trip-2, Frame, etc passwd
}

TEST(ExportNames, AFrameThatCantBeMadeLeavesTheDiskUntouched) {
  TempDir dir;
  FrameMaker fails = [](const ExportRequest&, double, const StopFlag&) -> Result<std::vector<std::uint8_t>> {
    return EngineError::project("There is nothing on the timeline yet.");
  };
  auto r = save_frame_task(named("Trip"), 0, dir / "Frames", fails, at_1405());
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "There is nothing on the timeline yet.");
  EXPECT_FALSE(fs::exists(dir / "Frames"));
}

TEST(ExportNames, AFramesFolderThatCantBeMade) {
  TempDir dir;
  testing::write_file(dir / "Frames", "a file in the folder's place");
  auto r = save_frame_task(named("Trip"), 0, dir / "Frames", png_of({1}), at_1405());
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r).rfind("The Frames folder couldn't be made. ", 0), 0u) << std::get<std::string>(r);
}

TEST(ExportNames, AFileThatAppearsUnderTheNameIsNeverReplaced) {
  TempDir dir;
  testing::write_file(dir / "a.png", "theirs");
  auto r = write_new_file(dir.path(), "a", ".png", {'o', 'u', 'r', 's'});
  ASSERT_TRUE(std::holds_alternative<fs::path>(r)) << std::get<std::string>(r);
  EXPECT_EQ(std::get<fs::path>(r), dir / "a-2.png");
  EXPECT_EQ(read_all(dir / "a.png"), "theirs");
  EXPECT_EQ(read_all(dir / "a-2.png"), "ours");
  // A folder that isn't there: the system's text, nothing left.
  auto gone = write_new_file(dir / "none", "b", ".png", {'x'});
  ASSERT_TRUE(std::holds_alternative<std::string>(gone));
  EXPECT_NE(std::get<std::string>(gone).find("(os error 2)"), std::string::npos);
}

// A saved frame whose free name is taken before the file gets there (a link that leads nowhere
// reads as free, but a file can't be moved onto it, as when another frame got there first) is
// numbered after its own project's name, whatever that name ends in.
TEST(ExportNames, AFrameThatLosesItsNameIsNumberedAfterItsOwnProject) {
  TempDir dir;
  const fs::path frames = dir / "Frames";
  fs::create_directories(frames);
  for (const std::string project : {"Trip-23", "Trip"}) {
    const std::string base = "20261220-140509 " + project;
    fs::create_symlink(dir / "nowhere", frames / (base + ".png"));
    auto r = save_frame_task(named(project), 0, frames, png_of({7}), at_1405());
    ASSERT_TRUE(std::holds_alternative<SavedFrame>(r)) << std::get<std::string>(r);
    EXPECT_EQ(std::get<SavedFrame>(r).name, base + "-2.png");
    EXPECT_EQ(read_all(frames / (base + "-2.png")), "\x07");
    EXPECT_TRUE(fs::is_symlink(frames / (base + ".png")));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(frames), fs::directory_iterator()), 4);  // nothing else left
}

TEST(ExportNames, AllNamesTaken) {
  TempDir dir;
  for (int n = 1; n <= 999; ++n)
    testing::write_file(dir / (n == 1 ? std::string("b.mp4") : "b-" + std::to_string(n) + ".mp4"), "");
  EXPECT_FALSE(free_file_name(dir.path(), "b", ".mp4").has_value());
  EXPECT_EQ(free_file_name(dir.path(), "c", ".mp4"), dir / "c.mp4");
}

TEST(ExportNames, ExportTaskNamesTheVideoAndPassesTheJobsAnswer) {
  TempDir dir;
  const fs::path exports = dir / "Videos" / "Exports";
  fs::path asked;
  VideoMaker job = [&](const ExportRequest& r, const StopFlag&, const ProgressFn&) -> Result<ExportResult> {
    asked = r.output;
    return ExportResult{1234, std::nan(""), fs::path(r.output.string())};
  };
  testing::write_file(exports / "20261220-140509 Video.mp4", "older");
  auto r = export_task(named(""), exports, StopFlag{}, {}, job, at_1405());
  ASSERT_TRUE(r.ok()) << r.error().debug();
  EXPECT_EQ(asked, exports / "20261220-140509 Video-2.mp4");
  EXPECT_EQ(r->name, "20261220-140509 Video-2.mp4");
  EXPECT_EQ(r->bytes, 1234u);
  EXPECT_FALSE(r->seconds.has_value());

  // An Exports folder that can't be made.
  testing::write_file(dir / "Blocked", "");
  auto blocked = export_task(named("Trip"), dir / "Blocked" / "Exports", StopFlag{}, {}, job, at_1405());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().display(), "Something went wrong while making the Exports folder.");
}

// The typed name becomes part of the file's name only: no folder of it, no way out of Exports.
TEST(ExportNames, ATypedNameCarriesNoPathIntoTheFileName) {
  TempDir dir;
  const fs::path exports = dir / "Exports";
  fs::path asked;
  VideoMaker job = [&](const ExportRequest& r, const StopFlag&, const ProgressFn&) -> Result<ExportResult> {
    asked = r.output;
    return ExportResult{1, 1.0, r.output};
  };
  const std::pair<std::string, std::string> cases[] = {
      {"holiday/../../../etc/cron.d/x", "holiday .. .. .. etc cron.d x"},  // dots without a slash are only dots
      {"..", "Video"},
      {"/", "Video"},
      {"..\\..\\boot", "boot"},
      {"C:\\Users\\a", "C Users a"},
      {"a\nb\tc", "a b c"},
      {"  .hidden. ", "hidden"},
  };
  for (const auto& [typed, want] : cases) {
    SCOPED_TRACE(typed);
    auto r = export_task(named(typed), exports, StopFlag{}, {}, job, at_1405());
    ASSERT_TRUE(r.ok()) << r.error().debug();
    EXPECT_EQ(asked.parent_path(), exports);
    EXPECT_EQ(asked.filename().string(), "20261220-140509 " + want + ".mp4");
  }
}

// File names on Linux hold at most 255 bytes: a name of many four-byte characters is cut on a
// character boundary so that the stamp, a number, the ending and a temporary suffix still fit.
TEST(ExportNames, ANameOfManyLongCharactersStillMakesAFile) {
  TempDir dir;
  std::string emoji;
  for (int i = 0; i < 60; ++i) emoji += "\xF0\x9F\x98\x80";  // 240 bytes
  std::string base = stamped_base_name(emoji, "Frame", at_1405());
  EXPECT_LE(base.size(), 216u);
  EXPECT_EQ(base.size() % 4, 0u);  // "20261220-140509 " then whole characters
  for (int n = 0; n < 2; ++n) {  // the second one is numbered
    auto r = save_frame_task(named(emoji), 0, dir / "Frames", png_of({1}), at_1405());
    ASSERT_TRUE(std::holds_alternative<SavedFrame>(r)) << std::get<std::string>(r);
  }
  VideoMaker job = [](const ExportRequest& r, const StopFlag&, const ProgressFn&) -> Result<ExportResult> {
    std::ofstream(r.output.string() + ".part") << "x";  // the job's temporary name must fit too
    if (!fs::exists(r.output.string() + ".part")) return EngineError::system("saving the video", "too long");
    return ExportResult{1, 1.0, r.output};
  };
  auto v = export_task(named(emoji), dir / "Exports", StopFlag{}, {}, job, at_1405());
  EXPECT_TRUE(v.ok()) << v.error().debug();
}

// A disk too full for the picture: the system's sentence, and no broken picture under any name.
TEST(ExportNames, AFrameThatDoesNotFitLeavesNothing) {
  TempDir dir;
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  auto failure = testing::on_small_disk(disk, "64k", [&]() -> std::string {
    auto r = save_frame_task(named("Trip"), 0, disk / "Frames", png_of(std::vector<std::uint8_t>(300000, 7)),
                             at_1405());
    if (!std::holds_alternative<std::string>(r)) return "saved";
    const std::string& text = std::get<std::string>(r);
    if (text.rfind("The picture couldn't be saved. ", 0) != 0 || text.find("(os error 28)") == std::string::npos)
      return text;
    if (!fs::is_empty(disk / "Frames")) return "something was left";
    return "";
  });
  if (!failure) GTEST_SKIP() << "no small disk can be mounted here";
  EXPECT_EQ(*failure, "");
}

TEST(ExportNames, Folders) {
  auto normal = output_folders("/home/a/Videos", "Ostra Fenn", false);
  EXPECT_EQ(normal.frames, "/home/a/Videos/Ostra Fenn/Frames");
  EXPECT_EQ(normal.exports, "/home/a/Videos/Ostra Fenn/Exports");
  auto test = output_folders("/tmp/t/videos", "Ostra Fenn", true);
  EXPECT_EQ(test.frames, "/tmp/t/videos/Frames");
  EXPECT_EQ(test.exports, "/tmp/t/videos/Exports");
}

}  // namespace
}  // namespace fenn
