// The speech suppressor on webrtc-audio-processing: its noise suppressor alone, mono, 48 kHz,
// 10 ms frames. The library's own delay at 48 kHz (band split, analysis window, band merge) is
// kLibraryDelay samples, measured; a delay line adds the rest so that the whole is one frame.
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <array>
#include <memory>

#include "fenn-engine/sound/suppressor.h"

namespace fenn {

namespace {

constexpr std::size_t kLibraryDelay = 334;  // samples; the sound tests measure the sum, 480
constexpr std::size_t kPad = kSuppressorFrame - kLibraryDelay;

class WebRtcSuppressor final : public Suppressor {
 public:
  explicit WebRtcSuppressor(webrtc::AudioProcessing* ap) : ap_(ap), config_(48000, 1, false) {}

  bool process(const float* in, float* out) override {
    std::array<float, kSuppressorFrame> x{}, y{};
    for (std::size_t i = 0; i < kSuppressorFrame; ++i) x[i] = std::clamp(in[i], -32768.0f, 32767.0f) / 32768.0f;
    const float* src[1] = {x.data()};
    float* dst[1] = {y.data()};
    const bool cleaned = ap_->ProcessStream(src, config_, config_, dst) == webrtc::AudioProcessing::kNoError;
    if (!cleaned) y = x;
    // out = the last kPad samples held, then the first 480 - kPad of this answer.
    for (std::size_t i = 0; i < kPad; ++i) out[i] = held_[i];
    for (std::size_t i = kPad; i < kSuppressorFrame; ++i) out[i] = y[i - kPad] * 32768.0f;
    for (std::size_t i = 0; i < kPad; ++i) held_[i] = y[kSuppressorFrame - kPad + i] * 32768.0f;
    return cleaned;
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> ap_;
  webrtc::StreamConfig config_;
  std::array<float, kPad> held_{};
};

}  // namespace

std::unique_ptr<Suppressor> make_speech_suppressor() {
  webrtc::Config cfg;
  std::unique_ptr<webrtc::AudioProcessing> ap(webrtc::AudioProcessing::Create(cfg));
  if (!ap) return nullptr;
  using AP = webrtc::AudioProcessing;
  if (ap->Initialize(48000, 48000, 48000, AP::kMono, AP::kMono, AP::kMono) != AP::kNoError ||
      ap->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) != AP::kNoError ||
      ap->noise_suppression()->Enable(true) != AP::kNoError)
    return nullptr;
  return std::make_unique<WebRtcSuppressor>(ap.release());
}

}  // namespace fenn
