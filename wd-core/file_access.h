// FileAccess: which local files the pages may load. A canonical path is allowed when it lies
// inside an allowed folder (component by component), inside a folder a source answers, or when
// a rule says yes. Callbacks run with no lock held.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wd {

class FileAccess {
 public:
  using FolderSource = std::function<std::vector<std::filesystem::path>()>;
  using Rule = std::function<bool(const std::filesystem::path& canonical)>;

  // The caller passes a path already made canonical. Relative folders never match; a folder
  // that can't be made canonical (it no longer exists) is skipped.
  bool allows(const std::filesystem::path& canonical) const;
  void allow_folder(std::filesystem::path folder);
  void add_folder_source(FolderSource source);
  void add_rule(Rule rule);

 private:
  mutable std::mutex m_;
  std::vector<std::filesystem::path> folders_;
  std::vector<std::shared_ptr<FolderSource>> sources_;
  std::vector<std::shared_ptr<Rule>> rules_;
};

// Whether `path` lies inside `folder`, component by component ("/a/bc" is not inside "/a/b").
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Child processes the quit sequence must not end (programs started to outlive the program).
void spare_process(int pid);
bool is_spared_process(int pid);

// A kind of file offered by a file dialog: a name and endings without their leading dots.
struct FileKind {
  std::string name;
  std::vector<std::string> endings;
  static FileKind make(std::string name, const std::vector<std::string>& endings);
};

}  // namespace wd
