// FakeEncoder: an in-memory Encoder for tests of the export's loop. It records every call, the
// frame numbers and pictures (or only their sizes), and the sound values; `ready` answers come
// from a script, and any operation can be made to fail.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fenn-engine/io/encoder.h"

namespace fenn::testing {

struct FakeEncoderLog {
  std::vector<std::string> calls;  // "ready", "frame 0", "sound 9600", "flush", "finish"
  std::vector<std::uint64_t> frame_numbers;
  std::vector<Picture> frames;  // kept when keep_pictures
  std::vector<float> sound;     // every value handed to write_sound, in order
  bool finished = false;
  bool dropped = false;  // destroyed (finished or not)
};

class FakeEncoder final : public Encoder {
 public:
  explicit FakeEncoder(std::shared_ptr<FakeEncoderLog> log, bool keep_pictures = true)
      : log_(std::move(log)), keep_pictures_(keep_pictures) {}
  ~FakeEncoder() override { log_->dropped = true; }

  // Answers of `ready`, taken front first; Ready when the script is empty.
  std::deque<Result<EncoderReady>> ready_script;
  std::optional<EngineError> fail_frame;   // error of write_frame ...
  std::uint64_t fail_at_frame = 0;         // ... from this frame number on
  std::optional<EngineError> fail_sound;   // error of every write_sound
  std::optional<EngineError> fail_flush;
  std::optional<EngineError> fail_finish;
  std::uint64_t finished_bytes = 1000;

  Result<EncoderReady> ready() override {
    log_->calls.push_back("ready");
    if (ready_script.empty()) return EncoderReady::Ready;
    auto r = std::move(ready_script.front());
    ready_script.pop_front();
    return r;
  }
  Status write_frame(std::uint64_t n, const Picture& p) override {
    log_->calls.push_back("frame " + std::to_string(n));
    if (fail_frame && n >= fail_at_frame) return *fail_frame;
    log_->frame_numbers.push_back(n);
    if (keep_pictures_) log_->frames.push_back(p);
    return {};
  }
  Status write_sound(std::span<const float> s) override {
    log_->calls.push_back("sound " + std::to_string(s.size()));
    if (fail_sound) return *fail_sound;
    log_->sound.insert(log_->sound.end(), s.begin(), s.end());
    return {};
  }
  Status flush() override {
    log_->calls.push_back("flush");
    if (fail_flush) return *fail_flush;
    return {};
  }
  Result<std::uint64_t> finish() override {
    log_->calls.push_back("finish");
    if (fail_finish) return *fail_finish;
    log_->finished = true;
    return finished_bytes;
  }

 private:
  std::shared_ptr<FakeEncoderLog> log_;
  bool keep_pictures_;
};

}  // namespace fenn::testing
