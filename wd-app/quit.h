// The quit sequence: one program-wide quit state, the product's two quit hooks, and the fixed way
// out: every part stopped under one deadline, the settings written, page events muted, helper
// programs this process started ended, and the event loop asked to exit. A watchdog thread ends
// the process if all of that takes longer than 4.7 s.
//
// Threads: request_quit may be called from any thread; quit_task, run_quit and the stops run on
// the runtime; the watchdog is a plain thread; the hooks and the leaving marker each have their
// own lock, held only inside the operation that touches them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wd-app/app_builder.h"
#include "wd-core/async/task.h"
#include "wd-core/ctx.h"

namespace wd {

enum class QuitState : uint8_t { running = 0, asked = 1, leaving = 2, ended = 3 };

inline constexpr auto kStopPartsLimit = std::chrono::seconds(4);
inline constexpr auto kWatchdogDelay = std::chrono::milliseconds(4700);
// How long a quit flush waits for a write already under way (flush_within answers within three
// times this, however long the disk takes).
inline constexpr auto kQuitFlushLimit = std::chrono::milliseconds(500);

// Helper programs the sequence ends (names compared lower-case, without ".exe").
const std::vector<std::string>& helper_program_names();
// The web view's own processes, which only the watchdog ends.
const std::vector<std::string>& web_view_process_names();

QuitState quit_state();
// Stores the state and keeps the leaving marker in step: made on a move to leaving or ended,
// removed on a move back below leaving.
void set_quit_state(QuitState state);
// The file a second launch looks at to learn that this copy is quitting; fixed once by the
// single-copy claim.
void set_leaving_marker(std::filesystem::path path);

void install_quit_hooks(BeforeQuitHook before_quit, BusyReasonHook busy_reason);
std::pair<BeforeQuitHook, BusyReasonHook> quit_hooks();

// What ends the event loop with an exit code; set once by the start-up.
void set_loop_exit(std::function<void(int)> exit_loop);

// 0 -> asked by one compare-and-swap, then quit_task on the context's runtime; otherwise nothing.
void request_quit(const std::shared_ptr<Ctx>& ctx);
Task<void> quit_task(std::shared_ptr<Ctx> ctx);
// The sequence; does nothing while leaving or ended.
Task<void> run_quit(std::shared_ptr<Ctx> ctx, int32_t exit_code);
// Stops start last-registered first, all at once, and are awaited under one deadline; a late or
// faulted part is logged ("quit") and left to run.
Task<void> stop_parts(std::shared_ptr<Ctx> ctx, std::chrono::nanoseconds limit);
// Writes the settings now, never waiting long on a write already under way; a failure is logged
// "couldn't write {path}: {error}" ("quit").
void flush_json_files(const Ctx& ctx);
// Ends the processes named in `names` that this process started, as its children or under
// bubblewrap processes that are (the web processes in the web view's sandbox run two levels
// down), that started no earlier than this process and are not spared; each is logged
// "ending {name} {pid}" ("quit").
void end_child_processes(const std::vector<std::string>& names);
// None while leaving or ended; else the busy_reason hook's answer.
std::optional<std::string> ask_busy_reason(const std::shared_ptr<Ctx>& ctx);
[[noreturn]] void terminate_self(int exit_code);

// For tests: what the watchdog does when its time is up (terminate_self by default) and how long
// it waits; and a reset of the state, the hooks and the loop exit.
void set_watchdog_for_tests(std::chrono::milliseconds delay, std::function<void(int)> on_time_up);
void reset_quit_for_tests();

}  // namespace wd
