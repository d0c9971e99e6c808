/*
 * Looks for a reason to call the GL software, the environment switch first and then the device
 * folder, and changes the environment only when one is found. The same reason text is both the
 * condition and the answer.
 */
#include "wd-app/linux/software_gl.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <string_view>

namespace wd {

namespace {

bool mesa_true(const char* value) {
  if (value == nullptr) return false;
  // Case doesn't matter: "TRUE" and "Yes" count, "0", "on" and an empty value don't.
  for (const char* yes : {"1", "true", "yes", "y"}) {
    if (g_ascii_strcasecmp(value, yes) == 0) return true;
  }
  return false;
}

bool a_render_node_opens(const std::string& dri_folder) {
  DIR* dir = ::opendir(dri_folder.c_str());
  // A missing or unreadable folder counts as having no render node.
  if (dir == nullptr) return false;
  bool opens = false;
  while (!opens) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::string_view(entry->d_name).rfind("renderD", 0) != 0) continue;
    const std::string node = dri_folder + "/" + entry->d_name;
    // Being listed isn't enough: a renderD128 this user may not open is passed over and the scan
    // goes on.
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      ::close(fd);
      opens = true;
    }
  }
  ::closedir(dir);
  return opens;
}

}  // namespace

std::optional<std::string> software_gl_reason(const std::string& dri_folder) {
  if (mesa_true(g_getenv("LIBGL_ALWAYS_SOFTWARE"))) return "LIBGL_ALWAYS_SOFTWARE is set";
  if (!a_render_node_opens(dri_folder)) return "no render node opens";
  return std::nullopt;
}

std::optional<std::string> keep_web_processes_off_software_gl_threads(const std::string& dri_folder) {
  auto why = software_gl_reason(dri_folder);
  if (!why) return std::nullopt;
  for (const char* name : {"WEBKIT_GST_DISABLE_GL_SINK", "WEBKIT_SKIA_ENABLE_CPU_RENDERING"}) {
    g_setenv(name, "1", FALSE);
  }
  return why;
}

}  // namespace wd
