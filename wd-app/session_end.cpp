/*
 * Keeps one optional reason as the whole block state: query_end sets it, while poll and cancelled
 * clear it through lift. The work itself is done by the callbacks in steps_, where an empty one is
 * skipped. session_end_steps fills them in for a real Ctx.
 */
#include "wd-app/session_end.h"

#include "wd-app/quit.h"
#include "wd-core/async/join.h"
#include "wd-core/log.h"

namespace wd {

SessionEnd::SessionEnd(SessionEndSteps steps, std::shared_ptr<SessionBlocker> blocker)
    : steps_(std::move(steps)), blocker_(std::move(blocker)) {}

void SessionEnd::set_blocker(std::shared_ptr<SessionBlocker> blocker) {
  std::lock_guard lock(m_);
  blocker_ = std::move(blocker);
}

bool SessionEnd::query_end() {
  auto reason = steps_.busy_reason ? steps_.busy_reason() : std::nullopt;
  if (!reason) {
    if (steps_.flush_json_files) steps_.flush_json_files();
    return true;
  }
  std::shared_ptr<SessionBlocker> take;
  {
    std::lock_guard lock(m_);
    // Only going from no reason to a reason picks up the blocker; a second busy query just
    // replaces the stored text.
    if (!reason_) take = blocker_;
    reason_ = reason;
  }
  // Called with m_ released, since a blocker that asked blocked() from here would deadlock on the
  // non-recursive mutex.
  if (take) take->block(*reason);
  return false;
}

bool SessionEnd::poll() {
  if (!blocked()) return false;
  if (steps_.busy_reason && steps_.busy_reason()) return true;
  lift();
  return false;
}

void SessionEnd::cancelled() {
  lift();
}

void SessionEnd::lift() {
  std::shared_ptr<SessionBlocker> held;
  {
    std::lock_guard lock(m_);
    // Without a reason set, a repeated lift leaves the blocker alone.
    if (reason_) held = blocker_;
    reason_.reset();
  }
  if (held) held->unblock();
}

bool SessionEnd::blocked() const {
  std::lock_guard lock(m_);
  return reason_.has_value();
}

std::optional<std::string> SessionEnd::reason() const {
  std::lock_guard lock(m_);
  return reason_;
}

void SessionEnd::before_sleep() {
  if (steps_.flush_json_files) steps_.flush_json_files();
}

Task<bool> SessionEnd::end(Runtime& rt) {
  if (ended_.exchange(true)) co_return false;
  if (steps_.stop_parts) {
    // Spawned so the wait can be given up and the steps below still run when a part hangs.
    auto stop = spawn(rt, steps_.stop_parts);
    (void)co_await stop.until(rt,
                              Runtime::Clock::now() + kSessionStopWait);  // late parts are logged by the stop
  }
  // Comes after the stop so that changes parts make while stopping are written too.
  if (steps_.flush_json_files) steps_.flush_json_files();
  if (steps_.end_children) steps_.end_children();
  co_return true;
}

SessionEndSteps session_end_steps(std::shared_ptr<Ctx> ctx) {
  SessionEndSteps s;
  s.busy_reason = [ctx] { return ask_busy_reason(ctx); };
  s.stop_parts = [ctx]() -> Task<void> { co_await stop_parts(ctx, kStopPartsLimit); };
  s.flush_json_files = [ctx] { flush_json_files(*ctx); };
  s.end_children = [] { end_child_processes(helper_program_names()); };
  return s;
}

}  // namespace wd
