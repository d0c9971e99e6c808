// Suppressor: a speech noise suppressor for one channel at 48000 frames a second. It takes
// frames of 480 samples in the 16-bit range (a float sample times 32768) and answers 480 samples
// in the same scale, delayed by exactly one frame (480 samples): answer j belongs to input j - 1.
// The Linux implementation (linux/webrtc_suppressor.cpp) wraps webrtc-audio-processing's noise
// suppressor and pads its own delay up to one frame.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace fenn {

inline constexpr std::size_t kSuppressorFrame = 480;

class Suppressor {
 public:
  virtual ~Suppressor() = default;
  // in and out hold kSuppressorFrame samples each; they do not overlap. False when this frame
  // could not be cleaned: out then holds the frame's sound as it came.
  virtual bool process(const float* in, float* out) = 0;
};

// Makes a suppressor; none when it can't start.
using SuppressorFactory = std::function<std::unique_ptr<Suppressor>()>;

// The platform's speech suppressor; none when it can't start.
std::unique_ptr<Suppressor> make_speech_suppressor();

// A stand-in that only delays by one frame (dry sound out): for tests and as the fallback when
// the platform's suppressor can't start.
std::unique_ptr<Suppressor> make_delay_only_suppressor();

}  // namespace fenn
