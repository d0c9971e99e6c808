// The product's three hooks into the shell: the quit confirmation (before quitting), the busy
// reason (when the session wants to end) and the files the system hands the program.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fenn-engine/project/json.h"
#include "wd-app/host.h"
#include "wd-core/async/task.h"
#include "wd-core/ctx.h"

namespace fenn {

inline constexpr const char* kExportingText = "A video is still being exported.";
inline constexpr const char* kSaveScript = "window.FennApp ? window.FennApp.saveNow() : null";
// Asked of the main window at a quit while the part runs no export: "exporting" while the page
// has an export under way (from the press of Export on), else the page saves and answers as
// kSaveScript does.
inline constexpr const char* kExportAskedWord = "exporting";
inline constexpr const char* kQuitScript =
    "window.ExportUI && window.ExportUI.running ? 'exporting' : window.FennApp ? window.FennApp.saveNow() : null";
inline constexpr std::chrono::milliseconds kSaveWait{3000};

// "A video is still being exported.": "Keep exporting" (0) or "Stop it and quit" (1); closing
// the box keeps exporting.
wd::Question quit_question();

// Asked when the page's save answers false (the disk refused the project): "Keep the window
// open" (0) or "Quit anyway" (1); closing the box keeps the window open.
wd::Question unsaved_question();

// Waits for a span of time; the runtime's timer in the program, a clock the test moves in tests.
using Sleeper = std::function<wd::Task<void>(std::chrono::milliseconds)>;
Sleeper runtime_sleeper(std::shared_ptr<wd::Runtime> runtime);

// True: go on quitting. While "exporting" is set, or the page answers that it exports (an export
// pressed whose request the part has not received yet), asks first and stays unless the answer
// is "Stop it and quit"; an export that ends while the question is open lets the quit go on.
// Then, when the main window is open, the page saves and its answer is waited for at most 3 s (a
// failure or the wait only logged under "quit"); a save that answers false could not write the
// project, and the unsaved question decides. Without an export the page's answer of kQuitScript
// is its save. The export itself is stopped later by the part's stop, which also refuses one
// asked for after it.
wd::Task<bool> confirm_quit(std::shared_ptr<wd::Ctx> ctx, Sleeper sleep);
wd::Task<bool> quit_hook(const std::shared_ptr<wd::Ctx>& ctx);

// kExportingText while "exporting" is set, else nothing.
std::optional<std::string> busy_reason(const std::shared_ptr<wd::Ctx>& ctx);

// Hands the paths, in order, to "@fenn.opened" as one list, without waiting for it.
void open_files_hook(const std::shared_ptr<wd::Ctx>& ctx, std::vector<std::string> paths);

}  // namespace fenn
