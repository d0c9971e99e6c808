// ProgressFn: a long job's progress callback, borrowed for the job's whole run. `part` is the
// share done (0 to 1); `left` the seconds still to go, absent until the job can tell.
// The readers and the writer never call it.
#pragma once

#include <functional>
#include <optional>

namespace fenn {

struct Progress {
  double part = 0.0;
  std::optional<double> left;
};

using ProgressFn = std::function<void(const Progress&)>;

}  // namespace fenn
