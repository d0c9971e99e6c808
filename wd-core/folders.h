// The folder layout: the person's folders, the program's data folder, the cache and temp;
// everything under one base folder in self-test mode (WD_SELFTEST, else WL_SELFTEST).
// Linux: home = $HOME; videos, pictures, documents, downloads = the XDG user folders (else
// $HOME/Videos ...); the configuration folder = $XDG_CONFIG_HOME (else ~/.config), and userData
// is the data folder name inside it; the cache root = $XDG_CACHE_HOME (else ~/.cache); temp =
// the system's temporary folder. Nothing is created here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "wd-core/app_info.h"
#include "wd-core/result.h"

namespace wd {

struct Folders {
  std::filesystem::path home;
  std::filesystem::path user_data;
  std::filesystem::path videos;
  std::filesystem::path pictures;
  std::filesystem::path documents;
  std::filesystem::path downloads;
  std::filesystem::path cache_root;
  std::filesystem::path temp;
  std::string short_name;
  std::optional<std::filesystem::path> selftest_base;

  // Fails only when the self-test base can't be made absolute; a folder that can't be found
  // falls back as the comment above says and never stops the start.
  static Result<Folders> resolve(const AppInfo& info);
  // The self-test layout on base B: B, B/userData, B/videos, ..., B/cache, B/temp.
  static Folders selftest_layout(const std::filesystem::path& base, const AppInfo& info);
};

// cache root/"<short name>-updater", or base/"updates" in self-test mode.
std::filesystem::path updater_folder(const Folders& folders);
// folder/display name of the current facts, or the folder itself in self-test mode.
std::filesystem::path app_folder_in(const Folders& folders, const std::filesystem::path& folder);

}  // namespace wd
