#include "fenn-app/files/media.h"
#include "fenn-engine/io/probe.h"

namespace fenn {

MediaProber engine_prober() {
  return [](const std::string& path) { return probe_media(path); };
}

}  // namespace fenn
