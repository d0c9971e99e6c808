/*
 * The first change of a burst raises a flag and sets a timer; later ones find it raised and do
 * nothing until the timer's callback lowers it.
 */
#include "wd-app/display_changes.h"

namespace wd {

std::optional<DisplayChangeNotice::Clock::time_point> DisplayChangeNotice::change(Clock::time_point now) {
  if (waiting_.exchange(true)) return std::nullopt;
  return now + kDisplayChangeDelay;
}

void DisplayChangeNotice::due() {
  waiting_.store(false);
}

void note_display_change(const std::shared_ptr<DisplayChangeNotice>& notice, Runtime& rt,
                         std::shared_ptr<Events> events) {
  auto at = notice->change(Runtime::Clock::now());
  if (!at) return;
  rt.call_at(*at, [notice, events = std::move(events)](bool fired) {
    // Lowered even when the timer did not fire, and before the emit, so a change made during it
    // starts a new wait.
    notice->due();
    if (fired && events) events->emit("@displays", Json::array());
  });
}

}  // namespace wd
