#include "fenn-engine/sound/sliding_max.h"

#include <algorithm>

namespace fenn {

// window + 1 slots: a push adds its pair before the expired front pair is dropped.
SlidingMax::SlidingMax(std::size_t window)
    : ring_(std::max<std::size_t>(window, 1) + 1), cap_(ring_.size()), window_(std::max<std::size_t>(window, 1)) {}

}  // namespace fenn
