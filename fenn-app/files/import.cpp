/*
 * Turns picked paths into media records by putting each through probe_media_file, which also adds
 * an accepted file to shared.added. An import collects refusals as rows beside the records, so one
 * bad file doesn't stop the others. A relink takes a single file and fails with a sentence; its
 * record is new except for the id.
 */
#include "fenn-app/files/import.h"

#include <set>

#include <fmt/format.h>

#include "fenn-app/text.h"

namespace fenn {
namespace fs = std::filesystem;

namespace {

// The path's components as given: "/" runs collapse, a "." after a separator is dropped, a
// trailing "/" is dropped, and a leading "/" stays a component of its own. Letter case counts.
std::vector<std::string> components(const std::string& s) {
  std::vector<std::string> out;
  if (!s.empty() && s.front() == '/') out.emplace_back("/");
  size_t i = 0;
  bool first = true;
  // A trailing "/" leads to one last empty piece, which is dropped. "/a//./b/" gives "/", "a",
  // "b"; "./a" keeps its leading "." and ".." is kept as it stands.
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string piece = s.substr(i, j - i);
    if (!piece.empty() && !(piece == "." && !first)) out.push_back(std::move(piece));
    first = false;
    i = j + 1;
  }
  return out;
}

}  // namespace

Json import_files_task(const std::vector<fs::path>& paths, const std::vector<std::string>& kinds,
                       FennShared& shared, const MediaProber& prober) {
  Json media = Json::array(), skipped = Json::array();
  std::set<std::vector<std::string>> seen;
  for (const fs::path& path : paths) {
    if (shared.shutdown.load()) break;
    // The path counts as seen before it is probed, so a refused path listed twice gives one
    // skipped row. Links aren't resolved here: a file and a link to it are two entries.
    if (!seen.insert(components(path.native())).second) continue;
    auto record = probe_media_file(shared.added, path, kinds, prober);
    if (record.ok()) {
      media.push_back(std::move(record).value());
    } else {
      Json row = Json::object();
      row["name"] = display_name(path);
      row["why"] = record.error().message;
      skipped.push_back(std::move(row));
    }
  }
  Json reply = Json::object();
  reply["ok"] = true;
  reply["media"] = std::move(media);
  reply["skipped"] = std::move(skipped);
  return reply;
}

std::string find_dialog_title(std::string_view name) { return fmt::format("Find {}", name); }

wd::Result<Json> relink_task(const Json& old_record, const fs::path& picked, FennShared& shared,
                             const MediaProber& prober) {
  std::string old_kind;
  if (old_record.is_object()) {
    auto k = old_record.find("kind");
    if (k != old_record.end() && k->is_string()) old_kind = k->get<std::string>();
  }
  const std::string name = display_name(picked);
  // No kinds are passed, so a file of another kind gets through the probe and is refused below by
  // a sentence that names both kinds.
  auto probed = probe_media_file(shared.added, picked, {}, prober);
  if (!probed.ok()) return wd::fail(fmt::format("{} can't be used. {}", name, probed.error().message));
  Json record = std::move(probed).value();
  if (record["kind"] != Json(old_kind))
    return wd::fail(fmt::format("{} is {}. Pick {}.", name, kind_name(record["kind"].get<std::string>()),
                                kind_name(old_kind)));
  // The old id, whatever its JSON type, replaces the fresh one from the probe; it is null when the
  // old record has none.
  Json id = nullptr;
  if (old_record.is_object()) {
    auto i = old_record.find("id");
    if (i != old_record.end()) id = *i;
  }
  record["id"] = std::move(id);
  return record;
}

}  // namespace fenn
