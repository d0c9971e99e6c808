// The export job: one MP4 file from an ExportRequest whose `output` the export task has set.
// Plan, bitrate, free-space check, loudness passes, then the video written as "<output>.part"
// and moved to its final name only when complete, with a rename that never replaces a file.
// Every failure after the ".part" name is formed removes what was written; a stop leaves neither
// a ".part" file nor a final file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fenn-engine/export/export_result.h"
#include "fenn-engine/export/plan.h"
#include "fenn-engine/io/encoder.h"
#include "fenn-engine/io/progress.h"
#include "fenn-engine/io/result.h"
#include "fenn-engine/io/stop_flag.h"
#include "fenn-engine/project/export_request.h"

namespace fenn {

// What the job needs of the system; the defaults are the real ones, tests replace some.
struct ExportServices {
  ProbeFn probe;  // probe_media
  std::function<Result<std::unique_ptr<Encoder>>(const std::string& path, const EncoderSettings& settings,
                                                 unsigned conversion_threads)>
      start_encoder;  // start_sink_writer
  // Free bytes for the caller on the disk holding `folder`; none when the system can't tell.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)> free_bytes;
};
ExportServices default_export_services();

Result<ExportResult> export_video(const ExportRequest& request, const StopFlag& stop, const ProgressFn& progress);
Result<ExportResult> export_video(const ExportRequest& request, const StopFlag& stop, const ProgressFn& progress,
                                  const ExportServices& services);

// Bits a second: base (small 4 M, good 10 M, best 20 M; x 0.6 for HEVC) x (w h / 2073600)^0.85 x
// (fps / 30)^0.6, clamped to 32 bits.
std::uint32_t export_bitrate(Quality quality, Codec codec, std::uint32_t width, std::uint32_t height,
                             std::uint32_t fps);
// Bytes the export needs free: (bitrate + 256000) x 0.125 x seconds x 2 + 100,000,000.
double export_needed_bytes(std::uint32_t bitrate, double seconds);

// The nearest existing folder above `file`; none when no parent is left.
std::optional<std::filesystem::path> nearest_existing_folder(const std::filesystem::path& file);

// Removes the file and every entry beside it named "<its name>.sb-..."; failures are ignored.
void remove_part_files(const std::filesystem::path& path);

// Moves the finished part file to `final_path` without ever replacing a file: when a file is
// there already, the next free name "<stem>-N<ext>" (N from 2 to 999; a stem already ending in
// "-N" counts on from N) is taken. Gives the name used; "Too many files with the same name."
// when none is free. Always ends with remove_part_files on the part path.
Result<std::filesystem::path> finish_part_file(const std::filesystem::path& part,
                                               const std::filesystem::path& final_path);

// The name after `path` in that sequence ("a.mp4" gives "a-2.mp4", "a-2.mp4" gives "a-3.mp4");
// none after 999.
std::optional<std::filesystem::path> next_numbered_name(const std::filesystem::path& path);

}  // namespace fenn
