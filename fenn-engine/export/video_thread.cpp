#include "fenn-engine/export/video_thread.h"

#include <array>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "fenn-engine/compose/compose.h"
#include "fenn-engine/compose/layer.h"
#include "fenn-engine/compose/layers.h"
#include "fenn-engine/export/clip_worker.h"
#include "fenn-engine/export/free_memory.h"

namespace fenn {

namespace {

struct Running {
  Segment segment;
  ClipReceiver rx;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s = a + b;
  return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

class Composer;

// One output frame being composed on one of the composer's threads while the video thread
// gathers the next one: under a busy encoder the bands of one frame often wait on the slowest
// of them, and a second frame fills those gaps. Dropping it waits until it is composed, so the
// table and the layers it reads are never dropped under the compose.
struct Composing {
  ClipFrameTable table;
  std::vector<Layer> layers;
  Picture buffer;
  std::exception_ptr failure;
  Composer* composer = nullptr;  // while it is handed to the composer's threads
  bool done = false;             // under the composer's mutex

  Composing() = default;
  Composing(const Composing&) = delete;
  Composing& operator=(const Composing&) = delete;
  ~Composing();

  // The picture, once composed; a failure inside the compose is passed on here.
  Picture take();
};

// Two threads that compose frames, started once for the export: a thread started for every
// frame costs the whole process an unmapping of its stack when it ends.
class Composer {
 public:
  Composer(const ExportPlan& plan, unsigned threads) : plan_(plan), threads_(threads) {
    for (std::thread& t : workers_) {
      try {
        t = std::thread([this] { serve(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;
  ~Composer() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_)
      if (t.joinable()) t.join();
  }

  // Composes c on a thread; without any, here (the same bytes).
  void start(Composing& c) {
    if (!workers_[0].joinable()) {
      compose(c);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      c.composer = this;
      c.done = false;
      queue_.push_back(&c);
    }
    work_.notify_one();
  }

  // Until c, handed over by start, is composed.
  void wait(Composing& c) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&c] { return c.done; });
    c.composer = nullptr;
  }

 private:
  void compose(Composing& c) {
    try {
      compose_frame(c.buffer, plan_.background, c.layers, threads_);
    } catch (...) {
      c.failure = std::current_exception();
    }
  }

  void serve() {
    for (;;) {
      Composing* c;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (queue_.empty()) return;
        c = queue_.front();
        queue_.pop_front();
      }
      compose(*c);
      {
        std::lock_guard lock(mutex_);
        c->done = true;  // c may be dropped once this is seen: not touched again
      }
      done_.notify_all();
    }
  }

  const ExportPlan& plan_;
  const unsigned threads_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<Composing*> queue_;
  bool quit_ = false;
  std::array<std::thread, 2> workers_;  // last: joined before anything above is dropped
};

Composing::~Composing() {
  if (composer) composer->wait(*this);
}

Picture Composing::take() {
  if (composer) composer->wait(*this);
  if (failure) std::rethrow_exception(failure);
  return std::move(buffer);
}

unsigned compose_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : std::min(n, 8u);
}

}  // namespace

std::uint64_t start_ahead_frames(double fps) {
  double c = std::ceil(fps);
  if (!(c > 0)) return 0;
  if (c >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(c);
}

Status video_thread(const ExportPlan& plan, ThreadScope& scope, FrameSender& frames, BufferReceiver& buffers,
                    const StopFlag& stop) {
  WorkerFn worker = [&plan, stop](ClipSender& tx, const Segment& s) {
    clip_worker(tx, plan, stop, s.track, s.clip, s.first, s.end);
  };
  return video_thread(plan, scope, frames, buffers, stop, worker);
}

Status video_thread(const ExportPlan& plan, ThreadScope& scope, FrameSender& frames, BufferReceiver& buffers,
                    const StopFlag& stop, const WorkerFn& worker) {
  const std::uint64_t ahead = start_ahead_frames(plan.fps);
  const unsigned threads = compose_threads();
  std::map<ClipKey, Running> running;  // dropping an entry drops its receiver: the worker's next send fails
  std::size_t next = 0;
  Composer composer(plan, threads);    // declared before the frames it composes: dropped after them
  std::unique_ptr<Composing> pending;  // the frame before i, still being composed

  for (std::uint64_t i = 0; i < plan.count; ++i) {
    // 1. Start the workers whose segments begin within `ahead` frames.
    while (next < plan.segments.size() && plan.segments[next].first <= saturating_add(i, ahead)) {
      const Segment seg = plan.segments[next++];
      auto [tx, rx] = make_channel<ClipFrame>(kClipSlots);
      auto handle = scope.spawn<Status>([worker, seg, tx = std::move(tx)]() mutable -> Status {
        worker(tx, seg);
        tx.reset();
        return {};
      });
      if (!handle) throw std::runtime_error("a clip worker could not be started");
      running.insert_or_assign(ClipKey{seg.track, seg.clip}, Running{seg, std::move(rx)});
    }

    // 2. Collect one frame from every worker covering frame i.
    auto now = std::make_unique<Composing>();
    ClipFrameTable& table = now->table;
    for (auto& [key, w] : running) {
      if (!(w.segment.first <= i && i < w.segment.end)) continue;
      ClipFrame f;
      for (;;) {
        if (stop.is_set()) return EngineError::stopped();
        RecvStatus st = w.rx.recv_for(f, kStopPoll);
        if (st == RecvStatus::Item) break;
        if (st == RecvStatus::Closed)
          return EngineError::system(step::making_video, "a thread ended early");
      }
      if (f.kind == ClipFrameKind::Failure)
        return f.error ? *f.error : EngineError::system(step::making_video, "a clip failed");
      table.insert_or_assign(key, std::move(f));
    }

    // 3. Retire workers that have sent their last frame.
    bool retired = false;
    for (auto it = running.begin(); it != running.end();) {
      if (it->second.segment.end <= i + 1) {
        it = running.erase(it);
        retired = true;
      } else {
        ++it;
      }
    }
    if (retired) {
      scope.join_ended();
      release_freed_memory();
    }

    // 4.-5. Time and layers.
    const double t = static_cast<double>(plan.first + i) / plan.fps;
    std::vector<ActiveLayer> active = layers_at(plan.project(), t);
    PlaceFrame place{&plan, t, &table};
    now->layers = place_layers(place, active);

    // 6. A spent picture, or a new one.
    Picture& buffer = now->buffer;
    if (auto back = buffers.try_recv(); back && back->width == plan.width && back->height == plan.height) {
      buffer = std::move(*back);
    } else {
      buffer = Picture::blank(plan.width, plan.height);
    }
    buffer.opaque = true;

    // 7. Compose, while 8. the frame before is sent when it is done.
    composer.start(*now);
    if (pending && !frames.send(pending->take())) return {};
    pending = std::move(now);
  }
  if (pending && !frames.send(pending->take())) return {};
  return {};
}

}  // namespace fenn
