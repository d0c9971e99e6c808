// The video reader against Debian's ffmpeg decoding the same file to 1080x1920 BGRA: ours through
// VideoReader (every frame copied out as a Picture), once as a reader working alone and once with
// the few threads of an export's clip worker; theirs as `ffmpeg -i clip -pix_fmt bgra -f rawvideo
// /dev/null` with the decoder's own thread choice. The three runs of a round take turns at going
// first; the figures are the medians of the ratios, the reader alone last.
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

double ours(const std::string& src, unsigned& frames, fenn::DecodeThreads threads) {
  const auto t0 = Clock::now();
  auto r = fenn::VideoReader::open(src, 1080, 1920, std::nullopt, std::nullopt, threads);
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
  ours(src, frames, fenn::DecodeThreads::Alone);  // warm the file cache
  std::printf("frames: %u of 1080x1920 decoded to BGRA\n", frames);
  std::vector<double> alone_ratios, shared_ratios;
  for (int i = 0; i < pairs; ++i) {
    double fps[3] = {};
    for (int k = 0; k < 3; ++k) {
      switch ((i + k) % 3) {
        case 0: fps[0] = ours(src, frames, fenn::DecodeThreads::Alone); break;
        case 1: fps[1] = ours(src, frames, fenn::DecodeThreads::Shared); break;
        default: fps[2] = theirs(src, frames); break;
      }
    }
    alone_ratios.push_back(fps[0] / fps[2]);
    shared_ratios.push_back(fps[1] / fps[2]);
    std::printf("round %d: alone %.1f fps, shared %.1f fps, ffmpeg %.1f fps, ratios %.3f and %.3f\n", i + 1, fps[0],
                fps[1], fps[2], fps[0] / fps[2], fps[1] / fps[2]);
    std::fflush(stdout);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  std::printf("shared-reader-vs-ffmpeg: %.3f\n", median(shared_ratios));
  std::printf("reader-vs-ffmpeg: %.3f\n", median(alone_ratios));
  return 0;
}
