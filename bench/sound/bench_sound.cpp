// The export's sound on a 60 s timeline of four sources with every tool on: a voice (cleaned,
// EQ, compressor), music ducked under it (EQ), and two main-track clips (one at 1.25x with a
// fade and the compressor, one on a speed ramp with volume keys and a dissolve, cleaned).
// Renders the final sound as the audio thread does (gain and the true-peak limiter) and also
// runs the loudness passes. Prints the median of RUNS runs:
//   loudness-passes-realtime: <seconds of sound per second of wall time for the passes>
//   sound-realtime: <seconds of sound per second of wall time for the final render>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fenn-engine/sound/audio_thread.h"
#include "fenn-engine/sound/loudness_pass.h"

using namespace fenn;

namespace {

constexpr double kSeconds = 60;

Clip clip(const std::string& media, double start, double dur, double in = 0) {
  Clip c;
  c.id = media;
  c.type = ClipType::Audio;
  c.media = media;
  c.start = start;
  c.dur = dur;
  c.in = in;
  return c;
}

Project project() {
  Project p;
  Track main;
  main.kind = TrackKind::Main;
  Clip a = clip("a", 0, 30.25);
  a.type = ClipType::Video;
  a.speed = 1.25;
  a.fadeIn = 0.5;
  a.comp = CompSettings{};
  a.eq = EqSettings{60, 120, 2, 1500, -3, 1.2, 9000, 2};
  Clip b = clip("b", 29.75, 30.25, 1);
  b.type = ClipType::Video;
  b.ramp = std::vector<Point>{{1, 1}, {5, 0.5}, {9, 2}, {20, 1}};
  b.trans = Trans{TransKind::Dissolve, 0.5};
  b.keys = Keys{};
  b.keys->volume = {{0, 0.8, Ease::Both}, {10, 1.2, Ease::Linear}, {25, 0.6, Ease::Out}};
  b.clean = 0.5;
  b.fadeOut = 1;
  main.clips = {a, b};
  Track voice;
  voice.kind = TrackKind::Audio;
  Clip v = clip("v", 0, kSeconds);
  v.clean = 1;
  v.eq = EqSettings{80, 200, -2, 3000, 3, 1, 10000, 1};
  v.comp = CompSettings{-24, 4, 6, 0.005, 0.1, 4};
  voice.clips = {v};
  Track music;
  music.kind = TrackKind::Audio;
  music.duck = DuckSettings{};
  Clip m = clip("m", 0, kSeconds);
  m.eq = EqSettings{0, 100, 3, 1000, 0, 1, 8000, -2};
  m.volume = 0.7;
  music.clips = {m};
  p.tracks = {main, voice, music};
  return p;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_sound a b voice music\n");
    return 2;
  }
  const int runs = std::getenv("RUNS") ? std::max(1, std::atoi(std::getenv("RUNS"))) : 3;
  SoundMediaTable media;
  const char* ids[4] = {"a", "b", "v", "m"};
  for (int i = 0; i < 4; ++i) {
    MediaInfo info;
    info.kind = MediaKind::Audio;
    info.sound = true;
    media[ids[i]] = SoundMedia{argv[1 + i], info};
  }
  const Project p = project();
  const std::uint64_t total = sound_total_frames(static_cast<std::uint64_t>(kSeconds * 30), 30);
  using Clock = std::chrono::steady_clock;
  std::vector<double> passes, finals;
  double gain = 0;
  for (int r = 0; r < runs; ++r) {
    LoudnessPassContext ctx;
    ctx.make_mixer = [&] { return make_mixer(p, media, 0, 30, std::nullopt); };
    ctx.total = total;
    auto t0 = Clock::now();
    // FINAL_ONLY=1 skips the passes (for profiling the final render alone).
    auto choice = std::getenv("FINAL_ONLY") ? Result<LoudnessChoice>(LoudnessChoice{}) : choose_loudness_gain(ctx, -14);
    auto t1 = Clock::now();
    if (!choice.ok()) {
      std::fprintf(stderr, "loudness: %s\n", choice.error().debug().c_str());
      return 1;
    }
    gain = choice->gain_db;
    const double renders = choice->second_pass ? 2 : 1;
    passes.push_back(renders * kSeconds / std::chrono::duration<double>(t1 - t0).count());

    auto mixer = make_mixer(p, media, 0, 30, std::nullopt);
    if (mixer.ok()) {
      mixer->soft_clip = false;
      if (std::getenv("MIX_THREADS")) mixer->threads = static_cast<unsigned>(std::max(1, std::atoi(std::getenv("MIX_THREADS"))));
    }
    std::uint64_t frames = 0;
    auto t2 = Clock::now();
    auto st = audio_thread([&](std::vector<float>&& b) { frames += b.size() / 2; return true; }, std::move(mixer),
                           make_final_limiter(gain), total, std::nullopt);
    auto t3 = Clock::now();
    if (!st.ok() || frames != total) {
      std::fprintf(stderr, "render failed (%llu frames)\n", static_cast<unsigned long long>(frames));
      return 1;
    }
    finals.push_back(kSeconds / std::chrono::duration<double>(t3 - t2).count());
  }
  std::printf("loudness-gain-db: %.2f\n", gain);
  std::printf("loudness-passes-realtime: %.1f\n", median(passes));
  std::printf("sound-realtime: %.1f\n", median(finals));
  return 0;
}
