#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>

#include "fenn-app/files/caches.h"
#include "fenn-app/files/import.h"
#include "fenn-app/files/page_url.h"
#include "fenn-app/files/video_copy.h"
#include "fenn-app/text.h"
#include "fenn-engine/export/sdr_copy.h"
#include "fenn-engine/io/picture_reader.h"
#include "fenn-engine/io/probe.h"
#include "fenn-engine/io/video_reader.h"
#include "fenn-engine/io/testing/damaged_video.h"
#include "fenn-engine/io/testing/heic_fixture.h"
#include "fenn-app/tests/temp_dir.h"
#include "wd-app/file_urls.h"
#include "wd-core/log.h"

namespace fenn {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// What the fake engine says of a file, by its name; the real one is tested with the engine.
MediaProber fake_prober(int* calls = nullptr) {
  return [calls](const std::string& path) -> Result<MediaInfo> {
    if (calls) ++*calls;
    const std::string name = fs::path(path).filename().native();
    if (name.starts_with("bad")) return EngineError::cant_read(name);
    if (name.starts_with("full")) return EngineError::full();
    if (name.starts_with("silent")) return MediaInfo{0.0, 0.0, 0, 0, MediaKind::Audio, true};
    if (name.starts_with("song") || name.ends_with(".mp3"))
      return MediaInfo{12.5, 0.0, 0, 0, MediaKind::Audio, true};
    if (name.starts_with("pic")) return MediaInfo{5.0, 0.0, 640, 480, MediaKind::Image, false};
    if (name.starts_with("norate")) return MediaInfo{3.0, kRateUnknown, 320, 240, MediaKind::Video, false};
    return MediaInfo{2.0, 30.0, 1920, 1080, MediaKind::Video, true};
  };
}

std::string why(const wd::Result<Json>& r) { return r.ok() ? "ok" : r.error().message; }

TEST(MediaEndings, TableOrderWhateverTheAskedOrder) {
  EXPECT_EQ(media_endings({}).size(), 15u);
  EXPECT_EQ(media_endings({"audio", "video"}),
            (std::vector<std::string>{"mp4", "mov", "m4v", "mp3", "m4a", "wav"}));
  EXPECT_EQ(media_endings({"image", "image"}).size(), 9u);
  EXPECT_TRUE(media_endings({"photo"}).empty());
  EXPECT_EQ(kind_name("video"), "a video");
  EXPECT_EQ(kind_name("image"), "a picture");
  EXPECT_EQ(kind_name(""), "a sound file");
}

TEST(ProbeMediaFile, ChecksInOrderWithOneSentenceEach) {
  TempDir dir;
  for (const char* n : {"clip.MP4", "a.b.m4v", ".mp4", "clip.", "notes.txt", "bad.mov", "full.mov", "silent.wav",
                        "song.mp3", "pic.png"})
    testing::write_file(dir / n, "data");
  testing::write_file(dir / "empty.mp3", "");
  fs::create_directory(dir / "x.mp4");
  ::mkfifo((dir / "pipe.mp4").c_str(), 0600);

  const std::string endings(kEndingsSentence);
  struct Case {
    const char* name;
    std::vector<std::string> kinds;
    std::string expect;
  } cases[] = {
      {"clip.MP4", {}, "ok"},
      {"a.b.m4v", {}, "ok"},
      {".mp4", {}, endings},
      {"clip.", {}, endings},
      {"notes.txt", {}, endings},
      {"gone.txt", {}, "It isn't there any more."},  // existence before the ending
      {"x.mp4", {}, "It's a folder. Pick the files inside it."},
      {"empty.mp3", {}, "It's empty."},
      {"pipe.mp4", {}, "It's empty."},
      {"bad.mov", {}, "This computer can't read it. It may be damaged, or a kind of video it has no reader for."},
      {"full.mov", {}, "There is not enough free space on the disk."},
      {"clip.MP4", {"image"}, "It's a video."},
      {"song.mp3", {"photo"}, "It's a sound file."},
      {"pic.png", {"photo"}, "It's a picture."},
      {"silent.wav", {}, "It has nothing in it to play."},
      {"pic.png", {"image"}, "ok"},
  };
  int calls = 0;
  for (const auto& c : cases) {
    AddedFiles added;
    auto r = probe_media_file(added, dir / c.name, c.kinds, fake_prober(&calls));
    EXPECT_EQ(why(r), c.expect) << c.name;
    auto canonical = canonical_path(dir / c.name);
    EXPECT_EQ(canonical && added.contains(*canonical), r.ok()) << c.name;  // only a passed file joins
  }
  EXPECT_EQ(calls, 9);  // the file-system checks answer before the engine is asked
}

TEST(ProbeMediaFile, BuildsTheMediaRecord) {
  TempDir dir;
  const fs::path pic = dir / "pic one.png";
  testing::write_file(pic, "12345");
  testing::set_mtime(pic, 1700000000, 987654321);
  AddedFiles added;
  auto r = probe_media_file(added, pic, {}, fake_prober());
  ASSERT_TRUE(r.ok());
  std::vector<std::string> keys;
  for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "name", "kind", "dur", "w", "h", "fps", "sound", "size",
                                            "mtime"}));
  EXPECT_EQ((*r)["path"], pic.native());
  EXPECT_EQ((*r)["name"], "pic one.png");
  EXPECT_EQ((*r)["kind"], "image");
  EXPECT_EQ((*r)["dur"], 0.0);  // a picture's probed duration is not kept
  EXPECT_EQ((*r)["w"], 640);
  EXPECT_EQ((*r)["size"], 5);
  EXPECT_EQ((*r)["mtime"], 1700000000987ULL);
  EXPECT_EQ((*r)["id"].get<std::string>().size(), 36u);
  EXPECT_NE((*r)["id"], (*probe_media_file(added, pic, {}, fake_prober()))["id"]);

  const fs::path old = dir / "norate.mov";
  testing::write_file(old, "v");
  testing::set_mtime(old, -5);
  auto v = probe_media_file(added, old, {}, fake_prober());
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE((*v)["fps"].is_null());
  EXPECT_EQ((*v)["mtime"], 0);
  EXPECT_EQ((*v)["dur"], 3.0);

  // A Linux name that isn't UTF-8 can't be kept in a JSON project: refused, not mangled.
  const fs::path latin = dir / "caf\xe9.mp4";
  testing::write_file(latin, "v");
  EXPECT_EQ(why(probe_media_file(added, latin, {}, fake_prober())),
            "Its name can't be kept in a project. Rename it, then bring it in again.");
}

TEST(AddedFiles, GuardsOnCanonicalPaths) {
  TempDir dir;
  const fs::path real = dir / "media/Clip.mp4";
  testing::write_file(real, "v");
  fs::create_directory_symlink(dir / "media", dir / "link");
  testing::write_file(dir / "other.mp4", "v");
  AddedFiles added;
  added.add(real);
  added.add(dir / "gone.mp4");  // nothing happens
  for (const fs::path& same : {dir / "link/Clip.mp4", fs::path(dir.path().native() + "//media/./Clip.mp4"),
                               dir / "media/../media/Clip.mp4"}) {
    auto r = added.check(same);
    ASSERT_TRUE(r.ok()) << same;
    EXPECT_EQ(*r, fs::canonical(real));
  }
  const std::string gone = " is not where it was. Find it again, or take it out of the project.";
  struct Case {
    fs::path path;
    std::string expect;
  } refused[] = {
      // Leads to nothing: told it is not where it was, added or not.
      {dir / "media/clip.mp4", "clip.mp4" + gone},
      {dir / "media/none/x.mp4", "x.mp4" + gone},
      {dir / "media/Clip.mp4/..", display_name(dir / "media/Clip.mp4/..") + gone},
      // There, but never added; an empty path names no file.
      {"", "That file isn't in this project."},
      {dir / "other.mp4", "other.mp4 isn't in this project."},
      {dir / "media/../other.mp4", "other.mp4 isn't in this project."},
  };
  for (const auto& c : refused) {
    auto r = added.check(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message, c.expect);
  }
  // A link that points at an added file from elsewhere reaches only that file.
  fs::create_symlink(dir / "other.mp4", dir / "media/trick.mp4");
  EXPECT_FALSE(added.check(dir / "media/trick.mp4").ok());

  // A file brought in through a link of its own, whose file is then deleted: the link leads to
  // nothing, and the file is not where it was, by any of its names.
  testing::write_file(dir / "phone/VID_1.mp4", "v");
  fs::create_symlink(dir / "phone/VID_1.mp4", dir / "shortcut.mp4");
  added.add(dir / "shortcut.mp4");
  ASSERT_TRUE(added.check(dir / "shortcut.mp4").ok());
  fs::remove(dir / "phone/VID_1.mp4");
  EXPECT_EQ(added.check(dir / "shortcut.mp4").error().message, "shortcut.mp4" + gone);

  fs::remove(real);
  EXPECT_EQ(added.check(dir / "link/Clip.mp4").error().message, "Clip.mp4" + gone);
}

TEST(AddedFiles, ProjectMediaWithAbsolutePathsOnly) {
  TempDir dir;
  testing::write_file(dir / "a.mp4", "v");
  testing::write_file(dir / "b.mp4", "v");
  const fs::path keep = fs::current_path();
  fs::current_path(dir.path());
  Json project = Json::parse(R"({"media": [1, {"path": 5}, {"path": "b.mp4"}, {"path": "/nowhere/c.mp4"}]})");
  project["media"].push_back({{"path", (dir / "a.mp4").native()}});
  AddedFiles added;
  added.add_project_media(project);
  added.add_project_media(Json::parse(R"({"media": {"path": "/x"}})"));
  added.add_project_media(Json::parse("[]"));
  fs::current_path(keep);
  EXPECT_TRUE(added.check(dir / "a.mp4").ok());
  EXPECT_EQ(added.check(dir / "b.mp4").error().message, "b.mp4 isn't in this project.");
  // A project's file on a disk that isn't there stays out of the set, but it is the project's.
  EXPECT_EQ(added.check("/nowhere/c.mp4").error().message,
            "c.mp4 is not where it was. Find it again, or take it out of the project.");
  EXPECT_FALSE(added.contains("/nowhere/c.mp4"));
}

TEST(ImportFiles, OneRowPerFileInOrderWithoutRepeats) {
  TempDir dir;
  for (const char* n : {"one.mp4", "two.mov", "song.mp3", "notes.txt"}) testing::write_file(dir / n, "data");
  fs::create_directory(dir / "folder");
  FennShared shared(dir / "cache");
  const std::string d = dir.path().native();
  std::vector<fs::path> paths = {d + "/one.mp4", d + "//one.mp4", d + "/./one.mp4", d + "/folder",
                                 d + "/gone.mp4", d + "/notes.txt", d + "/two.mov", d + "/ONE.mp4",
                                 d + "/song.mp3"};
  int calls = 0;
  Json reply = import_files_task(paths, {"video"}, shared, fake_prober(&calls));
  EXPECT_EQ(reply.begin().key(), "ok");
  EXPECT_EQ(reply["ok"], true);
  ASSERT_EQ(reply["media"].size(), 2u);
  EXPECT_EQ(reply["media"][0]["name"], "one.mp4");
  EXPECT_EQ(reply["media"][1]["name"], "two.mov");
  EXPECT_NE(reply["media"][0]["id"], reply["media"][1]["id"]);
  const Json skipped = reply["skipped"];
  ASSERT_EQ(skipped.size(), 5u);
  EXPECT_EQ(skipped[0].dump(), R"({"name":"folder","why":"It's a folder. Pick the files inside it."})");
  EXPECT_EQ(skipped[1]["why"], "It isn't there any more.");
  EXPECT_EQ(skipped[2]["why"], kEndingsSentence);
  EXPECT_EQ(skipped[3]["name"], "ONE.mp4");  // letter case makes another path
  EXPECT_EQ(skipped[4].dump(), R"({"name":"song.mp3","why":"It's a sound file."})");

  EXPECT_EQ(import_files_task({}, {}, shared, fake_prober()).dump(), R"({"ok":true,"media":[],"skipped":[]})");
  shared.shutdown = true;
  EXPECT_EQ(import_files_task(paths, {}, shared, fake_prober()).dump(), R"({"ok":true,"media":[],"skipped":[]})");
}

TEST(Relink, KeepsTheOldIdAndRefusesAnotherKind) {
  TempDir dir;
  for (const char* n : {"new.mp4", "pic.png", "holiday.mp3"}) testing::write_file(dir / n, "data");
  testing::write_file(dir / "empty.mp4", "");
  fs::create_directory(dir / "sub");
  FennShared shared(dir / "cache");
  const Json old = Json::parse(R"({"id": "m1", "path": "/old/clip.mp4", "name": "clip.mp4", "kind": "video"})");

  auto r = relink_task(old, dir / "new.mp4", shared, fake_prober());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->begin().key(), "id");
  EXPECT_EQ((*r)["id"], "m1");
  EXPECT_EQ((*r)["path"], (dir / "new.mp4").native());
  EXPECT_EQ((*r)["name"], "new.mp4");
  EXPECT_EQ((*r)["size"], 4);

  Json numbered = old;
  numbered["id"] = 7;
  EXPECT_EQ((*relink_task(numbered, dir / "new.mp4", shared, fake_prober()))["id"], 7);

  struct Case {
    Json old;
    const char* picked;
    std::string expect;
  } refused[] = {
      {old, "pic.png", "pic.png is a picture. Pick a video."},
      {Json::parse(R"({"id": "m2", "kind": "video"})"), "holiday.mp3", "holiday.mp3 is a sound file. Pick a video."},
      {Json::parse(R"({"id": "m3"})"), "new.mp4", "new.mp4 is a video. Pick a sound file."},
      {old, "empty.mp4", "empty.mp4 can't be used. It's empty."},
      {old, "gone.mp4", "gone.mp4 can't be used. It isn't there any more."},
      {old, "sub", "sub can't be used. It's a folder. Pick the files inside it."},
  };
  for (const auto& c : refused) {
    auto rr = relink_task(c.old, dir / c.picked, shared, fake_prober());
    ASSERT_FALSE(rr.ok()) << c.picked;
    EXPECT_TRUE(rr.error().message.ends_with(c.expect)) << rr.error().message;
  }
  // A picked file that passed the probe joined the added files even though its kind was refused.
  EXPECT_TRUE(shared.added.check(dir / "pic.png").ok());
  EXPECT_EQ(find_dialog_title("clip.mp4"), "Find clip.mp4");
}

class PageUrl : public ::testing::Test {
 protected:
  void SetUp() override { wd::set_file_url_base("http://127.0.0.1:4321/k3y"); }
  static constexpr std::string_view kBase = "http://127.0.0.1:4321/k3y/__file/";
};

TEST_F(PageUrl, EncodesEveryByteOutsideTheSafeSet) {
  const std::string url = page_address("/media/My clip #1 100%\xc3\xa9.mp4");
  EXPECT_TRUE(url.starts_with(kBase)) << url;
  EXPECT_NE(url.find("My%20clip%20%231%20100%25%C3%A9.mp4"), std::string::npos) << url;
}

TEST_F(PageUrl, PlayableFilesDirectlyOthersThroughOneSecondName) {
  TempDir dir;
  FennShared shared(dir / "cache/ostra-fenn");
  testing::write_file(dir / "a.mp4", "v");
  testing::write_file(dir / "b.M4V", "v");
  shared.added.add(dir / "a.mp4");
  shared.added.add(dir / "b.M4V");

  auto direct = page_url_for_media(shared, dir / "a.mp4");
  ASSERT_TRUE(direct.ok()) << direct.error().message;
  EXPECT_EQ(*direct, page_address(fs::canonical(dir / "a.mp4")));

  auto second = page_url_for_media(shared, dir / "b.M4V");
  ASSERT_TRUE(second.ok()) << second.error().message;
  const std::string key = *media_cache_key(fs::canonical(dir / "b.M4V"));
  const fs::path link = dir / "cache/ostra-fenn/shown" / (key + ".mp4");
  EXPECT_EQ(*second, page_address(link));
  struct stat a {}, b {};
  ASSERT_EQ(::stat(link.c_str(), &a), 0);
  ASSERT_EQ(::stat((dir / "b.M4V").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);  // a hard link to the file itself
  EXPECT_EQ(a.st_nlink, 2u);

  // Asked again: the same address, no new link. The start-up tidy that comes later leaves it.
  EXPECT_EQ(*page_url_for_media(shared, dir / "b.M4V"), *second);
  tidy_caches(shared.cache_base, shared.shown, std::chrono::system_clock::now());
  EXPECT_TRUE(fs::exists(link));
  ASSERT_EQ(::stat(link.c_str(), &a), 0);
  EXPECT_EQ(a.st_nlink, 2u);

  EXPECT_EQ(page_url_for_media(shared, dir / "c.mp4").error().message,
            "c.mp4 is not where it was. Find it again, or take it out of the project.");  // nor there
  testing::write_file(dir / "c.mp4", "v");
  EXPECT_EQ(page_url_for_media(shared, dir / "c.mp4").error().message, "c.mp4 isn't in this project.");
}

TEST_F(PageUrl, ShownIsEmptiedBeforeTheFirstSecondName) {
  TempDir dir;
  FennShared shared(dir / "cache");
  testing::write_file(dir / "cache/shown/left-from-last-run.mp4", "old");
  testing::write_file(dir / "b.m4v", "v");
  shared.added.add(dir / "b.m4v");
  ASSERT_TRUE(page_url_for_media(shared, dir / "b.m4v").ok());
  EXPECT_FALSE(fs::exists(dir / "cache/shown/left-from-last-run.mp4"));
}

TEST_F(PageUrl, NoSecondNameAcrossDisks) {
  // /dev/shm is another file system than the cache's: no hard link can be made there.
  char shm[] = "/dev/shm/fenn-app-XXXXXX";
  if (!::mkdtemp(shm)) GTEST_SKIP() << "no /dev/shm";
  const fs::path file = fs::path(shm) / "far.m4v";
  testing::write_file(file, "v");
  TempDir dir;
  FennShared shared(dir / "cache");
  struct stat a {}, b {};
  ::stat(shm, &a);
  ::stat(dir.path().c_str(), &b);
  if (a.st_dev == b.st_dev) {
    fs::remove_all(shm);
    GTEST_SKIP() << "one file system";
  }
  shared.added.add(file);
  const size_t logged = wd::log_snapshot().size();
  auto r = page_url_for_media(shared, file);
  fs::remove_all(shm);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "far.m4v can't be shown from that disk. Change its ending to .mp4, then import it again.");
  auto lines = wd::log_snapshot();
  ASSERT_GT(lines.size(), logged);
  EXPECT_TRUE(lines.back().starts_with("[files] no second name for a file: ")) << lines.back();
}

}  // namespace
}  // namespace fenn

namespace fenn {
namespace {

// A PNG of 71 bytes whose header says 100000 x 100000 pixels.
std::string impossible_png() {
  auto crc = [](const std::string& s) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
  };
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const std::string& type_and_data) {
    return be32(std::uint32_t(type_and_data.size() - 4)) + type_and_data + be32(crc(type_and_data));
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  png += chunk("IHDR" + be32(100000) + be32(100000) + std::string{8, 6, 0, 0, 0});
  png += chunk(std::string("IDAT") + std::string{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  png += chunk("IEND");
  return png;
}

// The gate with the engine's own probe on files made by ffmpeg.
TEST(ProbeMediaFile, RealFilesThroughTheEngine) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  testing::TempDir dir;
  const std::string d = dir.path().native();
  const std::string make =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25:duration=0.4 -f lavfi -i sine=duration=0.4 "
      "-c:v mpeg4 -c:a aac -shortest '" + d + "/clip.mp4' && "
      "ffmpeg -v error -y -f lavfi -i sine=duration=0.5 '" + d + "/tone.wav' && "
      "ffmpeg -v error -y -f lavfi -i testsrc=size=40x30 -frames:v 1 '" + d + "/still.png' && "
      "cp '" + d + "/tone.wav' '" + d + "/tone.mp4'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  FennShared shared(dir / "cache");
  Json reply = import_files_task({dir / "clip.mp4", dir / "tone.wav", dir / "still.png"}, {}, shared, engine_prober());
  ASSERT_EQ(reply["media"].size(), 3u) << reply.dump();
  const Json& clip = reply["media"][0];
  EXPECT_EQ(clip["kind"], "video");
  EXPECT_EQ(clip["w"], 64);
  EXPECT_EQ(clip["h"], 48);
  EXPECT_NEAR(clip["fps"].get<double>(), 25.0, 1e-6);
  EXPECT_NEAR(clip["dur"].get<double>(), 0.4, 0.1);
  EXPECT_EQ(clip["sound"], true);
  EXPECT_EQ(reply["media"][1]["kind"], "audio");
  EXPECT_EQ(reply["media"][2]["kind"], "image");
  EXPECT_EQ(reply["media"][2]["dur"], 0.0);
  // The kind is what the engine finds, not the ending: a .mp4 holding only sound is sound.
  Json only_video = import_files_task({dir / "tone.mp4"}, {"video"}, shared, engine_prober());
  ASSERT_EQ(only_video["skipped"].size(), 1u) << only_video.dump();
  EXPECT_EQ(only_video["skipped"][0]["why"], "It's a sound file.");
  testing::write_file(dir / "junk.mp4", "not a video at all");
  Json junk = import_files_task({dir / "junk.mp4"}, {}, shared, engine_prober());
  EXPECT_EQ(junk["skipped"][0]["why"],
            "This computer can't read it. It may be damaged, or a kind of video it has no reader for.");
  // An MP4 cut short with its index at the front is refused, not brought in at its full length.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25:duration=4 -c:v mpeg4 "
                         "-movflags +faststart '" + d + "/whole.mp4'").c_str()), 0);
  const std::string whole = testing::read_file(dir / "whole.mp4");
  testing::write_file(dir / "cut.mp4", whole.substr(0, whole.size() / 2));
  Json cut = import_files_task({dir / "whole.mp4", dir / "cut.mp4"}, {}, shared, engine_prober());
  ASSERT_EQ(cut["media"].size(), 1u) << cut.dump();
  ASSERT_EQ(cut["skipped"].size(), 1u);
  EXPECT_EQ(cut["skipped"][0]["name"], "cut.mp4");
  EXPECT_EQ(cut["skipped"][0]["why"],
            "This computer can't read it. It may be damaged, or a kind of video it has no reader for.");
  // A video whose first pictures don't decode is refused, though its container is whole.
  const std::string x264 = fixtures::write_x264_422_video(d);
  const std::string overwritten = fixtures::write_overwritten_slice_video(d, 0);
  ASSERT_FALSE(overwritten.empty());
  std::vector<fs::path> damaged = {overwritten};
  if (!x264.empty()) damaged.push_back(x264);  // else this machine's x264 writes a file that decodes
  Json refused = import_files_task(damaged, {}, shared, engine_prober());
  EXPECT_TRUE(refused["media"].empty()) << refused.dump();
  ASSERT_EQ(refused["skipped"].size(), damaged.size()) << refused.dump();
  for (const Json& row : refused["skipped"])
    EXPECT_EQ(row["why"], "This computer can't read it. It may be damaged, or a kind of video it has no reader for.");
  EXPECT_FALSE(shared.added.contains(damaged[0]));
  // A picture too large to read is refused at the door with the reader's own sentence, whatever
  // its kind: a PNG, a plain JPEG of 17 KB whose header says 60000 x 60000.
  const std::string absurd = impossible_png();
  ASSERT_EQ(absurd.size(), 71u);
  testing::write_file(dir / "absurd.png", absurd);
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240 -q:v 3 -frames:v 1 '" + d + "/photo.jpg'").c_str()), 0);
  std::string jpeg = testing::read_file(dir / "photo.jpg");
  const std::size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  jpeg.replace(sof + 5, 4, std::string{'\xEA', '\x60', '\xEA', '\x60'});  // 60000 x 60000
  testing::write_file(dir / "lying.jpg", jpeg);
  Json huge = import_files_task({dir / "absurd.png", dir / "lying.jpg"}, {}, shared, engine_prober());
  ASSERT_EQ(huge["skipped"].size(), 2u) << huge.dump();
  EXPECT_EQ(huge["skipped"][0]["why"],
            "absurd.png is too large a picture to read (100000 x 100000 pixels). Make it smaller, or take it out of the "
            "project.");
  EXPECT_EQ(huge["skipped"][1]["why"],
            "lying.jpg is too large a picture to read (60000 x 60000 pixels). Make it smaller, or take it out of the "
            "project.");
  // A clip with one damaged picture comes in (the picture before it stands in for it); one half of
  // whose data is noise from near its start does not.
  const std::string onebad = fixtures::write_refused_picture_video(d, "onebad.mp4", 320, 180, 5.07);
  ASSERT_FALSE(onebad.empty());
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x180:r=30:d=4 -f lavfi -i sine=d=4 -c:v libx264 "
                         "-c:a aac -shortest '" + d + "/whole.mp4'").c_str()), 0);
  const std::string noise = fixtures::write_half_noise_copy(d + "/whole.mp4", d + "/damaged_noise.mp4", 4000);
  ASSERT_FALSE(noise.empty());
  Json kept = import_files_task({onebad, noise}, {}, shared, engine_prober());
  ASSERT_EQ(kept["media"].size(), 1u) << kept.dump();
  EXPECT_EQ(kept["media"][0]["name"], "onebad.mp4");
  ASSERT_EQ(kept["skipped"].size(), 1u);
  EXPECT_EQ(kept["skipped"][0]["name"], "damaged_noise.mp4");
  EXPECT_EQ(kept["skipped"][0]["why"],
            "This computer can't read it. It may be damaged, or a kind of video it has no reader for.");
}

// Pictures the web view can't decode, animated ones, or past 4096 pixels, are shown from a copy
// the picture reader made, kept under the file's media key; the others from the file itself.
TEST(PictureCopies, BigAndUndecodablePicturesAreShownFromACopy) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  testing::TempDir dir;
  const std::string d = dir.path().native();
  const std::string make =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48 -frames:v 1 '" + d + "/small.png' && "
      "ffmpeg -v error -y -f lavfi -i color=c=red:size=4200x30 -frames:v 1 '" + d + "/wide 50%.png' && "
      "ffmpeg -v error -y -f lavfi -i color=c=red:size=30x4200 -frames:v 1 '" + d + "/tall.jpg' && "
      "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48 -frames:v 1 -pix_fmt rgb24 '" + d + "/scan.tif' && "
      "ffmpeg -v error -y -f lavfi -i color=c=blue@0.5:size=32x16,format=rgba -frames:v 1 -pix_fmt rgba '" + d +
      "/see-through.tiff' && "
      // Two frames of 0.5 s, red over blue then upside down; a still GIF and WebP of one frame.
      "ffmpeg -v error -y -f lavfi -i color=c=red:size=64x24 -f lavfi -i color=c=blue:size=64x24 -filter_complex "
      "'[0][1]vstack' -frames:v 1 '" + d + "/f1.png' && ffmpeg -v error -y -i '" + d + "/f1.png' -vf vflip '" + d + "/f2.png' && "
      "ffmpeg -v error -y -framerate 2 -i '" + d + "/f%d.png' -loop 0 '" + d + "/moving.gif' && "
      "ffmpeg -v error -y -framerate 2 -i '" + d + "/f%d.png' -c:v libwebp_anim -lossless 1 -loop 0 '" + d + "/moving.webp' && "
      "ffmpeg -v error -y -framerate 2 -i '" + d + "/f%d.png' -plays 0 -f apng '" + d + "/moving.apng.png' && "
      "ffmpeg -v error -y -i '" + d + "/f1.png' '" + d + "/still.gif' && "
      "ffmpeg -v error -y -i '" + d + "/f1.png' -c:v libwebp '" + d + "/still.webp'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  Picture phone;
  phone.width = 48;
  phone.height = 32;
  phone.stride = 4 * 48;
  phone.bytes.assign(phone.stride * phone.height, 200);
  phone.opaque = true;
  const bool heic = testing::write_heic_fixture(d + "/phone.heic", phone, 1, {});
  FennShared shared(dir / "cache");
  struct Case {
    const char* name;
    const char* copy;  // the copy's ending, or none: the file itself
    uint32_t w, h;     // the copy's size
  } cases[] = {
      {"small.png", nullptr, 0, 0},
      {"wide 50%.png", ".jpg", 4096, 29},
      {"tall.jpg", ".jpg", 29, 4096},
      {"scan.tif", ".jpg", 64, 48},
      {"see-through.tiff", ".png", 32, 16},
      {"phone.heic", ".jpg", 48, 32},
      {"moving.gif", ".jpg", 64, 48},
      {"moving.webp", ".jpg", 64, 48},
      {"moving.apng.png", ".jpg", 64, 48},
      {"still.gif", nullptr, 0, 0},
      {"still.webp", nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    if (!heic && std::string_view(c.name) == "phone.heic") continue;  // no HEIF encoder here
    const fs::path file = dir / c.name;
    shared.added.add(file);
    auto url = page_url_for_media(shared, file);
    ASSERT_TRUE(url.ok()) << c.name << ": " << url.error().message;
    const fs::path canonical = fs::canonical(file);
    if (!c.copy) {
      EXPECT_EQ(*url, page_address(canonical)) << c.name;
      continue;
    }
    const fs::path copy = dir / "cache/pictures" / (*media_cache_key(canonical) + c.copy);
    EXPECT_EQ(*url, page_address(copy)) << c.name;
    auto picture = read_picture(copy.string());
    ASSERT_TRUE(picture.ok()) << c.name;
    EXPECT_EQ(picture->width, c.w) << c.name;
    EXPECT_EQ(picture->height, c.h) << c.name;
    EXPECT_EQ(picture->opaque, std::string_view(c.copy) == ".jpg") << c.name;
    if (!picture->opaque) {
      EXPECT_NEAR(picture->bytes[3], 128, 1) << c.name;
    }
    if (std::string_view(c.name).starts_with("moving")) {
      // The first frame, as the engine reads it: red at the top, blue at the bottom.
      const uint8_t* top = picture->bytes.data() + 4 * picture->stride;
      const uint8_t* bottom = picture->bytes.data() + (picture->height - 4) * picture->stride;
      EXPECT_TRUE(top[2] > 180 && top[0] < 80 && bottom[0] > 180 && bottom[2] < 80)
          << c.name << ": " << int(top[2]) << "," << int(top[0]) << " " << int(bottom[2]) << "," << int(bottom[0]);
    }
  }

  // Asked again: the same copy, not made again; a changed file gets a copy of its own.
  const fs::path wide = dir / "wide 50%.png";
  const fs::path first = dir / "cache/pictures" / (*media_cache_key(fs::canonical(wide)) + ".jpg");
  struct stat before {}, after {};
  ASSERT_EQ(::stat(first.c_str(), &before), 0);
  EXPECT_EQ(*page_url_for_media(shared, wide), page_address(first));
  ASSERT_EQ(::stat(first.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i color=c=green:size=5000x40 -frames:v 1 '" + wide.string() + "'").c_str()), 0);
  auto changed = page_url_for_media(shared, wide);
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(*changed, page_address(first));
  auto green = read_picture((dir / "cache/pictures" / (*media_cache_key(fs::canonical(wide)) + ".jpg")).string());
  ASSERT_TRUE(green.ok());
  EXPECT_EQ(green->width, 4096u);
  EXPECT_GT(green->bytes[1], 100);  // G of the first pixel
  EXPECT_LT(green->bytes[2], 60);   // R

  // A file that is no picture under a picture's ending is given as it is (the page says it
  // can't be shown); the tidy keeps a fresh copy.
  testing::write_file(dir / "fake.png", "not a picture");
  shared.added.add(dir / "fake.png");
  EXPECT_EQ(*page_url_for_media(shared, dir / "fake.png"), page_address(fs::canonical(dir / "fake.png")));
  tidy_caches(shared.cache_base, shared.shown, std::chrono::system_clock::now());
  EXPECT_TRUE(fs::exists(first));
}

// The BGRA pixel at (x, y) of the frame nearest 0.5 s, through the engine's reader.
std::array<int, 3> rgb_at(const fs::path& file, uint32_t x, uint32_t y) {
  auto reader = VideoReader::open(file.string(), 1000, 1000, std::nullopt, 0.5);
  EXPECT_TRUE(reader.ok()) << file;
  if (!reader.ok()) return {-1, -1, -1};
  auto frame = (*reader)->next();
  EXPECT_TRUE(frame.ok() && frame->has_value()) << file;
  if (!frame.ok() || !frame->has_value()) return {-1, -1, -1};
  const Picture& p = (*frame)->picture;
  const uint8_t* px = p.bytes.data() + y * p.stride + 4 * x;
  return {px[2], px[1], px[0]};
}

// The web view's player stretches full-range levels a second time: such a video, as some phones
// and cameras that write JPEG frames make it, is shown from a copy in limited range with the
// colours the engine reads; a limited-range one, BT.601 or BT.709, is shown from the file.
TEST(VideoCopies, FullRangeVideosAreShownFromACopyInTheEnginesColours) {
  TempDir dir;
  const std::string d = dir.path().native();
  const std::string patches =
      "-f lavfi -i color=c=0x1E1E1E:size=32x32:rate=25:duration=0.8 -f lavfi -i color=c=0xDCDCDC:size=32x32:rate=25:duration=0.8 "
      "-f lavfi -i color=c=0xC82828:size=32x32:rate=25:duration=0.8 -filter_complex '[0][1][2]hstack=3,";
  const std::string make =
      "ffmpeg -v error -y " + patches + "scale=out_color_matrix=bt709:out_range=full,format=yuvj420p' -c:v libx264 "
      "-color_range pc -colorspace bt709 -color_primaries bt709 -color_trc bt709 '" + d + "/full.mp4' && "
      "ffmpeg -v error -y " + patches + "scale=out_color_matrix=bt601:out_range=full,format=yuvj422p' -c:v mjpeg -q:v 2 '" + d +
      "/camera.mov' && "
      "ffmpeg -v error -y " + patches + "scale=out_color_matrix=bt601:out_range=limited,format=yuv420p' -c:v libx264 "
      "-color_range tv -colorspace smpte170m '" + d + "/sd.mp4' && "
      "ffmpeg -v error -y " + patches + "format=yuv420p' -c:v libx264 '" + d + "/plain.mp4'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  FennShared shared(dir / "cache");
  for (const char* name : {"full.mp4", "camera.mov", "sd.mp4", "plain.mp4"}) {
    const fs::path file = dir / name;
    const fs::path canonical = fs::canonical(file);
    const bool full = std::string_view(name) == "full.mp4" || std::string_view(name) == "camera.mov";
    EXPECT_EQ(needs_video_copy(canonical), full) << name;
    shared.added.add(file);
    // Until its copy is made the page plays the file itself and is told its levels are full.
    auto first = page_media_for(shared, file);
    ASSERT_TRUE(first.ok()) << name;
    EXPECT_EQ(first->url, page_address(canonical)) << name;
    EXPECT_EQ(first->full_range, full) << name;
    shared.videos.wait_idle();
    const fs::path copy = dir / "cache/videos" / (*media_cache_key(canonical) + ".mp4");
    auto second = page_media_for(shared, file);
    ASSERT_TRUE(second.ok()) << name;
    EXPECT_EQ(second->url, page_address(full ? copy : canonical)) << name;
    EXPECT_FALSE(second->full_range) << name;
    if (!full) continue;
    EXPECT_FALSE(needs_video_copy(copy)) << name;
    for (uint32_t x : {16u, 48u, 80u}) {
      const auto want = rgb_at(file, x, 16);
      const auto got = rgb_at(copy, x, 16);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 3) << name << " x " << x << " channel " << c;
    }
    EXPECT_NEAR(rgb_at(copy, 16, 16)[1], 30, 3) << name;   // the dark patch, not the stretched 17
    EXPECT_NEAR(rgb_at(copy, 48, 16)[1], 220, 3) << name;  // the light one, not 238
  }
}

// An HLG video is shown from a copy in the engine's own colours once it is made, and from the
// file itself until then; an SDR video is shown from the file and gets no copy.
TEST(VideoCopies, HdrVideosAreShownFromAToneMappedCopyOnceMade) {
  if (std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx265") != 0) GTEST_SKIP() << "no x265";
  TempDir dir;
  const std::string d = dir.path().native();
  // A red (200, 40, 40) and a grey (220) half with a tone, turned into HLG in BT.2020 (SDR
  // white at 100 cd/m2), and as they are in BT.709.
  const std::string patches =
      "-f lavfi -i color=c=0xC82828:size=32x32:rate=25:duration=1.2 "
      "-f lavfi -i color=c=0xDCDCDC:size=32x32:rate=25:duration=1.2 -f lavfi -i sine=duration=1.2 ";
  const std::string make =
      "ffmpeg -v error -y " + patches +
      "-filter_complex '[0][1]hstack,format=gbrpf32le,zscale=tin=iec61966-2-1:pin=bt709:min=gbr:rin=full:"
      "t=arib-std-b67:p=bt2020:m=bt2020nc:r=tv:npl=100,format=yuv420p10le' "
      "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p10le -color_primaries bt2020 "
      "-color_trc arib-std-b67 -colorspace bt2020nc -c:a aac '" + d + "/hlg 50%.mp4' && "
      "ffmpeg -v error -y " + patches + "-filter_complex '[0][1]hstack' -c:v libx264 -pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 "
      "-colorspace bt709 -c:a aac '" + d + "/sdr.mp4'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  FennShared shared(dir / "cache");
  std::vector<std::string> told;
  shared.videos.on_ready([&](const std::string& asked) { told.push_back(asked); });

  const fs::path hlg = dir / "hlg 50%.mp4";
  const fs::path canonical = fs::canonical(hlg);
  EXPECT_TRUE(needs_video_copy(canonical));
  shared.added.add(hlg);
  auto first = page_media_for(shared, hlg);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first->url, page_address(canonical));
  EXPECT_FALSE(first->full_range);  // limited range: only its colours wait for the copy
  shared.videos.wait_idle();
  EXPECT_EQ(told, std::vector<std::string>{hlg.string()});
  EXPECT_FALSE(video_copy_pending(shared, hlg));  // made: no longer on its way
  const fs::path copy = dir / "cache/videos" / (*media_cache_key(canonical) + ".mp4");
  auto second = page_url_for_media(shared, hlg);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, page_address(copy));
  EXPECT_FALSE(fs::exists(dir / "cache/videos" / (*media_cache_key(canonical) + ".part.mp4")));  // no part left

  // Same size, rate, length and sound; SDR; and the colours the engine reads from the original.
  auto info = probe_av(copy.string());
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->w, 64u);
  EXPECT_EQ(info->h, 32u);
  EXPECT_DOUBLE_EQ(info->fps, 25.0);
  EXPECT_NEAR(info->dur, 1.2, 0.05);
  EXPECT_TRUE(info->sound);
  EXPECT_FALSE(needs_video_copy(copy));
  for (uint32_t x : {10u, 50u}) {
    const auto want = rgb_at(hlg, x, 16);
    const auto got = rgb_at(copy, x, 16);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 4) << "x " << x << " channel " << c;
  }
  EXPECT_NEAR(rgb_at(copy, 10, 16)[0], 145, 5);  // the red patch, not the washed-out 108
  EXPECT_NEAR(rgb_at(copy, 10, 16)[1], 26, 5);
  EXPECT_NEAR(rgb_at(copy, 50, 16)[1], 159, 5);  // the grey, not 143

  // A phone's turned clip: the copy is upright at the size a person sees.
  const fs::path turned = dir / "turned.mp4";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + hlg.string() + "' -c copy -metadata:s:v:0 rotate=90 '" +
                         turned.string() + "'").c_str()), 0);
  shared.added.add(turned);
  EXPECT_EQ(*page_url_for_media(shared, turned), page_address(fs::canonical(turned)));
  shared.videos.wait_idle();
  auto upright = probe_av((dir / "cache/videos" / (*media_cache_key(fs::canonical(turned)) + ".mp4")).string());
  ASSERT_TRUE(upright.ok());
  EXPECT_EQ(upright->w, 32u);
  EXPECT_EQ(upright->h, 64u);
  told.pop_back();

  // An SDR video: the file itself, and nothing is made.
  const fs::path sdr = dir / "sdr.mp4";
  EXPECT_FALSE(needs_video_copy(fs::canonical(sdr)));
  shared.added.add(sdr);
  EXPECT_EQ(*page_url_for_media(shared, sdr), page_address(fs::canonical(sdr)));
  shared.videos.wait_idle();
  EXPECT_EQ(told.size(), 1u);

  // A changed file gets a copy of its own; after the stop nothing more is made.
  ASSERT_EQ(std::system(("touch -d '2020-01-01' '" + hlg.string() + "'").c_str()), 0);
  EXPECT_EQ(*page_url_for_media(shared, hlg), page_address(canonical));
  shared.videos.wait_idle();
  const fs::path changed = dir / "cache/videos" / (*media_cache_key(canonical) + ".mp4");
  EXPECT_NE(changed, copy);
  EXPECT_EQ(*page_url_for_media(shared, hlg), page_address(changed));
  StopFlag quitting;
  quitting.set();
  EXPECT_EQ(write_sdr_copy(hlg.string(), (dir / "stopped.mp4").string(), quitting).error(), EngineError::stopped());
  shared.videos.stop();
  ASSERT_EQ(std::system(("touch -d '2021-01-01' '" + hlg.string() + "'").c_str()), 0);
  EXPECT_EQ(*page_url_for_media(shared, hlg), page_address(canonical));
  EXPECT_FALSE(video_copy_pending(shared, hlg));  // stopped: none will come
  shared.videos.wait_idle();
  EXPECT_EQ(told.size(), 2u);
}

// A copy is made for a preview that is drawn smaller than 1080p: a larger video's copy has 1080
// pixels on its shorter side, upright either way round.
TEST(VideoCopies, ALargeVideosCopyHas1080PixelsOnItsShorterSide) {
  TempDir dir;
  const std::string d = dir.path().native();
  const std::string make =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=2400x1200:rate=25:duration=0.2 -c:v libx264 -preset ultrafast '" + d +
      "/wide.mp4' && ffmpeg -v error -y -i '" + d + "/wide.mp4' -c copy -metadata:s:v:0 rotate=90 '" + d + "/turned.mp4'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  struct Case {
    const char* name;
    uint32_t w, h;
  } cases[] = {{"wide.mp4", 2160, 1080}, {"turned.mp4", 1080, 2160}};
  for (const Case& c : cases) {
    const fs::path copy = dir / (std::string("copy-") + c.name);
    ASSERT_TRUE(write_sdr_copy((dir / c.name).string(), copy.string(), std::nullopt).ok()) << c.name;
    auto info = probe_av(copy.string());
    ASSERT_TRUE(info.ok()) << c.name;
    EXPECT_EQ(info->w, c.w) << c.name;
    EXPECT_EQ(info->h, c.h) << c.name;
    EXPECT_NEAR(info->dur, 0.2, 0.05) << c.name;
  }
}

}  // namespace
}  // namespace fenn
