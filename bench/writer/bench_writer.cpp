// The MP4 writer against Debian's ffmpeg on the same 1080x1920 BGRA frames: ours through
// start_sink_writer, theirs as raw BGRA on ffmpeg's standard input, at the same codec, bitrate,
// peak, buffer, preset and thread count. Runs alternate; the figure is the median of the ratios.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fenn-engine/io/encoder.h"
#include "fenn-engine/io/video_reader.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kFrames = 300;
constexpr unsigned kW = 1080, kH = 1920, kFps = 30;
constexpr unsigned kBitrate = 8000000;

// Returns pictures written per second. The clock starts before the writer is set up and stops
// after finish(), so opening and completing the file count, as ffmpeg's start and exit do in
// theirs(). An error ends the process, since a ratio from a partial run would mean nothing.
double ours(const std::vector<fenn::Picture>& frames, const std::string& out, fenn::Codec codec) {
  fenn::EncoderSettings s;
  s.width = kW, s.height = kH, s.fps = kFps, s.bitrate = kBitrate, s.codec = codec, s.sound = false;
  const unsigned n = std::thread::hardware_concurrency();
  // Half the hardware threads, held within 1 to 6: 8 give 4, 16 give 6, and the 0 that
  // hardware_concurrency() may return still gives 1.
  const unsigned conversion = std::clamp(n / 2, 1u, 6u);
  const auto t0 = Clock::now();
  auto enc = fenn::start_sink_writer(out, s, conversion);
  if (!enc.ok()) {
    std::fprintf(stderr, "writer: %s\n", enc.error().debug().c_str());
    std::exit(1);
  }
  for (unsigned i = 0; i < kFrames; ++i) {
    // The index runs on from 0 to 299 while the pictures repeat. `frames` must not be empty, as a
    // remainder by 0 is undefined; main checks that before any run.
    auto st = (*enc)->write_frame(i, frames[i % frames.size()]);
    if (!st.ok()) {
      std::fprintf(stderr, "writer: %s\n", st.error().debug().c_str());
      std::exit(1);
    }
  }
  auto done = (*enc)->finish();
  if (!done.ok()) std::exit(1);
  return kFrames / std::chrono::duration<double>(Clock::now() - t0).count();
}

double theirs(const std::vector<fenn::Picture>& frames, const std::string& out, fenn::Codec codec) {
  // 8,000,000 * 3 / 2 = 12,000,000, passed below as both the peak rate and the buffer size.
  const std::uint64_t peak = std::uint64_t{kBitrate} * 3 / 2;
  // -nostdin keeps ffmpeg from taking commands from the standard input that carries the pictures,
  // and -y lets each round overwrite the file of the round before.
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "rawvideo",
                                   "-pix_fmt", "bgra", "-s", fmt::format("{}x{}", kW, kH), "-r", std::to_string(kFps),
                                   "-i", "pipe:0"};
  const std::string threads = std::to_string(fenn::encoder_thread_count(codec));
  // libx265 takes its thread count through its own pools parameter, libx264 through -threads.
  const std::vector<std::string> enc =
      codec == fenn::Codec::Hevc
          ? std::vector<std::string>{"-c:v", "libx265", "-profile:v", "main", "-x265-params",
                                     "log-level=error:pools=" + threads}
          : std::vector<std::string>{"-c:v", "libx264", "-profile:v", "high", "-threads", threads};
  args.insert(args.end(), enc.begin(), enc.end());
  for (const std::string& a : {std::string("-preset"), std::string(fenn::encoder_preset(codec)), std::string("-b:v"),
                               std::to_string(kBitrate), std::string("-maxrate"), std::to_string(peak),
                               std::string("-bufsize"), std::to_string(peak), std::string("-g"), std::to_string(2 * kFps),
                               std::string("-pix_fmt"), std::string("yuv420p"), std::string("-an"), std::string("-movflags"),
                               std::string("+faststart"), out}) {
    args.push_back(a);
  }
  int fd[2];
  if (::pipe(fd) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd[0], 0);
  // Without this ffmpeg would hold a write end of its own input open and never see the end of the
  // stream, and the waitpid() below would hang.
  posix_spawn_file_actions_addclose(&fa, fd[1]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", &fa, nullptr, argv.data(), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fd[0]);
  for (unsigned i = 0; i < kFrames; ++i) {
    const auto& p = frames[i % frames.size()];
    const std::uint8_t* d = p.bytes.data();
    std::size_t left = p.bytes.size();
    // One write() may take less than a whole picture of 1080 * 1920 * 4 = 8,294,400 bytes, so the
    // loop goes on from where it stopped. If ffmpeg has died, main's ignored SIGPIPE turns the
    // broken pipe into an error return, and the benchmark exits with 1.
    while (left > 0) {
      ssize_t w = ::write(fd[1], d, left);
      if (w <= 0) std::exit(1);
      d += w, left -= static_cast<std::size_t>(w);
    }
  }
  ::close(fd[1]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) std::exit(1);
  return kFrames / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_writer SOURCE.mp4 WORK_FOLDER [pairs] [hevc]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const std::string src = argv[1], work = argv[2];
  // Fewer than 3 pairs, or text that isn't a number, becomes 3.
  const int pairs = argc > 3 ? std::max(3, std::atoi(argv[3])) : 3;
  const fenn::Codec codec = (argc > 4 && std::string(argv[4]) == "hevc") ? fenn::Codec::Hevc : fenn::Codec::H264;
  // 100 decoded frames, fed three times over to make 300 (the same frames on both sides).
  std::vector<fenn::Picture> frames;
  {
    auto r = fenn::VideoReader::open(src, kW, kH, std::nullopt, std::nullopt);
    if (!r.ok()) return 1;
    // The pictures are decoded before any timing and stay in memory, about 829 MB for 100. A
    // shorter clip gives fewer, and both sides cycle through those.
    while (frames.size() < 100) {
      auto f = (*r)->next();
      if (!f.ok() || !f->has_value()) break;
      frames.push_back(std::move((*f)->picture));
    }
  }
  if (frames.empty() || frames[0].width != kW || frames[0].height != kH) return 1;
  std::printf("frames: %zu distinct, %u written, %ux%u, %s preset %s, %u encoder threads, %u bit/s\n", frames.size(), kFrames,
              kW, kH, codec == fenn::Codec::Hevc ? "HEVC" : "H.264", fenn::encoder_preset(codec),
              fenn::encoder_thread_count(), kBitrate);
  std::vector<double> ratios;
  for (int i = 0; i < pairs; ++i) {
    double a, b;
    if (i % 2 == 0) {
      a = ours(frames, work + "/ours.mp4", codec);
      b = theirs(frames, work + "/theirs.mp4", codec);
    } else {
      b = theirs(frames, work + "/theirs.mp4", codec);
      a = ours(frames, work + "/ours.mp4", codec);
    }
    ratios.push_back(a / b);
    std::printf("pair %d: ours %.1f fps, ffmpeg %.1f fps, ratio %.3f\n", i + 1, a, b, a / b);
    std::fflush(stdout);
  }
  std::sort(ratios.begin(), ratios.end());
  // With an even number of pairs this is the upper of the two middle ratios, the third smallest of
  // 4. Above 1, our writer is the faster.
  std::printf("writer-vs-ffmpeg: %.3f\n", ratios[ratios.size() / 2]);
  return 0;
}
