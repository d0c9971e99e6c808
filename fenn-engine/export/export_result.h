// What a finished export answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "fenn-engine/export/damage.h"

namespace fenn {

struct ExportResult {
  std::uint64_t bytes = 0;  // the written file's size as the encoder reports it
  double seconds = 0;       // the video's length: plan count / fps
  // Where the video went: the request's output, or the next free name beside it ("X-2.mp4")
  // when another program put a file under that name while the export ran.
  std::filesystem::path file;
  // The files with pictures that could not be decoded, each shown as the picture before it.
  std::vector<DamagedFile> damaged = {};
};

}  // namespace fenn
