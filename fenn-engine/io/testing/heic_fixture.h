// Writes small HEIC files for tests (libheif with its HEVC encoder), as a phone would: the file's
// own turn (irot/imir, EXIF numbering; 1 for none) and an optional EXIF block. Ffmpeg can't write
// HEIF, so the tests make these through the engine library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fenn-engine/io/picture.h"

namespace fenn::testing {

// False when this machine has no HEIF encoder or the write fails.
bool write_heic_fixture(const std::string& path, const Picture& bgra, std::uint16_t file_orientation,
                        const std::vector<std::uint8_t>& exif_tiff);

}  // namespace fenn::testing
