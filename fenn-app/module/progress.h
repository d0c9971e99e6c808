// Progress events of the export and the follow: "fenn:progress" {"part", "left"} and
// "fenn:follow-progress" {"part"}, to the main window only, at most one every 100 ms. A job's
// first report always goes out, and so does a report of 1 or more, and an export's report that
// nothing is left of its frames (left 0: the file is being finished). Each job has a sender of
// its own; reports may come from any of the job's threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "fenn-engine/io/progress.h"
#include "fenn-engine/project/json.h"
#include "wd-core/events.h"

namespace fenn {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
SteadyNow real_steady_now();

inline constexpr std::chrono::milliseconds kProgressEvery{100};

// Decides which reports become events.
class ProgressGate {
 public:
  explicit ProgressGate(SteadyNow now = real_steady_now()) : now_(std::move(now)) {}
  // True when this report is to be sent (and then counts as the last one sent). A `step` (the
  // job's last stage begins) goes out however soon after the one before.
  bool pass(double part, bool step = false);

 private:
  SteadyNow now_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// {"part": clamped to 0..1, "left": seconds left rounded up}; null where not finite or absent.
Json export_progress_value(const Progress& report);
// {"part": clamped to 0..1}.
Json follow_progress_value(double part);

// The progress callbacks handed to the jobs: each keeps its own gate.
ProgressFn send_export_progress(std::shared_ptr<wd::Events> events, SteadyNow now = real_steady_now());
ProgressFn send_follow_progress(std::shared_ptr<wd::Events> events, SteadyNow now = real_steady_now());

}  // namespace fenn
