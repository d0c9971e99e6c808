#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "fenn-app/files/caches.h"
#include "fenn-app/files/folder_entries.h"
#include "fenn-app/files/shared.h"
#include "fenn-app/files/siphash.h"
#include "fenn-app/tests/temp_dir.h"

namespace fenn {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

TEST(SipHash, MatchesReferenceVectors) {
  // SipHash-2-4 reference vector (key 00..0f, empty message), and SipHash-1-3 with zero keys
  // as two independent libraries compute it.
  SipHasher h24(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4);
  EXPECT_EQ(h24.finish(), 0x726fdb47dd0e0e31ULL);
  SipHasher h13(0, 0);
  h13.write("abc");
  EXPECT_EQ(h13.finish(), 0xc03bc3a0042630f2ULL);
  SipHasher split(0, 0);  // the stream, not its chunks, decides
  split.write("a");
  split.write("bc");
  EXPECT_EQ(split.finish(), 0xc03bc3a0042630f2ULL);
}

TEST(PathHash, EqualsThePathHashOfTheReference) {
  struct Case {
    const char* path;
    uint64_t hash;
  } cases[] = {
      {"/home/ann/Videos/My clip.mp4", 0xe380e10b3f9506d5ULL},
      {"/a/./b//c/", 0xda512403de630c20ULL},
      {"./x", 0xc5212264490d4d2aULL},
      {"/", 0xbd60acb658c79e45ULL},
      {"relative/a.mp4", 0x4b2a716b8d6dab16ULL},
      {"/tmp/\xc3\xa9 \xc3\xbc.m4v", 0x13ba9fe0075db812ULL},
      {"/a/.hidden/./.", 0x48b5a4b554a2edde},
      {"a\\b/c", 0xecc5744aa21d38c9ULL},  // a backslash is a name byte on Linux
  };
  for (const auto& c : cases) EXPECT_EQ(path_hash(c.path), c.hash) << c.path;
}

TEST(MediaCacheKey, HashSizeAndTimeInHex) {
  TempDir dir;
  const fs::path f = dir / "clip.mp4";
  testing::write_file(f, std::string(2050604, 'x'));
  testing::set_mtime(f, 1700000000, 123456789);
  const std::string expected = fmt::format("{:016x}-1f4a2c-{:x}", path_hash(f.native()), 1700000000123ULL);
  EXPECT_EQ(media_cache_key(f), expected);
  testing::set_mtime(f, -86400);  // before 1970
  EXPECT_EQ(media_cache_key(f), fmt::format("{:016x}-1f4a2c-0", path_hash(f.native())));
  EXPECT_FALSE(media_cache_key(dir / "gone.mp4"));
}

TEST(CacheFiles, LayoutAndAtomicWrite) {
  TempDir dir;
  EXPECT_EQ(frames_cache_file(dir.path(), "k", 64, 1.2344), dir / "frames/k/64-1234.jpg");
  EXPECT_EQ(frames_cache_file(dir.path(), "k", 32, 1.2336), dir / "frames/k/32-1234.jpg");
  EXPECT_EQ(frames_cache_file(dir.path(), "k", 64, 0.0005), dir / "frames/k/64-1.jpg");  // half away from zero
  EXPECT_EQ(frames_cache_file(dir.path(), "k", 64, -3), dir / "frames/k/64-0.jpg");
  // Huge times never fall back to the name of second 0: past 2^64 ms they share the largest name.
  EXPECT_EQ(frames_cache_file(dir.path(), "k", 64, 1.8e16), dir / "frames/k/64-18000000000000000000.jpg");
  for (double huge : {1.9e16, 1e300, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(frames_cache_file(dir.path(), "k", 64, huge), dir / "frames/k/64-18446744073709551615.jpg") << huge;
  }
  EXPECT_EQ(wave_cache_file(dir.path(), "k", 50), dir / "wave/k-50.bin");
  write_cache_file(dir / "wave/k-50.bin", "peaks");
  EXPECT_EQ(testing::read_file(dir / "wave/k-50.bin"), "peaks");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "wave"), fs::directory_iterator()), 1);  // no temp left
  // A cache that can't be written is no failure.
  testing::write_file(dir / "blocker", "");
  write_cache_file(dir / "blocker/x.bin", "y");
}

TEST(TidyCaches, RemovesWhatIsOlderThan30DaysAndEmptiesShown) {
  TempDir dir;
  const fs::path base = dir / "ostra-fenn";
  const int64_t now = 1800000000;
  const int64_t day30 = 2592000;
  struct Entry {
    const char* path;
    int64_t age_s;  // negative: in the future
    bool stays;
  } entries[] = {
      {"wave/exact-50.bin", day30, true},
      {"wave/older-50.bin", day30 + 1, false},
      {"wave/future-50.bin", -3600, true},
      {"wave/fresh-50.bin", 60, true},
      {"frames/oldkey", day30 + 10, false},
      {"frames/newkey", 10, true},
      {"videos/old.mp4", day30 + 1, false},
      {"videos/new.mp4", 60, true},
      // A video's colour answer stays while anything it names does, however old it is.
      {"videos/newkey.colour", day30 + 1, true},
      {"frames/hdrkey-hdr", 10, true},
      {"videos/hdrkey.colour", day30 + 1, true},
      {"videos/new.colour", day30 + 1, true},
      {"videos/oldkey.colour", day30 + 1, false},
      {"videos/old.colour", day30 + 1, false},
      {"videos/fresh.colour", 60, true},
  };
  for (const auto& e : entries) {
    const fs::path p = base / e.path;
    if (std::string(e.path).starts_with("frames/")) {
      testing::write_file(p / "64-0.jpg", "j");
    } else {
      testing::write_file(p, "w");
    }
    testing::set_mtime(p, now - e.age_s);
  }
  // An old link in frames/ to a folder outside the cache goes as a link; its target stays.
  testing::write_file(dir / "outside/keep.txt", "k");
  fs::create_directory_symlink(dir / "outside", base / "frames/link");
  testing::set_mtime(base / "frames/link", now - day30 - 5);
  testing::write_file(base / "shown/abc.mp4", "s");

  ShownGate gate;
  tidy_caches(base, gate, std::chrono::system_clock::time_point{std::chrono::seconds(now)});
  for (const auto& e : entries) EXPECT_EQ(fs::exists(base / e.path), e.stays) << e.path;
  EXPECT_FALSE(fs::exists(base / "shown"));
  EXPECT_FALSE(fs::is_symlink(base / "frames/link"));
  EXPECT_TRUE(fs::exists(dir / "outside/keep.txt"));

  // No cache base at all: nothing happens.
  ShownGate gate2;
  tidy_caches(dir / "none", gate2, std::chrono::system_clock::now());
  EXPECT_FALSE(fs::exists(dir / "none"));
}

int folder_reads = 0;
// Every other read of a folder fails before it reads anything, as a flaky network share does.
dirent* every_other_read_fails(DIR* dir) {
  if (++folder_reads % 2 == 1) {
    errno = EIO;
    return nullptr;
  }
  return ::readdir(dir);
}

TEST(TidyCaches, PassesOverEntriesThatCantBeRead) {
  TempDir dir;
  const fs::path base = dir / "ostra-fenn";
  const int64_t old = testing::now_secs() - 40 * 86400;
  const char* old_entries[] = {"wave/a-50.bin", "wave/b-50.bin", "wave/c-50.bin", "frames/k1", "frames/k2"};
  for (const char* e : old_entries) {
    if (std::string(e).starts_with("frames/")) testing::write_file(base / e / "64-0.jpg", "j");
    else testing::write_file(base / e, "w");
    testing::set_mtime(base / e, old);
  }
  fs::create_symlink(dir / "gone", base / "wave/dangling-50.bin");  // its target can't be read
  testing::set_mtime(base / "wave/dangling-50.bin", old);

  struct Restore {
    ~Restore() { read_folder_entry = ::readdir; }
  } restore;
  read_folder_entry = every_other_read_fails;
  ShownGate gate;
  tidy_caches(base, gate, std::chrono::system_clock::now());
  EXPECT_TRUE(fs::is_empty(base / "wave"));
  EXPECT_TRUE(fs::is_empty(base / "frames"));
  EXPECT_GT(folder_reads, 8);
}

}  // namespace
}  // namespace fenn
