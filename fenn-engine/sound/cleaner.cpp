/*
 * Queues interleaved stereo, runs each channel's suppressor over whole blocks and blends the
 * answers with the dry sound. add() fills input_, and process() consumes its whole blocks and
 * leaves the rest for a later call. delay_ carries the previous dry block from call to call, while
 * frames_in_ counts the frames still owed to the caller. flush() must come last, because its
 * silence would otherwise land inside the clip.
 */
#include "fenn-engine/sound/cleaner.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string_view>

#include "wd-core/log.h"

namespace fenn {

namespace {

// Each said once a process: otherwise every clip of every pass would say it again.
std::atomic<bool> said_cant_start{false};
std::atomic<bool> said_block_failed{false};

void log_once(std::atomic<bool>& said, std::string_view text) {
  // exchange answers the old value, so only the first caller logs, even when both channels fail at
  // once on two threads.
  if (!said.exchange(true)) wd::log_str("export", text);
}

}  // namespace

Cleaner::Cleaner(double amount, const SuppressorFactory& factory)
    : delay_(kCleanerBlockFloats, 0.0f), amount_(static_cast<float>(std::clamp(std::isnan(amount) ? 0.0 : amount, 0.0, 1.0))) {
  for (auto& s : sup_) {
    s = factory ? factory() : make_speech_suppressor();
    if (!s) {
      log_once(said_cant_start, "\"Clean up voice\" can't start its noise suppressor, so voices are exported as they are");
      s = make_delay_only_suppressor();
    }
  }
}

void Cleaner::add(const float* samples, std::size_t count) {
  count &= ~std::size_t{1};
  input_.insert(input_.end(), samples, samples + count);
  frames_in_ += count / 2;
}

Status Cleaner::process(std::vector<float>& result) {
  constexpr std::size_t n = kSuppressorFrame;
  const std::size_t blocks = input_.size() / kCleanerBlockFloats;
  if (blocks == 0) return {};
  // The suppressors' answers for every whole block waiting, channel by channel: the channels have
  // their own states, so with enough blocks the right one runs on a thread of its own.
  wet_.resize(2 * blocks * n);
  auto answer = [this, blocks](std::size_t c) {
    float x[n];
    for (std::size_t b = 0; b < blocks; ++b) {
      const float* block = input_.data() + b * kCleanerBlockFloats;
      for (std::size_t l = 0; l < n; ++l) x[l] = block[2 * l + c] * 32768.0f;
      // Each channel writes its own half of wet_, so two threads need no lock: with 5 blocks,
      // channel 1's block 2 starts at (5 + 2) * 480 = 3360.
      if (!sup_[c]->process(x, wet_.data() + (c * blocks + b) * n))
        log_once(said_block_failed, "\"Clean up voice\" failed on some of the sound, which is exported as it is");
    }
  };
  if (blocks >= kCleanerSplitBlocks && !side_) side_ = std::make_unique<HelperThreads>(1);
  if (side_ && blocks >= kCleanerSplitBlocks) {
    FENN_TRY(side_->run(2, answer));
  } else {
    answer(0);
    answer(1);
  }
  float out[kCleanerBlockFloats];
  for (std::size_t b = 0; b < blocks; ++b) {
    const float* block = input_.data() + b * kCleanerBlockFloats;
    std::copy(delay_.begin(), delay_.end(), out);
    for (std::size_t c = 0; c < 2; ++c) {
      const float* y = wet_.data() + (c * blocks + b) * n;
      for (std::size_t l = 0; l < n; ++l) {
        const float d = out[2 * l + c];
        // With amount_ 0.25, a dry 0.4 and a cleaned 0.2 give 0.4 + 0.25 * (0.2 - 0.4) = 0.35.
        out[2 * l + c] = d + amount_ * (y[l] / 32768.0f - d);
      }
    }
    std::copy(block, block + kCleanerBlockFloats, delay_.begin());
    if (first_) {
      first_ = false;  // this answer belongs before the clip
      continue;
    }
    // Fewer than n frames are owed only at the end of a flush; the cut keeps the padding out of
    // the result.
    const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(frames_in_, n));
    result.insert(result.end(), out, out + 2 * frames);
    frames_in_ -= frames;
  }
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(blocks * kCleanerBlockFloats));
  return {};
}

Status Cleaner::flush(std::vector<float>& out) {
  if (flushed_) return {};
  flushed_ = true;
  if (frames_in_ == 0) return {};
  // After 1000 frames, process() has given 480 and input_ holds 80 floats. The pad is 880 + 960,
  // which makes two blocks: they give 480 and 40 frames, 1000 in all.
  const std::size_t pad = (kCleanerBlockFloats - input_.size() % kCleanerBlockFloats) % kCleanerBlockFloats + kCleanerBlockFloats;
  input_.resize(input_.size() + pad, 0.0f);
  return process(out);
}

}  // namespace fenn
