// Hand-off files: how a second launch passes its paths to the running copy. One file per launch
// in userData/opening, "<ns since 1970>-<pid>.json", holding a compact JSON array of the paths;
// written as ".part" first and then renamed, so a reader never sees half a file. The folder is
// the user's alone (0700) and each file too (0600): the paths say what the person opens.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "wd-core/folders.h"

namespace wd {

std::filesystem::path hand_off_folder(const Folders& folders);

// The file's text: "[...]" with no blanks, each path a JSON string; bytes that are not UTF-8
// become U+FFFD.
std::string hand_off_text(const std::vector<std::string>& paths);

// Writes one file when there are paths; a failure is logged ("app") and the paths are lost.
void hand_off_to_running_copy(const std::filesystem::path& folder, const std::vector<std::string>& paths);

// The paths of every "<stem>.json" in the folder, files in name order; each file read is deleted
// (one that is not a JSON array of texts gives nothing). A ".part" file is left alone while the
// launch that writes it (the process id in its name) runs, and removed once that launch is gone.
std::vector<std::string> read_hand_off_files(const std::filesystem::path& folder);

}  // namespace wd
