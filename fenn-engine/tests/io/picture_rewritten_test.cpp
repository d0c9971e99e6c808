// A picture file that another program writes over while the reader decodes it: the read may fail
// as a damaged file does, but it never ends the process (as a mapped file cut short does).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fenn-engine/io/picture_reader.h"
#include "fenn-engine/tests/io/helpers.h"

namespace fenn {
namespace {

// A TIFF (read through GdkPixbuf) of 18 MB, written over in place, cut short first, again and
// again by another process while this one reads it a hundred times.
TEST(PictureRewritten, ATiffWrittenOverWhileItIsReadIsNeverACrash) {
  test::TempDir dir("rewritten");
  const std::string tiff = dir.file("scan.tiff");
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=3000x2000", "-frames:v", "1", "-pix_fmt", "rgb24",
                            "-compression_algo", "raw", tiff}));
  std::ifstream in(tiff, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 18'000'000u);
  ASSERT_TRUE(read_picture(tiff).ok()) << "the whole file reads";

  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    for (;;) {
      const int fd = ::open(tiff.c_str(), O_WRONLY | O_TRUNC);
      for (std::size_t at = 0; fd >= 0 && at < bytes.size(); at += 1 << 20) {
        if (::write(fd, bytes.data() + at, std::min<std::size_t>(1 << 20, bytes.size() - at)) < 0) break;
      }
      if (fd >= 0) ::close(fd);
      ::usleep(60'000);  // whole for a moment, so that some reads start on the whole file
    }
  }
  EXPECT_EXIT(
      {
        for (int i = 0; i < 100; ++i) (void)read_picture(tiff);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
}

}  // namespace
}  // namespace fenn
