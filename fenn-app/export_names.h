// Saved frames and exports: their folders, their stamped free names, and the two blocking tasks
// that have the engine make the file and put it under such a name. A saved frame is written
// under a temporary name and moved to the first free name without replacing anything; an
// export's move is the export job's. The engine's jobs are passed in, so this file needs nothing of the engine's
// libraries.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fenn-engine/export/export_result.h"
#include "fenn-engine/io/progress.h"
#include "fenn-engine/io/result.h"
#include "fenn-engine/io/stop_flag.h"
#include "fenn-engine/project/export_request.h"

namespace fenn {

inline constexpr std::string_view kTooManySameName = "Too many files with the same name.";
inline constexpr int kMostSameName = 999;

struct OutputFolders {
  std::filesystem::path frames;   // saved frames
  std::filesystem::path exports;  // exported videos
};
// "<videos>/<display name>/Frames" and ".../Exports"; in self-test mode `videos` is the test
// folder's "videos" folder and both sit directly in it.
OutputFolders output_folders(const std::filesystem::path& videos, std::string_view display_name, bool self_test);

// "<%Y%m%d-%H%M%S local> <project name made safe>", `fallback` when nothing of the name is left;
// the name part is cut to kMostNameBytes as project folders' are (sanitise_file_name).
std::string stamped_base_name(std::string_view project_name, std::string_view fallback,
                              std::chrono::system_clock::time_point now);

// The first of base+ending, base-2+ending ... base-999+ending not taken in the folder (taken:
// its metadata can be read, links followed); none when all are taken.
std::optional<std::filesystem::path> free_file_name(const std::filesystem::path& folder, std::string_view base,
                                                    std::string_view ending);

// Writes the bytes under a temporary name in the folder, then moves them to the first of
// base+ending, base-2+ending ... base-999+ending in the folder that is free at that moment,
// never replacing a file (one that appeared under a name found free is passed over). Gives the
// name used, the system's error text, or kTooManySameName (nothing is left behind on failure).
std::variant<std::filesystem::path, std::string> write_new_file(const std::filesystem::path& folder,
                                                                 std::string_view base, std::string_view ending,
                                                                 const std::vector<std::uint8_t>& bytes);

struct SavedFrame {
  std::filesystem::path file;
  std::string name;
};
struct ExportedFile {
  std::filesystem::path file;
  std::string name;
  std::uint64_t bytes = 0;
  std::optional<double> seconds;  // none when not a finite number
  std::vector<DamagedFile> damaged;  // files with pictures shown as the one before them
};

using FrameMaker = std::function<Result<std::vector<std::uint8_t>>(const ExportRequest&, double, const StopFlag&)>;
using VideoMaker = std::function<Result<ExportResult>(const ExportRequest&, const StopFlag&, const ProgressFn&)>;

// The frame at t (a finite number) as a PNG in the Frames folder: the frame is made first, so a
// frame that can't be made leaves the disk untouched. Answers the file or a sentence.
std::variant<SavedFrame, std::string> save_frame_task(const ExportRequest& request, double t,
                                                      const std::filesystem::path& frames_folder,
                                                      const FrameMaker& make_frame,
                                                      std::chrono::system_clock::time_point now =
                                                          std::chrono::system_clock::now());

// The export into the Exports folder under a free stamped name.
Result<ExportedFile> export_task(ExportRequest request, const std::filesystem::path& exports_folder,
                                 const StopFlag& stop, const ProgressFn& progress, const VideoMaker& make_video,
                                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace fenn
