/*
 * Runs import_lut_task on real files in a temporary folder and compares what it answers: the text
 * it read, or one sentence saying why not. A table covers names, kinds of file and odd content,
 * and a second test probes both sides of the size limit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fenn-app/lut/lut.h"
#include "fenn-app/tests/temp_dir.h"

namespace fenn {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Folds both outcomes into one string. The "text:" prefix keeps the success of an empty file apart
// from an error message.
std::string answer(const fs::path& p) {
  auto r = import_lut_task(p);
  return r.ok() ? "text:" + (*r)["text"].get<std::string>() : r.error().message;
}

TEST(ImportLut, AnswersTheFourSentences) {
  TempDir dir;
  testing::write_file(dir / "look.cube", "TITLE \"x\"\nLUT_3D_SIZE 2\n");
  testing::write_file(dir / "LOOK.CUBE", "");
  testing::write_file(dir / "latin.cube", "caf\xe9");
  // The explicit length 3 keeps the NUL and the b; built from the literal alone, the string would
  // end after the a.
  testing::write_file(dir / "nul.cube", std::string("a\0b", 3));
  for (const char* n : {".cube", "look.cubes", "look.cube.txt", "look"}) testing::write_file(dir / n, "x");
  fs::create_directory(dir / "folder.cube");
  ::mkfifo((dir / "pipe.cube").c_str(), 0600);

  struct Case {
    const char* name;
    std::string expect;
  } cases[] = {
      {"look.cube", "text:TITLE \"x\"\nLUT_3D_SIZE 2\n"},
      {"LOOK.CUBE", "text:"},
      {"latin.cube", "text:caf\xEF\xBF\xBD"},
      {"nul.cube", "That file isn't a .cube text file."},
      {".cube", "Pick a .cube file."},
      {"look.cubes", "Pick a .cube file."},
      {"look.cube.txt", "Pick a .cube file."},
      {"look", "Pick a .cube file."},
      {"gone.cube", "That file couldn't be read."},
      {"folder.cube", "That file couldn't be read."},
      {"pipe.cube", "Pick a .cube file."},  // answered at once: no wait for a writer
  };
  for (const auto& c : cases) EXPECT_EQ(answer(dir / c.name), c.expect) << c.name;
  auto named = import_lut_task(dir / "LOOK.CUBE");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->dump(), R"({"name":"LOOK.CUBE","text":""})");
}

TEST(ImportLut, SizeLimitIs64MiB) {
  TempDir dir;
  testing::write_file(dir / "big.cube", std::string(kLutMostBytes, ' '));
  auto at_limit = import_lut_task(dir / "big.cube");
  ASSERT_TRUE(at_limit.ok());
  // get_ref compares the size without copying the whole text once more.
  EXPECT_EQ((*at_limit)["text"].get_ref<const std::string&>().size(), kLutMostBytes);
  ::truncate((dir / "big.cube").c_str(), kLutMostBytes + 1);
  // The file has just been grown by one byte, so the limit is inclusive: kLutMostBytes passes and
  // one more is refused.
  EXPECT_EQ(answer(dir / "big.cube"), "That .cube file is too big.");
}

}  // namespace
}  // namespace fenn
