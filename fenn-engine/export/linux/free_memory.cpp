// On glibc: malloc_trim gives back the whole free pages of every thread's pool, not only the
// end of the main one.
#include "fenn-engine/export/free_memory.h"

#include <malloc.h>

namespace fenn {

void release_freed_memory() { malloc_trim(0); }

}  // namespace fenn
