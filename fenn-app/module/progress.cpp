/*
 * Turns a job's progress reports into rate-limited JSON events. Each sender asks its gate about a
 * report first and builds the value only if it passes. The gate sits behind a shared pointer, so
 * copies of one callback share one limit.
 */
#include "fenn-app/module/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fenn {

SteadyNow real_steady_now() {
  return [] { return std::chrono::steady_clock::now(); };
}

bool ProgressGate::pass(double part, bool step) {
  // Read before the lock, so another thread may already have stored a later time.
  const auto now = now_();
  std::lock_guard lock(mutex_);
  // NaN fails part >= 1 and so waits its turn like an ordinary report.
  if (last_ && !(part >= 1) && !step) {
    // A clock that went backwards counts as no time passed.
    const auto passed = now > *last_ ? now - *last_ : std::chrono::steady_clock::duration::zero();
    // A dropped report leaves last_ alone: after one sent at 0 ms, one at 60 ms is dropped and one
    // at 100 ms passes.
    if (passed < kProgressEvery) return false;
  }
  last_ = now;
  return true;
}

namespace {

Json fraction(double part) {
  // Infinity gives null too, not 1.
  if (!std::isfinite(part)) return nullptr;
  return std::clamp(part, 0.0, 1.0);
}

// Whole seconds up; beyond 2^53 a double holds whole numbers only anyway.
Json seconds_up(const std::optional<double>& left) {
  if (!left || !std::isfinite(*left)) return nullptr;
  const double up = std::ceil(*left);
  // Below 2^53 the cast is exact: 4.2 seconds left becomes the integer 5.
  if (std::fabs(up) < 9007199254740992.0) return static_cast<std::int64_t>(up);
  return up;
}

}  // namespace

Json export_progress_value(const Progress& report) {
  Json v = Json::object();
  v["part"] = fraction(report.part);
  v["left"] = seconds_up(report.left);
  return v;
}

Json follow_progress_value(double part) {
  Json v = Json::object();
  v["part"] = fraction(part);
  return v;
}

ProgressFn send_export_progress(std::shared_ptr<wd::Events> events, SteadyNow now) {
  auto gate = std::make_shared<ProgressGate>(std::move(now));
  return [events = std::move(events), gate](const Progress& report) {
    const bool frames_made = report.left && *report.left == 0;
    if (!gate->pass(report.part, frames_made) || !events) return;
    events->emit_to({"main"}, "fenn:progress", export_progress_value(report));
  };
}

ProgressFn send_follow_progress(std::shared_ptr<wd::Events> events, SteadyNow now) {
  auto gate = std::make_shared<ProgressGate>(std::move(now));
  return [events = std::move(events), gate](const Progress& report) {
    if (!gate->pass(report.part) || !events) return;
    events->emit_to({"main"}, "fenn:follow-progress", follow_progress_value(report.part));
  };
}

}  // namespace fenn
