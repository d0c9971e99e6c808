/*
 * Tries to make the plain stem and then its numbered forms as a folder, and returns the path and
 * name of the first that succeeds.
 */
#include "wd-core/free_name.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "wd-core/fs.h"

namespace wd {

Result<FreeName> free_name(const std::filesystem::path& parent, std::string_view stem) {
  // The stem names one folder inside the parent, never a path that leads elsewhere.
  if (stem.empty() || stem == "." || stem == ".." || stem.find('/') != std::string_view::npos ||
      stem.find('\0') != std::string_view::npos)
    return fail(fmt::format("“{}” can't be a folder name.", stem));
  for (int n = 1; n <= 999; ++n) {
    // When "trip" and "trip-2" are taken, n = 3 gives "trip-3". A plain file of that name counts
    // as taken too.
    std::string name = n == 1 ? std::string(stem) : fmt::format("{}-{}", stem, n);
    std::filesystem::path path = parent / name;
    if (::mkdir(path.c_str(), 0777) == 0) return FreeName{path, name};
    if (errno != EEXIST) return os_error(errno);
  }
  return fail(fmt::format("Too many folders named {} in {}.", stem, path_text(parent)));
}

}  // namespace wd
