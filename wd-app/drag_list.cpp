/*
 * Filters the paths down to absolute, existing ones and has GLib turn each into a file URI.
 */
#include "wd-app/drag_list.h"

#include <glib.h>

#include <filesystem>

namespace wd {

std::vector<std::string> drag_file_uris(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::error_code ec;
    if (p.empty() || !std::filesystem::path(p).is_absolute() || !std::filesystem::exists(p, ec)) continue;
    // Null when GLib cannot convert the path; otherwise ours to free after copying.
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    if (!uri) continue;
    out.emplace_back(uri);
    g_free(uri);
  }
  return out;
}

}  // namespace wd
