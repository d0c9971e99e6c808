// The video thread: one composed picture per output frame of the plan, in order. It starts a
// clip worker for each segment ceil(fps) frames before the segment begins, gathers one ClipFrame
// from every worker whose segment covers the frame, places and composes the layers over the
// background, and sends the picture on (2 slots in an export). Spent pictures come back on the
// buffer queue and are used again.
#pragma once

#include <functional>

#include "fenn-engine/export/channel.h"
#include "fenn-engine/export/clip_frame.h"
#include "fenn-engine/export/plan.h"
#include "fenn-engine/export/scope.h"
#include "fenn-engine/export/threads.h"

namespace fenn {

inline constexpr std::size_t kClipSlots = 3;  // each clip worker runs at most 3 frames ahead

using ClipSender = Sender<ClipFrame>;
using ClipReceiver = Receiver<ClipFrame>;

// Runs one clip's worker for output frames [segment.first, segment.end) (the export's clip_worker).
using WorkerFn = std::function<void(ClipSender&, const Segment&)>;

// ceil(fps) frames; 0 for a negative or NaN rate, the largest u64 when too large.
std::uint64_t start_ahead_frames(double fps);

// Composes plan.count pictures. Failures: Stopped (looked at before every wait of at most
// 50 ms for a worker), a worker's own failure, System "a thread ended early" when a worker's
// queue closed without a frame. Success as soon as the main loop dropped the frame queue.
Status video_thread(const ExportPlan& plan, ThreadScope& scope, FrameSender& frames, BufferReceiver& buffers,
                    const StopFlag& stop);
// The same with another worker (tests).
Status video_thread(const ExportPlan& plan, ThreadScope& scope, FrameSender& frames, BufferReceiver& buffers,
                    const StopFlag& stop, const WorkerFn& worker);

}  // namespace fenn
