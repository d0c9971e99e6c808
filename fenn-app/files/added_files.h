// AddedFiles: the canonical paths of the files the person added, opened or relinked in this run
// and of the files the program wrote. Every path a page sends is checked here before the
// program reads, caches, analyses or serves it. The set only grows and is never saved.
//
// Canonical = realpath(3): absolute, links, "." and ".." resolved, the file itself existing.
// Two paths are equal when their bytes are equal. The lock is held for one insertion or one
// lookup, never across file-system work.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "fenn-engine/project/json.h"
#include "wd-core/result.h"

namespace fenn {

// realpath of an existing file or folder; none when it can't be resolved.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

class AddedFiles {
 public:
  // Canonicalises and inserts; a path that can't be made canonical (a project's file on a disk
  // that isn't there) is passed over without a word.
  void add(const std::filesystem::path& path);
  // Whether the already canonical path is in the set.
  bool contains(const std::filesystem::path& canonical) const;
  // The canonical path of a path a page sent, or one of two sentences: "{} is not where it
  // was. Find it again, or take it out of the project." when it can't be made canonical (the
  // file was deleted or moved, its disk is gone); "{} isn't in this project." when its canonical
  // path was never added, and "That file isn't in this project." for an empty path.
  wd::Result<std::filesystem::path> check(const std::filesystem::path& path) const;
  // Adds every absolute "path" text of the document's "media" list; anything else is passed over.
  void add_project_media(const Json& project);

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> paths_;  // canonical: the files pages may use
};

}  // namespace fenn
