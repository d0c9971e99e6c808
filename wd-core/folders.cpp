/*
 * Works out the folder layout from the environment in one of two ways. A non-empty self-test
 * variable puts everything under one base and records that base; otherwise each folder comes from
 * its own setting, with a fallback. The two functions at the end look at the recorded base, not at
 * the environment, to choose their answer.
 */
#include "wd-core/folders.h"

#include <glib.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace wd {

namespace {
// An unset variable and an empty one look the same to the callers, so both lead to the fallback.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

fs::path xdg_user_dir(GUserDirectory which, const fs::path& home, const char* fallback) {
  // GLib answers null for a folder that isn't configured.
  const char* dir = g_get_user_special_dir(which);
  if (dir && *dir) return fs::path(dir);
  return home / fallback;
}
}  // namespace

Folders Folders::selftest_layout(const fs::path& base, const AppInfo& info) {
  Folders f;
  f.home = base;
  f.user_data = base / "userData";
  f.videos = base / "videos";
  f.pictures = base / "pictures";
  f.documents = base / "documents";
  f.downloads = base / "downloads";
  f.cache_root = base / "cache";
  f.temp = base / "temp";
  f.short_name = info.short_name;
  f.selftest_base = base;
  return f;
}

Result<Folders> Folders::resolve(const AppInfo& info) {
  std::string base = env("WD_SELFTEST");
  if (base.empty()) base = env("WL_SELFTEST");
  if (!base.empty()) {
    std::error_code ec;
    // With WD_SELFTEST=t and the current folder /work, the base is /work/t and the data folder
    // /work/t/userData.
    fs::path abs = fs::absolute(fs::path(base), ec);  // relative to the current folder, links kept
    if (ec) return os_error(ec.value());
    return selftest_layout(abs, info);
  }

  Folders f;
  std::string home = env("HOME");
  // Home is settled first because the fallbacks below are built on it.
  f.home = home.empty() ? fs::path(g_get_home_dir()) : fs::path(home);
  std::string config = env("XDG_CONFIG_HOME");
  fs::path config_root = config.empty() ? f.home / ".config" : fs::path(config);
  f.user_data = config_root / info.data_folder_name;
  f.videos = xdg_user_dir(G_USER_DIRECTORY_VIDEOS, f.home, "Videos");
  f.pictures = xdg_user_dir(G_USER_DIRECTORY_PICTURES, f.home, "Pictures");
  f.documents = xdg_user_dir(G_USER_DIRECTORY_DOCUMENTS, f.home, "Documents");
  f.downloads = xdg_user_dir(G_USER_DIRECTORY_DOWNLOAD, f.home, "Downloads");
  std::string cache = env("XDG_CACHE_HOME");
  f.cache_root = cache.empty() ? f.home / ".cache" : fs::path(cache);
  f.temp = fs::path(g_get_tmp_dir());
  f.short_name = info.short_name;
  return f;
}

fs::path updater_folder(const Folders& folders) {
  if (folders.selftest_base) return *folders.selftest_base / "updates";
  return folders.cache_root / (folders.short_name + "-updater");
}

fs::path app_folder_in(const Folders& folders, const fs::path& folder) {
  if (folders.selftest_base) return folder;
  // The name comes from the current facts, not from the AppInfo given to resolve.
  return folder / current_app_info().display_name;
}

}  // namespace wd
