// SlidingMax: the largest of the last `window` values pushed, in constant time a push on
// average. Values are kept in a ring as (index, value) pairs that fall from front to back.
// The compressor uses a window of 480 frames (10 ms), the limiter 240 frames (5 ms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fenn {

class SlidingMax {
 public:
  explicit SlidingMax(std::size_t window);

  // Pushes x; answers the largest of the last `window` pushes, this one included.
  float push(float x) {
    while (size_ > 0 && x >= at(size_ - 1).value) --size_;
    if (size_ == cap_) drop_front();  // unreachable: at most `window` pairs are alive
    at(size_) = {count_, x};
    ++size_;
    if (at(0).index + window_ <= count_) drop_front();
    ++count_;
    return at(0).value;
  }

  std::size_t window() const { return window_; }
  std::uint64_t count() const { return count_; }

 private:
  struct Pair {
    std::uint64_t index;
    float value;
  };
  // The ring's size is a power of two, so positions wrap with a mask, not a division.
  Pair& at(std::size_t i) { return ring_[(head_ + i) & mask_]; }
  void drop_front() {
    head_ = (head_ + 1) & mask_;
    --size_;
  }

  std::vector<Pair> ring_;
  std::size_t cap_;  // pairs kept at most: window + 1
  std::size_t mask_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::size_t window_;
  std::uint64_t count_ = 0;
};

}  // namespace fenn
