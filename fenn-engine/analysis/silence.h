// Silence finding: quiet runs of 10 ms windows against a power threshold, kept when long
// enough and shortened by a pad at each side.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace fenn {

struct SilenceParams {
  double threshold = -40;  // dB; a window's mean square (1.0 = full scale) is compared with its power
  double shortest = 0.5;   // seconds a quiet run must last
  double pad = 0.1;        // seconds of sound left at each side of a span
};

using Span = std::pair<double, double>;  // [start, end] in seconds

class SilenceFinder {
 public:
  explicit SilenceFinder(const SilenceParams& params);
  // Interleaved left and right samples; an odd last sample is ignored.
  void add(std::span<const float> interleaved);
  std::vector<Span> finish();

 private:
  void judge(std::uint64_t frames_in_window);

  static constexpr std::uint64_t kWindow = 480;  // 10 ms at 48 kHz
  double threshold_db_;
  double power_;
  double shortest_s_;
  double pad_s_;
  double sum_left_ = 0, sum_right_ = 0;
  std::uint64_t in_window_ = 0;
  bool quiet_ = false;
  std::uint64_t quiet_first_ = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs_;  // [first, end) sound frames
  std::uint64_t total_ = 0;                                    // frames closed into windows
};

}  // namespace fenn
