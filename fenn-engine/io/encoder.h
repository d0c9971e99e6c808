// Encoder: the writer of the exported file. Operations in this order: ready, write_frame
// (frame numbers 0, 1, 2, ...), write_sound (interleaved stereo float at 48 kHz, any time),
// flush, finish. Dropping an encoder without finish closes it without finalising; the partial
// file is left for the caller to remove.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "fenn-engine/io/picture.h"
#include "fenn-engine/io/result.h"
#include "fenn-engine/project/words.h"

namespace fenn {

enum class EncoderReady : std::uint8_t {
  Ready = 0,      // take the next picture now
  Busy = 1,       // wait 1 ms, check the stop flag, ask again
  NeedSound = 2,  // feed sound first, then ask again
};

// Codec (H264, Hevc) is the project's word list of the same name.

struct EncoderSettings {
  std::uint32_t width = 0;    // even
  std::uint32_t height = 0;   // even
  std::uint32_t fps = 30;     // whole frames a second
  std::uint32_t bitrate = 0;  // mean video bits a second
  Codec codec = Codec::H264;
  bool sound = false;  // add the AAC stream (48 kHz stereo)
  const char* preset = nullptr;  // the x264/x265 preset; none: the export's (encoder_preset)
};

// Where an encoder's time went, in seconds, for measuring; encoders that keep no count give zeros.
struct EncoderTimes {
  double converting = 0;           // pictures to the encoder's own form, inside write_frame
  double waiting_for_encoder = 0;  // write_frame waiting for a frame the encoder has not given back
  double encoding = 0;             // the video encoder and the muxer (on the writer's own thread)
  double sound = 0;                // the sound encoder and the muxer (inside write_sound)
};

class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual Result<EncoderReady> ready() { return EncoderReady::Ready; }
  virtual Status write_frame(std::uint64_t frame_number, const Picture& picture) = 0;
  virtual Status write_sound(std::span<const float> interleaved) = 0;
  virtual Status flush() { return {}; }
  // Finalises the file and gives its size in bytes. Call once; afterwards only drop the encoder.
  virtual Result<std::uint64_t> finish() = 0;
  virtual EncoderTimes times() const { return {}; }
};

// The MP4 writer: H.264 High or HEVC Main, BT.709 limited range, a key frame every 2 x fps frames,
// mean bitrate `bitrate` with a peak of 1.5 x, AAC-LC 48 kHz stereo 192 kbit/s, the index at the
// front of the file. write_frame converts the picture and returns while the frame before is still
// being encoded on the writer's own thread; a failure there is given by the next call, or by
// finish. `conversion_threads` is how many threads the NV12 conversion may use (the
// export gives max(1, min(processors / 2, 6))). The video encoder's own thread count is chosen for
// the machine (encoder_thread_count). Start failures come as encoder_start_error gives them.
Result<std::unique_ptr<Encoder>> start_sink_writer(const std::string& path, const EncoderSettings& settings,
                                                   unsigned conversion_threads);

// The video encoder's thread count on this machine (the benchmarks hand ffmpeg the same count).
unsigned encoder_thread_count(Codec codec = Codec::H264);

// The encoder preset the writer uses for a codec (x264/x265 preset names).
const char* encoder_preset(Codec codec);

// The frame's start and end in 100-nanosecond units: floor(n x 10^7 / max(fps, 1)), exact.
struct FrameSpan {
  std::int64_t start = 0;
  std::int64_t end = 0;
};
FrameSpan frame_span_100ns(std::uint64_t n, std::uint32_t fps);

// Float sample to 16-bit PCM: round(clamp(x, -1, 1) x 32767), halves away from zero; NaN is 0.
std::int16_t float_to_pcm16(float x);

}  // namespace fenn
