// Cleaner ("Clean up voice"): a speech suppressor per channel, run on 480-frame blocks, its
// answer for block j mixed by `amount` with the dry block j - 1 (the suppressor's one-frame
// delay); the first answer is dropped, so the output lines up with the input frame for frame
// and, once flushed, has exactly as many frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fenn-engine/sound/helper_threads.h"
#include "fenn-engine/sound/suppressor.h"

namespace fenn {

inline constexpr std::size_t kCleanerBlockFloats = 2 * kSuppressorFrame;  // 960
// Blocks waiting at once from which the two channels are cleaned side by side.
inline constexpr std::size_t kCleanerSplitBlocks = 4;

class Cleaner {
 public:
  // amount is clamped to 0..1; without a factory the platform's suppressor is used. When no
  // suppressor starts, the sound goes through as it came (and the log says so, once).
  explicit Cleaner(double amount, const SuppressorFactory& factory = {});

  // Appends interleaved frames (an odd last float is dropped) and counts them in.
  void add(const float* samples, std::size_t count);
  // Appends the output of every whole block waiting; fails only when cleaning on the helper
  // thread failed.
  Status process(std::vector<float>& out);
  // Pads with silence to a whole block and one more, then processes: the held frames come out.
  Status flush(std::vector<float>& out);

  float amount() const { return amount_; }
  std::uint64_t frames_held() const { return frames_in_; }
  bool flushed() const { return flushed_; }

 private:
  std::vector<float> input_;
  std::vector<float> delay_;
  std::vector<float> wet_;  // the suppressors' answers of one call: channel, block, sample
  std::unique_ptr<Suppressor> sup_[2];
  std::uint64_t frames_in_ = 0;
  float amount_;
  bool first_ = true;
  bool flushed_ = false;
  std::unique_ptr<HelperThreads> side_;  // cleans the second channel, made when first needed
};

}  // namespace fenn
