#include "fenn-app/files/added_files.h"

#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "fenn-app/text.h"

namespace fenn {
namespace fs = std::filesystem;

std::optional<fs::path> canonical_path(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

namespace {
// How a path that can't be made canonical is remembered and looked up: the canonical form of
// the part of it that still exists, the rest as written, made lexically normal.
std::string absent_form(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec);
  return (ec ? path.lexically_normal() : p).native();
}

// The file's name in a sentence; a page that sent no path at all reads "That file".
std::string sentence_name(const fs::path& path) {
  std::string name = display_name(path);
  return name.empty() ? "That file" : name;
}
}  // namespace

void AddedFiles::add(const fs::path& path) {
  if (path.empty()) return;
  auto canonical = canonical_path(path);
  std::string absent = canonical ? std::string() : absent_form(path);
  std::lock_guard lock(mutex_);
  if (canonical)
    paths_.insert(canonical->native());
  else
    gone_.insert(std::move(absent));
}

bool AddedFiles::contains(const fs::path& canonical) const {
  std::lock_guard lock(mutex_);
  return paths_.count(canonical.native()) != 0;
}

wd::Result<fs::path> AddedFiles::check(const fs::path& path) const {
  const auto not_here = [&] { return wd::fail(fmt::format("{} isn't in this project.", sentence_name(path))); };
  if (auto canonical = canonical_path(path)) {
    if (!contains(*canonical)) return not_here();
    return *canonical;
  }
  // Gone, or never there: only a file that was added (or named by an opened project) is "not
  // where it was"; any other path the page sends was never in the project.
  if (path.empty()) return not_here();
  const std::string absent = absent_form(path);
  {
    std::lock_guard lock(mutex_);
    if (!paths_.count(absent) && !gone_.count(absent)) return not_here();
  }
  return wd::fail(fmt::format("{} is not where it was. Find it again, or take it out of the project.",
                              sentence_name(path)));
}

void AddedFiles::add_project_media(const Json& project) {
  if (!project.is_object()) return;
  auto media = project.find("media");
  if (media == project.end() || !media->is_array()) return;
  for (const Json& m : *media) {
    if (!m.is_object()) continue;
    auto p = m.find("path");
    if (p == m.end() || !p->is_string()) continue;
    const std::string& text = p->get_ref<const std::string&>();
    if (!text.empty() && text.front() == '/') add(fs::path(text));
  }
}

}  // namespace fenn
