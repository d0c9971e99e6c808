#include <mutex>

#include "fenn-engine/io/files.h"
#include "fenn-engine/linux/av_util.h"

namespace fenn {

Status ensure_media() {
  // One attempt per process; every caller gets a copy of its outcome.
  static const Status outcome = [] {
    av_log_set_level(AV_LOG_QUIET);
    return Status{};
  }();
  return outcome;
}

}  // namespace fenn
