// Starting other programs for the updater: the ProgramRunner on posix_spawn (an argument
// vector, never a shell), and filling a script's "{{NAME}}" slots.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wd-core/async/runtime.h"
#include "wd-updates/interfaces.h"

namespace wd {

using TemplateValues = std::vector<std::pair<std::string, std::string>>;

// Each "{{NAME}}" with a value becomes the value (the first pair of that name wins); values are
// not scanned again, and a slot without a value stays as it is.
std::string fill_template(std::string_view text, const TemplateValues& values);

// run: standard input from /dev/null, standard output and error through pipes; the first line
// of output (at most 1 MiB, UTF-8) is the answer when it is a JSON object whose "ok" is true.
// After the answer, or the time limit, the program gets 5 s to end and is then killed.
// spawn_detached: all three streams on /dev/null, a session of its own, and a process that the
// quit sequence leaves running. Log lines go to the log writer under "updates".
class PosixProgramRunner final : public ProgramRunner {
 public:
  explicit PosixProgramRunner(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
  Task<std::optional<Json>> run(ProgramCommand command, std::chrono::nanoseconds limit) override;
  bool spawn_detached(const ProgramCommand& command) override;

 private:
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace wd
