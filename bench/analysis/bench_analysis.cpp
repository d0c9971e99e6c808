// Times the timeline's analyses on one video: frame strips, the waveform and following a box.
// bench_analysis VIDEO: prints strip-ms-per-picture, wave-realtime and follow-fps.
// bench_analysis --beats SOUND: finds the beats alone and prints the time and the peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "fenn-engine/analysis/beats.h"
#include "fenn-engine/analysis/follow.h"
#include "fenn-engine/analysis/sound_analysis.h"
#include "fenn-engine/analysis/strip.h"
#include "fenn-engine/io/probe.h"

using namespace fenn;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_analysis VIDEO | --beats SOUND\n");
    return 2;
  }
  if (std::string(argv[1]) == "--beats" && argc > 2) {
    StopFlag stop;
    const auto t0 = Clock::now();
    auto beats = find_beats(argv[2], stop);
    const double beats_s = seconds_since(t0);
    if (!beats.ok()) return std::fprintf(stderr, "beats: %s\n", beats.error().debug().c_str()), 1;
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("beats: %zu at %.1f bpm in %.2f s\n", beats->beats.size(), beats->bpm, beats_s);
    std::printf("beats-peak-mb: %.1f\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
  }
  const std::string path = argv[1];
  auto info = probe_media(path);
  if (!info.ok()) {
    std::fprintf(stderr, "bench_analysis: %s\n", info.error().display().c_str());
    return 1;
  }
  StopFlag stop;

  // A timeline strip: one picture every 2 s at 64 pixels high, ascending (read on and seek).
  std::vector<double> times;
  for (double t = 0; t < info->dur; t += 2.0) times.push_back(t);
  auto t0 = Clock::now();
  auto strip = frames_strip(path, times, 64, stop);
  const double strip_s = seconds_since(t0);
  if (!strip.ok()) return std::fprintf(stderr, "strip: %s\n", strip.error().debug().c_str()), 1;

  t0 = Clock::now();
  auto wave = waveform(path, 50, stop);
  const double wave_s = seconds_since(t0);
  if (!wave.ok()) return std::fprintf(stderr, "wave: %s\n", wave.error().debug().c_str()), 1;

  FollowResult follow;
  t0 = Clock::now();
  auto followed = follow_box({path, 0, info->dur, info->dur / 2, {0.5, 0.5, 0.2, 0.1}}, stop, nullptr);
  const double follow_s = seconds_since(t0);
  if (!followed.ok()) return std::fprintf(stderr, "follow: %s\n", followed.error().debug().c_str()), 1;

  std::printf("strip-ms-per-picture: %.2f\n", 1000.0 * strip_s / double(times.size()));
  std::printf("wave-realtime: %.1f\n", info->dur / wave_s);
  std::printf("follow-fps: %.1f\n", double(followed->frames) / follow_s);
  return 0;
}
