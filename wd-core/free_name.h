// free_name: makes a new folder under the first name not taken yet: the stem, else stem-2 up to
// stem-999. Making the folder is the test, so two callers never get the same one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "wd-core/result.h"

namespace wd {

struct FreeName {
  std::filesystem::path path;
  std::string name;
};

// The parent must exist; any failure other than an existing name answers at once;
// "Too many folders named {stem} in {parent}." when stem-999 exists too. A stem that is empty,
// "." or "..", or holds "/", is refused.
Result<FreeName> free_name(const std::filesystem::path& parent, std::string_view stem);

}  // namespace wd
