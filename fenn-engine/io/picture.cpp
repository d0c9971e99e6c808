/*
 * Looks at each fourth byte until one is not 255; an empty buffer counts as opaque.
 */
#include "fenn-engine/io/picture.h"

namespace fenn {

bool all_alpha_opaque(const std::uint8_t* bgra, std::size_t n_bytes) {
  for (std::size_t i = 3; i < n_bytes; i += 4) {
    if (bgra[i] != 255) return false;
  }
  return true;
}

}  // namespace fenn
