// The notice that the set of displays changed: a burst of changes gives one "@displays", 700 ms
// after the burst's first change. The flag is swapped, so two sources of the same change start
// one wait.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "wd-core/async/runtime.h"
#include "wd-core/events.h"

namespace wd {

inline constexpr auto kDisplayChangeDelay = std::chrono::milliseconds(700);

class DisplayChangeNotice {
 public:
  using Clock = Runtime::Clock;
  // A change seen at `now`: when it starts a wait, the time the announcement is due.
  std::optional<Clock::time_point> change(Clock::time_point now);
  // The wait is over: the next change starts a new one.
  void due();

 private:
  std::atomic<bool> waiting_{false};
};

// A change now: when it starts a wait, "@displays" (no arguments, no page) is emitted when it is due.
void note_display_change(const std::shared_ptr<DisplayChangeNotice>& notice, Runtime& rt,
                         std::shared_ptr<Events> events);

}  // namespace wd
