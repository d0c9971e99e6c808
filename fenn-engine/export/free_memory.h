// Handing memory the process no longer uses back to the system. A long export frees and takes
// large picture buffers on many threads; the allocator keeps what was freed in the pools of the
// threads that made it, and over a long timeline those pools add up. The video thread calls this
// whenever a clip has sent its last frame.
#pragma once

namespace fenn {

void release_freed_memory();

}  // namespace fenn
