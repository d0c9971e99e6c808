/*
 * Answers whether a path may be loaded by trying the fixed folders, then the folders its sources
 * give, then the rules, and stops at the first yes. The lists are copied under the lock and walked
 * after it is released, so a callback may itself add entries; these count from the next question
 * on. Also keeps a process-wide list of spared process ids and prepares file endings for dialogs.
 */
#include "wd-core/file_access.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace wd {

// Walks both paths in step. For "/a/b/c" and the folder "/a/b/", the parts "/", "a" and "b" match
// and the empty last part is skipped, so the answer is yes. A folder also counts as inside itself.
bool path_is_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // a trailing "/" gives an empty last component
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  return true;
}

namespace {
bool inside_folder(const fs::path& path, const fs::path& folder) {
  if (!folder.is_absolute()) return false;
  std::error_code ec;
  // Resolved anew for each question, so a link in the folder's path is followed to where it points
  // now.
  fs::path canonical = fs::canonical(folder, ec);
  if (ec) return false;
  return path_is_inside(path, canonical);
}
}  // namespace

bool FileAccess::allows(const fs::path& canonical) const {
  std::vector<fs::path> folders;
  std::vector<std::shared_ptr<FolderSource>> sources;
  std::vector<std::shared_ptr<Rule>> rules;
  {
    std::lock_guard lock(m_);
    folders = folders_;
    sources = sources_;
    rules = rules_;
  }
  for (const auto& f : folders)
    if (inside_folder(canonical, f)) return true;
  for (const auto& source : sources)
    for (const auto& f : (*source)())
      if (inside_folder(canonical, f)) return true;
  for (const auto& rule : rules)
    if ((*rule)(canonical)) return true;
  return false;
}

void FileAccess::allow_folder(fs::path folder) {
  std::lock_guard lock(m_);
  folders_.push_back(std::move(folder));
}

void FileAccess::add_folder_source(FolderSource source) {
  std::lock_guard lock(m_);
  sources_.push_back(std::make_shared<FolderSource>(std::move(source)));
}

void FileAccess::add_rule(Rule rule) {
  std::lock_guard lock(m_);
  rules_.push_back(std::make_shared<Rule>(std::move(rule)));
}

namespace {
std::mutex g_spared_m;
std::vector<int>& spared() {
  static std::vector<int> list;
  return list;
}
}  // namespace

void spare_process(int pid) {
  std::lock_guard lock(g_spared_m);
  spared().push_back(pid);
}

bool is_spared_process(int pid) {
  std::lock_guard lock(g_spared_m);
  return std::find(spared().begin(), spared().end(), pid) != spared().end();
}

FileKind FileKind::make(std::string name, const std::vector<std::string>& endings) {
  FileKind k{std::move(name), {}};
  for (const auto& e : endings) {
    // ".tar.gz" becomes "tar.gz"; an ending made only of dots becomes empty.
    size_t start = e.find_first_not_of('.');
    k.endings.push_back(start == std::string::npos ? std::string() : e.substr(start));
  }
  return k;
}

}  // namespace wd
