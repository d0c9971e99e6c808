// Stretch: waveform-similarity overlap-add time stretch of interleaved stereo float frames.
// Each output hop of 1536 frames comes from a 1920-frame window cut from the input where the
// speed asks for it, shifted within a 720-frame search range to line up with the previous
// window's last 384 frames, and joined to them by a linear crossfade. Pitch is kept.
// The output has exactly `remaining` frames once finished; nothing is emitted beyond it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace fenn {

inline constexpr std::size_t kStretchWindow = 1920;  // 40 ms
inline constexpr std::size_t kStretchOverlap = 384;  // 8 ms
inline constexpr std::size_t kStretchSearch = 720;   // 15 ms
inline constexpr std::size_t kStretchHop = kStretchWindow - kStretchOverlap;  // 1536 frames, 32 ms

struct StretchRamp {
  // Output frame (from the clip's first output frame) to source frame (from the first frame
  // given after the leading silence).
  std::function<double(double)> map;
  double produced = 0;  // output frames made, counted by whole hops
  double base = 0;      // silent frames put in front of the input when made
  double dropped = 0;   // input frames removed from the front so far
};

class Stretch {
 public:
  // speed: source frames per output frame (with a ramp only used to size finish's silence).
  // lead_silence frames of silence are put in front of the input; pos is the first read position.
  Stretch(double speed, std::size_t lead_silence, double pos, std::uint64_t remaining,
          std::optional<StretchRamp> ramp = std::nullopt);

  // The caller appends newly decoded interleaved frames here before process.
  std::vector<float>& input() { return input_; }
  // Appends every output frame the input now allows and consumes input.
  void process(std::vector<float>& out);
  // Appends the frames that complete the clip, feeding silence. With `most`, a call stops once
  // it has made that many frames (give or take a hop): a long silent rest comes piece by piece.
  void finish(std::vector<float>& out, std::uint64_t most = std::numeric_limits<std::uint64_t>::max());

  std::uint64_t remaining() const { return remaining_; }
  double pos() const { return pos_; }

 private:
  std::size_t choose_offset(std::size_t t) const;

  std::vector<float> input_;
  std::vector<float> tail_;
  double speed_;
  double pos_;
  std::uint64_t remaining_;
  std::optional<StretchRamp> ramp_;
};

}  // namespace fenn
