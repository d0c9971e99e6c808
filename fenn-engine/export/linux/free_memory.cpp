// On glibc: malloc_trim gives back the whole free pages of every thread's pool, not only the
// end of the main one; but the free end (the top) of a thread's pool goes back only when a free
// leaves it above the trim threshold, and the threshold follows the mmap threshold up (twice the
// largest block freed from a mapping, 16 MiB and more once full-HD pictures are about). Fixing
// both keeps the pictures in the pools and hands the tops back.
#include "fenn-engine/export/free_memory.h"

#include <malloc.h>

#include <mutex>

namespace fenn {

namespace {

// Blocks up to this size come from the pools: the ceiling the allocator's own threshold can
// reach, so nothing that came from a pool before is mapped and unmapped one by one now.
constexpr int kMapAbove = 32 * 1024 * 1024;
// A pool's free end beyond this goes back to the system.
constexpr int kTrimAbove = 2 * 1024 * 1024;

}  // namespace

void release_freed_memory() { malloc_trim(0); }

void prepare_memory_for_export() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, kMapAbove);
    mallopt(M_TRIM_THRESHOLD, kTrimAbove);
  });
}

}  // namespace fenn
