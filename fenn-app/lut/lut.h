// Reading a .cube LUT file for the Color page: checked and handed over as text; the colour maths
// of the pages parses it.
#pragma once

#include <cstdint>
#include <filesystem>

#include "fenn-engine/project/json.h"
#include "wd-core/result.h"

namespace fenn {

inline constexpr uint64_t kLutMostBytes = 67108864;  // 64 MiB; one byte more is refused

// {"name": last component, "text": the file as UTF-8 (invalid bytes U+FFFD)} or one of
// "Pick a .cube file.", "That file couldn't be read.", "That .cube file is too big.",
// "That file isn't a .cube text file.". Reads at most 64 MiB + 1 byte.
wd::Result<Json> import_lut_task(const std::filesystem::path& path);

}  // namespace fenn
