/*
 * Sends a path to the desktop's trash through GIO and turns a failure into a sentence for the
 * user.
 */
#include "fenn-app/linux/trash.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "fenn-app/text.h"

namespace fenn {

std::optional<std::string> trash_with_gio(const std::filesystem::path& path) {
  struct stat st {};
  // lstat doesn't follow a link, so a link whose target is gone still passes this check.
  if (::lstat(path.c_str(), &st) != 0) return fmt::format("{} isn't there any more.", display_name(path));
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean done = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (done) return std::nullopt;
  std::string text = error && error->message ? error->message : "The trash refused it.";
  // The path can still vanish after the check above; this has to be read before error is freed.
  const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
  if (error) g_error_free(error);
  if (gone) return fmt::format("{} isn't there any more.", display_name(path));
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

}  // namespace fenn
