// Fake sound sources and tiny projects for the mixer, loudness and audio-thread tests.
#pragma once

#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fenn-engine/sound/mixer.h"

namespace fenn::test {

// What every source of a FakeFiles was asked for, summed over all of them (sources may be read on
// the mixer's helper threads). A source refuses to hand out more than `most_frames` in all: a
// mixer that runs away fails there instead of filling the memory.
struct ReadCount {
  std::atomic<std::int64_t> frames{0};
  std::int64_t most_frames = std::numeric_limits<std::int64_t>::max();
  std::function<void(std::int64_t)> after_chunk;  // with the total so far
};

// A source that plays a function of the file frame (both channels) from the opening second on,
// in uneven chunks, for `frames` frames of the file.
class FnSource final : public SoundSource {
 public:
  FnSource(std::function<float(std::int64_t)> fn, std::int64_t first, std::int64_t frames, ReadCount* count = nullptr)
      : fn_(std::move(fn)), pos_(first), end_(frames), count_(count) {}
  Result<bool> next_chunk(std::vector<float>& out) override {
    if (pos_ >= end_) return false;
    const std::int64_t n = std::min<std::int64_t>(sizes_[k_++ % 4], end_ - pos_);
    if (count_) {
      const std::int64_t total = count_->frames += n;
      if (total > count_->most_frames) return EngineError::system("reading a file's sound", "read too far");
      if (count_->after_chunk) count_->after_chunk(total);
    }
    for (std::int64_t i = 0; i < n; ++i) {
      const float x = fn_(pos_ + i);
      out.push_back(x);
      out.push_back(x);
    }
    pos_ += n;
    return true;
  }

 private:
  std::function<float(std::int64_t)> fn_;
  std::int64_t pos_, end_;
  ReadCount* count_;
  std::size_t k_ = 0;
  static constexpr std::int64_t sizes_[4] = {1024, 333, 4800, 2048};
};

// Files by path: what each plays, and how long it is.
struct FakeFiles {
  struct File {
    std::function<float(std::int64_t)> fn;
    std::int64_t frames;
  };
  std::map<std::string, File> files;
  std::vector<std::pair<std::string, double>> opened;  // (path, start second) in order
  bool fail = false;
  ReadCount read;

  SoundOpener opener() {
    return [this](const std::string& path, double start_s) -> Result<std::unique_ptr<SoundSource>> {
      opened.emplace_back(path, start_s);
      if (fail) return EngineError::cant_read(path);
      const auto it = files.find(path);
      if (it == files.end()) return EngineError::missing(path);
      const auto first = seconds_to_sample(start_s);
      return std::unique_ptr<SoundSource>(std::make_unique<FnSource>(it->second.fn, first, it->second.frames, &read));
    };
  }
};

inline std::function<float(std::int64_t)> constant(float v) {
  return [v](std::int64_t) { return v; };
}
inline std::function<float(std::int64_t)> counting() {
  return [](std::int64_t i) { return static_cast<float>(i) / 1048576.0f; };
}
inline std::function<float(std::int64_t)> sine(double hz, double amp) {
  return [hz, amp](std::int64_t i) {
    return static_cast<float>(amp * std::sin(2 * 3.14159265358979323846 * hz * static_cast<double>(i) / 48000));
  };
}

inline Clip sound_clip(const std::string& media, double start, double dur, double in = 0) {
  Clip c;
  c.id = media + "@" + std::to_string(start);
  c.type = ClipType::Audio;
  c.media = media;
  c.start = start;
  c.dur = dur;
  c.in = in;
  return c;
}

inline Track track(TrackKind kind, std::vector<Clip> clips) {
  Track t;
  t.kind = kind;
  t.clips = std::move(clips);
  return t;
}

// A media table in which every listed id is a file "<id>.wav" with sound.
inline SoundMediaTable media_of(std::initializer_list<std::string> ids) {
  SoundMediaTable t;
  for (const auto& id : ids) {
    MediaInfo info;
    info.kind = MediaKind::Audio;
    info.sound = true;
    t[id] = SoundMedia{id + ".wav", info};
  }
  return t;
}

// Renders `frames` frames from a mixer in blocks of `block`.
inline std::vector<float> render(Mixer& m, std::size_t frames, std::size_t block = 4800) {
  std::vector<float> all, b;
  for (std::size_t at = 0; at < frames; at += block) {
    const std::size_t n = std::min(block, frames - at);
    auto st = mix_block(m, n, b);
    if (!st.ok()) return {};
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

}  // namespace fenn::test
