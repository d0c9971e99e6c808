// Errors, names, orientation, NV12 and the size rules: no media library involved.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <random>

#include <gtest/gtest.h>

#include "fenn-engine/io/error.h"
#include "fenn-engine/io/files.h"
#include "fenn-engine/io/nv12.h"
#include "fenn-engine/io/orient.h"
#include "fenn-engine/io/picture_reader.h"
#include "fenn-engine/io/probe.h"
#include "fenn-engine/io/video_reader.h"
#include "fenn-engine/tests/io/helpers.h"

namespace fenn {
namespace {

// Checks exact results of error texts, file-name rules, pixel reordering, colour conversion and
// size arithmetic, with inputs built in memory or in a temporary folder. Expected values come
// either from tables of cases or from a plain second calculation that visits pixels one at a time.
// The colour conversion is tested in layers: the single-call form is held to written-out formulas,
// then its bytes become the reference for the form split into bands. Random pictures use fixed
// seeds, so a failure repeats. The tests share no state and can run in any order; one of them
// forks, because it lowers a limit of its whole process.
TEST(EngineErrors, DisplayTexts) {
  EXPECT_EQ(EngineError::stopped().display(), "Stopped.");
  EXPECT_EQ(EngineError::missing("a.mp4").display(),
            "a.mp4 is not where it was. Find it again, or take it out of the project.");
  EXPECT_EQ(EngineError::cant_read("a.mp4").display(), "This computer can't read a.mp4.");
  EXPECT_EQ(EngineError::full().display(), "There is not enough free space on the disk.");
  EXPECT_EQ(EngineError::project("The box makes no sense.").display(), "The box makes no sense.");
  const EngineError sys = EngineError::system(step::reading_video, "Invalid data (error -1094995529)");
  EXPECT_EQ(sys.display(), "Something went wrong while reading a video.");
  EXPECT_EQ(sys.debug(), R"x(System { what: "reading a video", detail: "Invalid data (error -1094995529)" })x");
}

TEST(EngineErrors, FileNamesInMessages) {
  struct Case {
    const char* path;
    const char* name;
  };
  // The last component is the name, with a trailing slash dropped. Where there is no usable one
  // ("/" or a path ending in ".."), the whole path is returned. A byte that is not valid UTF-8
  // becomes U+FFFD, the three bytes EF BF BD, so the message stays valid text.
  for (const Case& c : {Case{"/home/a/clip.mp4", "clip.mp4"}, Case{"/home/a/folder/", "folder"}, Case{"clip.mp4", "clip.mp4"},
                        Case{"/", "/"}, Case{"/home/..", "/home/.."}, Case{"/x/bad\xff.mp4", "bad\xEF\xBF\xBD.mp4"}}) {
    EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
  }
}

TEST(EngineErrors, RequireFileAndIoErrors) {
  test::TempDir dir;
  test::write_bytes(dir.file("f.bin"), {1, 2, 3});
  std::filesystem::create_directory(dir.file("sub"));
  EXPECT_TRUE(require_file(dir.file("f.bin")).ok());
  // A folder exists but is not a file, so it gives the same error as a path that leads nowhere,
  // carrying only the last component and not the temporary folder's path.
  auto folder = require_file(dir.file("sub"));
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), EngineError::missing("sub"));
  auto gone = require_file(dir.file("gone.mp4"));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), EngineError::missing("gone.mp4"));

  // A used-up quota (EDQUOT) is reported like a full disk; other codes, as EACCES below, become a
  // system error whose detail keeps the system's text and number.
  EXPECT_EQ(io_error_to_engine(ENOSPC), EngineError::full());
  EXPECT_EQ(io_error_to_engine(EDQUOT), EngineError::full());
  const EngineError denied = io_error_to_engine(EACCES);
  EXPECT_EQ(denied.display(), "Something went wrong while saving the video.");
  EXPECT_EQ(denied.detail, std::string(std::strerror(EACCES)) + " (os error 13)");

  const EngineError sys = EngineError::system(step::writing_video, "x");
  // The flag turns a system error into the HEVC advice, but a full disk passes through unchanged
  // even with the flag set, since choosing another codec would not help there.
  EXPECT_EQ(encoder_start_error(false, sys).display(), "Something went wrong while starting the video encoder.");
  EXPECT_EQ(encoder_start_error(true, sys).display(), "This computer can't make HEVC videos. Choose H.264 instead.");
  EXPECT_EQ(encoder_start_error(true, EngineError::full()), EngineError::full());
}

TEST(Endings, AvEndingsByLastComponent) {
  struct Case {
    const char* path;
    bool av;
  };
  // Case is ignored and only the final ending counts: "a.tar.m2ts" passes, "x.mp4.png" does not. A
  // leading dot alone makes no ending, so ".mp4" fails. Unlike file_name_of, a trailing slash is
  // not dropped here: "dir.mp4/" has no ending.
  for (const Case& c : {Case{"a/clip.MP4", true}, Case{"song.Flac", true}, Case{"photo.JPG", false}, Case{".mp4", false},
                        Case{"dir.mp4/", false}, Case{"noending", false}, Case{"a.tar.m2ts", true}, Case{"x.mp4.png", false},
                        Case{"..", false}, Case{"a/b.amr", true}}) {
    EXPECT_EQ(is_av_extension(c.path), c.av) << c.path;
  }
}

// A w x h picture whose pixel (x, y) holds x in blue, y in green and 7 in alpha.
std::vector<std::uint8_t> coords(std::uint32_t w, std::uint32_t h) {
  // Starting from a size_t 4 keeps the whole product in size_t instead of 32 bits.
  std::vector<std::uint8_t> b(std::size_t{4} * w * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &b[(std::size_t{y} * w + x) * 4];
      // Coordinates are cut to eight bits, so each pixel is told apart only while w and h are at
      // most 256.
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 0, p[3] = 7;
    }
  return b;
}

TEST(Orientation, EveryOrientationTakesTheTabledSourcePixel) {
  // Unequal sides make a forgotten width and height swap show up.
  const std::uint32_t w = 5, h = 3;
  const auto src = coords(w, h);
  // Into new memory, and over the stale bytes of a reused buffer; with the alpha kept or made opaque.
  for (std::uint16_t o = 0; o <= 9; ++o) {
    for (auto [reused, force] : {std::pair{false, ForceOpaque::No}, std::pair{true, ForceOpaque::No},
                                 std::pair{false, ForceOpaque::Yes}, std::pair{true, ForceOpaque::Yes}}) {
      std::vector<std::uint8_t> old;
      // 0xEE differs from every value expected below (0 to 4, 7 and 255), so a byte left unwritten
      // in the reused buffer fails the test.
      if (reused) old.assign(std::size_t{4} * w * h, 0xEE);
      auto out = copy_oriented(src.data(), src.size(), 0, 4 * w, w, h, o, force, std::move(old));
      ASSERT_TRUE(out.has_value());
      ASSERT_EQ(out->bytes.size(), std::size_t{4} * w * h);
      ASSERT_EQ(out->width, orientation_swaps(o) ? h : w);
      for (std::uint32_t y = 0; y < out->height; ++y)
        for (std::uint32_t x = 0; x < out->width; ++x) {
          // The table goes from output pixel to source pixel. For o = 6 the output is 3 wide and 5
          // high: its (0, 0) comes from source (0, 2), the bottom-left, and its (2, 0) from source
          // (0, 0), which is a quarter turn clockwise.
          std::uint32_t sx = x, sy = y;
          switch (o) {
            case 2: sx = w - 1 - x, sy = y; break;
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;
            case 4: sx = x, sy = h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = h - 1 - x; break;
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;
            case 8: sx = w - 1 - y, sy = x; break;
            default: break;
          }
          const std::uint8_t* p = &out->bytes[(std::size_t{y} * out->width + x) * 4];
          ASSERT_EQ(p[0], sx) << "o=" << o;
          ASSERT_EQ(p[1], sy) << "o=" << o;
          ASSERT_EQ(p[2], 0) << "o=" << o;
          ASSERT_EQ(p[3], force == ForceOpaque::Yes ? 255 : 7) << "o=" << o;
        }
    }
  }
}

TEST(Orientation, FourByTwoCornersBottomUpRowsAndRefusals) {
  const auto src = coords(4, 2);
  // The arguments after the size are the byte offset of the first row and the stride: here 0 and
  // 16, for four pixels of four bytes.
  auto o6 = copy_oriented(src.data(), src.size(), 0, 16, 4, 2, 6, ForceOpaque::Yes);
  ASSERT_TRUE(o6);
  EXPECT_EQ(o6->width, 2u);
  EXPECT_EQ(o6->height, 4u);
  EXPECT_EQ(o6->bytes[0], 0);  // top-left is the source's bottom-left
  EXPECT_EQ(o6->bytes[1], 1);
  EXPECT_EQ(o6->bytes[3], 255);
  auto o8 = copy_oriented(src.data(), src.size(), 0, 16, 4, 2, 8, ForceOpaque::No);
  EXPECT_EQ(o8->bytes[0], 3);  // the source's top-right
  EXPECT_EQ(o8->bytes[1], 0);
  // Bottom-up rows: offset at the last row, negative stride; the copy starts with the top row.
  auto up = copy_oriented(src.data(), src.size(), 16, -16, 4, 2, 1, ForceOpaque::No);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->bytes[1], 1);
  EXPECT_FALSE(copy_oriented(src.data(), src.size(), 0, 12, 4, 2, 1, ForceOpaque::No));  // stride < row
  // One byte short: the second row would end at byte 32 of a 31-byte buffer.
  EXPECT_FALSE(copy_oriented(src.data(), src.size() - 1, 0, 16, 4, 2, 1, ForceOpaque::No));
  // A negative stride from offset 0 would put the second row 16 bytes before the buffer.
  EXPECT_FALSE(copy_oriented(src.data(), src.size(), 0, -16, 4, 2, 1, ForceOpaque::No));
  EXPECT_FALSE(copy_oriented(src.data(), src.size(), 0, 16, 0, 2, 1, ForceOpaque::No));
}

TEST(Orientation, FromDisplayMatrix) {
  struct Case {
    int a, b, c, d;
    std::uint16_t o;
  };
  // The last case is a 45 degree turn, which no orientation value can express, so it falls back to
  // 1.
  for (const Case& c : {Case{1, 0, 0, 1, 1}, Case{0, 1, -1, 0, 6}, Case{0, -1, 1, 0, 8}, Case{-1, 0, 0, -1, 3},
                        Case{-1, 0, 0, 1, 2}, Case{1, 0, 0, -1, 4}, Case{0, 1, 1, 0, 5}, Case{0, -1, -1, 0, 7},
                        Case{1, 1, -1, 1, 1}}) {
    // Matrix entries are 16.16 fixed point, where 65536 stands for 1.
    EXPECT_EQ(orientation_from_matrix(c.a * 65536.0, c.b * 65536.0, c.c * 65536.0, c.d * 65536.0), c.o)
        << c.a << c.b << c.c << c.d;
  }
}

Picture solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  Picture p = Picture::blank(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) test::set_px(p, x, y, r, g, b, a);
  return p;
}

TEST(Nv12, KnownColours) {
  struct Case {
    std::uint8_t r, g, b, a, y, cb, cr;
  };
  // White gives luma 235 and black 16, the limited range, and greys sit at chroma 128. The last
  // case repeats red with alpha 0 and expects the same bytes: alpha takes no part in the
  // conversion.
  for (const Case& c : {Case{255, 255, 255, 255, 235, 128, 128}, Case{0, 0, 0, 255, 16, 128, 128},
                        Case{255, 0, 0, 255, 63, 102, 240}, Case{0, 0, 255, 255, 32, 240, 118},
                        Case{255, 0, 0, 0, 63, 102, 240}}) {
    Picture p = solid(4, 2, c.r, c.g, c.b, c.a);
    // Eight pixels give eight luma bytes, but each 2 x 2 block shares one Cb and Cr pair, so two
    // blocks need four bytes.
    std::vector<std::uint8_t> y(8), ch(4);
    bgra_to_nv12(4, p, 0, y, ch);
    EXPECT_EQ(y[0], c.y);
    EXPECT_EQ(y[7], c.y);
    EXPECT_EQ(ch[0], c.cb);
    EXPECT_EQ(ch[1], c.cr);
  }
}

// Every byte against the formulas written out one pixel at a time: widths that are and are not
// a multiple of the sixteen pixels done at once, rows longer than the picture, and random pixels
// along with the corners of the colour cube.
TEST(Nv12, EveryByteFollowsTheFormulas) {
  std::mt19937 rng(11);
  // 16 is exactly one group of sixteen, 18 leaves two pixels over, 34 is two groups and two, and
  // 1080 is 67 groups and eight. The second number is the padding in bytes after each row.
  for (auto [w, pad] : {std::pair<std::uint32_t, std::uint32_t>{16, 0}, {18, 0}, {34, 12}, {642, 0}, {1080, 64}}) {
    const std::uint32_t h = 6;
    Picture p;
    p.width = w, p.height = h, p.stride = std::size_t{4} * w + pad;
    p.bytes.resize(p.stride * h);
    // Padding gets random bytes too, so a conversion that ignored the stride would give wrong
    // values.
    for (auto& b : p.bytes) b = static_cast<std::uint8_t>(rng());
    // The bits of x choose the colour: bit 0 red, bit 1 green, bit 2 blue. So x = 5 is red with
    // blue, and x from 0 to 7 meets all eight corners.
    for (std::uint32_t x = 0; x < 8 && x < w; ++x)  // the cube's corners along the first row pair
      for (std::uint32_t r = 0; r < 2; ++r) test::set_px(p, x, r, x & 1 ? 255 : 0, x & 2 ? 255 : 0, x & 4 ? 255 : 0);
    std::vector<std::uint8_t> y(std::size_t{w} * h), ch(std::size_t{w} * h / 2);
    bgra_to_nv12(w, p, 0, y, ch);
    auto px = [&](std::uint32_t x, std::uint32_t r) { return p.bytes.data() + p.stride * r + std::size_t{4} * x; };
    for (std::uint32_t r = 0; r < h; ++r)
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* q = px(x, r);
        // 1081344 is 16.5 x 65536: the luma offset of 16 plus a half for rounding. Pure red gives
        // (11966 x 255 + 1081344) >> 16 = 63, as in the table of known colours.
        ASSERT_EQ(y[std::size_t{w} * r + x], (11966 * q[2] + 40254 * q[1] + 4064 * q[0] + 1081344) >> 16)
            << w << " wide, pixel " << x << "," << r;
      }
    for (std::uint32_t r = 0; r < h / 2; ++r)
      for (std::uint32_t j = 0; j < w / 2; ++j) {
        // Sums over the block are kept whole and divided only once, at the end. They are signed
        // because some chroma weights are negative.
        int s[3] = {0, 0, 0};
        // The low bit of k picks the column and k / 2 the row, so 0 to 3 visit the 2 x 2 block.
        for (std::uint32_t k = 0; k < 4; ++k)
          for (int n = 0; n < 3; ++n) s[n] += px(2 * j + (k & 1), 2 * r + k / 2)[n];
        const std::uint8_t* c = &ch[std::size_t{w} * r + 2 * j];
        // The shift is 18 rather than 16 because the sum of four pixels still needs dividing by
        // four. 33685504 is 128.5 x 262144, the centre plus a half. The weights add up to zero, so
        // any grey gives exactly 128.
        ASSERT_EQ(c[0], (-6596 * s[2] - 22189 * s[1] + 28785 * s[0] + 33685504) >> 18) << w << " wide, block " << j;
        ASSERT_EQ(c[1], (28784 * s[2] - 26145 * s[1] - 2639 * s[0] + 33685504) >> 18) << w << " wide, block " << j;
      }
  }
}

TEST(Nv12, BandsAreCutAsSaidAndGiveTheSameBytes) {
  // Bands are cut in row pairs, since two rows share one chroma row: 1080 rows are 540 pairs, or
  // 90 for each of six bands.
  EXPECT_EQ(nv12_bands(1080, 6).bands, 6u);
  EXPECT_EQ(nv12_bands(1080, 6).pairs_per_band, 90u);
  // Sixteen threads still give only eight bands, and 540 / 8 is rounded up to 68 pairs.
  EXPECT_EQ(nv12_bands(1080, 16).bands, 8u);
  EXPECT_EQ(nv12_bands(1080, 16).pairs_per_band, 68u);  // the last band holds 540 - 7 x 68 = 64
  EXPECT_EQ(nv12_bands(1080, 0).bands, 1u);

  std::mt19937 rng(7);
  // The small sizes have fewer row pairs than some thread counts: 642 x 10 has five pairs and 2 x
  // 2 just one.
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{1080, 1920}, {642, 10}, {2, 2}}) {
    Picture p = Picture::blank(w, h);
    for (auto& b : p.bytes) b = static_cast<std::uint8_t>(rng());
    const std::size_t ys = std::size_t{w} * h, cs = ys / 2;
    std::vector<std::uint8_t> one(ys + cs), many(ys + cs, 0xAA);
    bgra_to_nv12(w, p, 0, {one.data(), ys}, {one.data() + ys, cs});
    for (unsigned threads : {1u, 3u, 6u, 8u, 16u}) {
      // Refilled before each run, so that a band left out cannot pass on the right bytes of the
      // run before.
      std::fill(many.begin(), many.end(), 0xAA);
      ASSERT_TRUE(bgra_to_nv12_parallel(w, h, p, {many.data(), ys}, {many.data() + ys, cs}, threads).ok());
      ASSERT_EQ(one, many) << w << "x" << h << " threads " << threads;
    }
  }
}

// Where no band thread can start (address space for their stacks used up), the bands run on
// the calling thread with the same bytes, and nothing is thrown out of the conversion.
TEST(Nv12, BandsWithoutThreadsRunOnTheCallingThread) {
  const std::uint32_t w = 1000, h = 600;  // above kNv12ParallelPixels
  Picture p = Picture::blank(w, h);
  std::mt19937 rng(3);
  for (auto& b : p.bytes) b = static_cast<std::uint8_t>(rng());
  const std::size_t ys = std::size_t{w} * h, cs = ys / 2;
  std::vector<std::uint8_t> one(ys + cs), many(ys + cs, 0xAA);
  bgra_to_nv12(w, p, 0, {one.data(), ys}, {one.data() + ys, cs});
  // The address space limit holds for a whole process, so it is set in a child and the test
  // program keeps its own.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Room for small allocations, none for an 8 MiB thread stack.
    long pages = 0;
    // The first number in statm is the total size of the address space, in pages.
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    // What is in use now plus 2 MiB. The picture and both outputs are allocated already, so they
    // count as in use.
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (2u << 20);
    const rlimit limit{room, room};
    // Exit code 3 means the limit could not be set up, apart from 1 for a failed or wrong
    // conversion. _exit ends the child without running the exit handlers it inherited from the
    // test program.
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    // The bytes are compared in the child, because what it writes to its copy of the output is not
    // seen by the parent; only the exit code gets back.
    const Status done = bgra_to_nv12_parallel(w, h, p, {many.data(), ys}, {many.data() + ys, cs}, 4);
    ::_exit(done.ok() && many == one ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // An exception leaving a thread would abort the child with a signal, which shows here as not
  // having exited.
  ASSERT_TRUE(WIFEXITED(status)) << "the conversion ended the process (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Sizes, ReaderOutputKeepsTheReducedRatio) {
  struct Case {
    std::uint32_t W, H, bw, bh;
    std::uint16_t o;
    Size2 out;
  };
  // 1920 x 1080 reduces to 16 x 9 and sizes are multiples of that. A 641 square box needs 41
  // steps, 656 x 369, while 640 needs exactly 40. Orientation 6 swaps the box's sides first. The
  // 1747 x 983 box gives the full source size, not the next step of 1760 x 990. An empty box still
  // gives one step, an empty source 0 x 0.
  for (const Case& c : {Case{1920, 1080, 1080, 1920, 6, {1920, 1080}}, Case{1920, 1080, 540, 960, 6, {960, 540}},
                        Case{1920, 1080, 1728, 972, 1, {1728, 972}}, Case{1920, 1080, 1747, 983, 1, {1920, 1080}},
                        Case{1920, 1080, 640, 640, 1, {640, 360}}, Case{1920, 1080, 641, 641, 1, {656, 369}},
                        Case{0, 0, 10, 10, 1, {0, 0}}, Case{1920, 1080, 0, 0, 1, {16, 9}}}) {
    EXPECT_EQ(reader_output_size(c.W, c.H, c.bw, c.bh, c.o), c.out) << c.W << "x" << c.H << " in " << c.bw << "x" << c.bh;
  }
}

TEST(Sizes, PictureLimit) {
  struct Case {
    std::uint32_t W, H;
    Size2 out;
  };
  // The longer side is held to 4096 and the other follows, rounded to nearest: 4000 x 4096 / 6000
  // = 2730.67 gives 2731. It never drops below 1: for 10000 x 1 the scaled height would be 0.41. A
  // side of exactly 4096 is left alone.
  for (const Case& c : {Case{6000, 4000, {4096, 2731}}, Case{4096, 10, {4096, 10}}, Case{4097, 1, {4096, 1}},
                        Case{10000, 1, {4096, 1}}, Case{3000, 5000, {2458, 4096}}}) {
    EXPECT_EQ(picture_size_limit(c.W, c.H), c.out) << c.W << "x" << c.H;
  }
}

}  // namespace
}  // namespace fenn
