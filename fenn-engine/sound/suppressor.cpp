/*
 * Delays sound by one frame of 480 samples: the first answer is silence.
 */
#include "fenn-engine/sound/suppressor.h"

#include <array>

namespace fenn {

namespace {

class DelayOnly final : public Suppressor {
 public:
  bool process(const float* in, float* out) override {
    for (std::size_t i = 0; i < kSuppressorFrame; ++i) {
      // Read before it is overwritten, or the frame would pass undelayed.
      out[i] = held_[i];
      held_[i] = in[i];
    }
    return true;
  }

 private:
  std::array<float, kSuppressorFrame> held_{};
};

}  // namespace

std::unique_ptr<Suppressor> make_delay_only_suppressor() { return std::make_unique<DelayOnly>(); }

}  // namespace fenn
