// Fuzzes strict JSON parsing and the project document's readers: any text must give a project or
// one failure text, never a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fenn-engine/project/json.h"
#include "fenn-engine/project/project.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = fenn::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  auto project = fenn::Project::deserialize(*doc);
  if (project) {
    // Copies (as the export plan makes of clips) must be equal and independent.
    for (const auto& track : project->tracks) {
      for (const auto& clip : track.clips) {
        if (!(clip.clone() == clip)) __builtin_trap();
      }
    }
  } else if (project.error().empty()) {
    __builtin_trap();
  }
  // The same value read as the other records must not crash either.
  (void)fenn::Clip::deserialize(*doc);
  (void)fenn::Hide::deserialize(*doc);
  return 0;
}
