// Handing memory the process no longer uses back to the system. A long export frees and takes
// large picture buffers on many threads; the allocator keeps what was freed in the pools of the
// threads that made it, and over a long timeline those pools add up.
#pragma once

namespace fenn {

// Gives back the whole free pages of every pool. The video thread calls this whenever a clip has
// sent its last frame.
void release_freed_memory();

// Sets the allocator up for an export, once per process (later calls do nothing): large picture
// buffers stay in the pools, where they are taken again without new pages, and the free end of
// any pool goes back to the system once it passes a few megabytes. Without this the pools of
// the threads keep a freed picture or two at their ends that release_freed_memory does not give
// back, and a long export, whose clips keep starting threads, ends up holding one in each.
void prepare_memory_for_export();

}  // namespace fenn
