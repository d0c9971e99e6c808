// BufferSound: a SoundSource that hands out an in-memory buffer of interleaved stereo floats in
// pieces of `chunk_frames` frames, then answers false. An error can be set to come after a
// number of pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "fenn-engine/io/sound_source.h"

namespace fenn::testing {

class BufferSound final : public SoundSource {
 public:
  explicit BufferSound(std::vector<float> interleaved, std::size_t chunk_frames = 4800)
      : data_(std::move(interleaved)), chunk_frames_(std::max<std::size_t>(chunk_frames, 1)) {}

  std::optional<EngineError> fail_after;  // error given instead of the piece after `fail_after_pieces`
  std::size_t fail_after_pieces = 0;

  Result<bool> next_chunk(std::vector<float>& out) override {
    if (fail_after && pieces_ >= fail_after_pieces) return *fail_after;
    if (pos_ >= data_.size()) return false;
    std::size_t n = std::min(chunk_frames_ * 2, data_.size() - pos_);
    out.insert(out.end(), data_.begin() + static_cast<std::ptrdiff_t>(pos_),
               data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    ++pieces_;
    return true;
  }

 private:
  std::vector<float> data_;
  std::size_t chunk_frames_;
  std::size_t pos_ = 0;
  std::size_t pieces_ = 0;
};

}  // namespace fenn::testing
