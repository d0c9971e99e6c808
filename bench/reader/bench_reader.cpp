// The video reader against Debian's ffmpeg decoding the same file to 1080x1920 BGRA: ours through
// VideoReader (every frame copied out as a Picture), theirs as `ffmpeg -i clip -pix_fmt bgra -f
// rawvideo /dev/null`, both with the decoder's own thread choice. Runs alternate; the figure is the
// median of the ratios.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fenn-engine/io/video_reader.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ours(const std::string& src, unsigned& frames) {
  const auto t0 = Clock::now();
  auto r = fenn::VideoReader::open(src, 1080, 1920, std::nullopt, std::nullopt);
  if (!r.ok()) std::exit(1);
  frames = 0;
  std::uint64_t sum = 0;
  for (;;) {
    auto f = (*r)->next();
    if (!f.ok()) std::exit(1);
    if (!f->has_value()) break;
    sum += (*f)->picture.bytes[4 * 540];  // touch the pixels
    ++frames;
  }
  if (sum == 1) std::printf(" ");
  return frames / std::chrono::duration<double>(Clock::now() - t0).count();
}

double theirs(const std::string& src, unsigned frames) {
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", src,
                                   "-an", "-pix_fmt", "bgra", "-f", "rawvideo", "/dev/null"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) std::exit(1);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) std::exit(1);
  return frames / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_reader SOURCE.mp4 [pairs]\n");
    return 2;
  }
  const std::string src = argv[1];
  const int pairs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 3;
  unsigned frames = 0;
  ours(src, frames);  // warm the file cache
  std::printf("frames: %u of 1080x1920 decoded to BGRA\n", frames);
  std::vector<double> ratios;
  for (int i = 0; i < pairs; ++i) {
    double a, b;
    if (i % 2 == 0) {
      a = ours(src, frames);
      b = theirs(src, frames);
    } else {
      b = theirs(src, frames);
      a = ours(src, frames);
    }
    ratios.push_back(a / b);
    std::printf("pair %d: ours %.1f fps, ffmpeg %.1f fps, ratio %.3f\n", i + 1, a, b, a / b);
    std::fflush(stdout);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("reader-vs-ffmpeg: %.3f\n", ratios[ratios.size() / 2]);
  return 0;
}
