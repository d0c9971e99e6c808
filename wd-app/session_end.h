// Taking part in the end of the desktop session. While the product is busy, a query to end the
// session is answered no and logging out is blocked with the product's reason, until a poll every
// 500 ms finds nothing busy. When the session really ends, once per process: the parts are stopped
// (4 s, waited for at most 4.2 s), the JSON files are written and the helper programs ended. The
// product's quit confirmation is not asked (nobody is there to answer it), and the quit state and
// the event loop are left alone: the process ends with the session.
//
// Threads: query_end, poll and cancelled come from the desktop's listener (the user-interface
// thread); end runs on the runtime. One lock guards the block, held inside one operation.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "wd-core/async/runtime.h"
#include "wd-core/async/task.h"
#include "wd-core/ctx.h"

namespace wd {

inline constexpr auto kSessionStopWait = std::chrono::milliseconds(4200);
inline constexpr auto kSessionBusyPoll = std::chrono::milliseconds(500);

struct SessionEndSteps {
  std::function<std::optional<std::string>()> busy_reason;
  std::function<Task<void>()> stop_parts;
  std::function<void()> flush_json_files;
  std::function<void()> end_children;
};

// The desktop's side of a block: an inhibit of logging out that names the reason.
class SessionBlocker {
 public:
  virtual ~SessionBlocker() = default;
  virtual void block(const std::string& reason) = 0;
  virtual void unblock() = 0;
};

class SessionEnd {
 public:
  SessionEnd(SessionEndSteps steps, std::shared_ptr<SessionBlocker> blocker);
  // The desktop's blocker, when it is known only after the session end was made.
  void set_blocker(std::shared_ptr<SessionBlocker> blocker);

  // May the session end? Nothing busy: the JSON files are written and the answer is yes. Busy: the
  // block is taken with the reason (once while blocked) and the answer is no.
  bool query_end();
  // While blocked, every 500 ms: the block is lifted once nothing is busy. True while blocked.
  bool poll();
  // The end was called off: the block is lifted.
  void cancelled();
  bool blocked() const;
  std::optional<std::string> reason() const;

  // The computer is about to sleep: the JSON files are written now.
  void before_sleep();
  // The session ends. Only the first call does the steps (and answers true); later ones answer false
  // at once.
  Task<bool> end(Runtime& rt);

 private:
  void lift();

  SessionEndSteps steps_;
  std::shared_ptr<SessionBlocker> blocker_;
  mutable std::mutex m_;
  std::optional<std::string> reason_;  // set while blocked
  std::atomic<bool> ended_{false};
};

// The steps of the program's quit pieces: the parts' stop, the settings written, the helper
// programs ended; never the product's before-quit hook.
SessionEndSteps session_end_steps(std::shared_ptr<Ctx> ctx);

}  // namespace wd
