// Sleep, wake, lock and unlock as the program-internal event "@power" with one word: "suspend",
// "resume", "lock" or "unlock". The Linux watcher listens to logind on the system bus (the
// manager's PrepareForSleep, this session's Lock and Unlock) on a thread "power" with a main
// context of its own. Without a system bus it logs that once and stays, so simulated words
// still take the whole path from the watcher's thread on.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "wd-core/ctx.h"
#include "wd-core/result.h"

namespace wd {

// logind's words: PrepareForSleep(true) "suspend", PrepareForSleep(false) "resume"; Lock "lock",
// Unlock "unlock"; anything else none.
std::optional<std::string> logind_power_word(const std::string& signal, std::optional<bool> argument);

// Starts the watcher once; later calls do nothing.
void start_power_watcher(std::shared_ptr<Ctx> ctx);

// Hands a word to the running watcher as logind would and waits until its thread has handled it.
// "There's no power word {}." for other words (letter case counts); "The window that hears the
// computer sleep isn't there." when no watcher runs.
Result<void> simulate_power_word(const std::string& word);

}  // namespace wd
