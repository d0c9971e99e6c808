/*
 * Carries out the user's actions on projects: list, make, open, save, rename, add media,
 * duplicate, remove and set a cover. A task that needs an existing project holds the store's lock,
 * finds the folder through the shared id map, which a rescan refills when its entry is stale, and
 * reads or changes the files there. Edits go through write_project, which stamps "edited", and
 * that text is the caller's answer. A folder is renamed only after its document is written. The
 * "missing" flag on media is worked out on opening and taken off again on saving.
 */
#include "fenn-app/store/tasks.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "fenn-app/kit.h"
#include "fenn-app/store/names.h"
#include "fenn-app/text.h"

namespace fenn {
namespace fs = std::filesystem;

namespace {

std::string text_or_empty(const Json& doc, const char* key) {
  if (!doc.is_object()) return {};
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Tells an absent key (null pointer) from a key that holds JSON null (pointer to that value). The
// pointer leads into obj, so it must not outlive obj or a change to it.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A side of the new format: a JSON integer from 16 to 8192, rounded down to even; the
// default when absent or null; none for anything else.
std::optional<uint64_t> format_side(const Json* v, uint64_t fallback) {
  if (!v || v->is_null()) return fallback;
  if (!v->is_number_integer()) return std::nullopt;  // 1080.0, texts and the rest
  if (v->is_number_unsigned()) {
    const uint64_t n = v->get<uint64_t>();
    if (n < 16 || n > 8192) return std::nullopt;
    // Clearing the lowest bit makes the side even: 1081 gives 1080, and 17 gives 16, so the result
    // never drops below the lower limit.
    return n & ~uint64_t{1};
  }
  // Integers held as signed come here. The range check precedes the cast, so a negative number is
  // refused and never turns into a huge unsigned one.
  const int64_t n = v->get<int64_t>();
  if (n < 16 || n > 8192) return std::nullopt;
  return static_cast<uint64_t>(n) & ~uint64_t{1};
}

bool is_hex_colour(const Json* v) {
  if (!v || !v->is_string()) return false;
  const std::string& s = v->get_ref<const std::string&>();
  // Exactly seven characters: "#1aF09c" passes, the short form "#fff" doesn't. The size is tested
  // first, so s[0] and begin() + 1 exist.
  if (s.size() != 7 || s[0] != '#') return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string trim_space(std::string_view text) {
  // Trimmed as code points, because white space outside ASCII takes several bytes in UTF-8. A text
  // of blanks alone ends with a equal to b and gives an empty text.
  std::u32string s = utf8_decode(text);
  size_t a = 0, b = s.size();
  while (a < b && is_unicode_space(s[a])) ++a;
  while (b > a && is_unicode_space(s[b - 1])) --b;
  return utf8_encode(s.substr(a, b - a));
}

// Removes a key the way the stored documents have always had it removed: the object's last
// entry moves into the removed key's place, every other key keeps its own.
void swap_remove(Json& obj, const std::string& key) {
  auto it = obj.find(key);
  if (it == obj.end()) return;
  Json out = Json::object();
  // The key was found, so the object has at least one entry and std::prev is valid.
  const auto last = std::prev(obj.end());
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (i == it) {
      // With keys a, b, c, d and b removed, d is written here and skipped when the loop reaches
      // it, giving a, d, c. If the removed key is itself the last, nothing takes its place.
      if (it != last) out[last.key()] = std::move(last.value());
    } else if (i != last || it == last) {
      out[i.key()] = std::move(i.value());
    }
  }
  obj = std::move(out);
}

// stat follows symbolic links, so a link to a plain file counts. A folder, a broken link, an empty
// path or a path that can't be reached does not.
bool is_existing_file(const Json& path) {
  if (!path.is_string()) return false;
  struct stat st {};
  const std::string& p = path.get_ref<const std::string&>();
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Newest first. Comparing the texts is enough because rfc3339_text writes UTC with a fixed width,
// so text order is time order. Projects without an "edited" text go last, and equal texts keep the
// order they came in.
void sort_projects_by_edited(std::vector<std::pair<fs::path, Json>>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    return text_or_empty(a.second, "edited") > text_or_empty(b.second, "edited");
  });
}

Json list_projects_task(ProjectStore& store) {
  std::lock_guard lock(store.lock);
  auto pairs = scan_projects(store, store.folders);
  sort_projects_by_edited(pairs);
  Json rows = Json::array();
  for (const auto& [folder, doc] : pairs) rows.push_back(project_summary(folder, doc));
  return rows;
}

// A width or height out of range fails the task, while an unsuitable frame rate or background
// quietly falls back to 30 or black.
wd::Result<Json> new_project_task(ProjectStore& store, const Json& arg) {
  const std::string asked_name = text_or_empty(arg, "name");
  const Json* asked_format = member(arg, "format");
  static const Json kNoFormat = Json::object();
  const Json& format_in = asked_format && asked_format->is_object() ? *asked_format : kNoFormat;

  const std::string now = rfc3339_text(store.now());
  // Keys reach project.json in the order they are set here.
  Json doc = Json::object();
  doc["v"] = 1;
  doc["id"] = new_uuid_v4();
  doc["name"] = clean_project_name(asked_name);
  doc["created"] = now;
  doc["edited"] = now;

  auto w = format_side(member(format_in, "w"), 1080);
  auto h = format_side(member(format_in, "h"), 1920);
  if (!w || !h) return wd::fail("That shape is too big or too small.");
  int64_t fps = 30;
  if (const Json* f = member(format_in, "fps"); f && f->is_number_integer()) {
    const int64_t n = f->get<int64_t>();
    if (n == 24 || n == 25 || n == 30 || n == 50 || n == 60) fps = n;
  }
  const Json* bg = member(format_in, "bg");
  Json format = Json::object();
  format["w"] = *w;
  format["h"] = *h;
  format["fps"] = fps;
  format["bg"] = is_hex_colour(bg) ? *bg : Json("#000000");
  doc["format"] = std::move(format);
  doc["media"] = Json::array();
  Json track = Json::object();
  track["id"] = new_uuid_v4();
  track["kind"] = "main";
  track["muted"] = false;
  track["hidden"] = false;
  track["clips"] = Json::array();
  // One track with an empty clip list is the least that check_project_shape accepts; with no track
  // the new project would be read back as damaged.
  doc["tracks"] = Json::array({std::move(track)});

  // The lock is taken only now, since building the document touches neither the disk nor the
  // folder map.
  std::lock_guard lock(store.lock);
  auto made = create_project(store, store.folders, doc, std::nullopt);
  if (!made.ok()) return std::move(made).take_error();
  return doc;
}

wd::Result<Json> open_project_task(ProjectStore& store, std::string_view id) {
  Json doc;
  {
    // The lock covers only the lookup and the read. The media files are checked after its release,
    // so a slow drive doesn't hold up other tasks.
    std::lock_guard lock(store.lock);
    auto folder = find_project_folder(store, store.folders, id);
    if (!folder.ok()) return std::move(folder).take_error();
    auto read = read_project(store, *folder);
    if (!read) return wd::fail(std::string(kGoneSentence));
    doc = std::move(*read);
  }
  if (auto media = doc.find("media"); media != doc.end() && media->is_array()) {
    for (Json& m : *media) {
      if (!m.is_object()) continue;
      // An old flag goes first, so a file that is back again isn't still reported missing. The
      // flag is set only in the returned document, not on disk.
      swap_remove(m, "missing");
      const Json* path = member(m, "path");
      if (!path || !is_existing_file(*path)) m["missing"] = true;
    }
  }
  return doc;
}

wd::Result<std::string> save_project_task(ProjectStore& store, Json doc) {
  // Must come before the lookup: it proves that "id" is a text and "media" an array, which the
  // lines below use without asking.
  if (auto bad = check_project_shape(doc)) return wd::fail(*bad);
  std::lock_guard lock(store.lock);
  auto folder = find_project_folder(store, store.folders, doc["id"].get<std::string>());
  if (!folder.ok()) return std::move(folder).take_error();
  for (Json& m : doc["media"])
    if (m.is_object()) swap_remove(m, "missing");
  // Names are compared after cleaning, so extra blanks around an unchanged name don't rename the
  // folder. The comparison must also precede write_project, which overwrites the stored name.
  const std::string name = clean_project_name(text_or_empty(doc, "name"));
  bool rename = false;
  // A rename is due when the stored, readable document carries another name.
  if (auto bytes = read_file_bytes(*folder / "project.json"); bytes.ok())
    if (auto stored = repair_project(*bytes)) rename = text_or_empty(*stored, "name") != name;
  doc["name"] = name;
  auto edited = write_project(store, *folder, doc);
  if (!edited.ok()) return edited;
  // Renaming comes last, as it makes the path in folder out of date. If it fails the save still
  // counts: the folder keeps its old name and the failure is only logged.
  if (rename) rename_project_folder(store, store.folders, *folder, doc);
  return edited;
}

wd::Result<std::string> rename_project_task(ProjectStore& store, std::string_view id, std::string_view name) {
  // Tested on the raw text, because clean_project_name would turn an empty name into "New video"
  // instead of refusing it.
  if (trim_space(name).empty()) return wd::fail("Type a name first.");
  std::lock_guard lock(store.lock);
  auto folder = find_project_folder(store, store.folders, id);
  if (!folder.ok()) return std::move(folder).take_error();
  auto doc = read_project(store, *folder);
  if (!doc) return wd::fail(std::string(kGoneSentence));
  (*doc)["name"] = clean_project_name(name);
  auto edited = write_project(store, *folder, *doc);
  if (!edited.ok()) return edited;
  rename_project_folder(store, store.folders, *folder, *doc);
  return edited;
}

wd::Result<std::string> add_media_task(ProjectStore& store, std::string_view id, const Json& media) {
  std::lock_guard lock(store.lock);
  auto folder = find_project_folder(store, store.folders, id);
  if (!folder.ok()) return std::move(folder).take_error();
  auto doc = read_project(store, *folder);
  if (!doc) return wd::fail(std::string(kGoneSentence));
  Json& list = (*doc)["media"];
  if (!list.is_array()) list = Json::array();
  bool added = false;
  for (const Json& m : media) {
    if (!m.is_object() || !m.contains("path") || !m["path"].is_string()) continue;
    bool held = false;
    // Media are told apart by path. The list grows during the loop, so a path given twice in one
    // call is added once.
    for (const Json& x : list) held = held || (x.is_object() && x.contains("path") && x["path"] == m["path"]);
    if (held) continue;
    list.push_back(m);
    added = true;
  }
  // With nothing new the file isn't written and the old "edited" text is returned, so the project
  // keeps its place in the list.
  if (!added) return text_or_empty(*doc, "edited");
  return write_project(store, *folder, *doc);
}

wd::Result<std::string> replace_media_task(ProjectStore& store, std::string_view id, const Json& record) {
  if (!record.is_object() || !record.contains("id")) return wd::fail(std::string(kGoneSentence));
  std::lock_guard lock(store.lock);
  auto folder = find_project_folder(store, store.folders, id);
  if (!folder.ok()) return std::move(folder).take_error();
  auto doc = read_project(store, *folder);
  if (!doc) return wd::fail(std::string(kGoneSentence));
  Json& list = (*doc)["media"];
  if (!list.is_array()) return text_or_empty(*doc, "edited");
  bool replaced = false;
  for (Json& m : list) {
    if (!m.is_object() || !m.contains("id") || m["id"] != record["id"]) continue;
    // The whole record is replaced, so fields found only in the old one are gone. There is no
    // break: every entry with this id is replaced.
    m = record;
    replaced = true;
  }
  if (!replaced) return text_or_empty(*doc, "edited");
  return write_project(store, *folder, *doc);
}

wd::Result<Json> duplicate_project_task(ProjectStore& store, std::string_view id) {
  std::lock_guard lock(store.lock);
  auto folder = find_project_folder(store, store.folders, id);
  if (!folder.ok()) return std::move(folder).take_error();
  auto doc = read_project(store, *folder);
  if (!doc) return wd::fail(std::string(kGoneSentence));
  const std::string now = rfc3339_text(store.now());
  (*doc)["id"] = new_uuid_v4();
  (*doc)["name"] = clean_project_name(fmt::format("{} copy", text_or_empty(*doc, "name")));
  (*doc)["created"] = now;
  (*doc)["edited"] = now;
  // The new id set above matters here: create_project enters it in the map, and under the old id
  // the entry would point to the copy instead of the original. A project without a cover is fine,
  // as the source is copied only when it is a file.
  auto made = create_project(store, store.folders, *doc, *folder / "cover.jpg");
  if (!made.ok()) return std::move(made).take_error();
  return project_summary(*made, *doc);
}

wd::Result<void> remove_project_task(ProjectStore& store, const TrashFn& trash, std::string_view id) {
  std::lock_guard lock(store.lock);
  auto folder = find_project_folder(store, store.folders, id);
  if (!folder.ok()) return std::move(folder).take_error();
  if (auto failed = trash(*folder)) return wd::fail(fmt::format("The project couldn't go to the Trash. {}", *failed));
  // Only after the trash call succeeded, so a project that stayed where it was can still be found.
  store.folders.erase(std::string(id));
  return wd::ok();
}

wd::Result<void> save_cover_task(ProjectStore& store, std::string_view id, std::string_view jpeg) {
  // A JPEG starts with the bytes FF D8; only these and the size are tested. The casts are needed
  // because a signed char holding FF would compare as -1.
  if (jpeg.size() < 2 || jpeg.size() > kCoverMostBytes || static_cast<unsigned char>(jpeg[0]) != 0xFF ||
      static_cast<unsigned char>(jpeg[1]) != 0xD8)
    return wd::fail("That picture can't be a cover.");
  std::lock_guard lock(store.lock);
  auto folder = find_project_folder(store, store.folders, id);
  if (!folder.ok()) return std::move(folder).take_error();
  // project.json and its "edited" time stay as they are. The new file time changes the cover
  // address that project_summary builds.
  if (auto wrote = kit::write_atomically(*folder / "cover.jpg", jpeg); !wrote.ok())
    return wd::fail(write_error_text("The cover couldn't be saved.", wrote.error()));
  return wd::ok();
}

// An empty error code means the folder was made and gives no text.
std::optional<std::string> folder_not_made_error(std::error_code made) {
  if (!made) return std::nullopt;
  return fmt::format("That folder couldn't be made. {}", wd::os_error(made.value()).message);
}

}  // namespace fenn
