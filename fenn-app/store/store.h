// The project store: one folder per project under the Projects folder, holding project.json,
// its last good copy project.json.bak, cover.jpg and damaged files set aside. These are the
// blocking building blocks of the project tasks; every function that takes the folder map
// expects the caller to hold ProjectStore::lock and to pass the map it guards.
//
// project.json is written as UTF-8, pretty-printed with two blanks per level, no final line
// break, keys in the order they came (a replaced value keeps its place; a new key goes last).
#pragma once


#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fenn-app/files/folder_entries.h"
#include "fenn-engine/project/json.h"
#include "wd-core/folders.h"
#include "wd-core/result.h"

namespace fenn {

using FolderMap = std::unordered_map<std::string, std::filesystem::path>;  // project id -> folder

struct ProjectStore {
  std::filesystem::path projects;                 // <Documents>/Ostra Fenn/Projects
  std::function<void(const std::string&)> note;  // the kit's add_note; may be empty
  // The clock of "edited", the .bak age and the stamps; tests move it.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  std::mutex lock;  // held through the disk work of every project task
  FolderMap folders;  // guarded by lock; a cache refilled by scan_projects
};

// <Documents>/Ostra Fenn/Projects (self-test: <test folder>/documents/Projects). Not made here:
// the first new project makes it.
std::filesystem::path projects_folder(const wd::Folders& folders);

inline constexpr std::string_view kShapeSentence = "The project couldn't be saved: something in it is missing.";
inline constexpr std::string_view kTooDeepSentence =
    "The project couldn't be saved: something in it is nested too deeply.";
inline constexpr std::string_view kGoneSentence = "That project isn't there any more.";
inline constexpr std::chrono::seconds kBakEvery{120};

// "{lead} Ostra Fenn isn't allowed to write in that folder." / "... not enough free space on
// the disk." / "{lead} {os text}".
std::string write_error_text(std::string_view lead, const wd::Error& error);
// A project's save that failed: as write_error_text with "The project couldn't be saved.", and
// a folder Ostra Fenn may not write in named.
std::string save_error_text(const std::filesystem::path& folder, const wd::Error& error);

// All bytes of a plain file (a pipe or a folder is refused without waiting); os_errno set.
wd::Result<std::string> read_file_bytes(const std::filesystem::path& path);

// Pretty-printed as above and written atomically (parents made, file and folder synced).
wd::Result<void> write_json_file(const std::filesystem::path& path, const Json& value);
std::string project_json_text(const Json& value);

// Nothing when the value passes, else kShapeSentence, or kTooDeepSentence for arrays and objects
// nested deeper than wd::kMaxJsonDepth (what reading treats as damage).
std::optional<std::string> check_project_shape(const Json& value);
// The document when the bytes (after JSON repair) parse as one value that passes the shape check.
std::optional<Json> repair_project(std::string_view bytes);

// project.json of one folder, with recovery from the last good copy and the two notes.
std::optional<Json> read_project(ProjectStore& store, const std::filesystem::path& folder);
// Sets "edited", refreshes project.json.bak at most once in 120 s, writes project.json;
// gives the "edited" text or "The project couldn't be saved. ...".
wd::Result<std::string> write_project(ProjectStore& store, const std::filesystem::path& folder, Json& doc);

// A new folder "<stamp> <name>" (with -2 ... -999 when taken) holding project.json, and a
// copy of the cover source when it names a file.
wd::Result<std::filesystem::path> create_project(ProjectStore& store, FolderMap& map, const Json& doc,
                                                 const std::optional<std::filesystem::path>& cover_source);
// Gives the folder the name the document's "created" and "name" call for; failures are logged.
void rename_project_folder(ProjectStore& store, FolderMap& map, const std::filesystem::path& folder,
                           const Json& doc);
// The folders in the Projects folder, in the order the system lists them; entries that can't be
// read are logged and passed over.
std::vector<std::filesystem::path> project_folders(const std::filesystem::path& projects);
// Every readable project in folder-name order; refills the map and gives hand-copied
// duplicates a new id.
std::vector<std::pair<std::filesystem::path, Json>> scan_projects(ProjectStore& store, FolderMap& map);
wd::Result<std::filesystem::path> find_project_folder(ProjectStore& store, FolderMap& map, std::string_view id);
// {"id", "name", "edited", "dur", "w", "h", "cover"}.
Json project_summary(const std::filesystem::path& folder, const Json& doc);

}  // namespace fenn
