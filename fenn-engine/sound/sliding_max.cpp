#include "fenn-engine/sound/sliding_max.h"

#include <algorithm>
#include <bit>

namespace fenn {

// window + 1 pairs: a push adds its pair before the expired front pair is dropped.
SlidingMax::SlidingMax(std::size_t window)
    : ring_(std::bit_ceil(std::max<std::size_t>(window, 1) + 1)),
      cap_(std::max<std::size_t>(window, 1) + 1),
      mask_(ring_.size() - 1),
      window_(std::max<std::size_t>(window, 1)) {}

}  // namespace fenn
