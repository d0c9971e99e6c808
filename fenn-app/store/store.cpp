#include "fenn-app/store/store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "fenn-app/files/folder_entries.h"
#include "fenn-app/files/page_url.h"
#include "fenn-app/kit.h"
#include "fenn-app/store/names.h"
#include "fenn-app/text.h"
#include "wd-core/json_text.h"
#include "wd-core/no_replace.h"

namespace fenn {
namespace fs = std::filesystem;

// The store, the project reader and the channel body all refuse the same nesting.
static_assert(kMaxJsonDepth == wd::kMaxJsonDepth);
using Clock = std::chrono::system_clock;

wd::Result<std::string> read_file_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return wd::os_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
    ::close(fd);
    return wd::os_error(err);
  }
  std::string bytes;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return wd::os_error(err);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

namespace {

bool has_entry(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string text_or_empty(const Json& doc, const char* key) {
  if (!doc.is_object()) return {};
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Moves a file or a folder without ever replacing an entry that is already there, also on file
// systems without the no-replace rename.
int rename_no_replace(const fs::path& from, const fs::path& to) { return wd::move_no_replace(from.c_str(), to.c_str()); }

}  // namespace

fs::path projects_folder(const wd::Folders& folders) {
  return wd::app_folder_in(folders, folders.documents) / "Projects";
}

std::string write_error_text(std::string_view lead, const wd::Error& error) {
  switch (error.os_errno) {
    case EACCES:
    case EPERM:
      return fmt::format("{} Ostra Fenn isn't allowed to write in that folder.", lead);
    case ENOSPC:
    case EDQUOT:
      return fmt::format("{} There is not enough free space on the disk.", lead);
    default:
      return fmt::format("{} {}", lead, error.message);
  }
}

std::string save_error_text(const fs::path& folder, const wd::Error& error) {
  if (error.os_errno == EACCES || error.os_errno == EPERM)
    return fmt::format("The project couldn't be saved. Ostra Fenn isn't allowed to write in the folder \u201C{}\u201D.",
                       folder.string());
  return write_error_text("The project couldn't be saved.", error);
}

std::string project_json_text(const Json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

wd::Result<void> write_json_file(const fs::path& path, const Json& value) {
  return kit::write_atomically(path, project_json_text(value), kit::FolderSync::Yes);
}

std::optional<std::string> check_project_shape(const Json& v) {
  const auto missing = [] { return std::optional<std::string>(std::string(kShapeSentence)); };
  if (!v.is_object()) return missing();
  // What would be set aside as damaged when read back is never written.
  if (!wd::json_depth_within(v, wd::kMaxJsonDepth)) return std::string(kTooDeepSentence);
  auto id = v.find("id");
  if (id == v.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return missing();
  auto format = v.find("format");
  if (format == v.end() || !format->is_object()) return missing();
  auto media = v.find("media");
  if (media == v.end() || !media->is_array()) return missing();
  auto tracks = v.find("tracks");
  if (tracks == v.end() || !tracks->is_array() || tracks->empty()) return missing();
  for (const Json& t : *tracks) {
    if (!t.is_object()) return missing();
    auto clips = t.find("clips");
    if (clips == t.end() || !clips->is_array()) return missing();
  }
  return std::nullopt;
}

std::optional<Json> repair_project(std::string_view bytes) {
  const std::string text = kit::json_repair(bytes);
  // Nesting deeper than any project has is damage: copying or writing such a value would
  // recurse without bound.
  if (wd::json_text_depth(text) > wd::kMaxJsonDepth) return std::nullopt;
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || check_project_shape(doc)) return std::nullopt;
  return doc;
}

namespace {

// The note names the project by its folder: the part after the stamp, if any.
std::string note_name(const fs::path& folder) {
  const std::string folder_name = utf8_lossy(folder.filename().native());
  auto split = split_folder_name(folder_name);
  return split && !split->rest.empty() ? split->rest : folder_name;
}

void note_restored(ProjectStore& store, const fs::path& folder) {
  if (store.note)
    store.note(fmt::format("The project \u201c{}\u201d was damaged. Its last good copy is back. The damaged file is "
                           "kept in its folder.",
                           note_name(folder)));
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The last good copy of a folder whose project.json is gone, when it passes the checks.
std::optional<Json> last_good_copy(const fs::path& folder) {
  auto copy = read_file_bytes(folder / "project.json.bak");
  if (!copy.ok()) return std::nullopt;
  return repair_project(*copy);
}

// Keeps the damaged file under a second name: a hard link, so project.json itself stays until the
// good copy replaces it in one rename. Where the file system has no hard links the file is moved;
// a folder left with only its last good copy is still read from that copy.
int keep_damaged(const fs::path& file, const fs::path& aside, bool& moved) {
  moved = false;
  if (::link(file.c_str(), aside.c_str()) == 0) return 0;
  const int err = errno;
  if (err != EPERM && err != EOPNOTSUPP && err != EMLINK) return err;
  moved = true;
  return rename_no_replace(file, aside);
}

}  // namespace

std::optional<Json> read_project(ProjectStore& store, const fs::path& folder) {
  const fs::path file = folder / "project.json";
  auto bytes = read_file_bytes(file);
  if (!bytes.ok()) {
    const int err = bytes.error().os_errno;
    if (err == ENOTDIR) return std::nullopt;
    if (err != ENOENT) {
      kit::log_line("projects", fmt::format("a project couldn't be read: {}", bytes.error().message));
      return std::nullopt;
    }
    // A recovery that ended half-way leaves the folder with its last good copy alone: that copy
    // is the project, and is put back in place.
    auto doc = last_good_copy(folder);
    if (!doc) return std::nullopt;
    if (auto wrote = write_json_file(file, *doc); !wrote.ok()) {
      kit::log_line("projects", fmt::format("a project's last good copy couldn't be put back: {}", wrote.error().message));
      return std::nullopt;
    }
    note_restored(store, folder);
    return doc;
  }
  if (auto doc = repair_project(*bytes)) return doc;

  const std::string base = "project.json.bad-" + stamp_seconds_at(store.now());
  std::optional<fs::path> aside;
  for (int n = 1; n <= 999 && !aside; ++n) {
    fs::path candidate = folder / (n == 1 ? base : fmt::format("{}-{}", base, n));
    if (!has_entry(candidate)) aside = candidate;
  }
  if (!aside) return std::nullopt;
  bool moved = false;
  if (int err = keep_damaged(file, *aside, moved)) {
    kit::log_line("projects", fmt::format("a damaged project couldn't be set aside: {}", kit::os_error_text(err)));
    return std::nullopt;
  }
  // The second name reaches the disk before the good copy replaces the first.
  sync_folder(folder);
  // At every step the folder holds project.json, damaged or good, or the last good copy.
  if (auto doc = last_good_copy(folder); doc && write_json_file(file, *doc).ok()) {
    note_restored(store, folder);
    return doc;
  }
  if (!moved) ::unlink(file.c_str());  // the damaged bytes live on under the set-aside name
  if (store.note)
    store.note(fmt::format("The project \u201c{}\u201d is damaged and can't be opened. Its file is kept in its folder.",
                           note_name(folder)));
  return std::nullopt;
}

wd::Result<std::string> write_project(ProjectStore& store, const fs::path& folder, Json& doc) {
  const Clock::time_point now = store.now();
  const std::string edited = rfc3339_text(now);
  doc["edited"] = edited;

  const fs::path file = folder / "project.json";
  const fs::path bak = folder / "project.json.bak";
  bool refresh = true;
  struct stat st {};
  if (::stat(bak.c_str(), &st) == 0) {
    const Clock::time_point t{std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec))};
    refresh = t > now || now - t >= kBakEvery;
  }
  if (refresh) {
    // The copy is the file as it was on disk, byte for byte, and only one that was whole.
    if (auto current = read_file_bytes(file); current.ok() && repair_project(*current)) {
      if (auto wrote = kit::write_atomically(bak, *current); !wrote.ok())
        kit::log_line("projects", fmt::format("the last good copy couldn't be kept: {}", wrote.error().message));
    }
  }
  if (auto wrote = write_json_file(file, doc); !wrote.ok())
    return wd::fail(save_error_text(folder, wrote.error()));
  return edited;
}

wd::Result<fs::path> create_project(ProjectStore& store, FolderMap& map, const Json& doc,
                                    const std::optional<fs::path>& cover_source) {
  constexpr std::string_view lead = "The project couldn't be made.";
  std::error_code ec;
  fs::create_directories(store.projects, ec);
  if (ec) return wd::fail(write_error_text(lead, wd::os_error(ec.value())));
  const std::string base =
      stamp_minutes_at(store.now()) + " " + sanitise_file_name(text_or_empty(doc, "name"), "New video");
  auto made = kit::free_name(store.projects, base);
  if (!made.ok()) {
    const wd::Error& e = made.error();
    return wd::fail(e.os_errno ? write_error_text(lead, e) : fmt::format("{} {}", lead, e.message));
  }
  const fs::path folder = *made;
  if (auto wrote = write_json_file(folder / "project.json", doc); !wrote.ok()) {
    ::rmdir(folder.c_str());  // only when empty; a failure is of no matter
    return wd::fail(write_error_text(lead, wrote.error()));
  }
  if (cover_source && is_file(*cover_source)) {
    if (auto bytes = read_file_bytes(*cover_source); bytes.ok())
      (void)kit::write_atomically(folder / "cover.jpg", *bytes);
  }
  map[text_or_empty(doc, "id")] = folder;
  return folder;
}

void rename_project_folder(ProjectStore& store, FolderMap& map, const fs::path& folder, const Json& doc) {
  const std::string current = utf8_lossy(folder.filename().native());
  std::string stamp;
  if (auto split = split_folder_name(current)) {
    stamp = split->stamp;
  } else {
    auto created = parse_rfc3339(text_or_empty(doc, "created"));
    stamp = stamp_minutes_at(created ? *created : store.now());
  }
  const std::string wanted = stamp + " " + sanitise_file_name(text_or_empty(doc, "name"), "New video");
  if (wanted == folder.filename().native()) return;
  // Names are compared exactly: Linux file systems tell letter cases apart, so a change of
  // case is an ordinary rename to a name that is free.
  for (int n = 1; n <= 999; ++n) {
    const std::string candidate = n == 1 ? wanted : fmt::format("{}-{}", wanted, n);
    const fs::path target = store.projects / candidate;
    if (target == folder) return;  // the folder has a name the document may keep
    if (has_entry(target)) continue;
    if (int err = rename_no_replace(folder, target)) {
      kit::log_line("projects", fmt::format("a project's folder kept its old name: {}", kit::os_error_text(err)));
      return;
    }
    map[text_or_empty(doc, "id")] = target;
    return;
  }
}

std::vector<fs::path> project_folders(const fs::path& projects) {
  std::vector<fs::path> folders;
  for (const std::string& name : folder_entry_names(projects, "projects").value_or(std::vector<std::string>{})) {
    const fs::path path = projects / name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(path);
  }
  return folders;
}

std::vector<std::pair<fs::path, Json>> scan_projects(ProjectStore& store, FolderMap& map) {
  std::vector<fs::path> folders = project_folders(store.projects);
  std::stable_sort(folders.begin(), folders.end(),
                   [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  map.clear();
  std::set<std::string> seen;
  std::vector<std::pair<fs::path, Json>> out;
  for (const fs::path& folder : folders) {
    auto doc = read_project(store, folder);
    if (!doc) continue;
    std::string id = text_or_empty(*doc, "id");
    if (!seen.insert(id).second) {
      // A folder copied by hand: the copy gets an id of its own.
      id = new_uuid_v4();
      (*doc)["id"] = id;
      if (auto wrote = write_json_file(folder / "project.json", *doc); !wrote.ok()) {
        kit::log_line("projects", fmt::format("a copied project couldn't get its own id: {}", wrote.error().message));
        continue;
      }
      seen.insert(id);
    }
    map[id] = folder;
    out.emplace_back(folder, std::move(*doc));
  }
  return out;
}

wd::Result<fs::path> find_project_folder(ProjectStore& store, FolderMap& map, std::string_view id) {
  const std::string key(id);
  if (auto it = map.find(key); it != map.end() && is_file(it->second / "project.json")) return it->second;
  (void)scan_projects(store, map);
  if (auto it = map.find(key); it != map.end()) return it->second;
  return wd::fail(std::string(kGoneSentence));
}

Json project_summary(const fs::path& folder, const Json& doc) {
  const auto field = [&](const Json& obj, const char* key) -> Json {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? Json(nullptr) : *it;
  };
  double dur = 0;
  if (auto tracks = doc.find("tracks"); tracks != doc.end() && tracks->is_array()) {
    for (const Json& t : *tracks) {
      if (!t.is_object()) continue;
      auto clips = t.find("clips");
      if (clips == t.end() || !clips->is_array()) continue;
      for (const Json& c : *clips) {
        if (!c.is_object()) continue;
        const Json s = field(c, "start"), d = field(c, "dur");
        const double end = (s.is_number() ? s.get<double>() : 0.0) + (d.is_number() ? d.get<double>() : 0.0);
        if (!std::isnan(end) && end > dur) dur = end;
      }
    }
  }
  const Json format = field(doc, "format");
  Json row = Json::object();
  row["id"] = field(doc, "id");
  row["name"] = field(doc, "name");
  row["edited"] = field(doc, "edited");
  row["dur"] = std::isfinite(dur) ? Json(dur) : Json(nullptr);
  row["w"] = field(format, "w");
  row["h"] = field(format, "h");
  const fs::path cover = folder / "cover.jpg";
  struct stat st {};
  if (::stat(cover.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtim.tv_sec >= 0) {
    const uint64_t ms = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
    row["cover"] = fmt::format("{}?{}", page_address(cover), ms);
  } else {
    row["cover"] = nullptr;
  }
  return row;
}

}  // namespace fenn
